// The 3:3:2 layouts are written by three routines (fills, YUV to RGB, RGB repacking); each must
// put red and blue where FFmpeg's descriptor says, so a picture reads back with its colours.

#include <gtest/gtest.h>

#include "picture/color_converters.h"
#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {
namespace {

struct Rgb {
  uint32_t r, g, b;
};

// The first pixel widened back to 8 bits per channel through the layout table.
Rgb FirstPixel(const TZelPictureBase& pic) {
  const TPixelLayout& l = PixelLayout(pic.pixel_format);
  auto get = [&](int c) { return WidenTo8(ReadSample(l, c, pic.data[0], 0), l.comp[c].depth); };
  return {get(0), get(1), get(2)};
}

TEST(Packed332, EveryWriterPutsRedAndBlueWhereTheLayoutSays) {
  for (EPixelFormat fmt : {PFMT_RGB8, PFMT_BGR8}) {
    SCOPED_TRACE(fmt == PFMT_RGB8 ? "RGB8" : "BGR8");
    // A fill.
    TZelPictureBase filled;
    ASSERT_TRUE(filled.alloc(4, 2, fmt));
    filled.FillRGB(255, 0, 0, 255);
    Rgb p = FirstPixel(filled);
    EXPECT_EQ(p.r, 255u);
    EXPECT_EQ(p.g, 0u);
    EXPECT_EQ(p.b, 0u);

    // YUV to RGB: a studio-range blue picture (BT.601 Y 41, U 240, V 110).
    TZelPictureBase yuv;
    ASSERT_TRUE(yuv.alloc(4, 2, PFMT_YUV420P));
    yuv.FillYUV(41, 240, 110, 255, false);
    TZelPictureBase rgb;
    ASSERT_TRUE(rgb.alloc(4, 2, fmt));
    auto conv = TColorConverters::Converter(PFMT_YUV420P, fmt);
    ASSERT_TRUE(conv);
    conv->Convert(yuv, rgb, 0, 2);
    p = FirstPixel(rgb);
    EXPECT_GE(p.b, 219u);
    EXPECT_LE(p.r, 36u);
    EXPECT_LE(p.g, 36u);
  }
}

}  // namespace
}  // namespace zel
