#pragma once
// Helpers of the media model's tests: the clips of `make-fixtures media-model`, inputs opened
// over them, a notifier that records what streams tell it, and a media that only queues the
// packets streams re-insert.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/records.h"
#include "foundation/ref_storage.h"
#include "foundation/rtl/stream.h"
#include "foundation/section_collection.h"
#include "foundation/threaded_queue.h"
#include "media/media_model.h"
#include "media/multimedia_stream.h"
#include "media/own_components.h"
#include "media/stream_list.h"
#include "support/media_test_support.h"

namespace zel::test {

// The folder of the media model's clips, made once per test program.
inline const std::filesystem::path& MediaModelFixtures() {
  static const std::filesystem::path dir = [] {
    auto d = TempDir("media_model");
    int status = 0;
    std::string log = RunCommand(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") +
                                     " media-model " + Quote(d.string()) + " 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << log;
    return d;
  }();
  return dir;
}

inline std::string MediaClip(const std::string& name) {
  return (MediaModelFixtures() / name).string();
}

inline void EnsureMediaModel() {
  EnsureFFmpeg();
  register_own_components();
}

// An input opened over the bytes of a file, with its stream information found.
class TOpenInput {
 public:
  explicit TOpenInput(const std::string& path) {
    result = avformat_open_input_stream(&ctx, path, {}, nullptr, nullptr,
                                        std::make_unique<TMemoryStream>(ReadWholeFile(path)));
    // Our own demultiplexers fill their streams at open; FFmpeg's find the rest by reading.
    if (result >= 0 && !own_demuxer(ctx)) result = avformat().avformat_find_stream_info(ctx, nullptr);
  }
  ~TOpenInput() { avformat_close_input_stream(&ctx); }
  TOpenInput(const TOpenInput&) = delete;
  TOpenInput& operator=(const TOpenInput&) = delete;

  AVStream* stream(int i) const { return ctx->streams[i]; }
  // Every stream of the input in a new list, one media stream each.
  IMultimediaStreamListPtr list() const {
    auto l = std::make_shared<TMultimediaStreamList>();
    IMultimediaStreamPtr s;
    for (AVStream* st : streams_of(ctx)) l->FindOrAdd_stream(st, s);
    return l;
  }

  AVFormatContext* ctx = nullptr;
  int result = 0;
};

// The seconds of a packet on its stream's time line (dts, else pts); NaN without either.
inline double PacketSeconds(const AVPacket* pkt, const AVStream* st) {
  const int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  return t == AV_NOPTS_VALUE ? NAN : double(t) * st->time_base.num / st->time_base.den;
}

// What a decode run handed out, per FFmpeg stream index.
struct TDecodeRun {
  std::map<int, int> frames;
  std::map<int, std::vector<double>> times;  // frame timestamps in the order handed out
  std::map<int, int> errors;
  int packets = 0;
};

inline TMultimediaStream& Obj(const IMultimediaStreamPtr& s) {
  return *dynamic_cast<IMultimediaStreamRef&>(*s).GetObject();
}

inline void RecordFrame(TDecodeRun& run, const IMultimediaStreamPtr& s) {
  TPreviewParam* p = nullptr;
  s->lock_params(p);
  run.frames[p->index]++;
  run.times[p->index].push_back(p->frame_ts());
  s->unlock_params();
}

// Reads every packet of the input into its stream as an input file does (zerobased_ts first),
// hands out every frame each step leaves queued, and drains each decoder at the end when asked.
inline TDecodeRun DecodeInput(TOpenInput& in, const IMultimediaStreamListPtr& list, bool queued, bool drain) {
  TDecodeRun run;
  AVPacket* pkt = avcodec().av_packet_alloc();
  for (int guard = 0; guard < 100000; ++guard) {
    const int r = read_input_packet(in.ctx, pkt);
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) break;
    AVStream* st = in.stream(pkt->stream_index);
    IMultimediaStreamPtr s = list->Getstream_by_avstream(st);
    if (s) {
      ++run.packets;
      const double t = PacketSeconds(pkt, st);
      if (!std::isnan(t)) s->Setzerobased_ts(t);
      EDecoderStatus status = s->process(pkt, st);
      while (status == DECSTAT_DATA) {
        RecordFrame(run, s);
        status = queued ? s->decode_queued() : DECSTAT_READY;
      }
      if (status == DECSTAT_ERROR) run.errors[st->index]++;
    }
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  if (drain)
    for (const auto& s : list->items())
      for (const auto& e : s->av_streams())
        for (int guard = 0; guard < 1000 && s->drain(e.St) == DECSTAT_DATA; ++guard) RecordFrame(run, s);
  return run;
}

// ffprobe's count of decoded frames per stream index.
inline std::map<int, int> FfprobeFrameCounts(const std::string& file) {
  std::map<int, int> out;
  for (const auto& line : KeptFfprobe("-count_frames -show_entries stream=index,nb_read_frames", file)) {
    auto f = CsvFields(line);
    if (f.size() >= 2 && !f[1].empty() && f[1] != "N/A") out[std::stoi(f[0])] = std::stoi(f[1]);
  }
  return out;
}

// Records every notification; an action may answer or call back into the stream.
class TRecordingNotifier : public IMMStreamOperationNotify {
 public:
  struct TCall {
    IMultimediaStream* stream;
    int op;
    intptr_t data;
    bool flag_in;
  };
  std::vector<TCall> calls;
  std::function<void(const IMultimediaStreamPtr&, int, bool&)> action;

  void notify_stream_operation(const IMultimediaStreamPtr& stream, int operation, intptr_t data,
                               bool& flag) override {
    calls.push_back({stream.get(), operation, data, flag});
    if (action) action(stream, operation, flag);
  }
  int count(int op) const {
    int n = 0;
    for (const auto& c : calls) n += c.op == op;
    return n;
  }
};

// A media that keeps what streams re-insert and does nothing else.
class TQueueMedia : public IMultimediaFile {
 public:
  TThreadedQueueNoWait<Tcached_AVpacket> queue;
  TZelSectionCollection FSections;
  TRefStorage FStorage;

  TZelSectionCollection& sections() override { return FSections; }
  IMultimediaStreamListPtr streams() override { return nullptr; }
  double aspect_ratio() override { return 0; }
  double demux_ts() override { return 0; }
  double duration() override { return 0; }
  double frame_rate() override { return 0; }
  EDecoderStatus state() override { return DECSTAT_READY; }
  bool unsafe_duration() override { return false; }
  int play_index() override { return 0; }
  int outstanding_count() override { return 0; }
  bool seek_accurate() override { return false; }
  TFFOptions options() override { return {}; }
  double video_advance() override { return 0; }
  void Setoptions(const TFFOptions&) override {}
  void Setseek_accurate(bool) override {}
  void Setsections(const TZelSectionCollection&) override {}
  int Add_file(const IFFmpegInputFilePtr&, int) override { return -1; }
  int Add_file(const std::string&, int) override { return -1; }
  int Remove_file(const IFFmpegInputFilePtr&) override { return -1; }
  void Clear() override {}
  bool open_playback() override { return false; }
  bool close_playback() override { return false; }
  EDecoderStatus seek(double) override { return DECSTAT_READY; }
  bool insert_packet(const Tcached_AVpacket& pkt) override {
    queue.Enqueue(pkt);
    return true;
  }
  EDecoderStatus decode_packet(IMultimediaStreamPtr&) override { return DECSTAT_END; }
  void cache_clear() override { queue.Clear(); }
  int open() override { return 0; }
  int close() override { return 0; }
  TRefStorage& instances() override { return FStorage; }
  int inc_outstanding() override { return 0; }
  int dec_outstanding() override { return 0; }
  void stop_reads(bool) override {}  // its units are queued, never read
};

}  // namespace zel::test
