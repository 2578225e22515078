#pragma once
// Line routines of the two-pass resampler. The height pass mixes the source rows named by one
// descriptor of a height bank into an intermediate line of signed 16-bit samples at pixel
// scale; the width pass filters that line with a width bank into destination bytes clamped to
// a range; the copy stands in for the width pass when the width does not change.
//
// One rounding and clamping rule holds in every form (plain, SSE2, SSSE3, SSE4.1, AVX2):
//   height pass: sample = saturate16((sum of byte * weight + 32) >> 6)
//   width pass:  byte   = clamp((sum of sample * weight + 32) >> 6, max(ClipL, 0), min(ClipH, 255))
//   copy:        byte   = clamp(sample, max(ClipL, 0), min(ClipH, 255))
// with 32-bit sums, so every form writes the same bytes. 5-5-5 pixels are split into three
// 5-bit channels, each clamped to 0..31, and repacked with bit 15 set.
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

// Src: row 0 of a plane at the first column; Dst: the intermediate line; Width: samples of
// the source rectangle's line (pixels for planes and 5-5-5, pixels for the packed entries,
// which run over 3 or 4 samples per pixel).
using THLineProc = void (*)(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH);
// Src: the intermediate line; Dst: the first destination byte; Width: destination pixels;
// ClusterW: the first descriptor of the width bank (ignored by the copies).
using TVLineProc = void (*)(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW,
                            int ClipL, int ClipH);

struct TLineResampleProcs {
  THLineProc HProc_Planar;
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
