/*
 * Exercises the table-driven conversion from YUV to RGB and the registry that hands out
 * converters. MakePicture fills a source from a seed, Convert runs a converter over the full
 * height into a pre-filled destination, and Bytes drops the line padding so that results can be
 * compared. The plain form is the reference that the vector forms must match byte for byte, while
 * the colours themselves are checked against known pixels and libswscale. The registry is shared
 * between tests, so the one that unregisters a converter class has to put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "picture/color_converters.h"
#include "picture/yuv_to_rgb_table.h"
#include "picture/zel_picture_base.h"
#include "sws_reference.h"

namespace zel {
namespace {

// Noise gives neighbouring samples unrelated values, Gradient changes slowly and shows small
// errors of level, and Bars puts hard edges in luma every 8 samples and in chroma every 4.
enum class EPattern { Noise, Gradient, Bars };

// A picture of the given format filled with a pattern; alloc's slack and padding are noise
// so that a converter reading outside the picture shows up as a difference between forms.
TZelPictureBase MakePicture(EPixelFormat fmt, int w, int h, EPattern pattern, uint32_t seed) {
  TZelPictureBase p;
  EXPECT_TRUE(p.alloc(w, h, fmt));
  // The generator's sequence is fixed by the C++ standard and reduced with a plain modulo, so a
  // seed gives the same picture on every platform and a failure can be repeated.
  std::mt19937 gen(seed);
  for (int n = 0; n < 3; ++n) {
    if (!p.data[n]) continue;
    // Plane 0 gets one line more than the picture has, to put noise into the slack behind it.
    // Planes are filled in rising order, so wherever that extra line reaches into a later plane,
    // the later plane's own fill replaces it.
    const int rows = (n == 0 || p.infos().pixel_type != PT_PLANAR) ? h + 1 : (p.plane_height(n));
    for (int y = 0; y < rows && y * p.linesize[n] < p.buffer_size; ++y)
      for (int x = 0; x < p.linesize[n]; ++x) {
        // Legal studio ranges: luma 16..235, chroma 16..240.
        uint8_t v = static_cast<uint8_t>(16 + gen() % (n == 0 ? 220 : 225));
        // The modulo keeps the ramp legal: luma at x = 70, y = 5 is 210 + 10 = 220, which wraps to
        // 0 and is stored as 16. Chroma stays within 64..191.
        if (pattern == EPattern::Gradient)
          v = static_cast<uint8_t>(n == 0 ? 16 + (x * 3 + y * 2) % 220 : 64 + (x + 2 * y) % 128);
        // Chroma cycles through 20, 120 and 220, and adding the plane number keeps U and V apart:
        // at x = 0 U is 120 and V is 220, at x = 4 U is 220 and V is 20.
        if (pattern == EPattern::Bars)
          v = static_cast<uint8_t>(n == 0 ? ((x / 8) % 2 ? 235 : 16) : ((x / 4 + n) % 3) * 100 + 20);
        p.data[n][y * p.linesize[n] + x] = v;
      }
  }
  return p;
}

// The destination is filled before the conversion, padding included, so a byte the converter
// misses keeps the fill value. Running the same conversion with two different fills and comparing
// the results therefore shows whether each pixel byte was written.
TZelPictureBase Convert(const TColorConverterBase& c, const TZelPictureBase& src, EPixelFormat dst_fmt,
                        uint8_t fill = 0xCD) {
  TZelPictureBase dst;
  EXPECT_TRUE(dst.alloc(src.width, src.height, dst_fmt));
  std::memset(dst.data[0], fill, static_cast<size_t>(dst.buffer_size));
  c.Convert(src, dst, 0, src.height);
  return dst;
}

// Collects the pixel bytes of plane 0 line by line and leaves out the padding, which still holds
// whatever the destination was filled with. Other planes are not read, so this suits packed
// formats; planar results are compared in other ways below.
std::vector<uint8_t> Bytes(const TZelPictureBase& p) {
  std::vector<uint8_t> out;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = p.data[0] + y * p.linesize[0];
    out.insert(out.end(), row, row + p.plane_bytes(0));
  }
  return out;
}

TEST(ConverterRegistry, ClaimsPairsByColourSpace) {
  auto c = TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Ready());
  EXPECT_NE(dynamic_cast<TYUVToRGBTable*>(c.get()), nullptr);
  EXPECT_EQ(TColorConverters::Converter(PFMT_YUV422P, PFMT_YUV444P), nullptr);
  EXPECT_EQ(TColorConverters::Converter(PFMT_GRAY8, PFMT_BGRA32), nullptr);
  EXPECT_EQ(TColorConverters::Converter(PFMT_YUV420P, PFMT_PAL8), nullptr);
  EXPECT_EQ(TColorConverters::Converter(PFMT_HW, PFMT_BGRA32), nullptr);
  // A pair can be claimed by its colour spaces and still have no working conversion, as with
  // 10-bit sources and 48-bit destinations here. A non-null converter is therefore not enough:
  // Ready has to be asked as well.
  auto deep = TColorConverters::Converter(PFMT_YUV420P10LE, PFMT_BGRA32);
  ASSERT_NE(deep, nullptr);
  EXPECT_FALSE(deep->Ready());
  auto wide = TColorConverters::Converter(PFMT_YUV420P, PFMT_RGB48LE);
  ASSERT_NE(wide, nullptr);
  EXPECT_FALSE(wide->Ready());
  EXPECT_TRUE(TColorConverters::CanConvert(PFMT_NV12, PFMT_RGB565LE));

  const TColorConverterClass& cls = TYUVToRGBTable::Class();
  // The class is already registered when the test starts, so a second registration is refused, and
  // unregistering succeeds once and then fails.
  EXPECT_FALSE(TColorConverters::RegisterConverter(cls));
  EXPECT_TRUE(TColorConverters::UnRegisterConverter(cls));
  EXPECT_FALSE(TColorConverters::UnRegisterConverter(cls));
  EXPECT_EQ(TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32), nullptr);
  // Other tests fetch this converter from the same registry and dereference it without a null
  // check, so it must be registered again before this test ends.
  EXPECT_TRUE(TColorConverters::RegisterConverter(cls));
  EXPECT_NE(TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32), nullptr);
}

TEST(YuvToRgb, BlackAndWhiteForEveryStandardAndByteOrder) {
  struct Order {
    EPixelFormat fmt;
    std::array<int, 4> white, red;  // bytes of a white and a pure studio red pixel
  };
  const Order orders[] = {{PFMT_BGRA32, {255, 255, 255, 255}, {0, 0, 255, 255}},
                          {PFMT_RGBA32, {255, 255, 255, 255}, {255, 0, 0, 255}},
                          {PFMT_ARGB32, {255, 255, 255, 255}, {255, 255, 0, 0}},
                          {PFMT_ABGR32, {255, 255, 255, 255}, {255, 0, 0, 255}}};
  for (int s = 0; s < YUV_STANDARD_COUNT; ++s)
    for (EPixelFormat src_fmt : {PFMT_YUV420P, PFMT_YUVJ420P})
      for (const Order& o : orders) {
        const bool full = src_fmt == PFMT_YUVJ420P;
        TYUVToRGBTable c(src_fmt, o.fmt, 0, 1, 1, TYUVStandard(s));
        TZelPictureBase src;
        ASSERT_TRUE(src.alloc(32, 2, src_fmt));
        std::memset(src.data[0], full ? 0 : 16, 16);
        std::memset(src.data[0] + 16, full ? 255 : 235, 16);
        std::memset(src.data[0] + src.linesize[0], full ? 255 : 235, 32);
        std::memset(src.data[1], 128, 16);
        std::memset(src.data[2], 128, 16);
        TZelPictureBase dst = Convert(c, src, o.fmt);
        const uint8_t* black = dst.plane_pointer(0, 3, 0);
        const uint8_t* white = dst.plane_pointer(0, 20, 1);
        // cpos counts in bits, so an alpha at bit 24 is byte 3 of the pixel. Alpha must be 255
        // even on the black pixel, where the other three bytes are 0.
        const int alpha = PixelFormatInfo(o.fmt).cpos[3] / 8;
        for (int b = 0; b < 4; ++b) {
          EXPECT_EQ(black[b], b == alpha ? 255 : 0) << s << " " << PixelFormatInfo(o.fmt).name;
          EXPECT_EQ(white[b], 255) << s << " " << PixelFormatInfo(o.fmt).name;
        }
      }
  // Byte order of a red pixel.
  for (const Order& o : orders) {
    TYUVToRGBTable c(PFMT_YUV444P, o.fmt);
    TZelPictureBase src;
    ASSERT_TRUE(src.alloc(1, 1, PFMT_YUV444P));
    uint8_t y, u, v;
    RGBToYUV(255, 0, 0, y, u, v, false);
    src.data[0][0] = y, src.data[1][0] = u, src.data[2][0] = v;
    TZelPictureBase dst = Convert(c, src, o.fmt);
    // Red was rounded to 8-bit YUV on the way in, so it comes back only approximately. The
    // tolerance of 3 is still far too small for two channels to be exchanged unnoticed.
    for (int b = 0; b < 4; ++b) EXPECT_NEAR(dst.data[0][b], o.red[b], 3) << PixelFormatInfo(o.fmt).name << b;
  }
}

// Each form is compared with ESimdForm::Plain. Tests skip those that the running processor lacks,
// so the coverage depends on the machine.
const ESimdForm kVectorForms[] = {ESimdForm::SSE2, ESimdForm::SSE41, ESimdForm::AVX2};

// Every vector form writes the same bytes as the plain tables, for every size and byte
// order; lines of odd pictures reach their last pixel. Widths sit around the 16- and
// 32-pixel steps with tails of many lengths.
TEST(YuvToRgb, VectorFormsWriteThePlainBytes) {
  // 17 and 33 leave a single pixel after a full step, while 31 and 95 leave the longest tails (16
  // + 15 and 64 + 31). Odd heights leave a last line without a partner to share its 4:2:0 chroma
  // with.
  const int sizes[][2] = {{1, 1},  {2, 2},  {15, 3}, {16, 2}, {17, 5}, {31, 3},   {32, 1},
                          {33, 7}, {48, 4}, {63, 9}, {64, 2}, {95, 6}, {130, 11}, {301, 5}};
  for (EPixelFormat src_fmt :
       {PFMT_YUV420P, PFMT_YUVJ420P, PFMT_YUV422P, PFMT_YUV444P, PFMT_YUVJ444P, PFMT_YUV440P})
    for (EPixelFormat dst_fmt : {PFMT_BGRA32, PFMT_RGBA32, PFMT_ARGB32, PFMT_ABGR32})
      for (auto [w, h] : sizes) {
        const TZelPictureBase src = MakePicture(src_fmt, w, h, EPattern::Noise, w * 100 + h);
        TYUVToRGBTable plain(src_fmt, dst_fmt, 0, 1, 1, YUVSTD_SMPTE_170M, ESimdForm::Plain);
        ASSERT_EQ(plain.SimdForm(), ESimdForm::Plain);
        const std::vector<uint8_t> expected = Bytes(Convert(plain, src, dst_fmt));
        for (ESimdForm form : kVectorForms) {
          if (!SimdFormSupported(form)) continue;
          TYUVToRGBTable vec(src_fmt, dst_fmt, 0, 1, 1, YUVSTD_SMPTE_170M, form);
          // The constructor can fall back to the plain form, and the comparison below would then
          // only check the plain code against itself.
          ASSERT_EQ(vec.SimdForm(), form);
          // Cached stores, then streaming stores for every picture however small.
          for (int64_t threshold : {int64_t{INT64_MAX}, int64_t{0}}) {
            vec.SetStreamThreshold(threshold);
            // The expected bytes came from a destination filled with 0xCD and this one starts as
            // 0x11, so a pixel byte that is skipped differs between the two.
            EXPECT_EQ(Bytes(Convert(vec, src, dst_fmt, 0x11)), expected)
                << PixelFormatInfo(src_fmt).name << " -> " << PixelFormatInfo(dst_fmt).name << " " << w << "x"
                << h << " form " << int(form) << (threshold ? "" : " streamed");
          }
        }
        // No stale edge: the plain result has no byte of the destination's initial fill
        // where a pixel should be.
        const TZelPictureBase once = Convert(plain, src, dst_fmt, 0x11);
        EXPECT_EQ(Bytes(once), expected);
      }
  // Adjusted coefficients (the equaliser's) and every standard keep the forms equal too;
  // where the terms outgrow 16-bit lanes a form is not taken. SSE2 holds luma steps four
  // times finer than the forms with a rounding multiply, so it gives up first.
  struct Adjust {
    float brightness, contrast, saturation;
    bool sse2, rounding;  // taken by SSE2; taken by SSE4.1 and AVX2
  };
  // Saturation 2 is already too much for SSE2 but not for the other two forms, and saturation 10
  // is too much for all three. The first two rows stay within every form's lanes.
  const Adjust adjusts[] = {{0, 1, 1, true, true},
                            {10, 1.3f, 0.5f, true, true},
                            {-20, 0.7f, 2, false, true},
                            {0, 1, 10, false, false}};
  const TZelPictureBase src = MakePicture(PFMT_YUV420P, 67, 9, EPattern::Noise, 5);
  for (const Adjust& a : adjusts)
    for (int standard = 0; standard < YUV_STANDARD_COUNT; ++standard) {
      const TYUVStandard std_ = TYUVStandard(standard);
      TYUVToRGBTable plain(PFMT_YUV420P, PFMT_BGRA32, a.brightness, a.contrast, a.saturation, std_,
                           ESimdForm::Plain);
      const std::vector<uint8_t> expected = Bytes(Convert(plain, src, PFMT_BGRA32));
      for (ESimdForm form : kVectorForms) {
        if (!SimdFormSupported(form)) continue;
        TYUVToRGBTable vec(PFMT_YUV420P, PFMT_BGRA32, a.brightness, a.contrast, a.saturation, std_, form);
        const auto where = fmt::format("{} {} {} standard {} form {}", a.brightness, a.contrast, a.saturation,
                                       standard, int(form));
        const bool taken = form == ESimdForm::SSE2 ? a.sse2 : a.rounding;
        // SimdForm reports the form in use, not the one asked for: SSE2 with saturation 2 answers
        // Plain. The output must match in either case, so a caller does not need to care about the
        // fallback.
        EXPECT_EQ(vec.SimdForm(), taken ? form : ESimdForm::Plain) << where;
        EXPECT_EQ(Bytes(Convert(vec, src, PFMT_BGRA32)), expected) << where;
      }
    }
}

// A band writes exactly its own lines, and they equal the whole picture's; bands that start
// or end inside a pair of 4:2:0 lines convert the lone line with the right chroma line.
TEST(YuvToRgb, VectorFormsConvertBandsWithOddStarts) {
  const int bands[][2] = {{1, 1}, {1, 2}, {3, 4}, {2, 5}, {6, 3}, {8, 1}, {0, 9}};
  for (EPixelFormat src_fmt : {PFMT_YUV420P, PFMT_YUV422P, PFMT_YUV444P, PFMT_YUV440P}) {
    const TZelPictureBase src = MakePicture(src_fmt, 71, 9, EPattern::Noise, 11);
    TYUVToRGBTable plain(src_fmt, PFMT_BGRA32, 0, 1, 1, YUVSTD_SMPTE_170M, ESimdForm::Plain);
    const std::vector<uint8_t> whole = Bytes(Convert(plain, src, PFMT_BGRA32));
    // Bytes drops the padding, so a line is 71 * 4 = 284 bytes and line y starts at y * 284.
    const size_t row = whole.size() / 9;
    for (ESimdForm form : {ESimdForm::Plain, ESimdForm::SSE2, ESimdForm::SSE41, ESimdForm::AVX2}) {
      if (!SimdFormSupported(form)) continue;
      TYUVToRGBTable conv(src_fmt, PFMT_BGRA32, 0, 1, 1, YUVSTD_SMPTE_170M, form);
      for (auto [start, count] : bands) {
        TZelPictureBase dst;
        ASSERT_TRUE(dst.alloc(71, 9, PFMT_BGRA32));
        std::memset(dst.data[0], 0x11, static_cast<size_t>(dst.buffer_size));
        conv.Convert(src, dst, start, count);
        const std::vector<uint8_t> got = Bytes(dst);
        for (int y = 0; y < 9; ++y) {
          // Lines outside the band must still hold the 0x11 fill, which catches a form that
          // converts a whole pair when only one of its lines was asked for.
          const bool inside = y >= start && y < start + count;
          const std::vector<uint8_t> want =
              inside ? std::vector<uint8_t>(whole.begin() + y * row, whole.begin() + (y + 1) * row)
                     : std::vector<uint8_t>(row, 0x11);
          EXPECT_EQ(std::vector<uint8_t>(got.begin() + y * row, got.begin() + (y + 1) * row), want)
              << PixelFormatInfo(src_fmt).name << " form " << int(form) << " band " << start << "+" << count
              << " line " << y;
        }
      }
    }
  }
}

// Streaming stores write whole 16- or 32-byte units: destinations placed anywhere in a wider
// picture (pairs of lines on 32 bytes, on 16, on 16 and 32 in turn, or only on 4), cut into
// bands, get the plain bytes and nothing beside them changes.
TEST(YuvToRgb, StreamedLinesAtAnyPlaceAndBandGiveThePlainBytes) {
  const int w = 99, h = 11;
  // Lines of 432 bytes alternate between 32- and 16-byte starts; lines of 448 keep theirs.
  for (int margin : {7, 13})
    for (EPixelFormat src_fmt : {PFMT_YUV420P, PFMT_YUV444P}) {
      const TZelPictureBase src = MakePicture(src_fmt, w, h, EPattern::Noise, 23);
      TYUVToRGBTable plain(src_fmt, PFMT_BGRA32, 0, 1, 1, YUVSTD_SMPTE_170M, ESimdForm::Plain);
      TZelPictureBase want;
      ASSERT_TRUE(want.alloc(w + margin, h, PFMT_BGRA32));
      for (ESimdForm form : kVectorForms) {
        if (!SimdFormSupported(form)) continue;
        TYUVToRGBTable conv(src_fmt, PFMT_BGRA32, 0, 1, 1, YUVSTD_SMPTE_170M, form);
        conv.SetStreamThreshold(0);
        // A pixel is 4 bytes, so x = 1 moves the start by 4 bytes, x = 4 by 16 and x = 8 by 32,
        // while margins 7 and 13 move it by 28 and 52. These shifts produce the alignments named
        // above the test.
        for (int x : {0, 1, 4, 8, margin}) {
          // With a margin of 7 the picture is 106 pixels wide, and a 99-pixel rectangle at x = 8
          // would end at 107.
          if (x > margin) continue;
          std::memset(want.data[0], 0x5A, static_cast<size_t>(want.buffer_size));
          // The view shares its pixels with the full picture, so converting into the narrowed view
          // writes into the middle of the wider one, and the surroundings can be inspected
          // afterwards.
          TZelPictureBase want_view = want.View();
          want_view.ShrinkToRect(TRect{x, 0, x + w, h});
          plain.Convert(src, want_view, 0, h);
          TZelPictureBase got;
          ASSERT_TRUE(got.alloc(w + margin, h, PFMT_BGRA32));
          std::memset(got.data[0], 0x5A, static_cast<size_t>(got.buffer_size));
          TZelPictureBase view = got.View();
          view.ShrinkToRect(TRect{x, 0, x + w, h});
          for (auto [start, count] : {std::pair{0, 3}, {3, 5}, {8, 3}}) conv.Convert(src, view, start, count);
          // The full width is compared, not just the view, so the margins on both sides must still
          // hold 0x5A.
          EXPECT_EQ(Bytes(got), Bytes(want)) << PixelFormatInfo(src_fmt).name << " form " << int(form)
                                             << " at pixel " << x << " of " << w + margin;
        }
      }
    }
}

TEST(YuvToRgb, BandsOnSeveralThreadsGiveTheWholePicture) {
  const TZelPictureBase src = MakePicture(PFMT_YUV420P, 301, 203, EPattern::Noise, 77);
  auto c = TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32);
  const std::vector<uint8_t> whole = Bytes(Convert(*c, src, PFMT_BGRA32));
  TZelPictureBase dst;
  ASSERT_TRUE(dst.alloc(301, 203, PFMT_BGRA32));
  std::vector<std::thread> threads;
  for (int band = 0; band < 203; band += 28)
    threads.emplace_back([&, band] { c->Convert(src, dst, band, 28); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Bytes(dst), whole);

  TZelPictureBase untouched;
  ASSERT_TRUE(untouched.alloc(301, 203, PFMT_BGRA32));
  std::memset(untouched.data[0], 0x42, static_cast<size_t>(untouched.buffer_size));
  // An empty band must leave the picture alone, as must one that starts beyond the last line. The
  // first and last bytes of the buffer stand in for the whole.
  c->Convert(src, untouched, 0, 0);
  c->Convert(src, untouched, 500, 10);  // past the end: nothing
  EXPECT_EQ(untouched.data[0][untouched.buffer_size - 1], 0x42);
  EXPECT_EQ(untouched.data[0][0], 0x42);
  TZelPictureBase frame_view = src.View();
  frame_view.read_only = true;
  EXPECT_ANY_THROW(c->Convert(src, frame_view, 0, 2));
}

// The picture's alpha plane lands in the alpha byte; without one the alpha is opaque.
TEST(YuvToRgb, AlphaPlaneAndPackedSources) {
  TZelPictureBase src = MakePicture(PFMT_YUV420P, 21, 6, EPattern::Gradient, 1);
  TZelPictureBase with_alpha;
  ASSERT_TRUE(with_alpha.alloc(21, 6, PFMT_YUV420P, true));
  with_alpha.copy(src);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 21; ++x) with_alpha.data[3][y * with_alpha.linesize[3] + x] = uint8_t(x * 10 + y);
  TYUVToRGBTable c(PFMT_YUV420P, PFMT_ARGB32);
  const TZelPictureBase out = Convert(c, with_alpha, PFMT_ARGB32);
  // ARGB32 stores alpha in byte 0, so the pixel pointer reads it directly. Pixel (20, 5) was given
  // 20 * 10 + 5 = 205, the largest value in the plane, so nothing wrapped.
  EXPECT_EQ(*out.plane_pointer(0, 20, 5), 205);
  const TZelPictureBase opaque = Convert(c, src, PFMT_ARGB32);
  EXPECT_EQ(*opaque.plane_pointer(0, 20, 5), 255);

  // Packed and semi-planar layouts give the colours of the planar picture they hold.
  TYUVToRGBTable planar(PFMT_YUV422P, PFMT_BGRA32);
  const TZelPictureBase p422 = MakePicture(PFMT_YUV422P, 12, 3, EPattern::Noise, 9);
  const std::vector<uint8_t> expected = Bytes(Convert(planar, p422, PFMT_BGRA32));
  for (EPixelFormat packed : {PFMT_YUYV422, PFMT_UYVY422}) {
    TZelPictureBase pk;
    ASSERT_TRUE(pk.alloc(12, 3, packed));
    // Four bytes hold two pixels that share one U and one V: Y0 U Y1 V in YUYV422 and U Y0 V Y1 in
    // UYVY422. The loop therefore moves two pixels at a time, and the width is even.
    const bool yuyv = packed == PFMT_YUYV422;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 12; x += 2) {
        uint8_t* q = pk.plane_pointer(0, x, y);
        q[yuyv ? 0 : 1] = *p422.plane_pointer(0, x, y);
        q[yuyv ? 2 : 3] = *p422.plane_pointer(0, x + 1, y);
        q[yuyv ? 1 : 0] = *p422.plane_pointer(1, x, y);
        q[yuyv ? 3 : 2] = *p422.plane_pointer(2, x, y);
      }
    TYUVToRGBTable c2(packed, PFMT_BGRA32);
    EXPECT_EQ(Bytes(Convert(c2, pk, PFMT_BGRA32)), expected) << PixelFormatInfo(packed).name;
  }
  // UYYVYY411 to 24 and 32 bits gives the same colours.
  TZelPictureBase u411;
  ASSERT_TRUE(u411.alloc(8, 2, PFMT_UYYVYY411));
  // Steps of 37 wrap at 256 and give samples outside the studio range as well, so clamping has to
  // agree between the two destinations too. Alpha is left out of the comparison because the 24-bit
  // layout has none.
  for (int i = 0; i < u411.linesize[0] * 2; ++i) u411.data[0][i] = uint8_t(i * 37);
  TYUVToRGBTable to24(PFMT_UYYVYY411, PFMT_BGR24), to32(PFMT_UYYVYY411, PFMT_BGRA32);
  const TZelPictureBase a = Convert(to24, u411, PFMT_BGR24), b = Convert(to32, u411, PFMT_BGRA32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(a.plane_pointer(0, x, y)[k], b.plane_pointer(0, x, y)[k]);
}

// Narrow destinations: 16-bit layouts as FFmpeg defines them, GBRP planar, 8-bit dithered
// within its matrices.
TEST(YuvToRgb, NarrowAndPlanarDestinations) {
  TZelPictureBase src = MakePicture(PFMT_YUV420P, 37, 9, EPattern::Gradient, 3);
  TYUVToRGBTable to32(PFMT_YUV420P, PFMT_BGRA32);
  const TZelPictureBase ref = Convert(to32, src, PFMT_BGRA32);
  // Gives the place and width of each channel within the 16-bit value, counted from its lowest
  // bit, and whether the high byte is stored first.
  struct Case {
    EPixelFormat fmt;
    int r_shift, r_bits, g_shift, g_bits, b_shift, b_bits;
    bool be;
  };
  const Case cases[] = {{PFMT_RGB565LE, 11, 5, 5, 6, 0, 5, false}, {PFMT_BGR565LE, 0, 5, 5, 6, 11, 5, false},
                        {PFMT_RGB565BE, 11, 5, 5, 6, 0, 5, true},  {PFMT_RGB555LE, 10, 5, 5, 5, 0, 5, false},
                        {PFMT_BGR555BE, 0, 5, 5, 5, 10, 5, true},  {PFMT_ARGB444LE, 8, 4, 4, 4, 0, 4, false}};
  for (const Case& c : cases) {
    TYUVToRGBTable conv(PFMT_YUV420P, c.fmt);
    ASSERT_TRUE(conv.Ready());
    const TZelPictureBase out = Convert(conv, src, c.fmt);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* p = out.plane_pointer(0, x, y);
        // Puts the two bytes back into one value so that the shifts hold for both byte orders:
        // full red in 565 is 0xF800, stored as 00 F8 in little-endian and F8 00 in big-endian.
        const int v = c.be ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
        const uint8_t* q = ref.plane_pointer(0, x, y);
        // Narrow channels are the top bits of the 32-bit result, truncated and without dither: a
        // red of 200 must give 200 >> 3 = 25 in 5 bits. The reference is BGRA, so red is byte 2.
        ASSERT_EQ((v >> c.r_shift) & ((1 << c.r_bits) - 1), q[2] >> (8 - c.r_bits))
            << PixelFormatInfo(c.fmt).name;
        ASSERT_EQ((v >> c.g_shift) & ((1 << c.g_bits) - 1), q[1] >> (8 - c.g_bits))
            << PixelFormatInfo(c.fmt).name;
        ASSERT_EQ((v >> c.b_shift) & ((1 << c.b_bits) - 1), q[0] >> (8 - c.b_bits))
            << PixelFormatInfo(c.fmt).name;
      }
  }
  TYUVToRGBTable gbrp(PFMT_YUV420P, PFMT_GBRP);
  TZelPictureBase planes;
  ASSERT_TRUE(planes.alloc(37, 9, PFMT_GBRP));
  gbrp.Convert(src, planes, 0, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 37; ++x) {
      const uint8_t* q = ref.plane_pointer(0, x, y);
      ASSERT_EQ(*planes.plane_pointer(0, x, y), q[1]);  // G
      ASSERT_EQ(*planes.plane_pointer(1, x, y), q[0]);  // B
      ASSERT_EQ(*planes.plane_pointer(2, x, y), q[2]);  // R
    }
  // 8-bit: white stays white through the dither and a flat grey averages back to its level;
  // a wide line walks every dither index (the sanitizer build checks they stay inside).
  TZelPictureBase flat;
  ASSERT_TRUE(flat.alloc(64, 2, PFMT_YUV420P));
  std::memset(flat.data[0], 235, 64);
  // Studio luma 126 is the mid grey that the averages below expect: (126 - 16) * 255 / 219 = 128.
  // One chroma line of 32 neutral samples serves both lines.
  std::memset(flat.data[0] + flat.linesize[0], 126, 64);
  std::memset(flat.data[1], 128, 32);
  std::memset(flat.data[2], 128, 32);
  TYUVToRGBTable to8(PFMT_YUV420P, PFMT_RGB8);
  const TZelPictureBase out8 = Convert(to8, flat, PFMT_RGB8);
  int red = 0, blue = 0;
  for (int x = 0; x < 64; ++x) {
    EXPECT_EQ(*out8.plane_pointer(0, x, 0), 0xFF) << x;
    // Two bits of red can only show 0, 85, 170 or 255, so a grey of 128 has to come from mixing 85
    // and 170 along the line. Blue has eight levels, 36 apart, and mixes 108 and 144.
    red += (*out8.plane_pointer(0, x, 1) >> 6) * 85;  // (msb) 2 bits red, 3 green, 3 blue
    blue += (*out8.plane_pointer(0, x, 1) & 7) * 36;
  }
  EXPECT_NEAR(red / 64.0, 128, 12);
  EXPECT_NEAR(blue / 64.0, 128, 12);
}

struct SwsCase {
  EPixelFormat fmt;
  TYUVStandard standard;
  int w, h;
  EPattern pattern;
};

// Returns the largest difference in a colour channel and describes the first place where it
// occurs; where stays untouched if the colours are equal. Both inputs are BGRA without padding, so
// an index leads back to a pixel: with w = 33, index 142 is pixel 35, at (2, 1), and channel 2,
// red.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, std::string* where) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if ((i & 3) == 3) continue;  // alpha
    const int d = std::abs(a[i] - b[i]);
    if (d > worst) {
      worst = d;
      *where = fmt::format("pixel ({}, {}) channel {}: ours {} libswscale {}", (i / 4) % w, (i / 4) / w,
                           i & 3, a[i], b[i]);
    }
  }
  return worst;
}

// 8-bit 4:2:0, 4:2:2 and 4:4:4 to BGRA agree with libswscale set to the same matrix and range.
TEST(YuvToRgb, AgreesWithLibswscale) {
  // Each format and standard is tried with three sizes and three patterns. 33 x 17 and 7 x 5 are
  // odd both ways, so subsampled formats have a last chroma sample that covers fewer pixels.
  std::vector<SwsCase> cases;
  for (EPixelFormat fmt :
       {PFMT_YUV420P, PFMT_YUV422P, PFMT_YUV444P, PFMT_YUVJ420P, PFMT_YUVJ422P, PFMT_YUVJ444P})
    for (int s = 0; s < YUV_STANDARD_COUNT; ++s)
      for (auto [w, h] : {std::pair{64, 32}, std::pair{33, 17}, std::pair{7, 5}})
        for (EPattern p : {EPattern::Gradient, EPattern::Bars, EPattern::Noise})
          cases.push_back({fmt, TYUVStandard(s), w, h, p});
  for (const SwsCase& c : cases) {
    const TZelPictureBase src = MakePicture(c.fmt, c.w, c.h, c.pattern, c.w * 7 + c.h);
    // Brightness 0, contrast 1 and saturation 1 leave the coefficients as the standard defines
    // them, which the comparison needs.
    TYUVToRGBTable conv(c.fmt, PFMT_BGRA32, 0, 1, 1, c.standard);
    const TZelPictureBase ours = Convert(conv, src, PFMT_BGRA32);
    const std::vector<uint8_t> theirs = test::SwsToBgra(src, c.standard);
    ASSERT_FALSE(theirs.empty());
    std::string where;
    // Up to 2 levels of difference are allowed, since the two implementations need not round
    // alike. The message is only built after the comparison has run, so where is already filled in
    // when it is printed.
    EXPECT_LE(MaxDifference(Bytes(ours), theirs, c.w, &where), 2)
        << PixelFormatInfo(c.fmt).name << " standard " << c.standard << " " << c.w << "x" << c.h
        << " pattern " << int(c.pattern) << ": " << where;
  }
}

}  // namespace
}  // namespace zel
