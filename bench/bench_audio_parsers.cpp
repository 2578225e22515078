// AC-3 and DTS elementary streams (made by the ffmpeg tool, 60 s, held in memory) split into
// frames by our parsers and by FFmpeg's (av_parser_parse2), fed in slices of 4096 bytes as a
// demultiplexer feeds them. Before timing, both must give the same frames; a side that does
// not prints FAIL and nothing is timed.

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

#include "bench_common.h"
#include "ffmpeg/loader.h"
#include "media/ac3_parser.h"
#include "media/dts_parser.h"

namespace {

// An AC-3 frame at 448 kb/s and 48 kHz takes 1792 bytes, so a slice holds two whole frames and 512
// bytes of a third. Both parsers therefore have to carry a partial frame from one call to the
// next.
constexpr int SLICE = 4096;

// One codec's test case. main fills data once; both sides then parse that same buffer, in the
// check and in the timed runs.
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

// Returns an empty vector when the ffmpeg tool fails; main counts an empty stream as a failed
// check.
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
    // parse returns the number of bytes it took, which can be less than it was offered when a
    // frame ends inside the slice, so the rest is offered again from off.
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
  // The <= gives one extra pass with n = 0 after the data, in which the null input makes FFmpeg's
  // parser hand out the frame it still holds. A stream of 10000 bytes goes in as 4096, 4096, 1808
  // and 0. OursFrames has no such pass, so our parser must give its last frame from the data alone
  // for the lists to match.
  for (size_t pos = 0; pos <= s.data.size();) {
    const int n = int(std::min<size_t>(SLICE, s.data.size() - pos));
    int off = 0;
    // The test stands at the end so that the empty slice also makes its one call.
    do {
      uint8_t* out;
      int out_size;
      off += av_parser_parse2(parser, ctx, &out, &out_size, n ? s.data.data() + pos + off : nullptr, n - off,
                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
      if (out_size) sizes.push_back(out_size);
    } while (off < n);
    // Without this break pos would stay at the stream's size and the flush would repeat for ever.
    if (n == 0) break;
    pos += n;
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return sizes;
}

// Each iteration parses the whole stream with a new parser and context, so their set-up and the
// growth of the size list are timed on both sides.
void BM_Parse(benchmark::State& state, TStream* s, bool ours) {
  for (auto _ : state) benchmark::DoNotOptimize(ours ? OursFrames(*s).size() : FfmpegFrames(*s).size());
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * double(s->data.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// main registers the benchmarks and later looks up their rates by this name, so both must build it
// here.
std::string Name(const TStream& s, bool ours) {
  return std::string(s.name) + (ours ? "_ours" : "_ffmpeg");
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRepetitions = 5;
  if (!zel::load_ffmpeg(true, false)) {
    std::fprintf(stderr, "FFmpeg libraries missing\n");
    return 1;
  }
  bool all_same = true;
  std::map<std::string, std::string> quality;
  std::map<std::string, bool> same;
  // By reference: the data must land in the global entry, whose address the benchmarks keep until
  // they run.
  for (TStream& s : g_streams) {
    s.data = MakeStream(s);
    const auto ours = OursFrames(s), theirs = FfmpegFrames(s);
    // Two empty lists would compare equal, hence the tests for emptiness. The comparison covers
    // each frame's size in order, not its bytes.
    same[s.name] = !s.data.empty() && !ours.empty() && ours == theirs;
    all_same = all_same && same[s.name];
    quality[s.name] = "frames ours " + std::to_string(ours.size()) + ", ffmpeg " + std::to_string(theirs.size()) +
                      (same[s.name] ? " equal in count and size" : " differ");
    for (bool side : {true, false})
      benchmark::RegisterBenchmark(Name(s, side).c_str(), BM_Parse, &s, side)
          ->MinTime(0.3)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
  }
  zel::bench::TRateReporter reporter("MB/s");
  const zel::bench::TRunLoad load = zel::bench::RunInterleaved(argc, argv, reporter, all_same);
  std::printf(
      "Audio frame parsers: AC-3 (5.1, 448 kb/s) and DTS (5.1, 1344 kb/s) streams of 60 s in memory, fed in\n"
      "slices of %d bytes. Check: the same frames in count and size. Rates: median of %d repetitions.\n"
      "Load average before %s, after %s\n",
      SLICE, kRepetitions, load.before.c_str(), load.after.c_str());
  for (const TStream& s : g_streams) {
    zel::bench::TRow r;
    r.name = std::string(s.name) + "_parser";
    r.ours = reporter.Rate(Name(s, true));
    r.ffmpeg = reporter.Rate(Name(s, false));
    r.unit = "MB/s";
    r.spread = "ours " + reporter.Spread(Name(s, true)) + ", ffmpeg " + reporter.Spread(Name(s, false));
    r.flags = "av_parser_parse2, defaults";
    r.threads = 1;
    r.from_memory = false;  // a few megabytes, read again each repetition from the cache
    r.quality = quality[s.name];
    r.quality_ok = same[s.name];
    PrintRow(r);
  }
  // One differing stream is enough to make the exit status 1.
  return all_same ? 0 : 1;
}
