// The plain form of the resampling loop.

#include "audio/resample_loop.h"

namespace zel::detail {

int ResampleRunPlain(TResampleState& st, const float* const* src, float* const* dst, int channels,
                     int src_size, int dst_size, float* scratch) {
  return ResampleDispatch<PlainDot>(st, src, dst, channels, src_size, dst_size, scratch);
}

}  // namespace zel::detail
