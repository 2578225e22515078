// A minute of stereo float resampled from 44100 Hz to 48000 Hz in blocks of 1024 frames: through
// our resample filter (the player's path, with its input queue) and through libswresample
// (swr_convert on planar float, which keeps its own input buffer), one thread each. Each timed
// run builds its filter and resamples the minute (21 MB in, 23 MB out: more than the cache).
//
// Two libswresample set-ups are timed:
// - equal settings: libswresample builds the filter we build. Its filter_size means what ours
//   means, taps at a factor of 1: the length is ceil(filter_size / factor) rounded up to a
//   multiple of 2 there and of 8 here, 64 taps for both here (factor 1 when going up). So it
//   gets our FILTER_SIZE, the Kaiser window with our beta, our cutoff, and 2^PHASE_SHIFT phases
//   narrowed to the exact 160 of the reduced ratio 147/160 (exact_rational), without
//   interpolation between phases (none is needed on exact phases; ours has none). Both then
//   compute 64 products per output and channel, and their outputs must agree to float
//   rounding (1e-5; a beta or length one off gives 5e-5 and more).
// - its defaults: 32 taps, Kaiser beta 9, cutoff 0.97, exact phases as well (linear_interp is
//   on by default but unused on an exact ratio): half our work per sample at a lower quality.
//
// Before timing each side resamples a sweep of tones (third octaves from 20 Hz to 16 kHz, then
// 17, 18, 19 and 19.5 kHz), 1 kHz and 20 kHz; each output is compared with the exact tone at the output rate,
// fitted in double precision for its gain and delay. What is left is images, aliases and noise: THD+N per
// tone, and the image level, the worst THD+N of the sweep. Check: gain at 1 kHz within 0.1 dB of 1 and THD+N
// at 1 kHz below -60 dB.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/resample_filter.h"
#include "bench_common.h"

namespace {

using namespace zel::bench;

constexpr int IN_RATE = 44100;
constexpr int OUT_RATE = 48000;
constexpr int FRAMES = IN_RATE * 60;
constexpr int BLOCK = 1024;

struct TSignal {
  std::vector<float> left, right;
};

const TSignal& Minute() {
  static const TSignal s = [] {
    TSignal s{std::vector<float>(FRAMES), std::vector<float>(FRAMES)};
    for (int i = 0; i < FRAMES; ++i) {
      s.left[i] = static_cast<float>(0.5 * std::sin(i * 0.0713) + 0.2 * std::sin(i * 0.4129));
      s.right[i] = static_cast<float>(0.4 * std::sin(i * 0.0291) + 0.3 * std::sin(i * 0.6007));
    }
    return s;
  }();
  return s;
}

// Receives each block's output; ours and libswresample's hand their samples to the same sink.
using TSink = void (*)(const float* left, const float* right, int n, void* user);

int64_t RunOurs(const TSignal& src, TSink sink, void* user) {
  const int frames = static_cast<int>(src.left.size());
  zel::Tresample_filter filter;
  int64_t produced = 0;
  for (int pos = 0; pos < frames; pos += BLOCK) {
    const int n = std::min(BLOCK, frames - pos);
    zel::TAudioSampleBase block;
    block.sample_format = zel::SAMPLE_FMT_FLTP;
    block.sample_rate = IN_RATE;
    block.channel_count = 2;
    uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(const_cast<float*>(src.left.data() + pos)),
                          reinterpret_cast<uint8_t*>(const_cast<float*>(src.right.data() + pos)), nullptr};
    block.map_samples(planes, n);
    zel::TAudioSampleBase* io = &block;
    filter.process(io, nullptr);
    if (sink && io->sample_count > 0) {
      const float* l = reinterpret_cast<const float*>(io->buffers()[0]);
      const float* r = reinterpret_cast<const float*>(io->buffers()[1]);
      sink(l, r, io->sample_count, user);
    }
    produced += io->sample_count;
    io->delete_samples(-1, true);
  }
  return produced;
}

SwrContext* MakeSwr(bool equal_settings) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, OUT_RATE, &stereo, AV_SAMPLE_FMT_FLTP, IN_RATE,
                          0, nullptr) < 0)
    return nullptr;
  bool ok = true;
  if (equal_settings) {
    using F = zel::Tresample_filter;
    ok = av_opt_set_int(swr, "filter_size", F::FILTER_SIZE, 0) >= 0 &&
         av_opt_set_int(swr, "phase_shift", F::PHASE_SHIFT, 0) >= 0 &&
         av_opt_set_int(swr, "exact_rational", 1, 0) >= 0 &&
         av_opt_set_int(swr, "linear_interp", 0, 0) >= 0 &&
         av_opt_set_double(swr, "cutoff", F::CUTOFF, 0) >= 0 &&
         av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0) >= 0 &&
         av_opt_set_double(swr, "kaiser_beta", F::KAISER_BETA, 0) >= 0;
  }
  if (!ok || swr_init(swr) < 0) swr_free(&swr);
  return swr;
}

int64_t RunFfmpeg(const TSignal& src, bool equal_settings, TSink sink, void* user) {
  const int frames = static_cast<int>(src.left.size());
  static std::vector<float> outl(BLOCK * 2 + 256), outr(BLOCK * 2 + 256);
  SwrContext* swr = MakeSwr(equal_settings);
  if (!swr) {
    std::fprintf(stderr, "libswresample refused the settings\n");
    std::exit(1);
  }
  int64_t produced = 0;
  for (int pos = 0; pos < frames; pos += BLOCK) {
    const int n = std::min(BLOCK, frames - pos);
    const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(src.left.data() + pos),
                            reinterpret_cast<const uint8_t*>(src.right.data() + pos)};
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(outl.data()), reinterpret_cast<uint8_t*>(outr.data())};
    const int got = swr_convert(swr, out, static_cast<int>(outl.size()), in, n);
    if (sink && got > 0) sink(outl.data(), outr.data(), got, user);
    produced += std::max(got, 0);
  }
  swr_free(&swr);
  return produced;
}

enum ESide { OURS, SWR_EQUAL, SWR_DEFAULT };
const char* const kSideNames[] = {"ours", "ffmpeg_equal", "ffmpeg_default"};

int64_t Run(ESide side, const TSignal& src, TSink sink, void* user) {
  return side == OURS ? RunOurs(src, sink, user) : RunFfmpeg(src, side == SWR_EQUAL, sink, user);
}

void BM_Resample(benchmark::State& state, ESide side) {
  const TSignal& src = Minute();
  for (auto _ : state)
    if (Run(side, src, nullptr, nullptr) < FRAMES) {
      state.SkipWithError("fewer frames out than in");
      break;
    }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES, benchmark::Counter::kIsRate);
}

// --- Quality ------------------------------------------------------------------------------

// Both outputs of one run in order, per channel.
struct TCollected {
  std::vector<float> left, right;
};

void Collect(const float* l, const float* r, int n, void* user) {
  auto* c = static_cast<TCollected*>(user);
  c->left.insert(c->left.end(), l, l + n);
  c->right.insert(c->right.end(), r, r + n);
}

// The largest difference between our samples and libswresample's at equal settings, over what
// both produced: the two must be doing the same filtering for the comparison to mean anything.
double EqualSettingsDifference() {
  TCollected ours, theirs;
  RunOurs(Minute(), Collect, &ours);
  RunFfmpeg(Minute(), true, Collect, &theirs);
  const size_t n = std::min(ours.left.size(), theirs.left.size());
  if (n < static_cast<size_t>(OUT_RATE)) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < n; ++i) {
    worst = std::max(worst, static_cast<double>(std::fabs(ours.left[i] - theirs.left[i])));
    worst = std::max(worst, static_cast<double>(std::fabs(ours.right[i] - theirs.right[i])));
  }
  return worst;
}

struct TToneResult {
  double gain_db = 0;  // of the fitted tone against the input's
  double thdn_db = 0;  // everything else against the input tone
};

// Resamples a quarter second of a tone at f Hz (amplitude 0.5) and fits the exact tone at the
// output rate to the middle of the output by least squares (sine, cosine and offset, in double
// precision): what the fit leaves is what the resampler added.
TToneResult Tone(ESide side, double f) {
  constexpr double kAmp = 0.5;
  const int n = IN_RATE / 4;
  TSignal s{std::vector<float>(static_cast<size_t>(n)), std::vector<float>(static_cast<size_t>(n))};
  for (int i = 0; i < n; ++i)
    s.left[i] = s.right[i] = static_cast<float>(kAmp * std::sin(2 * M_PI * f * i / IN_RATE));
  TCollected out;
  Run(side, s, Collect, &out);
  // Away from both ends, where the filter runs over the signal's start and stop.
  const size_t first = 512, count = 8192;
  if (out.left.size() < first + count) return {-999, 0};
  const double w = 2 * M_PI * f / OUT_RATE;
  double a[3][3] = {}, b[3] = {};
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i), x[3] = {std::sin(w * t), std::cos(w * t), 1.0};
    const double y = out.left[first + i];
    for (int r = 0; r < 3; ++r) {
      b[r] += x[r] * y;
      for (int c = 0; c < 3; ++c) a[r][c] += x[r] * x[c];
    }
  }
  // Gaussian elimination on the 3 x 3 normal equations.
  for (int k = 0; k < 3; ++k)
    for (int r = k + 1; r < 3; ++r) {
      const double m = a[r][k] / a[k][k];
      for (int c = k; c < 3; ++c) a[r][c] -= m * a[k][c];
      b[r] -= m * b[k];
    }
  double coef[3];
  for (int r = 2; r >= 0; --r) {
    double v = b[r];
    for (int c = r + 1; c < 3; ++c) v -= a[r][c] * coef[c];
    coef[r] = v / a[r][r];
  }
  double residual = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i);
    const double e = out.left[first + i] - (coef[0] * std::sin(w * t) + coef[1] * std::cos(w * t) + coef[2]);
    residual += e * e;
  }
  const double tone_power = kAmp * kAmp / 2, fitted = std::hypot(coef[0], coef[1]);
  return {20 * std::log10(fitted / kAmp), 10 * std::log10(std::max(residual / count, 1e-30) / tone_power)};
}

// The sweep's highest tone: above it the filters' transition band begins (ours at 20 kHz, where
// its THD+N is printed on its own).
constexpr double kSweepTop = 19500;

struct TQuality {
  double image_db = -999;  // worst THD+N over the sweep
  double image_at = 0;     // its tone, Hz
  TToneResult at_1k, at_20k;
  bool ok = false;
  std::string Text() const {
    return "images " + Fixed(image_db) + " dB (worst of the sweep, at " + Fixed(image_at / 1000, 1) +
           " kHz), THD+N " + Fixed(at_20k.thdn_db) + " dB at 20 kHz, " + Fixed(at_1k.thdn_db) +
           " dB at 1 kHz";
  }
};

TQuality Measure(ESide side) {
  TQuality q;
  std::vector<double> sweep;
  for (int k = 0; k < 30; ++k) sweep.push_back(20.0 * std::pow(2.0, k / 3.0));  // third octaves to 16 kHz
  for (double f : {17000.0, 18000.0, 19000.0, kSweepTop}) sweep.push_back(f);
  for (double f : sweep) {
    const TToneResult r = Tone(side, f);
    if (r.thdn_db > q.image_db) q.image_db = r.thdn_db, q.image_at = f;
  }
  q.at_20k = Tone(side, 20000.0);
  q.at_1k = Tone(side, 1000.0);
  q.ok = std::fabs(q.at_1k.gain_db) <= 0.1 && q.at_1k.thdn_db < -60;
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRepetitions = 5;
  const TQuality quality[3] = {Measure(OURS), Measure(SWR_EQUAL), Measure(SWR_DEFAULT)};
  const double difference = EqualSettingsDifference();

  for (ESide side : {OURS, SWR_EQUAL, SWR_DEFAULT})
    benchmark::RegisterBenchmark(kSideNames[side], BM_Resample, side)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
  TRateReporter reporter("frames/s");
  const TRunLoad load = RunInterleaved(argc, argv, reporter);

  std::printf(
      "audio resampling 44100 to 48000 Hz, stereo float, blocks of %d: quality against the exact tone at "
      "the\n"
      "output rate (gain and delay fitted), sweep 20 Hz-19.5 kHz; check: gain at 1 kHz within 0.1 dB and "
      "THD+N at 1 kHz below -60 dB;\n"
      "at equal settings the outputs must also agree to 1e-5 (largest difference %.3g). Rates: median of %d\n"
      "repetitions, in input frames. Load average before %s, after %s\n",
      BLOCK, difference, kRepetitions, load.before.c_str(), load.after.c_str());
  const double ours = reporter.Rate(kSideNames[OURS]) / 1e6;
  struct TLine {
    const char* name;
    ESide side;
    const char* settings;
    double goal;
    const char* note;
  };
  const TLine lines[] = {
      {"audio_resample_stereo_flt_44100_48000_vs_swr_defaults", SWR_DEFAULT,
       "swr defaults (filter_size 32, kaiser_beta 9, cutoff 0.97)", 1.0,
       "differs: libswresample's default filter is half our length with a weaker window"},
      {"audio_resample_stereo_flt_44100_48000", SWR_EQUAL,
       "swr at our settings (filter_size 64, phase_shift 10, exact_rational, linear_interp 0, cutoff 0.97, "
       "kaiser beta 11)",
       1.5, ""}};
  for (const TLine& l : lines) {
    TRow r;
    r.name = l.name;
    r.ours = ours;
    r.ffmpeg = reporter.Rate(kSideNames[l.side]) / 1e6;
    r.spread = "ours " + reporter.Spread(kSideNames[OURS], 1e6) + ", ffmpeg " +
               reporter.Spread(kSideNames[l.side], 1e6);
    r.unit = "Mframes/s";
    r.flags = l.settings;
    r.threads = 1;
    r.from_memory = true;
    r.quality = "ours " + quality[OURS].Text() + "; ffmpeg " + quality[l.side].Text();
    r.quality_ok = quality[OURS].ok && quality[l.side].ok && (l.side != SWR_EQUAL || difference < 1e-5);
    r.note = l.note;
    r.goals.push_back({"our images below -80 dB", quality[OURS].image_db < -80});
    r.goals.push_back(
        {"ratio >= " + Fixed(l.goal), r.quality_ok && r.ffmpeg > 0 && r.ours >= l.goal * r.ffmpeg});
    PrintRow(r);
  }
  return 0;
}
