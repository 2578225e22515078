// AVX2 forms of the planar line routines (this file is compiled with -mavx2). Sums are taken
// in 32-bit lanes through vpmaddwd, as in the other forms, so the bytes are the plain ones.

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/line_resampler_forms.h"

namespace zel {

namespace {

inline __m256i PairWeights(int32_t w0, int32_t w1) {
  return _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF)));
}

inline __m256i Widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Height pass over samples x .. x + 31. After the widening, lane 0 holds samples 0..7 and
// lane 1 samples 8..15 of each 16; the in-lane unpacks and the in-lane pack put them back in
// order.
inline void HStep(const uint8_t* Src, int16_t* Dst, int x, int n, int F, const int32_t* pw) {
  const int F2 = 2 * F;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rnd = _mm256_set1_epi32(32);
  __m256i a0 = rnd, a1 = rnd, a2 = rnd, a3 = rnd;
  int t = 0;
  for (; t + 1 < n; t += 2) {
    const uint8_t* r0 = Src + pw[t * F2] + x;
    const uint8_t* r1 = Src + pw[(t + 1) * F2] + x;
    const __m256i w = PairWeights(pw[t * F2 + F], pw[(t + 1) * F2 + F]);
    const __m256i l0 = Widen16(r0), l1 = Widen16(r1), h0 = Widen16(r0 + 16), h1 = Widen16(r1 + 16);
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(l0, l1), w));
    a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(l0, l1), w));
    a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(h0, h1), w));
    a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(h0, h1), w));
  }
  if (t < n) {
    const uint8_t* r0 = Src + pw[t * F2] + x;
    const __m256i w = PairWeights(pw[t * F2 + F], 0);
    const __m256i l0 = Widen16(r0), h0 = Widen16(r0 + 16);
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(l0, zero), w));
    a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(l0, zero), w));
    a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(h0, zero), w));
    a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(h0, zero), w));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x),
                      _mm256_packs_epi32(_mm256_srai_epi32(a0, 6), _mm256_srai_epi32(a1, 6)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x + 16),
                      _mm256_packs_epi32(_mm256_srai_epi32(a2, 6), _mm256_srai_epi32(a3, 6)));
}

// Whole lines, 32 samples a step; the last step ends at the line's end and recomputes a few
// samples rather than finishing them one by one.
void HPlanarAVX2(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  const int n = C->max_tap;
  if (n <= 0 || Width <= 0) return;
  if (Width < 32) return plain_lines::HPlanarRange(Src, Dst, 0, Width, C);
  const int F = C->n_filter;
  const int32_t* pw = C->pos_weight;
  int x = 0;
  for (; x + 32 <= Width; x += 32) HStep(Src, Dst, x, n, F, pw);
  if (x < Width) HStep(Src, Dst, Width - 32, n, F, pw);
}

void HPacked3AVX2(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarAVX2(Src, Dst, Width * 3, C);
}

void HPacked4AVX2(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarAVX2(Src, Dst, Width * 4, C);
}

// Eight destination pixels of the shuffle form (block b): each quad loads its window into one
// 128-bit lane, each tap pair is one byte shuffle (two with a window of 16) and one
// multiply-add. Result: the eight sums, shifted, pixels 0..3 in lane 0 and 4..7 in lane 1.
template <bool Wide, int Pairs>
inline __m256i ShuffleBlock(const int16_t* Src, const TShuffleForm& s, int b) {
  const int pairs = Pairs ? Pairs : s.pairs;
  constexpr int entry = Wide ? 96 : 64;
  const int16_t* q0 = Src + s.base[2 * b];
  const int16_t* q1 = Src + s.base[2 * b + 1];
  const __m256i lo =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q1), reinterpret_cast<const __m128i*>(q0));
  __m256i hi = _mm256_setzero_si256();
  if constexpr (Wide)
    hi = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q1 + 8),
                             reinterpret_cast<const __m128i*>(q0 + 8));
  const uint8_t* e = s.table + static_cast<ptrdiff_t>(b) * s.block_bytes;
  __m256i acc = _mm256_set1_epi32(32);
  for (int k = 0; k < pairs; ++k, e += entry) {
    __m256i v = _mm256_shuffle_epi8(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(e)));
    if constexpr (Wide)
      v = _mm256_or_si256(
          v, _mm256_shuffle_epi8(hi, _mm256_load_si256(reinterpret_cast<const __m256i*>(e + 32))));
    acc = _mm256_add_epi32(
        acc, _mm256_madd_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(e + entry - 32))));
  }
  return _mm256_srai_epi32(acc, 6);
}

// Eight sums to eight clamped bytes in the low half.
inline __m128i Bytes8(__m256i r, __m128i vlo, __m128i vhi) {
  __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
  return _mm_packus_epi16(v, v);
}

template <bool Wide, int Pairs>
void VPlanarShuffle(const int16_t* Src, uint8_t* Dst, int Width, const TShuffleForm& s, int ClipL,
                    int ClipH) {
  const __m128i vlo = _mm_set1_epi16(static_cast<int16_t>(std::clamp(ClipL, -32768, 32767)));
  const __m128i vhi = _mm_set1_epi16(static_cast<int16_t>(std::clamp(ClipH, -32768, 32767)));
  const __m256i vlo2 = _mm256_broadcastsi128_si256(vlo), vhi2 = _mm256_broadcastsi128_si256(vhi);
  int i = 0;
  // Sixteen pixels a step: two blocks packed together; the 64-bit permute undoes the
  // in-lane pack's interleaving of the two blocks.
  for (; i + 16 <= Width; i += 16) {
    const __m256i r0 = ShuffleBlock<Wide, Pairs>(Src, s, i / 8);
    const __m256i r1 = ShuffleBlock<Wide, Pairs>(Src, s, i / 8 + 1);
    __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8);
    v = _mm256_min_epi16(_mm256_max_epi16(v, vlo2), vhi2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  for (; i < Width; i += 8) {
    const __m128i v = Bytes8(ShuffleBlock<Wide, Pairs>(Src, s, i / 8), vlo, vhi);
    if (i + 8 <= Width) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), v);
    } else {
      alignas(16) uint8_t tmp[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
      std::memcpy(Dst + i, tmp, static_cast<size_t>(Width - i));
    }
  }
}

void VPlanarAVX2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                 int ClipH) {
  if (Width <= 0) return;
  const TShuffleForm* s = C->shuffle;
  if (!s || Width > s->quads * 4) return VPlanarSSE2(Src, Dst, Width, C, ClipL, ClipH);
  if (s->window == 8) {
    switch (s->pairs) {
      case 2:
        return VPlanarShuffle<false, 2>(Src, Dst, Width, *s, ClipL, ClipH);
      case 3:
        return VPlanarShuffle<false, 3>(Src, Dst, Width, *s, ClipL, ClipH);
      case 4:
        return VPlanarShuffle<false, 4>(Src, Dst, Width, *s, ClipL, ClipH);
      default:
        return VPlanarShuffle<false, 0>(Src, Dst, Width, *s, ClipL, ClipH);
    }
  }
  switch (s->pairs) {
    case 3:
      return VPlanarShuffle<true, 3>(Src, Dst, Width, *s, ClipL, ClipH);
    case 4:
      return VPlanarShuffle<true, 4>(Src, Dst, Width, *s, ClipL, ClipH);
    default:
      return VPlanarShuffle<true, 0>(Src, Dst, Width, *s, ClipL, ClipH);
  }
}

}  // namespace

void ApplyLineProcsAVX2(TLineResampleProcs& t) {
  t.HProc_Planar = HPlanarAVX2;
  t.VProc_Planar = VPlanarAVX2;
  t.HProc_Packed3 = HPacked3AVX2;
  t.HProc_Packed4 = HPacked4AVX2;
}

}  // namespace zel
