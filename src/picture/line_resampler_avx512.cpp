// AVX-512 forms of the planar line routines: the AVX2 ones with VNNI's fused multiply-adds
// (this file is compiled with AVX-512 F, BW, VL and VNNI; the table calls it only on
// processors and systems that run them).

#include "picture/line_resampler_ymm.h"

#if !defined(__AVX512VNNI__) || !defined(__AVX512VL__)
#error "line_resampler_avx512.cpp must be compiled with AVX-512 VL and VNNI"
#endif

namespace zel {

void ApplyLineProcsAVX512(TLineResampleProcs& t) {
  ApplyYmmLineProcs(t);
}

}  // namespace zel
