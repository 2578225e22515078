#include "audio/downmix_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/fastmix_filter.h"
#include "signal_analysis.h"

namespace zel {
namespace {

constexpr int kRate = 48000;
constexpr double kHalfPower = 0.70710678118654752;

// The mixer's output for planar float with one vector per channel and the given speaker
// layout, one vector per output channel.
std::vector<std::vector<float>> Mix(int outputs, uint64_t layout,
                                    const std::vector<std::vector<float>>& channels) {
  TAudioSampleBase r;
  r.init();
  r.sample_format = SAMPLE_FMT_FLTP;
  r.sample_rate = kRate;
  r.channel_count = static_cast<int>(channels.size());
  r.channel_layout = layout;
  std::vector<const uint8_t*> p;
  for (const auto& c : channels) p.push_back(reinterpret_cast<const uint8_t*>(c.data()));
  EXPECT_TRUE(r.add_samples(p.data(), static_cast<int>(channels[0].size())));
  Tfastmix_filter mixer;
  mixer.Setoutput_channels(outputs);
  TAudioSampleBase* io = &r;
  EXPECT_EQ(mixer.process(io, nullptr), prOk);
  std::vector<std::vector<float>> out;
  if (io->channel_count != outputs) return out;
  const TBufferArray<float> planes = io->get_samples_buffers<float>();
  for (int c = 0; c < outputs; ++c) out.emplace_back(planes[c], planes[c] + io->sample_count);
  return out;
}

// libswresample's matrix for the same layouts and levels, normalised to full scale.
std::vector<double> SwrMatrix(uint64_t in_layout, uint64_t out_layout) {
  AVChannelLayout in{}, out{};
  EXPECT_EQ(av_channel_layout_from_mask(&in, in_layout), 0);
  EXPECT_EQ(av_channel_layout_from_mask(&out, out_layout), 0);
  const int ni = std::popcount(in_layout), no = std::popcount(out_layout);
  constexpr int kStride = 64;  // room for any layout, as the library's own table
  std::vector<double> full(static_cast<size_t>(kStride) * kStride);
  EXPECT_EQ(swr_build_matrix2(&in, &out, kHalfPower, kHalfPower, TDownmixMatrix::LFE_LEVEL, 1.0, 1.0,
                              full.data(), kStride, AV_MATRIX_ENCODING_NONE, nullptr),
            0);
  std::vector<double> m(static_cast<size_t>(ni) * no);
  for (int o = 0; o < no; ++o)
    for (int i = 0; i < ni; ++i)
      m[static_cast<size_t>(o) * ni + i] = full[static_cast<size_t>(o) * kStride + i];
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  return m;
}

struct TLayoutCase {
  const char* name;
  uint64_t layout;
};
const TLayoutCase kInputs[] = {
    {"5.1", AV_CH_LAYOUT_5POINT1}, {"5.1(back)", AV_CH_LAYOUT_5POINT1_BACK},
    {"7.1", AV_CH_LAYOUT_7POINT1}, {"5.0", AV_CH_LAYOUT_5POINT0},
    {"quad", AV_CH_LAYOUT_QUAD},   {"3.0", AV_CH_LAYOUT_SURROUND},
    {"2.1", AV_CH_LAYOUT_2POINT1}, {"2+1 back centre", AV_CH_LAYOUT_2_1},
    {"6.1", AV_CH_LAYOUT_6POINT1}, {"7.0", AV_CH_LAYOUT_7POINT0},
};

struct TMixCase {
  std::string name;
  uint64_t in, out;
  int outputs;
};

std::vector<TMixCase> MixCases() {
  std::vector<TMixCase> cases;
  for (const auto& in : kInputs) {
    cases.push_back({std::string(in.name) + " to stereo", in.layout, AV_CH_LAYOUT_STEREO, 2});
    cases.push_back({std::string(in.name) + " to mono", in.layout, AV_CH_LAYOUT_MONO, 1});
  }
  cases.push_back({"7.1 to 5.1", AV_CH_LAYOUT_7POINT1, AV_CH_LAYOUT_5POINT1_BACK, 6});
  return cases;
}

// Full-scale sines in phase on every channel: the loudest output reaches full scale and no
// output passes it.
TEST(Downmix, InPhaseFullScaleNeverClips) {
  const std::vector<float> sine = test::Sine(1000, kRate, 4800, 1.0);
  for (const TMixCase& c : MixCases()) {
    SCOPED_TRACE(c.name);
    const int inputs = std::popcount(c.in);
    const auto out = Mix(c.outputs, c.in, std::vector<std::vector<float>>(inputs, sine));
    ASSERT_EQ(out.size(), static_cast<size_t>(c.outputs));
    float loudest = 0;
    for (const auto& ch : out) {
      float peak = 0;
      for (float x : ch) peak = std::max(peak, std::fabs(x));
      EXPECT_LE(peak, 1.0f);
      loudest = std::max(loudest, peak);
    }
    EXPECT_GT(loudest, 0.999f) << "turned down more than it needs";
  }
}

// One channel at a time carries a DC level: each reaches the output, at libswresample's level.
TEST(Downmix, EveryChannelReachesTheOutputAtLibswresamplesLevel) {
  constexpr float kProbe = 0.5f;
  for (const TMixCase& c : MixCases()) {
    const int inputs = std::popcount(c.in);
    const std::vector<double> swr = SwrMatrix(c.in, c.out);
    for (int probe = 0; probe < inputs; ++probe) {
      SCOPED_TRACE(testing::Message() << c.name << ", input channel " << probe);
      std::vector<std::vector<float>> in(static_cast<size_t>(inputs), std::vector<float>(64, 0.0f));
      in[probe].assign(64, kProbe);
      const auto out = Mix(c.outputs, c.in, in);
      ASSERT_EQ(out.size(), static_cast<size_t>(c.outputs));
      double reached = 0;
      for (int o = 0; o < c.outputs; ++o) {
        const double level = out[o][32] / kProbe;
        reached += std::fabs(level);
        // libswresample leaves the LFE out of a downmix unless asked; asked at the same level,
        // its matrix and ours agree.
        EXPECT_NEAR(level, swr[static_cast<size_t>(o) * inputs + probe], 1e-6) << "output " << o;
      }
      EXPECT_GT(reached, 0.05) << "channel lost";  // -26 dB; the faintest share here is -20 dB
    }
  }
}

// Records without a layout that fits their count mix as the usual layout of that count, so a
// stereo output takes 3-, 4-, 5- and 7-channel input too.
TEST(Downmix, StereoOutputMixesEveryChannelCount) {
  for (int inputs : {3, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(testing::Message() << inputs << " channels");
    ASSERT_TRUE(Tfastmix_filter::MixesByMatrix(2, inputs));
    for (int probe = 0; probe < inputs; ++probe) {
      std::vector<std::vector<float>> in(static_cast<size_t>(inputs), std::vector<float>(16, 0.0f));
      in[probe].assign(16, 0.25f);
      const auto out = Mix(2, 0, in);
      ASSERT_EQ(out.size(), 2u);
      EXPECT_GT(std::fabs(out[0][8]) + std::fabs(out[1][8]), 0.01) << "channel " << probe << " lost";
    }
  }
  EXPECT_EQ(SpeakerLayoutOf(0, 7), AV_CH_LAYOUT_6POINT1_BACK);
  EXPECT_EQ(SpeakerLayoutOf(AV_CH_LAYOUT_7POINT0, 7), AV_CH_LAYOUT_7POINT0);
  EXPECT_EQ(SpeakerLayoutOf(AV_CH_LAYOUT_STEREO, 3), AV_CH_LAYOUT_SURROUND) << "a layout that does not fit";
}

}  // namespace
}  // namespace zel
