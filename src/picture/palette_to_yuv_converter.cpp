/*
 * Turns palette pictures into 8-bit YUV by converting the colours once and then looking the pixels
 * up. For each call ConvertLines builds a TPaletteSource, whose constructor runs the whole palette
 * through the writer's matrix; FWriter then takes its lines from that source and writes the
 * destination. The source lives on the stack of the call, so bands running in parallel share no
 * tables.
 */
#include "picture/palette_to_yuv_converter.h"

#include <array>
#include <cstddef>

#include "picture/zel_picture_base.h"

namespace zel {

namespace {

const TColorConverterClass kClass = {
    "TPaletteToYUVConverter",
    TPaletteToYUVConverter::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float,
       TYUVStandard standard) -> std::unique_ptr<TColorConverterBase> {
      return std::make_unique<TPaletteToYUVConverter>(s, d, standard);
    },
};

// The palette of one call in YUV contributions.
class TPaletteSource : public IYUVLineSource {
 public:
  // `colours` must be a power of two up to 256, since mask keeps the low index bits and the tables
  // have 256 places: 16 colours give mask 15, so byte 0x13 reads entry 3. src is kept by reference
  // and has to outlive this object.
  TPaletteSource(const TZelPictureBase& src, int colours, const TYuvCoefficients& k)
      : pic(src), mask(colours - 1) {
    for (int i = 0; i < colours; ++i) {
      const uint8_t* e = src.data[1] + 4 * i;  // B, G, R, A
      const int32_t b = e[0], g = e[1], r = e[2];
      // These are bare matrix sums; no offset, rounding or shift is applied here.
      Y[i] = k.Y[0] * r + k.Y[1] * g + k.Y[2] * b;
      U[i] = k.U[0] * r + k.U[1] * g + k.U[2] * b;
      V[i] = k.V[0] * r + k.V[1] * g + k.V[2] * b;
      A[i] = e[3];
    }
  }

  void Line(int y, int x0, int x1, int32_t* Yo, int32_t* Uo, int32_t* Vo, uint8_t* Ao) const override {
    const uint8_t* row = pic.data[0] + static_cast<std::ptrdiff_t>(y) * pic.linesize[0] + x0;
    for (int i = 0; i < x1 - x0; ++i) {
      const int e = row[i] & mask;
      Yo[i] = Y[e];
      Uo[i] = U[e];
      Vo[i] = V[e];
      Ao[i] = A[e];
    }
  }

  void Alpha(int y, int x0, int x1, uint8_t* Ao) const override {
    const uint8_t* row = pic.data[0] + static_cast<std::ptrdiff_t>(y) * pic.linesize[0] + x0;
    for (int i = 0; i < x1 - x0; ++i) Ao[i] = A[row[i] & mask];
  }

 private:
  const TZelPictureBase& pic;
  int mask;
  std::array<int32_t, 256> Y{}, U{}, V{};
  std::array<uint8_t, 256> A{};
};

}  // namespace

bool TPaletteToYUVConverter::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation& s = PixelFormatInfo(src);
  return s.color_space == CS_RGB && s.pixel_type == PT_PALETTE && TYUVBlockWriter(dst).Valid();
}

const TColorConverterClass& TPaletteToYUVConverter::Class() {
  return kClass;
}

TPaletteToYUVConverter::TPaletteToYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt,
                                               TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt), FWriter(dst_pix_fmt, Standard) {
  const TPixelFormatInformation& s = PixelFormatInfo(src_pix_fmt);
  if (s.color_space != CS_RGB || s.pixel_type != PT_PALETTE || !FWriter.Valid()) return;
  // 2, 4 or 8 index bits give 4, 16 or 256 colours. A refused pair has already returned with
  // FNColors at 0.
  FNColors = 1 << s.cbits;
  FConvert = ConvertLines;
}

void TPaletteToYUVConverter::ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                                          const TZelPictureBase& dst, int y0, int y1, int width) {
  const auto& me = static_cast<const TPaletteToYUVConverter&>(self);
  if (!src.data[1]) return;  // no palette, nothing to show
  const TPaletteSource source(src, me.FNColors, me.FWriter.Coefficients());
  me.FWriter.Convert(source, nullptr, dst, y0, y1, std::min(src.height, dst.height), width, false, 255);
}

}  // namespace zel
