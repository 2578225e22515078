// AC-3 and DTS elementary streams (made by the ffmpeg tool, 60 s, held in memory) split into
// frames by our parsers and by FFmpeg's (av_parser_parse2), fed in slices of 4096 bytes as a
// demultiplexer feeds them. Before timing, both must give the same frames.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ffmpeg/loader.h"
#include "media/ac3_parser.h"
#include "media/dts_parser.h"

namespace {

constexpr int SLICE = 4096;

struct TStream {
  const char* name;
  const char* args;
  AVCodecID id;
  const zel::TZelCodecParser& (*record)();
  std::vector<uint8_t> data;
};

TStream g_streams[] = {
    {"ac3", "-ac 6 -c:a ac3 -b:a 448k -f ac3", AV_CODEC_ID_AC3, zel::Ac3ParserRecord, {}},
    {"dts", "-ac 6 -c:a dca -strict -2 -b:a 1344k -f dts", AV_CODEC_ID_DTS, zel::DtsParserRecord, {}},
};

std::vector<uint8_t> MakeStream(const TStream& s) {
  const auto path = std::filesystem::temp_directory_path() / (std::string("zel_bench_parser.") + s.name);
  const std::string cmd =
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=60:sample_rate=48000 ") + s.args +
      " '" + path.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
  std::filesystem::remove(path);
  return data;
}

// Frame sizes through our parser.
std::vector<int> OursFrames(const TStream& s) {
  auto parser = s.record().create();
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  std::vector<int> sizes;
  for (size_t pos = 0; pos < s.data.size();) {
    const int n = int(std::min<size_t>(SLICE, s.data.size() - pos));
    int off = 0;
    while (off < n) {
      const uint8_t* out;
      int out_size;
      off += parser->parse(ctx, &out, &out_size, s.data.data() + pos + off, n - off, 0, 0, -1);
      if (out) sizes.push_back(out_size);
    }
    pos += n;
  }
  avcodec_free_context(&ctx);
  return sizes;
}

std::vector<int> FfmpegFrames(const TStream& s) {
  AVCodecParserContext* parser = av_parser_init(s.id);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  std::vector<int> sizes;
  for (size_t pos = 0; pos <= s.data.size();) {
    const int n = int(std::min<size_t>(SLICE, s.data.size() - pos));
    int off = 0;
    do {
      uint8_t* out;
      int out_size;
      off += av_parser_parse2(parser, ctx, &out, &out_size, n ? s.data.data() + pos + off : nullptr, n - off,
                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
      if (out_size) sizes.push_back(out_size);
    } while (off < n);
    if (n == 0) break;
    pos += n;
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return sizes;
}

void BM_Ours(benchmark::State& state, TStream* s) {
  for (auto _ : state) benchmark::DoNotOptimize(OursFrames(*s).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->data.size()));
}

void BM_Ffmpeg(benchmark::State& state, TStream* s) {
  for (auto _ : state) benchmark::DoNotOptimize(FfmpegFrames(*s).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->data.size()));
}

// Keeps each run's rate for the summary line.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value / 1e6;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  if (!zel::load_ffmpeg(true, false)) {
    std::fprintf(stderr, "FFmpeg libraries missing\n");
    return 1;
  }
  for (TStream& s : g_streams) {
    s.data = MakeStream(s);
    const auto ours = OursFrames(s), theirs = FfmpegFrames(s);
    if (s.data.empty() || ours != theirs) {
      std::fprintf(stderr, "%s: the parsers disagree (%zu and %zu frames)\n", s.name, ours.size(),
                   theirs.size());
      return 1;
    }
    benchmark::RegisterBenchmark((std::string(s.name) + "/ours").c_str(), BM_Ours, &s);
    benchmark::RegisterBenchmark((std::string(s.name) + "/ffmpeg").c_str(), BM_Ffmpeg, &s);
  }
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const TStream& s : g_streams) {
    const double ours = reporter.rates[std::string(s.name) + "/ours"];
    const double ffmpeg = reporter.rates[std::string(s.name) + "/ffmpeg"];
    std::printf("%s parser: ours %.1f MB/s, ffmpeg %.1f MB/s, ratio %.2f\n", s.name, ours, ffmpeg,
                ffmpeg > 0 ? ours / ffmpeg : 0.0);
  }
  return 0;
}
