#include "picture/image_loaders.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "picture/thumb_cache.h"
#include "platform/posix/registry.h"

namespace zel {
namespace {

std::string Fixture(const char* name) {
  return std::string(ZEL_TEST_DATA) + "/picture/" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// FFmpeg's own decoder, run as a command, gives the reference luma (its colour conversion
// and chroma upsampling are not libjpeg's, so the comparison is made on luma).
std::vector<uint8_t> FfmpegLuma(const std::string& path) {
  const std::string out = testing::TempDir() + "/ref.gray";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + path +
                          "' -frames:v 1 -f rawvideo -pix_fmt gray '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadAll(out);
}

TEST(JpegLoader, DecodesAsFFmpegDoes) {
  // The small odd picture is mostly saturated edges, where RGB clamps and luma drifts more.
  const struct {
    const char* name;
    double mean;
  } cases[] = {{"testsrc_160x120.jpg", 1.0}, {"odd_33x17.jpg", 2.5}};
  for (const auto& [name, mean] : cases) {
    SCOPED_TRACE(name);
    TZelPicture pic;
    std::string error;
    ASSERT_TRUE(LoadJpegFromFile(Fixture(name), pic, error)) << error;
    EXPECT_EQ(pic.pixel_format(), PFMT_BGRA32);
    const std::vector<uint8_t> ref = FfmpegLuma(Fixture(name));
    if (ref.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(ref.size(), static_cast<size_t>(pic.width() * pic.height()));
    // Luma back from our BGRA (JPEG's full-range matrix); decoders differ in IDCT rounding.
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) {
        const uint8_t* p = pic.FPicture.data[0] + y * pic.FPicture.linesize[0] + 4 * x;
        const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
        const int d = static_cast<int>(std::lround(std::abs(luma - ref[y * pic.width() + x])));
        sum += d;
        worst = std::max(worst, d);
      }
    std::printf("%s: luma against FFmpeg's decoder: mean %.2f, worst %d\n", name, sum / ref.size(), worst);
    EXPECT_LT(sum / ref.size(), mean);
    EXPECT_LT(worst, 24);
  }
}

TEST(JpegLoader, DamagedInputGivesAnError) {
  const std::vector<uint8_t> good = ReadAll(Fixture("testsrc_160x120.jpg"));
  ASSERT_GT(good.size(), 600u);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not a JPEG", std::vector<uint8_t>(1000, 0x42)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 300)},
      {"a picture of 20000x20000 claimed by a file of 5 KB",
       [&] {
         auto b = good;
         for (size_t i = 0; i + 9 < b.size(); ++i)
           if (b[i] == 0xFF && b[i + 1] == 0xC0) {
             b[i + 5] = b[i + 7] = 20000 >> 8;
             b[i + 6] = b[i + 8] = 20000 & 0xFF;
             break;
           }
         return b;
       }()},
      {"size of 0 lines",
       [&] {
         auto b = good;
         for (size_t i = 0; i + 9 < b.size(); ++i)
           if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // start of frame: height at +5
             b[i + 5] = b[i + 6] = 0;
             break;
           }
         return b;
       }()},
  };
  for (const auto& c : cases) {
    TZelPicture pic;
    std::string error;
    EXPECT_FALSE(LoadJpegFromMemory(c.bytes.data(), c.bytes.size(), pic, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(pic.width(), 0) << c.what;
  }
  TZelPicture pic;
  std::string error;
  EXPECT_FALSE(LoadJpegFromFile(testing::TempDir() + "/missing.jpg", pic, error));
  // A truncated file still gives a whole picture (libjpeg fills the rest), never a crash.
  const std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
  EXPECT_TRUE(LoadJpegFromMemory(cut.data(), cut.size(), pic, error));
  EXPECT_EQ(pic.width(), 160);
}

// A uniform grey picture coded by libjpeg in memory.
std::vector<uint8_t> GreyJpeg(int w, int h, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w), 128);
  JSAMPROW rows[1] = {row.data()};
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// The same file with its last scan given again `extra` times before the end marker.
std::vector<uint8_t> WithRepeatedLastScan(const std::vector<uint8_t>& jpeg, int extra) {
  size_t last = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  std::vector<uint8_t> out(jpeg.begin(), jpeg.end() - 2);
  for (int n = 0; n < extra; ++n) out.insert(out.end(), jpeg.begin() + last, jpeg.end() - 2);
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// Bounds on the work a file may ask for: pictures larger than their data could describe and
// progressive files of endless scans are refused; real files of those kinds still load.
TEST(JpegLoader, WorkIsBoundedByTheData) {
  const std::vector<uint8_t> progressive = GreyJpeg(64, 48, true);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
    int width;
  } cases[] = {
      {"progressive", progressive, true, 64},
      {"progressive, 20 scans repeated", WithRepeatedLastScan(progressive, 20), true, 64},
      {"progressive, 600 scans repeated", WithRepeatedLastScan(progressive, 600), false, 0},
      // Larger than the pictures always tried, and its data can hold it.
      {"4160x4160 grey", GreyJpeg(4160, 4160, false), true, 4160},
  };
  for (const auto& c : cases) {
    TZelPicture pic;
    std::string error;
    EXPECT_EQ(LoadJpegFromMemory(c.bytes.data(), c.bytes.size(), pic, error), c.loads) << c.what << ": " << error;
    EXPECT_EQ(pic.width(), c.width) << c.what;
    EXPECT_EQ(error.empty(), c.loads) << c.what;
  }
}

// A photograph-like colour picture (gradients under fine noise, which codes to a few bits per
// pixel as camera pictures do) coded by libjpeg in memory.
std::vector<uint8_t> PhotoJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  uint32_t noise = 12345;
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28) - 8;
      row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / w + n, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / h + n, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(128 + (x ^ y) % 64 + n, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// A small grey file whose frame header claims w x h and whose coded data are dataBytes zeros.
std::vector<uint8_t> ClaimedSizeJpeg(int w, int h, size_t dataBytes) {
  std::vector<uint8_t> jpeg = GreyJpeg(16, 16, false);
  size_t sof = 0, sos = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    if (jpeg[i + 1] == 0xC0 && !sof) sof = i;
    if (jpeg[i + 1] == 0xDA && !sos) sos = i;
  }
  EXPECT_TRUE(sof && sos);
  jpeg[sof + 5] = static_cast<uint8_t>(h >> 8);
  jpeg[sof + 6] = static_cast<uint8_t>(h);
  jpeg[sof + 7] = static_cast<uint8_t>(w >> 8);
  jpeg[sof + 8] = static_cast<uint8_t>(w);
  const size_t data = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  jpeg.resize(data);
  jpeg.resize(data + dataBytes, 0);
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

long PeakResidentKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Pictures larger than a player shows, or than their data could describe, are refused before
// any memory is taken for them; a camera-sized photograph loads.
TEST(JpegLoader, OversizedPicturesAreRefusedAndPhotographsLoad) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;  // part of the message; nullptr: loads
  } cases[] = {
      {"23000x23000 in 505 KB of zeros", ClaimedSizeJpeg(23000, 23000, 505 * 1024),
       "pixels a picture may have"},
      {"8000x8000 in 100 KB of zeros", ClaimedSizeJpeg(8000, 8000, 100 * 1024), "bytes of data can hold"},
      {"4000x3000 photograph", PhotoJpeg(4000, 3000), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = PeakResidentKb();
    TZelPicture pic;
    std::string error;
    const bool loaded = LoadJpegFromMemory(c.bytes.data(), c.bytes.size(), pic, error);
    if (c.error) {
      EXPECT_FALSE(loaded);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find("refused"), std::string::npos) << error;
      EXPECT_TRUE(pic.FPicture.is_empty());
      EXPECT_LT(PeakResidentKb() - before, 32 * 1024);  // KB: no picture was allocated
    } else {
      ASSERT_TRUE(loaded) << error;
      EXPECT_EQ(pic.width(), 4000);
      EXPECT_EQ(pic.height(), 3000);
    }
  }
}

TEST(JpegLoader, SavesWhatItReadsBack) {
  TZelPicture pic;
  std::string error;
  ASSERT_TRUE(LoadJpegFromFile(Fixture("testsrc_160x120.jpg"), pic, error));
  const std::string path = testing::TempDir() + "/saved.jpg";
  ASSERT_TRUE(SaveJpegToFile(pic.FPicture, path, 92, error)) << error;
  TZelPicture back;
  ASSERT_TRUE(LoadJpegFromFile(path, back, error)) << error;
  ASSERT_EQ(back.width(), 160);
  double sum = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 640; ++x)
      sum += std::abs(back.FPicture.data[0][y * back.FPicture.linesize[0] + x] -
                      pic.FPicture.data[0][y * pic.FPicture.linesize[0] + x]);
  EXPECT_LT(sum / (120 * 640), 3.0);
  TZelPictureBase yuv;
  ASSERT_TRUE(yuv.alloc(8, 8, PFMT_YUV420P));
  EXPECT_FALSE(SaveJpegToFile(yuv, path, 92, error));
  EXPECT_FALSE(SaveJpegToFile(pic.FPicture, "/nonexistent-folder/x.jpg", 92, error));
}

TEST(ThumbSettings, DefaultsAndStoredValues) {
  const TThumbSettings d = ReadThumbSettings();
  EXPECT_EQ(d.ThumbExt, ".JPG");
  EXPECT_EQ(d.ThumbQuality, 92);
  EXPECT_TRUE(d.ThumbPath.ends_with("/zel/ThumbsCache/")) << d.ThumbPath;
  {
    TRegistry reg(HKEY_CURRENT_USER);
    reg.LazyWrite = false;
    ASSERT_TRUE(reg.OpenKey("Software\\zel", true));
    reg.WriteString("ThumbPath", "/tmp/thumbs");
    reg.WriteString("ThumbExt", ".png");
    reg.WriteString("ThumbQuality", "80");  // of another type: the default stays
  }
  const TThumbSettings s = ReadThumbSettings();
  EXPECT_EQ(s.ThumbPath, "/tmp/thumbs/");
  EXPECT_EQ(s.ThumbExt, ".png");
  EXPECT_EQ(s.ThumbQuality, 92);
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software\\zel", false));
  reg.WriteInteger("ThumbQuality", 75);
  reg.CloseKey();
  EXPECT_EQ(ReadThumbSettings().ThumbQuality, 75);
}

// A cache whose thumbnails are 1x1 images numbered in load order.
class TCountingCache : public TZELthumbDBMenCache {
 public:
  int loads = 0;
  bool LoadThumbDBFile(TBgraImage& bitmap, const std::string& filename) override {
    if (filename.ends_with(".bad")) return false;
    bitmap.SetSize(1, 1);
    bitmap.Clear(static_cast<uint32_t>(++loads));
    return true;
  }
};

TEST(ThumbCache, LeastRecentlyUsedEntryIsRecycled) {
  TCountingCache cache;
  TBgraImage out;
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(cache.push(out, "file" + std::to_string(i)));
  EXPECT_EQ(cache.Count(), 512);
  ASSERT_TRUE(cache.read(out, "FILE0"));  // case is ignored; file0 is now the most recent
  EXPECT_EQ(out.Pixel(0, 0), 1u);
  ASSERT_TRUE(cache.push(out, "file512"));
  EXPECT_EQ(cache.Count(), 512);
  EXPECT_FALSE(cache.read(out, "file1")) << "the least recently used went";
  EXPECT_TRUE(cache.read(out, "file0"));
  ASSERT_TRUE(cache.push(out, "file2"));  // present: no new load
  EXPECT_EQ(cache.loads, 513);
  EXPECT_FALSE(cache.push(out, "x.bad"));
  EXPECT_FALSE(cache.read(out, "x.bad"));
  EXPECT_EQ(cache.Count(), 511) << "a failed load leaves no entry";

  TBgraImage mine(2, 2);
  mine.Clear(0xFF123456);
  EXPECT_TRUE(cache.pushr(mine, "made"));
  ASSERT_TRUE(cache.read(out, "made"));
  EXPECT_EQ(out.Pixel(1, 1), 0xFF123456u);
}

TEST(ThumbCache, ThumbnailOfAJpegFitsInto96Pixels) {
  TZELthumbDBMenCache cache;
  TBgraImage thumb;
  ASSERT_TRUE(cache.push(thumb, Fixture("testsrc_160x120.jpg")));
  EXPECT_EQ(thumb.Width(), 96);
  EXPECT_EQ(thumb.Height(), 72);
  EXPECT_FALSE(cache.push(thumb, Fixture("pixel_formats.txt")));
  EXPECT_EQ(cache.Count(), 1);
}

}  // namespace
}  // namespace zel
