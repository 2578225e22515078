/*
 * Checks the lookup tables, level conversion, plane copying and alpha byte helpers on tiny
 * pictures whose results are known beforehand. The tables are probed at their ends and middle,
 * then whole-picture conversion is held to the same numbers. Odd sizes and pre-filled destinations
 * make a missed last column or row show.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "picture/range_tables.h"
#include "picture/zel_picture_base.h"

namespace zel {
namespace {

TEST(RangeTables, TellingValues) {
  const TRangeTables& t = RangeTables();
  struct Case {
    const uint8_t* table;
    int in, out;
  };
  // Chroma scales its signed distance from 128 and drops the fraction toward zero: 129 gives 128 +
  // 0.88, kept as 128, and 255 gives 128 + 111.6, kept as 239. Studio luma outside 16 to 235
  // clamps, so 5 gives 0.
  const Case cases[] = {
      {t.YFullToStudio, 0, 16},    {t.YFullToStudio, 255, 235}, {t.CFullToStudio, 0, 16},
      {t.CFullToStudio, 127, 128}, {t.CFullToStudio, 128, 128}, {t.CFullToStudio, 129, 128},
      {t.CFullToStudio, 255, 239}, {t.YStudioToFull, 16, 0},    {t.YStudioToFull, 17, 1},
      {t.YStudioToFull, 235, 255}, {t.YStudioToFull, 5, 0},     {t.YStudioToFull, 250, 255},
      {t.CStudioToFull, 16, 1},    {t.CStudioToFull, 128, 128}, {t.CStudioToFull, 240, 255}};
  for (const Case& c : cases) EXPECT_EQ(c.table[c.in], c.out) << c.in;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(SimdConstants) % 16, 0u);
  EXPECT_EQ(SimdConstants[0], 512);
  EXPECT_EQ(SimdConstants[15], 255);
}

TEST(LevelConversion, MapsEveryPlaneToItsLastSample) {
  struct Case {
    EPixelFormat src, dst;
  };
  // NV12 and NV21 have the same format on both sides, yet 255 must still become 235: equal formats
  // do not mean a plain copy.
  for (Case c : {Case{PFMT_YUVJ420P, PFMT_YUV420P}, Case{PFMT_YUVJ422P, PFMT_YUV422P},
                 Case{PFMT_NV12, PFMT_NV12}, Case{PFMT_NV21, PFMT_NV21}}) {
    SCOPED_TRACE(PixelFormatInfo(c.dst).name);
    TZelPictureBase src, dst;
    ASSERT_TRUE(src.alloc(7, 5, c.src));
    ASSERT_TRUE(dst.alloc(7, 5, c.dst, true));
    for (int n = 0; n < 3; ++n)
      for (int y = 0; y < src.plane_height(n); ++y)
        std::memset(src.data[n] + y * src.linesize[n], n == 0 ? 255 : 0,
                    static_cast<size_t>(src.plane_bytes(n)));
    // 0xEE (238) is none of the expected 235, 16 or 255, so a sample left unwritten fails below.
    for (int n = 0; n < 4; ++n)
      if (dst.data[n])
        std::memset(dst.data[n], 0xEE, static_cast<size_t>(dst.linesize[n]) * dst.plane_height(n));
    ASSERT_TRUE(ConvertYUVLevels(src, dst, 0, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        ASSERT_EQ(*dst.plane_pointer(0, x, y), 235);
        ASSERT_EQ(dst.plane_pointer(1, x, y)[0], 16);
        ASSERT_EQ(dst.data[2] ? *dst.plane_pointer(2, x, y) : dst.plane_pointer(1, x, y)[1], 16);
        ASSERT_EQ(*dst.plane_pointer(3, x, y), 255);  // no source alpha: opaque
      }
  }
  TZelPictureBase rgb, rgb2;
  ASSERT_TRUE(rgb.alloc(4, 4, PFMT_BGRA32));
  ASSERT_TRUE(rgb2.alloc(4, 4, PFMT_BGRA32));
  EXPECT_FALSE(ConvertYUVLevels(rgb, rgb2, 0, 4));
}

TEST(PlaneCopy, CopiesBandsByEachPlanesWidth) {
  struct Case {
    EPixelFormat fmt;
    int w, h;
  };
  for (Case c :
       {Case{PFMT_BGRA32, 5, 3}, Case{PFMT_RGB24, 5, 3}, Case{PFMT_YUV422P, 7, 6}, Case{PFMT_YUV444P, 7, 6},
        Case{PFMT_NV12, 9, 7}, Case{PFMT_YUV420P10LE, 9, 7}, Case{PFMT_YUV420P, 9, 7}}) {
    SCOPED_TRACE(PixelFormatInfo(c.fmt).name);
    TZelPictureBase src, dst;
    ASSERT_TRUE(src.alloc(c.w, c.h, c.fmt));
    ASSERT_TRUE(dst.alloc(c.w, c.h, c.fmt));
    for (int n = 0; n < 3; ++n)
      if (src.data[n]) {
        // Each plane gets its own value (0x11, 0x22, 0x33), so a mixed-up plane is caught.
        std::memset(src.data[n], 0x11 * (n + 1), static_cast<size_t>(src.linesize[n]) * src.plane_height(n));
        std::memset(dst.data[n], 0, static_cast<size_t>(dst.linesize[n]) * dst.plane_height(n));
      }
    for (int band = 0; band < c.h; band += 2) ASSERT_TRUE(CopyPicturePlanes(src, dst, band, 2));
    for (int n = 0; n < 3; ++n)
      for (int y = 0; y < dst.plane_height(n); ++y)
        for (int i = 0; i < dst.plane_bytes(n); ++i)
          ASSERT_EQ(dst.data[n][y * dst.linesize[n] + i], 0x11 * (n + 1));
    if (c.fmt == PFMT_BGRA32) {
      EXPECT_EQ(dst.plane_bytes(0), 20);
    }
    if (c.fmt == PFMT_RGB24) {
      EXPECT_EQ(dst.plane_bytes(0), 15);
    }
  }
  TZelPictureBase a, b;
  ASSERT_TRUE(a.alloc(8, 8, PFMT_YUV420P));
  ASSERT_TRUE(b.alloc(8, 8, PFMT_YUV422P));
  std::memset(b.data[0], 7, 8);
  EXPECT_FALSE(CopyPicturePlanes(a, b, 0, 8));
  EXPECT_EQ(b.data[0][0], 7);
}

TEST(AlphaBytes, ScatterAndGather) {
  const uint8_t plane[3] = {1, 2, 3};
  uint8_t pixels[12] = {};
  // From byte 3 in steps of 4 this writes bytes 3, 7 and 11. Byte 11 ends the array, so nothing
  // may be touched past the last alpha.
  AlphaScatter(plane, pixels + 3, 3);
  EXPECT_EQ(pixels[3], 1);
  EXPECT_EQ(pixels[11], 3);
  EXPECT_EQ(pixels[4], 0);
  uint8_t back[3] = {};
  AlphaGather(pixels + 3, back, 3);
  EXPECT_EQ(std::memcmp(back, plane, 3), 0);
}

}  // namespace
}  // namespace zel
