/*
 * Holds the pixel format table to libavutil's descriptors in two ways: a text dump of each row
 * beside its descriptor, compared with a committed reference, and direct comparisons of single
 * fields. Rows are walked by casting an index to EPixelFormat, and a negative ff_pixfmt marks a
 * row with no FFmpeg counterpart. The remaining tests check the translation from FFmpeg numbers,
 * the conversion of 4-bit-per-channel frames written by libavutil, and the predicates that sort
 * formats into families.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "picture/color_converters.h"
#include "picture/pixel_format.h"
#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {
namespace {

// The enum value indexes the array with no range check, so the names must stay in the order of
// EColorSpace and grow with it.
const char* SpaceName(EColorSpace c) {
  static const char* kNames[] = {"RGB", "GRAY", "YUV", "YUVJ", "NONE"};
  return kNames[c];
}
// Indexed by EPixelType in the same unchecked way.
const char* TypeName(EPixelType t) {
  static const char* kNames[] = {"planar", "packed", "palette", "hw"};
  return kNames[t];
}

// One line per row: our fields, then libavutil's descriptor of the row's FFmpeg number.
std::string DumpTable() {
  std::ostringstream out;
  out << "# row name ff | bpp ch pl cbits cpos xs ys space type be || av-name av-bpp comps planes "
         "xs ys be pal planar rgb alpha\n";
  // The dump starts at row 0, while the layout comparison below starts at 1, so a change to row 0
  // shows up only through the reference.
  for (int i = 0; i < PIXEL_FORMAT_COUNT; ++i) {
    const TPixelFormatInformation& r = PixelFormatInfo(static_cast<EPixelFormat>(i));
    out << fmt::format("{:2} {:<16} {:3} | {:2} {} {} {:2} {},{},{},{} {} {} {:<4} {:<7} {} || ", i, r.name,
                       r.ff_pixfmt, r.bpp, r.nb_channels, r.nb_planes, r.cbits, r.cpos[0], r.cpos[1],
                       r.cpos[2], r.cpos[3], r.x_chroma_shift, r.y_chroma_shift, SpaceName(r.color_space),
                       TypeName(r.pixel_type), r.be ? 1 : 0);
    // The lookup also gives null for a number libavutil does not know, so both cases end in the
    // "-" branch and the row still takes exactly one line.
    const AVPixFmtDescriptor* d =
        r.ff_pixfmt >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(r.ff_pixfmt)) : nullptr;
    if (!d) {
      out << "-\n";
      continue;
    }
    // The bits per pixel are libavutil's average over the picture without padding: YUV420P gives 8
    // + (8 + 8) / 4 = 12.
    out << fmt::format("{:<12} {:2} {} {} {} {} {} {} {} {} {}\n", d->name, av_get_bits_per_pixel(d),
                       d->nb_components, av_pix_fmt_count_planes(AVPixelFormat(r.ff_pixfmt)),
                       d->log2_chroma_w, d->log2_chroma_h, (d->flags & AV_PIX_FMT_FLAG_BE) ? 1 : 0,
                       (d->flags & AV_PIX_FMT_FLAG_PAL) ? 1 : 0, (d->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 : 0,
                       (d->flags & AV_PIX_FMT_FLAG_RGB) ? 1 : 0, (d->flags & AV_PIX_FMT_FLAG_ALPHA) ? 1 : 0);
  }
  return out.str();
}

TEST(PixelFormatTable, MatchesTheCommittedReferenceBesideLibavutil) {
  const std::string path = std::string(ZEL_TEST_DATA) + "/picture/pixel_formats.txt";
  const std::string actual = DumpTable();
  // Setting the variable, even to an empty value, rewrites the reference before it is read. The
  // temporary stream closes at the end of this statement, so the read below sees the complete new
  // text.
  if (std::getenv("ZEL_UPDATE_REFERENCE")) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream expected;
  expected << in.rdbuf();
  // A reference that cannot be opened leaves the expected text empty and fails here as a
  // difference.
  if (expected.str() != actual) {
    const std::string out = ::testing::TempDir() + "pixel_formats.actual.txt";
    std::ofstream(out) << actual;
    FAIL() << "table differs from " << path << "; this run's dump is in " << out;
  }
}

// The fields the picture code relies on must agree with FFmpeg's own description of the
// formats it maps frames from.
TEST(PixelFormatTable, AgreesWithLibavutilOnLayout) {
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const TPixelFormatInformation& r = PixelFormatInfo(static_cast<EPixelFormat>(i));
    if (r.ff_pixfmt < 0) continue;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(r.ff_pixfmt));
    ASSERT_NE(d, nullptr) << r.name;
    SCOPED_TRACE(fmt::format("{} / {}", r.name, d->name));
    // Hardware frames hold opaque handles, not samples, so the flag is all there is to compare and
    // the layout checks are skipped.
    if (r.pixel_type == PT_HW) {
      EXPECT_TRUE(d->flags & AV_PIX_FMT_FLAG_HWACCEL);
      continue;
    }
    EXPECT_EQ(r.x_chroma_shift, d->log2_chroma_w);
    EXPECT_EQ(r.y_chroma_shift, d->log2_chroma_h);
    EXPECT_EQ(r.pixel_type == PT_PALETTE, (d->flags & AV_PIX_FMT_FLAG_PAL) != 0);
    // In planar rows cpos holds the plane of each component. For GBRP the descriptor puts red,
    // green and blue in planes 2, 0 and 1, so the order matters as well as the count.
    if (r.pixel_type == PT_PLANAR) {
      EXPECT_EQ(r.nb_planes, av_pix_fmt_count_planes(AVPixelFormat(r.ff_pixfmt)));
      for (int c = 0; c < 3; ++c) EXPECT_EQ(r.cpos[c], d->comp[c].plane) << "component " << c;
    }
    // Byte order is compared only where cbits exceeds 8, since a sample within one byte has none.
    if (r.cbits > 8) {
      EXPECT_EQ(r.be, (d->flags & AV_PIX_FMT_FLAG_BE) != 0);
    }
    // Components, alpha included (a palette's colours are not components of the pixel).
    if (r.pixel_type != PT_PALETTE) {
      EXPECT_EQ(r.nb_channels, d->nb_components);
    }
    // In packed rows a cpos[3] of 255 stands for no alpha.
    if (r.pixel_type == PT_PACKED) {
      EXPECT_EQ(r.cpos[3] != 255, (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0);
    }
  }
}

TEST(PixelFormatTable, TranslatesFFmpegNumbers) {
  struct Case {
    int ff;
    EPixelFormat expected;
  };
  // The translation may lose detail: YUVA420P becomes plain YUV420P. A known format without a row
  // and numbers outside FFmpeg's range, negative or too large, must all give PFMT_NONE.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, PFMT_YUV420P},
      {AV_PIX_FMT_YUVA420P, PFMT_YUV420P},
      {AV_PIX_FMT_NV12, PFMT_NV12},
      {AV_PIX_FMT_BGRA, PFMT_BGRA32},
      {AV_PIX_FMT_GBRP, PFMT_GBRP},
      {AV_PIX_FMT_PAL8, PFMT_PAL8},
      {AV_PIX_FMT_RGB444LE, PFMT_ARGB444LE},
      {AV_PIX_FMT_RGB444BE, PFMT_ARGB444BE},
      {AV_PIX_FMT_BGR444LE, PFMT_ABGR444LE},
      {AV_PIX_FMT_BGR444BE, PFMT_ABGR444BE},
      {AV_PIX_FMT_YUV420P12LE, PFMT_NONE},
      {-1, PFMT_NONE},
      {AV_PIX_FMT_NB, PFMT_NONE},
      {100000, PFMT_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(PixelFormatFromAv(c.ff), c.expected) << c.ff;
  // Every row with an FFmpeg number maps back to itself.
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const TPixelFormatInformation& r = PixelFormatInfo(static_cast<EPixelFormat>(i));
    if (r.ff_pixfmt < 0) continue;
    // This holds only while no two rows share an FFmpeg number; with a duplicate, the lookup could
    // return just one of them and the other would fail here.
    EXPECT_EQ(PixelFormatFromAv(r.ff_pixfmt), i) << r.name;
  }
  // A value with no row of its own must be answered with the row named NONE, not by reading past
  // the table.
  EXPECT_EQ(PixelFormatInfo(static_cast<EPixelFormat>(500)).name, "NONE");
}

// Frames of FFmpeg's 16-bit 4:4:4 RGB formats (spare nibble undefined) are taken and read as
// libavutil writes them.
TEST(PixelFormatTable, Takes16Bit444FramesAsLibavutilWritesThem) {
  for (AVPixelFormat av :
       {AV_PIX_FMT_RGB444LE, AV_PIX_FMT_RGB444BE, AV_PIX_FMT_BGR444LE, AV_PIX_FMT_BGR444BE}) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av);
    SCOPED_TRACE(d->name);
    const EPixelFormat fmt = PixelFormatFromAv(av);
    ASSERT_NE(fmt, PFMT_NONE);
    const int w = 5;
    TZelPictureBase frame;
    ASSERT_TRUE(frame.alloc(w, 1, fmt));
    // libavutil ORs each component into the word, so leftover bits in the fresh frame would mix
    // with the samples.
    std::memset(frame.data[0], 0, static_cast<size_t>(frame.linesize[0]));
    uint8_t* data[4] = {frame.data[0], nullptr, nullptr, nullptr};
    // Each channel includes both ends, 0 and 15, and differs from the others in most pixels, so
    // swapped channels show.
    const uint16_t r[w] = {0, 15, 10, 3, 7}, g[w] = {15, 0, 5, 12, 7}, b[w] = {5, 9, 0, 15, 7};
    const uint16_t* comps[3] = {r, g, b};
    // One call per component, all three landing in the same 16-bit words. The final 2 is the size
    // in bytes of one source sample.
    for (int c = 0; c < 3; ++c) av_write_image_line2(comps[c], data, frame.linesize.data(), d, 0, 0, c, w, 2);
    // The spare nibble, the top of each 16-bit word, set: readers must ignore it.
    const bool be = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
    // The top byte of the word comes first in big-endian formats and second in little-endian ones.
    for (int x = 0; x < w; ++x) frame.data[0][2 * x + (be ? 0 : 1)] |= 0xF0;
    auto conv = TColorConverters::Converter(fmt, PFMT_BGRA32);
    ASSERT_TRUE(conv && conv->Ready());
    TZelPictureBase bgra;
    ASSERT_TRUE(bgra.alloc(w, 1, PFMT_BGRA32));
    conv->Convert(frame, bgra, 0, 1);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = bgra.data[0] + 4 * x;
      // Repeating a nibble to fill a byte is multiplying by 17: 10 becomes 0xAA = 170 and 15
      // becomes 255. BGRA keeps red at byte 2 and blue at byte 0.
      EXPECT_EQ(p[2], r[x] * 17) << x;
      EXPECT_EQ(p[1], g[x] * 17) << x;
      EXPECT_EQ(p[0], b[x] * 17) << x;
    }
  }
}

// The format families the converters and the resampler ask for, against the formats each
// family stood for when the routines listed them by hand.
TEST(PixelFormatTable, FamiliesHoldTheFormatsTheRoutinesTake) {
  const std::set<EPixelFormat> planar_yuv8 = {PFMT_YUV420P,  PFMT_YUV422P,  PFMT_YUV444P,  PFMT_YUV410P,
                                              PFMT_YUV411P,  PFMT_YUV440P,  PFMT_YUVJ420P, PFMT_YUVJ422P,
                                              PFMT_YUVJ444P, PFMT_YUVJ411P, PFMT_YUVJ440P};
  const std::set<EPixelFormat> pairs = {PFMT_NV12, PFMT_NV21};
  // YUYV422 and UYVY422 belong here because their repeating group is 4 bytes, although it covers
  // two pixels.
  const std::set<EPixelFormat> packed4 = {PFMT_AYUV,   PFMT_ARGB32,  PFMT_ABGR32, PFMT_RGBA32,
                                          PFMT_BGRA32, PFMT_YUYV422, PFMT_UYVY422};
  const std::set<EPixelFormat> packed3 = {PFMT_RGB24, PFMT_BGR24};
  const std::set<EPixelFormat> rgb555le = {PFMT_RGB555LE, PFMT_BGR555LE};
  // Position of the alpha byte within the 4-byte pixel; a format missing from this map is expected
  // to give -1.
  const std::map<EPixelFormat, int> alpha_byte = {
      {PFMT_AYUV, 0}, {PFMT_ARGB32, 0}, {PFMT_ABGR32, 0}, {PFMT_RGBA32, 3}, {PFMT_BGRA32, 3}};
  // Bytes in the smallest repeating group, so UYYVYY411 has 6 for four pixels. Formats that pack
  // several pixels into a byte, such as RGB4, give 0. Packed formats not listed here go unchecked.
  const std::map<EPixelFormat, int> unit_bytes = {
      {PFMT_YUYV422, 4}, {PFMT_UYVY422, 4},   {PFMT_UYYVYY411, 6}, {PFMT_RGB24, 3},
      {PFMT_GRAY8, 1},   {PFMT_GRAY8A, 2},    {PFMT_RGB48LE, 6},   {PFMT_BGRA64BE, 8},
      {PFMT_RGB4, 0},    {PFMT_MONOBLACK, 0}, {PFMT_RGB8, 1},      {PFMT_RGB565LE, 2}};
  // Every row is tried against every family, so a new row that slips into a family fails until its
  // set names it.
  for (int i = 0; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    const TPixelFormatInformation& r = PixelFormatInfo(f);
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsPlanarYuv8(r), planar_yuv8.count(f) == 1);
    EXPECT_EQ(IsPlanarYuv8(f), planar_yuv8.count(f) == 1);
    EXPECT_EQ(IsSemiPlanarYuv8(r), pairs.count(f) == 1);
    EXPECT_EQ(IsPlanarRgb8(r), f == PFMT_GBRP);
    EXPECT_EQ(IsPackedBytes(r, 4), packed4.count(f) == 1);
    EXPECT_EQ(IsPackedBytes(r, 3), packed3.count(f) == 1);
    EXPECT_EQ(IsPacked555LE(r), rgb555le.count(f) == 1);
    EXPECT_EQ(Packed32AlphaByte(r), alpha_byte.count(f) ? alpha_byte.at(f) : -1);
    if (unit_bytes.count(f)) {
      EXPECT_EQ(PackedUnitBytes(r), unit_bytes.at(f));
    }
    if (r.pixel_type != PT_PACKED) {
      EXPECT_EQ(PackedUnitBytes(r), 0);
    }
    // The letters YUV in the name decide most rows; names such as NV12 or YUYV422 do not contain
    // them in sequence and are listed by hand.
    EXPECT_EQ(IsYuv(r), r.name.find("YUV") != std::string_view::npos || f == PFMT_NV12 || f == PFMT_NV21 ||
                            f == PFMT_YUYV422 || f == PFMT_UYVY422 || f == PFMT_UYYVYY411 || f == PFMT_AYUV);
  }
  // NV12 and NV21 differ only in the order of the chroma bytes, which the family predicate does
  // not tell apart.
  EXPECT_TRUE(ChromaPairsUFirst(PixelLayout(PFMT_NV12)));
  EXPECT_FALSE(ChromaPairsUFirst(PixelLayout(PFMT_NV21)));
}

}  // namespace
}  // namespace zel
