// Filling the random order of shuffle mode for a long playlist: every path appended once in a
// random order, as switching shuffle on does. The reference is std::shuffle of the same paths,
// the least any fill has to do. Prints, last, the comparison line and the goal of 100,000 items
// in under a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "player/playlist/random_play_list.h"

namespace {

constexpr int kItems = 100000;

const std::vector<std::string>& Paths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (int i = 0; i < kItems; ++i)
      p.push_back("/home/user/Music/Album " + std::to_string(i / 12) + "/Track " + std::to_string(i % 12) +
                  ".mp3");
    return p;
  }();
  return paths;
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    zel::TRandomPlayList list;
    list.Seed(1);
    list.AddAllRandom(Paths());
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StdShuffle(benchmark::State& state) {
  std::mt19937 g(1);
  for (auto _ : state) {
    std::vector<std::string> copy = Paths();
    std::shuffle(copy.begin(), copy.end(), g);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdShuffle)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds of one fill, timed apart from the benchmark's own loop (the median of five).
double FillSeconds() {
  std::vector<double> s;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    zel::TRandomPlayList list;
    list.AddAllRandom(Paths());
    const bool whole = list.Count() == kItems;
    s.push_back(whole ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : 1e9);
  }
  std::sort(s.begin(), s.end());
  return s[2];
}

double ShuffleSeconds() {
  std::vector<double> s;
  std::mt19937 g(1);
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> copy = Paths();
    std::shuffle(copy.begin(), copy.end(), g);
    s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(s.begin(), s.end());
  return s[2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = FillSeconds(), reference = ShuffleSeconds();
  std::printf(
      "Random order: %d playlist paths appended once each in a random order (ours), against a copy of\n"
      "the paths put through std::shuffle. Median of five fills.\n",
      kItems);
  std::printf(
      "random_order_fill: ours %.1f fills/s, std::shuffle %.1f fills/s, ratio %.2f; goal %d items under 1 s "
      "(%.3f s): %s\n",
      1.0 / ours, 1.0 / reference, reference / ours, kItems, ours, ours < 1.0 ? "met" : "MISSED");
  return ours < 1.0 ? 0 : 1;
}
