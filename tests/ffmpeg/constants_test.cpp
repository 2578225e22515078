/*
 * Checks the arithmetic of rational numbers and timestamps, and the naming of codec ids. Fixed
 * tables pin text forms and approximations, and random values are run through both the program's
 * functions and libavutil's, which must agree exactly. The timestamp checks cover scaling,
 * rounding and the sentinel for a missing time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ffmpeg/constants.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

TEST(Rational, TextForms) {
  // back is the text written from the parsed value. Terms are scaled to whole numbers but not
  // reduced: "2.5/1" gives 25/10. A lone decimal is approximated, so "29.97" turns into 30, while
  // "30000/1001" keeps its terms. Empty or negative input gives -1/-1, which is written as empty
  // text.
  struct {
    const char* text;
    AVRational r;
    const char* back;
  } const cases[] = {
      {"", {-1, -1}, ""},
      {"25", {25, 1}, "25"},
      {"29.97", {30, 1}, "30"},
      {"30000/1001", {30000, 1001}, "30000/1001"},
      {"2.5/1", {25, 10}, "25/10"},
      {"1/2.5", {10, 25}, "10/25"},
      {"1.5/2.25", {1500, 2250}, "1500/2250"},
      {"16:9", {16, 9}, "16/9"},
      {"0,5", {1, 2}, "1/2"},
      {"x/y", {0, 1}, "0"},
      {"-1", {-1, -1}, ""},
      {" 4 / 3 ", {4, 3}, "4/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AVRational r = rational_from_text(c.text);
    EXPECT_EQ(r.num, c.r.num);
    EXPECT_EQ(r.den, c.r.den);
    EXPECT_EQ(rational_to_text(r), c.back);
  }
}

TEST(Rational, ApproximationsMatchLibavutil) {
  struct {
    double x;
    int max;
    AVRational r;
  } const cases[] = {{0.5, 256, {1, 2}},    {1.0 / 3, 256, {1, 3}}, {0.1, 256, {1, 10}},
                     {29.97, 256, {30, 1}}, {-0.75, 100, {-3, 4}},  {1e12, 256, {1, 0}}};
  for (const auto& c : cases) {
    AVRational r = zel::av_d2q(c.x, c.max);
    EXPECT_EQ(r.num, c.r.num) << c.x;
    EXPECT_EQ(r.den, c.r.den) << c.x;
  }
  AVRational nan = zel::av_d2q(std::nan(""), 256);
  EXPECT_EQ(nan.den, 0);

  // The fixed seed makes a failure repeat with the same values.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(0.0, 100000.0);
  // Terms of up to 40 bits do not fit an int, so av_reduce often has to approximate instead of
  // merely cancelling.
  std::uniform_int_distribution<int64_t> term(-(int64_t{1} << 40), int64_t{1} << 40);
  for (int i = 0; i < 2000; ++i) {
    double x = value(rng);
    for (int max : {100, 1001, 65535, 0x7FFFFFFF}) {
      AVRational ours = zel::av_d2q(x, max), theirs = ::av_d2q(x, max);
      ASSERT_TRUE(ours.num == theirs.num && ours.den == theirs.den) << x << " max " << max;
    }
    int64_t n = term(rng), d = term(rng);
    if (d == 0) continue;
    int on, od, tn, td;
    // Besides the terms, the flag must agree: libavutil returns nonzero when the reduction was
    // exact.
    bool oe = zel::av_reduce(on, od, n, d, 0x7FFFFFFF);
    bool te = ::av_reduce(&tn, &td, n, d, 0x7FFFFFFF) != 0;
    ASSERT_TRUE(on == tn && od == td && oe == te) << n << "/" << d;
  }
  AVRational m = zel::av_mul_q({3, 4}, {2, 9});
  EXPECT_EQ(rational_to_text(m), "1/6");
  EXPECT_EQ(rational_to_text(zel::av_div_q({3, 4}, {3, 2})), "1/2");
}

TEST(Rational, TimestampsThroughTimeBases) {
  const AVRational ms{1, 1000}, tb90k{1, 90000};
  EXPECT_TRUE(std::isnan(int64_t{AV_NOPTS_VALUE} * ms));
  EXPECT_TRUE(std::isnan(int64_t{AV_NOPTS_VALUE} / ms));
  // The sentinel is a power of two, exact as a double, so it can be recognised and returned
  // unscaled.
  EXPECT_EQ(static_cast<double>(AV_NOPTS_VALUE) / tb90k, AV_NOPTS_VALUE);
  EXPECT_EQ(static_cast<double>(AV_NOPTS_VALUE) * tb90k, AV_NOPTS_VALUE);
  EXPECT_DOUBLE_EQ(int64_t{90000} * tb90k, 1.0);
  const AVRational one{1, 1};
  EXPECT_DOUBLE_EQ((int64_t{1} << 40) * one, 1099511627776.0);
  EXPECT_EQ(1.5 / tb90k, 135000);
  // Halves go to the even neighbour.
  EXPECT_EQ(0.0025 / ms, 2);
  // 3.5 goes up to 4 while 2.5 above goes down to 2; rounding halves upward would give 3 there.
  EXPECT_EQ(0.0035 / ms, 4);
  EXPECT_EQ(2.5 * one, 2);
  // Beyond the 64-bit range there is no timestamp.
  EXPECT_EQ(1e30 / tb90k, AV_NOPTS_VALUE);
  EXPECT_EQ(std::isinf(rational_to_double({5, 0})), true);
  EXPECT_TRUE(std::isnan(rational_to_double({0, 0})));
}

TEST(CodecNames, OwnIdsAndFFmpegs) {
  test::EnsureFFmpeg();
  EXPECT_EQ(codec_id_to_name(AV_CODEC_ID_H264), "h264");
  EXPECT_EQ(codec_id_to_name(AV_CODEC_ID_AC3), "ac3");
  EXPECT_EQ(codec_id_to_name(AV_CODEC_ID_DVD_SUBTITLE), "dvd_subtitle");
  // An id without a name still yields text, never an empty string.
  EXPECT_EQ(codec_id_to_name(0x86019), "Unknown");
  EXPECT_EQ(codec_id_to_name(36869), "h264_cuda");
  // Our own identifiers lie outside FFmpeg's.
  for (const auto& row : kOwnCodecIds)
    EXPECT_EQ(avcodec().avcodec_descriptor_get(static_cast<AVCodecID>(row.v)), nullptr) << row.s;
}

}  // namespace
}  // namespace zel
