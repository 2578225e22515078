#pragma once
// Colour mathematics shared by the picture code: the YUV matrix standards with their
// coefficients for both directions and ranges, the dither matrices, and the single-colour
// conversions used for fills and padding. Constant data; any thread may call.

#include <cstdint>

#include "picture/bgra.h"

namespace zel {

enum TYUVStandard : int32_t {
  YUVSTD_ITU_709,
  YUVSTD_FCC,
  YUVSTD_ITU_624_4,
  YUVSTD_SMPTE_170M,
  YUVSTD_SMPTE_240M,
};
constexpr int YUV_STANDARD_COUNT = YUVSTD_SMPTE_240M + 1;

// RGB to YUV: rows Y, U (Cb), V (Cr), columns R, G, B.
using TRGBToYUVMatrix = float[9];
// YUV to RGB: Cr to R, Cb to B, Cb to G, Cr to G (Y already at full scale).
struct TYUVToRGBCoefficients {
  float cR, cB, cGU, cGV;
};

// [0] studio range, [1] full range.
extern const TRGBToYUVMatrix RGBToYUVMatrices[2][YUV_STANDARD_COUNT];
extern const TYUVToRGBCoefficients YUVToRGBCoefficients[2][YUV_STANDARD_COUNT];

// Dither32 (values 0..31) at offset 0, Dither73 (values 0..72) at offset 64; 8 x 8 each.
extern const uint8_t DitherMatrices[128];

// Single colours, always with the SMPTE 170M coefficients.
void RGBToYUV(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale);
void YUVToRGB(uint8_t Y, uint8_t U, uint8_t V, uint8_t& R, uint8_t& G, uint8_t& B, bool FullScale);
void ColorToYUV(TColor Color, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale);

}  // namespace zel
