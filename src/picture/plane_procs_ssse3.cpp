// SSSE3 forms of the plane routines (this file is compiled with -mssse3).
#include "picture/plane_kernels.inc"

namespace zel {

void ApplyPlaneProcsSSSE3(TPlaneProcs& t) {
  t.SubSampleProc = SubSampleVec;
  t.SplitPairsProc = SplitPairsVec;
}

}  // namespace zel
