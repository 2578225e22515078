/*
 * Turns RGB and gray pixels into Y, U and V by adding up table entries, one per colour byte. The
 * constructor fills the tables and, for pixel layouts that allow it, the vector kernel's
 * constants; ConvertLines then wraps the picture in a line source and a row adapter and hands both
 * to FWriter.Convert, which calls back for pixels. The sums leave here still in fixed point, with
 * no rounding or offset applied. The converter is not changed while converting; the only scratch
 * memory belongs to the running thread.
 */
#include "picture/rgb_to_yuv_table.h"

#include <cstddef>
#include <vector>

#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

const TColorConverterClass kClass = {
    "TRGBToYUVTable",
    TRGBToYUVTable::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float brightness, float contrast, float saturation,
       TYUVStandard standard) -> std::unique_ptr<TColorConverterBase> {
      // The vector cap is not passed, so its default of AVX2 holds and the processor alone decides
      // the form.
      return std::make_unique<TRGBToYUVTable>(s, d, brightness, contrast, saturation, standard);
    },
};

}  // namespace

// The source half: table lookups per line, with working memory kept per thread.
class TRgbYuvSource : public IYUVLineSource {
 public:
  TRgbYuvSource(const TRGBToYUVTable& c, const TZelPictureBase& src, int width)
      : me(c), pic(src), scratch(Scratch(width)) {}

  // Fills entry i of Y, U and V from pixel x0 + i. Output indices therefore start at 0, whatever
  // x0 is.
  void Line(int y, int x0, int x1, int32_t* Y, int32_t* U, int32_t* V, uint8_t* A) const override {
    const int n = x1 - x0;
    const uint8_t* b = me.FReader.Bytes(pic, y, x0, n, scratch);
    const int s = me.FReader.Stride();
    const int p0 = me.FPos[0], p1 = me.FPos[1], p2 = me.FPos[2];
    const int32_t *y0 = me.RGBY[0].data(), *y1 = me.RGBY[1].data(), *y2 = me.RGBY[2].data();
    const int32_t *u0 = me.RGBU[0].data(), *u1 = me.RGBU[1].data(), *u2 = me.RGBU[2].data();
    const int32_t *v0 = me.RGBV[0].data(), *v1 = me.RGBV[1].data(), *v2 = me.RGBV[2].data();
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = b + static_cast<std::ptrdiff_t>(i) * s;
      const uint8_t c0 = p[p0], c1 = p[p1], c2 = p[p2];
      // Each sum has three terms even for a source with fewer colour bytes: the tables it lacks
      // are all zeros and their position is 0, so the extra lookups add nothing.
      Y[i] = y0[c0] + y1[c1] + y2[c2];
      U[i] = u0[c0] + u1[c1] + u2[c2];
      V[i] = v0[c0] + v1[c1] + v2[c2];
    }
    AlphaFrom(b, y, x0, n, A);
  }

  // Alpha without colour. Pixels are fetched only if alpha lies inside them; otherwise b is null,
  // and AlphaFrom does not touch it on its other two paths.
  void Alpha(int y, int x0, int x1, uint8_t* A) const override {
    const int n = x1 - x0;
    if (n <= 0) return;
    const uint8_t* b = me.FReader.AlphaPos() >= 0 ? me.FReader.Bytes(pic, y, x0, n, scratch) : nullptr;
    AlphaFrom(b, y, x0, n, A);
  }

 private:
  void AlphaFrom(const uint8_t* b, int y, int x0, int n, uint8_t* A) const {
    // Alpha within the pixel wins over a separate plane 3, and a picture with neither counts as
    // opaque. Only alpha from the pixel goes through the AlphaOf table; plane 3 is copied as it
    // stands.
    const int ap = me.FReader.AlphaPos();
    if (ap >= 0) {
      const int s = me.FReader.Stride();
      const uint8_t* t = me.FReader.AlphaOf().data();
      for (int i = 0; i < n; ++i) A[i] = t[b[static_cast<std::ptrdiff_t>(i) * s + ap]];
    } else if (pic.data[3]) {
      const uint8_t* a = pic.data[3] + static_cast<std::ptrdiff_t>(y) * pic.linesize[3] + x0;
      std::copy(a, a + n, A);
    } else {
      std::fill(A, A + n, uint8_t{255});
    }
  }

  // Unpacked pixels of one line, kept per thread and grown to the widest line seen.
  static uint8_t* Scratch(int width) {
    thread_local std::vector<uint8_t> bytes;
    // A wider request may move the bytes and leave earlier pointers dangling, so a source must not
    // be used after a wider one is made on the same thread.
    bytes.resize(static_cast<size_t>(TRgbLineReader::ScratchBytes(width)));
    return bytes.data();
  }

  const TRGBToYUVTable& me;
  const TZelPictureBase& pic;
  // Points into the storage of the thread that built this object, so the object must stay on that
  // thread.
  uint8_t* const scratch;
};

// Adapts FRows to the writer's two-line interface. Rows calls the pointer untested, so
// ConvertLines passes this object on only when FRows is set.
class TRgbYuvRows : public IYUV420Rows {
 public:
  TRgbYuvRows(const TRGBToYUVTable& c, const TZelPictureBase& src) : me(c), pic(src) {}
  int Rows(int y, uint8_t* Y0, uint8_t* Y1, uint8_t* U, uint8_t* V, int pairs) const override {
    // Lines y and y + 1 are both read from column 0, so both must exist. The return value may fall
    // short of pairs: of 13 pairs the AVX2 form does 8 and the SSSE3 form 12, and the rest is left
    // to the caller.
    return me.FRows(me.FKernel, pic.data[0] + static_cast<std::ptrdiff_t>(y) * pic.linesize[0],
                    pic.data[0] + static_cast<std::ptrdiff_t>(y + 1) * pic.linesize[0], Y0, Y1, U, V, pairs);
  }

 private:
  const TRGBToYUVTable& me;
  const TZelPictureBase& pic;
};

bool TRGBToYUVTable::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation& s = PixelFormatInfo(src);
  if ((s.color_space != CS_RGB && s.color_space != CS_GRAY) || s.pixel_type == PT_PALETTE ||
      s.pixel_type == PT_HW)
    return false;
  // Only pairs with a routine are claimed: 8-bit YUV destinations.
  return TYUVBlockWriter(dst).Valid();
}

const TColorConverterClass& TRGBToYUVTable::Class() {
  return kClass;
}

TRGBToYUVTable::TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float, float, float,
                               TYUVStandard Standard, ESimdForm upto)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt), FReader(src_pix_fmt), FWriter(dst_pix_fmt, Standard) {
  const TPixelFormatInformation& s = PixelFormatInfo(src_pix_fmt);
  // Leaving here skips the assignment of FConvert at the end, which is what sets a usable pair
  // apart.
  if (!FReader.Valid() || FReader.Palette() || !FWriter.Valid() || s.pixel_type == PT_HW) return;

  // Contribution of each colour byte: its share of R, G and B times the matrix.
  const TYuvCoefficients& k = FWriter.Coefficients();
  for (int i = 0; i < FReader.ColourCount(); ++i) {
    FPos[i] = FReader.ColourPos(i);
    for (int v = 0; v < 256; ++v) {
      // A share packs the byte's R, G and B parts as 0xRRGGBB. A share of 0x00FF00 gives r = 0, g
      // = 255, b = 0, so its Y entry is 255 * k.Y[1].
      const uint32_t p = FReader.Share(i)[v];
      const int32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      RGBY[i][v] = k.Y[0] * r + k.Y[1] * g + k.Y[2] * b;
      RGBU[i][v] = k.U[0] * r + k.U[1] * g + k.U[2] * b;
      RGBV[i][v] = k.V[0] * r + k.V[1] * g + k.V[2] * b;
    }
  }

  // 24- and 32-bit RGB to planar 4:2:0 in vector form.
  const TPixelLayout& layout = PixelLayout(src_pix_fmt);
  // The kernels pick whole bytes at fixed offsets, so the first component must be 8 bits deep and
  // unshifted; a 4-byte pixel with 10-bit channels fails here and stays with the tables.
  const int size = layout.comp[0].step;
  const bool bytes = s.pixel_type == PT_PACKED && !layout.bitstream() && (size == 3 || size == 4) &&
                     layout.comp[0].depth == 8 && layout.comp[0].shift == 0;
  if (bytes && FWriter.Planar420()) {
    // The kernels multiply and add neighbouring 16-bit lanes, so every constant pair is repeated
    // four times to fill the register.
    for (int j = 0; j < 8; j += 2) {
      FKernel.YRG[j] = static_cast<int16_t>(k.Y[0]);
      FKernel.YRG[j + 1] = static_cast<int16_t>(k.Y[1]);
      FKernel.YB1[j] = static_cast<int16_t>(k.Y[2]);
      FKernel.YB1[j + 1] = 1 << (kYuvFixedBits - 1);
      FKernel.URG[j] = static_cast<int16_t>(k.U[0]);
      FKernel.URG[j + 1] = static_cast<int16_t>(k.U[1]);
      FKernel.UB1[j] = static_cast<int16_t>(k.U[2]);
      // The same constant serves luma and chroma. Luma multiplies it by 1, giving 2^14, half of
      // the 2^15 divisor; chroma multiplies it by 4, giving 2^16, half of the 2^17 that divides a
      // sum of four pixels.
      FKernel.UB1[j + 1] = 1 << (kYuvFixedBits - 1);
      FKernel.VRG[j] = static_cast<int16_t>(k.V[0]);
      FKernel.VRG[j + 1] = static_cast<int16_t>(k.V[1]);
      FKernel.VB1[j] = static_cast<int16_t>(k.V[2]);
      FKernel.VB1[j + 1] = 1 << (kYuvFixedBits - 1);
    }
    for (int16_t& o : FKernel.YOffset) o = static_cast<int16_t>(k.YOffset);
    FKernel.RPos = layout.comp[0].offset;
    FKernel.GPos = layout.comp[1].offset;
    FKernel.BPos = layout.comp[2].offset;
    // Widest form first. SSE2 has no 24-bit form, so with SSE2 alone a 3-byte source keeps FRows
    // null and FForm Plain.
    if (upto >= ESimdForm::AVX2 && SimdFormSupported(ESimdForm::AVX2) && RgbYuv420AVX2(size)) {
      FRows = RgbYuv420AVX2(size);
      FForm = ESimdForm::AVX2;
    } else if (upto >= ESimdForm::SSSE3 && SimdFormSupported(ESimdForm::SSSE3) && RgbYuv420SSSE3(size)) {
      FRows = RgbYuv420SSSE3(size);
      FForm = ESimdForm::SSSE3;
    } else if (upto >= ESimdForm::SSE2 && SimdFormSupported(ESimdForm::SSE2) && RgbYuv420SSE2(size)) {
      FRows = RgbYuv420SSE2(size);
      FForm = ESimdForm::SSE2;
    }
  }
  FConvert = ConvertLines;
}

void TRGBToYUVTable::ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                                  const TZelPictureBase& dst, int y0, int y1, int width) {
  const auto& me = static_cast<const TRGBToYUVTable&>(self);
  // Alpha in the pixels or in plane 3 makes blending possible, but only BM_ALPHAOVER turns it on.
  const bool alpha = me.FReader.HasAlpha() || src.data[3];
  const bool blend = alpha && src.blend_mode == BM_ALPHAOVER;
  TRgbYuvSource source(me, src, width);
  TRgbYuvRows rows(me, src);
  me.FWriter.Convert(source, me.FRows ? &rows : nullptr, dst, y0, y1, std::min(src.height, dst.height), width,
                     blend, src.main_alpha);
}

}  // namespace zel
