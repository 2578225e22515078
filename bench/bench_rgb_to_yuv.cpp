// 1920x1080 BGRA and RGB24 to YUV 4:2:0: our converter (fastest form the processor runs)
// against libswscale's fastest unscaled path, both on one thread, over the same frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "picture/color_converters.h"
#include "picture/zel_picture_base.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const zel::TZelPictureBase& Frame(zel::EPixelFormat fmt) {
  static std::map<zel::EPixelFormat, zel::TZelPictureBase> frames;
  zel::TZelPictureBase& p = frames[fmt];
  if (p.is_empty()) {
    p.alloc(kW, kH, fmt);
    std::mt19937 gen(1);
    for (int i = 0; i < p.buffer_size; ++i) p.data[0][i] = static_cast<uint8_t>(gen());
  }
  return p;
}

void BM_Ours(benchmark::State& state, zel::EPixelFormat fmt) {
  const zel::TZelPictureBase& src = Frame(fmt);
  zel::TZelPictureBase dst;
  dst.alloc(kW, kH, zel::PFMT_YUV420P);
  auto conv = zel::TColorConverters::Converter(fmt, zel::PFMT_YUV420P);
  for (auto _ : state) {
    conv->Convert(src, dst, 0, kH);
    benchmark::DoNotOptimize(dst.data[0][0]);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Swscale(benchmark::State& state, zel::EPixelFormat fmt) {
  const zel::TZelPictureBase& src = Frame(fmt);
  zel::TZelPictureBase dst;
  dst.alloc(kW, kH, zel::PFMT_YUV420P);
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", kW, 0);
  av_opt_set_int(ctx, "srch", kH, 0);
  av_opt_set_int(ctx, "src_format", src.ff_pixfmt(), 0);
  av_opt_set_int(ctx, "dstw", kW, 0);
  av_opt_set_int(ctx, "dsth", kH, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(ctx, "threads", 1, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    state.SkipWithError("libswscale refuses the conversion");
    sws_freeContext(ctx);
    return;
  }
  const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(ctx, coefs, 1, coefs, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* planes[4] = {src.data[0], nullptr, nullptr, nullptr};
  const int strides[4] = {src.linesize[0], 0, 0, 0};
  uint8_t* out[4] = {dst.data[0], dst.data[1], dst.data[2], nullptr};
  const int out_strides[4] = {dst.linesize[0], dst.linesize[1], dst.linesize[2], 0};
  for (auto _ : state) {
    sws_scale(ctx, planes, strides, 0, kH, out, out_strides);
    benchmark::DoNotOptimize(dst.data[0][0]);
  }
  sws_freeContext(ctx);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Ours, bgra, zel::PFMT_BGRA32)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Swscale, bgra, zel::PFMT_BGRA32)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Ours, rgb24, zel::PFMT_RGB24)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Swscale, rgb24, zel::PFMT_RGB24)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each benchmark's rate for the summary lines.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  // A reporter of our own is not told --benchmark_color; its default would colour every line,
  // also into a file or a pipe.
  TRateReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("frames/s");
      if (it != r.counters.end())
        rates[r.benchmark_name().substr(0, r.benchmark_name().find("/min_time"))] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string what : {"bgra", "rgb24"}) {
    const double ours = reporter.rates["BM_Ours/" + what];
    const double theirs = reporter.rates["BM_Swscale/" + what];
    std::printf("%s_1080p_to_yuv420p (1 thread each): ours %.1f frames/s, ffmpeg %.1f frames/s, ratio %.2f\n",
                what.c_str(), ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  }
  return 0;
}
