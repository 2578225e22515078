#pragma once
// The 256-bit sums of the resampling loop, for the AVX form and the AVX2+FMA form: eight taps per
// instruction in two accumulators (lanes 0-7, 8-15), two channels against one load of the row
// (four streams when two periods go together). A block folds the eight sums of BLOCK outputs of a
// channel pair together. Fused, every product is added with a fused multiply-add: one rounding
// fewer per tap, so that form agrees with the others only to float rounding. Included by each
// form's file after its instruction-set options and resample_loop.h.

#include <immintrin.h>

#include <cstdint>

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

template <bool Fused>
inline __m256 Mac(__m256 acc, const float* s, __m256 r) {
  if constexpr (Fused)
    return _mm256_fmadd_ps(_mm256_loadu_ps(s), r, acc);
  else
    return _mm256_add_ps(acc, Mul(s, r));
}

// One output of S streams against one load of each part of the row, folded 16 -> 8: the first
// sixteen products start the lanes (lanes 8-15 hold 0 in a row of eight taps).
template <bool Fused, int Len, int S>
inline void Sums(const float* const* s, const float* row, int length, __m256* v) {
  if constexpr (Len > 0) length = Len;
  __m256 a0[S], a1[S];
  {
    const __m256 r = Row(row);
    for (int c = 0; c < S; ++c) a0[c] = Mul(s[c], r);
  }
  if (length >= 16) {
    const __m256 r = Row(row + 8);
    for (int c = 0; c < S; ++c) a1[c] = Mul(s[c] + 8, r);
  } else {
    for (int c = 0; c < S; ++c) a1[c] = _mm256_setzero_ps();
  }
  int i = 16;
  for (; i + 16 <= length; i += 16) {
    const __m256 r0 = Row(row + i), r1 = Row(row + i + 8);
    for (int c = 0; c < S; ++c) {
      a0[c] = Mac<Fused>(a0[c], s[c] + i, r0);
      a1[c] = Mac<Fused>(a1[c], s[c] + i + 8, r1);
    }
  }
  if (i < length) {
    const __m256 r = Row(row + i);
    for (int c = 0; c < S; ++c) a0[c] = Mac<Fused>(a0[c], s[c] + i, r);
  }
  for (int c = 0; c < S; ++c) v[c] = _mm256_add_ps(a0[c], a1[c]);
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

// Eight lanes in one register.
template <bool Fused>
struct AvxLanes {
  using V = __m256;
  static V Load(const float* p) { return _mm256_load_ps(p); }
  static V Broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Zero() { return _mm256_setzero_ps(); }
  static V MulAdd(V acc, V a, V b) {
    if constexpr (Fused)
      return _mm256_fmadd_ps(a, b, acc);
    else
      return _mm256_add_ps(acc, _mm256_mul_ps(a, b));
  }
  static void Store(float* p, V a) { _mm256_storeu_ps(p, a); }
};

template <bool Fused, int PeriodGroups = 2>
struct AvxDot {
  static constexpr bool PERIOD_PAIRS = true;
  static constexpr int PERIOD_GROUPS = PeriodGroups;
  using Lanes = AvxLanes<Fused>;

  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Ch > 0) channels = Ch;
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      const float* s[2] = {x[c] + offset, x[c + 1] + offset};
      __m256 v[2];
      Sums<Fused, Len, 2>(s, row, length, v);
      Fold2(v[0], v[1], out[c][n], out[c + 1][n]);
    }
    for (; c < channels; ++c) {
      const float* s[1] = {x[c] + offset};
      __m256 v[1];
      Sums<Fused, Len, 1>(s, row, length, v);
      out[c][n] = Fold(v[0]);
    }
  }

  template <int Len, int Ch>
  static void Block(const float* const* x, const int64_t* offsets, const float* const* rows, int length,
                    int channels, float* const* out, int n) {
    if constexpr (Ch > 0) channels = Ch;
    __m256 v[8];
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      for (int k = 0; k < 4; ++k) {
        const float* s[2] = {x[c] + offsets[k], x[c + 1] + offsets[k]};
        Sums<Fused, Len, 2>(s, rows[k], length, v + 2 * k);
      }
      const __m256 r = Fold8(v);
      _mm_storeu_ps(out[c] + n, _mm256_castps256_ps128(r));
      _mm_storeu_ps(out[c + 1] + n, _mm256_extractf128_ps(r, 1));
    }
    if (c < channels) {
      for (int k = 0; k < 4; ++k) {
        const float* s[1] = {x[c] + offsets[k]};
        Sums<Fused, Len, 1>(s, rows[k], length, v + 2 * k);
        v[2 * k + 1] = v[2 * k];
      }
      _mm_storeu_ps(out[c] + n, _mm256_castps256_ps128(Fold8(v)));
    }
  }

  // Two outputs and the two a period later, both channels, against one load of each row: the
  // fold leaves left k, k + 1, k + period, k + period + 1 in the low half, right in the high.
  template <int Len>
  static void Periods(const float* const* x, const int64_t* offsets, const float* const* rows, int count,
                      int length, float* const* out, int n, int64_t step, int period) {
    int k = 0;
    for (; k + 2 <= count; k += 2) {
      __m256 v[8];
      for (int j = 0; j < 2; ++j) {
        const int64_t o = offsets[k + j];
        const float* s[4] = {x[0] + o, x[1] + o, x[0] + o + step, x[1] + o + step};
        __m256 w[4];
        Sums<Fused, Len, 4>(s, rows[k + j], length, w);
        v[2 * j] = w[0];
        v[2 * j + 1] = w[1];
        v[4 + 2 * j] = w[2];
        v[5 + 2 * j] = w[3];
      }
      const __m256 r = Fold8(v);
      const __m128 left = _mm256_castps256_ps128(r), right = _mm256_extractf128_ps(r, 1);
      _mm_storel_pi(reinterpret_cast<__m64*>(out[0] + n + k), left);
      _mm_storeh_pi(reinterpret_cast<__m64*>(out[0] + n + period + k), left);
      _mm_storel_pi(reinterpret_cast<__m64*>(out[1] + n + k), right);
      _mm_storeh_pi(reinterpret_cast<__m64*>(out[1] + n + period + k), right);
    }
    if (k < count) {
      Run<Len, 2>(x, offsets[k], rows[k], length, 2, out, n + k);
      Run<Len, 2>(x, offsets[k] + step, rows[k], length, 2, out, n + period + k);
    }
  }
};

}  // namespace
}  // namespace zel::detail
