// SSE4.1 form of the 8-bit planar YUV to 32-bit RGB lines (this file is compiled with -msse4.1).
#include "picture/yuv_to_rgb_kernels.inc"

namespace zel {
TYuvRgbLineProc YuvRgbLineSSE41(int xs, int order, bool stream) {
  return SelectLine(xs, order, stream);
}
}  // namespace zel
