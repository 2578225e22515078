#include "dvd/dvd_demuxer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <numeric>

#include "dvd/ifo.h"
#include "dvd/pgc_table.h"
#include "dvd/vsc_dvd_vtst.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/component_registry.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/pes_reader.h"
#include "ffmpeg/records.h"
#include "foundation/iso639.h"
#include "foundation/rtl/format.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"
#include "streams/file_system_wrapper.h"
#include "streams/image_tree.h"

namespace zel {

using dvd_title::TPlaybackEntry;

namespace {

constexpr int64_t kNoTime = AV_NOPTS_VALUE;
constexpr uint16_t kUnlimitedErrors = 65535;  // read errors never mark the stream corrupted
constexpr int kSoundProbePayloads = 512;      // PES payloads read at open to describe the sound

uint32_t RB32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t RB16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
int Bcd(uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

std::string Upper(std::string t) {
  for (char& c : t) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}
std::string UpperExtension(const std::string& path) {
  return Upper(std::filesystem::path(path).extension().string());
}

std::string PlainName(const std::string& name) {
  std::string n = name;
  if (n.rfind(kZelUtfPrefix, 0) == 0) n.erase(0, std::strlen(kZelUtfPrefix));
  if (n.rfind("utf8:", 0) == 0) n.erase(0, 5);
  return n;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The existing file of that name in the name's folder, matched without case.
std::string Existing(const std::string& path) {
  if (FileExists(path)) return path;
  const std::filesystem::path p(path);
  return ResolveInFolder(p.parent_path().string(), p.filename().string());
}

// Steps over the pack header at pos: MPEG-2 (14 bytes and stuffing) or MPEG-1 (12 bytes).
// -1 when it does not fit.
int SkipPackHeader(const uint8_t* s, int size, int pos) {
  if (pos + 5 > size) return -1;
  if ((s[pos + 4] >> 6) == 1) {
    if (pos + 14 > size) return -1;
    const int next = pos + 14 + (s[pos + 13] & 7);
    return next <= size ? next : -1;
  }
  return pos + 12 <= size ? pos + 12 : -1;
}

// Calls visit(start_code, pos, packet_end) for each packet after the pack header, stopping at
// the first that does not fit the sector or when visit answers true.
template <class Visit>
bool WalkPackets(const uint8_t* s, int size, Visit visit) {
  int pos = 0;
  while (pos + 4 <= size) {
    if (s[pos] != 0 || s[pos + 1] != 0 || s[pos + 2] != 1) return false;
    const uint32_t code = 0x100u | s[pos + 3];
    if (code == 0x1BA) {
      pos = SkipPackHeader(s, size, pos);
      if (pos < 0) return false;
      continue;
    }
    if (code < 0x1BB || pos + 6 > size) return false;
    const int end = pos + 6 + RB16(s + pos + 4);
    if (end > size) return false;  // a length past the pack: the rest is not to be trusted
    if (visit(code, pos, end)) return true;
    pos = end;
  }
  return false;
}

}  // namespace

// --- pack parsing

uint32_t DvdTimeCodeToFrames(const uint8_t b[4], uint8_t& fps) {
  fps = (b[3] >> 6) == 1 ? 25 : 30;
  return uint32_t(((Bcd(b[0]) * 60 + Bcd(b[1])) * 60 + Bcd(b[2])) * fps + Bcd(b[3] & 0x3F));
}

bool ParseDvdNavPack(const uint8_t* sector, int size, TDvdNavPack& nav) {
  bool any = false;
  WalkPackets(sector, size, [&](uint32_t code, int pos, int end) {
    if (code != 0x1BF || pos + 7 > end) return false;
    const uint8_t* d = sector + pos + 7;  // after the sub-stream byte
    const int n = end - pos - 6;          // the packet's length field
    if (sector[pos + 6] == 0 && n >= 980) {
      nav.start_presentation_time = RB32(d + 12);
      nav.end_presentation_time = RB32(d + 16);
      nav.cell_elapsed_time = DvdTimeCodeToFrames(d + 24, nav.fps);
      any = true;
    } else if (sector[pos + 6] == 1 && n >= 1018) {
      nav.vobu_end = RB32(d + 8);
      nav.vob_id = RB16(d + 24);
      nav.cell_id = d[27];
      nav.has_dsi = true;
      any = true;
    }
    return false;
  });
  return any;
}

bool ParseDvdPes(const uint8_t* sector, int size, TDvdPes& pes) {
  return WalkPackets(sector, size, [&](uint32_t code, int pos, int end) {
    if (code != 0x1BD && code != 0x1E0 && (code < 0x1C0 || code > 0x1C7)) return false;
    if (pos + 9 > end) return false;
    const uint8_t flags = sector[pos + 6];
    if ((flags >> 6) != 2) return false;  // an MPEG-1 style header in a damaged VOB: skipped
    const uint8_t ptsdts = sector[pos + 7] >> 6;
    const int h = sector[pos + 8];
    const int payload = pos + 9 + h;
    if (payload > end) return false;
    pes = TDvdPes{};
    pes.start_code = code;
    if ((ptsdts == 2 && h >= 5) || (ptsdts == 3 && h >= 10)) pes.pts = pts33_from_bytes(sector + pos + 9);
    if (ptsdts == 3 && h >= 10) pes.dts = pts33_from_bytes(sector + pos + 14);
    pes.payload_offset = payload;
    pes.payload_size = end - payload;
    return true;
  });
}

// --- playback list

int TPlaybackEntry::add_vobus(const TVOBU_Address_Map& vobu_map) {
  const int n = vobu_map.Empty() ? 0 : vobu_map.Count();
  for (int i = 0; i < n; ++i) {
    if (!vobu_map.Fits(4 + 4 * int64_t{i}, 4)) break;
    const uint32_t s = vobu_map.VOBUStartingSectorWithinVob(i);
    if (s > last_sector) break;
    if (s >= first_sector) vobu_sectors.push_back(s);
  }
  vobu_sectors.shrink_to_fit();
  return int(vobu_sectors.size());
}

uint32_t TPlaybackEntry::GetStartSectorOfVobuAt(int64_t target_time) const {
  if (vobu_sectors.empty()) return first_sector;
  const int64_t n = int64_t(vobu_sectors.size());
  int64_t index = playback_time ? target_time * n / playback_time : 0;
  index = std::clamp<int64_t>(index, 0, n - 1);
  return vobu_sectors[size_t(index)];
}

bool TPlaybackList::find(int64_t ts, int& cell_num, uint32_t& start_sector) const {
  for (size_t i = 0; i < cells.size(); ++i) {
    const int64_t t = ts - cells[i].start_time;
    // A cell's still time, up to the next cell's start, belongs to it too.
    const int64_t span = (i + 1 < cells.size() ? cells[i + 1].start_time : total_time) - cells[i].start_time;
    if (t < 0 || t > std::max<int64_t>(cells[i].playback_time, span)) continue;
    cell_num = int(i);
    start_sector = cells[i].GetStartSectorOfVobuAt(t);
    return true;
  }
  return false;
}

void BuildPlaybackList(const TVscDvdVtst& title, const TVOBU_Address_Map* vobu_map, double rate,
                       TPlaybackList& list) {
  list.cells.clear();
  int64_t running = 0;
  for (int i = 0; i < title.Cells.Count(); ++i) {
    const TVscDvdCell& c = *title.Cells.Item(i);
    TPlaybackEntry e;
    e.start_time = running;
    e.playback_time = uint32_t(std::max(c.PlayBackTime, 0));
    e.first_sector = uint32_t(c.EntryVobuSector);
    e.last_sector = uint32_t(c.LastVobuEnd);
    e.vob_id = c.VobId;
    e.cell_id = c.CellId;
    if (vobu_map) e.add_vobus(*vobu_map);
    running += e.playback_time + std::nearbyint(c.StillTime * rate);
    list.cells.push_back(std::move(e));
  }
  list.total_time = running;
}

void BuildPlaybackList(TPGC_Table& pgc, const TVOBU_Address_Map* vobu_map, TPlaybackList& list) {
  list.cells.clear();
  const int count = pgc.NumberOfCells();
  int64_t running = 0;
  int angle = 0;
  // Links may loop or lead into a skipped angle: the walk takes at most twice the cell count
  // of steps.
  for (int c = 0, steps = 0; c < count && int(list.cells.size()) <= count && steps < 2 * count; ++steps) {
    const uint8_t type = pgc.CpiCellType(c);
    bool add = true;
    if (type & 0x10) {
      const uint8_t pos = type & 0xC0;
      angle = pos == 0x40 || pos == 0x00 ? 1 : angle + 1;
      if (list.used_angle == 0) list.used_angle = uint8_t(angle);
      add = angle == list.used_angle;
    } else {
      angle = 0;
    }
    if (add) {
      TPlaybackEntry e;
      e.start_time = running;
      e.playback_time = pgc.CpiCellPlaybackTime(c);
      e.first_sector = pgc.CpiFirstVOBUStartSector(c);
      e.last_sector = pgc.CpiLastVOBUEndSector(c);
      e.vob_id = pgc.CpoVobID(c);
      e.cell_id = pgc.CpoCellID(c);
      if (vobu_map) e.add_vobus(*vobu_map);
      running += e.playback_time;
      list.cells.push_back(std::move(e));
    }
    int next = c + 1;
    const uint8_t command = pgc.CpiCellCommandNumber(c);
    if (command != 0 && pgc.OffsetToCommand() != 0 && command <= pgc.CtNumberOfCellCommands()) {
      const uint8_t* b = pgc.CtCellCommandsbytes(command - 1);
      if (b[0] == 0x20 && b[7] >= 1 && b[7] < count) next = b[7] - 1;
    }
    c = next;
  }
  list.total_time = running;
}

std::string DvdIfoNameOf(const std::string& name) {
  const std::string n = PlainName(name);
  const std::string ext = UpperExtension(n);
  std::string ifo;
  if (ext == ".VOB") {
    const bool numbered = n.size() >= 6 && n[n.size() - 6] == '_';
    const std::string stem = numbered ? n.substr(0, n.size() - 5) : n.substr(0, n.size() - 4);
    ifo = Existing(stem + (numbered ? "0.IFO" : ".IFO"));
    if (ifo.empty()) ifo = Existing(stem + (numbered ? "0.BUP" : ".BUP"));
  } else if (ext == ".IFO" || ext == ".BUP") {
    ifo = Existing(n);
  }
  return ifo;
}

// --- the demultiplexer

namespace {

struct TVobuEntry {
  uint32_t start_sector = 0;
  int64_t cur_sector = 0;  // may step one past a 32-bit sector
  int64_t last_sector = -1;
  TDvdNavPack nav;
};

// Cuts one stream's PES payloads into whole frames with the parser the registry finds for its
// codec (own parsers first). A frame takes the times of the PES its first byte came in. A PES
// often holds several small pictures and times only the first: the video frames after it get
// the decoding time that follows on (frame_time a frame, in the stream's time base), so the
// decoder's pictures never fall back to guessed times a tick apart.
class TFrameCutter {
 public:
  TFrameCutter(const AVCodecParameters* par, int stream_index, AVRational time_base, int64_t frame_time)
      : FStreamIndex(stream_index), FTimeBase(time_base), FFrameTime(frame_time) {
    const TParserRef ref = find_parser(par->codec_id);
    if (!ref) return;
    FAvctx = avcodec().avcodec_alloc_context3(nullptr);
    if (!FAvctx) return;
    avcodec().avcodec_parameters_to_context(FAvctx, par);
    if (ref.own && ref.own->create) FOwn = ref.own->create();
    else FFf = avcodec().av_parser_init(par->codec_id);
  }
  ~TFrameCutter() {
    if (FFf) avcodec().av_parser_close(FFf);
    if (FAvctx) avcodec().avcodec_free_context(&FAvctx);
  }
  TFrameCutter(const TFrameCutter&) = delete;
  TFrameCutter& operator=(const TFrameCutter&) = delete;
  bool active() const { return FOwn || FFf; }

  // Feeds one payload (null at the end of the title) and queues the frames that complete.
  int feed(const uint8_t* data, int size, int64_t pts, int64_t dts, int64_t pos, std::deque<AVPacket*>& out) {
    if (pts != AV_NOPTS_VALUE && FPendingPts == AV_NOPTS_VALUE) FPendingPts = pts, FPendingDts = dts, FPendingPos = pos;
    for (int used = 0, guard = 0; (size == 0 || used < size) && guard < 100000; ++guard) {
      const uint8_t* frame = nullptr;
      int frame_size = 0;
      const int n = FOwn ? FOwn->parse(FAvctx, &frame, &frame_size, data ? data + used : nullptr, size - used, pts, dts, pos)
                         : avcodec().av_parser_parse2(FFf, FAvctx, const_cast<uint8_t**>(&frame), &frame_size,
                                                      data ? data + used : nullptr, size - used, pts, dts, pos);
      if (n < 0) return n;
      used += n;
      pts = dts = AV_NOPTS_VALUE;  // the times belong to the first frame only
      if (frame_size > 0) {
        AVPacket* pkt = avcodec().av_packet_alloc();
        if (!pkt || avcodec().av_new_packet(pkt, frame_size) < 0) {
          avcodec().av_packet_free(&pkt);
          return AVERROR(ENOMEM);
        }
        std::memcpy(pkt->data, frame, size_t(frame_size));
        pkt->stream_index = FStreamIndex;
        if (FFf) {
          pkt->pts = FFf->pts, pkt->dts = FFf->dts, pkt->pos = FFf->pos;
          if (FFf->key_frame == 1 || FAvctx->codec_type == AVMEDIA_TYPE_AUDIO) pkt->flags |= AV_PKT_FLAG_KEY;
          if (FFrameTime > 0) follow_on(pkt, FFf->repeat_pict);
          if (FAvctx->codec_type == AVMEDIA_TYPE_AUDIO) time_sound(pkt, FFf->duration);
        } else {
          pkt->pts = FPendingPts, pkt->dts = FPendingDts, pkt->pos = FPendingPos;
          pkt->flags |= AV_PKT_FLAG_KEY;
          FPendingPts = FPendingDts = AV_NOPTS_VALUE;
        }
        out.push_back(pkt);
      }
      if (size == 0 && frame_size == 0) break;  // drained
      if (n == 0 && frame_size == 0 && size != 0) break;
    }
    return 0;
  }

 private:
  // A picture's decoding time: its own, else the one after the picture before; its duration
  // from the frame time and the parser's count in fields less one (1 for a plain frame, more
  // for a repeated field or frame).
  void follow_on(AVPacket* pkt, int repeat_pict) {
    if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = FNextDts;
    pkt->duration = FFrameTime * (1 + std::clamp(repeat_pict, 1, 5)) / 2;
    if (pkt->dts != AV_NOPTS_VALUE) FNextDts = pkt->dts + pkt->duration;
  }

  // A sound frame lasts the samples the parser counted in it, at the rate it found (a frame
  // after the first of a PES has no time of its own).
  void time_sound(AVPacket* pkt, int samples) const {
    if (samples > 0 && FAvctx->sample_rate > 0)
      pkt->duration = avutil().av_rescale_q(samples, AVRational{1, FAvctx->sample_rate}, FTimeBase);
  }

  int FStreamIndex;
  AVRational FTimeBase;
  int64_t FFrameTime;  // stream time base units; 0: no follow-on times (not video)
  int64_t FNextDts = AV_NOPTS_VALUE;
  AVCodecContext* FAvctx = nullptr;
  std::unique_ptr<IZelParser> FOwn;
  AVCodecParserContext* FFf = nullptr;
  int64_t FPendingPts = AV_NOPTS_VALUE, FPendingDts = AV_NOPTS_VALUE, FPendingPos = -1;
};

// Joins the packets of one sub-picture unit: a unit longer than a pack's payload goes on in the
// following packs of its stream, without times of their own. Its first two bytes declare its
// length, which bounds what is gathered (the field is 16 bits, so never past 64 KiB). A unit cut
// short by the next one, or by the end of the title, is dropped with one log line.
class TSpuJoiner {
 public:
  static constexpr int kMaxUnitSize = 0xFFFF;

  // Takes one packet (consumed); a whole unit, when one completes, is appended to out.
  int feed(AVFormatContext* s, AVPacket* pkt, std::deque<AVPacket*>& out) {
    const uint8_t* data = pkt->data;
    const int size = pkt->size;
    if (pkt->pts != AV_NOPTS_VALUE || FDeclared == 0) {
      // A unit begins here: its packet is the one that carries a time.
      if (pkt->pts == AV_NOPTS_VALUE) return 0;  // the rest of a unit whose start was not read
      drop_incomplete(s);
      if (size < 2) return 0;
      const int declared = data[0] << 8 | data[1];
      if (declared <= size || declared > kMaxUnitSize) {
        // Whole in one packet, or a length no unit has: the decoder judges it as it stands.
        AVPacket* whole = avcodec().av_packet_clone(pkt);
        if (!whole) return AVERROR(ENOMEM);
        out.push_back(whole);
        return 0;
      }
      FDeclared = declared;
      FUnit.assign(data, data + size);
      FPts = pkt->pts;
      FDts = pkt->dts;
      FPos = pkt->pos;
      FStreamIndex = pkt->stream_index;
      return 0;
    }
    const size_t take = std::min<size_t>(size_t(size), size_t(FDeclared) - FUnit.size());
    FUnit.insert(FUnit.end(), data, data + take);
    if (FUnit.size() < size_t(FDeclared)) return 0;
    AVPacket* whole = avcodec().av_packet_alloc();
    if (!whole || avcodec().av_new_packet(whole, FDeclared) < 0) {
      avcodec().av_packet_free(&whole);
      forget();
      return AVERROR(ENOMEM);
    }
    std::memcpy(whole->data, FUnit.data(), FUnit.size());
    whole->pts = FPts;
    whole->dts = FDts;
    whole->pos = FPos;
    whole->stream_index = FStreamIndex;
    whole->flags |= AV_PKT_FLAG_KEY;
    out.push_back(whole);
    forget();
    return 0;
  }
  // The end of the title.
  void finish(AVFormatContext* s) { drop_incomplete(s); }

 private:
  void drop_incomplete(AVFormatContext* s) {
    if (FDeclared == 0) return;
    av_log_text(s, AV_LOG_WARNING,
                "DVD sub-picture unit dropped incomplete: " + std::to_string(FUnit.size()) + " of " +
                    std::to_string(FDeclared) + " bytes\n");
    forget();
  }
  void forget() {
    FDeclared = 0;
    FUnit.clear();
  }

  int FDeclared = 0;           // bytes of the unit being gathered, 0 when none
  std::vector<uint8_t> FUnit;  // gathered so far
  int64_t FPts = AV_NOPTS_VALUE, FDts = AV_NOPTS_VALUE, FPos = -1;
  int FStreamIndex = 0;
};

class TDvdDemuxer : public IZelDemuxer {
 public:
  ~TDvdDemuxer() override {
    clear_frames();
    if (FPool) avutil().av_buffer_pool_uninit(&FPool);
  }
  int read_header(AVFormatContext* s, const TFFOptions& options) override {
    try {
      return open_input(s, options);
    } catch (const std::exception& e) {
      // A table of the information file that does not fit it.
      return fail(s, AVERROR(EINVAL), e.what());
    }
  }
  int read_packet(AVFormatContext* s, AVPacket* pkt) override;
  int read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) override;

 private:
  int fail(AVFormatContext* s, int code, const char* text) {
    av_log_text(s, AV_LOG_ERROR, std::string(text) + "\n");
    return code;
  }
  int open_input(AVFormatContext* s, const TFFOptions& options);
  // One PES payload of the title, or AVERROR_EOF / AVERROR(EPIPE).
  int read_payload(AVFormatContext* s, AVPacket* pkt);
  void clear_frames();
  void reset_cutters(AVFormatContext* s);
  bool read_sector(int64_t sector);
  // Finds the navigation pack from start_sector on, not past limit.
  bool read_navigation_pack(uint32_t start_sector, int64_t limit);
  // VOBUs of other cells (another angle of an interleaved block) are stepped over whole.
  void skip_foreign_vobu(const TPlaybackEntry& entry) {
    if (FVobu.nav.vob_id != entry.vob_id || FVobu.nav.cell_id != entry.cell_id) FVobu.cur_sector = FVobu.last_sector + 1;
  }
  void add_streams(AVFormatContext* s);
  void probe_sound(AVFormatContext* s);
  AVStream* new_stream(AVFormatContext* s, int id, AVMediaType type, AVCodecID codec);
  void add_lpcm(AVStream* st, uint8_t quantization, uint8_t sample_rate, int channels);
  void add_language(AVStream* st, const std::string& code);

  std::shared_ptr<TVscDvdVtst> FTitle;
  std::unique_ptr<TImageTree> FTree;  // an image opened without a title
  std::unique_ptr<TIfo> FIfo;
  TPGC_Table* FPgc = nullptr;  // borrowed from FIfo
  std::unique_ptr<TZelIOContext> FIo;
  TPlaybackList FList;
  AVRational FFrameTime{1, 25};
  TVobuEntry FVobu;
  int FCell = 0;
  bool FWide = false;
  bool FPal = true;
  AVBufferPool* FPool = nullptr;
  std::vector<std::unique_ptr<TFrameCutter>> FCutters;  // by stream index; null: sent as read
  std::vector<std::unique_ptr<TSpuJoiner>> FJoiners;    // by stream index: sub-picture streams
  std::deque<AVPacket*> FFrames;                         // owned: whole frames ready
  bool FDrained = false;
  uint8_t FSector[kDvdSectorSize];
};

bool TDvdDemuxer::read_sector(int64_t sector) {
  AVIOContext* pb = FIo->pb();
  if (avformat().avio_seek(pb, sector * kDvdSectorSize, SEEK_SET) < 0) return false;
  return avformat().avio_read(pb, FSector, kDvdSectorSize) == kDvdSectorSize;
}

bool TDvdDemuxer::read_navigation_pack(uint32_t start_sector, int64_t limit) {
  for (int64_t sector = start_sector; sector <= limit; ++sector) {
    if (!read_sector(sector)) return false;
    TDvdNavPack nav;
    if (!ParseDvdNavPack(FSector, kDvdSectorSize, nav) || !nav.complete()) continue;
    FVobu.nav = nav;
    FVobu.start_sector = uint32_t(sector);
    FVobu.cur_sector = sector + 1;
    // An end short of the navigation pack or past the cell is clamped to the cell.
    FVobu.last_sector = std::min<int64_t>(sector + int64_t{nav.vobu_end}, limit);
    FVobu.last_sector = std::max<int64_t>(FVobu.last_sector, sector);
    return true;
  }
  return false;
}

AVStream* TDvdDemuxer::new_stream(AVFormatContext* s, int id, AVMediaType type, AVCodecID codec) {
  AVStream* st = avformat().avformat_new_stream(s, nullptr);
  if (!st) return nullptr;
  st->id = id;
  st->time_base = AVRational{1, 90000};
  st->pts_wrap_bits = 33;
  st->codecpar->codec_type = type;
  st->codecpar->codec_id = codec;
  return st;
}

void TDvdDemuxer::add_lpcm(AVStream* st, uint8_t quantization, uint8_t sample_rate, int channels) {
  AVCodecParameters* par = st->codecpar;
  par->sample_rate = (sample_rate + 1) * 48000;
  par->bits_per_coded_sample = quantization * 4 + 16;
  if (par->bits_per_coded_sample == 16) {
    par->codec_id = AV_CODEC_ID_PCM_S16BE;
    par->format = AV_SAMPLE_FMT_S16;
  }
  par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  par->ch_layout.nb_channels = channels;
  par->bit_rate = int64_t{channels} * par->sample_rate * par->bits_per_coded_sample;
}

void TDvdDemuxer::add_language(AVStream* st, const std::string& code) {
  const TIso639Entry& row = Iso639EntryOfCode(code);
  metadata_set(&st->metadata, "language", &row == &Iso639Table()[0] ? "" : row.Code3);
}

void TDvdDemuxer::add_streams(AVFormatContext* s) {
  const TIFOVideoAttributes& a = FIfo->VTS_VOBS_Attributes();
  int width = a.Width(), height = a.Height(), aspect = a.AspectRatio();
  if (FTitle) {
    width = FTitle->VideoStream.Width;
    height = FTitle->VideoStream.Height;
    aspect = FTitle->VideoStream.AspectRatio;
  }
  FWide = aspect != 0;
  if (AVStream* v = new_stream(s, 0x1E0, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO)) {
    v->codecpar->width = width;
    v->codecpar->height = height;
    int num = aspect == 0 ? 4 * height : aspect == 3 ? 16 * height : height;
    int den = aspect == 0 ? 3 * width : aspect == 3 ? 9 * width : width;
    const int g = std::gcd(num, den);
    if (g > 0) num /= g, den /= g;
    while (num > 255 || den > 255) num = (num + 1) / 2, den = (den + 1) / 2;
    if (num > 0 && den > 0) v->sample_aspect_ratio = v->codecpar->sample_aspect_ratio = AVRational{num, den};
  }

  auto audio = [&](int id, uint8_t coding, uint8_t quantization, uint8_t rate, int channels,
                   const std::string& lang) {
    AVCodecID codec = AV_CODEC_ID_NONE;
    switch (coding) {
      case 0: codec = AV_CODEC_ID_AC3; break;
      case 2:
      case 3: codec = AV_CODEC_ID_MP2; break;
      case 4: codec = AV_CODEC_ID_PCM_DVD; break;
      case 6: codec = AV_CODEC_ID_DTS; break;
      default: return;
    }
    AVStream* st = new_stream(s, id, AVMEDIA_TYPE_AUDIO, codec);
    if (!st) return;
    add_language(st, lang);
    if (codec == AV_CODEC_ID_PCM_DVD) {
      add_lpcm(st, quantization, rate, channels);
      return;
    }
    // The rate and channels the information file declares, until the stream's first frame
    // tells (probe_sound), so that the sound is described and timed before the decoder has
    // seen a frame; AC-3 and MPEG audio frames hold a fixed number of samples (DTS frames are
    // timed by the cutter from the stream).
    AVCodecParameters* par = st->codecpar;
    par->sample_rate = rate == 1 ? 96000 : 48000;
    par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    par->ch_layout.nb_channels = std::clamp(channels, 1, 8);
    par->frame_size = codec == AV_CODEC_ID_AC3 ? 1536 : codec == AV_CODEC_ID_MP2 ? 1152 : 0;
  };
  if (FTitle) {
    for (int i = 0; i < FTitle->AudioStreams.Count(); ++i) {
      const TVscDvdAudioStream& t = *FTitle->AudioStreams.Item(i);
      if (t.Enabled == hdcsNo || t.PID == 0xFFFF) continue;
      audio(t.PID, t.CodingMode, t.Quantization, t.SampleRate, t.ChannelCount, t.Language);
    }
  } else {
    const int n = std::min<int>(a.NumberOfAudioStreams(), TIFOVideoAttributes::MAX_AUDIO_STREAMS);
    for (int i = 0; i < n; ++i) {
      if (!FPgc->AscStreamAvailable(i)) continue;
      const int k = FPgc->AscSubStreamNumber(i);
      static constexpr int kBase[8] = {0x80, -1, 0x1C0, 0x1C0, 0xA0, -1, 0x88, -1};
      const uint8_t coding = a.AudioCodingMode(i);
      if (kBase[coding] < 0) continue;
      audio(kBase[coding] + k, coding, a.AudioQuantization(i), a.AudioSampleRate(i), a.AudioChannelcount(i),
            a.AudioLanguage(i));
    }
  }

  // The chain's palette, each entry turned from 0, Y, Cr, Cb into blue, green, red, 0.
  uint8_t palette[64] = {};
  if (FPgc && FPgc->Fits(164, 64)) {
    std::memcpy(palette, FPgc->ClutAddress(), 64);
    for (int i = 0; i < 16; ++i) {
      uint8_t bgr[3];
      YCrCbToBGR(palette + 4 * i, bgr);
      palette[4 * i] = bgr[0], palette[4 * i + 1] = bgr[1], palette[4 * i + 2] = bgr[2], palette[4 * i + 3] = 0;
    }
  }
  auto subtitle = [&](int id, const std::string& lang) {
    for (AVStream* st : streams_of(s))
      if (st->id == id) return;
    AVStream* st = new_stream(s, id, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE);
    if (!st) return;
    add_language(st, lang);
    st->codecpar->width = 720;
    st->codecpar->height = FPal ? 576 : 480;
    st->codecpar->extradata = static_cast<uint8_t*>(avutil().av_mallocz(64 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (st->codecpar->extradata) {
      std::memcpy(st->codecpar->extradata, palette, 64);
      st->codecpar->extradata_size = 64;
    }
  };
  if (FTitle) {
    for (int i = 0; i < FTitle->PGStreams.Count(); ++i) {
      const TVscDvdPgStream& t = *FTitle->PGStreams.Item(i);
      if (t.Enabled == hdcsNo) continue;
      subtitle(0x20 + (FWide ? t.WideStream : t.ForThirdsStream), t.Language);
    }
  } else {
    const int n = std::min<int>(a.NumberOfsubpicStreams(), TIFOVideoAttributes::MAX_SUB_STREAMS);
    for (int i = 0; i < n; ++i) subtitle(0x20 + i, a.SubLanguage(i));
  }
}

int TDvdDemuxer::open_input(AVFormatContext* s, const TFFOptions& options) {
  if (auto o = options.object<TDvdPlaylistOption>("dvd_playlist")) FTitle = o->Title;
  int vts = 1;
  for (const TFFOptionLine& l : options.lines)
    if (l.name() == "vts" && !l.object) vts = std::clamp(std::atoi(l.value().c_str()), 0, 65535);

  // The path: a protocol prefix ends at a ":" from the third character on.
  std::string path = s->url ? s->url : "";
  if (const size_t colon = path.find(':', 2); colon != std::string::npos) path.erase(0, colon + 1);
  const bool iso = UpperExtension(path) == ".ISO";

  FIfo = std::make_unique<TIfo>();
  std::unique_ptr<TFileCluster> cluster;
  std::string ifoPath;
  if (iso) {
    TImageTree* tree = nullptr;
    std::string name;
    if (FTitle) {
      tree = FTitle->LocalImageTree();
      name = FTitle->PhysicalSourcePath;
      vts = FTitle->BigIndex;
    } else {
      FTree = std::make_unique<TImageTree>();
      if (FTree->ReadIso(path)) tree = FTree.get();
      name = Format("VTS_%.2d_0.IFO", {vts});
    }
    TFileEntry* e = tree ? tree->FindAnyFileEntry(std::filesystem::path(name).filename().string()) : nullptr;
    if (std::unique_ptr<TStream> st = e ? e->GetMediaReadStream() : nullptr) {
      FIfo->LoadFromStream(*st);
      FIfo->SetTsIndex(uint8_t(vts));
    }
    ifoPath = path;
    if (FIfo->GoodIFO()) cluster = TFileCluster::CreateVobCluster(WrapImageTree(tree), vts, false);
  } else {
    ifoPath = FTitle ? FTitle->DemuxerPath() : DvdIfoNameOf(path);
    if (!ifoPath.empty()) FIfo->LoadFromFile(ifoPath);
    if (FIfo->GoodIFO()) cluster = TFileCluster::CreateVobSetReaderCluster(ifoPath, false);
  }
  if (!FIfo->GoodIFO()) return fail(s, AVERROR(EINVAL), "invalid IFO/BUP file");
  metadata_set(&s->metadata, "ifo", ifoPath);
  const TIFOVideoAttributes& attributes = FIfo->TsIndex() == 0 ? FIfo->VMG_VOBS_Attributes() : FIfo->VTS_VOBS_Attributes();
  const int width = attributes.Empty() ? 0 : attributes.Width();
  if (width != 352 && width != 720 && width != 704)
    return fail(s, AVERROR(EINVAL), "IFO file contain invalid video attributes. It is not reasonable to continue.");
  if (!cluster || cluster->Count() == 0) return fail(s, AVERROR(EIO), "Unable to load VOB file set. Can't continue.");
  if (cluster->Count() > 1) {
    metadata_set(&s->metadata, "file_cluster", std::to_string(cluster->Count()));
    for (int i = 0; i < cluster->Count(); ++i)
      metadata_set(&s->metadata, "file" + std::to_string(i + 1), cluster->GetFiles(i)->FileName());
  }
  auto stream = TFileCluster::GetReadStream(TOwnedOrBorrowed<TFileCluster>(std::move(cluster)), kUnlimitedErrors);
  if (!stream) return fail(s, AVERROR(EIO), "Unable to load VOB file set. Can't continue.");
  FIo = TZelIOContext::Create(std::move(stream), false);
  if (!FIo) return AVERROR(ENOMEM);
  s->pb = FIo->pb();

  FPal = FIfo->VTS_VOBS_Attributes().Standard() == 1;
  FFrameTime = FPal ? AVRational{1, 25} : AVRational{1001, 30000};
  TTitle_Program_Chain_Table& chains = FIfo->VTS_PGCI_Table();
  const TVOBU_Address_Map* map = FIfo->VTS_VOBU_ADMAP_Table().Empty() ? nullptr : &FIfo->VTS_VOBU_ADMAP_Table();
  {
    if (FTitle) {
      if (FTitle->LittleIndex >= 1 && FTitle->LittleIndex <= chains.Count()) FPgc = chains.VTS_PGC(FTitle->LittleIndex - 1);
      BuildPlaybackList(*FTitle, map, FPal ? 25.0 : 30000.0 / 1001.0, FList);
      if (FList.cells.empty() || FTitle->DurationInSeconds() == 0)
        return fail(s, AVERROR(EINVAL), "Empty PGC passed. There is nothing to demux.");
    } else {
      if (chains.Count() == 0) return fail(s, AVERROR(EINVAL), "demux menu not yet implemented");
      FPgc = chains.VTS_PGC(0);
      FList.used_angle = 1;
      if (FPgc->NumberOfCells() == 0 || FPgc->NumberOfPrograms() == 0 || FPgc->PlaybackTime() == 0)
        return fail(s, AVERROR(EINVAL), "Empty PGC passed. There is nothing to demux.");
      BuildPlaybackList(*FPgc, map, FList);
      if (FList.cells.empty()) return fail(s, AVERROR(EINVAL), "Empty PGC passed. There is nothing to demux.");
    }
  }
  // The duration in the timestamps' own frame time (1001/30000 s for NTSC).
  s->duration = avutil().av_rescale_q(FList.total_time, FFrameTime, AVRational{1, AV_TIME_BASE});

  FCell = 0;
  const TPlaybackEntry& first = FList.cells[0];
  if (!read_navigation_pack(first.first_sector, first.last_sector))
    return fail(s, AVERROR(EINVAL), "unable to read 1st navigation pack. It is not reasonable to continue.");
  skip_foreign_vobu(first);

  add_streams(s);
  for (size_t i = 0; i < FList.cells.size(); ++i) {
    auto* ch = static_cast<AVChapter*>(avutil().av_mallocz(sizeof(AVChapter)));
    void* grown = ch ? avutil().av_realloc(s->chapters, (s->nb_chapters + 1) * sizeof(AVChapter*)) : nullptr;
    if (!grown) {
      avutil().av_free(ch);
      break;
    }
    s->chapters = static_cast<AVChapter**>(grown);
    ch->id = int64_t(i) + 1;
    ch->time_base = FFrameTime;
    ch->start = FList.cells[i].start_time;
    ch->end = FList.cells[i].end_time();
    s->chapters[s->nb_chapters++] = ch;
  }
  FPool = avutil().av_buffer_pool_init(kDvdSectorSize + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
  if (!FPool) return AVERROR(ENOMEM);
  reset_cutters(s);
  probe_sound(s);
  return 0;
}

void TDvdDemuxer::probe_sound(AVFormatContext* s) {
  // The first frame of each sound stream, decoded, tells its rate and channels where the
  // information file's word may be wrong (authoring tools declare DTS as six channels whatever
  // it holds). A bounded read from the title's start, which is then read again from the start.
  const TAvcodecApi& c = avcodec();
  std::vector<AVCodecContext*> decoders(s->nb_streams, nullptr);  // owned; null: known or not probed
  int missing = 0;
  for (AVStream* st : streams_of(s)) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !FCutters[size_t(st->index)]) continue;
    const AVCodec* codec = c.avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* d = codec ? c.avcodec_alloc_context3(codec) : nullptr;
    if (d && (c.avcodec_parameters_to_context(d, st->codecpar) < 0 || c.avcodec_open2(d, codec, nullptr) < 0))
      c.avcodec_free_context(&d);
    if (d) decoders[size_t(st->index)] = d, ++missing;
  }
  AVPacket* pkt = c.av_packet_alloc();
  AVFrame* frame = avutil().av_frame_alloc();
  for (int n = 0; pkt && frame && missing > 0 && n < kSoundProbePayloads; ++n) {
    const int r = read_payload(s, pkt);
    if (r == AVERROR(EPIPE)) continue;
    if (r < 0) break;
    const size_t i = size_t(pkt->stream_index);
    if (decoders[i]) FCutters[i]->feed(pkt->data, pkt->size, pkt->pts, pkt->dts, pkt->pos, FFrames);
    c.av_packet_unref(pkt);
    for (AVPacket* cut : FFrames) {
      AVCodecContext*& d = decoders[size_t(cut->stream_index)];
      if (!d || c.avcodec_send_packet(d, cut) < 0 || c.avcodec_receive_frame(d, frame) < 0) continue;
      if (frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0) {
        AVCodecParameters* par = s->streams[cut->stream_index]->codecpar;
        par->sample_rate = frame->sample_rate;
        par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        par->ch_layout.nb_channels = frame->ch_layout.nb_channels;
        c.avcodec_free_context(&d);
        --missing;
      }
      avutil().av_frame_unref(frame);
    }
    clear_frames();
  }
  avutil().av_frame_free(&frame);
  c.av_packet_free(&pkt);
  for (AVCodecContext*& d : decoders)
    if (d) c.avcodec_free_context(&d);
  FCell = 0;
  const TPlaybackEntry& first = FList.cells[0];
  if (read_navigation_pack(first.first_sector, first.last_sector)) skip_foreign_vobu(first);
  reset_cutters(s);
}

int TDvdDemuxer::read_payload(AVFormatContext* s, AVPacket* pkt) {
  for (;;) {
    if (FCell >= int(FList.cells.size())) return AVERROR_EOF;
    const TPlaybackEntry& entry = FList.cells[size_t(FCell)];
    if (FVobu.cur_sector > FVobu.last_sector) {
      // The VOBU is finished: the next one of the cell, or the next cell.
      if (FVobu.cur_sector >= entry.first_sector && FVobu.cur_sector <= entry.last_sector) {
        if (!read_navigation_pack(uint32_t(FVobu.cur_sector), entry.last_sector)) {
          // Lost: the rest of the cell goes, reading resumes with the next one.
          FVobu.cur_sector = int64_t{entry.last_sector} + 1;
          FVobu.last_sector = entry.last_sector;
          return AVERROR(EPIPE);
        }
        skip_foreign_vobu(entry);
        continue;
      }
      if (++FCell >= int(FList.cells.size())) return AVERROR_EOF;
      FVobu.cur_sector = FList.cells[size_t(FCell)].first_sector;
      FVobu.last_sector = FVobu.cur_sector - 1;
      continue;
    }
    const int64_t sector = FVobu.cur_sector++;
    if (!read_sector(sector)) {
      FCell = int(FList.cells.size());
      return AVERROR_EOF;
    }
    TDvdPes pes;
    if (!ParseDvdPes(FSector, kDvdSectorSize, pes)) continue;
    int offset = pes.payload_offset, size = pes.payload_size;
    int id = -1;
    bool mpeg_audio = false;
    AVStream* target = nullptr;
    if (pes.start_code == 0x1E0) {
      target = s->nb_streams > 0 ? s->streams[0] : nullptr;
    } else if (pes.start_code >= 0x1C0 && pes.start_code <= 0x1C7) {
      mpeg_audio = true;
      for (unsigned i = 1; i < s->nb_streams && !target; ++i)
        if (uint32_t(s->streams[i]->id) == pes.start_code || uint32_t(s->streams[i]->id) == (pes.start_code & 0xFF))
          target = s->streams[i];
    } else {
      if (size < 1) continue;
      id = FSector[offset];
      for (unsigned i = 1; i < s->nb_streams && !target; ++i) {
        AVStream* st = s->streams[i];
        if (st->id != id) continue;
        int skip = 0;
        switch (st->codecpar->codec_id) {
          case AV_CODEC_ID_PCM_S16BE: skip = 7; break;
          case AV_CODEC_ID_PCM_DVD:
          case AV_CODEC_ID_AC3:
          case AV_CODEC_ID_DTS:
          case AV_CODEC_ID_EAC3: skip = 4; break;
          case AV_CODEC_ID_DVD_SUBTITLE: skip = 1; break;
          default: continue;
        }
        target = st;
        offset += skip;
        size -= skip;
      }
    }
    if (!target || size <= 0) continue;  // an unknown stream, or a payload that is not there

    AVBufferRef* buf = avutil().av_buffer_pool_get(FPool);
    if (!buf) return AVERROR(ENOMEM);
    std::memcpy(buf->data, FSector + offset, size_t(size));
    std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    avcodec().av_packet_unref(pkt);
    pkt->buf = buf;
    pkt->data = buf->data;
    pkt->size = size;
    pkt->stream_index = target->index;
    pkt->pos = sector * kDvdSectorSize;
    // Each VOBU's presentation times move onto the title's time line; one frame is added to
    // all but MPEG audio.
    const int64_t frames = entry.start_time + FVobu.nav.cell_elapsed_time + (mpeg_audio ? 0 : 1);
    const int64_t shift = avutil().av_rescale_q(frames, FFrameTime, target->time_base) - FVobu.nav.start_presentation_time;
    pkt->pts = pkt->dts = kNoTime;
    if (pes.pts != INT64_MIN) pkt->pts = pes.pts + shift;
    if (pes.start_code == 0x1E0) {
      // A PES that times its picture without a decoding time decodes it when it shows it.
      pkt->dts = pes.dts != INT64_MIN ? pes.dts + shift : pkt->pts;
    } else {
      pkt->dts = pkt->pts;
    }
    return 0;
  }
}

void TDvdDemuxer::clear_frames() {
  for (AVPacket*& p : FFrames) avcodec().av_packet_free(&p);
  FFrames.clear();
}

void TDvdDemuxer::reset_cutters(AVFormatContext* s) {
  clear_frames();
  FDrained = false;
  FCutters.clear();
  FJoiners.clear();
  for (AVStream* st : streams_of(s)) {
    const AVCodecID id = st->codecpar->codec_id;
    FJoiners.push_back(id == AV_CODEC_ID_DVD_SUBTITLE ? std::make_unique<TSpuJoiner>() : nullptr);
    const bool whole = id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS ||
                       id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_EAC3;
    const int64_t frame =
        id == AV_CODEC_ID_MPEG2VIDEO ? avutil().av_rescale_q(1, FFrameTime, st->time_base) : 0;
    auto cutter =
        whole ? std::make_unique<TFrameCutter>(st->codecpar, st->index, st->time_base, frame) : nullptr;
    FCutters.push_back(cutter && cutter->active() ? std::move(cutter) : nullptr);
  }
}

int TDvdDemuxer::read_packet(AVFormatContext* s, AVPacket* pkt) {
  for (int guard = 0; guard < 1000000; ++guard) {
    if (!FFrames.empty()) {
      avcodec().av_packet_unref(pkt);
      avcodec().av_packet_move_ref(pkt, FFrames.front());
      avcodec().av_packet_free(&FFrames.front());
      FFrames.pop_front();
      return 0;
    }
    if (FDrained) return AVERROR_EOF;
    const int r = read_payload(s, pkt);
    if (r == AVERROR_EOF) {
      // The end of the title: the cutters give up the frames they still hold.
      FDrained = true;
      for (auto& c : FCutters)
        if (c) c->feed(nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1, FFrames);
      for (auto& j : FJoiners)
        if (j) j->finish(s);
      continue;
    }
    if (r < 0) return r;
    if (size_t(pkt->stream_index) < FJoiners.size() && FJoiners[size_t(pkt->stream_index)]) {
      const int j = FJoiners[size_t(pkt->stream_index)]->feed(s, pkt, FFrames);
      avcodec().av_packet_unref(pkt);
      if (j < 0) return j;
      continue;
    }
    TFrameCutter* cutter = size_t(pkt->stream_index) < FCutters.size() ? FCutters[size_t(pkt->stream_index)].get() : nullptr;
    if (!cutter) return 0;
    const int c = cutter->feed(pkt->data, pkt->size, pkt->pts, pkt->dts, pkt->pos, FFrames);
    avcodec().av_packet_unref(pkt);
    if (c < 0) return c;
  }
  return AVERROR_EOF;
}

int TDvdDemuxer::read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int) {
  const AVRational from = stream_index >= 0 && unsigned(stream_index) < s->nb_streams
                              ? s->streams[stream_index]->time_base
                              : AVRational{1, AV_TIME_BASE};
  const int64_t t = avutil().av_rescale_q(timestamp, from, FFrameTime);
  int cell = 0;
  uint32_t sector = 0;
  if (!FList.find(t, cell, sector)) return AVERROR(EINVAL);
  if (cell == FCell && FVobu.start_sector == sector && FVobu.cur_sector == int64_t{sector} + 1) return 0;
  FCell = cell;
  reset_cutters(s);
  const TPlaybackEntry& entry = FList.cells[size_t(cell)];
  if (!read_navigation_pack(sector, entry.last_sector)) {
    FVobu.cur_sector = int64_t{entry.last_sector} + 1;
    FVobu.last_sector = entry.last_sector;
    return AVERROR(EPIPE);
  }
  skip_foreign_vobu(entry);
  return 0;
}

std::unique_ptr<IZelDemuxer> CreateDvdDemuxer() {
  return std::make_unique<TDvdDemuxer>();
}

}  // namespace

int DvdProbe(const AVProbeData* p) {
  if (!p || !p->filename) return 0;
  const std::string name = PlainName(p->filename);
  if (UpperExtension(name) == ".ISO") {
    TImageTree tree;
    return tree.ReadIso(name) && tree.FindAnyFileEntry("VIDEO_TS.IFO") ? AVPROBE_SCORE_MAX : 0;
  }
  const std::string ifoName = DvdIfoNameOf(name);
  if (ifoName.empty()) return 0;
  TIfo ifo;
  ifo.LoadFromFile(ifoName);
  if (!ifo.GoodIFO()) return 0;
  auto cluster = TFileCluster::CreateVobSetReaderCluster(ifoName, false);
  if (cluster && cluster->Count() > 0) return AVPROBE_SCORE_MAX;
  cluster = TFileCluster::CreateVobSetReaderCluster(ifoName, true);
  return cluster && cluster->Count() > 0 ? AVPROBE_SCORE_MAX : 0;
}

const TZelInputFormat& DvdDemuxerRecord() {
  static const TZelInputFormat record{"DVD", "DVD-Video Demuxer", AVFMT_SHOW_IDS, "", DvdProbe, CreateDvdDemuxer};
  return record;
}

}  // namespace zel
