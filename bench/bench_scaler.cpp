// Scaling YUV 4:2:0 pictures, 1920x1080 to 1280x720 and 720x576 to 1920x1080, with the bicubic
// and Lanczos kernels: our scaler front end against libswscale, in one run over the same
// pictures. Ours runs its bands on the task pool; libswscale gets the same number of slice
// threads. Each comparison is made with the pool's worker count and with one thread each.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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
  if (!scaler.Initialized()) {
    state.SkipWithError("no scaler");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scaler.scale(&src, &dst));
  Count(state);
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

class TRateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("pictures/s");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int threads = PoolThreads();
  const int counts[] = {threads, 1};
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels)
      for (int n : counts) {
        const std::string base = fmt_name(g, k, n);
        benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Ours, g, k, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark((base + "/ffmpeg").c_str(), BM_Swscale, g, k, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
      }
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  UsePoolThreads(threads);
  auto rate = [&](const std::string& name) {
    for (const auto& [key, v] : reporter.rates)
      if (key.rfind(name, 0) == 0) return v;
    return 0.0;
  };
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels)
      for (int n : counts) {
        const std::string base = fmt_name(g, k, n);
        const double ours = rate(base + "/ours"), theirs = rate(base + "/ffmpeg");
        std::printf("%s: ours %.1f pictures/s, ffmpeg %.1f pictures/s, ratio %.2f\n", base.c_str(), ours,
                    theirs, theirs > 0 ? ours / theirs : 0.0);
      }
  return 0;
}
