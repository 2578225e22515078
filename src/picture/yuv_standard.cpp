/*
 * Holds the YUV coefficient tables, the dither matrices and the conversions of single colours. The
 * tables are indexed by range, then by standard, so their rows must follow the order of
 * TYUVStandard. ColorToYUV splits a colour into channels and hands them to RGBToYUV, which works
 * in rounded integer products; YUVToRGB stays in floating point until its final rounding.
 */
#include "picture/yuv_standard.h"

#include <algorithm>
#include <cmath>

namespace zel {

// The studio luma rows sum to about 219/255, so white reaches 219 before the offset of 16 is
// added.
const TRGBToYUVMatrix RGBToYUVMatrices[2][YUV_STANDARD_COUNT] = {
    {
        {0.18258588f, 0.6142306f, 0.06200706f, -0.10056863f, -0.33756077f, 0.4372549f, 0.4372549f,
         -0.39702746f, -0.04022745f},
        {0.25764707f, 0.5067059f, 0.09447059f, -0.14779216f, -0.28946275f, 0.4372549f, 0.4372549f,
         -0.36816862f, -0.069086276f},
        {0.25678822f, 0.5041294f, 0.09790588f, -0.14779216f, -0.28946275f, 0.4372549f, 0.4372549f,
         -0.3664196f, -0.07109765f},
        {0.25678822f, 0.5041294f, 0.09790588f, -0.14779216f, -0.28946275f, 0.4372549f, 0.4372549f,
         -0.3664196f, -0.07083529f},
        {0.18207058f, 0.6020353f, 0.07471765f, -0.101443134f, -0.33581176f, 0.4372549f, 0.4372549f,
         -0.38915685f, -0.04809804f},
    },
    {
        {0.2126f, 0.7152f, 0.0722f, -0.115f, -0.386f, 0.5f, 0.5f, -0.454f, -0.046f},
        {0.3f, 0.59f, 0.11f, -0.169f, -0.331f, 0.5f, 0.5f, -0.421f, -0.079f},
        {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.0813f},
        {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.0813f},
        {0.212f, 0.701f, 0.087f, -0.116f, -0.384f, 0.5f, 0.5f, -0.445f, -0.055f},
    },
};

// The studio rows are the full-range ones times about 255/224, for example 1.402 becomes 1.596.
// Chroma therefore needs no separate range scaling.
const TYUVToRGBCoefficients YUVToRGBCoefficients[2][YUV_STANDARD_COUNT] = {
    {
        {1.79297f, 2.11263f, 0.21292f, 0.53258f},
        {1.59375f, 2.02634f, 0.37779f, 0.81038f},
        {1.59602f, 2.01723f, 0.39177f, 0.81297f},
        {1.59602f, 2.01723f, 0.39177f, 0.81297f},
        {1.79411f, 2.0787f, 0.25798f, 0.54259f},
    },
    {
        {1.575f, 1.8558f, 0.18704f, 0.46783f},
        {1.4f, 1.78f, 0.33186f, 0.71186f},
        {1.402f, 1.772f, 0.34414f, 0.71414f},
        {1.402f, 1.772f, 0.34414f, 0.71414f},
        {1.57601f, 1.826f, 0.22662f, 0.47663f},
    },
};

const uint8_t DitherMatrices[128] = {
    17, 9,  23, 15, 16, 8,  22, 14, 5,  29, 3,  27, 4,  28, 2,  26,  //
    21, 13, 19, 11, 20, 12, 18, 10, 0,  24, 6,  30, 1,  25, 7,  31,  //
    16, 8,  22, 14, 17, 9,  23, 15, 4,  28, 2,  26, 5,  29, 3,  27,  //
    20, 12, 18, 10, 21, 13, 19, 11, 1,  25, 7,  31, 0,  24, 6,  30,  //
    0,  55, 14, 68, 3,  58, 17, 72, 37, 18, 50, 32, 40, 22, 54, 35,  //
    9,  64, 5,  59, 13, 67, 8,  63, 46, 27, 41, 23, 49, 31, 44, 26,  //
    2,  57, 16, 71, 1,  56, 15, 70, 39, 21, 52, 34, 38, 19, 51, 33,  //
    11, 66, 7,  62, 10, 65, 6,  60, 48, 30, 43, 25, 47, 29, 42, 24,  //
};

namespace {

// x + 0.5 truncated toward zero: each product of the single-colour matrix is rounded alone.
int T(float x) {
  // Positive values round to nearest, but negative ones move toward zero: 40.6 gives 41, -40.4
  // gives -39.
  return static_cast<int>(std::trunc(x + 0.5f));
}
// Clamping precedes the cast, which would otherwise wrap 256 to 0.
uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
// Under the default rounding mode halves go to the even neighbour, so 2.5 gives 2.
uint8_t Clamp255f(float v) {
  return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
}

}  // namespace

void RGBToYUV(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale) {
  const float* m = RGBToYUVMatrices[FullScale ? 1 : 0][YUVSTD_SMPTE_170M];
  // Studio white: 65 + 129 + 25 + 16 = 235.
  Y = Clamp255(T(R * m[0]) + T(G * m[1]) + T(B * m[2]) + (FullScale ? 0 : 16));
  U = Clamp255(T(R * m[3]) + T(G * m[4]) + T(B * m[5]) + 128);
  // Full-range pure red gives T(127.5) + 128 = 256, which the clamp brings to 255.
  V = Clamp255(T(R * m[6]) + T(G * m[7]) + T(B * m[8]) + 128);
}

void YUVToRGB(uint8_t Y, uint8_t U, uint8_t V, uint8_t& R, uint8_t& G, uint8_t& B, bool FullScale) {
  const TYUVToRGBCoefficients& c = YUVToRGBCoefficients[FullScale ? 1 : 0][YUVSTD_SMPTE_170M];
  // Studio luma is stretched by 255/219, so 235 becomes 255; values below 16 count as black.
  float y = FullScale ? static_cast<float>(Y) : static_cast<float>(std::max(Y - 16, 0)) * 1.1643835f;
  float u = static_cast<float>(U - 128), v = static_cast<float>(V - 128);
  // Studio Y 81, U 90, V 240 gives about 254.4, -0.5 and -1.0, stored as 254, 0, 0.
  R = Clamp255f(y + c.cR * v);
  G = Clamp255f(y - c.cGU * u - c.cGV * v);
  B = Clamp255f(y + c.cB * u);
}

void ColorToYUV(TColor Color, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullScale) {
  TColor rgb = ColorToRGB(Color);
  // Red is in the lowest byte and blue in the third, so an rgb of 0x0000FF is pure red.
  RGBToYUV(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF, Y, U, V, FullScale);
}

}  // namespace zel
