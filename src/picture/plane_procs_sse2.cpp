// SSE2 forms of the plane routines.
#include "picture/plane_kernels.inc"

namespace zel {

// Replaces every entry except SubSampleProc, which keeps what the table held before, so t must
// arrive already filled. PlaneProcsFor calls this only on processors with SSE2, before the later
// forms that may override it.
void ApplyPlaneProcsSSE2(TPlaneProcs& t) {
  t.CopyProc = CopyStream;
  t.Fill16Proc = Fill16Vec;
  t.Fill24Proc = Fill24Vec;
  t.Fill32Proc = Fill32Vec;
  t.SetAlphaProc = SetAlphaVec;
  t.BlendHiAlphaProc = BlendAlphaVec<3>;
  t.BlendLoAlphaProc = BlendAlphaVec<0>;
  t.BlendConstProc = BlendConstVec;
  t.BlendHiAlphaMasterProc = BlendAlphaMasterVec<3>;
  t.BlendLoAlphaMasterProc = BlendAlphaMasterVec<0>;
  t.BlendColorMaskProc = BlendColorMaskVec;
  t.MergeMaskProc = MergeMaskVec;
  t.BlendBytesProc = BlendBytesVec;
  t.MergeMaskMasterProc = MergeMaskMasterVec;
  t.SplitPairsProc = SplitPairsVec;
  t.DeinterlaceLineProc = DeinterlaceLineVec;
}

}  // namespace zel
