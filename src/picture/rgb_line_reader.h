#pragma once
// Reads lines of any RGB, gray or palette picture as 32-bit pixels 0xAARRGGBB (bytes B, G,
// R, A in memory), through the format's layout. Every byte of a pixel contributes its own
// share of the channels, so a pixel costs one table lookup per byte that carries colour.
// Read-only after construction; any thread may read lines with its own scratch buffer.

#include <array>
#include <cstdint>
#include <vector>

#include "picture/pixel_format.h"

namespace zel {

class TZelPictureBase;

class TRgbLineReader {
 public:
  explicit TRgbLineReader(EPixelFormat fmt);

  // Whether the format can be read (RGB or gray, packed, planar RGB or palette).
  bool Valid() const { return FValid; }
  bool Palette() const { return FPalette; }
  // Whether pixels carry their own alpha (otherwise 255, or the picture's alpha plane).
  bool HasAlpha() const { return FAlphaPos >= 0; }

  // Bytes of the reader's byte form per pixel and scratch bytes a line of n pixels needs.
  int Stride() const { return FStride; }
  static int ScratchBytes(int n) { return n * 4 + 16; }

  // The bytes of pixels x0 .. x0 + n - 1 of line y in the reader's byte form: the picture's
  // own memory for byte-addressed packed formats, else unpacked into scratch.
  const uint8_t* Bytes(const TZelPictureBase& src, int y, int x0, int n, uint8_t* scratch) const;

  // Byte positions in a pixel of the byte form that carry colour, and each one's share.
  int ColourCount() const { return FColourCount; }
  int ColourPos(int i) const { return FPos[i]; }
  const std::array<uint32_t, 256>& Share(int i) const { return FShare[i]; }
  // Position of the alpha byte in the byte form (-1 = none) and its 8-bit value per byte.
  int AlphaPos() const { return FAlphaPos; }
  const std::array<uint8_t, 256>& AlphaOf() const { return FAlphaOf; }

  // Pixels x0 .. x0 + n - 1 of line y as 0xAARRGGBB. Palette pictures read their palette
  // (plane 1); a picture whose format has no alpha takes it from its alpha plane when it
  // has one.
  void Line(const TZelPictureBase& src, int y, int x0, int n, uint32_t* out, uint8_t* scratch) const;

 private:
  EPixelFormat FFormat;
  bool FValid = false;
  bool FPalette = false;
  int FStride = 0;
  int FColourCount = 0;
  std::array<int, 3> FPos{};
  std::array<std::array<uint32_t, 256>, 3> FShare{};
  int FAlphaPos = -1;
  std::array<uint8_t, 256> FAlphaOf{};
};

}  // namespace zel
