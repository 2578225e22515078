// 1920x1080 YUV 4:2:0 to BGRA: our converter (fastest form the processor runs) against
// libswscale's fastest unscaled path, both on one thread, over the same frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
// libswscale's fast path rounds its coefficients more coarsely than ours (4 here); a different
// matrix or range would differ by tens.
constexpr int kLargestSwsDifference = 6;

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

// libswscale on its fastest unscaled path (nearest chroma, no accurate rounding) with the
// same matrix and range as ours: BT.601, studio range in, full range out.
SwsContext* MakeSws() {
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", kW, 0);
  av_opt_set_int(ctx, "srch", kH, 0);
  av_opt_set_int(ctx, "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "dstw", kW, 0);
  av_opt_set_int(ctx, "dsth", kH, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(ctx, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(ctx, "threads", 1, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return nullptr;
  }
  const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(ctx, coefs, 0, coefs, 1, 0, 1 << 16, 1 << 16);
  return ctx;
}

void SwsConvert(SwsContext* ctx, const zel::TZelPictureBase& src, const zel::TZelPictureBase& dst) {
  const uint8_t* planes[4] = {src.data[0], src.data[1], src.data[2], nullptr};
  const int strides[4] = {src.linesize[0], src.linesize[1], src.linesize[2], 0};
  uint8_t* out[4] = {dst.data[0], nullptr, nullptr, nullptr};
  const int out_strides[4] = {dst.linesize[0], 0, 0, 0};
  sws_scale(ctx, planes, strides, 0, kH, out, out_strides);
}

zel::TZelPictureBase MakeBgra(uint8_t fill) {
  zel::TZelPictureBase p;
  p.alloc(kW, kH, zel::PFMT_BGRA32);
  std::memset(p.data[0], fill, static_cast<size_t>(p.buffer_size));
  return p;
}

const char* FormName(zel::ESimdForm form) {
  switch (form) {
    case zel::ESimdForm::Plain:
      return "plain";
    case zel::ESimdForm::SSE2:
      return "SSE2";
    case zel::ESimdForm::SSSE3:
      return "SSSE3";
    case zel::ESimdForm::SSE41:
      return "SSE4.1";
    case zel::ESimdForm::AVX2:
      return "AVX2";
  }
  return "?";
}

// Before timing: the converter the registry gives must write the plain tables' bytes, and
// libswscale must make the same picture within a few steps per channel, so that neither side
// is timed doing less work. Returns the form used, or prints the fault and returns false.
bool CheckOutputs(std::string& form) {
  const zel::TZelPictureBase& src = Frame();
  auto conv = zel::TColorConverters::Converter(zel::PFMT_YUV420P, zel::PFMT_BGRA32);
  const auto* table = dynamic_cast<const zel::TYUVToRGBTable*>(conv.get());
  if (!table || !conv->Ready()) {
    std::fprintf(stderr, "no YUV 4:2:0 to BGRA converter\n");
    return false;
  }
  form = FormName(table->SimdForm());
  const zel::TYUVToRGBTable plain(zel::PFMT_YUV420P, zel::PFMT_BGRA32, 0, 1, 1, zel::YUVSTD_SMPTE_170M,
                                  zel::ESimdForm::Plain);
  zel::TZelPictureBase ours = MakeBgra(0x11), reference = MakeBgra(0x22), theirs = MakeBgra(0x33);
  conv->Convert(src, ours, 0, kH);
  plain.Convert(src, reference, 0, kH);
  SwsContext* ctx = MakeSws();
  if (!ctx) {
    std::fprintf(stderr, "libswscale refused the conversion\n");
    return false;
  }
  SwsConvert(ctx, src, theirs);
  sws_freeContext(ctx);
  const size_t row = static_cast<size_t>(kW) * 4;
  int worst = 0;
  for (int y = 0; y < kH; ++y) {
    const uint8_t* a = ours.data[0] + static_cast<ptrdiff_t>(y) * ours.linesize[0];
    const uint8_t* b = reference.data[0] + static_cast<ptrdiff_t>(y) * reference.linesize[0];
    const uint8_t* c = theirs.data[0] + static_cast<ptrdiff_t>(y) * theirs.linesize[0];
    if (std::memcmp(a, b, row) != 0) {
      std::fprintf(stderr, "the %s form differs from the plain tables on line %d\n", form.c_str(), y);
      return false;
    }
    for (size_t i = 0; i < row; ++i) worst = std::max(worst, std::abs(a[i] - c[i]));
  }
  std::printf(
      "yuv420p_1080p_to_bgra: our %s form writes the plain bytes; largest difference from libswscale %d\n",
      form.c_str(), worst);
  if (worst > kLargestSwsDifference) {
    std::fprintf(stderr, "libswscale's picture differs by %d per channel: not the same conversion\n", worst);
    return false;
  }
  return true;
}

void BM_Ours(benchmark::State& state) {
  const zel::TZelPictureBase& src = Frame();
  zel::TZelPictureBase dst = MakeBgra(0);
  auto conv = zel::TColorConverters::Converter(zel::PFMT_YUV420P, zel::PFMT_BGRA32);
  for (auto _ : state) {
    conv->Convert(src, dst, 0, kH);
    benchmark::DoNotOptimize(dst.data[0][0]);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Swscale(benchmark::State& state) {
  const zel::TZelPictureBase& src = Frame();
  zel::TZelPictureBase dst = MakeBgra(0);
  SwsContext* ctx = MakeSws();
  for (auto _ : state) {
    SwsConvert(ctx, src, dst);
    benchmark::DoNotOptimize(dst.data[0][0]);
    benchmark::ClobberMemory();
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
  // A reporter of our own is not told --benchmark_color; its default would colour every line,
  // also into a file or a pipe.
  TRateReporter() : ConsoleReporter(OO_Tabular) {}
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
  std::string form;
  if (!CheckOutputs(form)) return 1;
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_Ours"], theirs = reporter.rates["BM_Swscale"];
  std::printf(
      "yuv420p_1080p_to_bgra (1 thread each): ours (%s) %.1f frames/s, ffmpeg %.1f frames/s, ratio %.2f\n",
      form.c_str(), ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
