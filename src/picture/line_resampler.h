#pragma once
// Line routines of the two-pass resampler. The height pass mixes the source rows named by one
// descriptor of a height bank into an intermediate line of signed 16-bit samples at pixel
// scale; the width pass filters that line with a width bank into destination bytes clamped to
// a range; the copy stands in for the width pass when the width does not change.
//
// Weights have 14 fraction bits and intermediate samples 6, so that the result stays within
// rounding to bytes of the exact one. Each sample carries half a unit (2^5) on top of its
// value: since the weights of every filter of a width bank sum to exactly one, the width
// pass's sum then holds the half that rounds it to bytes, and the pass needs no rounding add
// of its own. One rounding and clamping rule holds in every form (plain, SSE2, SSSE3,
// SSE4.1, AVX2, AVX-512):
//   height pass: sample = saturate16((sum of byte * weight + 2^7 + 2^13) >> 8)
//   width pass:  byte   = clamp((sum of sample * weight) >> 20, max(ClipL, 0), min(ClipH, 255))
//   copy:        byte   = clamp(sample >> 6, max(ClipL, 0), min(ClipH, 255))
// with 32-bit sums, so every form writes the same bytes. Banks whose weights' magnitudes sum
// to under 2 (BuildFilterBank's limit) keep every sum inside 32 bits and every sample inside
// 16 (the half included). 5-5-5 pixels are split into three 5-bit channels whose intermediate samples are
// whole (sum + 2^13) >> 14 in both passes, each clamped to 0..31, and repacked with bit 15 set.
//
// Contract: the routines trust their arguments. Intermediate lines must have 16 bytes
// readable beyond their last sample; width banks must be built with the group size the table
// gives for the routine (Fpd_*); positions lie inside the planes (the banks clamp them).
//
// Threads: the routines are reentrant; the table is filled on first use and read-only after.

#include <cstdint>

#include "picture/plane_procs.h"
#include "picture/resampling_kernels.h"

namespace zel {

// The fixed point of the two passes (see above).
constexpr int kLineWeightBits = 14;                                  // fraction bits of bank weights
constexpr int kLineSampleBits = 6;                                   // fraction bits of intermediate samples
constexpr int kLineHeightShift = kLineWeightBits - kLineSampleBits;  // height pass: sums to samples
constexpr int kLineWidthShift = kLineWeightBits + kLineSampleBits;   // width pass: sums to bytes
constexpr int kLineSampleBias = 1 << (kLineSampleBits - 1);          // the half every sample carries
constexpr int kLineHeightRound = (1 << (kLineHeightShift - 1)) + (kLineSampleBias << kLineHeightShift);
constexpr int kLine555Round = 1 << (kLineWeightBits - 1);

// Src: row 0 of a plane at the first column; Dst: the intermediate line; Width: samples of
// the source rectangle's line (pixels for planes and 5-5-5, pixels for the packed entries,
// which run over 3 or 4 samples per pixel).
using THLineProc = void (*)(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH);
// Two height passes of planar lines at once, line 0 with ClusterH0 into Dst0 and line 1 with
// ClusterH1 into Dst1: the bytes of two HProc_Planar calls. Consecutive destination lines
// mostly read the same source rows, which a form then loads and widens once for both.
using THLine2Proc = void (*)(const uint8_t* Src, int16_t* Dst0, int16_t* Dst1, int Width,
                             const TFilterDescriptor* ClusterH0, const TFilterDescriptor* ClusterH1);
// Src: the intermediate line; Dst: the first destination byte; Width: destination pixels;
// ClusterW: the first descriptor of the width bank (ignored by the copies).
using TVLineProc = void (*)(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW,
                            int ClipL, int ClipH);

struct TLineResampleProcs {
  THLineProc HProc_Planar;
  THLine2Proc HProc_Planar2;
  TVLineProc VProc_Planar;
  TVLineProc VCopy_Planar;
  THLineProc HProc_RGB555;
  TVLineProc VProc_RGB555;
  TVLineProc VCopy_RGB555;
  THLineProc HProc_Packed3;
  TVLineProc VProc_Packed3;
  TVLineProc VCopy_Packed3;
  THLineProc HProc_Packed4;
  TVLineProc VProc_Packed4;
  TVLineProc VCopy_Packed4;
  uint8_t Fpd_Planar;   // filters per descriptor of planar width banks
  uint8_t Fpd_Packed3;  // of 3-byte width banks
  uint8_t Fpd_Packed4;  // of 4-byte width banks (5-5-5 banks always use 1)
};

// The table chosen for this processor from its instruction sets.
const TLineResampleProcs& LineResampleProcs();
// The table as filled for a processor whose best form is `upto` (forms the processor lacks
// are left out); used to compare the forms, by the routines or by a context through whole
// pictures (TResampler_Context::LimitSimdForm).
TLineResampleProcs LineResampleProcsFor(ESimdForm upto);

}  // namespace zel
