#pragma once
// Nearest palette entry of a colour, remembered per bucket of 5 bits blue, 6 bits green and
// 5 bits red: the first colour of a bucket that is looked up is searched in the palette,
// every later colour of the bucket gets the same answer (one memory read).
// Colours with alpha are matched on premultiplied values, so every fully transparent colour
// finds the most transparent entry. An object is used by one thread at a time.

#include <array>
#include <cstdint>
#include <vector>

#include "picture/bgra.h"

namespace zel {

class TQuantizer;

class TFastColorLookup {
 public:
  explicit TFastColorLookup(const TQuantizer& Quantizer);
  TFastColorLookup(const TBGRA* Palette, int nb_colors);

  int ColorCount() const { return FColorcount; }
  void SetColorCount(int count);  // resizes the palette (new entries transparent black)
  const std::vector<TBGRA>& Palette() const { return FPaletteEntries; }

  // Index of the entry nearest in R, G, B (squared distance; the first of equals).
  uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue);
  // The same, also giving the entry's components.
  uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& out_R, uint8_t& out_G, uint8_t& out_B);
  // Index of the entry nearest in premultiplied R, G, B and A.
  uint8_t LookupRGBA(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha);

 private:
  void Reset();
  int Search(uint8_t r, uint8_t g, uint8_t b) const;
  int SearchRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;

  int FColorcount = 0;
  std::vector<TBGRA> FPaletteEntries;
  std::vector<int16_t> FInverseLookup;  // 65536 entries, -1 = not yet known
  std::vector<int16_t> FOpaqueLookup;   // the same for opaque colours in the alpha-aware search
  int FTransparent = -1;                // answer for alpha 0
};

}  // namespace zel
