// 1920x1080 YUV 4:2:0 to BGRA: our converter (fastest form the processor runs) against
// libswscale's fastest unscaled path, both on one thread, over the same frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "picture/color_converters.h"
#include "picture/yuv_to_rgb_table.h"
#include "picture/zel_picture_base.h"

namespace {

constexpr int kW = 1920, kH = 1080;

zel::TZelPictureBase MakeFrame() {
  zel::TZelPictureBase p;
  p.alloc(kW, kH, zel::PFMT_YUV420P);
  std::mt19937 gen(1);
  for (int i = 0; i < p.buffer_size; ++i) p.data[0][i] = static_cast<uint8_t>(16 + gen() % 220);
  return p;
}

const zel::TZelPictureBase& Frame() {
  static const zel::TZelPictureBase frame = MakeFrame();
  return frame;
}

void BM_Ours(benchmark::State& state) {
  const zel::TZelPictureBase& src = Frame();
  zel::TZelPictureBase dst;
  dst.alloc(kW, kH, zel::PFMT_BGRA32);
  auto conv = zel::TColorConverters::Converter(zel::PFMT_YUV420P, zel::PFMT_BGRA32);
  for (auto _ : state) {
    conv->Convert(src, dst, 0, kH);
    benchmark::DoNotOptimize(dst.data[0][0]);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Swscale(benchmark::State& state) {
  const zel::TZelPictureBase& src = Frame();
  zel::TZelPictureBase dst;
  dst.alloc(kW, kH, zel::PFMT_BGRA32);
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", kW, 0);
  av_opt_set_int(ctx, "srch", kH, 0);
  av_opt_set_int(ctx, "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "dstw", kW, 0);
  av_opt_set_int(ctx, "dsth", kH, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(ctx, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(ctx, "threads", 1, 0);
  sws_init_context(ctx, nullptr, nullptr);
  const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(ctx, coefs, 0, coefs, 1, 0, 1 << 16, 1 << 16);
  const uint8_t* planes[4] = {src.data[0], src.data[1], src.data[2], nullptr};
  const int strides[4] = {src.linesize[0], src.linesize[1], src.linesize[2], 0};
  uint8_t* out[4] = {dst.data[0], nullptr, nullptr, nullptr};
  const int out_strides[4] = {dst.linesize[0], 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, planes, strides, 0, kH, out, out_strides);
    benchmark::DoNotOptimize(dst.data[0][0]);
  }
  sws_freeContext(ctx);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Swscale)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each benchmark's rate for the summary line.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("frames/s");
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_Ours"], theirs = reporter.rates["BM_Swscale"];
  std::printf("yuv420p_1080p_to_bgra (1 thread each): ours %.1f frames/s, ffmpeg %.1f frames/s, ratio %.2f\n",
              ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
