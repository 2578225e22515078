#include "ffmpeg/avio_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "foundation/rtl/stream.h"
#include "foundation/termination_request.h"
#include "streams/zel_file_stream.h"

namespace zel {

// ---- TZelIOContext ----------------------------------------------------------------------------

int TZelIOContext::WritePacket(void* opaque, uint8_t* buf, int size) {
  TStream* s = static_cast<TZelIOContext*>(opaque)->IdleStream();
  if (!s) return AVERROR_EXIT;
  try {
    int32_t r = s->Write(buf, size);
    return r < 0 ? AVERROR(EIO) : r;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

int TZelIOContext::ReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* io = static_cast<TZelIOContext*>(opaque);
  // FFmpeg asks its interrupt only of its own protocols: a reader that loops over what it
  // reads here (a tag of endless frames, tables repeated without end) is stopped at its next
  // read instead.
  if (io->Interrupted()) return AVERROR_EXIT;
  TStream* s = io->IdleStream();
  if (!s) return AVERROR_EXIT;
  try {
    int64_t at = s->GetPosition();
    const bool in_stretch = io->FZeroStart >= 0 && at >= io->FZeroStart && at <= io->FZeroEnd;
    if (in_stretch && io->FZeroEnd - io->FZeroStart >= kZeroRunEnd) {
      if (io->FJudgedFrom != io->FZeroStart) {
        int64_t data = -1;
        if (!io->FindData(io->FZeroEnd, data)) return AVERROR_EXIT;
        io->FJudgedFrom = io->FZeroStart;
        io->FDataAt = data;
      }
      // The looks moved the stream: the reading goes on where data begins again, or ends where
      // it stood.
      s = io->IdleStream();
      if (!s) return AVERROR_EXIT;
      const int64_t to = std::max(io->FDataAt, at);
      if (s->Seek(to, TSeekOrigin::soBeginning) != to) return AVERROR(EIO);
      if (io->FDataAt < 0) {
        io->FZerosFrom = io->FZeroStart;
        return AVERROR_EOF;
      }
      if (to > at) {
        io->JumpTo(at, to);
        at = to;
      }
    }
    const int32_t r = io->ReadStream(buf, size);
    if (r == AVERROR_EXIT) return r;
    if (r < 0) return AVERROR(EIO);
    if (r == 0) return AVERROR_EOF;
    if (at < 0) return r;
    int32_t zeros = 0;  // those the read ends with
    while (zeros < r && buf[r - 1 - zeros] == 0) ++zeros;
    const bool in_run = io->FRunStart >= 0 && at >= io->FRunStart && at <= io->FRunEnd;
    // Zeros only, met where the stretch ends or inside it (the reader stepped back a little):
    // the stretch goes on. Otherwise a new one begins with the zeros the read ends with.
    if (zeros == r && in_stretch) {
      io->FZeroEnd = std::max(io->FZeroEnd, at + r);
    } else {
      if (in_stretch && io->FJudgedFrom == io->FZeroStart && io->FDataAt >= 0 &&
          io->FToldFrom != io->FZeroStart) {
        // Out of a stretch of damage, at its first byte of data.
        int32_t lead = 0;
        while (lead < r && buf[lead] == 0) ++lead;
        io->FToldFrom = io->FZeroStart;
        io->FPassedFrom = in_run ? std::min(io->FRunStart, io->FZeroStart) : io->FZeroStart;
        io->FPassedTo = at + lead;
      }
      io->FZeroStart = at + r - zeros;
      io->FZeroEnd = at + r;
      io->SeekDirect(false);
    }
    // The run of zeros goes on through packets (a demultiplexer hands on what it held when it
    // lost its way): where the zeros began, for the log.
    if (zeros == r && in_run) {
      io->FRunEnd = std::max(io->FRunEnd, at + r);
    } else {
      io->FRunStart = at + r - zeros;
      io->FRunEnd = at + r;
    }
    // Well before the stretch may be passed, FFmpeg's seeks go to the stream: one that reads
    // forward inside FFmpeg's buffer would take the bytes after the jump for those it seeks.
    if (io->FZeroEnd - io->FZeroStart >= kZeroRunEnd / 2) io->SeekDirect(true);
    return r;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

bool TZelIOContext::FindData(int64_t from, int64_t& data) {
  data = -1;
  TStream* s = IdleStream();
  if (!s) return false;
  const int64_t size = s->GetSize();
  if (size < 0 || from < 0 || from >= size) return true;
  std::vector<uint8_t> block(static_cast<size_t>(kDataLookSize));
  int looks = 0;
  // One look at a block short of limit: at `at`, or where the file's map of holes puts the first
  // data past lead (<= at) when it knows of holes there. Where it was read (-1: holes or nothing
  // to read up to limit), where it ends, and its first byte other than zero (-1: none). False
  // when the interrupt answered first.
  int64_t begun = -1, ended = -1, found = -1;
  const auto look = [&](int64_t lead, int64_t at, int64_t limit) {
    begun = ended = found = -1;
    ++looks;
    TStream* st = IdleStream();
    if (!st) return false;
    const int64_t mapped = st->DataFrom(lead);
    if (mapped < 0) return true;
    if (mapped > lead) at = mapped;
    if (at < lead || at >= limit || st->Seek(at, TSeekOrigin::soBeginning) != at) return true;
    const int32_t r = ReadStream(block.data(), int32_t(std::min<int64_t>(kDataLookSize, limit - at)));
    if (r == AVERROR_EXIT) return false;
    if (r <= 0) return true;
    begun = at;
    ended = at + r;
    const auto it = std::find_if(block.begin(), block.begin() + r, [](uint8_t b) { return b != 0; });
    if (it != block.begin() + r) found = at + (it - block.begin());
    return true;
  };
  // Zeros before lo, data at hi. Out from the stretch at doubling distances, the last look at
  // the file's end (a download's last piece comes early), until a block holds data.
  int64_t lo = from, hi = -1;
  for (int64_t step = kDataLookSize; hi < 0; step = std::min(step * 2, size)) {
    if (lo >= size || looks >= kDataLooks / 2) return true;
    if (!look(lo, std::max(lo, std::min(lo + step - kDataLookSize, size - kDataLookSize)), size))
      return false;
    if (begun < 0) return true;  // holes to the end
    if (found >= 0)
      hi = found;
    else
      lo = ended;
  }
  // Then halving the distance between them: a block of zeros moves lo, one of data hi.
  // The last look reads what is left between them.
  while (hi > lo && looks < kDataLooks) {
    const bool last = hi - lo <= kDataLookSize;
    const int64_t mid = last ? lo : lo + (hi - lo) / 2;
    if (!look(mid, mid, hi)) return false;
    if (begun < 0) break;  // holes up to the data found
    if (begun > mid) lo = begun;
    if (found >= 0)
      hi = found;
    else
      lo = ended;
    if (last) break;
  }
  data = hi;
  return true;
}

void TZelIOContext::JumpTo(int64_t at, int64_t data) {
  // FFmpeg adds what this read gives to the position it holds, the one the read began at.
  FContext->pos += data - at;
  if (FRunStart >= 0 && at >= FRunStart && at <= FRunEnd) FRunEnd = data;
  FZeroEnd = data;
}

void TZelIOContext::SeekDirect(bool direct) {
  if (!FContext || direct == FDirectSet) return;
  if (direct) {
    FDirectWas = FContext->direct;
    FContext->direct = 1;
  } else {
    FContext->direct = FDirectWas;
  }
  FDirectSet = direct;
}

int64_t TZelIOContext::SeekStream(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<TZelIOContext*>(opaque);
  TStream* s = io->IdleStream();
  if (!s) return AVERROR_EXIT;
  try {
    if (whence & AVSEEK_SIZE) return s->GetSize();
    io->FZerosFrom = -1;
    TSeekOrigin origin;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        origin = TSeekOrigin::soBeginning;
        break;
      case SEEK_CUR:
        origin = TSeekOrigin::soCurrent;
        break;
      case SEEK_END:
        origin = TSeekOrigin::soEnd;
        break;
      default:
        return AVERROR(EINVAL);
    }
    int64_t r = s->Seek(offset, origin);
    return r < 0 ? AVERROR(EIO) : r;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

std::unique_ptr<TZelIOContext> TZelIOContext::Create(std::unique_ptr<TStream> stream, bool write,
                                                     int buffer_size) {
  const TAvformatApi& f = avformat();
  if (!stream || !f.avio_alloc_context || buffer_size <= 0) return nullptr;
  auto* buffer = static_cast<unsigned char*>(zel_av_malloc(static_cast<size_t>(buffer_size)));
  if (!buffer) return nullptr;
  std::unique_ptr<TZelIOContext> io(new TZelIOContext);
  io->FStream = std::move(stream);
  io->FContext = f.avio_alloc_context(buffer, buffer_size, write ? 1 : 0, io.get(), ReadPacket,
                                      write ? WritePacket : nullptr, SeekStream);
  if (!io->FContext) {
    zel_av_free(buffer);
    return nullptr;
  }
  io->FContext->seekable = AVIO_SEEKABLE_NORMAL;
  return io;
}

bool TZelIOContext::TakePassedZeros(int64_t& from, int64_t& to) {
  if (FPassedFrom < 0) return false;
  from = FPassedFrom;
  to = FPassedTo;
  FPassedFrom = FPassedTo = -1;
  return true;
}

void TZelIOContext::SetInterrupt(const AVIOInterruptCB& cb) {
  FInterrupt = cb;
  if (FStream && cb.callback) FReads = std::make_unique<TReadThread>(std::move(FStream));
}

TStream* TZelIOContext::IdleStream() {
  if (!FReads) return FStream.get();
  return FReads->Idle([this] { return Interrupted(); });
}

int32_t TZelIOContext::ReadStream(uint8_t* buf, int32_t size) {
  if (!FReads) return FStream->Read(buf, size);
  const int32_t r = FReads->Read(buf, size, [this] { return Interrupted(); });
  return r == TReadThread::kLeft ? AVERROR_EXIT : r;
}

bool TZelIOContext::Interrupted() const {
  return FInterrupt.callback && FInterrupt.callback(FInterrupt.opaque) != 0;
}

TZelIOContext::~TZelIOContext() {
  if (FContext) {
    if (FContext->write_flag && avformat().avio_flush) avformat().avio_flush(FContext);
    // FFmpeg may have replaced the buffer; the context's pointer is the one to free.
    zel_av_freep(&FContext->buffer);
    avformat().avio_context_free(&FContext);
  }
}

// ---- The "zelutf:" protocol -------------------------------------------------------------------

bool is_zelutf_name(const std::string& url) {
  return url.rfind(kZelUtfPrefix, 0) == 0;
}

std::unique_ptr<TStream> open_zelutf_stream(const std::string& url, bool write, int* error) {
  int dummy;
  int& err = error ? *error : dummy;
  std::string path = is_zelutf_name(url) ? url.substr(std::strlen(kZelUtfPrefix)) : url;
  try {
    std::unique_ptr<TZelFileStream> s =
        write ? TZelFileStream::Create_to_write(path) : TZelFileStream::Create_to_read(path);
    if (!s || !s->Opened()) {
      err = AVERROR(ENOENT);
      return nullptr;
    }
    err = 0;
    return s;
  } catch (const std::exception&) {
    err = -1;
    return nullptr;
  }
}

// ---- Inputs -----------------------------------------------------------------------------------

namespace {

// Packets read ahead of the reader, owned until served or dropped.
class TPacketQueue {
 public:
  TPacketQueue() = default;
  ~TPacketQueue() { clear(); }
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // The first packet moved into pkt; false when there is none.
  bool pop(AVPacket* pkt) {
    if (FPackets.empty()) return false;
    AVPacket* first = FPackets.front();
    FPackets.pop_front();
    avcodec().av_packet_move_ref(pkt, first);
    avcodec().av_packet_free(&first);
    return true;
  }
  // Reads one more packet with read (an AVPacket* to fill, answering 0 or an error) into the
  // queue; null at the end or on an error.
  template <class F>
  const AVPacket* read(F&& read) {
    AVPacket* pkt = avcodec().av_packet_alloc();
    if (!pkt) return nullptr;
    int r = AVERROR(EAGAIN);
    for (int again = 0; r == AVERROR(EAGAIN) && again < 100; ++again) r = read(pkt);
    if (r < 0) {
      avcodec().av_packet_free(&pkt);
      return nullptr;
    }
    FPackets.push_back(pkt);
    return pkt;
  }
  void clear() {
    for (AVPacket*& p : FPackets) avcodec().av_packet_free(&p);
    FPackets.clear();
  }

 private:
  std::deque<AVPacket*> FPackets;  // owned
};

// An own demultiplexer with the packets find_picture_formats read ahead: they are served first,
// and a seek that succeeds drops them, as they belong to the place left.
class TReadAheadDemuxer final : public IZelDemuxer {
 public:
  explicit TReadAheadDemuxer(std::unique_ptr<IZelDemuxer> inner) : FInner(std::move(inner)) {}
  TReadAheadDemuxer(const TReadAheadDemuxer&) = delete;
  TReadAheadDemuxer& operator=(const TReadAheadDemuxer&) = delete;

  int read_header(AVFormatContext* s, const TFFOptions& options) override {
    return FInner->read_header(s, options);
  }
  int read_packet(AVFormatContext* s, AVPacket* pkt) override {
    return FAhead.pop(pkt) ? 0 : FInner->read_packet(s, pkt);
  }
  int read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) override {
    const int r = FInner->read_seek(s, stream_index, timestamp, flags);
    if (r >= 0) FAhead.clear();
    return r;
  }
  // Reads the next packet of the demultiplexer into the queue; null at the end or on an error.
  const AVPacket* read_ahead(AVFormatContext* s) {
    return FAhead.read([&](AVPacket* pkt) { return FInner->read_packet(s, pkt); });
  }

 private:
  std::unique_ptr<IZelDemuxer> FInner;
  TPacketQueue FAhead;
};

// What an input opened here owns beside FFmpeg's context; kept in the context's opaque field,
// which FFmpeg copies into the nested contexts of demultiplexers that open further files.
struct TZelInput {
  std::vector<std::unique_ptr<TZelIOContext>> ios;  // [0] is the main input's, when ours
  std::unique_ptr<TReadAheadDemuxer> demuxer;       // when an own input format serves the input
  TPacketQueue ahead;  // FFmpeg's demultiplexer's packets read by find_picture_formats, not yet served
  decltype(AVFormatContext::io_open) default_io_open = nullptr;
  decltype(AVFormatContext::io_close2) default_io_close2 = nullptr;
  // The open and every read after it answer a termination request and the caller's stop.
  const std::atomic<bool>* stop = nullptr;  // borrowed, the caller's; may be null

  // A packet came out of the demultiplexer (r: its read's result).
  int served(int r) {
    if (r >= 0)
      for (const auto& io : ios) io->PacketServed();
    return r;
  }
};

// FFmpeg's interrupt callback of an input (its opaque is the input's TZelInput).
int InputInterrupted(void* opaque) {
  const auto* in = static_cast<const TZelInput*>(opaque);
  if (!in) return 0;
  const bool stopped = TerminationRequested() || (in->stop && in->stop->load(std::memory_order_relaxed));
  av_log_hook_stopped(stopped);
  return stopped ? 1 : 0;
}

// What a read of the input answers once its stop has (the demultiplexer, its reads ended, calls
// what it has damage or the end: a packet cut short, a sample it could not reach): the stop,
// never a failure of the file nor the cut packet, which no decoder is given. A whole packet
// read before the stop is served.
int StopAnswered(TZelInput* in, AVPacket* pkt, int r) {
  if (!InputInterrupted(in)) return r;
  if (r >= 0 && !(pkt && (pkt->flags & AV_PKT_FLAG_CORRUPT))) return r;
  if (r >= 0) avcodec().av_packet_unref(pkt);
  return AVERROR_EXIT;
}

// A context for one of the input's streams, interrupted with the input.
std::unique_ptr<TZelIOContext> InputIOContext(TZelInput* in, std::unique_ptr<TStream> stream, bool write) {
  auto io = TZelIOContext::Create(std::move(stream), write);
  if (io) io->SetInterrupt({InputInterrupted, in});
  return io;
}

bool IsPlainPath(const char* url) {
  // No "scheme:" before the first "/": a path on the host.
  const char* colon = std::strchr(url, ':');
  const char* slash = std::strchr(url, '/');
  return !colon || (slash && slash < colon);
}

int IoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  auto* in = static_cast<TZelInput*>(s->opaque);
  if (!in) return AVERROR(EINVAL);
  // A demultiplexer that opens file after file (a list naming itself) stops at the next one.
  if (InputInterrupted(in)) return AVERROR_EXIT;
  if (!is_zelutf_name(url) && !IsPlainPath(url)) {
    return in->default_io_open ? in->default_io_open(s, pb, url, flags, options) : AVERROR(ENOSYS);
  }
  int err = 0;
  auto stream = open_zelutf_stream(url, (flags & AVIO_FLAG_WRITE) != 0, &err);
  if (!stream) return err ? err : AVERROR(ENOENT);
  auto io = InputIOContext(in, std::move(stream), (flags & AVIO_FLAG_WRITE) != 0);
  if (!io) return AVERROR(ENOMEM);
  *pb = io->pb();
  in->ios.push_back(std::move(io));
  return 0;
}

int IoClose2(AVFormatContext* s, AVIOContext* pb) {
  auto* in = static_cast<TZelInput*>(s->opaque);
  if (!pb) return 0;
  if (in) {
    auto it = std::find_if(in->ios.begin(), in->ios.end(), [&](const auto& io) { return io->pb() == pb; });
    if (it != in->ios.end()) {
      in->ios.erase(it);
      return 0;
    }
    if (in->default_io_close2) return in->default_io_close2(s, pb);
  }
  return 0;
}

// The own input formats get a look at the first bytes; FFmpeg probes on its own otherwise.
TInputFormatRef ProbeOwn(AVIOContext* pb, const std::string& file_name) {
  bool any_own = false;
  for (const auto& it : registered_items())
    if (it.format_type() == FFRT_INPUT_FORMAT) any_own = true;
  if (!any_own) return {};
  std::vector<uint8_t> buf(4096 + AVPROBE_PADDING_SIZE, 0);
  int n = avformat().avio_read(pb, buf.data(), 4096);
  avformat().avio_seek(pb, 0, SEEK_SET);
  AVProbeData pd{};
  pd.filename = file_name.c_str();
  pd.buf = buf.data();
  pd.buf_size = std::max(n, 0);
  int score = 0;
  TInputFormatRef f = probe_input_format(&pd, true, &score);
  return f.own ? f : TInputFormatRef{};
}

}  // namespace

int avformat_open_input_stream(AVFormatContext** ctx, const std::string& file_name, TInputFormatRef fmt,
                               TFFOptions* options_left, const TFFOptions* options_given,
                               std::unique_ptr<TStream> stream, const std::atomic<bool>* stop) {
  const TAvformatApi& f = avformat();
  if (!ctx) return AVERROR(EINVAL);
  if (!f.avformat_alloc_context) {
    if (*ctx) *ctx = nullptr;  // cannot be freed without the library that made it
    return AVERROR(ENOSYS);
  }
  if (!*ctx) *ctx = f.avformat_alloc_context();
  if (!*ctx) return AVERROR(ENOMEM);
  AVFormatContext* s = *ctx;
  // Ours until the open succeeds; then the context holds it until avformat_close_input_stream.
  auto in = std::make_unique<TZelInput>();
  s->opaque = in.get();
  in->default_io_open = s->io_open;
  in->default_io_close2 = s->io_close2;
  s->io_open = IoOpen;
  s->io_close2 = IoClose2;
  in->stop = stop;
  s->interrupt_callback = {InputInterrupted, in.get()};

  auto fail = [&](int code) {
    code = StopAnswered(in.get(), nullptr, code);
    s->opaque = nullptr;
    s->interrupt_callback = {};  // its opaque goes with `in`
    in.reset();
    f.avformat_free_context(s);
    *ctx = nullptr;
    return code;
  };

  if (!stream && is_zelutf_name(file_name)) {
    int err = 0;
    stream = open_zelutf_stream(file_name, false, &err);
    if (!stream) return fail(err ? err : AVERROR(ENOENT));
  }
  if (stream) {
    auto io = InputIOContext(in.get(), std::move(stream), false);
    if (!io) return fail(AVERROR(EIO));
    s->pb = io->pb();
    s->flags |= AVFMT_FLAG_CUSTOM_IO;
    in->ios.push_back(std::move(io));
    if (!fmt) fmt = ProbeOwn(s->pb, file_name);
  }

  const TFFOptions empty;
  const TFFOptions& given = options_given ? *options_given : empty;
  if (fmt.own) {
    // Our own demultiplexer fills the context shell.
    if (!s->pb || !fmt.own->create) return fail(AVERROR(EINVAL));
    if (!s->url) s->url = zel_av_strdup(file_name.c_str());
    std::unique_ptr<IZelDemuxer> own = fmt.own->create();
    if (!own) return fail(AVERROR(ENOMEM));
    in->demuxer = std::make_unique<TReadAheadDemuxer>(std::move(own));
    int r = in->demuxer->read_header(s, given);
    if (r < 0) return fail(r);
    if (options_left) options_left->clear();
    s->opaque = in.release();
    return r;
  }

  AVDictionary* dict = dictionary_from_strings(given);
  // On failure FFmpeg frees the context (not our I/O contexts, which TZelInput holds).
  int r = f.avformat_open_input(ctx, file_name.empty() ? nullptr : file_name.c_str(), fmt.ff, &dict);
  if (options_left) {
    options_left->clear();
    for (auto& line : build_stringlist(dict)) options_left->add(line);
  }
  avutil().av_dict_free(&dict);
  if (r < 0) {
    *ctx = nullptr;  // FFmpeg freed the context; the input goes with `in`
    return StopAnswered(in.get(), nullptr, r);
  }
  s->opaque = in.release();
  return r;
}

void avformat_close_input_stream(AVFormatContext** ctx) {
  if (!ctx || !*ctx) return;
  AVFormatContext* s = *ctx;
  // The context held our input since the open; it comes back to us here.
  std::unique_ptr<TZelInput> in(static_cast<TZelInput*>(s->opaque));
  if (in && in->demuxer) {
    in->demuxer.reset();
    s->opaque = nullptr;
    avformat().avformat_free_context(s);  // a shell: no demultiplexer of FFmpeg to close
  } else {
    avformat().avformat_close_input(ctx);  // its I/O closes go through `in`, still alive
  }
  *ctx = nullptr;
}

IZelDemuxer* own_demuxer(const AVFormatContext* ctx) {
  auto* in = ctx ? static_cast<TZelInput*>(ctx->opaque) : nullptr;
  return in ? in->demuxer.get() : nullptr;
}

int find_picture_formats(AVFormatContext* ctx) {
  auto* in = ctx ? static_cast<TZelInput*>(ctx->opaque) : nullptr;
  if (!in) return 0;
  // The next packet of the input, kept to be served first.
  const auto read_ahead = [&]() -> const AVPacket* {
    if (in->demuxer) {
      const AVPacket* pkt = in->demuxer->read_ahead(ctx);
      if (pkt) in->served(0);
      return pkt;
    }
    return in->ahead.read(
        [&](AVPacket* pkt) { return in->served(StopAnswered(in, pkt, avformat().av_read_frame(ctx, pkt))); });
  };
  const TAvcodecApi& c = avcodec();
  std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);  // owned; null: known or not probed
  int missing = 0, learnt = 0;
  // The format a decoder has settled on: with the first picture's header, before any output.
  auto take = [&](AVStream* st, AVCodecContext*& d, int format) {
    if (format < 0) return;
    AVCodecParameters* par = st->codecpar;
    par->format = format;
    if (par->width <= 0 || par->height <= 0) {
      par->width = d->width;
      par->height = d->height;
    }
    c.avcodec_free_context(&d);
    --missing;
    ++learnt;
  };
  for (AVStream* st : streams_of(ctx)) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->format >= 0 || par->codec_id == AV_CODEC_ID_NONE ||
        st->discard == AVDISCARD_ALL)
      continue;
    const AVCodec* codec = c.avcodec_find_decoder(par->codec_id);
    AVCodecContext* d = codec ? c.avcodec_alloc_context3(codec) : nullptr;
    if (!d) continue;
    d->pkt_timebase = st->time_base;
    if (c.avcodec_parameters_to_context(d, par) < 0) {
      c.avcodec_free_context(&d);
      continue;
    }
    d->thread_count = 1;  // frame threads would hold the first picture back
    if (c.avcodec_open2(d, codec, nullptr) < 0) {
      c.avcodec_free_context(&d);
      continue;
    }
    decoders[size_t(st->index)] = d;
    ++missing;
    take(st, decoders[size_t(st->index)], d->pix_fmt);
  }
  AVFrame* frame = missing > 0 ? avutil().av_frame_alloc() : nullptr;
  int64_t bytes = 0;
  for (int n = 0; frame && missing > 0 && n < kPictureFormatPackets && bytes < kPictureFormatBytes; ++n) {
    const AVPacket* pkt = read_ahead();
    if (!pkt) break;
    bytes += pkt->size;
    if (pkt->stream_index < 0 || size_t(pkt->stream_index) >= decoders.size()) continue;
    AVCodecContext*& d = decoders[size_t(pkt->stream_index)];
    if (!d || c.avcodec_send_packet(d, pkt) < 0) continue;
    int format = -1;
    while (c.avcodec_receive_frame(d, frame) >= 0) {
      if (format < 0) format = frame->format;
      avutil().av_frame_unref(frame);
    }
    take(ctx->streams[pkt->stream_index], d, format >= 0 ? format : d->pix_fmt);
  }
  avutil().av_frame_free(&frame);
  for (AVCodecContext*& d : decoders)
    if (d) c.avcodec_free_context(&d);
  return learnt;
}

int read_input_packet(AVFormatContext* ctx, AVPacket* pkt) {
  if (!ctx || !pkt) return AVERROR(EINVAL);
  auto* in = static_cast<TZelInput*>(ctx->opaque);
  if (!in) return avformat().av_read_frame(ctx, pkt);
  if (in->demuxer) return in->served(StopAnswered(in, pkt, in->demuxer->read_packet(ctx, pkt)));
  if (in->ahead.pop(pkt)) return 0;
  return in->served(StopAnswered(in, pkt, avformat().av_read_frame(ctx, pkt)));
}

int64_t input_zeros_from(const AVFormatContext* ctx) {
  const auto* in = ctx ? static_cast<const TZelInput*>(ctx->opaque) : nullptr;
  if (!in) return -1;
  for (const auto& io : in->ios)
    if (io->ZerosFrom() >= 0) return io->ZerosFrom();
  return -1;
}

bool input_zeros_passed(AVFormatContext* ctx, int64_t& from, int64_t& to) {
  auto* in = ctx ? static_cast<TZelInput*>(ctx->opaque) : nullptr;
  if (!in) return false;
  for (const auto& io : in->ios)
    if (io->TakePassedZeros(from, to)) return true;
  return false;
}

int seek_input_frame(AVFormatContext* ctx, int stream_index, int64_t timestamp, int flags) {
  if (!ctx) return AVERROR(EINVAL);
  const int r = avformat().av_seek_frame(ctx, stream_index, timestamp, flags);
  if (auto* in = static_cast<TZelInput*>(ctx->opaque); in && r >= 0) in->ahead.clear();
  return r;
}

int64_t avio_tell(AVIOContext* pb) {
  if (!pb || !avformat().avio_seek) return AVERROR(EINVAL);
  return avformat().avio_seek(pb, 0, SEEK_CUR);
}

}  // namespace zel
