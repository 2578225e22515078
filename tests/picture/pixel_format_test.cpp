#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "picture/pixel_format.h"

namespace zel {
namespace {

const char* SpaceName(EColorSpace c) {
  static const char* kNames[] = {"RGB", "GRAY", "YUV", "YUVJ", "NONE"};
  return kNames[c];
}
const char* TypeName(EPixelType t) {
  static const char* kNames[] = {"planar", "packed", "palette", "hw"};
  return kNames[t];
}

// One line per row: our fields, then libavutil's descriptor of the row's FFmpeg number.
std::string DumpTable() {
  std::ostringstream out;
  out << "# row name ff | bpp ch pl cbits cpos xs ys space type be || av-name av-bpp comps planes "
         "xs ys be pal planar rgb alpha\n";
  for (int i = 0; i < PIXEL_FORMAT_COUNT; ++i) {
    const TPixelFormatInformation& r = PixelFormatInfo(static_cast<EPixelFormat>(i));
    out << fmt::format("{:2} {:<16} {:3} | {:2} {} {} {:2} {},{},{},{} {} {} {:<4} {:<7} {} || ", i, r.name,
                       r.ff_pixfmt, r.bpp, r.nb_channels, r.nb_planes, r.cbits, r.cpos[0], r.cpos[1],
                       r.cpos[2], r.cpos[3], r.x_chroma_shift, r.y_chroma_shift, SpaceName(r.color_space),
                       TypeName(r.pixel_type), r.be ? 1 : 0);
    const AVPixFmtDescriptor* d =
        r.ff_pixfmt >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(r.ff_pixfmt)) : nullptr;
    if (!d) {
      out << "-\n";
      continue;
    }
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
  if (std::getenv("ZEL_UPDATE_REFERENCE")) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream expected;
  expected << in.rdbuf();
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
    if (r.pixel_type == PT_HW) {
      EXPECT_TRUE(d->flags & AV_PIX_FMT_FLAG_HWACCEL);
      continue;
    }
    EXPECT_EQ(r.x_chroma_shift, d->log2_chroma_w);
    EXPECT_EQ(r.y_chroma_shift, d->log2_chroma_h);
    EXPECT_EQ(r.pixel_type == PT_PALETTE, (d->flags & AV_PIX_FMT_FLAG_PAL) != 0);
    if (r.pixel_type == PT_PLANAR) {
      EXPECT_EQ(r.nb_planes, av_pix_fmt_count_planes(AVPixelFormat(r.ff_pixfmt)));
      for (int c = 0; c < 3; ++c) EXPECT_EQ(r.cpos[c], d->comp[c].plane) << "component " << c;
    }
    if (r.cbits > 8) {
      EXPECT_EQ(r.be, (d->flags & AV_PIX_FMT_FLAG_BE) != 0);
    }
  }
}

TEST(PixelFormatTable, TranslatesFFmpegNumbers) {
  struct Case {
    int ff;
    EPixelFormat expected;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, PFMT_YUV420P},  {AV_PIX_FMT_YUVA420P, PFMT_YUV420P},
      {AV_PIX_FMT_NV12, PFMT_NV12},        {AV_PIX_FMT_BGRA, PFMT_BGRA32},
      {AV_PIX_FMT_GBRP, PFMT_GBRP},        {AV_PIX_FMT_PAL8, PFMT_PAL8},
      {AV_PIX_FMT_RGB444LE, PFMT_NONE},    {AV_PIX_FMT_RGB444BE, PFMT_NONE},
      {AV_PIX_FMT_BGR444LE, PFMT_NONE},    {AV_PIX_FMT_BGR444BE, PFMT_NONE},
      {AV_PIX_FMT_YUV420P12LE, PFMT_NONE}, {-1, PFMT_NONE},
      {AV_PIX_FMT_NB, PFMT_NONE},          {100000, PFMT_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(PixelFormatFromAv(c.ff), c.expected) << c.ff;
  // Every other row with an FFmpeg number maps back to itself.
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const TPixelFormatInformation& r = PixelFormatInfo(static_cast<EPixelFormat>(i));
    if (r.ff_pixfmt < 0 || (i >= PFMT_ARGB444BE && i <= PFMT_ABGR444LE)) continue;
    EXPECT_EQ(PixelFormatFromAv(r.ff_pixfmt), i) << r.name;
  }
  EXPECT_EQ(PixelFormatInfo(static_cast<EPixelFormat>(500)).name, "NONE");
}

}  // namespace
}  // namespace zel
