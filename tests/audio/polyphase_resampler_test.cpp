#include "audio/polyphase_resampler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "audio/resample_filter.h"
#include "foundation/rtl/exception.h"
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

// The input of a channel and its resampler's output.
using TPlanes = std::vector<std::vector<float>>;

// Everything through one resampler, either in one call or in blocks of random sizes fed through a
// queue as the resample filter does.
TPlanes ResampleAll(TPolyphaseResampler& r, const TPlanes& in, int in_rate, int out_rate, bool in_blocks) {
  const int channels = static_cast<int>(in.size());
  std::mt19937 rng(7);
  TPlanes queue(channels), out(channels);
  size_t pos = 0;
  while (pos < in[0].size()) {
    const size_t block = in_blocks ? std::min<size_t>(1 + rng() % 700, in[0].size() - pos) : in[0].size();
    for (int c = 0; c < channels; ++c)
      queue[c].insert(queue[c].end(), in[c].begin() + pos, in[c].begin() + pos + block);
    pos += block;
    const int room = static_cast<int>(queue[0].size() * out_rate / in_rate + 64);
    TPlanes got(channels, std::vector<float>(room));
    std::vector<const float*> src(channels);
    std::vector<float*> dst(channels);
    for (int c = 0; c < channels; ++c) {
      src[c] = queue[c].data();
      dst[c] = got[c].data();
    }
    int consumed = 0;
    const int n = channels == 1
                      ? r.resample(src[0], dst[0], static_cast<int>(queue[0].size()), consumed, room, true)
                      : r.resample_planes(src.data(), dst.data(), channels, static_cast<int>(queue[0].size()),
                                          consumed, room);
    for (int c = 0; c < channels; ++c) {
      out[c].insert(out[c].end(), got[c].begin(), got[c].begin() + n);
      queue[c].erase(queue[c].begin(), queue[c].begin() + consumed);
    }
  }
  return out;
}

// Channels of different content: a sweep, a sine, their sum, ...
TPlanes TestInput(int channels, int rate, int frames) {
  const std::vector<float> sweep = test::Sweep(50, 0.34 * rate, rate, frames, 0.7);
  const std::vector<float> sine = test::Sine(440, rate, frames, 0.3);
  TPlanes in(channels);
  for (int c = 0; c < channels; ++c) {
    in[c].resize(frames);
    for (int i = 0; i < frames; ++i)
      in[c][i] = c % 3 == 0 ? sweep[i] : c % 3 == 1 ? sine[i] : 0.5f * (sweep[i] - sine[i]) / (1 + c);
  }
  return in;
}

// A form of the resampling loop as init chooses it.
struct TForm {
  const char* name;
  TSseSupport sse;
  uint8_t extensions;
  bool fused() const { return extensions & TPolyphaseResampler::EXT_FMA; }
};

// The forms this processor runs; the fused ones last.
std::vector<TForm> HostForms() {
  using R = TPolyphaseResampler;
  std::vector<TForm> forms = {{"plain", 0, 0}};
  const TSseSupport host = CpuInfo().SseSupport;
  const auto avx = static_cast<TSseSupport>(SseBit(sfSSE2) | SseBit(sfAVX));
  const auto avx2 = static_cast<TSseSupport>(avx | SseBit(sfAVX2));
  const uint8_t ext = R::HostExtensions();
  if (host & SseBit(sfSSE2)) forms.push_back({"SSE2", SseBit(sfSSE2), 0});
  // AVX2 without FMA still takes the AVX form.
  if (host & SseBit(sfAVX)) forms.push_back({"AVX", avx2, 0});
  if ((host & SseBit(sfAVX2)) && (ext & R::EXT_FMA)) forms.push_back({"AVX2+FMA", avx2, R::EXT_FMA});
  if ((host & SseBit(sfAVX2)) && (ext & R::EXT_FMA) && (ext & R::EXT_AVX512))
    forms.push_back({"AVX-512", avx2, static_cast<uint8_t>(R::EXT_FMA | R::EXT_AVX512)});
  return forms;
}

// Every form, in one call or in any split into blocks, gives the same bits as the plain form in
// one call; compensation included, which ends part way. The fused forms give their own bits (the
// same in both) in one call and in blocks, within FUSED_BOUND of the others (a few roundings of
// sums below 2).
constexpr float FUSED_BOUND = 1e-6f;
TEST(PolyphaseResampler, BlocksAndFormsGiveTheSameSamples) {
  struct Setting {
    TRates rates;
    int filter_size;
    bool linear;
    int channels;
    int64_t delta, distance;  // compensation; distance 0: none
  } settings[] = {
      {{44100, 48000}, 64, false, 2, 0, 0},
      {{44100, 48000}, 64, false, 3, 0, 0},
      {{44100, 48000}, 64, false, 5, 0, 0},
      {{44100, 48000}, 64, false, 1, 0, 0},
      {{48000, 44100}, 64, false, 1, 0, 0},
      {{48000, 44100}, 64, false, 2, 0, 0},
      {{96000, 48000}, 64, false, 2, 0, 0},
      {{44100, 44099}, 20, true, 2, 0, 0},
      {{44100, 44099}, 20, false, 2, 0, 0},
      {{22050, 48000}, 5, false, 2, 0, 0},
      {{44100, 32000}, 1, false, 1, 0, 0},
      // A whole step while compensating (146 phases of 160 instead of 147), then the ideal one.
      {{44100, 48000}, 64, false, 2, 10, 1470},
      {{44100, 48000}, 64, false, 2, -25, 5000},
  };
  for (const Setting& s : settings) {
    const TPlanes in = TestInput(s.channels, s.rates.in, 20000);
    TPlanes reference, fused;
    for (const TForm& f : HostForms()) {
      const auto& [form, sse, extensions] = f;
      for (bool in_blocks : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << form << ' ' << s.rates.in << " to " << s.rates.out << " taps " << s.filter_size
                     << (s.linear ? " linear " : " ") << s.channels << " ch, compensation " << s.delta << '/'
                     << s.distance << (in_blocks ? ", in blocks" : ", in one call"));
        TPolyphaseResampler r;
        r.init(s.rates.out, s.rates.in, s.filter_size, 10, s.linear, 0.97, 9, sse, extensions);
        if (s.distance > 0) r.compensate(s.delta, s.distance);
        const TPlanes out = ResampleAll(r, in, s.rates.in, s.rates.out, in_blocks);
        ASSERT_NEAR(static_cast<double>(out[0].size()),
                    in[0].size() * double(s.rates.out) / s.rates.in + s.delta,
                    r.filterbank_window_size() + 2);
        if (reference.empty()) {
          reference = out;
          continue;
        }
        if (f.fused() && fused.empty()) fused = out;
        const TPlanes& same = f.fused() ? fused : reference;
        for (int c = 0; c < s.channels; ++c) {
          ASSERT_EQ(out[c].size(), reference[c].size()) << "channel " << c;
          ASSERT_EQ(std::memcmp(out[c].data(), same[c].data(), out[c].size() * sizeof(float)), 0)
              << "channel " << c;
          float worst = 0.0f;
          for (size_t i = 0; i < out[c].size(); ++i)
            worst = std::max(worst, std::fabs(out[c][i] - reference[c][i]));
          ASSERT_LE(worst, FUSED_BOUND) << "channel " << c;
        }
      }
    }
  }
}

// A stereo pair takes its own planned path through the groups when the period is a multiple of
// eight; beside a third channel the same pair goes the general way. Both must give the same bits
// for noise, in one call and in blocks of odd sizes, in every form.
TEST(PolyphaseResampler, StereoPathGivesTheBitsOfTheGeneralPath) {
  const TRates rates[] = {{44100, 48000}, {22050, 48000}, {88200, 48000}, {48000, 44100}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  TPlanes three(3, std::vector<float>(15000));
  for (auto& plane : three)
    for (float& v : plane) v = noise(rng);
  const TPlanes pair(three.begin(), three.begin() + 2);
  for (const TRates& r : rates) {
    for (const TForm& f : HostForms()) {
      const auto& [form, sse, extensions] = f;
      for (bool in_blocks : {false, true}) {
        SCOPED_TRACE(testing::Message() << form << ' ' << r.in << " to " << r.out
                                        << (in_blocks ? ", in blocks" : ", in one call"));
        TPolyphaseResampler stereo, general;
        for (TPolyphaseResampler* x : {&stereo, &general})
          x->init(r.out, r.in, Tresample_filter::FILTER_SIZE, Tresample_filter::PHASE_SHIFT, false,
                  Tresample_filter::CUTOFF, Tresample_filter::KAISER_BETA, sse, extensions);
        const TPlanes a = ResampleAll(stereo, pair, r.in, r.out, in_blocks);
        const TPlanes b = ResampleAll(general, three, r.in, r.out, in_blocks);
        ASSERT_GT(a[0].size(), pair[0].size() * r.out / r.in - 100);
        for (int c = 0; c < 2; ++c) {
          ASSERT_EQ(a[c].size(), b[c].size());
          EXPECT_EQ(std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)), 0) << "channel " << c;
        }
      }
    }
  }
}

// Each output is the filter row of its phase against the window at its exact position, whichever
// way the loop grouped it: checked against sums in double precision.
TEST(PolyphaseResampler, EveryOutputSitsAtItsExactPosition) {
  struct Case {
    TRates rates;
    int channels;
  } cases[] = {
      {{44100, 48000}, 2}, {{44100, 48000}, 1}, {{48000, 44100}, 2},
      {{96000, 48000}, 2}, {{44100, 44099}, 2}, {{8000, 48000}, 3},
  };
  for (const Case& c : cases) {
    const TPlanes in = TestInput(c.channels, c.rates.in, 12000);
    for (const TForm& f : HostForms()) {
      const auto& [form, sse, extensions] = f;
      SCOPED_TRACE(testing::Message()
                   << form << ' ' << c.rates.in << " to " << c.rates.out << ' ' << c.channels << " ch");
      TPolyphaseResampler r;
      r.init(c.rates.out, c.rates.in, Tresample_filter::FILTER_SIZE, Tresample_filter::PHASE_SHIFT, false,
             Tresample_filter::CUTOFF, Tresample_filter::KAISER_BETA, sse, extensions);
      const TPlanes out = ResampleAll(r, in, c.rates.in, c.rates.out, true);
      const int64_t phases = r.phase_count();
      const int length = r.filterbank_window_size();
      const int64_t step = static_cast<int64_t>(c.rates.in) * phases;  // in 1/out_rate of a phase
      ASSERT_GT(out[0].size(), in[0].size() * c.rates.out / c.rates.in / 2);
      for (size_t n = 0; n < out[0].size(); ++n) {
        const int64_t whole = static_cast<int64_t>(n) * step / c.rates.out;
        const int64_t index = whole / phases - (length - 1) / 2;
        const float* row = r.filter_row(static_cast<int>(whole % phases));
        for (int ch = 0; ch < c.channels; ++ch) {
          double expected = 0;
          for (int i = 0; i < length; ++i) {
            const int64_t k = index + i;
            expected += static_cast<double>(row[i]) * in[ch][static_cast<size_t>(k < 0 ? -k : k)];
          }
          ASSERT_NEAR(out[ch][n], expected, 2e-6) << "output " << n << " channel " << ch;
        }
      }
    }
  }
}

// Impulses in digital silence of both signs of zero: an output whose window meets an impulse is
// the one tap of its row there times the impulse's height, exactly, and every other output is
// +0 (on exact ratios, where outputs go in groups whose lanes also pass rows of 0 around their
// windows and start or stop where the input does) or 0 of either sign (elsewhere); the same
// bits in every form, in one call or in blocks.
TEST(PolyphaseResampler, ImpulsesInSilenceGiveSingleTapsExactly) {
  struct Case {
    TRates rates;
    int channels;
    bool exact;
  } cases[] = {
      {{44100, 48000}, 2, true}, {{48000, 44100}, 1, true},  {{44100, 48000}, 3, true},
      {{32000, 44100}, 2, true}, {{44100, 44099}, 2, false}, {{96000, 48000}, 2, false},
  };
  const int frames = 6000;
  const int first = 300, spacing = 997;  // impulses further apart than any window
  for (const Case& c : cases) {
    TPlanes in(c.channels, std::vector<float>(frames));
    for (int ch = 0; ch < c.channels; ++ch)
      for (int i = 0; i < frames; ++i) in[ch][i] = i % 2 ? -0.0f : 0.0f;
    auto height = [&](int ch, int k) { return (k % 2 ? -0.75f : 0.5f) * static_cast<float>(ch + 1); };
    for (int ch = 0; ch < c.channels; ++ch)
      for (int k = 0; first + k * spacing < frames; ++k) in[ch][first + k * spacing] = height(ch, k);
    TPlanes reference;
    for (const TForm& f : HostForms()) {
      const auto& [form, sse, extensions] = f;
      for (bool in_blocks : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << form << ' ' << c.rates.in << " to " << c.rates.out << ' ' << c.channels << " ch"
                     << (in_blocks ? ", in blocks" : ", in one call"));
        TPolyphaseResampler r;
        r.init(c.rates.out, c.rates.in, Tresample_filter::FILTER_SIZE, Tresample_filter::PHASE_SHIFT, false,
               Tresample_filter::CUTOFF, Tresample_filter::KAISER_BETA, sse, extensions);
        const TPlanes out = ResampleAll(r, in, c.rates.in, c.rates.out, in_blocks);
        const int64_t phases = r.phase_count();
        const int length = r.filterbank_window_size();
        const int64_t step = static_cast<int64_t>(c.rates.in) * phases;
        ASSERT_GT(out[0].size(), static_cast<size_t>(frames) * c.rates.out / c.rates.in / 2);
        for (size_t n = 0; n < out[0].size(); ++n) {
          const int64_t whole = static_cast<int64_t>(n) * step / c.rates.out;
          const int64_t index = whole / phases - (length - 1) / 2;
          if (index < 0) continue;  // mirrored
          const float* row = r.filter_row(static_cast<int>(whole % phases));
          for (int ch = 0; ch < c.channels; ++ch) {
            float expected = 0.0f;
            for (int k = 0; first + k * spacing < frames; ++k) {
              const int64_t at = first + k * spacing - index;
              if (at >= 0 && at < length) expected = row[at] * height(ch, k);
            }
            const float got = out[ch][n];
            if (c.exact || expected != 0.0f)
              ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                  << "output " << n << " channel " << ch << ": " << got << " for " << expected;
            else
              ASSERT_EQ(got, 0.0f) << "output " << n << " channel " << ch;
          }
        }
        if (reference.empty()) {
          reference = out;
          continue;
        }
        for (int ch = 0; ch < c.channels; ++ch) {
          ASSERT_EQ(out[ch].size(), reference[ch].size());
          ASSERT_EQ(std::memcmp(out[ch].data(), reference[ch].data(), out[ch].size() * sizeof(float)), 0)
              << "channel " << ch;
        }
      }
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
