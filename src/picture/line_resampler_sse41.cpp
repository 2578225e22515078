// SSE4.1 form of the height pass: rows are widened with pmovzxbw, 16 samples per step.

#include <smmintrin.h>

#include "picture/line_resampler_forms.h"

namespace zel {

namespace {

// Every 32-bit lane gets w0 low and w1 high, in the order the rows are interleaved below; the mask
// stops a negative w0 from overwriting w1.
inline __m128i PairWeights(int32_t w0, int32_t w1) {
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF)));
}

// Reads exactly eight bytes, so the second half of a 16-sample step, at p + 8, ends where the step
// does.
inline __m128i Load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Gives the same sums as the plain height pass. Rows are widened first and interleaved as words
// afterwards.
void HPlanarSSE41(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  const int n = C->max_tap;
  if (n <= 0 || Width <= 0) return;
  const int F = C->n_filter;
  const int F2 = 2 * F;
  const int32_t* pw = C->pos_weight;
  const __m128i zero = _mm_setzero_si128();
  const __m128i rnd = _mm_set1_epi32(kLineHeightRound);
  int x = 0;
  for (; x + 16 <= Width; x += 16) {
    // Rounding is placed in the accumulators once, ahead of all taps.
    __m128i a0 = rnd, a1 = rnd, a2 = rnd, a3 = rnd;
    int t = 0;
    for (; t + 1 < n; t += 2) {
      const uint8_t* r0 = Src + pw[t * F2] + x;
      const uint8_t* r1 = Src + pw[(t + 1) * F2] + x;
      const __m128i w = PairWeights(pw[t * F2 + F], pw[(t + 1) * F2 + F]);
      // l0 and l1 hold samples x to x + 7 of the two rows, h0 and h1 the eight after them.
      const __m128i l0 = Load8(r0), l1 = Load8(r1), h0 = Load8(r0 + 8), h1 = Load8(r1 + 8);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(l0, l1), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(l0, l1), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(h0, h1), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(h0, h1), w));
    }
    // The unpaired tap of an odd count is multiplied alongside zeros, leaving its own product
    // alone in each lane.
    if (t < n) {
      const uint8_t* r0 = Src + pw[t * F2] + x;
      const __m128i w = PairWeights(pw[t * F2 + F], 0);
      const __m128i l0 = Load8(r0), h0 = Load8(r0 + 8);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(l0, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(l0, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(h0, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(h0, zero), w));
    }
    // The pack saturates to 16 bits as the plain routine does.
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(Dst + x),
        _mm_packs_epi32(_mm_srai_epi32(a0, kLineHeightShift), _mm_srai_epi32(a1, kLineHeightShift)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(Dst + x + 8),
        _mm_packs_epi32(_mm_srai_epi32(a2, kLineHeightShift), _mm_srai_epi32(a3, kLineHeightShift)));
  }
  // The remaining samples, fewer than 16, go to the plain loop.
  if (x < Width) plain_lines::HPlanarRange(Src, Dst, x, Width, C);
}

void HPacked4SSE41(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarSSE41(Src, Dst, Width * 4, C);
}

}  // namespace

// Replaces three height entries only. Width routines and group sizes stay as they were, so the
// layout of width banks does not change.
void ApplyLineProcsSSE41(TLineResampleProcs& t) {
  t.HProc_Planar = HPlanarSSE41;
  t.HProc_Planar2 = HTwice<HPlanarSSE41>;
  t.HProc_Packed4 = HPacked4SSE41;
}

}  // namespace zel
