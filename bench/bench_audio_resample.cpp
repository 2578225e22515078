// A minute of stereo float resampled from 44100 Hz to 48000 Hz in blocks of 1024 frames: through
// our resample filter (the player's path, with its queue) and through libswresample.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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
double g_ours = 0, g_ffmpeg = 0;

void Keep(double& best, double seconds) {
  if (best == 0 || seconds < best) best = seconds;
}

void BM_Ours(benchmark::State& state) {
  const TSource& src = Source();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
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
      produced += io->sample_count;
      io->delete_samples(-1, true);
    }
    benchmark::DoNotOptimize(produced);
    Keep(g_ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{FRAMES});
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Ffmpeg(benchmark::State& state) {
  const TSource& src = Source();
  std::vector<float> outl(BLOCK * 2 + 256), outr(BLOCK * 2 + 256);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, OUT_RATE, &stereo, AV_SAMPLE_FMT_FLTP, IN_RATE, 0,
                        nullptr);
    swr_init(swr);
    int64_t produced = 0;
    for (int pos = 0; pos < FRAMES; pos += BLOCK) {
      const int n = std::min(BLOCK, FRAMES - pos);
      const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(src.left.data() + pos),
                              reinterpret_cast<const uint8_t*>(src.right.data() + pos)};
      uint8_t* out[2] = {reinterpret_cast<uint8_t*>(outl.data()), reinterpret_cast<uint8_t*>(outr.data())};
      produced += swr_convert(swr, out, static_cast<int>(outl.size()), in, n);
    }
    swr_free(&swr);
    benchmark::DoNotOptimize(produced);
    Keep(g_ffmpeg, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{FRAMES});
}
BENCHMARK(BM_Ffmpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_ffmpeg > 0) {
    const double ours = FRAMES / g_ours / 1e6, ffmpeg = FRAMES / g_ffmpeg / 1e6;
    std::printf(
        "audio_resample_stereo_flt_44100_48000: ours %.1f Mframes/s, ffmpeg %.1f Mframes/s, ratio %.2f\n",
        ours, ffmpeg, ours / ffmpeg);
  }
  return 0;
}
