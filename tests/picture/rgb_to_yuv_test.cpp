/*
 * Converts small known pictures from RGB or gray to YUV and compares the result with an
 * independent answer: numbers worked out by hand, the matrix in double precision, another layout
 * or SIMD form of the same colours, or libswscale. Tests that need a given standard or SIMD form
 * build a TRGBToYUVTable themselves, allocate the destination and call Convert with a first line
 * and a line count. The others go through ConvertTo or take a converter from TColorConverters.
 * Comparisons are exact except against the matrix, against libswscale and after a round trip,
 * where small bounds allow for rounding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "picture/plane_procs.h"
#include "picture/range_tables.h"
#include "picture/rgb_to_yuv_table.h"
#include "rgb_fixtures.h"

namespace zel {
namespace {

using test::BgraPicture;
using test::ConvertTo;
using test::Name;
using test::PlaneBytes;
using test::RandomColours;

// Y, U, V of pixel (x, y) of a planar picture.
std::array<int, 3> YuvAt(const TZelPictureBase& p, int x, int y) {
  // plane_pointer takes picture coordinates for every plane, so with 4:2:0 the pixel (2, 1) reads
  // chroma sample (1, 0).
  return {*p.plane_pointer(0, x, y), *p.plane_pointer(1, x, y), *p.plane_pointer(2, x, y)};
}

// The picture is built as BGRA first, so colour is 0xAARRGGBB whatever fmt is.
TZelPictureBase Solid(EPixelFormat fmt, int w, int h, uint32_t colour) {
  const TZelPictureBase bgra = BgraPicture(std::vector<uint32_t>(static_cast<size_t>(w) * h, colour), w, h);
  return fmt == PFMT_BGRA32 ? ConvertTo(bgra, PFMT_BGRA32) : ConvertTo(bgra, fmt);
}

// Each case can be followed by hand as offset plus the sum of the products, rounded once at the
// end. Studio blue in SMPTE 170M: Y = 16 + 0.098 * 255 = 40.97 -> 41, V = 128 - 0.071 * 255 =
// 109.8 -> 110. Rounding the products one by one could end a step away.
TEST(RgbToYuv, SingleColoursRoundOnce) {
  struct Case {
    TYUVStandard standard;
    EPixelFormat dst;
    uint32_t colour;  // 0xAARRGGBB
    std::array<int, 3> yuv;
  };
  // The last row tells the standards apart: with ITU 709 full-range green has Y = 0.7152 * 255 =
  // 182.4 -> 182, where 170M would give 0.587 * 255 = 149.7 -> 150.
  const Case cases[] = {
      {YUVSTD_SMPTE_170M, PFMT_YUV444P, 0xFFFFFFFF, {235, 128, 128}},
      {YUVSTD_SMPTE_170M, PFMT_YUV444P, 0xFF000000, {16, 128, 128}},
      {YUVSTD_SMPTE_170M, PFMT_YUVJ444P, 0xFFFFFFFF, {255, 128, 128}},
      {YUVSTD_SMPTE_170M, PFMT_YUVJ444P, 0xFF000000, {0, 128, 128}},
      // 0.299 * 255 = 76.2; -0.169 * 255 = -43.1; 0.5 * 255 = 127.5 (256 clamps to 255).
      {YUVSTD_SMPTE_170M, PFMT_YUVJ444P, 0xFFFF0000, {76, 85, 255}},
      {YUVSTD_SMPTE_170M, PFMT_YUV444P, 0xFF0000FF, {41, 240, 110}},
      {YUVSTD_ITU_709, PFMT_YUV444P, 0xFFFFFFFF, {235, 128, 128}},
      {YUVSTD_ITU_709, PFMT_YUVJ444P, 0xFFFFFFFF, {255, 128, 128}},
      {YUVSTD_ITU_709, PFMT_YUVJ444P, 0xFF00FF00, {182, 30, 12}},
  };
  for (const Case& c : cases) {
    const TZelPictureBase src = Solid(PFMT_RGB24, 2, 2, c.colour);
    TRGBToYUVTable conv(PFMT_RGB24, c.dst, 0, 1, 1, c.standard);
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(2, 2, c.dst));
    // The last two arguments are the first line and the number of lines, not an end line.
    conv.Convert(src, dst, 0, 2);
    EXPECT_EQ(YuvAt(dst, 1, 1), c.yuv) << std::hex << c.colour << " " << Name(c.dst) << " " << c.standard;
  }
}

// Every grey keeps neutral chroma and the luma of the range tables, in every standard and
// range, from RGB and from gray pictures alike.
TEST(RgbToYuv, GreysGiveNeutralChromaAndTheRangeTablesLuma) {
  std::vector<uint32_t> greys(256);
  // Multiplying by 0x010101 copies the grey into R, G and B: 0x80 becomes 0x808080.
  for (uint32_t g = 0; g < 256; ++g) greys[g] = 0xFF000000u | g * 0x010101u;
  const TZelPictureBase rgb = ConvertTo(BgraPicture(greys, 256, 1), PFMT_RGB24);
  TZelPictureBase gray;
  ASSERT_TRUE(gray.alloc(256, 1, PFMT_GRAY8));
  // The picture has a single line, so the index needs no linesize.
  for (int g = 0; g < 256; ++g) gray.data[0][g] = static_cast<uint8_t>(g);
  for (int s = 0; s < YUV_STANDARD_COUNT; ++s)
    for (EPixelFormat dst_fmt : {PFMT_YUV444P, PFMT_YUVJ444P})
      for (const TZelPictureBase* src : std::array<const TZelPictureBase*, 2>{&rgb, &gray}) {
        TRGBToYUVTable conv(src->pixel_format, dst_fmt, 0, 1, 1, TYUVStandard(s));
        TZelPictureBase dst;
        ASSERT_TRUE(dst.alloc(256, 1, dst_fmt));
        conv.Convert(*src, dst, 0, 1);
        const bool full = dst_fmt == PFMT_YUVJ444P;
        for (int g = 0; g < 256; ++g) {
          // Equality is exact here, with no tolerance. The chroma weights of a matrix row add up
          // to zero, so any grey must land on 128; a table whose rounding drifts by one step would
          // tint greys.
          const std::array<int, 3> expected = {full ? g : RangeTables().YFullToStudio[g], 128, 128};
          ASSERT_EQ(YuvAt(dst, g, 0), expected) << "grey " << g << " standard " << s << " " << Name(dst_fmt)
                                                << " from " << Name(src->pixel_format);
        }
      }
}

// Random colours against the matrix in double precision: at most the last bit apart.
TEST(RgbToYuv, ColoursFollowTheMatrix) {
  const int w = 64, h = 16;
  const std::vector<uint32_t> colours = RandomColours(w, h, 7);
  const TZelPictureBase src = BgraPicture(colours, w, h);
  for (int s = 0; s < YUV_STANDARD_COUNT; ++s)
    for (EPixelFormat dst_fmt : {PFMT_YUV444P, PFMT_YUVJ444P}) {
      const bool full = dst_fmt == PFMT_YUVJ444P;
      // The matrices are indexed by range, then standard, and hold nine weights row by row: Y, U,
      // V, each for R, G, B. The studio scaling is already in the weights, so the sum below adds
      // just the offset.
      const float* m = RGBToYUVMatrices[full ? 1 : 0][s];
      TRGBToYUVTable conv(PFMT_BGRA32, dst_fmt, 0, 1, 1, TYUVStandard(s));
      TZelPictureBase dst;
      ASSERT_TRUE(dst.alloc(w, h, dst_fmt));
      conv.Convert(src, dst, 0, h);
      int worst = 0;
      for (int i = 0; i < w * h; ++i) {
        const double r = (colours[i] >> 16) & 0xFF, g = (colours[i] >> 8) & 0xFF, b = colours[i] & 0xFF;
        const std::array<int, 3> got = YuvAt(dst, i % w, i / w);
        for (int k = 0; k < 3; ++k) {
          // The offset is 128 for both chroma rows; luma gets 0 in full range and 16 in studio
          // range.
          const double v = r * m[3 * k] + g * m[3 * k + 1] + b * m[3 * k + 2] + (k ? 128 : full ? 0 : 16);
          // Rounds half up and then clamps. The clamp matters for saturated colours: full-range
          // red has V = 127.5 + 128 = 255.5, which rounds to 256 and must become 255.
          worst = std::max(worst,
                           std::abs(got[k] - static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 255.0))));
        }
      }
      EXPECT_LE(worst, 1) << "standard " << s << " " << Name(dst_fmt);
    }
}

// Every RGB layout of the same colours gives the same YUV picture.
TEST(RgbToYuv, EveryRgbLayoutReadsTheSameColours) {
  const int w = 19, h = 6;
  const TZelPictureBase bgra = BgraPicture(RandomColours(w, h, 3), w, h);
  for (int f = 1; f < PIXEL_FORMAT_COUNT; ++f) {
    const EPixelFormat fmt = static_cast<EPixelFormat>(f);
    // Palette formats are passed over although they count as RGB.
    if (PixelFormatInfo(fmt).color_space != CS_RGB || PixelFormatInfo(fmt).pixel_type == PT_PALETTE) continue;
    SCOPED_TRACE(Name(fmt));
    const TZelPictureBase src = ConvertTo(bgra, fmt);
    ASSERT_FALSE(src.is_empty());
    // The same colours as this layout holds them, in 32 bits.
    const TZelPictureBase back = ConvertTo(src, PFMT_BGRA32);
    // The comparison is with back, not bgra: a layout such as RGB565 has already dropped low bits,
    // and that loss must not count against the YUV converter. The destinations cover planar,
    // full-resolution, interleaved and packed output.
    for (EPixelFormat dst : {PFMT_YUV420P, PFMT_YUVJ444P, PFMT_NV21, PFMT_UYVY422}) {
      EXPECT_EQ(PlaneBytes(ConvertTo(src, dst)), PlaneBytes(ConvertTo(back, dst))) << Name(dst);
    }
  }
  // ARGB and RGBA (and ABGR and BGRA) of the same colours are the same YUV picture.
  for (auto [a, b] : {std::pair{PFMT_ARGB32, PFMT_RGBA32}, std::pair{PFMT_ABGR32, PFMT_BGRA32}}) {
    EXPECT_EQ(PlaneBytes(ConvertTo(ConvertTo(bgra, a), PFMT_YUV420P)),
              PlaneBytes(ConvertTo(ConvertTo(bgra, b), PFMT_YUV420P)));
  }
}

// Checks that subsampled chroma is averaged over the pixels a block really has, while luma stays
// per pixel.
TEST(RgbToYuv, ChromaIsTheRoundedMeanOfTheBlock) {
  // One red and three black pixels per 2 x 2 block; a third column makes a partial block.
  std::vector<uint32_t> c(6, 0xFF000000u);
  // Pixel 0 lies in the left block; the third column stays black, so any red leaking into the
  // partial block would show there.
  c[0] = 0xFFFF0000u;
  const TZelPictureBase src = ConvertTo(BgraPicture(c, 3, 2), PFMT_RGB24);
  const TZelPictureBase dst = ConvertTo(src, PFMT_YUVJ420P);
  // U: -0.169 * 255 / 4 = -10.8 -> 117; V: 127.5 / 4 = 31.9 -> 160; the partial block is black.
  EXPECT_EQ(YuvAt(dst, 0, 0), (std::array<int, 3>{76, 117, 160}));
  EXPECT_EQ(YuvAt(dst, 2, 1), (std::array<int, 3>{0, 128, 128}));
  // 4:1:0: sixteen pixels, one of them white, studio range.
  std::vector<uint32_t> w16(16, 0xFF000000u);
  // Index 5 in a picture 4 wide is pixel (1, 1), inside the block rather than at its corner.
  w16[5] = 0xFFFFFFFFu;
  const TZelPictureBase d410 = ConvertTo(ConvertTo(BgraPicture(w16, 4, 4), PFMT_RGB24), PFMT_YUV410P);
  // White and black are both neutral, so their mean must stay 128; a sum over sixteen pixels with
  // a wrong divisor or offset would move it.
  EXPECT_EQ(*d410.plane_pointer(1, 0, 0), 128);
  EXPECT_EQ(*d410.plane_pointer(0, 1, 1), 235);
}

// Checks byte positions in packed and interleaved layouts against samples whose values are known.
TEST(RgbToYuv, PackedLayoutsPutEachSampleInItsByte) {
  // Two pixels: white and black, alpha 0x40 and 0x80.
  const TZelPictureBase src = BgraPicture({0x40FFFFFFu, 0x80000000u, 0x40FFFFFFu, 0x80000000u}, 2, 2);
  struct Case {
    EPixelFormat fmt;
    std::vector<int> bytes;  // first bytes of line 0
  };
  // YUYV and UYVY share one U and one V between two pixels, while AYUV holds four bytes for each
  // pixel, alpha first. Both colours have U = V = 128, so these rows fix the places of luma and
  // alpha but cannot show U and V swapped.
  const Case cases[] = {
      {PFMT_YUYV422, {235, 128, 16, 128}},
      {PFMT_UYVY422, {128, 235, 128, 16}},
      {PFMT_AYUV, {0x40, 235, 128, 128, 0x80, 16, 128, 128}},
  };
  for (const Case& c : cases) {
    const TZelPictureBase dst = ConvertTo(src, c.fmt);
    ASSERT_FALSE(dst.is_empty()) << Name(c.fmt);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(dst.data[0][i], c.bytes[i]) << Name(c.fmt) << " byte " << i;
  }
  // NV12 interleaves U, V; NV21 V, U.
  const TZelPictureBase red = Solid(PFMT_BGRA32, 2, 2, 0xFFFF0000u);
  const TZelPictureBase nv12 = ConvertTo(red, PFMT_NV12), nv21 = ConvertTo(red, PFMT_NV21);
  const TZelPictureBase p444 = ConvertTo(red, PFMT_YUV444P);
  EXPECT_EQ(nv12.data[1][0], p444.data[1][0]);
  EXPECT_EQ(nv12.data[1][1], p444.data[2][0]);
  EXPECT_EQ(nv21.data[1][0], p444.data[2][0]);
  EXPECT_EQ(nv21.data[1][1], p444.data[1][0]);
}

// Overlays: the source's alpha (scaled by the master alpha) weighs it over the destination.
TEST(RgbToYuv, AlphaOverLaysTheSourceOverTheDestination) {
  const int w = 6, h = 4;
  struct Case {
    uint8_t alpha, main_alpha;
    // Expected luma, chroma and alpha plane where the destination held 100, 100 and 50 and
    // the source is white: weight w = ((main_alpha + 1) * alpha) >> 8, (w * new + (256 - w) * old) >> 8.
    int luma, chroma, alpha_plane;
  };
  // Half alpha with full master: w = (256 * 128) >> 8 = 128, luma = (128 * 235 + 128 * 100) >> 8 =
  // 167. The opaque row does not follow the formula: w = 255 would give (255 * 235 + 100) >> 8 =
  // 234, yet 235 is expected, so an opaque pixel has to replace the old one outright.
  const Case cases[] = {
      {0, 255, 100, 100, 50},     // transparent
      {255, 255, 235, 128, 255},  // opaque
      {255, 0, 100, 100, 50},     // no master alpha
      {128, 255, (128 * 235 + 128 * 100) >> 8, (128 * 128 + 128 * 100) >> 8, (128 * 255 + 128 * 50) >> 8},
      {255, 127, (127 * 235 + 129 * 100) >> 8, (127 * 128 + 129 * 100) >> 8, (127 * 255 + 129 * 50) >> 8},
  };
  for (EPixelFormat src_fmt : {PFMT_BGRA32, PFMT_ARGB32})
    for (ESimdForm form : {ESimdForm::Plain, ESimdForm::SSSE3, ESimdForm::AVX2})
      for (const Case& c : cases) {
        // alpha is widened to uint32_t before the shift; as a promoted int, 255 << 24 would not
        // fit.
        TZelPictureBase src = ConvertTo(
            BgraPicture(std::vector<uint32_t>(w * h, (uint32_t{c.alpha} << 24) | 0xFFFFFF), w, h), src_fmt);
        src.blend_mode = BM_ALPHAOVER;
        src.main_alpha = c.main_alpha;
        TZelPictureBase dst;
        ASSERT_TRUE(dst.alloc(w, h, PFMT_YUV420P, true));
        // Order matters: the alpha plane is filled second, so its 50 stands whatever the first
        // fill covered.
        std::memset(dst.data[0], 100, static_cast<size_t>(dst.buffer_size));
        std::memset(dst.data[3], 50, static_cast<size_t>(dst.linesize[3]) * h);
        TRGBToYUVTable conv(src_fmt, PFMT_YUV420P, 0, 1, 1, YUVSTD_SMPTE_170M, form);
        conv.Convert(src, dst, 0, h);
        SCOPED_TRACE(::testing::Message() << Name(src_fmt) << " alpha " << int(c.alpha) << " master "
                                          << int(c.main_alpha) << " form " << int(form));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            EXPECT_EQ(*dst.plane_pointer(0, x, y), c.luma);
            EXPECT_EQ(*dst.plane_pointer(3, x, y), c.alpha_plane);
          }
        // One chroma sample from the inside and one from the last block; source and destination
        // are uniform, so every block should hold the same value.
        EXPECT_EQ(*dst.plane_pointer(1, 2, 2), c.chroma);
        EXPECT_EQ(*dst.plane_pointer(2, 5, 3), c.chroma);
      }
  // Without BM_ALPHAOVER the picture is converted and its alpha copied.
  TZelPictureBase src = BgraPicture(std::vector<uint32_t>(w * h, 0x10FFFFFFu), w, h);
  src.blend_mode = BM_ALPHAIGNORE;
  const TZelPictureBase plain = ConvertTo(src, PFMT_YUV420P, 0xCD, true);
  EXPECT_EQ(*plain.plane_pointer(0, 1, 1), 235);
  EXPECT_EQ(*plain.plane_pointer(3, 1, 1), 0x10);
}

// A band ending inside a block row leaves it to the next band; the picture's own last line
// is converted.
TEST(RgbToYuv, BandsConvertWholeBlockRows) {
  const int w = 5, h = 5;
  const TZelPictureBase src = Solid(PFMT_BGRA32, w, h, 0xFFFFFFFFu);
  auto conv = TColorConverters::Converter(PFMT_BGRA32, PFMT_YUV420P);
  ASSERT_TRUE(conv && conv->Ready());
  TZelPictureBase dst;
  ASSERT_TRUE(dst.alloc(w, h, PFMT_YUV420P));
  // The value 7 marks what no band has written yet.
  std::memset(dst.data[0], 7, static_cast<size_t>(dst.buffer_size));
  conv->Convert(src, dst, 0, 3);
  EXPECT_EQ(*dst.plane_pointer(0, 4, 1), 235);
  EXPECT_EQ(*dst.plane_pointer(0, 0, 2), 7);
  EXPECT_EQ(*dst.plane_pointer(1, 0, 2), 7);
  conv->Convert(src, dst, 2, 3);  // lines 2 to 4, the last one alone at the bottom
  for (int y = 0; y < h; ++y) EXPECT_EQ(*dst.plane_pointer(0, 4, y), 235) << y;
  EXPECT_EQ(*dst.plane_pointer(1, 4, 4), 128);
}

// The plain form is the yardstick: each supported vector form must write the same bytes, blended
// or not.
TEST(RgbToYuv, VectorFormsWriteThePlainBytes) {
  // Widths just below, at and above 16 reach the code for leftover pixels, and odd heights leave a
  // last line without a partner.
  const int sizes[][2] = {{1, 1}, {2, 2}, {8, 2}, {15, 3}, {16, 4}, {17, 5}, {33, 7}, {130, 11}};
  for (EPixelFormat src_fmt : {PFMT_RGB24, PFMT_BGR24, PFMT_ARGB32, PFMT_ABGR32, PFMT_RGBA32, PFMT_BGRA32})
    for (EPixelFormat dst_fmt : {PFMT_YUV420P, PFMT_YUVJ420P})
      for (auto [w, h] : sizes)
        for (bool blend : {false, true}) {
          TZelPictureBase src =
              ConvertTo(BgraPicture(RandomColours(w, h, w * 31 + h, 1, true), w, h), src_fmt);
          src.blend_mode = blend ? BM_ALPHAOVER : BM_ALPHAIGNORE;
          // A master alpha below 255 makes the scaling of alpha part of the blend: alpha 255 gives
          // w = (201 * 255) >> 8 = 200.
          src.main_alpha = 200;
          auto run = [&](ESimdForm form) {
            TRGBToYUVTable conv(src_fmt, dst_fmt, 0, 1, 1, YUVSTD_ITU_709, form);
            TZelPictureBase dst;
            EXPECT_TRUE(dst.alloc(w, h, dst_fmt, blend));
            // The varying fill, the same in every run, makes a blend that reads the wrong
            // destination byte visible, which a constant fill would hide.
            for (int i = 0; i < dst.buffer_size; ++i) dst.data[0][i] = static_cast<uint8_t>(i * 7);
            if (dst.data[3]) std::memset(dst.data[3], 90, static_cast<size_t>(dst.linesize[3]) * h);
            conv.Convert(src, dst, 0, h);
            return std::pair{conv.SimdForm(), PlaneBytes(dst)};
          };
          const auto [plain_form, expected] = run(ESimdForm::Plain);
          // If Plain silently ran a vector form, the expected bytes would prove nothing.
          ASSERT_EQ(plain_form, ESimdForm::Plain);
          for (ESimdForm form : {ESimdForm::SSE2, ESimdForm::SSSE3, ESimdForm::AVX2}) {
            if (!SimdFormSupported(form)) continue;
            const auto [used, bytes] = run(form);
            const bool bits24 = src_fmt == PFMT_RGB24 || src_fmt == PFMT_BGR24;
            if (form == ESimdForm::SSE2 && bits24) {  // 24-bit pixels have no SSE2 form
              EXPECT_EQ(used, ESimdForm::Plain);
              continue;
            }
            // Checked before the bytes: a form that fell back to Plain would match trivially.
            EXPECT_EQ(used, form);
            EXPECT_EQ(bytes, expected) << Name(src_fmt) << " -> " << Name(dst_fmt) << " " << w << "x" << h
                                       << " form " << int(used) << " blend " << blend;
          }
        }
}

// One converter serves several threads at the same time, each on its own band, and the result must
// equal a conversion in one go.
TEST(RgbToYuv, BandsOnSeveralThreadsGiveTheWholePicture) {
  const int w = 211, h = 97;
  for (EPixelFormat src_fmt : {PFMT_BGRA32, PFMT_RGB565LE, PFMT_PAL8})
    for (EPixelFormat dst_fmt : {PFMT_YUV420P, PFMT_YUV410P, PFMT_YUYV422}) {
      const TZelPictureBase src = ConvertTo(BgraPicture(RandomColours(w, h, 5, 3), w, h), src_fmt);
      const std::vector<uint8_t> whole = PlaneBytes(ConvertTo(src, dst_fmt));
      auto conv = TColorConverters::Converter(src_fmt, dst_fmt);
      TZelPictureBase dst;
      ASSERT_TRUE(dst.alloc(w, h, dst_fmt));
      std::vector<std::thread> threads;
      // Twelve is a multiple of the 4-line blocks of 4:1:0 and the 2-line blocks of 4:2:0, so no
      // band stops inside a block row. With 97 lines the ninth band starts at 96 and asks for 12
      // lines where one is left; Convert has to stop at the picture's end.
      for (int band = 0; band < h; band += 12)
        threads.emplace_back([&, band] { conv->Convert(src, dst, band, 12); });
      // The threads must finish before dst is read, and a joinable std::thread may not be
      // destroyed.
      for (auto& t : threads) t.join();
      EXPECT_EQ(PlaneBytes(dst), whole) << Name(src_fmt) << " -> " << Name(dst_fmt);
    }
}

// libswscale with area averaging and exact rounding computes the same chroma means.
TEST(RgbToYuv, AgreesWithLibswscale) {
  const int w = 96, h = 54;
  const TZelPictureBase bgra = BgraPicture(RandomColours(w, h, 11), w, h);
  for (EPixelFormat src_fmt : {PFMT_RGB24, PFMT_BGRA32})
    for (EPixelFormat dst_fmt : {PFMT_YUV420P, PFMT_YUVJ420P}) {
      const TZelPictureBase src = ConvertTo(bgra, src_fmt);
      const TZelPictureBase ours = ConvertTo(src, dst_fmt);
      const bool full = dst_fmt == PFMT_YUVJ420P;
      // The target is plain YUV420P for both ranges; the range is chosen by
      // sws_setColorspaceDetails.
      SwsContext* ctx = sws_getContext(w, h, AVPixelFormat(src.ff_pixfmt()), w, h, AV_PIX_FMT_YUV420P,
                                       SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
      ASSERT_NE(ctx, nullptr);
      const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
      // The source is full range (1) and the target follows dst_fmt. Brightness is 0, and contrast
      // and saturation are 1.0 in 16.16 fixed point, so nothing but the matrix acts.
      sws_setColorspaceDetails(ctx, coefs, 1, coefs, full ? 1 : 0, 0, 1 << 16, 1 << 16);
      TZelPictureBase theirs;
      ASSERT_TRUE(theirs.alloc(w, h, PFMT_YUV420P));
      const uint8_t* planes[4] = {src.data[0], nullptr, nullptr, nullptr};
      int strides[4] = {src.linesize[0], 0, 0, 0};
      uint8_t* out[4] = {theirs.data[0], theirs.data[1], theirs.data[2], nullptr};
      int out_strides[4] = {theirs.linesize[0], theirs.linesize[1], theirs.linesize[2], 0};
      sws_scale(ctx, planes, strides, 0, h, out, out_strides);
      sws_freeContext(ctx);
      int worst[3] = {0, 0, 0};
      // Each picture is walked with its own linesize, since the two may pad their lines
      // differently.
      for (int n = 0; n < 3; ++n)
        for (int y = 0; y < ours.plane_height(n); ++y)
          for (int x = 0; x < ours.plane_width(n); ++x)
            worst[n] = std::max(worst[n], std::abs(ours.data[n][y * ours.linesize[n] + x] -
                                                   theirs.data[n][y * theirs.linesize[n] + x]));
      SCOPED_TRACE(::testing::Message() << Name(src_fmt) << " -> " << Name(dst_fmt));
      EXPECT_LE(worst[0], 1);
      EXPECT_LE(worst[1], 1);
      EXPECT_LE(worst[2], 1);
    }
}

// RGB -> YUV -> RGB through the registry comes back within 2 per channel for every 8-bit
// layout on both sides; colours are constant over 4 x 4 blocks so that no chroma layout
// loses anything, and the picture's odd size leaves partial blocks at both edges.
TEST(RgbToYuv, RoundTripsEveryEightBitLayoutPair) {
  const int w = 23, h = 13;
  const std::vector<uint32_t> colours = RandomColours(w, h, 21, 4);
  const TZelPictureBase bgra = BgraPicture(colours, w, h);
  int pairs = 0;
  for (int s = 1; s < PIXEL_FORMAT_COUNT; ++s)
    for (int d = 1; d < PIXEL_FORMAT_COUNT; ++d) {
      const EPixelFormat rgb = static_cast<EPixelFormat>(s), yuv = static_cast<EPixelFormat>(d);
      const TPixelFormatInformation &ri = PixelFormatInfo(rgb), &yi = PixelFormatInfo(yuv);
      // cbits == 8 leaves out layouts such as RGB565, whose own loss would exceed the bound of 2.
      if (ri.color_space != CS_RGB || ri.cbits != 8 || ri.pixel_type == PT_PALETTE) continue;
      if ((yi.color_space != CS_YUV && yi.color_space != CS_YUVJ) || yi.cbits != 8) continue;
      // The trip needs both directions, so a pair with one of them missing is not counted.
      if (!TColorConverters::CanConvert(rgb, yuv) || !TColorConverters::CanConvert(yuv, rgb)) continue;
      SCOPED_TRACE(::testing::Message() << Name(rgb) << " -> " << Name(yuv));
      const TZelPictureBase src = ConvertTo(bgra, rgb);
      const TZelPictureBase mid = ConvertTo(src, yuv);
      ASSERT_FALSE(mid.is_empty()) << "no ready converter";
      const TZelPictureBase back = ConvertTo(mid, rgb);
      ASSERT_FALSE(back.is_empty()) << "no ready converter back";
      const TZelPictureBase out = ConvertTo(back, PFMT_BGRA32);
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // BGRA lies in memory as B, G, R, A, and the low byte of c is blue, so byte k matches
          // bits 8 * k and up.
          const uint8_t* p = out.data[0] + y * out.linesize[0] + 4 * x;
          const uint32_t c = colours[static_cast<size_t>(y) * w + x];
          for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - int((c >> (8 * k)) & 0xFF)));
        }
      EXPECT_LE(worst, 2);
      ++pairs;
    }
  // Six packed layouts and planar GBRP against the 8-bit YUV layouts.
  EXPECT_GE(pairs, 7 * 14);
}

}  // namespace
}  // namespace zel
