/*
 * Checks that YUV and palette pictures convert to planar YUV with the expected sample values. Test
 * pictures start as BGRA or as hand-filled planes, pass through ConvertTo into the wanted layout,
 * and are compared as bytes with PlaneBytes or sample by sample. Deepen supplies the sources with
 * more than 8 bits per sample by widening an 8-bit 4:2:0 picture. The last test calls one shared
 * converter directly from several threads, each with its own band of lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "picture/palette_to_yuv_converter.h"
#include "picture/pixel_layout.h"
#include "picture/range_tables.h"
#include "picture/yuv_to_yuv_converter.h"
#include "rgb_fixtures.h"

namespace zel {
namespace {

using test::BgraPicture;
using test::ConvertTo;
using test::Name;
using test::PlaneBytes;
using test::RandomColours;

// An 8-bit YUV 4:2:0 picture moved into a planar layout of deeper samples, by hand.
TZelPictureBase Deepen(const TZelPictureBase& p420, EPixelFormat fmt) {
  const TPixelFormatInformation& info = PixelFormatInfo(fmt);
  const TPixelLayout& layout = PixelLayout(fmt);
  TZelPictureBase out;
  // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and cannot be
  // used in a function that returns a picture.
  EXPECT_TRUE(out.alloc(p420.width, p420.height, fmt));
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < out.plane_height(c); ++y)
      for (int x = 0; x < out.plane_width(c); ++x) {
        // The 4:2:0 sample that covers this one.
        const int lx = x << (c ? info.x_chroma_shift : 0), ly = y << (c ? info.y_chroma_shift : 0);
        // plane_pointer takes picture coordinates for chroma planes too, which is why x and y were
        // scaled up first: chroma sample 5 of a 4:4:4 plane asks for pixel 5 and gets 4:2:0 sample
        // 2.
        const uint8_t v = *p420.plane_pointer(c, lx, ly);
        // The 8-bit value goes into the top bits, so narrowing the sample gives it back exactly:
        // 235 becomes 940 in 10 bits, and 940 >> 2 is 235.
        WriteSample(layout, c, out.data[c] + y * out.linesize[c], x, uint32_t{v} << (info.cbits - 8));
      }
  return out;
}

// Every YUV layout of the same picture (colours constant over 4 x 4 blocks) gives the same
// 4:2:0 picture; full-range layouts give it through the range tables.
TEST(YuvLayout, EveryLayoutGivesTheSame420Picture) {
  // Colours are constant over 4 x 4 blocks, so a chroma sample shared by two or four pixels
  // averages equal values and no layout loses anything on the way.
  const int w = 22, h = 10;
  const TZelPictureBase bgra = BgraPicture(RandomColours(w, h, 9, 4), w, h);
  const TZelPictureBase expected = ConvertTo(bgra, PFMT_YUV420P);
  const TZelPictureBase full = ConvertTo(bgra, PFMT_YUVJ420P);
  for (int f = 1; f < PIXEL_FORMAT_COUNT; ++f) {
    const EPixelFormat fmt = static_cast<EPixelFormat>(f);
    const TPixelFormatInformation& info = PixelFormatInfo(fmt);
    if ((info.color_space != CS_YUV && info.color_space != CS_YUVJ) || info.pixel_type == PT_PALETTE)
      continue;
    SCOPED_TRACE(Name(fmt));
    ASSERT_TRUE(TYUVtoYUVConverter::CanConvert(fmt, PFMT_YUV420P));
    const bool j = info.color_space == CS_YUVJ;
    // Deeper layouts are built from the 4:2:0 picture of their own range; a full-range layout
    // filled with studio samples would be squeezed a second time.
    TZelPictureBase src = info.cbits == 8 ? ConvertTo(bgra, fmt) : Deepen(j ? full : expected, fmt);
    ASSERT_FALSE(src.is_empty());
    const TZelPictureBase out = ConvertTo(src, PFMT_YUV420P);
    ASSERT_FALSE(out.is_empty());
    if (!j) {
      EXPECT_EQ(PlaneBytes(out), PlaneBytes(expected));
      continue;
    }
    // Full range: the studio samples of the full-range ones.
    const TRangeTables& t = RangeTables();
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < out.plane_height(c); ++y)
        for (int x = 0; x < out.plane_width(c); ++x) {
          const uint8_t f8 = full.data[c][y * full.linesize[c] + x];
          // Luma and chroma need separate tables because their studio spans differ: a full-range
          // 255 becomes 235 as luma but 239 as chroma.
          EXPECT_EQ(out.data[c][y * out.linesize[c] + x], c ? t.CFullToStudio[f8] : t.YFullToStudio[f8]);
        }
  }
  EXPECT_FALSE(TYUVtoYUVConverter::CanConvert(PFMT_YUVPAL8, PFMT_YUV420P));
  EXPECT_FALSE(TYUVtoYUVConverter::CanConvert(PFMT_YUV422P, PFMT_YUV444P));
}

TEST(YuvLayout, ChromaIsAveragedWithTruncation) {
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(3, 3, PFMT_YUV444P, true));
  // The sums are picked to leave a remainder: 10 + 11 + 12 + 14 = 47 gives 11 when truncated but
  // 12 when rounded, and 50 + 51 gives 50 rather than 51.
  const uint8_t u[3][3] = {{10, 11, 50}, {12, 14, 51}, {90, 91, 200}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      src.data[0][y * src.linesize[0] + x] = static_cast<uint8_t>(20 * y + x);
      src.data[1][y * src.linesize[1] + x] = u[y][x];
      // V is U turned by 180 degrees, so its first block averages 200, 91, 51 and 14 to 89, and
      // swapped chroma planes cannot pass unnoticed.
      src.data[2][y * src.linesize[2] + x] = u[2 - y][2 - x];
      src.data[3][y * src.linesize[3] + x] = static_cast<uint8_t>(x + y);
    }
  }
  const TZelPictureBase out = ConvertTo(src, PFMT_YUV420P, 0xCD, true);
  // (10 + 11 + 12 + 14) >> 2; the right column's blocks have two and one samples.
  EXPECT_EQ(out.data[1][0], 11);
  EXPECT_EQ(out.data[1][1], (50 + 51) / 2);
  EXPECT_EQ(out.data[1][out.linesize[1]], (90 + 91) / 2);
  EXPECT_EQ(out.data[1][out.linesize[1] + 1], 200);
  EXPECT_EQ(out.data[2][0], (200 + 91 + 51 + 14) / 4);
  // Luma and alpha keep full resolution and are copied: pixel (2, 2) has luma 20 * 2 + 2 = 42, and
  // pixel (1, 2) has alpha 1 + 2 = 3.
  EXPECT_EQ(out.data[0][2 * out.linesize[0] + 2], 42);
  EXPECT_EQ(out.data[3][2 * out.linesize[3] + 1], 3);
  // A source without an alpha plane makes the destination's opaque.
  TZelPictureBase plain;
  ASSERT_TRUE(plain.alloc(3, 3, PFMT_NV21));
  std::memset(plain.data[0], 128, static_cast<size_t>(plain.buffer_size));
  // The destination is pre-filled with 0, so a 255 in its alpha plane must have been written by
  // the conversion.
  const TZelPictureBase opaque = ConvertTo(plain, PFMT_YUV420P, 0, true);
  EXPECT_EQ(opaque.data[3][2 * opaque.linesize[3] + 2], 255);

  // Full-range limits map to the studio limits.
  TZelPictureBase jpeg;
  ASSERT_TRUE(jpeg.alloc(2, 2, PFMT_YUVJ420P));
  std::memset(jpeg.data[0], 255, static_cast<size_t>(jpeg.buffer_size));
  const TZelPictureBase studio = ConvertTo(jpeg, PFMT_YUV420P);
  EXPECT_EQ(studio.data[0][0], 235);
  // 255 lies 127 above the chroma centre, and 127 * 224 / 255 = 111.6, which the table truncates
  // to 128 + 111 = 239, one below the studio limit of 240.
  EXPECT_EQ(studio.data[1][0], 239);
}

TEST(YuvLayout, PaletteToYuvUsesTheDestinationsRange) {
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(3, 3, PFMT_PAL8));
  // The second plane holds the palette, 256 entries of 4 bytes. Clearing it first leaves the
  // entries after the three below as transparent black.
  std::memset(src.data[1], 0, 1024);
  const uint8_t entries[3][4] = {{255, 255, 255, 255}, {0, 0, 255, 128}, {0, 0, 0, 0}};  // B, G, R, A
  std::memcpy(src.data[1], entries, sizeof(entries));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.data[0][y * src.linesize[0] + x] = static_cast<uint8_t>((x + y) % 3);
  struct Case {
    EPixelFormat dst;
    int white_y, black_y;
  };
  for (const Case& c :
       {Case{PFMT_YUV420P, 235, 16}, Case{PFMT_YUVJ420P, 255, 0}, Case{PFMT_YUV444P, 235, 16}}) {
    SCOPED_TRACE(Name(c.dst));
    auto conv = TColorConverters::Converter(PFMT_PAL8, c.dst);
    // Proves that the registry picks the palette converter for this pair, so the checks below
    // exercise that class.
    ASSERT_NE(dynamic_cast<TPaletteToYUVConverter*>(conv.get()), nullptr);
    const TZelPictureBase out = ConvertTo(src, c.dst, 0x77, true);
    EXPECT_EQ(*out.plane_pointer(0, 0, 0), c.white_y);
    EXPECT_EQ(*out.plane_pointer(0, 2, 0), c.black_y);
    EXPECT_EQ(*out.plane_pointer(3, 1, 0), 128);
    EXPECT_EQ(*out.plane_pointer(3, 1, 1), 0);
    // The same as converting the expanded picture.
    EXPECT_EQ(PlaneBytes(out), PlaneBytes(ConvertTo(ConvertTo(src, PFMT_BGRA32), c.dst, 0x77, true)));
    // Nothing beyond the picture is written: the padding keeps its fill.
    EXPECT_EQ(out.data[0][3], 0x77);
  }
  // AYUV entries in the layout's byte order: A, Y, U, V.
  const TZelPictureBase ayuv = ConvertTo(src, PFMT_AYUV);
  EXPECT_EQ(ayuv.data[0][4], 128);
  // Pixel 1 uses the red entry. Its studio luma is 16 + 0.299 * 219 = 81.5, stored as 81; full
  // range would give 76.
  EXPECT_EQ(ayuv.data[0][5], 81);
}

TEST(YuvLayout, BandsOnSeveralThreadsGiveTheWholePicture) {
  const int w = 99, h = 60;
  const TZelPictureBase bgra = BgraPicture(RandomColours(w, h, 2, 2), w, h);
  for (EPixelFormat fmt : {PFMT_YUV444P, PFMT_NV12, PFMT_YUYV422, PFMT_YUVJ422P}) {
    const TZelPictureBase src = ConvertTo(bgra, fmt);
    const std::vector<uint8_t> whole = PlaneBytes(ConvertTo(src, PFMT_YUV420P));
    auto conv = TColorConverters::Converter(fmt, PFMT_YUV420P);
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(w, h, PFMT_YUV420P));
    std::vector<std::thread> threads;
    for (int band = 0; band < h; band += 8)
      threads.emplace_back([&, band] { conv->Convert(src, dst, band, 8); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(PlaneBytes(dst), whole) << Name(fmt);
  }
}

}  // namespace
}  // namespace zel
