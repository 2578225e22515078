// An AVI file (MPEG-4 video and MP3 audio, made by the ffmpeg tool, held in memory) read whole
// by our demultiplexer and by FFmpeg's "avi", both opened through the project's stream opener
// over the same bytes in memory. Before timing, both must give the same packets in count and
// sizes. Each repetition opens the file, reads every packet and closes it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_common.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "foundation/rtl/stream.h"
#include "media/avi_demuxer.h"
#include "media/own_components.h"

namespace {

using namespace zel;
using namespace zel::bench;

enum ESide { OURS, FFMPEG };
const char* const kSideNames[] = {"ours", "ffmpeg"};

std::vector<uint8_t> g_file;

TInputFormatRef FormatOf(ESide side) {
  return side == OURS ? TInputFormatRef{&AviDemuxerRecord(), nullptr}
                      : TInputFormatRef{nullptr, avformat().av_find_input_format("avi")};
}

std::vector<uint8_t> MakeFile() {
  const auto path = std::filesystem::temp_directory_path() / "zel_bench_avi_demuxer.avi";
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:d=20 "
      "-f lavfi -i sine=f=440:d=20:sample_rate=44100 -ac 2 -c:v mpeg4 -g 12 -bf 0 "
      "-c:a libmp3lame -b:a 128k -f avi '" +
      path.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
  std::filesystem::remove(path);
  return data;
}

// Reads the whole file through one side; answers each packet's stream and size, or nothing when
// the open failed. The copy of the bytes the stream owns is made before the clock runs.
std::vector<std::pair<int, int>> ReadAll(ESide side, std::vector<uint8_t> bytes, bool* opened) {
  std::vector<std::pair<int, int>> packets;
  AVFormatContext* ctx = nullptr;
  *opened = avformat_open_input_stream(&ctx, "bench.avi", FormatOf(side), nullptr, nullptr,
                                       std::make_unique<TMemoryStream>(std::move(bytes))) >= 0;
  if (!*opened) return packets;
  AVPacket* pkt = avcodec().av_packet_alloc();
  for (;;) {
    const int res = read_input_packet(ctx, pkt);
    if (res == AVERROR(EAGAIN)) continue;
    if (res < 0) break;
    packets.emplace_back(pkt->stream_index, pkt->size);
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return packets;
}

// Each stream's packet sizes in order: the two may interleave the streams differently.
std::vector<std::vector<int>> PerStream(const std::vector<std::pair<int, int>>& packets) {
  std::vector<std::vector<int>> out;
  for (const auto& [stream, size] : packets) {
    if (stream >= int(out.size())) out.resize(size_t(stream) + 1);
    out[size_t(stream)].push_back(size);
  }
  return out;
}

void BM_Demux(benchmark::State& state, ESide side) {
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> copy = g_file;
    state.ResumeTiming();
    bool opened = false;
    packets += int64_t(ReadAll(side, std::move(copy), &opened).size());
  }
  state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRepetitions = 5;
  if (!load_ffmpeg(true, false)) {
    std::fprintf(stderr, "FFmpeg libraries missing\n");
    return 1;
  }
  avutil().av_log_set_level(AV_LOG_ERROR);
  register_own_components();
  g_file = MakeFile();
  bool ours_opened = false, ffmpeg_opened = false;
  const auto ours = ReadAll(OURS, g_file, &ours_opened);
  const auto theirs = ReadAll(FFMPEG, g_file, &ffmpeg_opened);
  const bool same = !g_file.empty() && ours_opened && ffmpeg_opened && !ours.empty() &&
                    PerStream(ours) == PerStream(theirs);

  for (ESide side : {OURS, FFMPEG})
    benchmark::RegisterBenchmark(kSideNames[side], BM_Demux, side)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
  TRateReporter reporter("packets/s");
  const TRunLoad load = RunInterleaved(argc, argv, reporter, same);

  std::printf(
      "AVI demultiplexing: MPEG-4 320x240 25 fps and MP3 stereo 128 kb/s, 20 s, %zu bytes in memory; each\n"
      "repetition opens the file, reads every packet and closes it. Check: each stream's packets the same "
      "in\n"
      "count and size. Rates: median of %d repetitions. Load average before %s, after %s\n",
      g_file.size(), kRepetitions, load.before.c_str(), load.after.c_str());
  TRow r;
  r.name = "avi_demuxer";
  r.ours = reporter.Rate(kSideNames[OURS]);
  r.ffmpeg = reporter.Rate(kSideNames[FFMPEG]);
  r.unit = "packets/s";
  r.spread = "ours " + reporter.Spread(kSideNames[OURS]) + ", ffmpeg " + reporter.Spread(kSideNames[FFMPEG]);
  r.flags = "avi demultiplexer, defaults";
  r.threads = 1;
  r.from_memory = true;
  r.quality = "packets ours " + std::to_string(ours.size()) + ", ffmpeg " + std::to_string(theirs.size()) +
              (same ? " equal in count and size per stream" : " differ");
  r.quality_ok = same;
  r.note = "load " + load.before + " / " + load.after;
  PrintRow(r);
  return same ? 0 : 1;
}
