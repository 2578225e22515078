#pragma once
// The converter from palette pictures (bitmap subtitles: 4, 16 or 256 colours of bytes B, G,
// R, A) to every 8-bit YUV layout, alpha plane included. Each call converts the picture's
// own palette with the same fixed-point matrix and rounding as the RGB converter, in memory
// of the call, so bands of one picture may convert on several threads at once.

#include <memory>

#include "picture/color_converters.h"
#include "picture/yuv_block_writer.h"

namespace zel {

class TPaletteToYUVConverter : public TColorConverterBase {
 public:
  TPaletteToYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt,
                         TYUVStandard Standard = YUVSTD_SMPTE_170M);

  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  static const TColorConverterClass& Class();

  bool FullScale() const { return FWriter.FullScale(); }
  int NColors() const { return FNColors; }

 private:
  static void ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                           const TZelPictureBase& dst, int y0, int y1, int width);

  TYUVBlockWriter FWriter;
  int FNColors = 0;  // 4, 16 or 256
};

}  // namespace zel
