#pragma once
// The converter from packed and planar RGB and gray pictures of any depth to every 8-bit YUV
// layout. Per byte of the source pixel a table holds that byte's contribution to Y, U and V
// in fixed point, so a pixel costs one lookup per byte and a sum; luma is rounded once per
// pixel, chroma once per chroma block (the mean of its pixels). 24- and 32-bit RGB to 4:2:0
// also has SSE2, SSSE3 and AVX2 forms that give the same bytes.
//
// A source whose blending mode is BM_ALPHAOVER and whose pixels carry alpha is laid over
// what the destination holds (this burns overlays into decoded frames); two such
// conversions must not write the same destination lines at once. Otherwise the tables are
// read-only after construction: any thread may convert bands.

#include <array>
#include <cstdint>
#include <memory>

#include "picture/color_converters.h"
#include "picture/plane_procs.h"
#include "picture/rgb_line_reader.h"
#include "picture/rgb_to_yuv_kernels.h"
#include "picture/yuv_block_writer.h"

namespace zel {

class TRGBToYUVTable : public TColorConverterBase {
 public:
  // Brightness, contrast and saturation are not used. `upto` caps the vector form (the
  // processor caps it as well); used to compare the forms.
  TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness = 0.0f,
                 float contrast = 1.0f, float saturation = 1.0f, TYUVStandard Standard = YUVSTD_SMPTE_170M,
                 ESimdForm upto = ESimdForm::AVX2);

  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  static const TColorConverterClass& Class();

  bool FullScale() const { return FWriter.FullScale(); }
  // The vector form of the 4:2:0 rows (Plain when there is none for the pair).
  ESimdForm SimdForm() const { return FForm; }

 private:
  friend class TRgbYuvSource;
  friend class TRgbYuvRows;
  static void ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                           const TZelPictureBase& dst, int y0, int y1, int width);

  TRgbLineReader FReader;
  TYUVBlockWriter FWriter;
  // Per colour byte position of the source pixel: contributions to Y, U, V (x 2^15).
  std::array<std::array<int32_t, 256>, 3> RGBY{}, RGBU{}, RGBV{};
  std::array<int, 3> FPos{};
  TRgbYuvKernel FKernel{};
  TRgbYuv420Proc FRows = nullptr;
  ESimdForm FForm = ESimdForm::Plain;
};

}  // namespace zel
