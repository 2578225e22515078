#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "support/allocation_counter.h"
#include "audio/audio_filter_base.h"
#include "audio/audio_kernels.h"
#include "audio/compressor_filter.h"
#include "audio/fastmix_filter.h"
#include "audio/gp_audio_filter.h"
#include "audio/polyphase_resampler.h"
#include "audio/resample_filter.h"
#include "foundation/rtl/exception.h"
#include "signal_analysis.h"

namespace zel {
namespace {

// A record of frames of one constant value per channel, in any sample format: value is the
// full-scale fraction, written as the format stores it.
void Constant(TAudioSampleBase& r, int32_t format, int rate, const std::vector<double>& values, int frames,
              double timestamp = 1.0) {
  r.init();
  r.sample_format = format;
  r.sample_rate = rate;
  r.channel_count = static_cast<int>(values.size());
  r.timestamp = timestamp;
  std::vector<uint8_t*> d;
  ASSERT_TRUE(r.alloc_samples(d, frames));
  const int channels = r.channel_count;
  const bool planar = r.is_planar();
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const int64_t at = planar ? f : static_cast<int64_t>(f) * channels + c;
      uint8_t* p = d[planar ? c : 0];
      const double v = values[c];
      switch (format % 5) {
        case SAMPLE_FMT_U8:
          p[at] = static_cast<uint8_t>(std::lround(v * 128 + 128));
          break;
        case SAMPLE_FMT_S16:
          reinterpret_cast<int16_t*>(p)[at] = static_cast<int16_t>(std::lround(v * 32768));
          break;
        case SAMPLE_FMT_S32:
          reinterpret_cast<int32_t*>(p)[at] = static_cast<int32_t>(std::llround(v * 2147483648.0));
          break;
        case SAMPLE_FMT_FLT:
          reinterpret_cast<float*>(p)[at] = static_cast<float>(v);
          break;
        case SAMPLE_FMT_DBL:
          reinterpret_cast<double*>(p)[at] = v;
          break;
      }
    }
}

// Planar float record from per-channel sample vectors.
void Planar(TAudioSampleBase& r, int rate, const std::vector<std::vector<float>>& channels,
            double timestamp = 0) {
  r.init();
  r.sample_format = SAMPLE_FMT_FLTP;
  r.sample_rate = rate;
  r.channel_count = static_cast<int>(channels.size());
  r.timestamp = timestamp;
  std::vector<const uint8_t*> p;
  for (const auto& c : channels) p.push_back(reinterpret_cast<const uint8_t*>(c.data()));
  ASSERT_TRUE(r.add_samples(p.data(), static_cast<int>(channels[0].size())));
}

float SampleAt(const TAudioSampleBase& r, int channel, int frame) {
  if (r.sample_format == SAMPLE_FMT_FLTP) return reinterpret_cast<const float*>(r.buffers()[channel])[frame];
  EXPECT_EQ(r.sample_format, SAMPLE_FMT_FLT);
  return reinterpret_cast<const float*>(
      r.buffers()[0])[static_cast<int64_t>(frame) * r.channel_count + channel];
}

// --- Format filter and chain

TEST(AudioFormatFilter, EveryDecoderFormatBecomesPlanarFloat) {
  const std::vector<double> levels8 = {0.5, -0.25, 0.125, -1.0, 0.75, 0.0, -0.5, 0.25};
  for (int32_t format = SAMPLE_FMT_U8; format < SAMPLE_FMT_COUNT; ++format) {
    if (format == SAMPLE_FMT_FLTP) continue;
    for (int channels : {1, 2, 3, 6, 8}) {
      SCOPED_TRACE(testing::Message() << SampleFormatInfo(format).name << ' ' << channels << " ch");
      const std::vector<double> levels(levels8.begin(), levels8.begin() + channels);
      TAudioSampleBase in;
      Constant(in, format, 44100, levels, 1500, 2.0);
      Taudioformat_filter filter;
      filter.Setsample_fmt(SAMPLE_FMT_FLTP);
      TAudioSampleBase* io = &in;
      ASSERT_EQ(filter.process(io, nullptr), prOk);
      ASSERT_EQ(io, filter.audio_out());
      EXPECT_EQ(io->sample_format, SAMPLE_FMT_FLTP);
      EXPECT_EQ(io->sample_count, 1500);
      EXPECT_EQ(io->channel_count, channels);
      EXPECT_DOUBLE_EQ(io->timestamp, 2.0);
      // u8 holds 0.75 as 224 / 128 - 1 and so on: compare at the format's own resolution.
      const double tolerance = format % 5 == SAMPLE_FMT_U8 ? 1.0 / 128 : 1e-6;
      for (int c = 0; c < channels; ++c)
        for (int f : {0, 1, 777, 1499})
          ASSERT_NEAR(SampleAt(*io, c, f), levels[c], tolerance) << c << ' ' << f;
      // The input is consumed and its timestamp moved by what it held.
      EXPECT_EQ(in.sample_count, 0);
      EXPECT_DOUBLE_EQ(in.timestamp, 2.0 + 1500 / 44100.0);
    }
  }
}

TEST(AudioFormatFilter, SkipsWhatItCannotOrNeedNotConvert) {
  Taudioformat_filter s16;  // target s16 by default
  EXPECT_EQ(s16.Getsample_fmt(), SAMPLE_FMT_S16);
  TAudioSampleBase in;
  Constant(in, SAMPLE_FMT_S16, 48000, {0.5, 0.5}, 10);
  TAudioSampleBase* io = &in;
  EXPECT_EQ(s16.process(io, nullptr), prSkip);
  EXPECT_EQ(io, &in);
  EXPECT_EQ(in.sample_count, 10);
  // s32 has no route to s16 here.
  Constant(in, SAMPLE_FMT_S32, 48000, {0.5, 0.5}, 10);
  EXPECT_EQ(s16.process(io, nullptr), prSkip);
  EXPECT_EQ(s16.Getstats(prSkip), 2);

  s16.Setsample_fmt(12);
  EXPECT_EQ(s16.Getsample_fmt(), SAMPLE_FMT_NONE);
  s16.Setsample_fmt(SAMPLE_FMT_FLT);
  s16.SetEnabled(false);
  EXPECT_EQ(s16.process(io, nullptr), prDisabled);
  EXPECT_EQ(s16.Getstats(prDisabled), 0);
  EXPECT_EQ(io, &in);
}

TEST(AudioFormatFilter, PlanarFloatToTheOutputFormats) {
  struct Case {
    int32_t target;
    int channels;
  } cases[] = {{SAMPLE_FMT_S16, 2}, {SAMPLE_FMT_S16, 6}, {SAMPLE_FMT_S16, 3},
               {SAMPLE_FMT_FLT, 2}, {SAMPLE_FMT_FLT, 6}, {SAMPLE_FMT_FLT, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << ' ' << c.channels);
    std::vector<std::vector<float>> ch;
    for (int k = 0; k < c.channels; ++k) ch.push_back(test::Sine(300 + 100 * k, 48000, 333, 0.9));
    TAudioSampleBase in;
    Planar(in, 48000, ch);
    Taudioformat_filter f;
    f.Setsample_fmt(c.target);
    TAudioSampleBase* io = &in;
    ASSERT_EQ(f.process(io, nullptr), prOk);
    ASSERT_EQ(io->sample_count, 333);
    for (int k = 0; k < c.channels; ++k)
      for (int i = 0; i < 333; i += 37) {
        const int64_t at = static_cast<int64_t>(i) * c.channels + k;
        if (c.target == SAMPLE_FMT_S16)
          ASSERT_EQ(reinterpret_cast<const int16_t*>(io->buffers()[0])[at], FloatToS16(ch[k][i]));
        else
          ASSERT_EQ(reinterpret_cast<const float*>(io->buffers()[0])[at], ch[k][i]);
      }
  }
}

TEST(AudioFilterChain, ReturnsTheCallersRecordWhenEveryFilterPasses) {
  Taudio_filter_Chain chain;
  auto a = std::make_unique<Taudioformat_filter>();
  a->Setsample_fmt(SAMPLE_FMT_S16);
  chain.Add(std::move(a));
  chain.Add(std::make_unique<Tfastmix_filter>());
  TAudioSampleBase in;
  Constant(in, SAMPLE_FMT_S16, 48000, {0.1, 0.2}, 64);
  EXPECT_EQ(chain.process(in), &in);
  EXPECT_EQ(in.sample_count, 64);
  EXPECT_EQ(chain.pool(), &AudioFilterPool());
}

// --- Resample filter

TEST(ResampleFilter, QueuesWhatItStillNeedsAndKeepsTime) {
  Tresample_filter f;
  EXPECT_EQ(f.Getsample_rate(), 48000);
  const std::vector<float> sine = test::Sine(1000, 44100, 44100, 0.5);
  std::vector<float> out;
  double first_ts = 0;
  int64_t expected_frames = 0;
  for (size_t pos = 0; pos < sine.size(); pos += 1000) {
    const size_t n = std::min<size_t>(1000, sine.size() - pos);
    TAudioSampleBase block;
    Planar(block, 44100, {std::vector<float>(sine.begin() + pos, sine.begin() + pos + n)},
           10.0 + pos / 44100.0);
    TAudioSampleBase* io = &block;
    ASSERT_EQ(f.process(io, nullptr), prOk);
    EXPECT_EQ(block.sample_count, 0);
    EXPECT_LE(f.queued(), Tresample_filter::FILTER_SIZE);
    if (out.empty()) first_ts = io->timestamp;
    // The output's timestamp is that of its first sample.
    EXPECT_NEAR(io->timestamp, 10.0 + static_cast<double>(out.size()) / 48000, 1e-9);
    const float* p = reinterpret_cast<const float*>(io->buffers() ? io->buffers()[0] : nullptr);
    out.insert(out.end(), p, p + io->sample_count);
    io->delete_samples(-1, true);
    expected_frames += n;
  }
  EXPECT_DOUBLE_EQ(first_ts, 10.0);
  EXPECT_NEAR(static_cast<double>(out.size()), expected_frames * 48000.0 / 44100,
              Tresample_filter::FILTER_SIZE);
  const test::TSineFit fit =
      test::FitSine(out.data() + 1000, static_cast<int>(out.size()) - 2000, 1000, 48000);
  EXPECT_LT(fit.thd_n_db(), -110);
  // Same phase as the input sine at the same time: the timestamps line up with the samples.
  EXPECT_NEAR(
      std::remainder(fit.phase - 2 * 3.14159265358979 * 1000 * (1000 / 48000.0), 2 * 3.14159265358979), 0,
      1e-3);

  // Already at the rate, or not planar float: passed on.
  TAudioSampleBase same;
  Planar(same, 48000, {{0.1f, 0.2f}});
  TAudioSampleBase* io = &same;
  EXPECT_EQ(f.process(io, nullptr), prSkip);
  TAudioSampleBase s16;
  Constant(s16, SAMPLE_FMT_S16, 44100, {0.1}, 10);
  io = &s16;
  EXPECT_EQ(f.process(io, nullptr), prSkip);

  // A new rate rebuilds at the next block.
  f.Setsample_rate(32000);
  TAudioSampleBase block;
  Planar(block, 44100, {std::vector<float>(4410, 0.25f)});
  io = &block;
  ASSERT_EQ(f.process(io, nullptr), prOk);
  EXPECT_EQ(io->sample_rate, 32000);
  EXPECT_NEAR(io->sample_count, 3200 - Tresample_filter::FILTER_SIZE / 2 * 32000 / 44100, 40);
}

// Whatever the block sizes (shorter than the filter, as long, just longer, long) and the channel
// count (mono, stereo with its own path through the resampler, 5.1, 7.1), the filter gives the
// bits of one resampler call over the whole input, keeps only what the next window needs and
// stamps each output with the time of its first sample.
TEST(ResampleFilter, AnyBlockSizesGiveTheSamplesOfOneCall) {
  const int in_rate = 44100, out_rate = 48000, frames = 30000;
  for (const int channels : {1, 2, 6, 8}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    std::vector<std::vector<float>> in;
    for (int c = 0; c < channels; ++c)
      in.push_back(c % 2 ? test::Sine(997 + 31 * c, in_rate, frames, 0.4)
                         : test::Sweep(40 + c, 18000, in_rate, frames, 0.6));
    TPolyphaseResampler whole;
    whole.init(out_rate, in_rate, Tresample_filter::FILTER_SIZE, Tresample_filter::PHASE_SHIFT, false,
               Tresample_filter::CUTOFF, Tresample_filter::KAISER_BETA);
    const int length = whole.filterbank_window_size();
    std::vector<std::vector<float>> expected(channels, std::vector<float>(frames * 2));
    std::vector<const float*> src;
    std::vector<float*> dst;
    for (int c = 0; c < channels; ++c) {
      src.push_back(in[c].data());
      dst.push_back(expected[c].data());
    }
    int consumed = 0;
    const int total = whole.resample_planes(src.data(), dst.data(), channels, frames, consumed, frames * 2);

    const struct {
      const char* name;
      std::vector<int> sizes;  // repeated until the input ends
    } patterns[] = {
        {"short", {1, 7, length - 1}},
        {"the filter's length", {length}},
        {"just longer", {length + 1, length + 2}},
        {"long", {1024, 4096}},
        {"mixed", {3, 1024, length, 1, 777, length + 1}},
    };
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(pattern.name);
      Tresample_filter f;
      std::vector<std::vector<float>> out(channels);
      size_t pos = 0;
      for (size_t k = 0; pos < static_cast<size_t>(frames); ++k) {
        const size_t n = std::min<size_t>(pattern.sizes[k % pattern.sizes.size()], frames - pos);
        std::vector<std::vector<float>> part;
        for (int c = 0; c < channels; ++c) part.emplace_back(in[c].begin() + pos, in[c].begin() + pos + n);
        TAudioSampleBase block;
        Planar(block, in_rate, part, 5.0 + static_cast<double>(pos) / in_rate);
        TAudioSampleBase* io = &block;
        ASSERT_EQ(f.process(io, nullptr), prOk);
        ASSERT_LE(f.queued(), length);
        if (io->sample_count > 0) {
          ASSERT_NEAR(io->timestamp, 5.0 + static_cast<double>(out[0].size()) / out_rate, 1e-9);
          for (int c = 0; c < channels; ++c) {
            const float* p = reinterpret_cast<const float*>(io->buffers()[c]);
            out[c].insert(out[c].end(), p, p + io->sample_count);
          }
        }
        io->delete_samples(-1, true);
        pos += n;
      }
      ASSERT_EQ(static_cast<int>(out[0].size()), total);
      for (int c = 0; c < channels; ++c)
        EXPECT_EQ(std::memcmp(out[c].data(), expected[c].data(), total * sizeof(float)), 0)
            << "channel " << c;
    }
  }
}

// Once the queue and the output have grown to the block sizes in use, a block costs no heap
// allocation: the input record is re-mapped onto each block, the output emptied by the caller.
TEST(ResampleFilter, SteadyStateAllocatesNothingPerBlock) {
  const int sizes[] = {1024, 1000, 777, 64};
  for (const int channels : {1, 2, 6}) {
    SCOPED_TRACE(channels);
    const int frames = 48 * 1024;
    std::vector<std::vector<float>> in;
    for (int c = 0; c < channels; ++c) in.push_back(test::Sine(440.0 + 100 * c, 44100, frames, 0.5));
    Tresample_filter f;
    TAudioSampleBase block;
    block.sample_format = SAMPLE_FMT_FLTP;
    block.sample_rate = 44100;
    block.channel_count = channels;
    std::vector<uint8_t*> planes(channels + 1, nullptr);
    int pos = 0;
    int64_t out_frames = 0;
    long before = 0;
    for (int k = 0; pos + 1024 <= frames; ++k) {
      // Two turns of the sizes to grow into, then every block is counted.
      if (k == 2 * static_cast<int>(std::size(sizes))) before = zel_test::AllocationCount();
      const int n = sizes[k % std::size(sizes)];
      for (int c = 0; c < channels; ++c) planes[c] = reinterpret_cast<uint8_t*>(in[c].data() + pos);
      block.map_samples(planes.data(), n);
      block.timestamp = static_cast<double>(pos) / 44100;
      TAudioSampleBase* io = &block;
      ASSERT_EQ(f.process(io, nullptr), prOk);
      out_frames += io->sample_count;
      io->delete_samples(-1, true);
      pos += n;
    }
    EXPECT_EQ(zel_test::AllocationCount() - before, 0);
    // The blocks went through the resampler, not past it.
    EXPECT_NEAR(static_cast<double>(out_frames), pos * 48000.0 / 44100, Tresample_filter::FILTER_SIZE);
  }
}

// --- Mixer and the player's chain

TEST(GpAudioFilter, FreshChainAndItsStages) {
  TGpAudioFilter chain;
  EXPECT_EQ(chain.GetSampleRate(), 48000);
  EXPECT_EQ(chain.GetOutputChannels(), 0);
  EXPECT_EQ(chain.Count(), 5);
  EXPECT_EQ(chain.getfilter(0), chain.InFormat());
  EXPECT_EQ(chain.getfilter(1), chain.Resampler());
  EXPECT_EQ(chain.getfilter(2), chain.UpDownMixer());
  EXPECT_EQ(chain.getfilter(3), chain.Compressor());
  EXPECT_EQ(chain.getfilter(4), chain.OutFormat());
  EXPECT_FALSE(chain.Compressor()->GetEnabled());
  EXPECT_EQ(chain.InFormat()->Getsample_fmt(), SAMPLE_FMT_FLTP);
  EXPECT_EQ(chain.OutFormat()->Getsample_fmt(), SAMPLE_FMT_FLT);
  // The stages the owner configures stay out of the configuration text; the compressor's shows.
  EXPECT_EQ(chain.GetConfig().find("audioformat"), std::string::npos);
  EXPECT_NE(chain.GetConfig().find("compressor#0"), std::string::npos);
  chain.SetResampler(nullptr);
  EXPECT_THROW(chain.GetSampleRate(), EAssertionFailed);
  chain.SetUpDownMixer(nullptr);
  EXPECT_THROW(chain.SetOutputChannels(2), EAssertionFailed);
}

TEST(GpAudioFilter, StereoS16At44100BecomesInterleavedFloatAt48000) {
  TGpAudioFilter chain;
  chain.SetOutputChannels(2);
  TAudioSampleBase in;
  Constant(in, SAMPLE_FMT_S16, 44100, {0.5, -0.25}, 4410);
  TAudioSampleBase* out = chain.process(in);
  EXPECT_EQ(out, chain.OutFormat()->audio_out());
  EXPECT_EQ(out->sample_format, SAMPLE_FMT_FLT);
  EXPECT_EQ(out->sample_rate, 48000);
  EXPECT_EQ(out->channel_count, 2);
  EXPECT_NEAR(out->sample_count, 4800, 64);
  EXPECT_EQ(chain.UpDownMixer()->Getstats(prSkip), 1);
  EXPECT_EQ(chain.Compressor()->Getstats(prDisabled), 0);  // disabled filters count nothing
  for (int i = 0; i < out->sample_count; i += 97) {
    ASSERT_NEAR(SampleAt(*out, 0, i), 0.5, 1e-4);
    ASSERT_NEAR(SampleAt(*out, 1, i), -0.25, 1e-4);
  }
}

// Each source layout, one level per channel, through the chain to stereo and to 5.1.
TEST(GpAudioFilter, ChannelLayoutsReachTheOutputAtTheExpectedLevels) {
  const double fl = 0.3, fr = -0.2, fc = 0.4, lfe = 0.15, bl = 0.1, br = -0.05, sl = 0.2, sr = 0.25;
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    std::vector<double> in;
    int outputs;
    std::vector<double> expected;
  } cases[] = {
      {"mono to stereo", {fc}, 2, {fc, fc}},
      {"stereo to stereo", {fl, fr}, 2, {fl, fr}},
      // Centre and surround at -3 dB, LFE at -3 dB shared by both sides, scaled to full scale.
      {"5.1 to stereo",
       {fl, fr, fc, lfe, bl, br},
       2,
       {(fl + h * (fc + bl) + lfe / 2) / (1.5 + 2 * h), (fr + h * (fc + br) + lfe / 2) / (1.5 + 2 * h)}},
      {"7.1 to stereo",
       {fl, fr, fc, lfe, bl, br, sl, sr},
       2,
       {(fl + h * (fc + bl + sl) + lfe / 2) / (1.5 + 3 * h),
        (fr + h * (fc + br + sr) + lfe / 2) / (1.5 + 3 * h)}},
      {"mono to 5.1", {fc}, 6, {fc / 4, fc / 4, fc / 2, 0, 0, 0}},
      {"stereo to 5.1",
       {fl, fr},
       6,
       {fl / 2, fr / 2, (fl + fr) / 2, (fl + fr) / 8, (fl - fr) / 4 + fl / 16, -(fl - fr) / 4 + fr / 16}},
      {"5.1 to 5.1", {fl, fr, fc, lfe, bl, br}, 6, {fl, fr, fc, lfe, bl, br}},
      {"7.1 to 5.1",
       {fl, fr, fc, lfe, bl, br, sl, sr},
       6,
       {fl / (1 + h), fr / (1 + h), fc / (1 + h), lfe / (1 + h), (bl + h * sl) / (1 + h),
        (br + h * sr) / (1 + h)}},
  };
  for (const Case& c : cases) {
    for (int32_t format : {SAMPLE_FMT_S16, SAMPLE_FMT_FLTP}) {
      SCOPED_TRACE(testing::Message() << c.name << " from " << SampleFormatInfo(format).name);
      TGpAudioFilter chain;
      chain.SetOutputChannels(c.outputs);
      std::vector<float> got(static_cast<size_t>(c.outputs), 0.0f);
      int frames = 0;
      // Three blocks at 44100 Hz; the output is read and consumed after each, as a player does.
      for (int block = 0; block < 3; ++block) {
        TAudioSampleBase in;
        Constant(in, format, 44100, c.in, 1024);
        TAudioSampleBase* out = chain.process(in);
        ASSERT_EQ(out->channel_count, c.outputs);
        ASSERT_EQ(out->sample_rate, 48000);
        EXPECT_EQ(in.sample_count, 0);
        // Past the first block the filter has settled on the constant.
        if (block > 0) {
          for (int i = 0; i < out->sample_count; ++i)
            for (int k = 0; k < c.outputs; ++k)
              ASSERT_NEAR(SampleAt(*out, k, i), c.expected[k], 1e-4) << "channel " << k << " frame " << i;
        }
        frames += out->sample_count;
        out->delete_samples(-1, true);
      }
      EXPECT_NEAR(frames, 3 * 1024 * 48000 / 44100, Tresample_filter::FILTER_SIZE);
    }
  }
}

TEST(FastmixFilter, RoutinesByChannelCounts) {
  struct Case {
    int in, out;
    bool routine;
    bool matrix;
  } cases[] = {{4, 2, false, true},  {5, 2, false, true}, {6, 4, true, false}, {1, 3, true, false},
               {2, 2, false, false}, {8, 1, true, true},  {1, 2, true, false}, {2, 6, true, false},
               {5, 6, false, true},  {7, 6, false, true}, {9, 2, false, true}, {2, 1, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Tfastmix_filter::ChooseMix(c.out, c.in) != nullptr, c.routine) << c.in << " to " << c.out;
    EXPECT_EQ(Tfastmix_filter::MixesByMatrix(c.out, c.in), c.matrix) << c.in << " to " << c.out;
  }

  // Four channels for stereo: mixed down by their layout (quad), each front with its back.
  TGpAudioFilter chain;
  chain.SetOutputChannels(2);
  TAudioSampleBase quad;
  Constant(quad, SAMPLE_FMT_FLTP, 48000, {0.1, 0.2, 0.3, 0.4}, 100);
  TAudioSampleBase* out = chain.process(quad);
  ASSERT_EQ(out->channel_count, 2);
  const double h = std::sqrt(0.5);
  EXPECT_NEAR(SampleAt(*out, 0, 50), (0.1 + h * 0.3) / (1 + h), 1e-6);
  EXPECT_NEAR(SampleAt(*out, 1, 50), (0.2 + h * 0.4) / (1 + h), 1e-6);
  // Nine channels without a layout of their own: no usual layout, passed on unmixed.
  TAudioSampleBase nine;
  Constant(nine, SAMPLE_FMT_FLTP, 48000, std::vector<double>(9, 0.1), 100);
  out = chain.process(nine);
  EXPECT_EQ(out->channel_count, 9);
  // Four outputs from six: the first four channels.
  chain.SetOutputChannels(4);
  TAudioSampleBase six;
  Constant(six, SAMPLE_FMT_FLTP, 48000, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 100);
  out = chain.process(six);
  ASSERT_EQ(out->channel_count, 4);
  EXPECT_EQ(out->channel_layout, 0xFu);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(SampleAt(*out, k, 50), 0.1f * (k + 1));
}

// --- Compressor

TEST(Compressor, KnotCurve) {
  Tcompressor_filter f;
  const TKnotArray& k = *f.GetKnots();
  ASSERT_EQ(k.Count(), 3);
  struct Case {
    float level, gain;
  } cases[] = {{-40, 27}, {-70, 40}, {10, -6}, {-60, 40}, {-20, 14}, {-10, 4}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(k.target_gain(c.level), c.gain) << c.level;

  TKnotArray sorted;
  sorted.build({0, -60, -30}, {1, 2, 3});
  EXPECT_EQ(sorted.Knots(0)->FlevelDb, -60);
  EXPECT_EQ(sorted.Knots(2)->FlevelDb, 0);
  sorted.build({1, 2}, {5});  // fewer gains than levels: nothing happens
  EXPECT_EQ(sorted.Count(), 3);
  EXPECT_EQ(TKnotArray().target_gain(-5), 0.0f);

  // The range routine: one value reshapes the curve, two change nothing.
  f.CompressRange({1});
  ASSERT_EQ(f.GetKnots()->Count(), 2);
  EXPECT_FLOAT_EQ(f.GetKnots()->Knots(0)->FGainDb, 15);
  EXPECT_FLOAT_EQ(f.GetKnots()->Knots(1)->FGainDb, -30);
  f.CompressRange({100, 1});
  EXPECT_FLOAT_EQ(f.GetKnots()->Knots(0)->FGainDb, 15);
  TGpAudioFilter chain;
  chain.SetKnots({100});
  EXPECT_FLOAT_EQ(chain.Compressor()->GetKnots()->Knots(0)->FGainDb, 55.5f);
  EXPECT_FLOAT_EQ(chain.Compressor()->GetKnots()->Knots(1)->FGainDb, -3);
}

// Runs seconds of a planar sine at a level through the filter in blocks of 1024 and returns the
// output of the last second.
std::vector<float> Compress(Tcompressor_filter& f, double rms_db, double seconds, int channels = 2) {
  const double amp = std::pow(10, rms_db / 20) * std::sqrt(2.0);
  const int total = static_cast<int>(seconds * 48000);
  const std::vector<float> sine = test::Sine(440, 48000, total, amp);
  std::vector<float> out;
  for (int pos = 0; pos < total; pos += 1024) {
    const int n = std::min(1024, total - pos);
    std::vector<std::vector<float>> ch(static_cast<size_t>(channels),
                                       std::vector<float>(sine.begin() + pos, sine.begin() + pos + n));
    TAudioSampleBase block;
    Planar(block, 48000, ch);
    TAudioSampleBase* io = &block;
    const Efilter_result r = f.process(io, nullptr);
    EXPECT_EQ(r, prOk);
    if (io != &block) {
      const float* p = reinterpret_cast<const float*>(io->buffers() ? io->buffers()[0] : nullptr);
      out.insert(out.end(), p, p + io->sample_count);
      io->delete_samples(-1, true);
    }
  }
  return std::vector<float>(out.end() - std::min<size_t>(out.size(), 48000), out.end());
}

double RmsDb(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return 10 * std::log10(s / v.size());
}

TEST(Compressor, RaisesAQuietPassageByTheKnotsGainWithoutClipping) {
  // -40 dB RMS: the default curve asks +27 dB; soft start jumps there.
  Tcompressor_filter f;
  f.Setsoft_start(true);
  const std::vector<float> out = Compress(f, -40, 2);
  // Windows do not hold whole periods of the sine, so the measured level wavers a little.
  EXPECT_NEAR(f.current_gain(), 27.0, 0.05);
  EXPECT_NEAR(RmsDb(out), -40 + 27, 0.05);
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  EXPECT_LT(peak, 1.0f);

  // Without soft start it climbs at 3 dB per second from 0 dB.
  Tcompressor_filter slow;
  Compress(slow, -40, 2);
  EXPECT_NEAR(slow.current_gain(), 6.0, 0.1);

  // Level measured in true dB: -20 dB RMS settles at the knot's +14 dB, never above the cap.
  Tcompressor_filter steady;
  steady.Setsoft_start(true);
  Compress(steady, -20, 1);
  EXPECT_NEAR(steady.current_gain(), 14.0, 0.05);
  steady.Setmax_gaindB(10);
  Compress(steady, -20, 0.5);
  EXPECT_LE(steady.current_gain(), 10.0);
}

TEST(Compressor, ABoostNeverClipsALoudPassage) {
  Tcompressor_filter f;
  f.Setsoft_start(true);
  Compress(f, -50, 1);
  ASSERT_GT(f.current_gain(), 30);
  // Full-scale sine right after: the gain falls only 6 dB per second, the peak stays in range.
  const std::vector<float> loud = Compress(f, -3.02, 0.5);
  float peak = 0;
  for (float x : loud) peak = std::max(peak, std::fabs(x));
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.99f);  // ... and it is not turned down either
}

TEST(Compressor, SilenceFreezesAndShortBlocksWait) {
  Tcompressor_filter f;
  f.Setsoft_start(true);
  Compress(f, -200, 0.5);  // effectively silence
  EXPECT_EQ(f.current_gain(), 0.0f);

  TAudioSampleBase block;
  Planar(block, 48000, {std::vector<float>(500, 0.1f)});
  TAudioSampleBase* io = &block;
  ASSERT_EQ(f.process(io, nullptr), prOk);
  EXPECT_EQ(io->sample_count, 0);
  EXPECT_EQ(f.queued(), 500);
  TAudioSampleBase more;
  Planar(more, 48000, {std::vector<float>(500, 0.1f)});
  io = &more;
  ASSERT_EQ(f.process(io, nullptr), prOk);
  EXPECT_EQ(io->sample_count, 960);
  EXPECT_EQ(f.queued(), 40);

  // Interleaved float has no planes to measure: passed on untouched.
  TAudioSampleBase flt;
  Constant(flt, SAMPLE_FMT_FLT, 48000, {0.1, 0.2}, 2000);
  io = &flt;
  EXPECT_EQ(f.process(io, nullptr), prSkip);
  EXPECT_EQ(flt.sample_count, 2000);

  f.UnInit();
  EXPECT_EQ(f.queued(), 0);
  EXPECT_EQ(f.current_gain(), 0.0f);
}

// Switched off and on and reconfigured between blocks: every frame comes out once, in order,
// at its own time. Channel 1 carries each frame's number as its ratio to channel 0, which a
// gain does not change.
TEST(Compressor, TogglingAndReconfiguringLoseAndRepeatNothing) {
  constexpr int kRate = 48000;
  constexpr double kStart = 1.0;
  Tcompressor_filter f;
  f.Setsoft_start(true);
  std::vector<int> numbers;
  std::vector<double> times;
  auto collect = [&](TAudioSampleBase& r) {
    const TBufferArray<float> p = r.get_samples_buffers<float>();
    for (int k = 0; k < r.sample_count; ++k) {
      numbers.push_back(static_cast<int>(std::lround((p[1][k] / p[0][k] - 1.0) * 1e5)));
      times.push_back(r.timestamp + static_cast<double>(k) / kRate);
    }
    r.delete_samples(-1, true);
  };
  auto feed = [&](int first, int count) {
    std::vector<float> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      a[k] = 0.01f;
      b[k] = static_cast<float>(0.01 * (1.0 + (first + k) * 1e-5));
    }
    TAudioSampleBase block;
    Planar(block, kRate, {a, b}, kStart + static_cast<double>(first) / kRate);
    TAudioSampleBase* io = &block;
    const Efilter_result r = f.process(io, nullptr);
    EXPECT_TRUE(r == prOk || r == prDisabled) << int(r);
    collect(*io);
    EXPECT_EQ(block.sample_count, 0);
  };
  // (block, what happens before it)
  const std::vector<std::pair<int, std::function<void()>>> events = {
      {3, [&] { f.SetEnabled(false); }},        {6, [&] { f.SetEnabled(true); }},
      {8, [&] { f.Setwindow_duration(0.01); }}, {10, [&] { f.Setgain_incr_ratedB(10); }},
      {11, [&] { f.Setmax_gaindB(20); }},       {12, [&] { f.SetEnabled(false); }},
      {13, [&] { f.SetEnabled(true); }},        {15, [&] { f.Setfreeze_belowdB(-50); }},
      {16, [&] { f.Setgain_decr_ratedB(1); }},
  };
  int first = 0;
  for (int block = 0; block < 20; ++block) {
    for (const auto& [at, what] : events)
      if (at == block) what();
    const int count = 700 + 37 * (block % 5);  // never whole windows
    feed(first, count);
    first += count;
  }
  ASSERT_GT(f.queued(), 0);
  // Switched off at the end, an empty block brings out the rest.
  f.SetEnabled(false);
  feed(first, 0);
  EXPECT_EQ(f.queued(), 0);

  ASSERT_EQ(numbers.size(), static_cast<size_t>(first));
  for (int i = 0; i < first; ++i) {
    ASSERT_EQ(numbers[i], i) << "frame " << i;
    ASSERT_NEAR(times[i], kStart + static_cast<double>(i) / kRate, 1e-9) << "frame " << i;
  }
  EXPECT_GT(f.current_gain(), 0.0f) << "the boost did work on the passage";
}

// Settings written from another thread while blocks run: every block still comes out whole
// and in one of the formats asked for.
TEST(GpAudioFilter, SettingsChangeWhileBlocksRun) {
  TGpAudioFilter chain;
  chain.SetOutputChannels(2);
  chain.Compressor()->SetEnabled(true);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int i = 0;
    while (!stop) {
      chain.SetSampleRate(i % 2 ? 48000 : 44100);
      chain.SetOutputChannels(i % 3 ? 2 : 6);
      chain.SetKnots({static_cast<double>(i % 100 + 1)});
      chain.Compressor()->SetEnabled(i % 2 == 0);
      ++i;
      std::this_thread::yield();
    }
  });
  for (int block = 0; block < 300; ++block) {
    TAudioSampleBase in;
    Constant(in, SAMPLE_FMT_S16, 32000, {0.1, 0.2, 0.3, 0.0, 0.1, 0.1}, 512);
    TAudioSampleBase* out = chain.process(in);
    ASSERT_EQ(in.sample_count, 0);
    ASSERT_EQ(out->sample_format, SAMPLE_FMT_FLT);
    ASSERT_TRUE(out->sample_rate == 48000 || out->sample_rate == 44100);
    ASSERT_TRUE(out->channel_count == 2 || out->channel_count == 6);
    for (int i = 0; i < out->sample_count * out->channel_count; ++i)
      ASSERT_TRUE(std::isfinite(reinterpret_cast<const float*>(out->buffers()[0])[i]));
    out->delete_samples(-1, true);
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace zel
