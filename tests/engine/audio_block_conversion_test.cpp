/*
 * Checks the lookup that maps an input format, a channel count, an output kind and an output
 * channel count to a conversion function, and then the functions themselves. Typed samples in the
 * table are flattened to bytes, since the functions work on untyped blocks, and the output is
 * compared byte for byte. A lookup can yield null, so the result has to be tested before it is
 * called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "audio/audio_sample_base.h"
#include "engine/audio_block_conversion.h"

namespace zel {
namespace {

using Samples =
    std::variant<std::vector<uint8_t>, std::vector<int16_t>, std::vector<int32_t>, std::vector<float>>;

std::vector<uint8_t> Bytes(const Samples& s) {
  return std::visit(
      [](const auto& v) {
        // sizeof does not evaluate v[0], so this holds for an empty vector too.
        std::vector<uint8_t> b(v.size() * sizeof(v[0]));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
        return b;
      },
      s);
}

struct Case {
  const char* name;
  int32_t in_format;
  int in_channels;
  bool out_float;
  int out_channels;
  Samples in;
  Samples out;  // int16_t or float
};

TEST(AudioBlockConversionTest, ConvertsEachPairAsTheTableSays) {
  // Some values worked out: 30000 three times sums to 90000, past 16 bits, yet the mean is 30000;
  // -32768 - 32768 + 1 is -65535, a third of which is -21845. For u8, 0xFF lies 0x7F above the
  // 0x80 midpoint, and that byte is repeated to give 0x7F7F.
  const Case cases[] = {
      // Full-scale L = -R: surround saturates instead of wrapping to its opposite sign.
      {"s16 stereo to 5.1, L = -R", SAMPLE_FMT_S16, 2, false, 6, std::vector<int16_t>{32767, -32768},
       std::vector<int16_t>{32767, -32768, 0, 0, 32767, -32768}},
      {"s16 stereo to 5.1, L = R", SAMPLE_FMT_S16, 2, false, 6, std::vector<int16_t>{-32768, -32768},
       std::vector<int16_t>{-32768, -32768, -32768, -16384, 0, 0}},
      {"s16 copy", SAMPLE_FMT_S16, 2, false, 2, std::vector<int16_t>{1, -2, 3, -4},
       std::vector<int16_t>{1, -2, 3, -4}},
      {"s16 three to mono without 16-bit overflow", SAMPLE_FMT_S16, 3, false, 1,
       std::vector<int16_t>{30000, 30000, 30000, -32768, -32768, 1}, std::vector<int16_t>{30000, -21845}},
      {"s16 six to stereo", SAMPLE_FMT_S16, 6, false, 2, std::vector<int16_t>{14000, 0, 0, 0, 0, 0},
       std::vector<int16_t>{8000, 0}},
      {"s32 stereo to mono keeps the upper bits", SAMPLE_FMT_S32, 2, false, 1,
       std::vector<int32_t>{0x7FFF0000, 0x7FFF0000}, std::vector<int16_t>{32767}},
      {"s32 to s16", SAMPLE_FMT_S32, 1, false, 1, std::vector<int32_t>{0x12345678, INT32_MIN},
       std::vector<int16_t>{0x1234, -32768}},
      {"u8 to s16 fills both bytes", SAMPLE_FMT_U8, 1, false, 1, std::vector<uint8_t>{0x80, 0xFF, 0x00},
       std::vector<int16_t>{0, 0x7F7F, static_cast<int16_t>(0x8080)}},
      {"flt to s16", SAMPLE_FMT_FLT, 2, false, 2, std::vector<float>{0.5f, -1.0f},
       std::vector<int16_t>{16384, -32768}},
      {"s16 mono to float stereo", SAMPLE_FMT_S16, 1, true, 2, std::vector<int16_t>{16384},
       std::vector<float>{0.5f, 0.5f}},
      {"s16 to float mono", SAMPLE_FMT_S16, 2, true, 1, std::vector<int16_t>{16384, 16384},
       std::vector<float>{0.5f}},
      {"s16 stereo to float 5.1", SAMPLE_FMT_S16, 2, true, 6, std::vector<int16_t>{16384, -16384},
       std::vector<float>{0.25f, -0.25f, 0.0f, 0.0f, 0.125f, -0.125f}},
      {"s32 to float", SAMPLE_FMT_S32, 2, true, 2, std::vector<int32_t>{1 << 30, -(1 << 30)},
       std::vector<float>{0.5f, -0.5f}},
      {"float copy", SAMPLE_FMT_FLT, 1, true, 1, std::vector<float>{0.125f, -2.0f},
       std::vector<float>{0.125f, -2.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBlockConversion fn = FindBlockConversion(c.in_format, c.in_channels, c.out_float, c.out_channels);
    // Fatal, as the call below would go through a null pointer; the remaining rows are then not
    // run.
    ASSERT_NE(fn, nullptr);
    const std::vector<uint8_t> in = Bytes(c.in);
    const std::vector<uint8_t> want = Bytes(c.out);
    // A frame is one sample for each channel: the three to mono row has 6 samples, 12 bytes, over
    // 2 * 3, so 2 frames.
    const int frames = static_cast<int>(in.size() / (BlockInputSampleBytes(c.in_format) * c.in_channels));
    // Eight spare bytes with a known fill follow the expected output; the first of them shows an
    // overrun.
    std::vector<uint8_t> got(want.size() + 8, 0xEE);
    fn(in.data(), got.data(), frames, c.in_channels, c.out_channels);
    // Comparing bytes makes floats match exactly, down to the sign of a zero.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + want.size()), want);
    EXPECT_EQ(got[want.size()], 0xEE) << "wrote past the output";
  }
}

// Equal channel counts are not enough: 9 to 9 and 0 to 0 are refused although 2 to 2 is accepted.
// Nor is a known format: interleaved float goes to 16 bits as 2 to 2 but not as 2 to 1.
TEST(AudioBlockConversionTest, PairsOutsideTheTableAreRefused) {
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_S16, 3, false, 2), nullptr);
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_FLT, 2, false, 1), nullptr);
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_U8, 1, true, 1), nullptr);
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_FLTP, 2, true, 2), nullptr);
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_DBL, 2, true, 2), nullptr);
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_S16, 9, false, 9), nullptr);
  EXPECT_EQ(FindBlockConversion(SAMPLE_FMT_S16, 0, false, 0), nullptr);
  // A format without a block size gives 0, so a caller must rule it out before dividing by the
  // result.
  EXPECT_EQ(BlockInputSampleBytes(SAMPLE_FMT_FLTP), 0);
  EXPECT_EQ(BlockInputSampleBytes(SAMPLE_FMT_S32), 4);
}

}  // namespace
}  // namespace zel
