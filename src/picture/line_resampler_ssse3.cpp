// SSSE3 forms: the 3-byte width pass, whose two pixels of a group are compacted with one
// byte shuffle and stored as six bytes, and the planar width pass of banks with a shuffle
// form.

#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/line_resampler_forms.h"

namespace zel {

namespace {

// Puts w0 in the low half and w1 in the high half of each 32-bit lane, matching samples
// interleaved as a, b for the multiply-add. The mask keeps the sign bits of a negative w0 out of
// w1: -1 and 2 give 0x0002FFFF.
inline __m128i PairWeights(int32_t w0, int32_t w1) {
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF)));
}

// Sums n taps for pixel f (0 or 1) of a two-pixel group. A tap is four ints in pw, two positions
// then two weights, so tap 1 of pixel 0 has its position at pw[4] and its weight at pw[6]. Each
// load takes four samples though a pixel has three: the extra one must be readable, and the caller
// drops its sum.
inline __m128i Pixel(const int16_t* Src, const int32_t* pw, int n, int f) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();
  int t = 0;
  for (; t + 1 < n; t += 2) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[t * 4 + f]));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[t * 4 + 4 + f]));
    acc = _mm_add_epi32(
        acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), PairWeights(pw[t * 4 + 2 + f], pw[t * 4 + 6 + f])));
  }
  if (t < n) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[t * 4 + f]));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), PairWeights(pw[t * 4 + 2 + f], 0)));
  }
  return _mm_srai_epi32(acc, kLineWidthShift);
}

void VPacked3SSSE3(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                   int ClipH) {
  if (Width <= 0) return;
  // Pixel's step of four ints per tap holds only for groups of two.
  if (C->n_filter != 2) return plain_lines::VPacked3(Src, Dst, Width, C, ClipL, ClipH);
  // Clamped before the cast, since a bound of 40000 would otherwise wrap to -25536.
  const __m128i vlo = _mm_set1_epi16(static_cast<int16_t>(std::clamp(ClipL, -32768, 32767)));
  const __m128i vhi = _mm_set1_epi16(static_cast<int16_t>(std::clamp(ClipH, -32768, 32767)));
  // Packed to bytes, pixel 0 sits in 0-3 and pixel 1 in 4-7; the shuffle drops bytes 3 and 7, the
  // unused fourth samples.
  const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  int i = 0;
  for (; i + 2 <= Width; i += 2) {
    const TFilterDescriptor& D = C[i >> 1];
    __m128i v =
        _mm_packs_epi32(Pixel(Src, D.pos_weight, D.max_tap, 0), Pixel(Src, D.pos_weight, D.max_tap, 1));
    v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
    v = _mm_shuffle_epi8(_mm_packus_epi16(v, v), compact);
    const uint64_t six = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    std::memcpy(Dst + 3 * i, &six, 6);
  }
  if (i < Width) plain_lines::VRange(Src, Dst, i, Width, C, 3, ClipL, ClipH);
}

// Four destination pixels of the shuffle form (quad q, one lane of its block's table).
template <bool Wide>
inline __m128i ShuffleQuad(const int16_t* Src, const TShuffleForm& s, int q) {
  // An entry holds 32 bytes of shuffles (64 when Wide), then 32 of weights, with 16 of each 32 for
  // either quad of the block.
  const int entry = Wide ? 96 : 64;
  const int16_t* w = Src + s.base[q];
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  __m128i hi = _mm_setzero_si128();
  if constexpr (Wide) hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8));
  // Quad 5 reads the table of block 2, 16 bytes in.
  const uint8_t* e = s.table + static_cast<ptrdiff_t>(q / 2) * s.block_bytes + (q % 2) * 16;
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < s.pairs; ++k, e += entry) {
    __m128i v = _mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i*>(e)));
    if constexpr (Wide)
      v = _mm_or_si128(v, _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i*>(e + 32))));
    acc = _mm_add_epi32(acc,
                        _mm_madd_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(e + entry - 32))));
  }
  return _mm_srai_epi32(acc, kLineWidthShift);
}

template <bool Wide>
void VPlanarShuffle(const int16_t* Src, uint8_t* Dst, int Width, const TShuffleForm& s, int ClipL,
                    int ClipH) {
  const __m128i vlo = _mm_set1_epi16(static_cast<int16_t>(std::clamp(ClipL, -32768, 32767)));
  const __m128i vhi = _mm_set1_epi16(static_cast<int16_t>(std::clamp(ClipH, -32768, 32767)));
  // Both quads of a block are computed even when the line ends inside it, so bases and table must
  // cover whole blocks: width 20 reads quads 4 and 5 at i = 16, then copies 4 bytes through tmp.
  for (int i = 0; i < Width; i += 8) {
    __m128i v = _mm_packs_epi32(ShuffleQuad<Wide>(Src, s, i / 4), ShuffleQuad<Wide>(Src, s, i / 4 + 1));
    v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
    v = _mm_packus_epi16(v, v);
    if (i + 8 <= Width) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), v);
    } else {
      alignas(16) uint8_t tmp[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
      std::memcpy(Dst + i, tmp, static_cast<size_t>(Width - i));
    }
  }
}

// Width pass of planes: the shuffle form when the bank has one, else the SSE2 form.
void VPlanarSSSE3(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                  int ClipH) {
  if (Width <= 0) return;
  const TShuffleForm* s = C->shuffle;
  // The form covers four pixels per quad, so a line wider than that cannot use it.
  if (!s || Width > s->quads * 4) return VPlanarSSE2(Src, Dst, Width, C, ClipL, ClipH);
  if (s->window == 8) return VPlanarShuffle<false>(Src, Dst, Width, *s, ClipL, ClipH);
  VPlanarShuffle<true>(Src, Dst, Width, *s, ClipL, ClipH);
}

}  // namespace

void ApplyLineProcsSSSE3(TLineResampleProcs& t) {
  t.VProc_Packed3 = VPacked3SSSE3;
  t.VProc_Planar = VPlanarSSSE3;
}

}  // namespace zel
