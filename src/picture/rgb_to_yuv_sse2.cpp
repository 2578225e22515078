// SSE2 form of 32-bit RGB to 4:2:0: channels taken out of the pixel words by shifts.
#include "rgb_to_yuv_kernels.inc"

namespace zel {

namespace {

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Channel at byte `pos` of eight 32-bit pixels, in 16-bit lanes.
inline __m128i Channel(__m128i a, __m128i b, int pos) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128i s = _mm_cvtsi32_si128(8 * pos);
  return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(a, s), mask), _mm_and_si128(_mm_srl_epi32(b, s), mask));
}

int Rgb32To420(const TRgbYuvKernel& k, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
               uint8_t* u, uint8_t* v, int pairs) {
  int i = 0;
  for (; i + 4 <= pairs; i += 4) {
    const __m128i a0 = Load(s0 + 8 * i), b0 = Load(s0 + 8 * i + 16);
    const __m128i a1 = Load(s1 + 8 * i), b1 = Load(s1 + 8 * i + 16);
    Step(k, Channel(a0, b0, k.RPos), Channel(a0, b0, k.GPos), Channel(a0, b0, k.BPos),
         Channel(a1, b1, k.RPos), Channel(a1, b1, k.GPos), Channel(a1, b1, k.BPos), y0 + 2 * i, y1 + 2 * i,
         u + i, v + i);
  }
  return i;
}

}  // namespace

TRgbYuv420Proc RgbYuv420SSE2(int bytes_per_pixel) {
  return bytes_per_pixel == 4 ? Rgb32To420 : nullptr;
}

}  // namespace zel
