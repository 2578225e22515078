#include "audio/polyphase_resampler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <random>

#include "audio/resample_filter.h"
#include "signal_analysis.h"

namespace zel {
namespace {

// One channel through our resampler as the resample filter builds it, in one call.
std::vector<float> Ours(const std::vector<float>& in, int in_rate, int out_rate) {
  TPolyphaseResampler r;
  r.init(out_rate, in_rate, Tresample_filter::FILTER_SIZE, Tresample_filter::PHASE_SHIFT, false,
         Tresample_filter::CUTOFF, Tresample_filter::KAISER_BETA);
  std::vector<float> out(in.size() * static_cast<size_t>(out_rate) / in_rate + 64);
  int consumed = 0;
  out.resize(static_cast<size_t>(r.resample(in.data(), out.data(), static_cast<int>(in.size()), consumed,
                                            static_cast<int>(out.size()), true)));
  return out;
}

// The same through libswresample with its default settings, flushed at the end.
std::vector<float> Ffmpeg(const std::vector<float>& in, int in_rate, int out_rate) {
  SwrContext* swr = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  EXPECT_EQ(swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLTP, out_rate, &mono, AV_SAMPLE_FMT_FLTP, in_rate,
                                0, nullptr),
            0);
  EXPECT_EQ(swr_init(swr), 0);
  std::vector<float> out(in.size() * static_cast<size_t>(out_rate) / in_rate + 4096);
  uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* i = reinterpret_cast<const uint8_t*>(in.data());
  const int n = swr_convert(swr, &o, static_cast<int>(out.size()), &i, static_cast<int>(in.size()));
  uint8_t* rest = reinterpret_cast<uint8_t*>(out.data() + n);
  const int m = swr_convert(swr, &rest, static_cast<int>(out.size()) - n, nullptr, 0);
  swr_free(&swr);
  out.resize(static_cast<size_t>(n + std::max(m, 0)));
  return out;
}

struct TRates {
  int in, out;
};
const TRates PAIRS[] = {{44100, 48000}, {48000, 44100}};

TEST(PolyphaseResampler, OneKilohertzKeepsItsFrequencyAndIsCleanerThanLibswresample) {
  for (const TRates& r : PAIRS) {
    SCOPED_TRACE(testing::Message() << r.in << " to " << r.out);
    const std::vector<float> sine = test::Sine(1000, r.in, 2 * r.in, 0.5);
    const std::vector<float> ours = Ours(sine, r.in, r.out);
    const std::vector<float> theirs = Ffmpeg(sine, r.in, r.out);
    ASSERT_NEAR(static_cast<double>(ours.size()), 2.0 * r.out, 64);
    // Away from both ends, where the filters start and stop.
    const int skip = 2000;
    const int n = 2 * r.out - 2 * skip;
    const double freq = test::MeasureFrequency(ours.data() + skip, n, 1000, r.out);
    EXPECT_NEAR(freq, 1000.0, 0.001);
    const test::TSineFit mine = test::FitSine(ours.data() + skip, n, 1000, r.out);
    const test::TSineFit ref = test::FitSine(theirs.data() + skip, n, 1000, r.out);
    EXPECT_NEAR(mine.amplitude, 0.5, 0.0005);
    EXPECT_LT(mine.thd_n_db(), ref.thd_n_db())
        << "ours " << mine.thd_n_db() << " dB, libswresample " << ref.thd_n_db() << " dB";
    EXPECT_LT(mine.thd_n_db(), -110.0);
    RecordProperty(
        "thd_n_" + std::to_string(r.in) + "_" + std::to_string(r.out),
        std::to_string(mine.thd_n_db()) + " dB (libswresample " + std::to_string(ref.thd_n_db()) + " dB)");
  }
}

// A slow sweep; every frame of the output is searched for anything but the sweep itself.
TEST(PolyphaseResampler, SweepsShowNoAliasing) {
  struct Case {
    TRates rates;
    double top;  // Hz
  } cases[] = {
      {{44100, 48000}, 20000},
      {{48000, 44100}, 20000},
      // Going down, the whole input band: what lies above the new Nyquist frequency must go.
      {{48000, 44100}, 23900},
      {{96000, 48000}, 47000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rates.in << " to " << c.rates.out << " up to " << c.top << " Hz");
    const std::vector<float> sweep = test::Sweep(20, c.top, c.rates.in, 10 * c.rates.in, 0.5);
    const std::vector<float> out = Ours(sweep, c.rates.in, c.rates.out);
    const double spur = test::WorstSpurDb(out, 4096, 2048, 40, 4096);
    EXPECT_LT(spur, -80.0);
  }
}

TEST(PolyphaseResampler, FilterLengthFollowsTheRatio) {
  struct Case {
    TRates rates;
    int length;
    int64_t phases;
  } cases[] = {
      {{44100, 48000}, 64, 160},  // exact phases: 48000 / gcd
      {{48000, 44100}, 72, 147},
      {{96000, 48000}, 136, 1},
      {{44100, 44099}, 72, 1024},  // no short ratio: the grid
  };
  for (const Case& c : cases) {
    TPolyphaseResampler r;
    r.init(c.rates.out, c.rates.in, Tresample_filter::FILTER_SIZE, 10, false, Tresample_filter::CUTOFF, 11);
    EXPECT_EQ(r.filterbank_window_size(), c.length) << c.rates.in << " to " << c.rates.out;
    EXPECT_EQ(r.phase_count(), c.phases) << c.rates.in << " to " << c.rates.out;
    // Every phase keeps a constant's level.
    for (int p = 0; p < r.phase_count(); p += 7) {
      double sum = 0;
      for (int i = 0; i < r.filterbank_window_size(); ++i) sum += r.filter_row(p)[i];
      ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
    }
  }
  EXPECT_THROW(TPolyphaseResampler().init(0, 48000, 16, 10, false, 1.0, 9), EZelException);
}

TEST(PolyphaseResampler, ConstantStaysConstantAndTheStartIsMirrored) {
  for (int window : {0, 1, 2, 9, 12}) {
    TPolyphaseResampler r;
    r.init(48000, 44100, 16, 10, false, 1.0, window);
    std::vector<float> in(1000, 1.0f), out(2000);
    int consumed = 0;
    const int n = r.resample(in.data(), out.data(), 1000, consumed, 2000, true);
    const int length = r.filterbank_window_size();
    // What the next window still needs waits for more input.
    EXPECT_GE(1000 - consumed, length - 2);
    EXPECT_LE(1000 - consumed, length);
    EXPECT_NEAR(n, (1000 - length / 2) * 48000.0 / 44100, 2);
    // The first output already reads mirrored samples, so a constant is constant from the start.
    for (int i = 0; i < n; ++i) ASSERT_NEAR(out[i], 1.0f, 1e-5) << i << " window " << window;
  }
}

// Any split of the input into blocks, fed through a queue as the filter does, gives the one-call
// output; every form gives the same bits.
TEST(PolyphaseResampler, BlocksAndFormsGiveTheSameSamples) {
  const std::vector<float> left = test::Sweep(50, 15000, 44100, 20000, 0.7);
  const std::vector<float> right = test::Sine(440, 44100, 20000, 0.3);
  std::vector<std::pair<const char*, TSseSupport>> forms = {{"plain", 0}};
  const TSseSupport host = CpuInfo().SseSupport;
  if (host & SseBit(sfSSE2)) forms.push_back({"SSE2", SseBit(sfSSE2)});
  if (host & SseBit(sfAVX))
    forms.push_back({"AVX", static_cast<TSseSupport>(SseBit(sfSSE2) | SseBit(sfAVX))});

  struct Setting {
    TRates rates;
    int filter_size;
    bool linear;
    int channels;
  } settings[] = {
      {{44100, 48000}, 64, false, 2}, {{44100, 48000}, 64, false, 3}, {{48000, 44100}, 64, false, 1},
      {{44100, 44099}, 20, true, 2},  {{22050, 48000}, 5, false, 2},  {{44100, 32000}, 1, false, 1},
  };
  for (const Setting& s : settings) {
    std::vector<float> reference[3];
    for (const auto& [form, sse] : forms) {
      SCOPED_TRACE(testing::Message()
                   << form << ' ' << s.rates.in << " to " << s.rates.out << " taps " << s.filter_size
                   << (s.linear ? " linear" : "") << ' ' << s.channels << " ch");
      std::mt19937 rng(7);
      TPolyphaseResampler r;
      r.init(s.rates.out, s.rates.in, s.filter_size, 10, s.linear, 0.97, 9, sse);
      std::vector<float> queue[3], out[3];
      const std::vector<float>* src[3] = {&left, &right, &left};
      size_t pos = 0;
      while (pos < left.size()) {
        const size_t block = std::min<size_t>(1 + rng() % 700, left.size() - pos);
        for (int c = 0; c < s.channels; ++c)
          queue[c].insert(queue[c].end(), src[c]->begin() + pos, src[c]->begin() + pos + block);
        pos += block;
        const int room = static_cast<int>(queue[0].size() * s.rates.out / s.rates.in + 64);
        std::vector<float> got[3];
        const float* in[3];
        float* dst[3];
        for (int c = 0; c < s.channels; ++c) {
          got[c].resize(room);
          in[c] = queue[c].data();
          dst[c] = got[c].data();
        }
        int consumed = 0;
        int n;
        if (s.channels == 1) {
          n = r.resample(in[0], dst[0], static_cast<int>(queue[0].size()), consumed, room, true);
        } else {
          n = r.resample_planes(in, dst, s.channels, static_cast<int>(queue[0].size()), consumed, room);
        }
        for (int c = 0; c < s.channels; ++c) {
          out[c].insert(out[c].end(), got[c].begin(), got[c].begin() + n);
          queue[c].erase(queue[c].begin(), queue[c].begin() + consumed);
        }
      }
      ASSERT_NEAR(static_cast<double>(out[0].size()), left.size() * double(s.rates.out) / s.rates.in,
                  r.filterbank_window_size() + 2);
      for (int c = 0; c < s.channels; ++c) {
        if (reference[c].empty()) {
          reference[c] = out[c];
          continue;
        }
        ASSERT_EQ(out[c].size(), reference[c].size());
        ASSERT_EQ(std::memcmp(out[c].data(), reference[c].data(), out[c].size() * sizeof(float)), 0)
            << "channel " << c;
      }
    }
    // The channel resampled twice (0 and 2) came out the same.
    if (s.channels == 3) {
      EXPECT_EQ(reference[0], reference[2]);
    }
  }
}

TEST(PolyphaseResampler, CompensationAddsTheSamplesAsked) {
  std::vector<float> in(48000, 0.25f), a(60000), b(60000);
  int consumed = 0;
  TPolyphaseResampler plain, stretched;
  plain.init(48000, 48000, 16, 10, false, 1.0, 9);
  stretched.init(48000, 48000, 16, 10, false, 1.0, 9);
  stretched.compensate(100, 10000);
  const int n = plain.resample(in.data(), a.data(), 48000, consumed, 60000, true);
  const int m = stretched.resample(in.data(), b.data(), 48000, consumed, 60000, true);
  EXPECT_NEAR(m - n, 100, 1);
}

}  // namespace
}  // namespace zel
