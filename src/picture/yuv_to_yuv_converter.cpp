/*
 * Converts YUV pictures of many layouts to planar 8-bit 4:2:0 in studio range. The constructor
 * installs ConvertLines, which takes the picture in blocks of two lines: luma first, then alpha if
 * the destination has that plane, then the one chroma row both lines share. Common 8-bit layouts
 * go through memcpy and the plane routines. Other layouts, and the blocks those routines leave
 * over, are read pixel by pixel through TSourceSamples. Full-range values are remapped in place
 * once a row is written.
 */
#include "picture/yuv_to_yuv_converter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "picture/pixel_layout.h"
#include "picture/plane_procs.h"
#include "picture/range_tables.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

const TColorConverterClass kClass = {
    "TYUVtoYUVConverter",
    TYUVtoYUVConverter::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float brightness, float contrast, float saturation,
       TYUVStandard standard) -> std::unique_ptr<TColorConverterBase> {
      return std::make_unique<TYUVtoYUVConverter>(s, d, brightness, contrast, saturation, standard);
    },
};

uint8_t* Line(const TZelPictureBase& p, int n, int y) {
  return p.data[n] + static_cast<std::ptrdiff_t>(y) * p.linesize[n];
}

// Reads the samples of one source picture as 8-bit values.
struct TSourceSamples {
  // Held by reference, so the picture must outlive this reader.
  const TZelPictureBase& pic;
  const TPixelFormatInformation& info;
  const TPixelLayout& layout;
  const TPackedYUVGroup* group;
  int drop;  // bits dropped from wider samples

  explicit TSourceSamples(const TZelPictureBase& p)
      : pic(p),
        info(p.infos()),
        layout(PixelLayout(p.pixel_format)),
        group(PackedYUVGroup(p.pixel_format)),
        drop(std::max(0, info.cbits - 8)) {}

  uint8_t Luma(int x, int y) const {
    // With 2 pixels in 4 bytes, x = 5 falls in the group at byte 8 and takes that group's second
    // luma offset.
    if (group) return Line(pic, 0, y)[(x / group->pixels) * group->bytes + group->luma[x % group->pixels]];
    // The low bits are cut off, not rounded: a 10-bit 1023 has drop 2 and gives 255, which cannot
    // overflow the byte.
    return static_cast<uint8_t>(ReadSample(layout, 0, Line(pic, 0, y), x) >> drop);
  }
  // Component c (1 U, 2 V) of the chroma sample that covers pixel (x, y).
  uint8_t Chroma(int c, int x, int y) const {
    if (group) {
      const uint8_t* p = Line(pic, 0, y) + (x / group->pixels) * group->bytes;
      return c == 1 ? p[group->u] : p[group->v];
    }
    const int plane = layout.comp[c].plane;
    return static_cast<uint8_t>(
        ReadSample(layout, c, Line(pic, plane, y >> info.y_chroma_shift), x >> info.x_chroma_shift) >> drop);
  }
  // Alpha of pixel (x, y), 255 when the source has none.
  uint8_t Alpha(int x, int y) const {
    if (group && group->alpha >= 0) return Line(pic, 0, y)[(x / group->pixels) * group->bytes + group->alpha];
    if (pic.data[3]) {
      const uint8_t* a = Line(pic, 3, y);
      // Wide alpha is read with the layout of component 0, so it must be stored the way luma is.
      return drop ? static_cast<uint8_t>(ReadSample(layout, 0, a, x) >> drop) : a[x];
    }
    return 255;
  }
};

}  // namespace

bool TYUVtoYUVConverter::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation& s = PixelFormatInfo(src);
  return IsYuv(s) && s.pixel_type != PT_PALETTE && s.pixel_type != PT_HW && dst == PFMT_YUV420P;
}

const TColorConverterClass& TYUVtoYUVConverter::Class() {
  return kClass;
}

// Brightness, contrast, saturation and standard are ignored. For an unsupported pair FConvert
// stays as the base class left it.
TYUVtoYUVConverter::TYUVtoYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float, float,
                                       float, TYUVStandard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt) {
  if (!CanConvert(src_pix_fmt, dst_pix_fmt)) return;
  const TPixelFormatInformation& s = PixelFormatInfo(src_pix_fmt);
  FFullScale = s.color_space == CS_YUVJ;
  FConvert = ConvertLines;
}

void TYUVtoYUVConverter::ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                                      const TZelPictureBase& dst, int y0, int y1, int width) {
  const auto& me = static_cast<const TYUVtoYUVConverter&>(self);
  const TSourceSamples s(src);
  const TRangeTables& t = RangeTables();
  const bool planar8 = IsPlanarYuv8(s.info);
  const bool pairs8 = IsSemiPlanarYuv8(s.info);
  const bool uFirst = ChromaPairsUFirst(s.layout);
  const int bottom = std::min(src.height, dst.height);
  // Rounded up so that an odd last column still gets a chroma sample: width 5 gives 3.
  const int cw = (width + 1) >> 1;
  const TPlaneProcs& procs = PlaneProcs();
  std::vector<uint8_t> uLine(static_cast<size_t>(cw)), vLine(static_cast<size_t>(cw));

  for (int by = (y0 + 1) & ~1; by < y1; by += 2) {
    const int lines = std::min(2, y1 - by);
    if (lines < 2 && y1 < bottom) break;  // the block row belongs to the next band

    for (int l = 0; l < lines; ++l) {
      const int y = by + l;
      uint8_t* d = Line(dst, 0, y);
      if (planar8 || pairs8) {
        std::memcpy(d, Line(src, 0, y), static_cast<size_t>(width));
      } else {
        for (int x = 0; x < width; ++x) d[x] = s.Luma(x, y);
      }
      // Works on the destination row, so it has to follow the copy above.
      if (me.FFullScale)
        for (int x = 0; x < width; ++x) d[x] = t.YFullToStudio[d[x]];
      if (dst.data[3]) {
        uint8_t* a = Line(dst, 3, y);
        for (int x = 0; x < width; ++x) a[x] = s.Alpha(x, y);
      }
    }

    // Whole blocks of the common layouts through the plane routines, the rest sample by sample.
    uint8_t* du = Line(dst, 1, by >> 1);
    uint8_t* dv = Line(dst, 2, by >> 1);
    int cx = 0;
    const int xs = s.info.x_chroma_shift, ys = s.info.y_chroma_shift;
    if (lines == 2 && planar8 && xs <= 1 && ys <= 1) {
      // Planar 4:4:4, 4:2:2, 4:4:0 and 4:2:0: average what the destination's block covers.
      const int whole = width >> 1;
      const int srow = by >> ys;
      // The last two arguments are the halvings still needed across and down: 1, 1 for 4:4:4, 0, 1
      // for 4:2:2 and 0, 0 for 4:2:0.
      procs.SubSampleProc(Line(src, 1, srow), du, whole, src.linesize[1], 1 - xs, 1 - ys);
      procs.SubSampleProc(Line(src, 2, srow), dv, whole, src.linesize[2], 1 - xs, 1 - ys);
      cx = whole;
    } else if (lines == 2 && pairs8) {
      const int whole = width >> 1;
      // Swapping the two outputs handles pairs that store V first.
      procs.SplitPairsProc(Line(src, 1, by >> 1), uFirst ? du : dv, uFirst ? dv : du, whole);
      cx = whole;
    }
    for (; cx < cw; ++cx) {
      // n counts only pixels inside the picture. At width 5 the last block covers x = 4 alone, so
      // two lines give n = 2. It is never zero, because 2 * cx stays below width.
      int su = 0, sv = 0, n = 0;
      for (int l = 0; l < lines; ++l)
        for (int x = 2 * cx; x < std::min(width, 2 * cx + 2); ++x) {
          su += s.Chroma(1, x, by + l);
          sv += s.Chroma(2, x, by + l);
          ++n;
        }
      du[cx] = static_cast<uint8_t>(su / n);
      dv[cx] = static_cast<uint8_t>(sv / n);
    }
    // Runs after both chroma paths, so averages are taken on full-range values and each sample is
    // remapped once.
    if (me.FFullScale)
      for (int x = 0; x < cw; ++x) {
        du[x] = t.CFullToStudio[du[x]];
        dv[x] = t.CFullToStudio[dv[x]];
      }
  }
}

}  // namespace zel
