#pragma once
// The converter between RGB layouts: every packed, planar or palette RGB picture to every
// other RGB layout. Pixels are read and written through the formats' layouts; palette
// pictures are expanded through their own palette, and pictures converted to a palette
// format are quantised (2 and 4 index bits: neural quantiser of 4 and 16 colours; 8 bits:
// octree of 256) with the palette written into the destination.
// All working state (palettes, line positions) belongs to the call, so bands of one picture
// may convert on several threads at once; each band quantises the whole source, so all bands
// agree on the palette, and the band holding line 0 writes it.

#include <memory>

#include "picture/color_converters.h"
#include "picture/rgb_line_reader.h"
#include "picture/rgb_line_writer.h"

namespace zel {

class TRGBtoRGBConverter : public TColorConverterBase {
 public:
  TRGBtoRGBConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt);

  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  static const TColorConverterClass& Class();

 private:
  static void CopyLines(const TColorConverterBase& self, const TZelPictureBase& src,
                        const TZelPictureBase& dst, int y0, int y1, int width);
  static void RepackLines(const TColorConverterBase& self, const TZelPictureBase& src,
                          const TZelPictureBase& dst, int y0, int y1, int width);
  static void QuantizeLines(const TColorConverterBase& self, const TZelPictureBase& src,
                            const TZelPictureBase& dst, int y0, int y1, int width);

  TRgbLineReader FReader;
  TRgbLineWriter FWriter;
};

}  // namespace zel
