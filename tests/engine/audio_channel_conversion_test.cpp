// Channel conversions of 16-bit blocks: full-scale opposite channels saturate instead of
// wrapping, means are clamped, and unsupported combinations are refused.

#include "engine/audio_channel_conversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel {
namespace {

TEST(AudioChannelConversion, StereoTo51Saturates) {
  struct TCase {
    int16_t L, R;
    std::vector<int16_t> want;  // FL FR FC LFE BL BR
  };
  const TCase cases[] = {
      {32767, -32768, {32767, -32768, 0, 0, 32767, -32768}},  // L = -R at full scale
      {-32768, 32767, {-32768, 32767, 0, 0, -32768, 32767}},
      {32767, 32767, {32767, 32767, 32767, 16383, 0, 0}},  // in phase: centre at full scale
      {1000, -3000, {1000, -3000, -1000, -500, 4000, -4000}},
  };
  for (const TCase& c : cases) {
    const int16_t in[2] = {c.L, c.R};
    std::vector<int16_t> out(6, 77);
    ASSERT_TRUE(ConvertS16ToS16(in, 2, out.data(), 6, 1));
    EXPECT_EQ(out, c.want) << c.L << " " << c.R;
  }
}

TEST(AudioChannelConversion, StereoTo51FloatKeepsSignAndScale) {
  const int16_t in[2] = {32767, -32768};
  float out[6];
  ASSERT_TRUE(ConvertS16ToFlt(in, 2, out, 6, 1));
  EXPECT_FLOAT_EQ(out[4], 65535.0f / 262144.0f);
  EXPECT_FLOAT_EQ(out[5], -65535.0f / 262144.0f);
  EXPECT_FLOAT_EQ(out[2], -1.0f / 65536.0f);
}

TEST(AudioChannelConversion, MonoIsTheClampedMean) {
  const int16_t in[12] = {32767,  32767,  32767,  32767,  32767,  32767,
                          -32768, -32768, -32768, -32768, -32768, 100};
  int16_t out[2];
  ASSERT_TRUE(ConvertS16ToS16(in, 6, out, 1, 2));
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], (-32768 * 5 + 100) / 6);
}

TEST(AudioChannelConversion, RefusesWhatItCannotDo) {
  const int16_t in[8] = {};
  int16_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(ConvertS16ToS16(in, 2, out, 8, 1));
  EXPECT_FALSE(ConvertS16ToS16(in, 3, out, 2, 1));
  EXPECT_EQ(out[0], 1);
  float f[8];
  EXPECT_FALSE(ConvertS16ToFlt(in, 4, f, 2, 1));
}

}  // namespace
}  // namespace zel
