#pragma once
// Internal: the plain line routines (the reference every vector form must match, and what the
// vector forms finish line tails with) and the entry points of the vector forms, each
// compiled in its own file with the instruction set it needs.

#include "picture/line_resampler.h"

namespace zel {

namespace plain_lines {
void HPlanar(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH);
// Samples x0 .. x1 - 1 of a height pass.
void HPlanarRange(const uint8_t* Src, int16_t* Dst, int x0, int x1, const TFilterDescriptor* ClusterH);
void HPacked3(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH);
void HPacked4(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH);
void HRGB555(const uint8_t* Src, int16_t* Dst, int Width, const TFilterDescriptor* ClusterH);
// Width pass over destination pixels i0 .. i1 - 1 with S samples per pixel.
void VRange(const int16_t* Src, uint8_t* Dst, int i0, int i1, const TFilterDescriptor* ClusterW, int S,
            int lo, int hi);
void VPlanar(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
             int ClipH);
void VPacked3(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
              int ClipH);
void VPacked4(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
              int ClipH);
void VRGB555(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* ClusterW, int ClipL,
             int ClipH);
// Copy of samples k0 .. k1 - 1.
void CopyRange(const int16_t* Src, uint8_t* Dst, int k0, int k1, int lo, int hi);
void CopyPlanar(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL, int ClipH);
void CopyPacked3(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL, int ClipH);
void CopyPacked4(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL, int ClipH);
void CopyRGB555(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor*, int ClipL, int ClipH);

inline int ClampLow(int ClipL) {
  return ClipL < 0 ? 0 : ClipL;
}
inline int ClampHigh(int ClipH) {
  return ClipH > 255 ? 255 : ClipH;
}
}  // namespace plain_lines

// Two height passes as two calls of one form's routine: what forms without a two-line
// routine of their own fill HProc_Planar2 with.
template <THLineProc H>
void HTwice(const uint8_t* Src, int16_t* Dst0, int16_t* Dst1, int Width, const TFilterDescriptor* C0,
            const TFilterDescriptor* C1) {
  H(Src, Dst0, Width, C0);
  H(Src, Dst1, Width, C1);
}

// The SSE2 planar width pass (runs, else gathers): what the later forms use for banks
// without a shuffle form.
void VPlanarSSE2(const int16_t* Src, uint8_t* Dst, int Width, const TFilterDescriptor* C, int ClipL,
                 int ClipH);

void ApplyLineProcsSSE2(TLineResampleProcs& t);
void ApplyLineProcsSSSE3(TLineResampleProcs& t);
void ApplyLineProcsSSE41(TLineResampleProcs& t);
void ApplyLineProcsAVX2(TLineResampleProcs& t);
void ApplyLineProcsAVX512(TLineResampleProcs& t);

}  // namespace zel
