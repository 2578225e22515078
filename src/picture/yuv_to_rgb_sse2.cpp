// SSE2 form of the 8-bit planar YUV to 32-bit RGB lines.
#include "picture/yuv_to_rgb_kernels.inc"

namespace zel {
TYuvRgbLineProc YuvRgbLineSSE2(int xs, int order, bool stream) {
  return SelectLine(xs, order, stream);
}
}  // namespace zel
