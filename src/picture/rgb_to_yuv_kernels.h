#pragma once
// Internal: vector forms of two lines of 24- or 32-bit RGB to 4:2:0, each compiled for the
// instruction set it needs. They compute what the plain code computes, in the same integers:
// luma (R*cR + G*cG + B*cB + 2^14) >> 15 plus the offset, chroma of a 2 x 2 block
// (cR*sumR + cG*sumG + cB*sumB + 2^16) >> 17 plus 128, both clamped to 0..255.

#include <cstdint>

namespace zel {

struct alignas(16) TRgbYuvKernel {
  int16_t YRG[8];          // cYR, cYG repeated (multiplied with R, G pairs)
  int16_t YB1[8];          // cYB, 2^14 repeated (multiplied with B, 1 pairs)
  int16_t URG[8], UB1[8];  // ... with sums of four pixels: cUB, 2^14 against B, 4
  int16_t VRG[8], VB1[8];
  int16_t YOffset[8];
  int RPos, GPos, BPos;  // byte of each channel in a pixel
};

// Pixel pairs 0 .. pairs - 1 of lines s0 and s1; returns the pairs done (a multiple of 4, of 8
// in the AVX2 form).
using TRgbYuv420Proc = int (*)(const TRgbYuvKernel& k, const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                               uint8_t* y1, uint8_t* u, uint8_t* v, int pairs);

// nullptr where the set has no form for the pixel size (3 or 4 bytes).
TRgbYuv420Proc RgbYuv420SSE2(int bytes_per_pixel);
TRgbYuv420Proc RgbYuv420SSSE3(int bytes_per_pixel);
TRgbYuv420Proc RgbYuv420AVX2(int bytes_per_pixel);

}  // namespace zel
