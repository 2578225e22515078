/*
 * Serves DVD sub-picture units as packets, steered by a text index. read_header opens the ".sub"
 * file, parses the index into streams and entries and sorts the entries. read_packet then moves an
 * entry cursor on, seeks to that entry's file position and feeds PES payloads to the parser of the
 * stream they belong to until one holds a whole unit. read_seek moves just the cursor, so the file
 * position changes at the next read. The demuxer, the index name lookup and the probe share the
 * same path and companion file helpers.
 */
#include "media/vobsub_demuxer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/pes_reader.h"
#include "platform/posix/resolve_in_folder.h"
#include "subtitles/subidx.h"

namespace zel {

namespace {

constexpr int kPackSize = 2048;
constexpr int64_t kMaxIndexSize = 2097152;  // bytes of the index read at most
constexpr int kProbeSize = 4096;            // bytes of the index a probe parses

// Lowers ASCII letters and leaves other bytes alone, so UTF-8 sequences in a path stay intact.
std::string Lower(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return t;
}

// The path without "zelutf:" or "utf8:".
std::string PlainPath(const std::string& name) {
  std::string n = name;
  // The prefixes are stripped in this order, so "zelutf:utf8:/a/x.sub" loses both and gives
  // "/a/x.sub".
  if (n.rfind(kZelUtfPrefix, 0) == 0) n.erase(0, std::strlen(kZelUtfPrefix));
  if (n.rfind("utf8:", 0) == 0) n.erase(0, 5);
  return n;
}

// The file of folder whose name is base + ext without regard to case.
std::string Companion(const std::string& path, const char* ext) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The last dot counts: "b.c.idx" with ".sub" looks for "b.c.sub". A name without a dot has no
  // companion.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return ResolveInFolder(folder, name.substr(0, dot) + ext);
}

// Reads up to limit bytes of a file; false when it cannot be opened or read.
bool ReadFileStart(const std::string& path, int64_t limit, std::string& text, int* error) {
  int err = 0;
  auto stream = open_zelutf_stream(zelutf_name(path), false, &err);
  if (!stream) {
    *error = err ? err : AVERROR(ENOENT);
    return false;
  }
  // A negative size survives the min and is reported as an I/O error below. An empty file succeeds
  // with an empty text.
  const int64_t size = std::min(stream->GetSize(), limit);
  if (size < 0) {
    *error = AVERROR(EIO);
    return false;
  }
  text.assign(static_cast<size_t>(size), '\0');
  if (size > 0 && stream->Read(text.data(), int32_t(size)) != size) {
    *error = AVERROR(EIO);
    return false;
  }
  return true;
}

// An index stream with the unit being gathered for it.
class TSubidx_stream_parser : public Tsubidx_stream {
 public:
  AVStream* avst = nullptr;          // borrowed from the format context
  int64_t pos = 0;                   // bytes: where the current unit began
  int64_t pts = AV_NOPTS_VALUE;      // 90 kHz
  std::vector<uint8_t> packet_data;  // the unit, 16 zero bytes after it
  uint32_t packet_len = 0;           // bytes of the unit, 0 when none is being gathered
  uint32_t packet_index = 0;         // bytes gathered

  // Takes size bytes of one PES payload at the context's position; the bytes consumed, or a
  // negative AVERROR on a short read. A payload without timestamp and no unit begun is not taken.
  int add_data(AVIOContext* pb, int size, int64_t packet_pts, int64_t packet_pos) {
    const TAvformatApi& f = avformat();
    if (size <= 0) return 0;
    int consumed = 0;
    // A timestamp marks the start of a unit, so whatever was still being gathered is incomplete
    // and gets dropped first.
    if (packet_pts != AV_NOPTS_VALUE) {
      forget();
      if (size < 2) return 0;
      uint8_t head[2];
      if (f.avio_read(pb, head, 2) != 2) return AVERROR(EIO);
      consumed = 2;
      // The big-endian length counts its own two bytes. With 0x0B 0xB8 the unit has 3000 bytes: a
      // payload of 2020 fills it to packet_index 2020, and the next one without a timestamp
      // supplies the remaining 980.
      const uint32_t len = uint32_t(head[0]) << 8 | head[1];
      if (len < 2) return consumed;  // no unit is that small
      pos = packet_pos;
      pts = packet_pts;
      packet_len = len;
      // The buffer gets its full size at once, so later payloads are written in place at
      // packet_index.
      packet_data.assign(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      packet_data[0] = head[0];
      packet_data[1] = head[1];
      packet_index = 2;
    } else if (packet_len == 0) {
      return 0;  // a continuation of nothing
    }
    // Bounded by the payload and by the unit, so bytes after the unit's end stay unread and the
    // caller skips them.
    const int n = int(std::min<int64_t>(size - consumed, packet_len - packet_index));
    if (n > 0) {
      if (f.avio_read(pb, packet_data.data() + packet_index, n) != n) {
        forget();
        return AVERROR(EIO);
      }
      packet_index += uint32_t(n);
      consumed += n;
    }
    return consumed;
  }

  // Hands over a complete unit; true when one was complete.
  bool have_packet(AVPacket* pkt) {
    // The zero length test comes first because an idle parser has both counters at 0 and would
    // otherwise look complete.
    if (packet_len == 0 || packet_index < packet_len) return false;
    // av_new_packet resets the packet's other fields to defaults, so position, timestamps, stream
    // and flags are set after it.
    if (avcodec().av_new_packet(pkt, int(packet_len)) < 0) return false;
    std::memcpy(pkt->data, packet_data.data(), packet_len);
    pkt->pos = pos;
    pkt->pts = pkt->dts = pts;
    pkt->stream_index = avst->index;
    pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->duration = 0;
    forget();
    return true;
  }

  // A packet_len of 0 is the mark for "no unit"; pos and pts keep their old values until the next
  // start overwrites them.
  void forget() {
    packet_data.clear();
    packet_len = packet_index = 0;
  }
};

// read_header must have succeeded before read_packet is called, since that is where FSub is
// created and the streams get their AVStream.
class TSubidxDemuxer : public IZelDemuxer {
 public:
  int read_header(AVFormatContext* s, const TFFOptions& options) override;
  int read_packet(AVFormatContext* s, AVPacket* pkt) override;
  int read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) override;

 private:
  TSubidx_stream_parser* parser_of(int number) const {
    Tsubidx_stream* st = nullptr;
    return FStreams.find(number, st) ? static_cast<TSubidx_stream_parser*>(st) : nullptr;
  }
  // Skips n bytes; false at a short input.
  bool skip(int64_t n) {
    // Zero or less is nothing to skip and counts as success, so callers can pass a remainder
    // without testing it.
    if (n <= 0) return true;
    return avformat().avio_skip(FSub->pb(), n) >= 0;
  }

  Tsubidx_header FHeader;
  // The factory makes the list's elements parsers, which is what allows the static_casts from
  // Tsubidx_stream elsewhere in this class.
  tsubidx_streamlist FStreams{[] { return std::make_unique<TSubidx_stream_parser>(); }};
  Tsubidx_entrylist FEntries;
  std::unique_ptr<TZelIOContext> FSub;  // the ".sub" file
  int64_t FSubSize = 0;
};

int TSubidxDemuxer::read_header(AVFormatContext* s, const TFFOptions&) {
  const TAvformatApi& f = avformat();
  const std::string name = s->url ? s->url : "";
  const std::string idx = SubidxIndexFileName(name);
  if (idx.empty()) return AVERROR(ENOENT);
  const std::string sub = Companion(idx, ".sub");
  if (sub.empty()) return AVERROR(ENOENT);
  int err = 0;
  auto sub_stream = open_zelutf_stream(zelutf_name(sub), false, &err);
  if (!sub_stream) return err ? err : AVERROR(ENOENT);
  FSubSize = sub_stream->GetSize();
  if (FSubSize <= 0) return AVERROR(ENOENT);
  // An odd size is just logged; reading goes on with the packs that are there.
  if (FSubSize % kPackSize != 0)
    av_log_text(s, AV_LOG_WARNING, "SUB file size is not multiple of 2048 bytes.\n");
  FSub = TZelIOContext::Create(std::move(sub_stream), false);
  if (!FSub) return AVERROR(ENOMEM);

  std::string text;
  // A missing index keeps its own error code, other failures become a plain I/O error.
  if (!ReadFileStart(idx, kMaxIndexSize, text, &err)) return err == AVERROR(ENOENT) ? err : AVERROR(EIO);
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  if (!parse_idx_header(FHeader, cursor, end) || !parse_idx_streams(cursor, end, FEntries, FStreams))
    return AVERROR(EINVAL);

  for (int i = 0; i < FStreams.count(); ++i) {
    auto* ps = static_cast<TSubidx_stream_parser*>(FStreams[i]);
    // A stream without entries gets no AVStream. Its avst stays null, and read_packet skips its
    // packets because of that.
    if (ps->entry_count <= 0) continue;
    av_log_text(s, AV_LOG_INFO,
                fmt::format("stream #{} ({}): {} subtitles\n", ps->index, ps->id, ps->entry_count));
    AVStream* st = f.avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    ps->avst = st;
    st->id = ps->index;
    // PES timestamps are 33-bit counts of a 90 kHz clock, so unit timestamps pass through
    // unscaled.
    st->time_base = {1, 90000};
    st->pts_wrap_bits = 33;
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    st->codecpar->width = FHeader.size_width;
    st->codecpar->height = FHeader.size_height;
    // libavcodec expects zeroed padding behind extradata; extradata_size leaves the padding out.
    auto* pal = static_cast<uint8_t*>(zel_av_mallocz(sizeof FHeader.palette + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!pal) return AVERROR(ENOMEM);
    std::memcpy(pal, FHeader.palette, sizeof FHeader.palette);
    st->codecpar->extradata = pal;
    st->codecpar->extradata_size = int(sizeof FHeader.palette);
    if (!ps->id.empty()) avutil().av_dict_set(&st->metadata, "language", ps->id.c_str(), 0);
    if (!ps->alt.empty()) avutil().av_dict_set(&st->metadata, "alt", ps->alt.c_str(), 0);
  }
  FEntries.sort();
  FEntries.cur_entry_index = -1;
  // Entry times are milliseconds while the context's duration is in microseconds, hence the factor
  // 1000.
  if (FEntries.count() > 0) s->duration = FEntries.items.back().timestamp * 1000;
  return 0;
}

int TSubidxDemuxer::read_packet(AVFormatContext* s, AVPacket* pkt) {
  const TAvformatApi& f = avformat();
  if (FEntries.count() == 0) return AVERROR_EOF;
  // The cursor names the entry served last: -1 means none yet, so the first call takes entry 0 and
  // later calls advance before reading.
  if (FEntries.cur_entry_index < 0) {
    FEntries.cur_entry_index = 0;
  } else if (!FEntries.next()) {
    return AVERROR_EOF;
  }
  const Tsubidx_entry& entry = FEntries.cur_entry();
  if (entry.filepos >= FSubSize) return AVERROR_EOF;
  AVIOContext* pb = FSub->pb();
  if (f.avio_seek(pb, entry.filepos, SEEK_SET) < 0) return AVERROR(EIO);
  // After the jump the bytes no longer continue a half-gathered unit of any stream, so all parsers
  // start afresh.
  for (int i = 0; i < FStreams.count(); ++i) static_cast<TSubidx_stream_parser*>(FStreams[i])->forget();

  for (;;) {
    TPesHeader h;
    const int r = read_pes_header(h, pb);
    if (r == 0) return f.avio_feof(pb) ? AVERROR_EOF : AVERROR(EIO);
    if (h.payload_size < 0) return AVERROR(EIO);
    // Only private stream 1 (0x1BD) carries sub-pictures; other packets are skipped by their
    // payload size.
    if (r == PES_UNSUPPORTED || h.startcode != 0x1BD || h.payload_size == 0) {
      if (!skip(h.payload_size)) return AVERROR(EIO);
      continue;
    }
    // Going back over the r header bytes gives the place where this header began, which later
    // becomes pkt->pos.
    const int64_t packet_pos = zel::avio_tell(pb) - r;
    const int id = f.avio_r8(pb);
    if (f.avio_feof(pb)) return AVERROR_EOF;
    // The first payload byte is the substream number: 0x20 to 0x3F are sub-picture streams 0 to
    // 31, so 0x21 belongs to index stream 1. This byte is the 1 subtracted from the payload size
    // below.
    TSubidx_stream_parser* ps = id >= 0x20 && id <= 0x3F ? parser_of(id - 0x20) : nullptr;
    if (!ps || !ps->avst) {
      if (!skip(h.payload_size - 1)) return AVERROR(EIO);
      continue;
    }
    const int used = ps->add_data(pb, h.payload_size - 1, h.pts, packet_pos);
    if (used < 0) return used;
    if (!skip(h.payload_size - 1 - used)) return AVERROR(EIO);
    const int64_t at = zel::avio_tell(pb);
    // Moves to the next pack boundary: at 5000 the remainder is 904, so 1144 bytes are skipped to
    // reach 6144. At an exact multiple nothing is skipped.
    if (at % kPackSize != 0 && !skip(kPackSize - at % kPackSize)) return AVERROR(EIO);
    if (ps->have_packet(pkt)) {
      // An entry that points at a continuation pack reads on to the next unit's start. That unit
      // belongs to the entries at or before its position; step past them so it is served once.
      while (FEntries.cur_entry_index + 1 < FEntries.count() &&
             FEntries.items[size_t(FEntries.cur_entry_index) + 1].filepos <= pkt->pos)
        ++FEntries.cur_entry_index;
      // Compared in milliseconds: a pts of 180000 is 2000 ms, and against an entry at 500 ms the
      // difference of 1500 is logged. The packet is served all the same.
      const int64_t diff = pkt->pts / 90 - FEntries.cur_entry().timestamp;
      if (diff > 1000 || diff < -1000)
        av_log_text(s, AV_LOG_WARNING, fmt::format("Timestamp difference big: {} mS\n", diff));
      return 72;
    }
  }
}

int TSubidxDemuxer::read_seek(AVFormatContext*, int stream_index, int64_t timestamp, int) {
  // Without a stream the timestamp is in microseconds, otherwise in the stream's 90 kHz units:
  // 1000000 and 90000 both give 1000 ms.
  const int64_t ms = stream_index < 0 ? timestamp / 1000 : timestamp / 90;
  FEntries.find(ms);
  return 0;
}

}  // namespace

std::string SubidxIndexFileName(const std::string& file_name) {
  const std::string path = PlainPath(file_name);
  const size_t dot = path.rfind('.');
  // A dot in a folder name is no extension: "dir.sub/file" is rejected because a slash follows its
  // last dot.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  const std::string ext = Lower(path.substr(dot));
  if (ext == ".sub") return Companion(path, ".idx");
  if (ext == ".idx") return Companion(path, ".idx");
  return {};
}

// Judges by the file name and the index on disk, not by the probe buffer, so a ".sub" file is
// recognised through its ".idx". The index header must parse within the first kProbeSize bytes.
int SubidxProbe(const AVProbeData* p) {
  if (!p || !p->filename) return 0;
  const std::string idx = SubidxIndexFileName(p->filename);
  if (idx.empty()) return 0;
  std::string text;
  int err = 0;
  if (!ReadFileStart(idx, kProbeSize, text, &err)) return 0;
  Tsubidx_header header;
  const char* cursor = text.data();
  return parse_idx_header(header, cursor, text.data() + text.size()) ? AVPROBE_SCORE_MAX : 0;
}

const TZelInputFormat& SubidxDemuxerRecord() {
  // One shared record for the whole process; its factory makes a new demuxer, with its own cursor
  // and file, on each call.
  static const TZelInputFormat record{
      "SUBIDX",
      "SUB IDX Demuxer",
      AVFMT_SHOW_IDS | AVFMT_TS_DISCONT,
      "",
      SubidxProbe,
      []() -> std::unique_ptr<IZelDemuxer> { return std::make_unique<TSubidxDemuxer>(); }};
  return record;
}

}  // namespace zel
