// A minute of stereo float resampled from 44100 Hz to 48000 Hz in blocks of 1024 frames: through
// our resample filter (the player's path, with its input queue) and through libswresample
// (swr_convert on planar float, which keeps its own input buffer). Each timed run builds its
// filter and resamples the minute; the best run of each side counts.
//
// Two libswresample set-ups are timed:
// - equal quality (the comparison that counts, printed last): libswresample builds the filter
//   we build. Its filter_size means what ours means, taps at a factor of 1: the length is
//   ceil(filter_size / factor) rounded up to a multiple of 2 there and of 8 here, 64 taps for
//   both here (factor 1 when going up). So it gets our FILTER_SIZE, the Kaiser window with our
//   beta, our cutoff, and 2^PHASE_SHIFT phases narrowed to the exact 160 of the reduced ratio
//   147/160 (exact_rational), without interpolation between phases (none is needed on exact
//   phases; ours has none). Both then compute 64 products per output and channel. Before
//   printing, the program compares the two outputs sample by sample and refuses to report a
//   ratio unless they agree to float rounding (1e-5; a beta or length one off gives 5e-5 and
//   more).
// - its defaults, for information: 32 taps, Kaiser beta 9, cutoff 0.97, exact phases as well
//   (linear_interp is on by default but unused on an exact ratio): half our work per sample, at
//   a lower quality (the resampler test measures their THD+N above ours).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/resample_filter.h"

namespace {

constexpr int IN_RATE = 44100;
constexpr int OUT_RATE = 48000;
constexpr int FRAMES = IN_RATE * 60;
constexpr int BLOCK = 1024;

struct TSource {
  std::vector<float> left, right;
  TSource() : left(FRAMES), right(FRAMES) {
    for (int i = 0; i < FRAMES; ++i) {
      left[i] = static_cast<float>(0.5 * std::sin(i * 0.0713) + 0.2 * std::sin(i * 0.4129));
      right[i] = static_cast<float>(0.4 * std::sin(i * 0.0291) + 0.3 * std::sin(i * 0.6007));
    }
  }
};

const TSource& Source() {
  static const TSource s;
  return s;
}

// Best seconds per minute of audio for each side.
double g_ours = 0, g_ffmpeg_default = 0, g_ffmpeg_equal = 0;

void Keep(double& best, double seconds) {
  if (best == 0 || seconds < best) best = seconds;
}

// Receives each block's output; ours and libswresample's hand their samples to the same sink.
using TSink = void (*)(const float* left, const float* right, int n, void* user);

int64_t RunOurs(TSink sink, void* user) {
  const TSource& src = Source();
  zel::Tresample_filter filter;
  int64_t produced = 0;
  for (int pos = 0; pos < FRAMES; pos += BLOCK) {
    const int n = std::min(BLOCK, FRAMES - pos);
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

SwrContext* MakeSwr(bool equal_quality) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, OUT_RATE, &stereo, AV_SAMPLE_FMT_FLTP, IN_RATE,
                          0, nullptr) < 0)
    return nullptr;
  bool ok = true;
  if (equal_quality) {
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

int64_t RunFfmpeg(bool equal_quality, TSink sink, void* user) {
  const TSource& src = Source();
  static std::vector<float> outl(BLOCK * 2 + 256), outr(BLOCK * 2 + 256);
  SwrContext* swr = MakeSwr(equal_quality);
  if (!swr) {
    std::fprintf(stderr, "libswresample refused the settings\n");
    std::exit(1);
  }
  int64_t produced = 0;
  for (int pos = 0; pos < FRAMES; pos += BLOCK) {
    const int n = std::min(BLOCK, FRAMES - pos);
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

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(RunOurs(nullptr, nullptr));
    Keep(g_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{FRAMES});
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FfmpegEqualQuality(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(RunFfmpeg(true, nullptr, nullptr));
    Keep(g_ffmpeg_equal, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{FRAMES});
}
BENCHMARK(BM_FfmpegEqualQuality)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FfmpegDefaults(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(RunFfmpeg(false, nullptr, nullptr));
    Keep(g_ffmpeg_default, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{FRAMES});
}
BENCHMARK(BM_FfmpegDefaults)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both outputs of one run in order, per channel.
struct TCollected {
  std::vector<float> left, right;
};

void Collect(const float* l, const float* r, int n, void* user) {
  auto* c = static_cast<TCollected*>(user);
  c->left.insert(c->left.end(), l, l + n);
  c->right.insert(c->right.end(), r, r + n);
}

// The largest difference between our samples and libswresample's at equal quality, over what
// both produced: the two must be doing the same filtering for the comparison to mean anything.
double EqualQualityDifference() {
  TCollected ours, theirs;
  RunOurs(Collect, &ours);
  RunFfmpeg(true, Collect, &theirs);
  const size_t n = std::min(ours.left.size(), theirs.left.size());
  if (n < static_cast<size_t>(OUT_RATE)) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < n; ++i) {
    worst = std::max(worst, static_cast<double>(std::fabs(ours.left[i] - theirs.left[i])));
    worst = std::max(worst, static_cast<double>(std::fabs(ours.right[i] - theirs.right[i])));
  }
  return worst;
}

void Report(const char* name, double ours_seconds, double ffmpeg_seconds) {
  const double ours = FRAMES / ours_seconds / 1e6, ffmpeg = FRAMES / ffmpeg_seconds / 1e6;
  std::printf("%s: ours %.1f Mframes/s, ffmpeg %.1f Mframes/s, ratio %.2f\n", name, ours, ffmpeg,
              ours / ffmpeg);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double difference = EqualQualityDifference();
  std::printf("equal quality: largest difference between the two outputs %.3g (full scale 1)\n", difference);
  if (!(difference < 1e-5)) {
    std::printf("the two resamplers do not filter alike; the equal-quality ratio would mean nothing\n");
    return 1;
  }
  if (g_ours > 0 && g_ffmpeg_default > 0)
    Report("audio_resample_stereo_flt_44100_48000_vs_swr_defaults", g_ours, g_ffmpeg_default);
  if (g_ours > 0 && g_ffmpeg_equal > 0)
    Report("audio_resample_stereo_flt_44100_48000", g_ours, g_ffmpeg_equal);
  return 0;
}
