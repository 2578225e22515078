// The AVX form of the resampling loop: eight taps per instruction in two accumulators
// (lanes 0-7, 8-15), two channels against one load of the row. A block folds the eight sums of
// BLOCK outputs of a channel pair together. Only this file is built for AVX, and it holds
// nothing but the loop.

#include <immintrin.h>

#include <cstdint>

#include "audio/polyphase_resampler_state.h"

#pragma GCC push_options
#pragma GCC target("avx")

#include "audio/resample_loop.h"

namespace zel::detail {
namespace {

static_assert(BLOCK == 4, "the block fold takes the sums of four outputs of two channels");

// Rows start on 32 bytes (the bank on 64, rows of a multiple of 8 taps).
inline __m256 Row(const float* row) {
  return _mm256_load_ps(row);
}

inline __m256 Mul(const float* s, __m256 r) {
  return _mm256_mul_ps(_mm256_loadu_ps(s), r);
}

inline __m256 Mac(__m256 acc, const float* s, __m256 r) {
  return _mm256_add_ps(acc, Mul(s, r));
}

// One output of two channels, folded 16 -> 8: the first sixteen products start the lanes
// (lanes 8-15 hold 0 in a row of eight taps).
template <int Len>
inline void PairSums(const float* s, const float* t, const float* row, int length, __m256& va, __m256& vb) {
  if constexpr (Len > 0) length = Len;
  const __m256 r = Row(row);
  __m256 a0 = Mul(s, r), b0 = Mul(t, r), a1 = _mm256_setzero_ps(), b1 = a1;
  if (length >= 16) {
    const __m256 r1 = Row(row + 8);
    a1 = Mul(s + 8, r1);
    b1 = Mul(t + 8, r1);
  }
  int i = 16;
  for (; i + 16 <= length; i += 16) {
    const __m256 r0 = Row(row + i), r1 = Row(row + i + 8);
    a0 = Mac(a0, s + i, r0);
    b0 = Mac(b0, t + i, r0);
    a1 = Mac(a1, s + i + 8, r1);
    b1 = Mac(b1, t + i + 8, r1);
  }
  if (i < length) {
    const __m256 r0 = Row(row + i);
    a0 = Mac(a0, s + i, r0);
    b0 = Mac(b0, t + i, r0);
  }
  va = _mm256_add_ps(a0, a1);
  vb = _mm256_add_ps(b0, b1);
}

// The same for one channel.
template <int Len>
inline __m256 Sums(const float* s, const float* row, int length) {
  if constexpr (Len > 0) length = Len;
  __m256 a0 = Mul(s, Row(row)), a1 = length >= 16 ? Mul(s + 8, Row(row + 8)) : _mm256_setzero_ps();
  int i = 16;
  for (; i + 16 <= length; i += 16) {
    a0 = Mac(a0, s + i, Row(row + i));
    a1 = Mac(a1, s + i + 8, Row(row + i + 8));
  }
  if (i < length) a0 = Mac(a0, s + i, Row(row + i));
  return _mm256_add_ps(a0, a1);
}

// 8 -> 4 -> 2 -> 1 of one sum.
inline float Fold(__m256 v8) {
  const __m128 v4 = _mm_add_ps(_mm256_castps256_ps128(v8), _mm256_extractf128_ps(v8, 1));
  const __m128 v2 = _mm_add_ps(v4, _mm_movehl_ps(v4, v4));
  return _mm_cvtss_f32(_mm_add_ss(v2, _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Two folds at once: a's result in ra, b's in rb.
inline void Fold2(__m256 va, __m256 vb, float& ra, float& rb) {
  const __m256 v4 = _mm256_add_ps(_mm256_permute2f128_ps(va, vb, 0x20), _mm256_permute2f128_ps(va, vb, 0x31));
  const __m256 v2 = _mm256_add_ps(v4, _mm256_permute_ps(v4, _MM_SHUFFLE(3, 2, 3, 2)));
  const __m256 v1 = _mm256_add_ps(v2, _mm256_permute_ps(v2, _MM_SHUFFLE(1, 1, 1, 1)));
  ra = _mm256_cvtss_f32(v1);
  rb = _mm_cvtss_f32(_mm256_extractf128_ps(v1, 1));
}

// Eight folds at once: lanes 0-3 of the result hold the sums of v[0], v[2], v[4], v[6], lanes
// 4-7 those of v[1], v[3], v[5], v[7]. Each step adds the same lane pairs as the plain fold:
// j + j+4, then j + j+2, then j + j+1.
inline __m256 Fold8(const __m256* v) {
  __m256 t[4];
  for (int k = 0; k < 4; ++k)
    t[k] = _mm256_add_ps(_mm256_permute2f128_ps(v[2 * k], v[2 * k + 1], 0x20),
                         _mm256_permute2f128_ps(v[2 * k], v[2 * k + 1], 0x31));
  __m256 u[2];
  for (int m = 0; m < 2; ++m)
    u[m] = _mm256_add_ps(_mm256_shuffle_ps(t[2 * m], t[2 * m + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(t[2 * m], t[2 * m + 1], _MM_SHUFFLE(3, 2, 3, 2)));
  return _mm256_add_ps(_mm256_shuffle_ps(u[0], u[1], _MM_SHUFFLE(2, 0, 2, 0)),
                       _mm256_shuffle_ps(u[0], u[1], _MM_SHUFFLE(3, 1, 3, 1)));
}

struct AvxDot {
  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Ch > 0) channels = Ch;
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      __m256 va, vb;
      PairSums<Len>(x[c] + offset, x[c + 1] + offset, row, length, va, vb);
      Fold2(va, vb, out[c][n], out[c + 1][n]);
    }
    for (; c < channels; ++c) out[c][n] = Fold(Sums<Len>(x[c] + offset, row, length));
  }

  template <int Len, int Ch>
  static void Block(const float* const* x, const int64_t* offsets, const float* const* rows, int length,
                    int channels, float* const* out, int n) {
    if constexpr (Ch > 0) channels = Ch;
    __m256 v[8];
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      for (int k = 0; k < 4; ++k)
        PairSums<Len>(x[c] + offsets[k], x[c + 1] + offsets[k], rows[k], length, v[2 * k], v[2 * k + 1]);
      const __m256 r = Fold8(v);
      _mm_storeu_ps(out[c] + n, _mm256_castps256_ps128(r));
      _mm_storeu_ps(out[c + 1] + n, _mm256_extractf128_ps(r, 1));
    }
    if (c < channels) {
      for (int k = 0; k < 4; ++k) v[2 * k] = v[2 * k + 1] = Sums<Len>(x[c] + offsets[k], rows[k], length);
      _mm_storeu_ps(out[c] + n, _mm256_castps256_ps128(Fold8(v)));
    }
  }
};

}  // namespace

int ResampleRunAvx(TResampleState& st, const float* const* src, float* const* dst, int channels, int src_size,
                   int dst_size, float* scratch) {
  return ResampleDispatch<AvxDot>(st, src, dst, channels, src_size, dst_size, scratch);
}

}  // namespace zel::detail

#pragma GCC pop_options
