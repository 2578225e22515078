// Scaling YUV 4:2:0 pictures, 1920x1080 to 1280x720 and 720x576 to 1920x1080, with the bicubic
// and Lanczos kernels: our scaler front end against libswscale, in one run over the same
// pictures. Ours runs its bands on the task pool; libswscale gets the same number of slice
// threads. Each comparison is made with the pool's worker count and with one thread each.
//
// On a shared machine wall time drifts with the other load, so every benchmark runs several
// repetitions in random order (ours and libswscale's alternate rather than running one after
// the other), and the summary gives the median with the range of the repetitions, the bands
// our resampler cut each picture into, and the load average before and after.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "foundation/task_pool.h"
#include "picture/zel_scaler.h"

namespace {

using namespace zel;

struct TGeometry {
  const char* name;
  int sw, sh, dw, dh;
};
constexpr TGeometry kGeometries[] = {{"1080p_to_720p", 1920, 1080, 1280, 720},
                                     {"576p_to_1080p", 720, 576, 1920, 1080}};

struct TKernel {
  const char* name;
  EScaler ours;
  int sws;
  double param0, param1;
};
// Bicubic as Catmull-Rom (swscale's B = 0, C = 0.5 is our coefficient -0.5), Lanczos 3.
constexpr TKernel kKernels[] = {{"bicubic", SCALER_ZEL_CUBIC, SWS_BICUBIC, 0.0, 0.5},
                                {"lanczos", SCALER_ZEL_LANCZOS, SWS_LANCZOS, 3.0, SWS_PARAM_DEFAULT}};

const TZelPictureBase& Source(const TGeometry& g) {
  static std::map<int, TZelPictureBase> pictures;
  TZelPictureBase& p = pictures[g.sw];
  if (p.is_empty()) {
    p.alloc(g.sw, g.sh, PFMT_YUV420P);
    for (int n = 0; n < 3; ++n)
      for (int y = 0; y < p.plane_height(n); ++y)
        for (int x = 0; x < p.plane_width(n); ++x)
          p.data[n][y * p.linesize[n] + x] =
              static_cast<uint8_t>(128 + 90 * std::sin(x * 0.013 + n) * std::cos(y * 0.021 - n));
  }
  return p;
}

// The pool's own worker count, read before any benchmark changes it.
int PoolThreads() {
  static const int n = GlobalTaskPool().Getnb_thread();
  return n;
}

// Resizes the global pool (it is stopped first; the next task starts it again).
void UsePoolThreads(int n) {
  GlobalTaskPool().ClosePool();
  GlobalTaskPool().Setnb_thread(n);
}

void Count(benchmark::State& state) {
  state.counters["pictures/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Our front end; its resampler cuts the picture into bands for the pool's workers.
void BM_Ours(benchmark::State& state, TGeometry g, TKernel k, int threads) {
  UsePoolThreads(threads);
  const TZelPictureBase& src = Source(g);
  TZelPictureBase dst;
  dst.alloc(g.dw, g.dh, PFMT_YUV420P);
  TZelScaler scaler(src, dst, k.ours);
  if (!scaler.Initialized() || !scaler.ResamplerContext()) {
    state.SkipWithError("no scaler");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scaler.scale(&src, &dst));
  Count(state);
  state.counters["bands"] = scaler.ResamplerContext()->nb_slice();
}

// libswscale's frame interface, which runs its slice threads.
void BM_Swscale(benchmark::State& state, TGeometry g, TKernel k, int threads) {
  const TZelPictureBase& src = Source(g);
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", g.sw, 0);
  av_opt_set_int(ctx, "srch", g.sh, 0);
  av_opt_set_int(ctx, "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "dstw", g.dw, 0);
  av_opt_set_int(ctx, "dsth", g.dh, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "sws_flags", k.sws | SWS_ACCURATE_RND, 0);
  av_opt_set_double(ctx, "param0", k.param0, 0);
  av_opt_set_double(ctx, "param1", k.param1, 0);
  av_opt_set_int(ctx, "threads", threads, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    state.SkipWithError("sws_init_context failed");
    sws_freeContext(ctx);
    return;
  }
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  in->width = g.sw, in->height = g.sh, in->format = AV_PIX_FMT_YUV420P;
  out->width = g.dw, out->height = g.dh, out->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(in, 0);
  av_frame_get_buffer(out, 0);
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < src.plane_height(n); ++y)
      std::memcpy(in->data[n] + y * in->linesize[n], src.data[n] + y * src.linesize[n], src.plane_width(n));
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale_frame(ctx, out, in));
  av_frame_free(&in);
  av_frame_free(&out);
  sws_freeContext(ctx);
  Count(state);
}

std::string fmt_name(const TGeometry& g, const TKernel& k, int threads) {
  return std::string("scale_") + g.name + "_" + k.name + "_" + std::to_string(threads) +
         (threads == 1 ? "thread" : "threads");
}

// Every repetition's rate and our band count, by benchmark name.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  // A reporter of our own is not told --benchmark_color; its default would colour every line,
  // also into a file or a pipe.
  TRateReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, std::vector<double>> rates;
  std::map<std::string, int> bands;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.run_name.function_name;
      if (auto it = r.counters.find("pictures/s"); it != r.counters.end())
        rates[name].push_back(it->second.value);
      if (auto it = r.counters.find("bands"); it != r.counters.end())
        bands[name] = static_cast<int>(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

struct TSpread {
  double median = 0, low = 0, high = 0;
};

TSpread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = PoolThreads();
  const int counts[] = {threads, 1};
  constexpr int kRepetitions = 5;
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels)
      for (int n : counts) {
        const std::string base = fmt_name(g, k, n);
        benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Ours, g, k, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
        benchmark::RegisterBenchmark((base + "/ffmpeg").c_str(), BM_Swscale, g, k, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
      }
  // Repetitions in random order unless the command line says otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  const std::string load_before = LoadAverage();
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  UsePoolThreads(threads);
  std::printf("pool workers %d, usable processors %d; load average before %s, after %s\n", threads,
              UsableProcessorCount(), load_before.c_str(), LoadAverage().c_str());
  std::printf(
      "rates: median of %d repetitions (lowest-highest); ratio: of the medians (our lowest over\n"
      "their highest - our highest over their lowest)\n",
      kRepetitions);
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels)
      for (int n : counts) {
        const std::string base = fmt_name(g, k, n);
        const TSpread ours = SpreadOf(reporter.rates[base + "/ours"]);
        const TSpread theirs = SpreadOf(reporter.rates[base + "/ffmpeg"]);
        auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        std::printf(
            "%s: ours %.1f pictures/s (%.0f-%.0f, %d bands), ffmpeg %.1f pictures/s (%.0f-%.0f), "
            "ratio %.2f (%.2f-%.2f)\n",
            base.c_str(), ours.median, ours.low, ours.high, reporter.bands[base + "/ours"], theirs.median,
            theirs.low, theirs.high, ratio(ours.median, theirs.median), ratio(ours.low, theirs.high),
            ratio(ours.high, theirs.low));
      }
  return 0;
}
