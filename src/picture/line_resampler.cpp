/*
 * Holds the scalar arithmetic of both passes and builds the dispatch table that callers run
 * through. A height routine turns source rows into an intermediate line, and a width or copy
 * routine turns that line into destination bytes. Within a descriptor each tap takes 2 * F
 * integers, F positions followed by F weights, where F is its number of filters. The table starts
 * with these plain routines and is then overwritten by each supported vector form, which comes
 * back here for line tails and for bank layouts it has no code for.
 */
#include "picture/line_resampler.h"

#include "picture/line_resampler_forms.h"

namespace zel {

namespace plain_lines {

namespace {

// Saturates as the vector forms' 32-to-16-bit signed pack does, so overshooting filters give the
// same samples in both.
inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// The upper limit is applied last and so wins if lo exceeds hi; the vector forms take max before
// min for the same result.
inline uint8_t Clip(int32_t v, int lo, int hi) {
  v = v < lo ? lo : v;
  v = v > hi ? hi : v;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Rounds to nearest before clamping: a sum of 40960, which is 2.5 in 14-bit fixed point, gives
// (40960 + 8192) >> 14 = 3.
inline int Clip5(int32_t sum) {
  const int v = (sum + kLine555Round) >> kLineWeightBits;
  return v < 0 ? 0 : (v > 31 ? 31 : v);
}

}  // namespace

// Uses filter 0 of the descriptor for the whole line. Because x indexes source and destination
// alike, a vector form can stop at a sample and have the rest finished here.
void HPlanarRange(const uint8_t* Src, int16_t* Dst, int x0, int x1, const TFilterDescriptor* ClusterH) {
  const int n = ClusterH->max_tap;
  // With no taps Dst stays unwritten.
  if (n <= 0) return;
  const int F = ClusterH->n_filter;
  const int32_t* pw = ClusterH->pos_weight;
  for (int x = x0; x < x1; ++x) {
    // The start value 8320 is 128 for rounding the shift plus the half unit in sum scale. One tap
    // of weight 16384 on byte 100 gives (1638400 + 8320) >> 8 = 6432, that is 100 * 64 + 32.
    int32_t sum = kLineHeightRound;
    for (int t = 0; t < n; ++t) sum += Src[pw[t * 2 * F] + x] * pw[t * 2 * F + F];
    Dst[x] = Saturate16(sum >> kLineHeightShift);
  }
}

void HPlanar(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH) {
  HPlanarRange(Src, Dst, 0, Width, ClusterH);
}

// Rows are mixed vertically, so channels need no separation and a pixel is just three neighbouring
// samples.
void HPacked3(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH) {
  HPlanarRange(Src, Dst, 0, Width * 3, ClusterH);
}

void HPacked4(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH) {
  HPlanarRange(Src, Dst, 0, Width * 4, ClusterH);
}

void HRGB555(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH) {
  const int n = ClusterH->max_tap;
  if (n <= 0) return;
  const int F = ClusterH->n_filter;
  const int32_t* pw = ClusterH->pos_weight;
  for (int x = 0; x < Width; ++x) {
    int32_t c2 = 0, c1 = 0, c0 = 0;
    for (int t = 0; t < n; ++t) {
      const uint8_t* s = Src + pw[t * 2 * F] + 2 * x;
      // Assembled from bytes, low byte first, so neither alignment nor host byte order matters.
      const int px = s[0] | (s[1] << 8);
      const int32_t w = pw[t * 2 * F + F];
      // The mask drops bit 15 of the source pixel.
      c2 += ((px >> 10) & 31) * w;
      c1 += ((px >> 5) & 31) * w;
      c0 += (px & 31) * w;
    }
    // These samples are whole numbers 0..31 without the half unit, so only the 5-5-5 width and
    // copy routines can read them.
    Dst[3 * x] = static_cast<int16_t>(Clip5(c2));
    Dst[3 * x + 1] = static_cast<int16_t>(Clip5(c1));
    Dst[3 * x + 2] = static_cast<int16_t>(Clip5(c0));
  }
}

void VRange(const int16_t* Src, uint8_t* Dst, int i0, int i1, const TFilterDescriptor* ClusterW, int S,
            int lo, int hi) {
  for (int i = i0; i < i1; ++i) {
    const int F = ClusterW[0].n_filter;
    // With F = 8, pixel 11 uses filter 3 of descriptor 1.
    const TFilterDescriptor& D = ClusterW[i / F];
    const int f = i % F;
    const int32_t* pw = D.pos_weight;
    for (int k = 0; k < S; ++k) {
      // Starts at zero because the samples already carry the half: 6432 * 16384 >> 20 is 100.5 cut
      // to 100.
      int32_t sum = 0;
      // Positions count samples, not pixels, so k is added unscaled to reach the channel.
      for (int t = 0; t < D.max_tap; ++t) sum += Src[pw[t * 2 * F + f] + k] * pw[t * 2 * F + F + f];
      Dst[i * S + k] = Clip(sum >> kLineWidthShift, lo, hi);
    }
  }
}

void VPlanar(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
             int ClipH) {
  VRange(Src, Dst, 0, Width, ClusterW, 1, ClipL, ClipH);
}

void VPacked3(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
              int ClipH) {
  VRange(Src, Dst, 0, Width, ClusterW, 3, ClipL, ClipH);
}

void VPacked4(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
              int ClipH) {
  VRange(Src, Dst, 0, Width, ClusterW, 4, ClipL, ClipH);
}

// Clip5 adds the rounding here, since the samples carry none; the byte limits are ignored.
void VRGB555(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int, int) {
  for (int i = 0; i < Width; ++i) {
    const int F = ClusterW[0].n_filter;
    const TFilterDescriptor& D = ClusterW[i / F];
    const int f = i % F;
    const int32_t* pw = D.pos_weight;
    int32_t c[3] = {0, 0, 0};
    for (int t = 0; t < D.max_tap; ++t) {
      const int16_t* s = Src + pw[t * 2 * F + f];
      const int32_t w = pw[t * 2 * F + F + f];
      for (int k = 0; k < 3; ++k) c[k] += s[k] * w;
    }
    // Channels 31, 0 and 1 give 0xFC01, stored as the bytes 01 FC.
    const int px = 0x8000 | (Clip5(c[0]) << 10) | (Clip5(c[1]) << 5) | Clip5(c[2]);
    Dst[2 * i] = static_cast<uint8_t>(px);
    Dst[2 * i + 1] = static_cast<uint8_t>(px >> 8);
  }
}

void CopyRange(const int16_t* Src, uint8_t* Dst, int k0, int k1, int lo, int hi) {
  // The half in each sample makes this plain shift round to nearest: 6432 >> 6 = 100.
  for (int k = k0; k < k1; ++k) Dst[k] = Clip(Src[k] >> kLineSampleBits, lo, hi);
}

void CopyPlanar(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL, int ClipH) {
  CopyRange(Src, Dst, 0, Width, ClipL, ClipH);
}

void CopyPacked3(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL,
                 int ClipH) {
  CopyRange(Src, Dst, 0, Width * 3, ClipL, ClipH);
}

void CopyPacked4(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL,
                 int ClipH) {
  CopyRange(Src, Dst, 0, Width * 4, ClipL, ClipH);
}

void CopyRGB555(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int, int) {
  auto c5 = [](int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); };
  for (int i = 0; i < Width; ++i) {
    // No shift, as the samples are already whole; clamping keeps a channel from spilling into its
    // neighbour's bits.
    const int px = 0x8000 | (c5(Src[3 * i]) << 10) | (c5(Src[3 * i + 1]) << 5) | c5(Src[3 * i + 2]);
    Dst[2 * i] = static_cast<uint8_t>(px);
    Dst[2 * i + 1] = static_cast<uint8_t>(px >> 8);
  }
}

}  // namespace plain_lines

namespace {

TLineResampleProcs PlainLineProcs() {
  using namespace plain_lines;
  TLineResampleProcs t{};
  t.HProc_Planar = HPlanar;
  t.HProc_Planar2 = HTwice<HPlanar>;
  t.VProc_Planar = VPlanar;
  t.VCopy_Planar = CopyPlanar;
  t.HProc_RGB555 = HRGB555;
  t.VProc_RGB555 = VRGB555;
  t.VCopy_RGB555 = CopyRGB555;
  t.HProc_Packed3 = HPacked3;
  t.VProc_Packed3 = VPacked3;
  t.VCopy_Packed3 = CopyPacked3;
  t.HProc_Packed4 = HPacked4;
  t.VProc_Packed4 = VPacked4;
  t.VCopy_Packed4 = CopyPacked4;
  // The plain width routines accept any group size, so banks for this table hold one filter per
  // descriptor.
  t.Fpd_Planar = t.Fpd_Packed3 = t.Fpd_Packed4 = 1;
  return t;
}

}  // namespace

// Forms are applied in ascending order, each overwriting only the entries it implements, so an
// entry keeps the best earlier form. Changing the order would let an older form replace a newer
// one.
TLineResampleProcs LineResampleProcsFor(ESimdForm upto) {
  TLineResampleProcs t = PlainLineProcs();
  if (upto >= ESimdForm::SSE2 && SimdFormSupported(ESimdForm::SSE2)) ApplyLineProcsSSE2(t);
  if (upto >= ESimdForm::SSSE3 && SimdFormSupported(ESimdForm::SSSE3)) ApplyLineProcsSSSE3(t);
  if (upto >= ESimdForm::SSE41 && SimdFormSupported(ESimdForm::SSE41)) ApplyLineProcsSSE41(t);
  if (upto >= ESimdForm::AVX2 && SimdFormSupported(ESimdForm::AVX2)) ApplyLineProcsAVX2(t);
  if (upto >= ESimdForm::AVX512 && SimdFormSupported(ESimdForm::AVX512)) ApplyLineProcsAVX512(t);
  return t;
}

const TLineResampleProcs& LineResampleProcs() {
  // AVX512 is only the ceiling; the support checks make the choice. The static is initialised
  // once, even when several threads arrive together.
  static const TLineResampleProcs table = LineResampleProcsFor(ESimdForm::AVX512);
  return table;
}

}  // namespace zel
