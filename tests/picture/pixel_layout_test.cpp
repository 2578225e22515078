/*
 * Checks where each component of a pixel lies, given as plane, step, offset, shift and depth,
 * against libavutil. The layouts are dumped and compared with a committed reference, matched field
 * by field with FFmpeg's descriptors, and then exercised by reading and writing samples beside
 * libavutil's own line functions. Two helpers carry the comparison: one picks the rows that can be
 * compared, the other maps FFmpeg's component index to the table's. The last tests cover the
 * packed YUV groups, sample widening and narrowing, and the order of red and blue.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {
namespace {

// Our component index of FFmpeg's component c (gray formats keep alpha at index 3).
int OurComponent(const TPixelFormatInformation& info, const AVPixFmtDescriptor& d, int c) {
  // FFmpeg numbers the alpha of a gray-alpha format 1, directly after gray, so only that index
  // moves to 3. Every other index passes through unchanged.
  return info.color_space == CS_GRAY && d.nb_components == 2 && c == 1 ? 3 : c;
}

// Callers test this before fetching a descriptor: a negative number has none, and a hardware
// format has no samples to address.
bool Comparable(const TPixelFormatInformation& r) {
  return r.ff_pixfmt >= 0 && r.pixel_type != PT_HW;
}

std::string DumpLayouts() {
  std::ostringstream out;
  out << "# row name | ours: plane,step,offset,shift,depth per component; flags be bits pal planar"
         " || FFmpeg's descriptor, same fields\n";
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    const TPixelFormatInformation& r = PixelFormatInfo(f);
    const TPixelLayout& l = PixelLayout(f);
    out << fmt::format("{:2} {:<16} |", i, r.name);
    // A depth of 0 marks an absent component. Its dash keeps the four columns in place, so
    // gray-alpha shows alpha in the fourth column here, but in second place on FFmpeg's side,
    // which is printed in FFmpeg's own order.
    for (const TComponentLayout& c : l.comp)
      out << (c.depth ? fmt::format(" {},{},{},{},{}", c.plane, c.step, c.offset, c.shift, c.depth) : " -");
    out << fmt::format(" {}{}{}{} ||", l.be() ? 1 : 0, l.bitstream() ? 1 : 0, l.palette() ? 1 : 0,
                       l.planar() ? 1 : 0);
    const AVPixFmtDescriptor* d =
        r.ff_pixfmt >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(r.ff_pixfmt)) : nullptr;
    if (!d) {
      out << " -\n";
      continue;
    }
    out << " " << d->name;
    for (int c = 0; c < d->nb_components; ++c)
      out << fmt::format(" {},{},{},{},{}", d->comp[c].plane, d->comp[c].step, d->comp[c].offset,
                         d->comp[c].shift, d->comp[c].depth);
    out << "\n";
  }
  return out.str();
}

TEST(PixelLayout, MatchesTheCommittedReference) {
  const std::string path = std::string(ZEL_TEST_DATA) + "/picture/pixel_layouts.txt";
  const std::string actual = DumpLayouts();
  // The rewrite comes before the read, so an updating run compares the file with the text just
  // written.
  if (std::getenv("ZEL_UPDATE_REFERENCE")) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() != actual) {
    const std::string out = ::testing::TempDir() + "pixel_layouts.actual.txt";
    std::ofstream(out) << actual;
    FAIL() << "layouts differ from " << path << "; this run's dump is in " << out;
  }
}

// Every row with an FFmpeg number is FFmpeg's descriptor, field by field.
TEST(PixelLayout, IsFFmpegsDescriptor) {
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    const TPixelFormatInformation& r = PixelFormatInfo(f);
    if (!Comparable(r)) continue;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(r.ff_pixfmt));
    ASSERT_NE(d, nullptr) << r.name;
    const TPixelLayout& l = PixelLayout(f);
    SCOPED_TRACE(fmt::format("{} / {}", r.name, d->name));
    // Equal counts, together with the match of each FFmpeg component below, rule out a surplus
    // component in the table's layout.
    int ours = 0;
    for (const TComponentLayout& c : l.comp) ours += c.depth ? 1 : 0;
    EXPECT_EQ(ours, d->nb_components);
    for (int c = 0; c < d->nb_components; ++c) {
      const TComponentLayout& o = l.comp[OurComponent(r, *d, c)];
      EXPECT_EQ(o.plane, d->comp[c].plane) << c;
      EXPECT_EQ(o.step, d->comp[c].step) << c;
      EXPECT_EQ(o.offset, d->comp[c].offset) << c;
      EXPECT_EQ(o.shift, d->comp[c].shift) << c;
      EXPECT_EQ(o.depth, d->comp[c].depth) << c;
    }
    EXPECT_EQ(l.be(), (d->flags & AV_PIX_FMT_FLAG_BE) != 0);
    EXPECT_EQ(l.bitstream(), (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) != 0);
    EXPECT_EQ(l.palette(), (d->flags & AV_PIX_FMT_FLAG_PAL) != 0);
    EXPECT_EQ(l.planar(), (d->flags & AV_PIX_FMT_FLAG_PLANAR) != 0);
  }
}

// Samples read and written through the layout are the ones libavutil reads and writes.
TEST(PixelLayout, ReadsAndWritesWhatLibavutilDoes) {
  // An odd width leaves a partial last byte in formats with less than 8 bits per pixel: nine 1-bit
  // samples end one bit into the second byte.
  const int w = 9;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(5);
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    const TPixelFormatInformation& r = PixelFormatInfo(f);
    if (!Comparable(r) || f == PFMT_UYYVYY411) continue;  // FFmpeg cannot address its luma
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(r.ff_pixfmt));
    const TPixelLayout& l = PixelLayout(f);
    SCOPED_TRACE(r.name);
    for (int c = 0; c < d->nb_components; ++c) {
      const int oc = OurComponent(r, *d, c);
      // Only components 1 and 2 of non-RGB formats are subsampled; with a shift of 1 the count is
      // (9 + 1) >> 1 = 5.
      const int cw =
          (c == 1 || c == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? (w + 1) >> d->log2_chroma_w : w;
      std::vector<uint8_t> plane[4];
      uint8_t* data[4] = {};
      int linesize[4] = {};
      for (int p = 0; p < 4; ++p) {
        // Nine pixels of 8 bytes take 72, so a line of 128 leaves room. Random bits around the
        // component make a wrong shift or mask visible.
        plane[p].resize(128);
        for (uint8_t& b : plane[p]) b = static_cast<uint8_t>(gen());
        data[p] = plane[p].data();
        linesize[p] = 128;
      }
      // Reading.
      std::vector<uint16_t> theirs(static_cast<size_t>(cw));
      const uint8_t* cdata[4] = {data[0], data[1], data[2], data[3]};
      // The 0 before the element size asks for palette indexes as stored, not for the colours they
      // select.
      av_read_image_line2(theirs.data(), cdata, linesize, d, 0, 0, c, cw, 0, 2);
      // The component index is the table's, while the plane is found through FFmpeg's index; the
      // two differ for gray-alpha.
      for (int x = 0; x < cw; ++x)
        EXPECT_EQ(ReadSample(l, oc, data[d->comp[c].plane], x), theirs[x]) << "component " << c << " x " << x;
      // Writing (libavutil ORs the bits in, so both start from zero).
      std::vector<uint16_t> values(static_cast<size_t>(cw));
      // Values are cut to the component's depth, 5 bits giving at most 31, because larger ones
      // would spill into neighbouring bits.
      for (uint16_t& v : values) v = static_cast<uint16_t>(gen() & ((1u << d->comp[c].depth) - 1));
      std::fill(plane[d->comp[c].plane].begin(), plane[d->comp[c].plane].end(), 0);
      av_write_image_line2(values.data(), data, linesize, d, 0, 0, c, cw, 2);
      // A copy is taken because the same plane is cleared and written again. Clearing in place
      // keeps the pointers in data valid.
      std::vector<uint8_t> expected = plane[d->comp[c].plane];
      std::fill(plane[d->comp[c].plane].begin(), plane[d->comp[c].plane].end(), 0);
      for (int x = 0; x < cw; ++x) WriteSample(l, oc, data[d->comp[c].plane], x, values[x]);
      // The whole 128-byte plane is compared, so a write outside the component's own bits fails
      // too.
      EXPECT_EQ(plane[d->comp[c].plane], expected) << "component " << c;
    }
  }
}

// The packed YUV groups: YUYV and UYVY as their descriptors say, AYUV in the component order
// of FFmpeg's AYUV64, UYYVYY411 as libswscale writes it.
TEST(PixelLayout, PackedYuvGroups) {
  for (EPixelFormat f : {PFMT_YUYV422, PFMT_UYVY422}) {
    const TPixelLayout& l = PixelLayout(f);
    const TPackedYUVGroup* g = PackedYUVGroup(f);
    ASSERT_NE(g, nullptr);
    // A chroma sample occurs once per group, so its step is the group's size: 4 bytes for YUYV.
    EXPECT_EQ(g->bytes, l.comp[1].step);
    // Luma repeats inside the group at its own step: YUYV has it at bytes 0 and 2, UYVY at 1 and
    // 3.
    for (int i = 0; i < g->pixels; ++i) EXPECT_EQ(g->luma[i], l.comp[0].offset + i * l.comp[0].step);
    EXPECT_EQ(g->u, l.comp[1].offset);
    EXPECT_EQ(g->v, l.comp[2].offset);
  }
  const AVPixFmtDescriptor* ayuv64 = av_pix_fmt_desc_get(AV_PIX_FMT_AYUV64LE);
  const TPackedYUVGroup* ayuv = PackedYUVGroup(PFMT_AYUV);
  // AYUV64 stores each component in two bytes, so half its offset is the position in the 8-bit
  // format: alpha 0, luma 1, U 2, V 3.
  EXPECT_EQ(ayuv->luma[0], ayuv64->comp[0].offset / 2);
  EXPECT_EQ(ayuv->u, ayuv64->comp[1].offset / 2);
  EXPECT_EQ(ayuv->v, ayuv64->comp[2].offset / 2);
  EXPECT_EQ(ayuv->alpha, ayuv64->comp[3].offset / 2);

  // UYYVYY411 ("Cb Y0 Y1 Cr Y2 Y3"): FFmpeg's descriptor places Cb, Cr and Y0 (it cannot
  // step through the other luma samples, and libswscale does not take the format); the luma
  // samples fill the other bytes in order.
  const AVPixFmtDescriptor* d411 = av_pix_fmt_desc_get(AV_PIX_FMT_UYYVYY411);
  const TPackedYUVGroup* g = PackedYUVGroup(PFMT_UYYVYY411);
  EXPECT_EQ(g->bytes, d411->comp[1].step);
  EXPECT_EQ(g->u, d411->comp[1].offset);
  EXPECT_EQ(g->v, d411->comp[2].offset);
  EXPECT_EQ(g->luma[0], d411->comp[0].offset);
  // With U at byte 0 and V at byte 3, bytes 1, 2, 4 and 5 remain. Comparing whole vectors also
  // requires exactly four of them, in ascending order.
  std::vector<int> rest;
  for (int b = 0; b < g->bytes; ++b)
    if (b != g->u && b != g->v) rest.push_back(b);
  EXPECT_EQ(rest, (std::vector<int>{g->luma[0], g->luma[1], g->luma[2], g->luma[3]}));
}

TEST(PixelLayout, WidensAndNarrowsSamples) {
  struct Case {
    uint32_t v;
    int depth;
    uint32_t wide;
  };
  // Widening repeats the sample's bits until the byte is full: 5 in 3 bits is 101, then 10110110 =
  // 182; 0x10 in 5 bits is 10000, then 10000100 = 132. Samples deeper than 8 bits keep their top
  // 8.
  const Case cases[] = {{1, 1, 255},    {2, 2, 170},    {5, 3, 182},        {0x1F, 5, 255},  {0x10, 5, 132},
                        {0x3F, 6, 255}, {0x20, 6, 130}, {0xABCD, 16, 0xAB}, {0x3FF, 10, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(WidenTo8(c.v, c.depth), c.wide) << c.v << " " << c.depth;
    // Narrowing a widened value gives the sample back (16-bit samples their high byte).
    if (c.depth <= 8) {
      // The top bits of the widened byte are the sample itself: 182 >> 5 = 5.
      EXPECT_EQ(NarrowFrom8(c.wide, c.depth), c.v) << c.depth;
    }
  }
  // Going deeper than 8 bits repeats the byte as well, so full scale stays full scale; a bare
  // shift of 0xFF to 10 bits would stop at 0x3FC.
  EXPECT_EQ(NarrowFrom8(0xAB, 16), 0xABABu);
  EXPECT_EQ(NarrowFrom8(0xFF, 10), 0x3FFu);
}

// Blue above red in the pixel word: exactly the BGR formats of 16 bits or less (the fills
// once listed them by hand).
TEST(PixelLayout, BlueAboveRedInSmallBgrFormats) {
  const std::set<EPixelFormat> bgr = {PFMT_BGR4,     PFMT_BGR4_BYTE, PFMT_BGR8,
                                      PFMT_BGR555BE, PFMT_BGR555LE,  PFMT_BGR565BE,
                                      PFMT_BGR565LE, PFMT_ABGR444BE, PFMT_ABGR444LE};
  // All rows are visited, so wider BGR formats, absent from the set, must answer false.
  for (int i = 0; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    EXPECT_EQ(BlueAboveRed(f), bgr.count(f) == 1) << PixelFormatInfo(f).name;
  }
}

}  // namespace
}  // namespace zel
