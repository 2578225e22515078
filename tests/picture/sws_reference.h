#pragma once
// Test helper: the same conversion through libswscale, set to a given matrix and range, with
// nearest chroma so that its chroma sits where ours does.

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "picture/yuv_standard.h"
#include "picture/zel_picture_base.h"

namespace zel::test {

inline int SwsStandard(TYUVStandard s) {
  switch (s) {
    case YUVSTD_ITU_709:
      return SWS_CS_ITU709;
    case YUVSTD_FCC:
      return SWS_CS_FCC;
    case YUVSTD_SMPTE_240M:
      return SWS_CS_SMPTE240M;
    default:
      return SWS_CS_ITU601;
  }
}

// BGRA bytes of src (width * 4 per line) converted by libswscale (nearest chroma, accurate
// rounding; its accurate path wraps around for samples far outside the legal ranges, so the
// pictures compared hold legal samples). libswscale scales an odd
// picture's chroma by (w + 1) / 2 : w rather than 1 : 2, so it is given the picture padded to
// whole chroma blocks (last column and line repeated) and the result is cropped.
inline std::vector<uint8_t> SwsToBgra(const TZelPictureBase& src, TYUVStandard standard,
                                      int flags = SWS_POINT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP |
                                                  SWS_ACCURATE_RND | SWS_BITEXACT) {
  const int w = src.width, h = src.height;
  const TPixelFormatInformation& info = src.infos();
  const int pw = (w + (1 << info.x_chroma_shift) - 1) >> info.x_chroma_shift << info.x_chroma_shift;
  const int ph = (h + (1 << info.y_chroma_shift) - 1) >> info.y_chroma_shift << info.y_chroma_shift;
  TZelPictureBase padded;
  if (!padded.alloc(pw, ph, src.pixel_format)) return {};
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < padded.plane_height(n); ++y) {
      const int sy = std::min(y, src.plane_height(n) - 1);
      uint8_t* d = padded.data[n] + y * padded.linesize[n];
      std::memcpy(d, src.data[n] + sy * src.linesize[n], static_cast<size_t>(src.plane_width(n)));
      for (int x = src.plane_width(n); x < padded.plane_width(n); ++x) d[x] = d[x - 1];
    }
  const bool full = info.color_space == CS_YUVJ;
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", pw, 0);
  av_opt_set_int(ctx, "srch", ph, 0);
  av_opt_set_int(ctx, "src_format", src.ff_pixfmt(), 0);
  av_opt_set_int(ctx, "dstw", pw, 0);
  av_opt_set_int(ctx, "dsth", ph, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(ctx, "sws_flags", flags, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return {};
  }
  const int* coefs = sws_getCoefficients(SwsStandard(standard));
  sws_setColorspaceDetails(ctx, coefs, full ? 1 : 0, coefs, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> out(static_cast<size_t>(pw) * ph * 4 + 64);
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {pw * 4, 0, 0, 0};
  const uint8_t* planes[4] = {padded.data[0], padded.data[1], padded.data[2], nullptr};
  int strides[4] = {padded.linesize[0], padded.linesize[1], padded.linesize[2], 0};
  sws_scale(ctx, planes, strides, 0, ph, dst, dst_stride);
  sws_freeContext(ctx);
  std::vector<uint8_t> cropped(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(cropped.data() + static_cast<size_t>(y) * w * 4, out.data() + static_cast<size_t>(y) * pw * 4,
                static_cast<size_t>(w) * 4);
  return cropped;
}

}  // namespace zel::test
