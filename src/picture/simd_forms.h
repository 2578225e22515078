#pragma once
// Internal: the entry points of the vector forms, each compiled in its own file with the
// instruction set it needs, and the plain table they finish line tails with.

#include "picture/plane_procs.h"

namespace zel {

const TPlaneProcs& PlainPlaneProcs();

void ApplyPlaneProcsSSE2(TPlaneProcs& t);
void ApplyPlaneProcsSSSE3(TPlaneProcs& t);
void ApplyPlaneProcsSSE41(TPlaneProcs& t);

}  // namespace zel
