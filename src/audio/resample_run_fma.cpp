// The AVX2+FMA form of the resampling loop (see resample_dot_avx.h): the AVX sums with fused
// multiply-adds. Only this file is built for AVX2 and FMA, and it holds nothing but the loop.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "audio/polyphase_resampler_state.h"

// The library's headers come before the target switch: their inline templates must not be
// built for this form, as the linker keeps one copy of each for the whole program.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "audio/resample_dot_avx.h"

namespace zel::detail {

int ResampleRunFma(TResampleState& st, const float* const* src, float* const* dst, int channels, int src_size,
                   int dst_size, float* scratch) {
  return ResampleDispatch<AvxDot<true>>(st, src, dst, channels, src_size, dst_size, scratch);
}

}  // namespace zel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
