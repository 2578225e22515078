/*
 * Holds the studio and full range tables and the band routines that work on picture planes. A
 * caller passes a range of lines; it is cut to the picture, turned into rows of each plane, and
 * then mapped through a table or copied. Neighbouring bands meet on the same chroma row boundary,
 * so they can run side by side. An empty band succeeds before the read-only check is reached.
 */
#include "picture/range_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/rtl/exception_fwd.h"
#include "picture/zel_picture_base.h"

namespace zel {

alignas(16) const uint16_t SimdConstants[16] = {512, 512, 512, 512, 512, 512, 512, 512,
                                                255, 255, 255, 255, 255, 255, 255, 255};

const TRangeTables& RangeTables() {
  // Built on the first call; the language makes that safe when several threads arrive together.
  static const TRangeTables tables = [] {
    TRangeTables t;
    for (int i = 0; i < 256; ++i) {
      const long double v = i;
      // Luma 0, 128 and 255 become 16, 126 and 235.
      t.YFullToStudio[i] = static_cast<uint8_t>(std::trunc(v * 219 / 255 + 0.5L) + 16);
      // Chroma is scaled about its middle, 128, and cut towards it, so grey stays exactly grey: 0,
      // 128 and 255 become 16, 128 and 239.
      t.CFullToStudio[i] = static_cast<uint8_t>(std::trunc((v - 128) * 224 / 255) + 128);
      // Codes outside the studio range are pinned to the ends, since the formula would leave the
      // range of a byte.
      t.YStudioToFull[i] =
          i < 16 ? 0 : (i > 235 ? 255 : static_cast<uint8_t>(std::trunc((v - 16) * 255 / 219 + 0.5L)));
      t.CStudioToFull[i] =
          i < 16 ? 0 : (i > 240 ? 255 : static_cast<uint8_t>(std::trunc((v - 128) * 255 / 224) + 128));
    }
    return t;
  }();
  return tables;
}

namespace {

int CeilShift(int v, int s) {
  return (v + (1 << s) - 1) >> s;
}

// Rows of plane n (in its own numbering) that lines [y0, y1) cover; the last band of a
// picture takes the partial chroma line.
void PlaneRows(const TZelPictureBase& p, int n, int y0, int y1, int& r0, int& r1) {
  const int ys = (n == 1 || n == 2) && p.infos().pixel_type == PT_PLANAR ? p.infos().y_chroma_shift : 0;
  // Both ends round down inside the picture. With a chroma shift of 1, bands [0, 5) and [5, 10) of
  // a 10-line picture cover rows 0 to 1 and 2 to 4, without a gap or a shared row. A picture of 5
  // lines ends at row 3, which takes in the half block.
  r0 = y0 >> ys;
  r1 = y1 >= p.height ? CeilShift(p.height, ys) : (y1 >> ys);
  r1 = std::min(r1, p.plane_height(n));
}

}  // namespace

bool ConvertYUVLevels(const TZelPictureBase& src, const TZelPictureBase& dst, int StartLine, int StripeSize) {
  const int y0 = std::max(StartLine, 0);
  const int y1 = std::min({StartLine + StripeSize, src.height, dst.height});
  const int w = std::min(src.width, dst.width);
  const TRangeTables& t = RangeTables();
  const TPixelFormatInformation& di = dst.infos();
  if (di.pixel_type == PT_PACKED) {
    struct TLayout {
      EPixelFormat fmt;
      int group_pixels, group_bytes;
      const char* kinds;  // per byte: Y, C, or copied (A)
    };
    static const TLayout kLayouts[] = {{PFMT_YUYV422, 2, 4, "YCYC"},
                                       {PFMT_UYVY422, 2, 4, "CYCY"},
                                       {PFMT_UYYVYY411, 4, 6, "CYYCYY"},
                                       {PFMT_AYUV, 1, 4, "AYCC"}};
    const TLayout* layout = nullptr;
    for (const TLayout& l : kLayouts)
      if (l.fmt == dst.pixel_format) layout = &l;
    if (!layout) return false;
    if (y0 >= y1 || w <= 0) return true;
    if (dst.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
    // A partial group at the right counts as a whole one: 5 pixels of the 4-pixel layout make 2
    // groups, or 12 bytes.
    const int groups = CeilShift(w, layout->group_pixels == 4 ? 2 : (layout->group_pixels == 2 ? 1 : 0));
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = src.plane_pointer(0, 0, y);
      uint8_t* d = dst.plane_pointer(0, 0, y);
      for (int g = 0; g < groups; ++g)
        for (int b = 0; b < layout->group_bytes; ++b) {
          // The same offset serves both pictures, so src is taken to have dst's packed layout.
          const int i = g * layout->group_bytes + b;
          const char k = layout->kinds[b];
          d[i] = k == 'Y' ? t.YFullToStudio[s[i]] : (k == 'C' ? t.CFullToStudio[s[i]] : s[i]);
        }
    }
    return true;
  }
  if (di.pixel_type != PT_PLANAR) return false;
  if (y0 >= y1 || w <= 0) return true;
  if (dst.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
  const TPixelFormatInformation& si = src.infos();
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = src.plane_pointer(0, 0, y);
    uint8_t* d = dst.plane_pointer(0, 0, y);
    for (int x = 0; x < w; ++x) d[x] = t.YFullToStudio[s[x]];
  }
  // Chroma: every destination sample from the source sample at the same picture position.
  const bool dstPairs = di.nb_planes == 2, srcPairs = si.pixel_type == PT_PLANAR && si.nb_planes == 2;
  int r0, r1;
  PlaneRows(dst, 1, y0, y1, r0, r1);
  const int cw = CeilShift(w, di.x_chroma_shift);
  for (int r = r0; r < r1; ++r) {
    const int ly = std::min(r << di.y_chroma_shift, src.height - 1);
    for (int c = 0; c < cw; ++c) {
      const int lx = std::min(c << di.x_chroma_shift, src.width - 1);
      const uint8_t* su = src.plane_pointer(1, lx, ly);
      const uint8_t u = su[0];
      const uint8_t v = srcPairs ? su[1] : *src.plane_pointer(2, lx, ly);
      const bool vu = dst.pixel_format == PFMT_NV21, svu = src.pixel_format == PFMT_NV21;
      // NV21 stores V before U, so the pair is put in U, V order here and swapped again on writing
      // if dst is NV21.
      const uint8_t U = svu ? v : u, V = svu ? u : v;
      if (dstPairs) {
        uint8_t* q = dst.data[1] + static_cast<ptrdiff_t>(r) * dst.linesize[1] + 2 * c;
        q[0] = t.CFullToStudio[vu ? V : U];
        q[1] = t.CFullToStudio[vu ? U : V];
      } else {
        dst.data[1][static_cast<ptrdiff_t>(r) * dst.linesize[1] + c] = t.CFullToStudio[U];
        dst.data[2][static_cast<ptrdiff_t>(r) * dst.linesize[2] + c] = t.CFullToStudio[V];
      }
    }
  }
  // A destination with alpha becomes fully opaque when the source has none.
  if (dst.data[3])
    for (int y = y0; y < y1; ++y) {
      uint8_t* d = dst.plane_pointer(3, 0, y);
      if (src.data[3])
        std::memcpy(d, src.plane_pointer(3, 0, y), static_cast<size_t>(w));
      else
        std::memset(d, 255, static_cast<size_t>(w));
    }
  return true;
}

bool CopyPicturePlanes(const TZelPictureBase& src, const TZelPictureBase& dst, int StartLine,
                       int StripeSize) {
  if (src.pixel_format != dst.pixel_format) return false;
  const int y0 = std::max(StartLine, 0);
  const int y1 = std::min({StartLine + StripeSize, src.height, dst.height});
  if (y0 >= y1) return true;
  if (dst.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
  for (int n = 0; n < 4; ++n) {
    if (!src.data[n] || !dst.data[n]) continue;
    // The smaller width keeps the copy inside both planes. Rows are copied singly because the two
    // line sizes may differ.
    const int bytes = std::min(src.plane_bytes(n), dst.plane_bytes(n));
    int r0, r1;
    PlaneRows(dst, n, y0, y1, r0, r1);
    if (src.infos().pixel_type == PT_PALETTE && n == 1) r0 = 0, r1 = y0 == 0 ? 1 : 0;
    for (int r = r0; r < r1; ++r)
      std::memcpy(dst.data[n] + static_cast<ptrdiff_t>(r) * dst.linesize[n],
                  src.data[n] + static_cast<ptrdiff_t>(r) * src.linesize[n], static_cast<size_t>(bytes));
  }
  return true;
}

void AlphaScatter(const uint8_t* plane, uint8_t* pixels, int count) {
  // The other three bytes of each pixel are left as they were.
  for (int i = 0; i < count; ++i) pixels[4 * i] = plane[i];
}

void AlphaGather(const uint8_t* pixels, uint8_t* plane, int count) {
  for (int i = 0; i < count; ++i) plane[i] = pixels[4 * i];
}

}  // namespace zel
