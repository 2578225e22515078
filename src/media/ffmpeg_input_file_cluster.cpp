#include "media/ffmpeg_input_file_cluster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffmpeg/loader.h"
#include "media/ffmpeg_input_file.h"
#include "media/multimedia_stream.h"
#include "media/stream_list.h"
#include "media/stream_parameter_block.h"

namespace zel {

namespace {
constexpr double kMaxPreRoll = 16.0;   // seconds
constexpr double kSubtitleLead = 5.0;  // a file added while playing starts this far back
constexpr double kFirstSectionSeek = 8.0;
constexpr double kSkipMargin = 0.1;  // seconds
// A picture shown this long after its decoding time is damage, not B-frames.
constexpr double kMaxReorder = 1.0;  // seconds
// A target reaches here in single precision (the seek state machine's): a frame within this of
// it lies at the target.
constexpr double kTargetRounding = 0.002;  // seconds
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_continuous(const IMultimediaStreamPtr& s) {
  const AVMediaType t = s->codec_type();
  return t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO;
}
}  // namespace

// ---- TFFInputFileBlock ---------------------------------------------------------------------------

int TFFInputFileBlock::open(const IMultimediaStreamListPtr& list, int index) {
  duration = 0;
  int n = 0;
  for (const auto& f : files) {
    f->Register_streamlist(list);
    if (!f->opened()) f->open(index, {});
    if (!f->opened()) continue;
    ++n;
    if (!std::isnan(f->duration())) duration = std::max(duration, f->duration());
  }
  note_presentation();
  return n;
}

void TFFInputFileBlock::note_presentation() {
  double first = kNaN, last = duration;
  for (const auto& f : files) {
    if (!f->opened()) continue;
    // A file of subtitles shows no picture or sample: it has no lead.
    const double l = f->presentation_lead();
    if (!std::isnan(l) && !(l >= first)) first = l;
    const double e = f->presentation_end();
    if (!std::isnan(e)) last = std::max(last, e);
  }
  lead_known = !std::isnan(first);
  lead = lead_known ? first : 0.0;
  end = last;
}

int TFFInputFileBlock::close() {
  int n = 0;
  for (const auto& f : files)
    if (f->opened()) n += f->close();
  return n;
}

bool TFFInputFileBlock::select_for_read(IFFmpegInputFilePtr& file) {
  file = nullptr;
  double d = 0, best = 0;
  bool walked = true;  // every file took part
  for (const auto& f : files) {
    if (!f->opened()) continue;  // a file that failed to open has nothing to read
    if (!std::isnan(f->duration())) d = std::max(d, f->duration());
    seek_diff = std::max(seek_diff, f->seek_diff());
    if (f->eof_reached()) continue;
    const double ts = f->packet_ts();
    if (std::isnan(ts)) {
      file = f;
      walked = false;
      break;
    }
    if (!file || ts <= best) {
      file = f;
      best = ts;
    }
  }
  // The files' durations follow what their reading finds, down as well as up (a container
  // announces the span of its clock, a clock that jumps spans far more than the media).
  duration = walked ? d : std::max(duration, d);
  note_presentation();
  return file != nullptr;
}

bool TFFInputFileBlock::perform_seek(double time_offset, double position) {
  bool ok = true;
  const double p = std::clamp(position, 0.0, std::max(duration, 0.0));
  for (const auto& f : files)
    if (f->opened()) ok = f->seek(time_offset, p) && ok;
  return ok;
}

// ---- TFFmpegInputFileCluster --------------------------------------------------------------------

TFFmpegInputFileCluster::TFFmpegInputFileCluster()
    : FStreams(std::make_shared<TMultimediaStreamList>()),
      FSections(std::make_unique<TZelSectionCollection>()) {}

TFFmpegInputFileCluster::~TFFmpegInputFileCluster() {
  close();
  FStreams->Clear();
}

int TFFmpegInputFileCluster::block_count() {
  std::lock_guard g(FPlayListLock);
  return int(FPlayList.size());
}

double TFFmpegInputFileCluster::time_ofs(int index) {
  std::lock_guard g(FPlayListLock);
  double t = 0;
  for (int i = 0; i < index && i + 1 < int(FPlayList.size()); ++i)
    t += std::max(FPlayList[i]->end - FPlayList[i + 1]->lead, 0.0);
  return t;
}

int TFFmpegInputFileCluster::play_index() {
  return Fcurrent_Block;
}

int TFFmpegInputFileCluster::Add_file(const IFFmpegInputFilePtr& file, int play_index) {
  std::lock_guard g(FPlayListLock);
  if (play_index >= 0 && play_index < int(FPlayList.size()))
    Fcurrent_Block = play_index;
  else if (play_index >= int(FPlayList.size()) || Fcurrent_Block < 0) {
    FPlayList.push_back(std::make_unique<TFFInputFileBlock>());
    Fcurrent_Block = int(FPlayList.size()) - 1;
  }
  TFFInputFileBlock& block = *FPlayList[Fcurrent_Block];
  block.files.push_back(file);
  {
    std::lock_guard r(FReadersLock);
    FReaders.push_back(file);
  }
  const int result = int(block.files.size()) - 1;
  FReadEnded = false;  // the new file has its packets to read
  if (Fplayback_opened) block.open(FStreams, Fcurrent_Block);
  if (Fplayback_opened && file->opened()) {
    ++FFiles_opened;
    start_length_walk(file);
    for (const auto& s : FStreams->items()) s->Setmedia(shared_from_this());
    open_decoders();
    const double ofs = time_ofs(Fcurrent_Block);
    file->seek(ofs, std::clamp(Fpacket_Ts - kSubtitleLead - ofs, 0.0, std::max(file->duration(), 0.0)));
  }
  return result;
}

void TFFmpegInputFileCluster::stop_reads(bool stopped) {
  std::lock_guard r(FReadersLock);
  for (const auto& f : FReaders) f->stop_reads(stopped);
}

int TFFmpegInputFileCluster::Add_file(const std::string& file_name, int play_index) {
  auto file = std::make_shared<TFFmpegInputFile>();
  file->Setoptions(Foptions);
  file->Setfilename(file_name);
  return Add_file(file, play_index);
}

void TFFmpegInputFileCluster::Clear() {
  {
    std::lock_guard g(FPlayListLock);
    clear_read_ahead();
    FPlayList.clear();
    Fcurrent_Block = -1;
    FDrains.clear();
  }
  {
    std::lock_guard r(FReadersLock);
    FReaders.clear();
  }
  cache_clear();
  FStreams->Clear();
  FSections->Clear();
  FCurrentSection = nullptr;
}

int TFFmpegInputFileCluster::open() {
  std::lock_guard g(FPlayListLock);
  if (FFiles_opened == 0) {
    FCurrentSection = FSections->Count() > 0 ? FSections->GetSectionKindNumber(skKeep, 0) : nullptr;
    FSectionState = SS_ENTERING;
  }
  // Files opened before the media (handed over) count as opened by it.
  int open_files = 0;
  for (int i = 0; i < int(FPlayList.size()); ++i) {
    if (open_files == 0) Fcurrent_Block = i;
    open_files += FPlayList[i]->open(FStreams, i);
  }
  const int opened = std::max(open_files - FFiles_opened, 0);
  FFiles_opened = open_files;
  Fstate = FFiles_opened > 0 ? DECSTAT_READY : DECSTAT_CLOSED;
  for (const auto& s : FStreams->items()) s->Setmedia(shared_from_this());
  if (FCurrentSection && FCurrentSection->GetTimeIn() > kFirstSectionSeek) seek(-5.0);
  return opened;
}

int TFFmpegInputFileCluster::close() {
  std::lock_guard g(FPlayListLock);
  close_decoders();
  for (const auto& s : FStreams->items()) s->Setmedia(nullptr);
  int n = 0;
  for (auto& b : FPlayList) n += b->close();
  FFiles_opened = 0;
  FDrains.clear();
  clear_read_ahead();
  // A closed media holds nothing of its reading (a closed media may be kept for long, and
  // past the unloading of FFmpeg at the process's end, which no packet would outlive whole).
  FPacket.reset();
  FSparePackets.clear();
  FReadAhead.shrink_to_fit();
  FTimesBeforeRead.clear();
  FTimesBeforeRead.shrink_to_fit();
  Fstate = DECSTAT_CLOSED;
  return n;
}

int TFFmpegInputFileCluster::open_decoders() {
  int n = 0;
  for (const auto& s : FStreams->items()) n += s->open_decoders();
  return n;
}

int TFFmpegInputFileCluster::close_decoders() {
  int n = 0;
  for (const auto& s : FStreams->items()) n += s->close_decoders();
  FPostQueue.Clear();
  return n;
}

bool TFFmpegInputFileCluster::open_playback() {
  int expected = 0;
  if (!Fplayback_opened.compare_exchange_strong(expected, 1)) return false;
  bool ok = true;
  switch (Fstate.load()) {
    case DECSTAT_CLOSED:
      if (FFiles_opened == 0) ok = open() > 0;
      if (ok) ok = open_decoders() > 0;
      break;
    case DECSTAT_CRASH:
    case DECSTAT_END:
    case DECSTAT_ERROR:
      close_decoders();
      close();
      ok = open() > 0 && open_decoders() > 0;
      break;
    default:
      break;
  }
  if (!ok) {
    Fplayback_opened = 0;
    return false;
  }
  {
    std::lock_guard g(FPlayListLock);
    for (const auto& b : FPlayList)
      for (const auto& f : b->files) start_length_walk(f);
  }
  FSelf = shared_from_this();
  return true;
}

void TFFmpegInputFileCluster::start_length_walk(const IFFmpegInputFilePtr& file) {
  if (auto* ref = dynamic_cast<IFFmpegInputFileRef*>(file.get())) ref->GetObject()->start_length_walk();
}

bool TFFmpegInputFileCluster::close_playback() {
  int expected = 1;
  if (!Fplayback_opened.compare_exchange_strong(expected, 0)) return false;
  close();
  Clear();
  FSelf.reset();  // may be the last reference: nothing may follow
  return true;
}

EDecoderStatus TFFmpegInputFileCluster::seek(double position) {
  if (Fstate == DECSTAT_CLOSED) return DECSTAT_CLOSED;
  EDecoderStatus result = DECSTAT_READY;
  {
    std::lock_guard g(FPlayListLock);
    Fseek_request = position;
    double section_offset = 0;
    if (FSections->Count() > 0) {
      const double before = position;
      FCurrentSection = FSections->FindFromZeroBasedPosition(position);
      section_offset = before - position;
    }
    if (Fseek_accurate || FSections->Count() > 0) {
      // A demultiplexer that lands on the key frame at or before the target needs no pre-roll:
      // the decoding from there to the target is the whole cost of the seek. One that has been
      // seen landing after its target (or a section line) starts a second more before it.
      double lag = 0;
      for (auto& b : FPlayList) lag = std::max(lag, b->seek_diff);
      const double pre_roll = lag > 0 || FSections->Count() > 0 ? std::max(1.0, lag + 1) : 0.0;
      position = std::max(position - std::min(pre_roll, kMaxPreRoll), 0.0);
    }
    FDrains.clear();
    clear_read_ahead();
    int current = 0;  // the block of the position
    for (int i = 1; i < int(FPlayList.size()); ++i)
      if (position >= time_ofs(i)) current = i;
    // A block's first picture may show after its start, where the last pictures of the block
    // before still show (B-frames show past their decoding times): a target there is reached
    // through the block before, read on to its end. Without its lead told, a block is taken to
    // show from as late as B-frames ever show.
    if (Fseek_accurate && current > 0) {
      const TFFInputFileBlock& b = *FPlayList[current];
      if (position - time_ofs(current) < (b.lead_known ? b.lead : kMaxReorder)) --current;
    }
    for (int i = 0; i < int(FPlayList.size()); ++i) {
      TFFInputFileBlock& b = *FPlayList[i];
      const double ofs = time_ofs(i);
      // A block before the one of the position is sought to its end.
      if (i <= current) {
        Fcurrent_Block = i;
        if (!b.perform_seek(ofs + section_offset, position - ofs)) result = DECSTAT_ERROR;
      } else if (!b.perform_seek(ofs + section_offset, 0)) {
        // A later block plays from its files' beginning when reading reaches it.
        result = DECSTAT_ERROR;
      }
    }
  }
  FPostQueue.Clear();
  for (const auto& s : FStreams->items()) s->cache_clear();
  Fstate = result;
  return result;
}

bool TFFmpegInputFileCluster::insert_packet(const Tcached_AVpacket& pkt) {
  FPostQueue.Enqueue(pkt);
  return true;
}

void TFFmpegInputFileCluster::cache_clear() {
  for (const auto& s : FStreams->items()) s->cache_clear();
  FPostQueue.Clear();
}

TFFmpegInputFileCluster::EReadResult TFFmpegInputFileCluster::read_packet(TAVPacket& pkt, AVStream*& st,
                                                                          IMultimediaStreamPtr& stream) {
  std::lock_guard g(FPlayListLock);
  if (Fcurrent_Block < 0 || Fcurrent_Block >= int(FPlayList.size())) return EReadResult::none;
  double ofs = time_ofs(Fcurrent_Block);
  if (FCurrentSection) ofs += FCurrentSection->GetOffset(skKeep) - FCurrentSection->GetTimeIn();
  TFFInputFileBlock& block = *FPlayList[Fcurrent_Block];
  IFFmpegInputFilePtr file;
  while (block.select_for_read(file)) {
    if (file->read_packet(pkt.get(), st, ofs, stream)) {
      Fpacket_Ts = file->packet_ts();
      return EReadResult::packet;
    }
    if (queue_drains(file)) return EReadResult::file_ended;
  }
  return EReadResult::none;
}

bool TFFmpegInputFileCluster::queue_drains(const IFFmpegInputFilePtr& file) {
  TReadAhead end;
  // Whether a decoder is open is seen when the drain comes: reading runs ahead of decoding, and
  // a short file may be read to its end before its streams' first packets opened theirs.
  for (AVStream* st : file->av_streams()) {
    IMultimediaStreamPtr s = FStreams->Getstream_by_avstream(st);
    // A stream its file discards gave no decoder a packet: nothing to drain (a film of hundreds
    // of tracks would weigh hundreds of drains at every packet read before its end).
    if (s && is_continuous(s) && s->Discard() != AVDISCARD_ALL) end.drains.push_back({s, st});
  }
  if (end.drains.empty()) return false;
  end.read_ts = Fpacket_Ts;
  FReadAheadBytes += kReadAheadRecordBytes;
  FReadAhead.push_back(std::move(end));
  return true;
}

bool TFFmpegInputFileCluster::read_ahead_full() const {
  if (FReadAhead.empty()) return false;
  if (FReadAheadBytes >= kReadAheadBytes) return true;
  // A span that is no number, or runs backwards (a damaged stretch), leaves the bytes to bound.
  return FReadAhead.back().read_ts - FReadAhead.front().read_ts >= kReadAheadSeconds && !awaiting_stream();
}

TFFmpegInputFileCluster::TStreamReading* TFFmpegInputFileCluster::find_reading(const IMultimediaStream* stream) {
  for (TStreamReading& r : FStreamReading)
    if (r.stream == stream) return &r;
  return nullptr;
}

TFFmpegInputFileCluster::TStreamReading& TFFmpegInputFileCluster::reading_of(
    const IMultimediaStream* stream) {
  if (TStreamReading* r = find_reading(stream)) return *r;
  FStreamReading.push_back({stream, 0, NAN, 0, {}});
  return FStreamReading.back();
}

namespace {

// Seconds on the media's time line at which a packet read ahead shows: its presentation time
// (reading put it on the line), else its reading time.
double shown_ts(const AVPacket* pkt, const AVStream* st, double read_ts) {
  if (pkt->pts == AV_NOPTS_VALUE || !st || st->time_base.den == 0) return read_ts;
  return double(pkt->pts) * st->time_base.num / st->time_base.den;
}

// The pictures the decoder of a stream holds back for reordering: a picture comes out once that
// many later ones went in.
int held_back(IMultimediaStream& stream, const AVStream* st) {
  if (!st || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  const AVCodecContext* ctx = stream.decoder_context(st);
  return std::max(ctx ? ctx->has_b_frames : 0, st->codecpar->video_delay);
}

// Drops the earliest of times until at most keep are left: what a decoder that holds keep
// pictures back for reordering has handed out of those given to it.
void keep_latest(std::vector<double>& times, int keep) {
  while (int(times.size()) > std::max(keep, 0)) times.erase(std::min_element(times.begin(), times.end()));
}

}  // namespace

double TFFmpegInputFileCluster::reorder_turn(TStreamReading& reading, int held,
                                             const std::vector<double>& next, double earliest) {
  // Each packet given to a decoder that holds pictures back hands out the earliest picture it
  // holds beyond that many.
  keep_latest(reading.held_times, held);
  std::vector<double> times = reading.held_times;
  for (const double shown : next) {
    times.push_back(shown);
    if (int(times.size()) > held) return *std::min_element(times.begin(), times.end());
  }
  // Too few packets to tell: the picture handed out shows no later than any of them.
  for (const double shown : reading.held_times) earliest = std::min(earliest, shown);
  return earliest;
}

bool TFFmpegInputFileCluster::awaiting_stream() const {
  const double now = FReadAhead.empty() ? NAN : FReadAhead.back().read_ts;
  if (std::isnan(now)) return false;
  for (const auto& s : FStreams->items()) {
    if (!is_continuous(s) || s->Discard() == AVDISCARD_ALL) continue;
    if (const TStreamReading* reading = find_reading(s.get())) {
      // A decoder that holds pictures back hands one out only once later ones went in, or once
      // drained at its file's end: it is looked for up to the bytes, so that the end, and the
      // drain, come in time for the pictures it holds (a slide show's last stills, behind
      // seconds of sound).
      const int held = held_back(*s, s->av_stream());
      if (reading->waiting <= held && (held > 0 || now - reading->last_ts < kAwaitSeconds + reading->lag))
        return true;
      continue;
    }
    // Not met since the seek: looked for from the start, up to the bytes when its file tells
    // that it has packets.
    if (now - FReadStart < kAwaitSeconds) return true;
    for (const TExtAvStream& e : s->av_streams())
      if (e.St && e.St->start_time != AV_NOPTS_VALUE) return true;
  }
  return false;
}

std::deque<TFFmpegInputFileCluster::TReadAhead>::iterator TFFmpegInputFileCluster::next_read_ahead(
    size_t& drain) {
  drain = kWholeEntry;
  // Enough entries to cover the span read ahead, a stream looked for included, in any file.
  constexpr size_t kScanLimit = 4096;
  auto best = FReadAhead.begin();
  if (best == FReadAhead.end() || !best->packet || std::isnan(best->read_ts)) return best;
  // Each stream's oldest entry, the times of its first entries and the earliest of them all.
  struct TTurn {
    const IMultimediaStream* stream;
    std::deque<TReadAhead>::iterator oldest;
    int held;                   // pictures its decoder holds back
    std::vector<double> first;  // the times of its first held + 1 entries
    double earliest;
  };
  std::vector<TTurn> turns;
  size_t n = 0;
  auto it = FReadAhead.begin();
  for (; it != FReadAhead.end() && n < kScanLimit; ++it, ++n) {
    if (!it->packet || std::isnan(it->read_ts)) break;
    double shown = shown_ts(it->packet->get(), it->st, it->read_ts);
    if (std::isnan(shown)) shown = it->read_ts;
    auto t = std::find_if(turns.begin(), turns.end(),
                          [&](const TTurn& x) { return x.stream == it->stream.get(); });
    if (t == turns.end()) {
      turns.push_back({it->stream.get(), it, held_back(*it->stream, it->st), {}, shown});
      t = turns.end() - 1;
    }
    if (int(t->first.size()) <= t->held) t->first.push_back(shown);
    if (shown < t->earliest) t->earliest = shown;
  }
  double best_turn = NAN;
  for (const TTurn& t : turns) {
    const double turn =
        t.held > 0 ? reorder_turn(reading_of(t.stream), t.held, t.first, t.earliest) : t.earliest;
    if (std::isnan(best_turn) || turn < best_turn) {
      best_turn = turn;
      best = t.oldest;
    }
  }
  // At a file's end, a decoder with none of its packets before it and pictures held back hands
  // them out only when drained: its drain's turn comes at the earliest of them, not after the
  // sound read before the end (a slide show's last stills would come once all of it was decoded).
  if (it != FReadAhead.end() && n < kScanLimit && !it->packet) {
    for (size_t i = 0; i < it->drains.size(); ++i) {
      const TDrain& d = it->drains[i];
      if (std::any_of(turns.begin(), turns.end(), [&](const TTurn& t) { return t.stream == d.stream.get(); }))
        continue;
      // A stream never read since the seek holds no pictures.
      TStreamReading* reading = find_reading(d.stream.get());
      if (!reading || reading->held_times.empty()) continue;
      std::vector<double>& held = reading->held_times;
      keep_latest(held, held_back(*d.stream, d.st));
      if (held.empty()) continue;
      const double turn = *std::min_element(held.begin(), held.end());
      if (std::isnan(best_turn) || turn < best_turn) {
        best_turn = turn;
        best = it;
        drain = i;
      }
    }
  }
  return best;
}

void TFFmpegInputFileCluster::clear_read_ahead() {
  for (TReadAhead& r : FReadAhead)
    if (r.packet) {
      avcodec().av_packet_unref(r.packet->get());
      FSparePackets.push_back(std::move(r.packet));
    }
  FReadAhead.clear();
  FReadAheadBytes = 0;
  FReadEnded = false;
  FStreamReading.clear();
  FReadStart = NAN;
  FReadFront = NAN;
}

int TFFmpegInputFileCluster::read_ahead_count() {
  std::lock_guard g(FPlayListLock);
  return int(FReadAhead.size());
}

size_t TFFmpegInputFileCluster::read_ahead_bytes() {
  std::lock_guard g(FPlayListLock);
  return FReadAheadBytes;
}

int TFFmpegInputFileCluster::drains_waiting() {
  std::lock_guard g(FPlayListLock);
  size_t n = FDrains.size();
  for (const TReadAhead& r : FReadAhead) n += r.drains.size();
  return int(n);
}

int TFFmpegInputFileCluster::stream_readings() {
  std::lock_guard g(FPlayListLock);
  return int(FStreamReading.size());
}

TFFmpegInputFileCluster::EReadResult TFFmpegInputFileCluster::read_ahead_step(TAVPacket& pkt, AVStream*& st,
                                                                              IMultimediaStreamPtr& stream,
                                                                              bool hold_subtitles) {
  // Reading sets the stream's time to the packet's; a packet that waits leaves the time where
  // decoding had it.
  FTimesBeforeRead.clear();
  for (auto& s : FStreams->items()) {
    const double t = s->zerobased_ts();
    FTimesBeforeRead.emplace_back(std::move(s), t);
  }
  const EReadResult got = read_packet(pkt, st, stream);
  if (got == EReadResult::none) {
    FReadEnded = true;
    FTimesBeforeRead.clear();
    return got;
  }
  if (got == EReadResult::file_ended) return EReadResult::queued;
  if (!stream || !st) {
    avcodec().av_packet_unref(pkt.get());
    return EReadResult::queued;
  }
  if (!hold_subtitles && stream->codec_type() == AVMEDIA_TYPE_SUBTITLE) {
    FTimesBeforeRead.clear();
    return EReadResult::packet;
  }
  TReadAhead r;
  if (FSparePackets.empty()) {
    r.packet = std::make_unique<TAVPacket>();
  } else {
    r.packet = std::move(FSparePackets.back());
    FSparePackets.pop_back();
  }
  avcodec().av_packet_move_ref(r.packet->get(), pkt.get());
  r.st = st;
  r.stream = stream;
  r.zerobased_ts = stream->zerobased_ts();
  r.read_ts = Fpacket_Ts;
  for (const auto& [s, t] : FTimesBeforeRead)
    if (s == stream) stream->Setzerobased_ts(t);
  FReadAheadBytes += size_t(std::max(r.packet->get()->size, 0)) + kReadAheadRecordBytes;
  TStreamReading& reading = reading_of(stream.get());
  ++reading.waiting;
  reading.last_ts = r.read_ts;
  if (FReadFront - r.read_ts > reading.lag) reading.lag = FReadFront - r.read_ts;
  if (std::isnan(FReadStart)) FReadStart = r.read_ts;
  if (!(FReadFront >= r.read_ts)) FReadFront = r.read_ts;
  FReadAhead.push_back(std::move(r));
  return EReadResult::queued;
}

int TFFmpegInputFileCluster::decode_ahead(const IMultimediaStreamPtr& video, int max_packets,
                                          size_t max_bytes) {
  auto* ref = dynamic_cast<IMultimediaStreamRef*>(video.get());
  TMultimediaStream* target = ref ? ref->GetObject() : nullptr;
  if (!target || Fstate == DECSTAT_CLOSED) return 0;
  std::lock_guard g(FPlayListLock);
  if (!FPacket || !*FPacket) FPacket = std::make_unique<TAVPacket>();
  if (!*FPacket) return 0;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  int given = 0;
  while (given < max_packets && !FReadEnded && FReadAheadBytes < max_bytes && !read_ahead_full()) {
    const size_t before = FReadAhead.size();
    if (read_ahead_step(*FPacket, st, stream, true) == EReadResult::none) break;
    if (FReadAhead.size() == before) continue;
    const TReadAhead& r = FReadAhead.back();
    if (!r.packet || r.stream != video) continue;
    if (!target->decode_ahead(r.packet->get(), r.st)) {
      target->close_decoders();
      break;
    }
    ++given;
    if (target->frames_ahead() > 0) break;
  }
  FTimesBeforeRead.clear();
  return target->frames_ahead();
}

TFFmpegInputFileCluster::EReadResult TFFmpegInputFileCluster::next_packet(TAVPacket& pkt, AVStream*& st,
                                                                          IMultimediaStreamPtr& stream) {
  Tcached_AVpacket queued;
  if (FPostQueue.Dequeue(queued) && queued.av_pkt) {
    avcodec().av_packet_unref(pkt.get());
    avcodec().av_packet_ref(pkt.get(), queued.av_pkt);
    st = queued.stream_ref;
    stream = FStreams->Getstream_by_avstream(st);
    return EReadResult::packet;
  }
  std::lock_guard g(FPlayListLock);
  while (!FReadEnded && !read_ahead_full()) {
    const EReadResult got = read_ahead_step(pkt, st, stream, false);
    if (got == EReadResult::none) break;
    if (got == EReadResult::packet) return got;  // a subtitle packet, decoded as it is read
  }
  FTimesBeforeRead.clear();
  st = nullptr;
  stream = nullptr;
  if (FReadAhead.empty()) return EReadResult::none;
  size_t drain = kWholeEntry;
  const auto next = next_read_ahead(drain);
  if (drain != kWholeEntry) {
    // One decoder drained ahead of its file's end: the end waits for the others.
    TDrain d = std::move(next->drains[drain]);
    next->drains.erase(next->drains.begin() + std::ptrdiff_t(drain));
    if (TStreamReading* reading = find_reading(d.stream.get())) reading->held_times.clear();
    FDrains.push_back(std::move(d));
    return EReadResult::file_ended;
  }
  TReadAhead r = std::move(*next);
  FReadAhead.erase(next);
  if (r.packet) {
    TStreamReading& reading = reading_of(r.stream.get());
    --reading.waiting;
    // A decoder learns how many pictures it holds back only from the first ones given to it.
    if (r.st && r.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      keep_latest(reading.held_times, held_back(*r.stream, r.st));
      reading.held_times.push_back(shown_ts(r.packet->get(), r.st, r.read_ts));
    }
  }
  const size_t bytes = (r.packet ? size_t(std::max(r.packet->get()->size, 0)) : 0) + kReadAheadRecordBytes;
  FReadAheadBytes -= std::min(FReadAheadBytes, bytes);
  if (!r.packet) {
    // A drained decoder hands out all it holds.
    for (const TDrain& d : r.drains)
      if (TStreamReading* reading = find_reading(d.stream.get())) reading->held_times.clear();
    FDrains.insert(FDrains.end(), r.drains.begin(), r.drains.end());
    return EReadResult::file_ended;
  }
  avcodec().av_packet_unref(pkt.get());
  avcodec().av_packet_move_ref(pkt.get(), r.packet->get());
  FSparePackets.push_back(std::move(r.packet));
  st = r.st;
  stream = std::move(r.stream);
  stream->Setzerobased_ts(r.zerobased_ts);
  return EReadResult::packet;
}

bool TFFmpegInputFileCluster::next_queued(IMultimediaStreamPtr& stream) {
  for (const auto& s : FStreams->items())
    if (s->decode_queued() == DECSTAT_DATA) {
      stream = s;
      return true;
    }
  std::lock_guard g(FPlayListLock);  // a seek on another thread drops the drains
  while (!FDrains.empty()) {
    TDrain& d = FDrains.front();
    if (d.stream->drain(d.st) == DECSTAT_DATA) {
      stream = d.stream;
      return true;
    }
    FDrains.erase(FDrains.begin());
  }
  return false;
}

bool TFFmpegInputFileCluster::keep_frame(const IMultimediaStreamPtr& stream, bool& end) {
  end = false;
  std::lock_guard g(FPlayListLock);  // the current section changes with seeks
  if (Fseek_accurate && stream->zerobased_ts() < Fseek_request - kTargetRounding && !show_from_target(stream))
    return false;
  if (!FCurrentSection) return true;
  const double start = FCurrentSection->GetOffset(skKeep);
  const double stop = start + FCurrentSection->Duration();
  int before = 0, after = 0, all = 0;
  for (const auto& s : FStreams->items()) {
    if (!is_continuous(s)) continue;
    const double z = s->zerobased_ts();
    before += !(z >= start);
    after += z > stop;
    ++all;
  }
  const double z = stream->zerobased_ts();
  if (before > 0 || after != all) return z >= start && z <= stop;
  TZelSection* next = nullptr;
  if (!FCurrentSection->Next(skKeep, next) || !next) {
    end = true;
    return false;
  }
  FCurrentSection = next;
  seek(next->GetOffset(skKeep));
  return false;
}

bool TFFmpegInputFileCluster::show_from_target(const IMultimediaStreamPtr& stream) {
  if (stream->codec_type() != AVMEDIA_TYPE_VIDEO) return false;
  TPreviewParam* params = nullptr;
  stream->lock_params(params);
  bool moved = false;
  if (params) {
    const double at = params->frame_ts(), end = at + params->duration;
    // One that ends within the rounding of the target is followed by one at the target.
    if (params->duration > 0 && end > Fseek_request + 2 * kTargetRounding) {
      params->Setframe_ts(Fseek_request);
      params->duration = end - Fseek_request;
      moved = true;
    }
  }
  stream->unlock_params();
  if (moved) stream->Setzerobased_ts(Fseek_request);
  return moved;
}

EDecoderStatus TFFmpegInputFileCluster::decode_packet(IMultimediaStreamPtr& stream) {
  const EDecoderStatus st0 = Fstate;
  if (st0 == DECSTAT_CRASH || st0 == DECSTAT_END || st0 == DECSTAT_CLOSED) return st0;
  if (!FPacket || !*FPacket) FPacket = std::make_unique<TAVPacket>();
  if (!*FPacket) return DECSTAT_ERROR;  // no FFmpeg to read with
  TAVPacket& packet = *FPacket;
  for (;;) {
    IMultimediaStreamPtr s;
    EDecoderStatus r;
    if (next_queued(s)) {
      r = DECSTAT_DATA;
    } else {
      AVStream* st = nullptr;
      const EReadResult got = next_packet(packet, st, s);
      if (got == EReadResult::file_ended) continue;
      if (got == EReadResult::none) {
        std::lock_guard g(FPlayListLock);
        if (Fcurrent_Block + 1 < int(FPlayList.size())) {
          ++Fcurrent_Block;
          FReadEnded = false;
          continue;
        }
        Fstate = DECSTAT_END;
        return DECSTAT_END;
      }
      if (!s || !st) {
        avcodec().av_packet_unref(packet.get());
        continue;
      }
      if (s->codec_type() == AVMEDIA_TYPE_VIDEO) {
        // Before an accurate seek's target (by more than kSkipMargin, so that no picture kept
        // is lost to a rounding of its time) the pictures are decoded only as references.
        // A picture whose while reaches the target is shown there (show_from_target): decoded.
        const AVRational tb = st->time_base;
        const bool timed = packet->pts != AV_NOPTS_VALUE && tb.den != 0;
        const double t = timed ? double(packet->pts) * tb.num / tb.den : 0;
        const double shown_for = packet->duration > 0 && tb.den != 0
                                     ? double(packet->duration) * tb.num / tb.den
                                     : video_frame_duration(st, nullptr);
        bool skip;
        {
          std::lock_guard g(FPlayListLock);
          skip = Fseek_accurate && timed && t + shown_for < Fseek_request - kSkipMargin;
        }
        s->Setskip_nonref(skip);
      }
      r = s->process(packet.get(), st);
      avcodec().av_packet_unref(packet.get());
      if (r != DECSTAT_DATA) {  // no frame this time (or a broken packet): the caller asks again
        Fstate = r;
        return r;
      }
    }
    bool end = false;
    if (!keep_frame(s, end)) {
      if (end) {
        Fstate = DECSTAT_END;
        return DECSTAT_END;
      }
      continue;
    }
    stream = s;
    Fstate = DECSTAT_DATA;
    return DECSTAT_DATA;
  }
}

// ---- Facts of the media ---------------------------------------------------------------------------

double TFFmpegInputFileCluster::duration() {
  if (FSections->Count() > 0) return FSections->Duration(skKeep);
  std::lock_guard g(FPlayListLock);
  if (FPlayList.empty()) return 0;
  return time_ofs(int(FPlayList.size()) - 1) + FPlayList.back()->duration;
}

double TFFmpegInputFileCluster::frame_rate() {
  for (const auto& s : FStreams->items())
    if (s->codec_type() == AVMEDIA_TYPE_VIDEO && s->Discard() != AVDISCARD_ALL && s->vid_width() >= 17 &&
        s->vid_height() >= 17 && s->vid_frame_rate() != 0)
      return s->vid_frame_rate();
  return 0;
}

double TFFmpegInputFileCluster::aspect_ratio() {
  for (const auto& s : FStreams->items())
    if (s->codec_type() == AVMEDIA_TYPE_VIDEO && s->Discard() != AVDISCARD_ALL && s->vid_width() >= 17 &&
        s->vid_height() > 16) {
      const double a = s->vid_aspect_ratio();
      return a != 0 ? a : double(s->vid_width()) / s->vid_height();
    }
  return 0;
}

double TFFmpegInputFileCluster::video_advance() {
  bool have_video = false, have_audio = false;
  double video = 0, audio = 0;
  for (const auto& s : FStreams->items()) {
    if (s->seek_pending()) continue;
    const double z = s->zerobased_ts();
    if (s->codec_type() == AVMEDIA_TYPE_VIDEO) {
      video = have_video ? std::max(video, z) : z;
      have_video = true;
    } else if (s->codec_type() == AVMEDIA_TYPE_AUDIO) {
      audio = have_audio ? std::max(audio, z) : z;
      have_audio = true;
    }
  }
  return have_video && have_audio ? video - audio : 0;
}

}  // namespace zel
