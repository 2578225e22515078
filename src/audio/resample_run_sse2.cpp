// The SSE2 form of the resampling loop: four taps per instruction in four accumulators
// (lanes 0-3, 4-7, 8-11, 12-15), two channels per pass sharing the filter row.

#include <immintrin.h>

#include "audio/resample_loop.h"

namespace zel::detail {
namespace {

inline float Fold(__m128 a0, __m128 a1, __m128 a2, __m128 a3) {
  const __m128 v4 = _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
  const __m128 v2 = _mm_add_ps(v4, _mm_movehl_ps(v4, v4));
  return _mm_cvtss_f32(_mm_add_ss(v2, _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(1, 1, 1, 1))));
}

inline __m128 Mac(__m128 acc, const float* s, __m128 r) {
  return _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(s), r));
}

struct Sse2Dot {
  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Len > 0) length = Len;
    if constexpr (Ch > 0) channels = Ch;
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      const float* s = x[c] + offset;
      const float* t = x[c + 1] + offset;
      __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
      int i = 0;
      for (; i + 16 <= length; i += 16) {
        const __m128 r0 = _mm_loadu_ps(row + i), r1 = _mm_loadu_ps(row + i + 4);
        const __m128 r2 = _mm_loadu_ps(row + i + 8), r3 = _mm_loadu_ps(row + i + 12);
        a0 = Mac(a0, s + i, r0);
        b0 = Mac(b0, t + i, r0);
        a1 = Mac(a1, s + i + 4, r1);
        b1 = Mac(b1, t + i + 4, r1);
        a2 = Mac(a2, s + i + 8, r2);
        b2 = Mac(b2, t + i + 8, r2);
        a3 = Mac(a3, s + i + 12, r3);
        b3 = Mac(b3, t + i + 12, r3);
      }
      if (i < length) {
        const __m128 r0 = _mm_loadu_ps(row + i), r1 = _mm_loadu_ps(row + i + 4);
        a0 = Mac(a0, s + i, r0);
        b0 = Mac(b0, t + i, r0);
        a1 = Mac(a1, s + i + 4, r1);
        b1 = Mac(b1, t + i + 4, r1);
      }
      out[c][n] = Fold(a0, a1, a2, a3);
      out[c + 1][n] = Fold(b0, b1, b2, b3);
    }
    for (; c < channels; ++c) {
      const float* s = x[c] + offset;
      __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      int i = 0;
      for (; i + 16 <= length; i += 16) {
        a0 = Mac(a0, s + i, _mm_loadu_ps(row + i));
        a1 = Mac(a1, s + i + 4, _mm_loadu_ps(row + i + 4));
        a2 = Mac(a2, s + i + 8, _mm_loadu_ps(row + i + 8));
        a3 = Mac(a3, s + i + 12, _mm_loadu_ps(row + i + 12));
      }
      if (i < length) {
        a0 = Mac(a0, s + i, _mm_loadu_ps(row + i));
        a1 = Mac(a1, s + i + 4, _mm_loadu_ps(row + i + 4));
      }
      out[c][n] = Fold(a0, a1, a2, a3);
    }
  }
};

}  // namespace

int ResampleRunSse2(TResampleState& st, const float* const* src, float* const* dst, int channels,
                    int src_size, int dst_size, float* scratch) {
  return ResampleDispatch<Sse2Dot>(st, src, dst, channels, src_size, dst_size, scratch);
}

}  // namespace zel::detail
