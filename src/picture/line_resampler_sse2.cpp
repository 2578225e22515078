// SSE2 forms of the line routines. Sums are taken in 32-bit lanes (pairs of taps through
// pmaddwd), so the results equal the plain routines' bit for bit.

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/line_resampler_forms.h"

namespace zel {

namespace {

// Puts w0 in the low and w1 in the high half of every 32-bit lane, so that pmaddwd on interleaved
// samples a, b yields a * w0 + b * w1. The mask keeps the sign bits of a negative w0 out of w1: -1
// and 2 give 0x0002FFFF. Both weights must fit in signed 16 bits.
inline __m128i PairWeights(int32_t w0, int32_t w1) {
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF)));
}

// Saturates before narrowing, because a plain cast would wrap: a limit of 40000 would turn into
// -25536 and force every sample down to it.
inline __m128i Clip16(int v) {
  return _mm_set1_epi16(static_cast<int16_t>(std::clamp(v, -32768, 32767)));
}

// Height pass over samples 0 .. Width - 1, 16 at a time.
void HPlanarSSE2(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  const int n = C->max_tap;
  if (n <= 0 || Width <= 0) return;
  const int F2 = 2 * C->n_filter;
  const int F = C->n_filter;
  const int32_t* pw = C->pos_weight;
  const __m128i zero = _mm_setzero_si128();
  const __m128i rnd = _mm_set1_epi32(kLineHeightRound);
  int x = 0;
  for (; x + 16 <= Width; x += 16) {
    // Each accumulator holds four 32-bit sums, a0 for samples x to x + 3 and a3 for x + 12 to x +
    // 15. Starting at the rounding constant adds it once per sample, however many taps follow.
    __m128i a0 = rnd, a1 = rnd, a2 = rnd, a3 = rnd;
    int t = 0;
    for (; t + 1 < n; t += 2) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + pw[t * F2] + x));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + pw[(t + 1) * F2] + x));
      const __m128i w = PairWeights(pw[t * F2 + F], pw[(t + 1) * F2 + F]);
      // Interleaving the two rows' bytes before widening them leaves words in the order row 0, row
      // 1, which is the pairing the weights in w expect.
      const __m128i lo = _mm_unpacklo_epi8(r0, r1);
      const __m128i hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    // An odd last tap is paired with zero samples and a zero weight, so no row beyond the last tap
    // is read.
    if (t < n) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + pw[t * F2] + x));
      const __m128i w = PairWeights(pw[t * F2 + F], 0);
      const __m128i lo = _mm_unpacklo_epi8(r0, zero);
      const __m128i hi = _mm_unpackhi_epi8(r0, zero);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(lo, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(lo, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(hi, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), w));
    }
    // The signed pack saturates like Saturate16 and keeps the order, a0's four samples before
    // a1's.
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(Dst + x),
        _mm_packs_epi32(_mm_srai_epi32(a0, kLineHeightShift), _mm_srai_epi32(a1, kLineHeightShift)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(Dst + x + 8),
        _mm_packs_epi32(_mm_srai_epi32(a2, kLineHeightShift), _mm_srai_epi32(a3, kLineHeightShift)));
  }
  // Up to 15 samples remain; the plain loop finishes them without reading or writing past the
  // line's end.
  if (x < Width) plain_lines::HPlanarRange(Src, Dst, x, Width, C);
}

// A height pass treats all channels alike, so the line is handled as a plane of three samples per
// pixel.
void HPacked3SSE2(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarSSE2(Src, Dst, Width * 3, C);
}

void HPacked4SSE2(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* C) {
  HPlanarSSE2(Src, Dst, Width * 4, C);
}

// Width pass of planes from the banks' runs: each filter's samples are read with whole loads,
// four destination pixels per step. Len is the run length when the compiler may unroll it for
// the common lengths, 0 for any length.
template <int Len>
void VPlanarRuns(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                 int ClipH) {
  // A nonzero Len makes the length a compile-time constant and must equal the bank's run_len,
  // which sets the spacing of the weights.
  const int len = Len ? Len : C->run_len;
  const int32_t* rp = C->run_pos;
  const int16_t* rw = C->run_weight;
  const __m128i vlo = Clip16(ClipL), vhi = Clip16(ClipH);
  // Returns four partial sums whose total is filter i's result; the adding across lanes is left to
  // the caller, which does it for four filters at once.
  auto dot = [&](int i) {
    // A run is len consecutive samples starting at its position, so one position serves the whole
    // filter. The weights of all filters lie back to back, len apart.
    const int16_t* s = Src + rp[i];
    const int16_t* w = rw + static_cast<ptrdiff_t>(i) * len;
    __m128i acc = _mm_setzero_si128();
    int k = 0;
    for (; k + 8 <= len; k += 8)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
    // The remainder is always taken as four samples, so run lengths must be multiples of four. A
    // length of 12 takes one step of eight and this one.
    if (k < len)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))));
    return acc;
  };
  int i = 0;
  for (; i + 4 <= Width; i += 4) {
    const __m128i a0 = dot(i), a1 = dot(i + 1), a2 = dot(i + 2), a3 = dot(i + 3);
    // Adds across the lanes by transposing. t01 holds two half sums each of a0 and a1, t23 the
    // same for a2 and a3, and the next addition joins the halves into the four totals in pixel
    // order.
    const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
    const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
    __m128i r = _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
    r = _mm_srai_epi32(r, kLineWidthShift);
    // Narrowed to 16 bits before clamping because SSE2 has signed min and max for words but not
    // for 32-bit lanes. The pack saturates, so values out of range stay on the correct side of the
    // limits.
    __m128i v = _mm_packs_epi32(r, r);
    v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    // Writes exactly four bytes and needs no alignment of Dst.
    std::memcpy(Dst + i, &four, 4);
  }
  // The last one to three pixels are computed from pos_weight instead of the runs, so a bank with
  // runs must describe the same filters in both layouts.
  if (i < Width) plain_lines::VRange(Src, Dst, i, Width, C, 1, ClipL, ClipH);
}

void VPlanarRunsSSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                     int ClipH) {
  // The listed lengths get a loop of fixed size; all others read the length at run time with the
  // same result.
  switch (C->run_len) {
    case 4:
      return VPlanarRuns<4>(Src, Dst, Width, C, ClipL, ClipH);
    case 8:
      return VPlanarRuns<8>(Src, Dst, Width, C, ClipL, ClipH);
    case 12:
      return VPlanarRuns<12>(Src, Dst, Width, C, ClipL, ClipH);
    case 16:
      return VPlanarRuns<16>(Src, Dst, Width, C, ClipL, ClipH);
    default:
      return VPlanarRuns<0>(Src, Dst, Width, C, ClipL, ClipH);
  }
}

}  // namespace

// Width pass of planes: 8 destination pixels per descriptor, samples gathered per tap pair.
void VPlanarSSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                 int ClipH) {
  if (Width <= 0) return;
  // Runs are preferred whatever the group size, since whole loads replace the sample-by-sample
  // gathering below.
  if (C->run_len > 0) return VPlanarRunsSSE2(Src, Dst, Width, C, ClipL, ClipH);
  // The gathering code has the layout for eight filters built in; any other group size goes to the
  // plain routine, which reads F from the bank.
  if (C->n_filter != 8) return plain_lines::VPlanar(Src, Dst, Width, C, ClipL, ClipH);
  const __m128i zero = _mm_setzero_si128();
  const __m128i vlo = Clip16(ClipL), vhi = Clip16(ClipH);
  // The last group may be partial, yet all eight of its filters are evaluated. The final
  // descriptor therefore needs readable positions in its unused places too.
  for (int i = 0; i < Width; i += 8) {
    const TFilterDescriptor& D = C[i >> 3];
    const int32_t* pw = D.pos_weight;
    __m128i a0 = zero, a1 = zero;
    int t = 0;
    for (; t + 1 < D.max_tap; t += 2) {
      // With eight filters a tap spans 16 integers, positions at 0..7 and weights at 8..15, so p1
      // is the following tap.
      const int32_t* p0 = pw + t * 16;
      const int32_t* p1 = p0 + 16;
      // Samples of the two taps alternate per pixel, matching the interleaved weights below, so
      // each 32-bit lane sums both taps of one pixel.
      const __m128i s0 = _mm_setr_epi16(Src[p0[0]], Src[p1[0]], Src[p0[1]], Src[p1[1]], Src[p0[2]],
                                        Src[p1[2]], Src[p0[3]], Src[p1[3]]);
      const __m128i s1 = _mm_setr_epi16(Src[p0[4]], Src[p1[4]], Src[p0[5]], Src[p1[5]], Src[p0[6]],
                                        Src[p1[6]], Src[p0[7]], Src[p1[7]]);
      // Weights are stored as 32-bit integers and narrowed here for pmaddwd; they must fit in 16
      // bits or the pack would saturate them.
      const __m128i w0 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 8)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 12)));
      const __m128i w1 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 8)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 12)));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(s0, _mm_unpacklo_epi16(w0, w1)));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(s1, _mm_unpackhi_epi16(w0, w1)));
    }
    // An odd last tap takes zeros as its partner in both samples and weights.
    if (t < D.max_tap) {
      const int32_t* p0 = pw + t * 16;
      const __m128i s0 = _mm_setr_epi16(Src[p0[0]], 0, Src[p0[1]], 0, Src[p0[2]], 0, Src[p0[3]], 0);
      const __m128i s1 = _mm_setr_epi16(Src[p0[4]], 0, Src[p0[5]], 0, Src[p0[6]], 0, Src[p0[7]], 0);
      const __m128i w0 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 8)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 12)));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(s0, _mm_unpacklo_epi16(w0, zero)));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(s1, _mm_unpackhi_epi16(w0, zero)));
    }
    __m128i v = _mm_packs_epi32(_mm_srai_epi32(a0, kLineWidthShift), _mm_srai_epi32(a1, kLineWidthShift));
    v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
    v = _mm_packus_epi16(v, v);
    if (i + 8 <= Width) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), v);
    } else {
      // A partial group goes through a buffer so that nothing is written beyond Dst + Width. For
      // Width 11 the second group stores three bytes.
      alignas(16) uint8_t tmp[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
      std::memcpy(Dst + i, tmp, static_cast<size_t>(Width - i));
    }
  }
}

namespace {

// One pixel of S samples (3 or 4; four are read) with filter f of a group of 2.
inline __m128i PackedPixel(const int16_t* Src, const int32_t* pw, int n, int f) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();
  int t = 0;
  for (; t + 1 < n; t += 2) {
    // In a group of two a tap spans four integers: two positions, then two weights. The next tap's
    // position is thus at t * 4 + 4 + f and its weight at t * 4 + 6 + f. Each load takes four
    // samples even for 3-channel pixels, which is one reason the line must be readable past its
    // last sample.
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[t * 4 + f]));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[t * 4 + 4 + f]));
    acc = _mm_add_epi32(
        acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), PairWeights(pw[t * 4 + 2 + f], pw[t * 4 + 6 + f])));
  }
  if (t < n) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + pw[t * 4 + f]));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), PairWeights(pw[t * 4 + 2 + f], 0)));
  }
  // The four channel values are still unclamped 32-bit integers; PackedPair narrows and clamps
  // them.
  return _mm_srai_epi32(acc, kLineWidthShift);
}

// Two pixels per descriptor: the bytes of pixel 0 in lanes 0..3, of pixel 1 in lanes 4..7.
inline __m128i PackedPair(const int16_t* Src, const TFilterDescriptor& D, bool second, __m128i vlo,
                          __m128i vhi) {
  const __m128i p0 = PackedPixel(Src, D.pos_weight, D.max_tap, 0);
  // Without a second pixel its filter is not evaluated, so the unused half of the last descriptor
  // is not read. Lanes 4..7 then hold filler the caller must not store.
  const __m128i p1 = second ? PackedPixel(Src, D.pos_weight, D.max_tap, 1) : _mm_setzero_si128();
  __m128i v = _mm_packs_epi32(p0, p1);
  v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
  return _mm_packus_epi16(v, v);
}

void VPacked4SSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                  int ClipH) {
  if (Width <= 0) return;
  // PackedPixel works only with groups of two, so other banks take the plain routine.
  if (C->n_filter != 2) return plain_lines::VPacked4(Src, Dst, Width, C, ClipL, ClipH);
  const __m128i vlo = Clip16(ClipL), vhi = Clip16(ClipH);
  for (int i = 0; i < Width; i += 2) {
    const bool second = i + 1 < Width;
    const __m128i v = PackedPair(Src, C[i >> 1], second, vlo, vhi);
    if (second)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + 4 * i), v);
    else {
      // An odd last pixel is stored as four bytes; the 8-byte store would run past the line.
      const int32_t b0 = _mm_cvtsi128_si32(v);
      std::memcpy(Dst + 4 * i, &b0, 4);
    }
  }
}

void VPacked3SSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                  int ClipH) {
  if (Width <= 0) return;
  if (C->n_filter != 2) return plain_lines::VPacked3(Src, Dst, Width, C, ClipL, ClipH);
  const __m128i vlo = Clip16(ClipL), vhi = Clip16(ClipH);
  for (int i = 0; i < Width; i += 2) {
    const bool second = i + 1 < Width;
    const __m128i v = PackedPair(Src, C[i >> 1], second, vlo, vhi);
    const uint32_t b0 = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    // Only the low three bytes of the little-endian word are pixel data. The fourth comes from the
    // extra sample read and is dropped, which also keeps the write inside the line.
    std::memcpy(Dst + 3 * i, &b0, 3);
    if (second) {
      // Moves pixel 1 from bytes 4..7 to the bottom. With i = 2, pixel 2 goes to offsets 6..8 and
      // pixel 3 to 9..11.
      const uint32_t b1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
      std::memcpy(Dst + 3 * i + 3, &b1, 3);
    }
  }
}

// Copy: samples rounded to whole values and clamped to bytes, 16 at a time.
void CopySamplesSSE2(const int16_t* Src, uint8_t* Dst, int N, int ClipL, int ClipH) {
  const __m128i vlo = Clip16(ClipL), vhi = Clip16(ClipH);
  int k = 0;
  for (; k + 16 <= N; k += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + k + 8));
    // The arithmetic shift keeps negative samples negative, so they clamp to the lower limit
    // instead of wrapping to large values.
    a = _mm_srai_epi16(a, kLineSampleBits);
    b = _mm_srai_epi16(b, kLineSampleBits);
    a = _mm_min_epi16(_mm_max_epi16(a, vlo), vhi);
    b = _mm_min_epi16(_mm_max_epi16(b, vlo), vhi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + k), _mm_packus_epi16(a, b));
  }
  // The fewer than 16 samples left follow the same shift and clamp in the plain loop.
  if (k < N) plain_lines::CopyRange(Src, Dst, k, N, ClipL, ClipH);
}

void CopyPlanarSSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL,
                    int ClipH) {
  CopySamplesSSE2(Src, Dst, Width, ClipL, ClipH);
}
// All channels share one shift and one range, so the copy runs over Width * 3 samples; the
// descriptor is unused.
void CopyPacked3SSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL,
                     int ClipH) {
  CopySamplesSSE2(Src, Dst, Width * 3, ClipL, ClipH);
}
void CopyPacked4SSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL,
                     int ClipH) {
  CopySamplesSSE2(Src, Dst, Width * 4, ClipL, ClipH);
}

}  // namespace

// The 5-5-5 entries are left as they were.
void ApplyLineProcsSSE2(TLineResampleProcs& t) {
  t.HProc_Planar = HPlanarSSE2;
  t.HProc_Planar2 = HTwice<HPlanarSSE2>;
  t.VProc_Planar = VPlanarSSE2;
  t.VCopy_Planar = CopyPlanarSSE2;
  t.HProc_Packed3 = HPacked3SSE2;
  t.VProc_Packed3 = VPacked3SSE2;
  t.VCopy_Packed3 = CopyPacked3SSE2;
  t.HProc_Packed4 = HPacked4SSE2;
  t.VProc_Packed4 = VPacked4SSE2;
  t.VCopy_Packed4 = CopyPacked4SSE2;
  // Group sizes must change together with the width routines: a bank built with another size still
  // gives correct bytes, but the packed routines, and the planar one when there are no runs, would
  // drop to plain loops.
  t.Fpd_Planar = 8;
  t.Fpd_Packed3 = 2;
  t.Fpd_Packed4 = 2;
}

}  // namespace zel
