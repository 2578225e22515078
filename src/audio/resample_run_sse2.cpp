// The SSE2 form of the resampling loop: four taps per instruction in four accumulators
// (lanes 0-3, 4-7, 8-11, 12-15), two channels against one load of the row. A block folds the
// four sums of BLOCK outputs of a channel together.

#include <immintrin.h>

#include "audio/resample_loop.h"

namespace zel::detail {
namespace {

static_assert(BLOCK == 4, "the block fold takes the sums of four outputs");

// Rows start on 32 bytes (the bank on 64, rows of a multiple of 8 taps).
inline __m128 Row(const float* row) {
  return _mm_load_ps(row);
}

inline __m128 Mul(const float* s, __m128 r) {
  return _mm_mul_ps(_mm_loadu_ps(s), r);
}

inline __m128 Mac(__m128 acc, const float* s, __m128 r) {
  return _mm_add_ps(acc, Mul(s, r));
}

// The sixteen lanes of one channel.
struct TLanes {
  __m128 a0, a1, a2, a3;

  // The first sixteen products start the lanes (lanes 8-15 hold 0 in a row of eight taps).
  void Start(const float* s, const __m128* r, int length) {
    a0 = Mul(s, r[0]);
    a1 = Mul(s + 4, r[1]);
    a2 = a3 = _mm_setzero_ps();
    if (length >= 16) {
      a2 = Mul(s + 8, r[2]);
      a3 = Mul(s + 12, r[3]);
    }
  }
  void Add16(const float* s, const __m128* r) {
    a0 = Mac(a0, s, r[0]);
    a1 = Mac(a1, s + 4, r[1]);
    a2 = Mac(a2, s + 8, r[2]);
    a3 = Mac(a3, s + 12, r[3]);
  }
  void Add8(const float* s, const __m128* r) {
    a0 = Mac(a0, s, r[0]);
    a1 = Mac(a1, s + 4, r[1]);
  }
  // 16 -> 8 -> 4: lane j + lane j+8, then j + j+4.
  __m128 Fold4() const { return _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3)); }
};

inline void LoadRow(const float* row, int count, __m128* r) {
  for (int k = 0; k < count; ++k) r[k] = Row(row + 4 * k);
}

// One output of Pair channels (1 or 2) against one load of each row part, folded to four lanes.
template <int Len, int Pair>
inline void Sums(const float* const* s, const float* row, int length, __m128* v) {
  if constexpr (Len > 0) length = Len;
  TLanes lanes[Pair];
  __m128 r[4];
  LoadRow(row, length >= 16 ? 4 : 2, r);
  for (int c = 0; c < Pair; ++c) lanes[c].Start(s[c], r, length);
  int i = 16;
  for (; i + 16 <= length; i += 16) {
    LoadRow(row + i, 4, r);
    for (int c = 0; c < Pair; ++c) lanes[c].Add16(s[c] + i, r);
  }
  if (i < length) {
    LoadRow(row + i, 2, r);
    for (int c = 0; c < Pair; ++c) lanes[c].Add8(s[c] + i, r);
  }
  for (int c = 0; c < Pair; ++c) v[c] = lanes[c].Fold4();
}

// 4 -> 2 -> 1 of one sum.
inline float Fold(__m128 v4) {
  const __m128 v2 = _mm_add_ps(v4, _mm_movehl_ps(v4, v4));
  return _mm_cvtss_f32(_mm_add_ss(v2, _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Four folds at once: lane k of the result holds the sum of v[k], adding the same lane pairs as
// the plain fold (j + j+2, then j + j+1).
inline __m128 Fold4x4(const __m128* v) {
  const __m128 u0 = _mm_add_ps(_mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(1, 0, 1, 0)),
                               _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 2, 3, 2)));
  const __m128 u1 = _mm_add_ps(_mm_shuffle_ps(v[2], v[3], _MM_SHUFFLE(1, 0, 1, 0)),
                               _mm_shuffle_ps(v[2], v[3], _MM_SHUFFLE(3, 2, 3, 2)));
  return _mm_add_ps(_mm_shuffle_ps(u0, u1, _MM_SHUFFLE(2, 0, 2, 0)),
                    _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight lanes in two registers.
struct Sse2Lanes {
  struct V {
    __m128 lo, hi;
  };
  static V Load(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
  static V Broadcast(const float* p) {
    const __m128 v = _mm_load1_ps(p);
    return {v, v};
  }
  static V Mul(const V& a, const V& b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
  static V Add(const V& a, const V& b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
  static V Zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
  static V MulAdd(const V& acc, const V& a, const V& b) { return Add(acc, Mul(a, b)); }
  static void Store(float* p, const V& a) {
    _mm_storeu_ps(p, a.lo);
    _mm_storeu_ps(p + 4, a.hi);
  }
};

struct Sse2Dot {
  static constexpr bool PERIOD_PAIRS = false;
  static constexpr int PERIOD_GROUPS = 2;
  using Lanes = Sse2Lanes;

  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Ch > 0) channels = Ch;
    int c = 0;
    __m128 v[2];
    for (; c + 2 <= channels; c += 2) {
      const float* s[2] = {x[c] + offset, x[c + 1] + offset};
      Sums<Len, 2>(s, row, length, v);
      out[c][n] = Fold(v[0]);
      out[c + 1][n] = Fold(v[1]);
    }
    for (; c < channels; ++c) {
      const float* s[1] = {x[c] + offset};
      Sums<Len, 1>(s, row, length, v);
      out[c][n] = Fold(v[0]);
    }
  }

  template <int Len, int Ch>
  static void Block(const float* const* x, const int64_t* offsets, const float* const* rows, int length,
                    int channels, float* const* out, int n) {
    if constexpr (Ch > 0) channels = Ch;
    __m128 va[4], vb[4];
    int c = 0;
    for (; c + 2 <= channels; c += 2) {
      for (int k = 0; k < 4; ++k) {
        const float* s[2] = {x[c] + offsets[k], x[c + 1] + offsets[k]};
        __m128 v[2];
        Sums<Len, 2>(s, rows[k], length, v);
        va[k] = v[0];
        vb[k] = v[1];
      }
      _mm_storeu_ps(out[c] + n, Fold4x4(va));
      _mm_storeu_ps(out[c + 1] + n, Fold4x4(vb));
    }
    if (c < channels) {
      for (int k = 0; k < 4; ++k) {
        const float* s[1] = {x[c] + offsets[k]};
        Sums<Len, 1>(s, rows[k], length, va + k);
      }
      _mm_storeu_ps(out[c] + n, Fold4x4(va));
    }
  }
};

}  // namespace

int ResampleRunSse2(TResampleState& st, const float* const* src, float* const* dst, int channels,
                    int src_size, int dst_size, float* scratch) {
  return ResampleDispatch<Sse2Dot>(st, src, dst, channels, src_size, dst_size, scratch);
}

}  // namespace zel::detail
