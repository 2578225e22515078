/*
 * Matches a pixel to the nearest of four palette entries on colours weighted by alpha, with a
 * plain linear search.
 */
#include "picture/quad_color_quantizer.h"

#include <algorithm>
#include <cstdint>

namespace zel {

void TQuadColorQuantizer::init() {
  for (int i = 0; i < 4; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 255 / 3);
    FPalette[i].Set_RGBA(v, v, v, v);
  }
}

// The double modulo brings negative indexes into range too: -1 gives entry 3, and 5 gives 1.
void TQuadColorQuantizer::set_color(TBGRA pix, int index) {
  FPalette[((index % 4) + 4) % 4] = pix;
}

int TQuadColorQuantizer::index_of(TBGRA pix) const {
  int best = 0;
  int64_t bestd = INT64_MAX;
  for (int i = 0; i < 4; ++i) {
    const TBGRA& e = FPalette[i];
    const int64_t dr = int64_t{pix.R} * pix.A - int64_t{e.R} * e.A;
    const int64_t dg = int64_t{pix.G} * pix.A - int64_t{e.G} * e.A;
    const int64_t db = int64_t{pix.B} * pix.A - int64_t{e.B} * e.A;
    // Scaled by 255 because the colour differences are products of two bytes.
    const int64_t da = (int64_t{pix.A} - e.A) * 255;
    const int64_t d = dr * dr + dg * dg + db * db + da * da;
    if (d < bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

int TQuadColorQuantizer::GetColors(TBGRA* P) const {
  if (P) std::copy(FPalette.begin(), FPalette.end(), P);
  return 4;
}

}  // namespace zel
