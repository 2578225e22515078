/*
 * Checks TZelPicture, the object that wraps a picture record in its FPicture member, together with
 * TBgraImage as source and target. The tests follow pixels through Assign, which copies or
 * converts, Map, which shares memory, RenderTo, which blends into an image, and SaveToFile, which
 * writes a bitmap. Unsupported conversions throw from Assign, but SaveToFile reports them as false
 * plus a log line. The last test installs a process-wide log target, which has to be removed
 * before that object is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "picture/zel_picture.h"

namespace zel {
namespace {

// Keeps ordinary messages and exception texts in one list, in order of arrival, so a test can
// check both the count and the wording.
struct Capture : ILogTarget {
  std::vector<std::string> lines;
  void AddLog(TLog_Kind, const std::string& t) override { lines.push_back(t); }
  void AddException(const std::exception& e) override { lines.push_back(e.what()); }
};

// Assembles the value byte by byte, so it reads little-endian on any host. The last byte is cast
// before the shift because a value of 0x80 or more shifted by 24 does not fit a signed int. The
// caller must make sure that at + 3 is within the vector.
uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(PictureObject, AssignsImagesWithoutReallocatingTheSameSize) {
  TBgraImage image(100, 50);
  image.Clear(0x80102030);
  TZelPicture p(image, PFMT_BGRA32, false);
  ASSERT_EQ(p.width(), 100);
  EXPECT_TRUE(p.own_buffer());
  EXPECT_EQ(p.FPicture.plane_bytes(0), 400);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(p.FPicture.plane_pointer(0, 99, 49)), 0x80102030u);
  uint8_t* before = p.FPicture.data[0];
  image.Clear(0xFF000000);
  // Same size and format, so the block has to stay in place while its contents change; both are
  // checked below.
  p.Assign(image, PFMT_BGRA32, false);
  EXPECT_EQ(p.FPicture.data[0], before);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(p.FPicture.plane_pointer(0, 5, 5)), 0xFF000000u);

  TZelPicture with_alpha(640, 480, PFMT_YUV420P, true);
  EXPECT_TRUE(with_alpha.FPicture.has_alpha_plane());
  EXPECT_TRUE(with_alpha.own_buffer());
}

TEST(PictureObject, ConvertsThroughTheRegistryOrSaysWhy) {
  TZelPicture yuv(6, 4, PFMT_YUV420P, false);
  yuv.FPicture.FillRGB(255, 0, 0, 255);
  TZelPicture rgb;
  rgb.Assign(yuv, PFMT_BGRA32, false);
  ASSERT_EQ(rgb.pixel_format(), PFMT_BGRA32);
  // Bottom-right pixel in BGRA order: px[2] is red and px[1] green. The limits leave room for
  // rounding on the way through YUV.
  const uint8_t* px = rgb.FPicture.plane_pointer(0, 5, 3);
  EXPECT_GE(px[2], 250);
  EXPECT_LE(px[1], 5);
  TZelPicture gray;
  // Caught by hand instead of with EXPECT_THROW because the message has to name both formats. FAIL
  // returns from the test without throwing, so the handler does not swallow it.
  try {
    gray.Assign(yuv, PFMT_GRAY8, false);
    FAIL() << "no converter claims a gray destination";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Conversion YUV420P -> GRAY8 not supported"), std::string::npos)
        << e.what();
  }
}

TEST(PictureObject, MappedViewsLeaveTheOwnersMemory) {
  TZelPicture owner(8, 8, PFMT_BGRA32, false);
  owner.Clear(0xFF445566);
  {
    TZelPicture view;
    view.Map(owner);
    EXPECT_FALSE(view.own_buffer());
    EXPECT_EQ(view.FPicture.data[0], owner.FPicture.data[0]);
  }
  // The view has been destroyed by now; reading the old colour shows that it did not take the
  // owner's memory with it.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(owner.FPicture.data[0]), 0xFF445566u);
  TBgraImage image(4, 4);
  TZelPicture onImage;
  onImage.Map(image);
  // The mapped picture writes straight into the image, so clearing it changes the image's own
  // pixels.
  onImage.Clear(0xFF0000FF);
  EXPECT_EQ(image.Pixel(3, 3), 0xFF0000FFu);
}

TEST(PictureObject, RendersByBlendingMode) {
  TZelPicture pic(2, 2, PFMT_BGRA32, false);
  pic.Clear(0x80FF0000);  // half-transparent red
  pic.FPicture.main_alpha = 255;
  struct Case {
    EBlendingMode mode;
    uint32_t expected;  // target pixel drawn over opaque blue
  };
  // Ignoring alpha copies the pixel with its 0x80 alpha, and BM_ALPHATOP leaves the blue target as
  // it was. BM_ALPHAOVER mixes: red 255 * 128 / 255 = 128 and blue 255 * 127 / 255 = 127, compared
  // by channel within 1.
  const Case cases[] = {{BM_ALPHAIGNORE, 0x80FF0000}, {BM_ALPHATOP, 0xFF0000FF}, {BM_ALPHAOVER, 0xFF8000}};
  for (const Case& c : cases) {
    TBgraImage target(4, 4);
    target.Clear(0xFF0000FF);
    pic.FPicture.blend_mode = c.mode;
    pic.RenderTo(target, 1, 1);
    if (c.mode == BM_ALPHAOVER) {
      const uint32_t p = target.Pixel(1, 1);
      EXPECT_NEAR((p >> 16) & 0xFF, 0x80, 1);
      EXPECT_NEAR(p & 0xFF, 0x7F, 1);
    } else {
      EXPECT_EQ(target.Pixel(1, 1), c.expected) << c.mode;
    }
    EXPECT_EQ(target.Pixel(0, 0), 0xFF0000FFu) << c.mode;  // outside the destination
    EXPECT_EQ(target.Pixel(3, 3), 0xFF0000FFu) << c.mode;
  }

  // A part of a YUV picture, stretched: drawn from its BGRA conversion.
  TZelPicture yuv(8, 8, PFMT_YUV444P, false);
  yuv.FPicture.FillRGB(0, 0, 0, 255);
  // Only the right half is white and only that half is drawn, so black in the target would mean
  // the source rectangle was ignored. 4:4:4 keeps a chroma sample for each pixel, so the halves do
  // not mix at the edge.
  yuv.FPicture.FillRGB(TRect{4, 0, 8, 8}, 255, 255, 255, 255);
  TBgraImage target(4, 2);
  yuv.RenderTo(target, TRect{4, 0, 8, 8}, TRect{0, 0, 4, 2});
  for (int x = 0; x < 4; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_GE((target.Pixel(x, 1) >> (8 * k)) & 0xFF, 0xF0u) << x;  // white part
}

TEST(PictureObject, SavesBitmapFilesAndReportsFailure) {
  TZelPicture pic(3, 2, PFMT_YUV420P, false);
  pic.FPicture.FillRGB(255, 255, 255, 255);
  pic.FPicture.FillRGB(TRect{0, 1, 3, 2}, 0, 0, 0, 255);
  const std::string path = ::testing::TempDir() + "picture_save.bmp";
  ASSERT_TRUE(pic.FPicture.SaveToFile(path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 54 bytes of headers plus 24 of pixels make 78; lines of 4-byte pixels need no padding in a
  // bitmap. The fields read next are the file size at 2, the width at 18, the height at 22 and the
  // bit depth at 28.
  ASSERT_EQ(bytes.size(), 54u + 3 * 2 * 4);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(Read32(bytes, 2), bytes.size());
  EXPECT_EQ(Read32(bytes, 18), 3u);
  EXPECT_EQ(Read32(bytes, 22), 2u);
  EXPECT_EQ(bytes[28], 32);
  // The mask drops the fourth byte of the pixel, so only the colour is compared.
  EXPECT_EQ(Read32(bytes, 54) & 0xFFFFFF, 0u);              // bottom line first: black
  EXPECT_EQ(Read32(bytes, 54 + 12) & 0xFFFFFF, 0xFFFFFFu);  // then the white top line
  std::remove(path.c_str());

  Capture log;
  SetProcessLog(&log);
  // Two different failures follow: a folder that does not exist, then a format with no conversion
  // to BGRA32. Each must add exactly one log line, in this order.
  EXPECT_FALSE(pic.FPicture.SaveToFile("/nonexistent-folder/x.bmp"));
  TZelPicture gray(4, 4, PFMT_GRAY8, false);
  const std::string gray_path = ::testing::TempDir() + "gray.bmp";
  EXPECT_FALSE(gray.FPicture.SaveToFile(gray_path));
  ClearProcessLog(&log);
  // The failed conversion must not leave an empty or partial file behind.
  EXPECT_FALSE(std::ifstream(gray_path).good());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("Cannot write the picture file"), std::string::npos);
  EXPECT_NE(log.lines[1].find("Conversion GRAY8 -> BGRA32 not supported"), std::string::npos);
}

}  // namespace
}  // namespace zel
