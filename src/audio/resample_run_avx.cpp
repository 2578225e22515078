// The AVX form of the resampling loop: eight taps per instruction in two accumulators
// (lanes 0-7, 8-15), two channels per pass sharing the filter row. Only this file is built
// for AVX, and it holds nothing but the loop.

#include <immintrin.h>

#include <cstdint>

#include "audio/polyphase_resampler_state.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

#include "audio/resample_loop.h"

namespace zel::detail {
namespace {

inline float Fold(__m256 a0, __m256 a1) {
  const __m256 v8 = _mm256_add_ps(a0, a1);
  const __m128 v4 = _mm_add_ps(_mm256_castps256_ps128(v8), _mm256_extractf128_ps(v8, 1));
  const __m128 v2 = _mm_add_ps(v4, _mm_movehl_ps(v4, v4));
  return _mm_cvtss_f32(_mm_add_ss(v2, _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Two folds at once: a's result in ra, b's in rb.
inline void Fold2(__m256 a0, __m256 a1, __m256 b0, __m256 b1, float& ra, float& rb) {
  const __m256 va = _mm256_add_ps(a0, a1), vb = _mm256_add_ps(b0, b1);
  const __m256 v4 = _mm256_add_ps(_mm256_permute2f128_ps(va, vb, 0x20), _mm256_permute2f128_ps(va, vb, 0x31));
  const __m256 v2 = _mm256_add_ps(v4, _mm256_permute_ps(v4, _MM_SHUFFLE(3, 2, 3, 2)));
  const __m256 v1 = _mm256_add_ps(v2, _mm256_permute_ps(v2, _MM_SHUFFLE(1, 1, 1, 1)));
  ra = _mm256_cvtss_f32(v1);
  rb = _mm_cvtss_f32(_mm256_extractf128_ps(v1, 1));
}

inline __m256 Mac(__m256 acc, const float* s, __m256 r) {
  return _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(s), r));
}

struct AvxDot {
  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Len > 0) length = Len;
    if constexpr (Ch > 0) channels = Ch;
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      const float* s = x[c] + offset;
      const float* t = x[c + 1] + offset;
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
      int i = 0;
      for (; i + 16 <= length; i += 16) {
        const __m256 r0 = _mm256_loadu_ps(row + i), r1 = _mm256_loadu_ps(row + i + 8);
        a0 = Mac(a0, s + i, r0);
        b0 = Mac(b0, t + i, r0);
        a1 = Mac(a1, s + i + 8, r1);
        b1 = Mac(b1, t + i + 8, r1);
      }
      if (i < length) {
        const __m256 r0 = _mm256_loadu_ps(row + i);
        a0 = Mac(a0, s + i, r0);
        b0 = Mac(b0, t + i, r0);
      }
      Fold2(a0, a1, b0, b1, out[c][n], out[c + 1][n]);
    }
    for (; c < channels; ++c) {
      const float* s = x[c] + offset;
      __m256 a0 = _mm256_setzero_ps(), a1 = a0;
      int i = 0;
      for (; i + 16 <= length; i += 16) {
        a0 = Mac(a0, s + i, _mm256_loadu_ps(row + i));
        a1 = Mac(a1, s + i + 8, _mm256_loadu_ps(row + i + 8));
      }
      if (i < length) a0 = Mac(a0, s + i, _mm256_loadu_ps(row + i));
      out[c][n] = Fold(a0, a1);
    }
  }
};

}  // namespace

int ResampleRunAvx(TResampleState& st, const float* const* src, float* const* dst, int channels, int src_size,
                   int dst_size, float* scratch) {
  return ResampleDispatch<AvxDot>(st, src, dst, channels, src_size, dst_size, scratch);
}

}  // namespace zel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
