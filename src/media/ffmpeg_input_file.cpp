#include "media/ffmpeg_input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/options.h"
#include "ffmpeg/records.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "foundation/special_path.h"
#include "foundation/termination_request.h"
#include "media/stream_info_probe.h"
#include "streams/leading_id3v2_tags.h"
#include "streams/zel_file_stream.h"
#include "subtitles/ass_lib.h"

namespace zel {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kProbeSize = 32768;
// Timestamps above a tenth of the largest 64-bit value are garbage, taken as absent.
constexpr int64_t kTimestampLimit = 0x0CCCCCCCCCCCCCCCLL;
constexpr int kCodecCapDelay = 0x20;      // AV_CODEC_CAP_DELAY
constexpr int kDamagedReadsLimit = 1000;  // failed reads in a row before a file is given up
// A stream served this little after a seek's target (a rounding of its time) has landed on it.
constexpr double kSeekLagTolerance = 0.001;  // seconds
// A picture shown this long after its decoding time is damage, not B-frames.
constexpr double kMaxReorder = 1.0;  // seconds
// A claimed length beyond this many times what the size carries at the declared bit rates
// (plus the slack, for short files and muxing overhead) is not believed without a walk.
constexpr double kClaimOverSizeFactor = 2.0;
constexpr double kClaimOverSizeSlack = 5.0;  // seconds

// The .sub file FFmpeg's VobSub reader opens beside an .idx (".IDX" gives ".SUB", any other
// case ".sub") is a regular file, or missing (the reader then fails by itself).
bool VobSubPictureFileUsable(const std::string& idx) {
  const size_t dot = idx.rfind('.');
  if (dot == std::string::npos || idx.size() - dot != 4) return true;
  const std::string sub = idx.substr(0, dot) + (idx.compare(dot, 4, ".IDX") == 0 ? ".SUB" : ".sub");
  struct stat st;
  return ::stat(sub.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

double q2d(AVRational r) {
  return r.den ? double(r.num) / r.den : kNaN;
}

bool continuous_type(AVMediaType t) {
  return t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO;
}

std::string error_text(int code) {
  char buf[128] = {};
  if (avutil().av_strerror && avutil().av_strerror(code, buf, sizeof buf) == 0) return buf;
  return "error " + std::to_string(code);
}

// FFmpeg's most telling line on a file it refused: the first that names the file's state (it
// ended early, its data is invalid, its index is missing), else the first of all. The lines
// after the first mostly tell what followed from it: a packet cut short, an input/output error.
std::string telling_error(const std::vector<std::string>& said) {
  static constexpr std::string_view kStates[] = {
      "ended prematurely", "invalid data", "moov atom not found",
      "truncated",         "corrupt",      "header parsing failed"};
  for (const std::string& line : said) {
    const std::string lower = AsciiLowerCase(line);
    for (std::string_view state : kStates)
      if (lower.find(state) != std::string::npos) return line;
  }
  return said.empty() ? std::string() : said.front();
}

// The packet's duration in seconds: its own, else from the stream's parameters.
double packet_duration(const AVPacket* pkt, const AVStream* st) {
  if (pkt->duration != 0) return pkt->duration * q2d(st->time_base);
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num && rate.den ? double(rate.den) / rate.num : 0;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO)
    return par->sample_rate ? double(par->frame_size) / par->sample_rate : 0;
  return 0;
}

// FFmpeg's generic index (built from what has been read, for demultiplexers that keep none)
// leads a seek to the byte position of the entry at or before the target and takes the entry's
// time for the landing; the packets the container leaves unstamped there are counted on from
// that time. Ogg gives each packet the position of the page it starts on, so an entry inside a
// page leads to the page's start with a time later than the start, by up to the page's length;
// and the container leaves the packets of a stream's last page unstamped, so those came out
// stamped as if the landing lay at the target. Led by the last entry of the page before, the
// seek lands on a page whose first packet the container stamps itself, and every time from
// there on is true (an accurate seek drops what lies before the target). Answers the timestamp
// (stream time base) to lead the seek with: ts itself unless the entry at or before it shares
// its page with the one before it.
int64_t ogg_page_leading_ts(AVStream* st, int64_t ts) {
  const auto& f = avformat();
  int i = f.av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
  if (i <= 0) return ts;
  const AVIndexEntry* e = f.avformat_index_get_entry(st, i);
  const AVIndexEntry* before = f.avformat_index_get_entry(st, i - 1);
  if (!e || !before || before->pos != e->pos) return ts;
  const int64_t page = e->pos;
  for (; i > 0; --i) {
    before = f.avformat_index_get_entry(st, i - 1);
    if (!before || before->pos != page) break;
  }
  const AVIndexEntry* lead = f.avformat_index_get_entry(st, std::max(i - 1, 0));
  return lead ? lead->timestamp : ts;
}

// The most seconds a stream's first decoding time may lie before its first presentation time:
// the pictures its decoder holds back for reordering and one more (a slide show's B-frames
// are seconds apart), never less than a second.
double max_decoding_lead(const AVStream* st) {
  constexpr double kLeast = 1.0;
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return kLeast;
  const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
  if (!(rate.num > 0 && rate.den > 0)) return kLeast;
  return std::max(kLeast, (std::max(par->video_delay, 0) + 1) * double(rate.den) / rate.num);
}

// The decoding time of the stream's first indexed packet in seconds, when it lies a little before
// start (by a decoding lead of B-frames); start otherwise.
double first_indexed_dts(AVStream* st, double start) {
  const auto& f = avformat();
  if (f.avformat_index_get_entries_count(st) <= 0) return start;
  const AVIndexEntry* e = f.avformat_index_get_entry(st, 0);
  if (!e || e->timestamp == AV_NOPTS_VALUE) return start;
  const double t = double(e->timestamp) * q2d(st->time_base);
  return t < start && t >= start - max_decoding_lead(st) ? t : start;
}

// av_seek_frame backward to ts (AV_TIME_BASE units, on the default stream); in Ogg led from the
// start of a page where the index would lead it from inside one.
int seek_backward(AVFormatContext* ctx, int64_t ts) {
  const int index = avformat().av_find_default_stream_index(ctx);
  if (index >= 0 && ctx->iformat && ctx->iformat->name && std::string_view(ctx->iformat->name) == "ogg") {
    AVStream* st = ctx->streams[index];
    const int64_t st_ts =
        avutil().av_rescale(ts, st->time_base.den, AV_TIME_BASE * int64_t(st->time_base.num));
    const int64_t lead = ogg_page_leading_ts(st, st_ts);
    if (lead != st_ts) return seek_input_frame(ctx, index, lead, AVSEEK_FLAG_BACKWARD);
  }
  return seek_input_frame(ctx, -1, ts, AVSEEK_FLAG_BACKWARD);
}

// av_seek_frame backward to ts (AV_TIME_BASE units) by the timestamps of the stream of that index.
int seek_backward_on(AVFormatContext* ctx, int index, int64_t ts) {
  const AVStream* st = ctx->streams[index];
  const int64_t st_ts = avutil().av_rescale(ts, st->time_base.den, AV_TIME_BASE * int64_t(st->time_base.num));
  return seek_input_frame(ctx, index, st_ts, AVSEEK_FLAG_BACKWARD);
}

// FFmpeg's demultiplexers that keep no index and seek by a search over the timestamps they read
// (MPEG transport and program streams): the search lands on whatever packet lies at or before
// the time, seldom a key picture, and the decoder shows nothing until the next key picture.
bool seeks_to_any_packet(const AVFormatContext* ctx) {
  const AVInputFormat* f = ctx->iformat;
  return f && f->read_timestamp && !f->read_seek && !f->read_seek2 &&
         !(f->flags & (AVFMT_NOBINSEARCH | AVFMT_GENERIC_INDEX));
}

// The video stream whose key pictures a seek must start from; null when there is none.
AVStream* key_picture_stream(AVFormatContext* ctx) {
  for (AVStream* st : streams_of(ctx))
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->discard < AVDISCARD_ALL &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return st;
  return nullptr;
}

// A packet's time in seconds: its decoding time, else its presentation time; NaN without both.
double packet_time(const AVPacket* pkt, const AVStream* st, bool presentation) {
  int64_t t = presentation && pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (t == AV_NOPTS_VALUE) t = pkt->pts;
  if (t == AV_NOPTS_VALUE || t > kTimestampLimit) return kNaN;
  return double(t) * q2d(st->time_base);
}

// The time of the first packet read from where the demultiplexer stands, NaN when none of the
// next few has one. The packets are read and dropped.
double first_packet_time(AVFormatContext* ctx) {
  TAVPacket pkt;
  if (!pkt) return kNaN;
  for (int n = 0; n < 64; ++n) {
    avcodec().av_packet_unref(pkt.get());
    const int r = read_input_packet(ctx, pkt.get());
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) break;
    if (pkt->stream_index < 0 || unsigned(pkt->stream_index) >= ctx->nb_streams) continue;
    const double t = packet_time(pkt.get(), ctx->streams[pkt->stream_index], false);
    if (!std::isnan(t)) return t;
  }
  return kNaN;
}

// The timestamp search of the streams above runs on the default stream (the picture's). Past
// that stream's last packet (a picture that ended long before the sound) it lands at the end of
// the file; a landing whose first packet lies further than this past its target is such a one.
constexpr double kLandingOvershoot = 10.0;  // seconds

// All the passes of the key-picture search of one seek together read at most this much: a
// stream of high rate whose key pictures are far apart (or not flagged) falls back to the
// landing before the target.
constexpr int64_t kKeySearchBytes = int64_t(64) << 20;
}  // namespace

TFFmpegInputFile::TFFmpegInputFile() : FCluster(std::make_unique<TFileCluster>()) {}

TFFmpegInputFile::~TFFmpegInputFile() {
  close();
}

std::string TFFmpegInputFile::filename() {
  TFileAtom* first = FCluster->GetFiles(0);
  return first ? first->FileName() : std::string();
}

void TFFmpegInputFile::Setcluster(const TFileCluster& value) {
  FCluster->Assign(value);
}

void TFFmpegInputFile::Setfilename(const std::string& value) {
  if (Fopened) return;
  FCluster->Clear();
  if (!value.empty()) FCluster->BuildCluster(value);
}

void TFFmpegInputFile::Setplay_index(int value) {
  if (!Fopened) FPlay_index = value;
}

IMultimediaStreamPtr TFFmpegInputFile::direct_stream(int index) const {
  return index >= 0 && size_t(index) < FDirectStreamList.size() ? FDirectStreamList[index] : nullptr;
}

// ---- Probe, open, close -------------------------------------------------------------------------

TInputFormatRef TFFmpegInputFile::find_input_format() {
  Fprobe_read = false;
  if (FCluster->Count() == 0) {
    AddLogMessage(LK_ERROR, "AV LOADER: No AV file present");
    return {};
  }
  std::vector<std::string> problems;
  FCluster->Check_and_fix(&problems);
  for (const std::string& p : problems) AddLogFormatted(LK_WARNING, "AV LOADER: %s", {p});
  const std::string name = filename();
  auto file = TZelFileStream::Create_to_read(name);
  if (!file || !file->Opened()) {
    Fopen_error = "the file cannot be opened for reading";
    AddLogFormatted(LK_ERROR, "AV LOADER: can't open file %s for read.", {name});
    return {};
  }
  // Nothing to probe: every format would be a guess.
  if (file->GetSize() == 0) {
    Fopen_error = "the file is empty";
    AddLogFormatted(LK_ERROR, "AV LOADER: File \"%s\" is empty", {name});
    return {};
  }
  std::vector<uint8_t> buf(kProbeSize + AVPROBE_PADDING_SIZE, 0);
  int32_t n;
  {
    // Read as the media's reads are, on a thread of the file's own: a share that stopped
    // answering holds that thread, which a dropped open leaves, not the open's; and it has no
    // thread once as many reads as are let wait there have not returned. The file is closed
    // there too.
    TReadThread reads(std::move(file));
    n = reads.Read(buf.data(), kProbeSize, [this] { return Fstop->load() || TerminationRequested(); });
  }
  if (n == TReadThread::kLeft) {
    Fopen_error = error_text(AVERROR_EXIT);
    return {};
  }
  if (n == TReadThread::kUnreachable) {
    Fopen_error = kCannotBeReached;
    AddLogFormatted(LK_ERROR, "AV LOADER: can't open \"%s\": %s", {name, Fopen_error});
    return {};
  }
  Fprobe_read = true;
  AVProbeData pd{};
  pd.filename = name.c_str();
  pd.buf = buf.data();
  pd.buf_size = std::max(n, 0);
  int score = 0;
  // The registry weighs extensions and precedence itself.
  const TInputFormatRef f = probe_input_format(&pd, true, &score);
  const std::string shown = std::filesystem::path(name).filename().string();
  if (f.ff && !f.own) {
    const std::string_view format = f.ff->name ? f.ff->name : "";
    // A local list is no network stream: FFmpeg's HLS reader follows the variants it names,
    // itself included, and grows without end.
    if (format == "hls") {
      Fopen_error = "a local playlist is not played as a network stream";
      AddLogFormatted(LK_ERROR, "AV LOADER: File \"%s\" is an HLS playlist, not played from a local file",
                      {shown});
      return {};
    }
    // FFmpeg's reader of an .idx opens the .sub beside it itself, with an open that waits for
    // a FIFO's writer: only a regular file may stand there.
    if (format == "vobsub" && !VobSubPictureFileUsable(name)) {
      Fopen_error = "the picture file beside it is not a regular file";
      AddLogFormatted(LK_ERROR, "AV LOADER: The .sub file beside \"%s\" is not a regular file", {shown});
      return {};
    }
  }
  if (f)
    AddLogFormatted(LK_INFO, "AV LOADER: File \"%s\" probed format is %s", {shown, f.name()});
  else
    AddLogFormatted(LK_WARNING, "AV LOADER: File \"%s\" format is unknown", {shown});
  return f;
}

void TFFmpegInputFile::refuse_open(const std::string& path, const std::string& why) {
  Fopen_error = why;
  Fopen_stopped = false;
  AddLogFormatted(LK_ERROR, "AV LOADER: can't open \"%s\": %s", {path, why});
}

bool TFFmpegInputFile::open(int play_index, TInputFormatRef format) {
  if (Fopened) return true;
  FPlay_index = play_index;
  Fopen_error.clear();
  Fopen_stopped = false;
  Fpresentation_lead = kNaN;
  Fpresentation_end = kNaN;
  if (!format) format = find_input_format();
  if (!format) {
    // Missing, unreadable and empty files, and formats refused, were reported by the probe
    // already.
    if (Fprobe_read && Fopen_error.empty()) {
      Fopen_error = error_text(AVERROR_INVALIDDATA);
      AddLogFormatted(LK_ERROR, "AV LOADER: can't open \"%s\": %s", {filename(), Fopen_error});
    }
    if (Fopen_error.empty()) Fopen_error = "no file to open";
    return false;
  }
  Feof_reached = false;
  Fnot_whole = false;
  Fread_error.clear();
  const std::string name = filename();
  try {
    // The stream owns a copy of the cluster, its member files open in it alone: a read left
    // running at a stop (a share that does not answer) ends into it after this file has closed,
    // opened again or gone.
    auto own = std::make_unique<TFileCluster>();
    own->Assign(*FCluster);
    auto stream = TFileCluster::GetReadStream(Owning(std::move(own)), 0);
    if (!stream) {
      Fopen_error = "the file cannot be opened for reading";
      AddLogMessage(LK_ERROR, "AV LOADER: Unable to get read stream");
      return false;
    }
    // FFmpeg reads the ID3v2 tags a file begins with before its demultiplexer's header, in
    // time that grows with the square of their frames and with no read its interrupt could stop
    // it at, and holds each frame whole (or inflated to what it declares). Tags of more frames
    // than the tag reader reads, or of a frame larger than a picture may be, are kept from it:
    // it starts past them.
    const TFFOptions* options = &FOptions;
    TFFOptions past_tags;
    if (!format.own) {
      // A dropped open reads no more of the file, ours as FFmpeg's (whose first read then ends it).
      const TLeadingID3v2Tags tags =
          WalkLeadingID3v2Tags(*stream, [this] { return Fstop->load() || TerminationRequested(); });
      if (tags.TooManyFrames() || tags.TooLargeFrame()) {
        past_tags = FOptions;
        past_tags.add("skip_initial_bytes=" + std::to_string(tags.End));
        options = &past_tags;
        const std::string file = std::filesystem::path(name).filename().string();
        if (tags.TooManyFrames())
          AddLogFormatted(LK_WARNING,
                          "AV LOADER: File \"%s\" begins with ID3v2 tags of more than %d frames: FFmpeg "
                          "reads it from byte %d",
                          {file, kMaxTagFrames, tags.End});
        else
          AddLogFormatted(LK_WARNING,
                          "AV LOADER: File \"%s\" begins with ID3v2 tags holding a frame of %d bytes: "
                          "FFmpeg reads it from byte %d",
                          {file, tags.LargestFrame, tags.End});
      }
    }
    av_log_hook_clear_error();
    Flast_error = avformat_open_input_stream(&Finput_context, name, format, nullptr, options,
                                             std::move(stream), Fstop.get());
    // FFmpeg's probing is for its own demultiplexers; ours declare their streams whole. What
    // only a decoded picture tells, either may leave unknown: the engines need it before the
    // first picture. Both readings are interruptible, as every read of the file is.
    if (Flast_error >= 0 && !own_demuxer(Finput_context)) {
      Flast_error = probe_stream_info(Finput_context);
      if (Flast_error >= 0 && kept_out_untold(Finput_context)) {
        // A cluster has one stream at a time: the look reads a copy of it.
        AVFormatContext* look = nullptr;
        auto copy = std::make_unique<TFileCluster>();
        copy->Assign(*FCluster);
        auto again = TFileCluster::GetReadStream(Owning(std::move(copy)), 0);
        if (again && avformat_open_input_stream(&look, name, format, nullptr, options, std::move(again),
                                                Fstop.get()) >= 0)
          read_untold_headers(Finput_context, look);
        avformat_close_input_stream(&look);
      }
    }
    if (Flast_error >= 0) find_picture_formats(Finput_context);
    if ((Flast_error < 0 || !Finput_context || Finput_context->nb_streams == 0) &&
        (Fstop->load() || TerminationRequested())) {
      // Ended by the stop, whatever FFmpeg made of the header it read in part: the file is not
      // the worse for it, and is neither reported nor refused.
      Fopen_stopped = true;
      Fopen_error = "the open was stopped";
      AddLogFormatted(LK_INFO, "AV LOADER: The open of \"%s\" was stopped", {name});
      avformat_close_input_stream(&Finput_context);
      return false;
    }
    if (Flast_error < 0 || !Finput_context || Finput_context->nb_streams == 0) {
      // FFmpeg's own words on the file say more than the code it returns.
      const std::string said = telling_error(av_log_hook_errors());
      Fopen_error = Flast_error >= 0 ? std::string("no stream")
                    : said.empty() || said == error_text(Flast_error)
                        ? error_text(Flast_error)
                        : said + " (" + error_text(Flast_error) + ")";
      AddLogFormatted(LK_ERROR, "AV LOADER: can't open \"%s\": %s",
                      {name, Flast_error < 0 ? error_text(Flast_error) : std::string("no stream")});
      avformat_close_input_stream(&Finput_context);
      return false;
    }
    FContainer = format;
    FSeek_pending.assign(Finput_context->nb_streams, false);
    FSeek_landing.assign(Finput_context->nb_streams, false);
    FPictureSteps.assign(Finput_context->nb_streams, {});
    FDirectStreamList.assign(Finput_context->nb_streams, nullptr);
    for (const std::string& line : FAVstream_Override) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      SetField(Finput_context, line.substr(0, eq), line.substr(eq + 1));
    }
    bool discont = false;
    if (Finput_context->iformat && (Finput_context->iformat->flags & AVFMT_TS_DISCONT))
      for (AVStream* st : streams_of(Finput_context)) discont |= continuous_type(st->codecpar->codec_type);
    if (format.own) discont = discont || (format.own->flags & AVFMT_TS_DISCONT);
    bind_streams();
    register_fonts();
    const int64_t io_size = Finput_context->pb ? avformat().avio_size(Finput_context->pb) : 0;
    // The line begins where the first picture or sample is shown (the streams' start times are
    // presentation times), not at the first decoding time before it: the clock, the length and
    // the seeks count from there. Without a start told, it begins at the first time read.
    double shown = kNaN;     // the earliest start of a picture or sample
    double max_lead = 0;     // seconds the first decoding time may lie before it
    double max_reorder = 0;  // seconds any picture may be shown after its decoding time
    for (AVStream* st : streams_of(Finput_context)) {
      // Half as much again: a frame rate measured from the file is rounded, and a picture may be
      // shown a whole decoding lead after its decoding time.
      if (continuous_type(st->codecpar->codec_type))
        max_reorder = std::max(max_reorder, 1.5 * max_decoding_lead(st));
      if (!continuous_type(st->codecpar->codec_type) || st->start_time == AV_NOPTS_VALUE) continue;
      const double start = st->start_time * q2d(st->time_base);
      if (!(start >= shown)) shown = start;
      max_lead = std::max(max_lead, max_decoding_lead(st));
    }
    const int64_t start_time =
        std::isnan(shown) ? Finput_context->start_time : std::llround(shown * AV_TIME_BASE);
    FMonotonizer.Clear();
    FMonotonizer.set_max_lead(std::isnan(shown) ? 0 : max_lead);
    FMonotonizer.set_max_reorder(max_reorder);
    FMonotonizer.avinit(discont, io_size, Finput_context->duration, start_time);
    if (load_sections("")) {
      Finput_context->duration = std::llround(FMonotonizer.ts_duration() * AV_TIME_BASE);
    } else {
      FMonotonizer.Clear();
      FMonotonizer.avinit(discont, io_size, Finput_context->duration, start_time);
      TMonotonicSection* s = FMonotonizer.Add();
      // FFmpeg 5.1 keeps first_dts private; the stream's start time (public) stands in for it,
      // so that times are right from the start even when reading begins with a seek. An index
      // of decoding times (MP4's) gives the first one, before the start by the B-frames' lead.
      // Without an index the first decoding time is learnt only from the first packet, and the
      // lead and end of what is shown are not told.
      bool indexed = false;
      for (AVStream* st : streams_of(Finput_context)) {
        const bool continuous = continuous_type(st->codecpar->codec_type);
        double start = st->start_time == AV_NOPTS_VALUE ? kNaN : st->start_time * q2d(st->time_base);
        if (continuous && !std::isnan(start)) {
          indexed = indexed || avformat().avformat_index_get_entries_count(st) > 0;
          start = std::min(start, first_indexed_dts(st, start));
        }
        s->init_ts(st->index, continuous, start);
      }
      // Where the first picture or sample lies on the line: at its start, once the lead is known.
      if (indexed && !std::isnan(shown) && !s->empty())
        Fpresentation_lead = std::max(shown - s->ts_min() - FMonotonizer.lead(), 0.0);
    }
    Fpacket_ts = kNaN;
    Flast_pos = -1;
    Fopened = true;
  } catch (const std::exception& e) {
    AddLogException(e);
    avformat_close_input_stream(&Finput_context);
    Fopened = false;
  }
  return Fopened;
}

bool TFFmpegInputFile::close() {
  if (!Fopened) return true;
  FLengthWalk.Cancel();
  Fwalk_wanted = false;
  try {
    // Through the list when there is one: a stream left without FFmpeg streams leaves it too,
    // so a reopened file does not find a husk beside its new stream.
    for (size_t i = 0; i < FDirectStreamList.size() && i < Finput_context->nb_streams; ++i) {
      AVStream* st = Finput_context->streams[i];
      if (Fstreams)
        Fstreams->Remove_stream(st);
      else if (FDirectStreamList[i])
        FDirectStreamList[i]->remove(st);
    }
    FDirectStreamList.clear();
    FSeek_pending.clear();
    FSeek_landing.clear();
    avformat_close_input_stream(&Finput_context);
  } catch (const std::exception& e) {
    AddLogException(e);
    Fopened = Feof_reached = false;
    return false;
  }
  Fopened = Feof_reached = false;
  return true;
}

void TFFmpegInputFile::Register_streamlist(const IMultimediaStreamListPtr& list) {
  if (list == Fstreams) return;
  if (Fopened && Fstreams) {
    for (size_t i = 0; i < FDirectStreamList.size(); ++i) {
      FDirectStreamList[i] = nullptr;
      Fstreams->Remove_stream(Finput_context->streams[i]);
    }
  }
  Fstreams = list;
  if (Fopened) bind_streams();
}

void TFFmpegInputFile::bind_streams() {
  if (!Fstreams || !Finput_context) return;
  for (AVStream* st : streams_of(Finput_context)) bind_stream(st);
}

void TFFmpegInputFile::bind_stream(AVStream* st) {
  const TExtAvStream entry{shared_from_this(), st};
  IMultimediaStreamPtr stream;
  if (FPlay_index <= 0)
    Fstreams->FindOrAdd_stream(entry, stream);
  else
    Fstreams->FollowOrAdd_stream(entry, compatible, FPlay_index, stream);
  if (size_t(st->index) < FDirectStreamList.size()) FDirectStreamList[st->index] = stream;
  if (stream) stream->Setoptions(&FOptions);
}

void TFFmpegInputFile::register_fonts() {
  for (AVStream* st : streams_of(Finput_context)) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id != AV_CODEC_ID_TTF || !par->extradata || par->extradata_size <= 0) continue;
    std::string name = metadata_getstring(st->metadata, "filename", "");
    if (name.empty()) name = "internal_font_#" + std::to_string(st->index) + ".ttf";
    ass_get_lib().add_memory_font(name, par->extradata, size_t(par->extradata_size));
  }
}

void TFFmpegInputFile::grow_stream_arrays(size_t count) {
  if (count <= FSeek_pending.size()) return;
  const size_t old = FSeek_pending.size();
  FSeek_pending.resize(count, true);
  FSeek_landing.resize(count, false);
  FPictureSteps.resize(count);
  FDirectStreamList.resize(count);
  if (Fstreams)
    for (size_t i = old; i < count; ++i) {
      IMultimediaStreamPtr stream;
      Fstreams->FindOrAdd_stream(TExtAvStream{shared_from_this(), Finput_context->streams[i]}, stream);
      FDirectStreamList[i] = stream;
    }
}

// ---- Fields and metadata ------------------------------------------------------------------------

bool TFFmpegInputFile::avstream_readfield(const std::string& key, std::string& value) {
  return Fopened && GetField(Finput_context, key, value);
}

bool TFFmpegInputFile::avstream_writefield(const std::string& key, const std::string& value) {
  return Fopened && SetField(Finput_context, key, value);
}

bool TFFmpegInputFile::read_meta(const std::string& key, std::string& value) {
  return Fopened && metadata_get(Finput_context->metadata, key, value);
}

int TFFmpegInputFile::enum_avstream(const TAvStreamEnumProc& proc, int kind) {
  if (!Fopened) return 0;
  int n = 0;
  for (AVStream* st : streams_of(Finput_context))
    if (kind == -1 || st->codecpar->codec_type == kind) {
      proc(TExtAvStream{shared_from_this(), st});
      ++n;
    }
  return n;
}

std::vector<AVStream*> TFFmpegInputFile::av_streams() {
  const auto s = streams_of(Finput_context);
  return {s.begin(), s.end()};
}

// ---- Reading ------------------------------------------------------------------------------------

bool TFFmpegInputFile::read_packet(AVPacket* pkt, AVStream*& st, double time_offset,
                                   IMultimediaStreamPtr& stream) {
  st = nullptr;
  stream = nullptr;
  if (!Fopened || Feof_reached || !pkt) return false;
  // Between packets, once one has been read since the opening or the seek: the walked map's
  // section is found by that packet's position.
  if (Flast_pos >= 0 && FLengthWalk.Ready()) adopt_walked_length();
  int r;
  int damaged = 0;
  for (;;) {
    avcodec().av_packet_unref(pkt);
    r = read_input_packet(Finput_context, pkt);
    if (r == AVERROR(EAGAIN)) continue;
    // Damaged data: the demultiplexer finds its way to the next sound unit on the next call.
    // One record per file; a run of failures that gets nowhere ends the file.
    if (r == AVERROR_INVALIDDATA && ++damaged < kDamagedReadsLimit && Finput_context->pb &&
        !avformat().avio_feof(Finput_context->pb)) {
      if (Fread_error.empty()) {
        Fread_error = error_text(r);
        AddLogFormatted(LK_ERROR, "AV LOADER: damaged data in \"%s\" near byte %d: %s",
                        {filename(), int64_t(zel::avio_tell(Finput_context->pb)), Fread_error});
      }
      continue;
    }
    break;
  }
  // Zeros with data after them, read past: damage, not the end of what the file holds.
  if (int64_t from = 0, to = 0; input_zeros_passed(Finput_context, from, to)) {
    AddLogFormatted(LK_WARNING,
                    "AV LOADER: File \"%s\" holds only zeros from byte %d to byte %d with data after them: "
                    "damaged data passed over",
                    {filename(), from, to});
    FMonotonizer.note_lost_bytes(to);
  }
  if (r == AVERROR_EXIT && (Fstop->load() || TerminationRequested())) {
    // Stopped, not ended nor damaged: what the reading knows of the length is kept as it stands,
    // and the file reads on after a seek.
    Flast_error = r;
    Feof_reached = true;
    return false;
  }
  if (r < 0) {
    Flast_error = r;
    Feof_reached = true;
    FMonotonizer.mark_complete();
    if (const int64_t zeros = input_zeros_from(Finput_context); zeros >= 0) {
      // The end of what the file holds yet: what has been read is the media, until the file is
      // opened again.
      if (!Fnot_whole)
        AddLogFormatted(LK_WARNING,
                        "AV LOADER: File \"%s\" holds only zeros past byte %d: the file is not yet whole",
                        {filename(), zeros});
      Fnot_whole = true;
    } else if (r != AVERROR_EOF && Fread_error.empty()) {
      // Reading stopped on damage, not at the end: one record for the file.
      Fread_error = error_text(r);
      AddLogFormatted(LK_ERROR, "AV LOADER: reading \"%s\" stopped: %s", {filename(), Fread_error});
    }
    return false;
  }
  if (pkt->stream_index < 0 || unsigned(pkt->stream_index) >= Finput_context->nb_streams) {
    avcodec().av_packet_unref(pkt);
    return true;
  }
  st = Finput_context->streams[pkt->stream_index];
  if (pkt->pos >= 0) Flast_pos = pkt->pos;
  grow_stream_arrays(Finput_context->nb_streams);
  stream = FDirectStreamList[st->index];
  double ofs = time_offset + Foffset_ts;
  if (stream) ofs += stream->offset_ts();
  // A packet dropped by the repair comes back empty and without timestamps.
  if (repair_timestamps(pkt, st, ofs)) {
    if (stream) stream->Setzerobased_ts(Fpacket_ts);
    note_presentation_end(pkt, st, ofs);
    note_picture_while(pkt, st);
  }
  // A clock that jumps: the container's claimed span is not the media's.
  if (Fwalk_wanted && FMonotonizer.Count() > 1 && !FMonotonizer.Completed()) start_walk();
  return true;
}

void TFFmpegInputFile::note_presentation_end(const AVPacket* pkt, AVStream* st, double ofs) {
  // A picture shown after later ones were decoded (B-frames) ends past the decoding times: a
  // part that follows this file starts after it.
  if (std::isnan(Fpresentation_lead) || pkt->pts == AV_NOPTS_VALUE || std::isnan(Fpacket_ts) ||
      !continuous_type(st->codecpar->codec_type))
    return;
  const double shown = pkt->pts * q2d(st->time_base);
  if (!(std::abs(shown - Fpacket_ts) <= kMaxReorder)) return;
  const double end = shown + packet_duration(pkt, st) - ofs;
  if (!(end <= Fpresentation_end)) Fpresentation_end = end;
}

void TFFmpegInputFile::note_picture_while(AVPacket* pkt, const AVStream* st) {
  // Pictures taken before the least step is trusted: more than the decoder holds back, so that
  // the pictures B-frames are decoded before are among them.
  constexpr int kTrusted = 4;
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || pkt->pts == AV_NOPTS_VALUE ||
      size_t(st->index) >= FPictureSteps.size())
    return;
  TPictureSteps& p = FPictureSteps[st->index];
  for (int i = 0; i < p.kept; ++i) {
    const int64_t step = pkt->pts > p.shown[i] ? pkt->pts - p.shown[i] : p.shown[i] - pkt->pts;
    if (step > 0 && (p.least == 0 || step < p.least)) p.least = step;
  }
  p.shown[p.next] = pkt->pts;
  p.next = (p.next + 1) % TPictureSteps::kKept;
  p.kept = std::min(p.kept + 1, TPictureSteps::kKept);
  p.seen = std::min(p.seen + 1, kTrusted);
  // A stream whose pictures come seconds apart while it says each lasts a period of its coded
  // rate (MPEG-2 stills in a transport stream, each said to last 1/25 s): a picture lasts until
  // the next can come. The map of the file has taken the packet as it came: its length is the
  // container's.
  if (p.seen >= kTrusted && pkt->duration < p.least) pkt->duration = p.least;
}

bool TFFmpegInputFile::repair_timestamps(AVPacket* pkt, AVStream* st, double ofs) {
  const int idx = st->index;
  const AVMediaType type = st->codecpar->codec_type;
  if (pkt->dts > kTimestampLimit) pkt->dts = AV_NOPTS_VALUE;
  if (pkt->pts > kTimestampLimit) pkt->pts = AV_NOPTS_VALUE;
  if (pkt->dts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) {
    const IMultimediaStreamPtr& stream = FDirectStreamList[idx];
    const AVCodecContext* ctx = stream ? stream->decoder_context(st) : nullptr;
    if (ctx && ctx->codec && !(ctx->codec->capabilities & kCodecCapDelay)) pkt->dts = pkt->pts;
  }
  const double duration = packet_duration(pkt, st);
  const bool continuous = continuous_type(type);
  // Where a picture or sample is shown: the map's spans reach it.
  const double shown = continuous && pkt->pts != AV_NOPTS_VALUE ? pkt->pts * q2d(st->time_base) : kNaN;
  // The section whose map puts this packet on the zero-based line.
  TMonotonicSection* section = nullptr;
  if (pkt->dts == AV_NOPTS_VALUE) {
    if (!FSeek_pending[idx]) {
      section = FMonotonizer.update_ts(idx, continuous, pkt->size, pkt->pos, duration, kNaN, shown);
      Fpacket_ts = section->getzerobased_ts(idx) + ofs;
    } else {
      // A stream not read before the seek reads in the section the seek chose, as the others:
      // without it, a picture before the target took the target's time (the key frame that
      // starts a Matroska file, the first seek into the second part of a film).
      section = FMonotonizer.GetOrCreateCurrentSection(idx);
    }
  } else {
    const double ts = pkt->dts * q2d(st->time_base);
    if (FSeek_pending[idx]) {
      section = FMonotonizer.store_ts(idx, continuous, pkt->size, pkt->pos, duration, ts, shown);
      const double served = ofs + section->getzerobased_ts(idx);
      const double diff = served - Fpacket_ts;
      if ((type == AVMEDIA_TYPE_AUDIO && diff < -2) || (type == AVMEDIA_TYPE_SUBTITLE && diff < -15)) {
        avcodec().av_packet_unref(pkt);  // far before the sought position: dropped, still pending
        return false;
      }
      // The lag counts from the seek's target, not from the packet served just before (another
      // stream's, which may lie before the target). Neither a sparse stream's first packet after
      // the target nor the first packet of a stream found since the seek is a lag of the
      // demultiplexer.
      const double lag = served - Fseek_target;
      if (continuous && FSeek_landing[idx] && lag > kSeekLagTolerance && lag < 16)
        Fseek_diff = std::max(Fseek_diff, lag);
      FSeek_landing[idx] = false;
      Fpacket_ts = served;
      FSeek_pending[idx] = false;
    } else {
      section = FMonotonizer.update_ts(idx, continuous, pkt->size, pkt->pos, duration, ts, shown);
      Fpacket_ts = ofs + section->getzerobased_ts(idx);
    }
  }
  // Onto the zero-based line. With a decoding time the distance between presentation and
  // decoding stays; without one the presentation time moves by the section's own offset, the
  // one that took the file's clock onto the line, so both times move alike.
  if (!std::isnan(Fpacket_ts)) {
    const double tb = q2d(st->time_base);
    const int64_t dts = std::llround(Fpacket_ts / tb);
    if (pkt->pts != AV_NOPTS_VALUE) {
      if (pkt->dts != AV_NOPTS_VALUE)
        pkt->pts = dts + (pkt->pts - pkt->dts);
      else if (section)
        pkt->pts += std::llround((ofs + section->ts_offset() - section->ts_min() - FMonotonizer.lead()) / tb);
      else
        pkt->pts = dts;
    }
    pkt->dts = dts;
  }
  return true;
}

// ---- Seeking ------------------------------------------------------------------------------------

bool TFFmpegInputFile::seek(double time_offset, double position) {
  Feof_reached = false;
  if (!Fopened) return false;
  adopt_walked_length();
  if (std::isnan(position)) position = 0;
  // packet_ts holds both offsets: compare in like units.
  const double target = position + time_offset + Foffset_ts;
  if (target == Fpacket_ts) return true;
  Fpacket_ts = target;
  Fseek_target = target;
  Flast_pos = -1;
  // The steps go on from the landing; the least one learnt stays.
  for (TPictureSteps& p : FPictureSteps) p.kept = p.next = 0;
  FMonotonizer.note_seek();
  double file_ts = FMonotonizer.Find_Section(false, position);
  TMonotonicSection* selected = FMonotonizer.Selected();
  if (std::isnan(file_ts) && selected) file_ts = selected->ts_max();
  if (std::isnan(file_ts)) file_ts = 0;
  const int nobin = Finput_context->iformat ? (Finput_context->iformat->flags & AVFMT_NOBINSEARCH) : 0;
  int r;
  if (IZelDemuxer* own = own_demuxer(Finput_context)) {
    // At or before the time, as FFmpeg's are sought: a landing after it (a slide show's next
    // still) has nothing to show at the target.
    r = own->read_seek(Finput_context, -1, std::llround(file_ts * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  } else {
    // A clock that goes back is no order to search by: the section's bytes are.
    const bool by_byte = !nobin && FMonotonizer.have_regressing_section() && selected;
    const bool searched = seeks_to_any_packet(Finput_context) && key_picture_stream(Finput_context);
    int land_stream = -1;  // whose timestamps the search follows; -1: FFmpeg's default stream
    bool land_checked = !searched;
    // Puts the demultiplexer at or before the time t of the section's clock.
    const auto land = [&](TMonotonicSection* section, double t) {
      if (!by_byte) {
        // At the section's start, a little before it: the search by the streams' clock lands
        // past a key picture right at the start (a transport stream's clock, its PCR, begins
        // with the packets after it), and the decoder has nothing to start from.
        constexpr double kStartMargin = 0.5;  // seconds
        const bool at_start = section && !section->empty() && t <= section->ts_min();
        return land_by_time(at_start ? t - kStartMargin : t, land_stream, land_checked);
      }
      section->set_zerobased_time(t - section->ts_min());
      return seek_input_frame(Finput_context, -1, section->pos_cur(), AVSEEK_FLAG_BYTE);
    };
    int64_t key = -1;
    bool moved = false;  // the reading goes on in the section before the one the map chose
    int64_t budget = kKeySearchBytes;
    if (searched) {
      key = key_picture_before(selected, file_ts, land, budget);
      // The last pictures of the section before show past its last decoding time, where the
      // map has this section begun: a target there shows one of them.
      TMonotonicSection* before = nullptr;
      // Sections lie end to end on the line of decoding times, ahead of the zero-based one.
      const double decoded_at = position + FMonotonizer.lead();
      if (key < 0 && selected && decoded_at - selected->ts_offset() < kMaxReorder && selected->prev(before) &&
          before && !before->empty()) {
        key = key_picture_before(before, before->ts_min() + decoded_at - before->ts_offset(), land, budget);
        // From its middle the map takes that section for the one sought.
        moved = key >= 0;
        if (moved)
          FMonotonizer.Find_Section(false,
                                    before->ts_offset() + before->ts_duration() / 2 - FMonotonizer.lead());
      }
    }
    r = key >= 0 ? seek_input_frame(Finput_context, -1, key, AVSEEK_FLAG_BYTE) : land(selected, file_ts);
    // The searches moved the section's current time: back to the target.
    if (by_byte && !moved) selected->set_zerobased_time(file_ts - selected->ts_min());
  }
  for (size_t i = 0; i < FDirectStreamList.size(); ++i) {
    const IMultimediaStreamPtr& stream = FDirectStreamList[i];
    if (!stream) continue;
    stream->notify_seek_request();
    AVStream* st = Finput_context->streams[i];
    if (st->discard != AVDISCARD_ALL) stream->flush_decoder(st);
  }
  Flast_error = r;
  if (r >= 0) {
    Feof_reached = false;
    std::fill(FSeek_pending.begin(), FSeek_pending.end(), true);
    std::fill(FSeek_landing.begin(), FSeek_landing.end(), true);
    return true;
  }
  if (r == AVERROR_EOF) {
    Feof_reached = true;
    return false;
  }
  // External subtitle files that cannot seek still play.
  return Finput_context->nb_streams == 1 &&
         Finput_context->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

int TFFmpegInputFile::land_by_time(double t, int& stream, bool& checked) {
  const int64_t ts = std::llround(t * AV_TIME_BASE);
  if (stream >= 0) return seek_backward_on(Finput_context, stream, ts);
  const int r = seek_backward(Finput_context, ts);
  if (r < 0 || checked) return r;
  checked = true;
  if (!(first_packet_time(Finput_context) > t + kLandingOvershoot)) return seek_backward(Finput_context, ts);
  // Past the last packet of the default stream: the search follows a stream that has packets here.
  const int standard = avformat().av_find_default_stream_index(Finput_context);
  for (AVStream* st : streams_of(Finput_context)) {
    if (st->index == standard || !continuous_type(st->codecpar->codec_type) || st->discard >= AVDISCARD_ALL)
      continue;
    if (seek_backward_on(Finput_context, st->index, ts) < 0 ||
        first_packet_time(Finput_context) > t + kLandingOvershoot)
      continue;
    stream = st->index;
    return seek_backward_on(Finput_context, stream, ts);
  }
  return seek_backward(Finput_context, ts);
}

int64_t TFFmpegInputFile::key_picture_before(TMonotonicSection* section, double file_ts, const TLand& land,
                                             int64_t& budget) {
  // How far back the first search starts, and the farthest: a group of pictures longer than
  // that is not searched for (the reading would cost more than the seek is worth).
  constexpr double kFirstLead = 1.0;  // seconds
  constexpr double kMaxLead = 64.0;   // seconds
  AVStream* video = key_picture_stream(Finput_context);
  if (!video || budget <= 0) return -1;
  // The section's own start bounds the search: before it the clock is another recording's.
  const double floor =
      section && !section->empty() ? section->ts_min() : -std::numeric_limits<double>::infinity();
  for (double lead = kFirstLead; lead <= kMaxLead; lead *= 2) {
    const double from = std::max(file_ts - lead, floor);
    if (land(section, from) < 0) break;
    bool pictured = false;
    const int64_t pos = read_to_key_picture(video, file_ts, floor, budget, pictured);
    if (pos >= 0) return pos;
    // No key picture in the section before the target, or spent; or no picture at all from the
    // landing to well past the target: none is shown there, however far back one lies.
    if (from <= floor || budget <= 0 || !pictured) break;
  }
  return -1;
}

int64_t TFFmpegInputFile::read_to_key_picture(AVStream* video, double file_ts, double floor, int64_t& budget,
                                              bool& pictured) {
  // A target reaches here in single precision: a picture within this of it lies at it.
  constexpr double kTargetRounding = 0.002;  // seconds
  // Packets of a clock before the section's (another recording's, whose clock was later).
  constexpr double kOtherClock = 1.0;  // seconds
  // The streams are stored together: other streams this far past the target with no picture
  // read since the landing mean that no picture comes.
  constexpr double kNoPictureAhead = 10.0;  // seconds
  constexpr int kPacketLimit = 1 << 20;
  TAVPacket pkt;
  if (!pkt) return -1;
  int64_t found = -1;
  bool inside = false;                    // a picture of the section was read
  int64_t first_pos = -1, last_pos = -1;  // of the first and last packets read with a position
  for (int n = 0; n < kPacketLimit; ++n) {
    // A close asked meanwhile (a termination signal, the open ahead dropped) ends the search:
    // the window waits for the seek before it closes.
    if (TerminationRequested() || Fstop->load()) break;
    avcodec().av_packet_unref(pkt.get());
    const int r = read_input_packet(Finput_context, pkt.get());
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) break;
    if (pkt->pos >= 0) {
      if (first_pos < 0) first_pos = pkt->pos;
      last_pos = std::max(last_pos, pkt->pos);
      if (last_pos - first_pos > budget) break;
    }
    if (pkt->stream_index != video->index) {
      if (!inside && pkt->stream_index >= 0 && unsigned(pkt->stream_index) < Finput_context->nb_streams &&
          packet_time(pkt.get(), Finput_context->streams[pkt->stream_index], false) >
              file_ts + kNoPictureAhead)
        break;
      continue;
    }
    const double dts = packet_time(pkt.get(), video, false);
    if (std::isnan(dts)) continue;
    if (dts < floor - kOtherClock) {
      if (inside) break;  // the next section, whose clock lies before this one's
      continue;
    }
    inside = true;
    // Decoding order: nothing after a picture decoded past the target is shown before it.
    if (dts > file_ts + kTargetRounding) break;
    if ((pkt->flags & AV_PKT_FLAG_KEY) && pkt->pos >= 0 &&
        packet_time(pkt.get(), video, true) <= file_ts + kTargetRounding)
      found = pkt->pos;
  }
  budget -= last_pos - first_pos;
  pictured = inside;
  avcodec().av_packet_unref(pkt.get());
  return found;
}

// ---- The true length -----------------------------------------------------------------------------

bool TFFmpegInputFile::walkable() const {
  if (!Fopened || !Finput_context || FMonotonizer.Completed() || !keeps_sections()) return false;
  // A structure object (a disc's) is not shared with a second reader.
  for (const TFFOptionLine& line : FOptions.lines)
    if (line.object) return false;
  return FMonotonizer.file_size() > 0;  // a stream without a size (a pipe) has no end to walk to
}

bool TFFmpegInputFile::claimed_length_doubtful() const {
  if (!walkable()) return false;
  const int64_t size = FMonotonizer.file_size();
  bool continuous = false;
  int64_t bit_rate = 0;  // bits per second the streams declare
  for (const AVStream* st : streams_of(Finput_context)) {
    continuous |= continuous_type(st->codecpar->codec_type);
    if (st->codecpar->bit_rate > 0) bit_rate += st->codecpar->bit_rate;
  }
  if (!continuous) return false;  // a subtitle file's length is its last line's end
  const double claimed = FMonotonizer.quick_duration();
  if (!(claimed > 0)) return true;
  // FFmpeg's own demultiplexers say how they came by the length; ours keep no such record.
  if (!own_demuxer(Finput_context) &&
      Finput_context->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
    return true;
  return bit_rate > 0 &&
         claimed > kClaimOverSizeFactor * (double(size) * 8 / double(bit_rate)) + kClaimOverSizeSlack;
}

void TFFmpegInputFile::start_length_walk() {
  if (!Fopened) return;
  Fwalk_wanted = true;
  if (claimed_length_doubtful()) start_walk();
}

void TFFmpegInputFile::start_walk() {
  if (!Fwalk_wanted || !walkable() || FLengthWalk.Started()) return;
  FLengthWalk.Start(*FCluster, FOptions, FContainer);
}

void TFFmpegInputFile::adopt_walked_length() {
  if (!FLengthWalk.Ready()) return;
  TMonotonizer walked;
  walked.set_file_size(FMonotonizer.file_size());
  if (!FLengthWalk.Take(walked) || !FMonotonizer.adopt_walked(walked, Flast_pos)) return;
  Finput_context->duration = std::llround(FMonotonizer.ts_duration() * AV_TIME_BASE);
}

// ---- The sections file --------------------------------------------------------------------------

std::string TFFmpegInputFile::primary_sections_name() {
  return filename() + ".zelmsl";
}

std::string TFFmpegInputFile::fallback_sections_name() {
  return GetCommonAppDataDir() + "/zelmsl/" + std::filesystem::path(filename()).filename().string() +
         ".zelmsl";
}

bool TFFmpegInputFile::keeps_sections() const {
  // A disc title comes with its structure object: the file named (the disc's index or image)
  // is shared by every title, so no sections file is kept under its name.
  for (const TFFOptionLine& line : FOptions.lines)
    if (line.object && line.name() == "hd_object") return false;
  return true;
}

bool TFFmpegInputFile::load_sections(const std::string& file_name) {
  if (file_name.empty() && !keeps_sections()) return false;
  std::string name = file_name;
  std::error_code ec;
  // Something else than a file under the primary name (a folder) leaves the fallback its place.
  if (name.empty())
    name = std::filesystem::is_regular_file(primary_sections_name(), ec) ? primary_sections_name()
                                                                         : fallback_sections_name();
  if (!std::filesystem::is_regular_file(name, ec)) return false;
  auto file = TZelFileStream::Create_to_read(name);
  return file && file->Opened() && FMonotonizer.LoadFromStream(*file);
}

bool TFFmpegInputFile::save_sections(const std::string& file_name) {
  // The map is made whole first and then takes the file's name: a reader never sees half of
  // it, and a link planted at the name (an archive may carry one) is replaced, never written
  // through. Whether the folder takes a file shows when the temporary file is made.
  TMemoryStream bytes;
  try {
    if (!FMonotonizer.SaveToStream(bytes)) return false;
  } catch (const std::exception&) {
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.Data().data()), bytes.Data().size());
  auto write = [text](const std::string& name) {
    return ReplaceFileAtomically(name, text, nullptr, {}, faDocument) == 0;
  };
  if (!file_name.empty()) return write(file_name);
  if (!keeps_sections()) return false;
  if (write(primary_sections_name())) return true;
  // The fallback folder is the player's own: never one a link in its place leads to.
  const std::string fallback = fallback_sections_name();
  int error = 0;
  return ForcePrivateFolders(std::filesystem::path(fallback).parent_path().string(), error) &&
         write(fallback);
}

bool TFFmpegInputFile::parse_sections(ISectionParseNotify* notify) {
  auto self = shared_from_this();  // the scan keeps the file alive
  if (!FMonotonizer.Completed()) {
    close();
    FMonotonizer.Clear();
    if (!open(0, FContainer)) return false;
  }
  TAVPacket pkt;
  if (!pkt) return false;
  bool cancel = false;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  while (!cancel && !FMonotonizer.Completed() && read_packet(pkt.get(), st, 0, stream)) {
    if (notify) {
      TMonotonicSection* s = FMonotonizer.Selected();
      if (s && s->is_new()) notify->parse_new_section(*this, FMonotonizer, *s);
      notify->parse_progress(*this, cancel, Fpacket_ts, duration(), zel::avio_tell(Finput_context->pb),
                             FMonotonizer.file_size());
    }
    avcodec().av_packet_unref(pkt.get());
  }
  bool completed = FMonotonizer.Completed();
  if (notify) notify->parse_done(*this, FMonotonizer, completed);
  // The map of a file not yet whole is no map of the file it becomes, of the same size.
  return completed && !Fnot_whole && save_sections("");
}

}  // namespace zel
