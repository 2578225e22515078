#pragma once
// The fixed four-colour palette that subtitle text is reduced to when it becomes a
// four-colour subtitle picture: background, text, outline and one more. Pixels are matched
// on premultiplied R, G, B and A, so a fully transparent pixel takes the most transparent
// entry whatever its colour bytes say. An object is used by one thread at a time.

#include <array>

#include "picture/bgra.h"

namespace zel {

class TQuadColorQuantizer {
 public:
  TQuadColorQuantizer() { init(); }

  // Entries 0..3 are the greys 0, 85, 170, 255 in all four components.
  void init();
  void set_color(TBGRA pix, int index);  // entry index mod 4
  int index_of(TBGRA pix) const;         // the first nearest entry
  int GetColors(TBGRA* P) const;         // copies the 4 entries, returns 4

 private:
  std::array<TBGRA, 4> FPalette;
};

}  // namespace zel
