#pragma once
// Internal: the planar line routines on 256-bit registers, included once by
// line_resampler_avx2.cpp (compiled with -mavx2) and once by line_resampler_avx512.cpp
// (compiled with AVX-512 F, BW, VL and VNNI, still on 256-bit registers). Sums are taken in
// 32-bit lanes of pairs of 16-bit products, as in the other forms, so the bytes are the plain
// ones; with VNNI one vpdpwssd does each vpmaddwd and the add of its sum (the same sum: both
// wrap in 32 bits, and no sum of a valid bank gets near that), and the compiler has 32
// vector registers for the weights and sums.
//
// Everything here has internal linkage: each including file gets its own copy, built with
// its own instruction set.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "picture/line_resampler_forms.h"

namespace zel {

namespace {

// Not std::min or std::clamp: a library template used here is built with this file's
// instruction set, and where the compiler keeps it out of line (an unoptimised build) the
// linker may take that copy for the whole program, on processors without that set too.
inline int MinOf(int a, int b) {
  return a < b ? a : b;
}
inline int ByteBound(int v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// acc + the pairwise products of v and w summed per 32-bit lane.
inline __m256i MaddAdd(__m256i acc, __m256i v, __m256i w) {
#if defined(__AVX512VNNI__) && defined(__AVX512VL__)
  return _mm256_dpwssd_epi32(acc, v, w);
#else
  return _mm256_add_epi32(acc, _mm256_madd_epi16(v, w));
#endif
}

inline __m256i PairWeights(int32_t w0, int32_t w1) {
  return _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF)));
}

// The four sums of a height step as 32 samples in order.
inline void StoreSamples(__m256i a0, __m256i a1, __m256i a2, __m256i a3, int16_t* Dst) {
  const __m256i p01 =
      _mm256_packs_epi32(_mm256_srai_epi32(a0, kLineHeightShift), _mm256_srai_epi32(a1, kLineHeightShift));
  const __m256i p23 =
      _mm256_packs_epi32(_mm256_srai_epi32(a2, kLineHeightShift), _mm256_srai_epi32(a3, kLineHeightShift));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), _mm256_permute2x128_si256(p01, p23, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + 16), _mm256_permute2x128_si256(p01, p23, 0x31));
}

// Height pass over samples x .. x + 31 with the rows and pair weights of one descriptor
// (an odd count has a zero row weight last). The bytes of a row pair are interleaved, then
// widened to the 16-bit pairs of vpmaddwd: six in-lane shuffles per tap pair where widening
// each row first takes eight. The in-lane unpacks leave accumulator k with samples 4k..4k+3
// in lane 0 and 16+4k..19+4k in lane 1; the packs and one lane exchange put them in order.
template <int Taps>
inline void HStep(const uint8_t* const* rows, const __m256i* w, int taps, int16_t* Dst, int x) {
  if constexpr (Taps > 0) taps = Taps;
  const __m256i rnd = _mm256_set1_epi32(kLineHeightRound);
  const __m256i zero = _mm256_setzero_si256();
  __m256i a0 = rnd, a1 = rnd, a2 = rnd, a3 = rnd;
  for (int t = 0; t < taps; t += 2) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
    const __m256i r1 =
        t + 1 < taps ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + x)) : zero;
    const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
    const __m256i wt = w[t / 2];
    a0 = MaddAdd(a0, _mm256_unpacklo_epi8(lo, zero), wt);
    a1 = MaddAdd(a1, _mm256_unpackhi_epi8(lo, zero), wt);
    a2 = MaddAdd(a2, _mm256_unpacklo_epi8(hi, zero), wt);
    a3 = MaddAdd(a3, _mm256_unpackhi_epi8(hi, zero), wt);
  }
  StoreSamples(a0, a1, a2, a3, Dst + x);
}

// Whole lines, 32 samples a step; the last step ends at the line's end and recomputes a few
// samples rather than finishing them one by one.
template <int Taps>
void HLine(const uint8_t* const* rows, const __m256i* w, int taps, int16_t* Dst, int Width) {
  int x = 0;
  // From memory the newest row of each line is the one the height pass waits for: while this
  // line is computed, the rows two and three past its newest are requested, one cache line of
  // each per 64 samples, which covers the rows the next lines of a reduction start to read.
  // (Addresses past the plane are never read: a prefetch does not fault.)
  if (taps >= 2 && rows[taps - 1] > rows[taps - 2]) {
    const uintptr_t last = reinterpret_cast<uintptr_t>(rows[taps - 1]);
    const uintptr_t ls = last - reinterpret_cast<uintptr_t>(rows[taps - 2]);
    for (; x + 32 <= Width; x += 32) {
      if ((x & 63) == 0) {
        _mm_prefetch(reinterpret_cast<const char*>(last + 2 * ls + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(last + 3 * ls + x), _MM_HINT_T0);
      }
      HStep<Taps>(rows, w, taps, Dst, x);
    }
  }
  for (; x + 32 <= Width; x += 32) HStep<Taps>(rows, w, taps, Dst, x);
  if (x < Width) HStep<Taps>(rows, w, taps, Dst, Width - 32);
}

void HPlanarYmm(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  const int n = C->max_tap;
  if (n <= 0 || Width <= 0) return;
  constexpr int kMaxTaps = 32;
  if (Width < 32 || n > kMaxTaps) return plain_lines::HPlanarRange(Src, Dst, 0, Width, C);
  const int F = C->n_filter;
  const int32_t* pw = C->pos_weight;
  const uint8_t* rows[kMaxTaps];
  __m256i w[kMaxTaps / 2];
  for (int t = 0; t < n; ++t) rows[t] = Src + pw[t * 2 * F];
  for (int t = 0; t < n; t += 2)
    w[t / 2] = PairWeights(pw[t * 2 * F + F], t + 1 < n ? pw[(t + 1) * 2 * F + F] : 0);
  // Unrolled instances for 1 .. 12 taps; HLine<0> takes any count.
  static constexpr decltype(&HLine<0>) kLines[] = {HLine<0>,  HLine<1>,  HLine<2>, HLine<3>, HLine<4>,
                                                   HLine<5>,  HLine<6>,  HLine<7>, HLine<8>, HLine<9>,
                                                   HLine<10>, HLine<11>, HLine<12>};
  return kLines[n <= 12 ? n : 0](rows, w, n, Dst, Width);
}

// Two lines over samples x .. x + 31. rows holds 2 * Pairs rows, the union of both lines' rows;
// line 0 weighs pairs 0 .. a1 - 1 with wa, line 1 pairs b0 .. Pairs - 1 with wb (zero weights
// for the rows a line lacks). Each pair of rows is loaded and widened once for both lines.
template <int Pairs>
inline void HStep2(const uint8_t* const* rows, const __m256i* wa, const __m256i* wb, int a1, int b0,
                   int16_t* Dst0, int16_t* Dst1, int x) {
  const __m256i rnd = _mm256_set1_epi32(kLineHeightRound);
  const __m256i zero = _mm256_setzero_si256();
  __m256i a0 = rnd, a1s = rnd, a2 = rnd, a3 = rnd, b0s = rnd, b1 = rnd, b2 = rnd, b3 = rnd;
  for (int p = 0; p < Pairs; ++p) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + x));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + x));
    const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
    const __m256i v0 = _mm256_unpacklo_epi8(lo, zero), v1 = _mm256_unpackhi_epi8(lo, zero);
    const __m256i v2 = _mm256_unpacklo_epi8(hi, zero), v3 = _mm256_unpackhi_epi8(hi, zero);
    if (p < a1) {
      a0 = MaddAdd(a0, v0, wa[p]);
      a1s = MaddAdd(a1s, v1, wa[p]);
      a2 = MaddAdd(a2, v2, wa[p]);
      a3 = MaddAdd(a3, v3, wa[p]);
    }
    if (p >= b0) {
      b0s = MaddAdd(b0s, v0, wb[p]);
      b1 = MaddAdd(b1, v1, wb[p]);
      b2 = MaddAdd(b2, v2, wb[p]);
      b3 = MaddAdd(b3, v3, wb[p]);
    }
  }
  StoreSamples(a0, a1s, a2, a3, Dst0 + x);
  StoreSamples(b0s, b1, b2, b3, Dst1 + x);
}

template <int Pairs>
void HLine2(const uint8_t* const* rows, const __m256i* wa, const __m256i* wb, int a1, int b0,
            const uint8_t* newest, uintptr_t ls, int16_t* Dst0, int16_t* Dst1, int Width) {
  int x = 0;
  // The three rows past line 1's newest are requested as HLine requests two: a pair of lines
  // moves three rows on in a 2/3 reduction, and the row right past the newest, left out,
  // came from memory while the pass waited for it.
  if (newest) {
    const uintptr_t last = reinterpret_cast<uintptr_t>(newest);
    for (; x + 32 <= Width; x += 32) {
      if ((x & 63) == 0) {
        _mm_prefetch(reinterpret_cast<const char*>(last + ls + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(last + 2 * ls + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(last + 3 * ls + x), _MM_HINT_T0);
      }
      HStep2<Pairs>(rows, wa, wb, a1, b0, Dst0, Dst1, x);
    }
  }
  for (; x + 32 <= Width; x += 32) HStep2<Pairs>(rows, wa, wb, a1, b0, Dst0, Dst1, x);
  if (x < Width) HStep2<Pairs>(rows, wa, wb, a1, b0, Dst0, Dst1, Width - 32);
}

// Two lines whose rows overlap: line 0's rows in its own order, then line 1's rows line 0
// lacks (a row line 0 reads twice stays two rows, so no weight is a sum of two). Lines that
// share under two rows gain nothing and take two single passes.
void HPlanar2Ymm(const uint8_t* Src, int16_t* Dst0, int16_t* Dst1, int Width, const TFilterDescriptor* C0,
                 const TFilterDescriptor* C1) {
  constexpr int kMaxPairs = 8;
  const int n0 = C0->max_tap, n1 = C1->max_tap;
  const int F0 = C0->n_filter, F1 = C1->n_filter;
  const int32_t* p0 = C0->pos_weight;
  const int32_t* p1 = C1->pos_weight;
  int32_t pos[2 * kMaxPairs];
  int32_t w0[2 * kMaxPairs] = {}, w1[2 * kMaxPairs] = {};
  bool taken[2 * kMaxPairs] = {};
  int u = 0, first1 = 2 * kMaxPairs;
  bool fits = Width >= 32 && n0 > 0 && n1 > 0 && n0 <= 2 * kMaxPairs;
  for (int t = 0; fits && t < n0; ++t) pos[u] = p0[t * 2 * F0], w0[u++] = p0[t * 2 * F0 + F0];
  for (int t = 0; fits && t < n1; ++t) {
    const int32_t p = p1[t * 2 * F1], w = p1[t * 2 * F1 + F1];
    int k = 0;
    while (k < u && (taken[k] || pos[k] != p)) ++k;
    if (k == u) {
      if (u == 2 * kMaxPairs) {
        fits = false;
        break;
      }
      pos[u++] = p;
    }
    taken[k] = true;
    w1[k] = w;
    first1 = MinOf(first1, k);
  }
  if (!fits || u > n0 + n1 - 2) {
    HPlanarYmm(Src, Dst0, Width, C0);
    HPlanarYmm(Src, Dst1, Width, C1);
    return;
  }
  if (u % 2) pos[u] = pos[u - 1], w0[u] = w1[u] = 0, ++u;  // a row of no weight completes the last pair
  const int pairs = u / 2;
  const uint8_t* rows[2 * kMaxPairs];
  __m256i wa[kMaxPairs], wb[kMaxPairs];
  for (int k = 0; k < u; ++k) rows[k] = Src + pos[k];
  for (int p = 0; p < pairs; ++p) {
    wa[p] = PairWeights(w0[2 * p], w0[2 * p + 1]);
    wb[p] = PairWeights(w1[2 * p], w1[2 * p + 1]);
  }
  const int a1 = (n0 + 1) / 2, b0 = first1 / 2;
  const uint8_t* newest = nullptr;
  uintptr_t ls = 0;
  if (n1 >= 2 && p1[(n1 - 1) * 2 * F1] > p1[(n1 - 2) * 2 * F1]) {
    newest = Src + p1[(n1 - 1) * 2 * F1];
    ls = static_cast<uintptr_t>(p1[(n1 - 1) * 2 * F1] - p1[(n1 - 2) * 2 * F1]);
  }
  static constexpr decltype(&HLine2<1>) kLines[] = {HLine2<1>, HLine2<2>, HLine2<3>, HLine2<4>,
                                                    HLine2<5>, HLine2<6>, HLine2<7>, HLine2<8>};
  return kLines[pairs - 1](rows, wa, wb, a1, b0, newest, ls, Dst0, Dst1, Width);
}

void HPacked3Ymm(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarYmm(Src, Dst, Width * 3, C);
}

void HPacked4Ymm(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarYmm(Src, Dst, Width * 4, C);
}

// The windows of a block's two quads, lane 0 from base[0], lane 1 from base[1]; with Shared
// both bases are one, and one broadcast load (no lane insert) fills both lanes.
template <bool Shared>
inline __m256i Window(const int16_t* Src, const int32_t* base, int at) {
  const int16_t* q0 = Src + base[0] + at;
  if constexpr (Shared)
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q0)));
  const int16_t* q1 = Src + base[1] + at;
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q1), reinterpret_cast<const __m128i*>(q0));
}

// Eight destination pixels of the shuffle form: the block whose quad bases start at `base`
// and whose table starts at `e`. Each quad loads its window into one 128-bit lane, each tap
// pair is one byte shuffle (two with a window of 16) and one multiply-add. Result: the eight
// sums, not yet shifted, pixels 0..3 in lane 0 and 4..7 in lane 1.
template <bool Wide, bool Shared, int Pairs>
inline __m256i ShuffleBlock(const int16_t* Src, const int32_t* base, const uint8_t* e, int pairs) {
  if constexpr (Pairs > 0) pairs = Pairs;
  constexpr int entry = Wide ? 96 : 64;
  const __m256i lo = Window<Shared>(Src, base, 0);
  __m256i hi = _mm256_setzero_si256();
  if constexpr (Wide) hi = Window<Shared>(Src, base, 8);
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < pairs; ++k, e += entry) {
    __m256i v = _mm256_shuffle_epi8(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(e)));
    if constexpr (Wide)
      v = _mm256_or_si256(
          v, _mm256_shuffle_epi8(hi, _mm256_load_si256(reinterpret_cast<const __m256i*>(e + 32))));
    acc = MaddAdd(acc, v, _mm256_load_si256(reinterpret_cast<const __m256i*>(e + entry - 32)));
  }
  return acc;
}

// The same block with its table held in registers (lc: shuffles for the samples at the quad
// bases, hc: for those 8 on, w: weights), for runs of blocks that share one table.
template <bool Wide, bool Shared, int Pairs>
inline __m256i HeldBlock(const int16_t* Src, const int32_t* base, const __m256i* lc, const __m256i* hc,
                         const __m256i* w) {
  const __m256i lo = Window<Shared>(Src, base, 0);
  __m256i hi = _mm256_setzero_si256();
  if constexpr (Wide) hi = Window<Shared>(Src, base, 8);
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < Pairs; ++k) {
    __m256i v = _mm256_shuffle_epi8(lo, lc[k]);
    if constexpr (Wide) v = _mm256_or_si256(v, _mm256_shuffle_epi8(hi, hc[k]));
    acc = MaddAdd(acc, v, w[k]);
  }
  return acc;
}

#if defined(__AVX512BW__) && defined(__AVX512VL__)
// With AVX-512 BW a word permute reads a quad's whole window of 16 samples, so a wide block
// takes one permute per tap pair where the byte shuffles take two and an or. The word
// indices come from a held table's two byte shuffles: sample s of a quad's window is bytes
// 2s, 2s + 1 of its low shuffle (s < 8) or bytes 2s - 16, 2s - 15 of its high one. Unshared
// blocks permute over both quads' windows, the second quad's samples from 16 on. A slot
// neither shuffle fills (0x80: a tap past the filter's count) gets weight 0, as the byte
// shuffles' zero gives.
template <bool Shared>
inline void WordPermutes(__m256i lc, __m256i hc, __m256i& idx, __m256i& w) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  const __m256i lo = _mm256_and_si256(lc, low), hi = _mm256_and_si256(hc, low);
  const __m256i none = _mm256_set1_epi16(0x80);
  const __m256i in_lo = _mm256_cmpgt_epi16(none, lo), in_hi = _mm256_cmpgt_epi16(none, hi);
  idx = _mm256_blendv_epi8(_mm256_add_epi16(_mm256_srli_epi16(hi, 1), _mm256_set1_epi16(8)),
                           _mm256_srli_epi16(lo, 1), in_lo);
  idx = _mm256_and_si256(idx, _mm256_set1_epi16(15));
  if constexpr (!Shared)
    idx = _mm256_add_epi16(idx, _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16));
  w = _mm256_and_si256(w, _mm256_or_si256(in_lo, in_hi));
}

// A wide block of a held run through word permutes (see WordPermutes).
template <bool Shared, int Pairs>
inline __m256i PermutedBlock(const int16_t* Src, const int32_t* base, const __m256i* idx, const __m256i* w) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + base[0]));
  __m256i acc = _mm256_setzero_si256();
  if constexpr (Shared) {
    for (int k = 0; k < Pairs; ++k) acc = MaddAdd(acc, _mm256_permutexvar_epi16(idx[k], a), w[k]);
  } else {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + base[1]));
    for (int k = 0; k < Pairs; ++k) acc = MaddAdd(acc, _mm256_permutex2var_epi16(a, idx[k], b), w[k]);
  }
  return acc;
}
#endif

// Quads q0 and q1 of a run of blocks with one table, held in registers as for HeldBlock but
// with both lanes of c and w holding the table half of the quads' parity: quads q and q + 4
// of 32 pixels in one register pack to bytes in order.
template <int Pairs>
inline __m256i HeldQuads(const int16_t* Src, int32_t q0, int32_t q1, const __m256i* c, const __m256i* w) {
  const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(Src + q1),
                                        reinterpret_cast<const __m128i*>(Src + q0));
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < Pairs; ++k) acc = MaddAdd(acc, _mm256_shuffle_epi8(v, c[k]), w[k]);
  return acc;
}

// Eight sums to eight clamped bytes in the low half.
inline __m128i Bytes8(__m256i r, __m128i blo, __m128i bhi) {
  r = _mm256_srai_epi32(r, kLineWidthShift);
  const __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  return _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(v, v), blo), bhi);
}

// The clamp is applied to the bytes: saturating to 0..255 and clamping to ClipL..ClipH are
// both monotonic, so clamping the saturated value to the saturated bounds gives the same byte.
template <bool Wide, bool Shared, int Pairs>
void VPlanarShuffle(const int16_t* Src, uint8_t* Dst, int Width, const TShuffleForm& s, int ClipL,
                    int ClipH) {
  const __m256i blo = _mm256_set1_epi8(static_cast<char>(ByteBound(ClipL)));
  const __m256i bhi = _mm256_set1_epi8(static_cast<char>(ByteBound(ClipH)));
  // Read once: the byte stores below could alias the record as far as the compiler knows.
  const int pairs = s.pairs;
  const ptrdiff_t block = Pairs > 0 ? Pairs * (Wide ? 96 : 64) : s.block_bytes;
  const int32_t* base = s.base;
  const uint8_t* e = s.table;
  // Destination lines are written once and seldom cached: asking for the line 1 KiB ahead
  // for writing keeps the stores from waiting for it.
  constexpr int kStoreAhead = 1024;
  // Thirty-two sums to bytes: blocks 0..3, or with in_order quads (0, 4), (1, 5), (2, 6),
  // (3, 7) as HeldQuads leaves them.
  const auto store32 = [&](int at, __m256i r0, __m256i r1, __m256i r2, __m256i r3, bool in_order = false) {
#if defined(__AVX512BW__) && defined(__AVX512VL__)
    // A sum's high 16 bits are the sum >> 16 exactly, and those >> 4 the sum >> 20, which
    // lies within 2^11 of 0 (so the dword pack below never saturates either): one word
    // permute of two sums' high halves puts pixels 0-7 and 16-23 (or 8-15 and 24-31) in the
    // order the byte pack wants.
    const __m256i blocks = _mm256_setr_epi16(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m256i quads = _mm256_setr_epi16(1, 3, 5, 7, 17, 19, 21, 23, 9, 11, 13, 15, 25, 27, 29, 31);
    const __m256i lo =
        in_order ? _mm256_permutex2var_epi16(r0, quads, r1) : _mm256_permutex2var_epi16(r0, blocks, r2);
    const __m256i hi =
        in_order ? _mm256_permutex2var_epi16(r2, quads, r3) : _mm256_permutex2var_epi16(r1, blocks, r3);
    __m256i v = _mm256_packus_epi16(_mm256_srai_epi16(lo, kLineWidthShift - 16),
                                    _mm256_srai_epi16(hi, kLineWidthShift - 16));
#else
    // After the in-lane packs the bytes of blocks 0..3 sit as dwords (b0 0-3, b1 0-3, b2 0-3,
    // b3 0-3 | b0 4-7, b1 4-7, b2 4-7, b3 4-7); this permute puts them in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    r0 = _mm256_srai_epi32(r0, kLineWidthShift), r1 = _mm256_srai_epi32(r1, kLineWidthShift);
    r2 = _mm256_srai_epi32(r2, kLineWidthShift), r3 = _mm256_srai_epi32(r3, kLineWidthShift);
    __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
    if (!in_order) v = _mm256_permutevar8x32_epi32(v, order);
#endif
    v = _mm256_min_epu8(_mm256_max_epu8(v, blo), bhi);
    __builtin_prefetch(Dst + at + kStoreAhead, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + at), v);
  };
  constexpr int kHeldRun = 8;  // blocks sharing a table worth loading it into registers
  int i = 0;
  while (i + 32 <= Width) {
    if constexpr (Pairs > 0) {
      int run = s.repeat[i / 8];
      if (run >= kHeldRun) {
        constexpr int entry = Wide ? 96 : 64;
        __m256i lc[Pairs], hc[Wide ? Pairs : 1], w[Pairs];
        for (int k = 0; k < Pairs; ++k) {
          lc[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(e + k * entry));
          if constexpr (Wide) hc[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(e + k * entry + 32));
          w[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(e + k * entry + entry - 32));
        }
        if constexpr (!Wide && !Shared) {
          // Even quads take the table's low half, odd quads its high half.
          __m256i ce[Pairs], co[Pairs], we[Pairs], wo[Pairs];
          for (int k = 0; k < Pairs; ++k) {
            ce[k] = _mm256_permute2x128_si256(lc[k], lc[k], 0x00);
            co[k] = _mm256_permute2x128_si256(lc[k], lc[k], 0x11);
            we[k] = _mm256_permute2x128_si256(w[k], w[k], 0x00);
            wo[k] = _mm256_permute2x128_si256(w[k], w[k], 0x11);
          }
          for (; run >= 4 && i + 32 <= Width; run -= 4, i += 32, base += 8, e += 4 * block)
            store32(i, HeldQuads<Pairs>(Src, base[0], base[4], ce, we),
                    HeldQuads<Pairs>(Src, base[1], base[5], co, wo),
                    HeldQuads<Pairs>(Src, base[2], base[6], ce, we),
                    HeldQuads<Pairs>(Src, base[3], base[7], co, wo), true);
          continue;
        }
#if defined(__AVX512BW__) && defined(__AVX512VL__)
        if constexpr (Wide) {
          __m256i idx[Pairs];
          for (int k = 0; k < Pairs; ++k) WordPermutes<Shared>(lc[k], hc[k], idx[k], w[k]);
          for (; run >= 4 && i + 32 <= Width; run -= 4, i += 32, base += 8, e += 4 * block)
            store32(i, PermutedBlock<Shared, Pairs>(Src, base, idx, w),
                    PermutedBlock<Shared, Pairs>(Src, base + 2, idx, w),
                    PermutedBlock<Shared, Pairs>(Src, base + 4, idx, w),
                    PermutedBlock<Shared, Pairs>(Src, base + 6, idx, w));
          continue;
        }
#endif
        for (; run >= 4 && i + 32 <= Width; run -= 4, i += 32, base += 8, e += 4 * block)
          store32(i, HeldBlock<Wide, Shared, Pairs>(Src, base, lc, hc, w),
                  HeldBlock<Wide, Shared, Pairs>(Src, base + 2, lc, hc, w),
                  HeldBlock<Wide, Shared, Pairs>(Src, base + 4, lc, hc, w),
                  HeldBlock<Wide, Shared, Pairs>(Src, base + 6, lc, hc, w));
        continue;
      }
    }
    store32(i, ShuffleBlock<Wide, Shared, Pairs>(Src, base, e, pairs),
            ShuffleBlock<Wide, Shared, Pairs>(Src, base + 2, e + block, pairs),
            ShuffleBlock<Wide, Shared, Pairs>(Src, base + 4, e + 2 * block, pairs),
            ShuffleBlock<Wide, Shared, Pairs>(Src, base + 6, e + 3 * block, pairs));
    i += 32, base += 8, e += 4 * block;
  }
  for (; i < Width; i += 8, base += 2, e += block) {
    const __m128i v = Bytes8(ShuffleBlock<Wide, Shared, Pairs>(Src, base, e, pairs),
                             _mm256_castsi256_si128(blo), _mm256_castsi256_si128(bhi));
    if (i + 8 <= Width) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), v);
    } else {
      alignas(16) uint8_t tmp[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
      std::memcpy(Dst + i, tmp, static_cast<size_t>(Width - i));
    }
  }
}

template <bool Wide, bool Shared>
void VPlanarShuffleOf(const int16_t* Src, uint8_t* Dst, int Width, const TShuffleForm& s, int ClipL,
                      int ClipH) {
  // The pair counts of the common kernels and ratios get their own unrolled forms.
  static constexpr decltype(&VPlanarShuffle<Wide, Shared, 0>) kForms[] = {
      VPlanarShuffle<Wide, Shared, 0>, VPlanarShuffle<Wide, Shared, 0>, VPlanarShuffle<Wide, Shared, 2>,
      VPlanarShuffle<Wide, Shared, 3>, VPlanarShuffle<Wide, Shared, 4>, VPlanarShuffle<Wide, Shared, 5>,
      VPlanarShuffle<Wide, Shared, 6>};
  return kForms[s.pairs >= 0 && s.pairs <= 6 ? s.pairs : 0](Src, Dst, Width, s, ClipL, ClipH);
}

void VPlanarYmm(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                int ClipH) {
  if (Width <= 0) return;
  const TShuffleForm* s = C->shuffle;
  if (!s || Width > s->quads * 4) return VPlanarSSE2(Src, Dst, Width, C, ClipL, ClipH);
  if (s->window == 8)
    return s->shared ? VPlanarShuffleOf<false, true>(Src, Dst, Width, *s, ClipL, ClipH)
                     : VPlanarShuffleOf<false, false>(Src, Dst, Width, *s, ClipL, ClipH);
  return s->shared ? VPlanarShuffleOf<true, true>(Src, Dst, Width, *s, ClipL, ClipH)
                   : VPlanarShuffleOf<true, false>(Src, Dst, Width, *s, ClipL, ClipH);
}

// The table entries of these routines.
inline void ApplyYmmLineProcs(TLineResampleProcs& t) {
  t.HProc_Planar = HPlanarYmm;
  t.HProc_Planar2 = HPlanar2Ymm;
  t.VProc_Planar = VPlanarYmm;
  t.HProc_Packed3 = HPacked3Ymm;
  t.HProc_Packed4 = HPacked4Ymm;
}

}  // namespace

}  // namespace zel
