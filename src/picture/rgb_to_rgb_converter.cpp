#include "picture/rgb_to_rgb_converter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "picture/fast_color_lookup.h"
#include "picture/pixel_layout.h"
#include "picture/quantizer.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

const TColorConverterClass kClass = {
    "TRGBtoRGBConverter",
    TRGBtoRGBConverter::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float, float, float, TYUVStandard)
        -> std::unique_ptr<TColorConverterBase> { return std::make_unique<TRGBtoRGBConverter>(s, d); },
};

uint8_t* Line(const TZelPictureBase& p, int n, int y) {
  return p.data[n] + static_cast<std::ptrdiff_t>(y) * p.linesize[n];
}

// Alpha of 32-bit pixels into a separate alpha plane, for formats that have no alpha bits.
void AlphaToPlane(const TZelPictureBase& dst, int y, int width, const uint32_t* px) {
  const TPixelFormatInformation& info = dst.infos();
  // Planar targets had plane 3 filled by FWriter.Line already, and formats with alpha bits hold it
  // in the pixel itself.
  if (!dst.data[3] || info.pixel_type == PT_PLANAR || PixelLayout(dst.pixel_format).has(3)) return;
  uint8_t* a = Line(dst, 3, y);
  for (int x = 0; x < width; ++x) a[x] = static_cast<uint8_t>(px[x] >> 24);
}

}  // namespace

bool TRGBtoRGBConverter::CanConvert(EPixelFormat src, EPixelFormat dst) {
  return PixelFormatInfo(src).color_space == CS_RGB && PixelFormatInfo(dst).color_space == CS_RGB;
}

const TColorConverterClass& TRGBtoRGBConverter::Class() {
  return kClass;
}

TRGBtoRGBConverter::TRGBtoRGBConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt), FReader(src_pix_fmt), FWriter(dst_pix_fmt) {
  if (!CanConvert(src_pix_fmt, dst_pix_fmt) || !FReader.Valid()) return;
  const TPixelFormatInformation& d = PixelFormatInfo(dst_pix_fmt);
  // Tested first so that equal palette formats are copied with their palette rather than quantized
  // again.
  if (src_pix_fmt == dst_pix_fmt)
    FConvert = CopyLines;
  else if (d.pixel_type == PT_PALETTE)
    FConvert = QuantizeLines;
  else if (FWriter.Valid())
    FConvert = RepackLines;
}

void TRGBtoRGBConverter::CopyLines(const TColorConverterBase&, const TZelPictureBase& src,
                                   const TZelPictureBase& dst, int y0, int y1, int width) {
  const TPixelFormatInformation& info = src.infos();
  auto copy = [&](int n, int bytes) {
    if (!src.data[n] || !dst.data[n]) return;
    // memmove allows a row whose source and target overlap, as when both pictures share memory.
    for (int y = y0; y < y1; ++y) std::memmove(Line(dst, n, y), Line(src, n, y), static_cast<size_t>(bytes));
  };
  if (info.pixel_type == PT_PLANAR) {
    for (int n = 0; n < info.nb_planes; ++n) copy(n, width);
  } else {
    // Rounds up to whole bytes: 5 pixels of 4 bits make (20 + 7) / 8 = 3 bytes.
    copy(0, info.pixel_type == PT_PALETTE ? width : (width * info.bpp + 7) / 8);
  }
  copy(3, width);
  if (info.pixel_type == PT_PALETTE && y0 == 0 && src.data[1] && dst.data[1])
    std::memmove(dst.data[1], src.data[1], size_t{4} << info.cbits);
}

void TRGBtoRGBConverter::RepackLines(const TColorConverterBase& self, const TZelPictureBase& src,
                                     const TZelPictureBase& dst, int y0, int y1, int width) {
  const auto& me = static_cast<const TRGBtoRGBConverter&>(self);
  std::vector<uint32_t> px(static_cast<size_t>(width));
  std::vector<uint8_t> scratch(static_cast<size_t>(TRgbLineReader::ScratchBytes(width)));
  for (int y = y0; y < y1; ++y) {
    me.FReader.Line(src, y, 0, width, px.data(), scratch.data());
    // Starting at column 0 meets the writer's need for an even x0.
    me.FWriter.Line(dst, y, 0, width, px.data());
    AlphaToPlane(dst, y, width, px.data());
  }
}

void TRGBtoRGBConverter::QuantizeLines(const TColorConverterBase& self, const TZelPictureBase& src,
                                       const TZelPictureBase& dst, int y0, int y1, int width) {
  const auto& me = static_cast<const TRGBtoRGBConverter&>(self);
  const int bits = dst.infos().cbits;
  std::unique_ptr<TQuantizer> q;
  if (bits >= 8)
    q = std::make_unique<TOctreeQuantizer>(256);
  else
    q = std::make_unique<TNeuronalQuantizer>(1 << bits);
  // Reads the whole picture, not just this band: each band makes its own palette, and its indices
  // fit the one stored by the first band only if the quantizer gives equal results for equal
  // input.
  q->ProcessPicture(src);
  TFastColorLookup lookup(*q);
  // From here on lookup has to work without the quantizer it was built from.
  q.reset();
  if (y0 == 0 && dst.data[1]) {
    const size_t entries = size_t{1} << bits;
    // Clears the slots the quantizer leaves unused: 10 colours in a 16-entry palette leave 24 zero
    // bytes. The minimum below stops a longer palette from running past the table.
    std::memset(dst.data[1], 0, entries * 4);
    std::memcpy(dst.data[1], lookup.Palette().data(),
                std::min<size_t>(entries, lookup.Palette().size()) * sizeof(TBGRA));
  }
  const bool alpha = me.FReader.HasAlpha() || src.data[3];
  std::vector<uint32_t> px(static_cast<size_t>(width));
  std::vector<uint8_t> scratch(static_cast<size_t>(TRgbLineReader::ScratchBytes(width)));
  for (int y = y0; y < y1; ++y) {
    me.FReader.Line(src, y, 0, width, px.data(), scratch.data());
    uint8_t* d = Line(dst, 0, y);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = px[x];
      const uint8_t r = static_cast<uint8_t>(p >> 16), g = static_cast<uint8_t>(p >> 8),
                    b = static_cast<uint8_t>(p);
      d[x] = alpha ? lookup.LookupRGBA(r, g, b, static_cast<uint8_t>(p >> 24)) : lookup.Lookup(r, g, b);
    }
  }
}

}  // namespace zel
