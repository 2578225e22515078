/*
 * Converts small pictures between RGB layouts and palettes and compares the resulting bytes with
 * hand-written values, with libavutil's reading of the same memory, or with a second conversion.
 * Conversions mostly go through ConvertTo, which returns an empty picture when no converter is
 * ready. Line padding is left out of the comparisons, since its content is not defined. The later
 * tests cover what a byte table cannot: palettes travelling with their picture, one converter
 * shared by threads, and alpha kept in a separate plane.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "picture/pixel_layout.h"
#include "picture/rgb_to_rgb_converter.h"
#include "rgb_fixtures.h"

namespace zel {
namespace {

using test::BgraPicture;
using test::ConvertTo;
using test::Name;
using test::PlaneBytes;
using test::RandomColours;

// Makes a one-line picture by copying the bytes into plane 0 alone, so it suits packed layouts,
// and the bytes must fit in one line.
TZelPictureBase FromBytes(EPixelFormat fmt, const std::vector<uint8_t>& bytes, int w) {
  TZelPictureBase p;
  EXPECT_TRUE(p.alloc(w, 1, fmt));
  std::memcpy(p.data[0], bytes.data(), bytes.size());
  return p;
}

TEST(RgbRepack, BytesOfEachLayout) {
  struct Case {
    EPixelFormat src;
    std::vector<uint8_t> in;
    int w;
    EPixelFormat dst;
    std::vector<uint8_t> out;
  };
  // Inputs and outputs are in memory order. Pure blue in RGB565LE is the word 0x001F, stored as 1F
  // 00; BGR565LE puts blue in the top five bits, 0xF800, stored as 00 F8. Going to 16 bits repeats
  // the byte, 0x12 becoming 0x1212, while going back keeps the high byte, so 0x34FF gives 0x34 and
  // is not rounded up.
  const Case cases[] = {
      {PFMT_BGRA32, {1, 2, 3, 4}, 1, PFMT_RGBA32, {3, 2, 1, 4}},
      {PFMT_ARGB32, {4, 3, 2, 1}, 1, PFMT_ABGR32, {4, 1, 2, 3}},
      {PFMT_ARGB32, {4, 3, 2, 1}, 1, PFMT_RGB24, {3, 2, 1}},
      {PFMT_RGB24, {3, 2, 1}, 1, PFMT_BGRA32, {1, 2, 3, 255}},
      {PFMT_RGB555LE, {0xFF, 0x7F}, 1, PFMT_BGRA32, {255, 255, 255, 255}},
      {PFMT_RGB555LE, {0x1F, 0x00}, 1, PFMT_BGRA32, {255, 0, 0, 255}},
      {PFMT_RGB555LE, {0x00, 0x7C}, 1, PFMT_ARGB32, {255, 255, 0, 0}},
      {PFMT_BGRA32, {255, 0, 0, 255}, 1, PFMT_RGB565LE, {0x1F, 0x00}},
      {PFMT_BGRA32, {255, 0, 0, 255}, 1, PFMT_BGR565LE, {0x00, 0xF8}},
      {PFMT_BGRA32, {255, 0, 0, 255}, 1, PFMT_RGB565BE, {0x00, 0x1F}},
      {PFMT_BGRA32, {0, 0, 255, 255}, 1, PFMT_RGB555LE, {0x00, 0x7C}},
      {PFMT_BGRA32, {0, 0, 255, 255}, 1, PFMT_RGB8, {0xC0}},
      {PFMT_BGRA32, {0, 0, 255, 255}, 1, PFMT_BGR8, {0x07}},
      {PFMT_BGRA32, {0, 0, 255, 255}, 1, PFMT_RGB4_BYTE, {0x08}},
      // Two pixels, red then blue: the first in the high half of the byte.
      {PFMT_BGRA32, {0, 0, 255, 255, 255, 0, 0, 255}, 2, PFMT_RGB4, {0x81}},
      {PFMT_BGRA32, {0, 0, 255, 255, 255, 0, 0, 255}, 2, PFMT_BGR4, {0x18}},
      {PFMT_BGRA32, {0x56, 0x34, 0x12, 0x80}, 1, PFMT_RGB48BE, {0x12, 0x12, 0x34, 0x34, 0x56, 0x56}},
      {PFMT_BGRA32,
       {0x56, 0x34, 0x12, 0x80},
       1,
       PFMT_BGRA64LE,
       {0x56, 0x56, 0x34, 0x34, 0x12, 0x12, 0x80, 0x80}},
      {PFMT_RGB48LE, {0x00, 0x12, 0xFF, 0x34, 0x80, 0x56}, 1, PFMT_BGR24, {0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    const TZelPictureBase src = FromBytes(c.src, c.in, c.w);
    const TZelPictureBase dst = ConvertTo(src, c.dst, 0);
    ASSERT_FALSE(dst.is_empty()) << Name(c.src) << " -> " << Name(c.dst);
    const std::vector<uint8_t> got(dst.data[0], dst.data[0] + c.out.size());
    EXPECT_EQ(got, c.out) << Name(c.src) << " -> " << Name(c.dst);
  }
}

// Every RGB layout is written where libavutil reads it, and reads back as written.
TEST(RgbRepack, EveryLayoutAsLibavutilReadsIt) {
  // An odd width leaves layouts that pack two pixels in a byte with a half-used last byte, and
  // gives wide loops a remainder to handle.
  const int w = 13, h = 3;
  const std::vector<uint32_t> colours = RandomColours(w, h, 17);
  const TZelPictureBase bgra = BgraPicture(colours, w, h);
  for (int f = 1; f < PIXEL_FORMAT_COUNT; ++f) {
    const EPixelFormat fmt = static_cast<EPixelFormat>(f);
    const TPixelFormatInformation& info = PixelFormatInfo(fmt);
    if (info.color_space != CS_RGB || info.pixel_type == PT_PALETTE) continue;
    SCOPED_TRACE(Name(fmt));
    const TZelPictureBase out = ConvertTo(bgra, fmt);
    ASSERT_FALSE(out.is_empty());
    const TPixelLayout& layout = PixelLayout(fmt);
    const bool dithered = fmt == PFMT_RGB8 || fmt == PFMT_BGR8;
    // A negative ff_pixfmt means libavutil has no such format; that layout is then checked only
    // through ReadSample.
    const AVPixFmtDescriptor* d =
        info.ff_pixfmt >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(info.ff_pixfmt)) : nullptr;
    for (int y = 0; y < h; ++y)
      for (int c = 0; c < 3; ++c) {
        std::vector<uint16_t> theirs(w);
        if (d) {
          const uint8_t* data[4] = {out.data[0], out.data[1], out.data[2], out.data[3]};
          // The final 2 asks for 16-bit elements, matching the vector, so samples deeper than 8
          // bits arrive whole. Components 0, 1 and 2 are red, green and blue, the order of c.
          av_read_image_line2(theirs.data(), data, out.linesize.data(), d, 0, y, c, w, 0, 2);
        }
        for (int x = 0; x < w; ++x) {
          const uint32_t v8 = (colours[y * w + x] >> (16 - 8 * c)) & 0xFF;
          const int plane = layout.comp[c].plane;
          const uint32_t ours = ReadSample(layout, c, out.data[plane] + y * out.linesize[plane], x);
          const uint32_t want = NarrowFrom8(v8, layout.comp[c].depth);
          if (dithered) {
            // Dithering may lift a sample by one step but never lower it.
            EXPECT_TRUE(ours == want || ours == want + 1) << x << "," << y << " channel " << c;
          } else {
            EXPECT_EQ(ours, want) << x << "," << y << " channel " << c;
          }
          // ReadSample relies on the project's own layout table, so a wrong entry there could
          // agree with a converter using the same table; libavutil gives an independent answer.
          if (d) {
            EXPECT_EQ(theirs[x], ours) << "libavutil reads another sample at " << x << "," << y;
          }
        }
      }
    // Read back: each channel as its depth keeps it.
    if (dithered) continue;
    const TZelPictureBase back = ConvertTo(out, PFMT_BGRA32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint32_t v8 = (colours[y * w + x] >> (16 - 8 * c)) & 0xFF;
          const int depth = layout.comp[c].depth;
          // BGRA bytes run opposite to c, so red (c = 0) is at offset 2 and blue at 0. Bits lost
          // in a shallow layout stay lost, hence the expected value makes the same round trip.
          EXPECT_EQ(back.data[0][y * back.linesize[0] + 4 * x + 2 - c],
                    WidenTo8(NarrowFrom8(v8, depth), depth));
        }
  }
}

TEST(RgbRepack, PalettesExpandThroughTheirEntries) {
  for (EPixelFormat pal : {PFMT_PAL2, PFMT_PAL4, PFMT_PAL8}) {
    const int n = 1 << PixelFormatInfo(pal).cbits;
    TZelPictureBase src;
    ASSERT_TRUE(src.alloc(5, 2, pal));
    for (int i = 0; i < n; ++i) {
      // The first byte equals the index, which makes every entry distinct, and alpha runs from 100
      // to at most 163, so a converter that forces alpha to 255 fails.
      const uint8_t e[4] = {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i), uint8_t(100 + i / 4)};
      std::memcpy(src.data[1] + 4 * i, e, 4);
    }
    // Indexes beyond the palette wrap to its size.
    const uint8_t idx[5] = {0, 1, 3, uint8_t(n + 2), 255};
    for (int y = 0; y < 2; ++y) std::memcpy(src.data[0] + y * src.linesize[0], idx, 5);
    const TZelPictureBase dst = ConvertTo(src, PFMT_BGRA32);
    for (int x = 0; x < 5; ++x) {
      // With 16 entries, for example, index 18 reads entry 2 and 255 reads entry 15.
      const int e = idx[x] & (n - 1);
      EXPECT_EQ(0, std::memcmp(dst.data[0] + dst.linesize[0] + 4 * x, src.data[1] + 4 * e, 4))
          << Name(pal) << x;
    }
    // Into 16 bits through the same entries.
    const TZelPictureBase rgb565 = ConvertTo(src, PFMT_RGB565LE);
    // Direct conversion must match going through BGRA32 first, so both paths have to narrow the
    // colours alike.
    EXPECT_EQ(PlaneBytes(rgb565), PlaneBytes(ConvertTo(dst, PFMT_RGB565LE))) << Name(pal);
  }
}

// A picture of at most 256 colours survives the octree and the lookup unchanged, and the
// destination carries the palette.
TEST(RgbRepack, QuantisingToEightBitsKeepsFewColours) {
  const int w = 37, h = 21;
  std::vector<uint32_t> colours = RandomColours(w, h, 8, 3);  // 13 x 7 blocks: 91 colours
  const TZelPictureBase src = BgraPicture(colours, w, h);
  const TZelPictureBase pal = ConvertTo(src, PFMT_PAL8);
  ASSERT_FALSE(pal.is_empty());
  // Only the colours are compared, never the indexes, so the quantiser may order its palette
  // freely as long as indexes and entries agree.
  const TZelPictureBase back = ConvertTo(pal, PFMT_BGRA32);
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(0, std::memcmp(back.data[0] + y * back.linesize[0], &colours[y * w], 4 * w)) << "line " << y;
}

// The dithered 3:3:2 layouts and the palette expansion keep no state between lines or calls:
// bands converted on several threads give the whole picture.
TEST(RgbRepack, BandsOnSeveralThreadsGiveTheWholePicture) {
  const int w = 150, h = 64;
  const TZelPictureBase bgra = BgraPicture(RandomColours(w, h, 4, 2), w, h);
  const TZelPictureBase pal = ConvertTo(bgra, PFMT_PAL8);
  for (auto [src, fmt] :
       {std::pair{&bgra, PFMT_RGB8}, std::pair{&bgra, PFMT_BGR4}, std::pair{&pal, PFMT_RGB24}}) {
    const std::vector<uint8_t> whole = PlaneBytes(ConvertTo(*src, fmt));
    // One converter object serves all the threads, so Convert must not keep scratch data in its
    // members.
    auto conv = TColorConverters::Converter(src->pixel_format, fmt);
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(w, h, fmt));
    std::vector<std::thread> threads;
    // The eight bands cover separate lines, so no two threads write the same pixels. The band
    // number is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives the joins.
    for (int band = 0; band < h; band += 8)
      threads.emplace_back([&, band] { conv->Convert(*src, dst, band, 8); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(PlaneBytes(dst), whole) << Name(src->pixel_format) << " -> " << Name(fmt);
  }
}

TEST(RgbRepack, AlphaPlaneOfLayoutsWithoutAlpha) {
  // The colours are 0xAARRGGBB, so the alphas are 0x10 and 0x80. RGB24 has no room for them, and
  // they must land in the separate plane requested by the last argument below.
  const TZelPictureBase src = BgraPicture({0x10203040u, 0x80FFFFFFu}, 2, 1);
  const TZelPictureBase dst = ConvertTo(src, PFMT_RGB24, 0, true);
  ASSERT_TRUE(dst.has_alpha_plane());
  EXPECT_EQ(dst.data[3][0], 0x10);
  EXPECT_EQ(dst.data[3][1], 0x80);
  // And back: the alpha plane becomes the pixels' alpha.
  const TZelPictureBase back = ConvertTo(dst, PFMT_BGRA32);
  // Without an alpha plane these bytes would be 255, as the RGB24 case in the first table shows.
  EXPECT_EQ(back.data[0][3], 0x10);
  EXPECT_EQ(back.data[0][7], 0x80);
}

}  // namespace
}  // namespace zel
