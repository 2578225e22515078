#pragma once
// The converter from every YUV layout (planar of any subsampling and 8 to 16 bits, NV12,
// NV21, packed 4:2:2, 4:1:1 and AYUV) to studio-range 4:2:0 (PFMT_YUV420P), the working
// format of the image filter chain. Chroma is the mean of the source's samples over each
// 2 x 2 block; full-range sources are mapped to studio range; samples wider than 8 bits keep
// their high byte. Read-only after construction; any thread may convert bands.

#include <memory>

#include "picture/color_converters.h"

namespace zel {

class TYUVtoYUVConverter : public TColorConverterBase {
 public:
  // Brightness, contrast, saturation and the standard are not used.
  TYUVtoYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness = 0.0f,
                     float contrast = 1.0f, float saturation = 1.0f,
                     TYUVStandard Standard = YUVSTD_SMPTE_170M);

  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  static const TColorConverterClass& Class();

 private:
  static void ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                           const TZelPictureBase& dst, int y0, int y1, int width);

  bool FFullScale = false;  // the source is full range
};

}  // namespace zel
