// AVX2 forms of the planar line routines (this file is compiled with -mavx2).

#include "picture/line_resampler_ymm.h"

namespace zel {

void ApplyLineProcsAVX2(TLineResampleProcs& t) {
  ApplyYmmLineProcs(t);
}

}  // namespace zel
