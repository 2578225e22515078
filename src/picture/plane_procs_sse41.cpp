// SSE4.1 forms of the plane routines (this file is compiled with -msse4.1).
#include "picture/plane_kernels.inc"

namespace zel {

void ApplyPlaneProcsSSE41(TPlaneProcs& t) {
  t.BlendHiAlphaProc = BlendAlphaVec<3>;
  t.BlendLoAlphaProc = BlendAlphaVec<0>;
  t.BlendConstProc = BlendConstVec;
  t.BlendHiAlphaMasterProc = BlendAlphaMasterVec<3>;
  t.BlendLoAlphaMasterProc = BlendAlphaMasterVec<0>;
  t.BlendColorMaskProc = BlendColorMaskVec;
  t.MergeMaskProc = MergeMaskVec;
  t.BlendBytesProc = BlendBytesVec;
  t.MergeMaskMasterProc = MergeMaskMasterVec;
  t.SubSampleProc = SubSampleVec;
  t.DeinterlaceLineProc = DeinterlaceLineVec;
}

}  // namespace zel
