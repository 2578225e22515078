/*
 * Plays the playlists of a Blu-ray or AVCHD structure, or one of its clips, as a single stream
 * with continuous times. Opening finds the playlist or clip, appends the stream files to one
 * cluster and notes for each play item which part to read and how clip times map onto the title.
 * The byte bounds of those parts can be computed only after the transport packet size was probed.
 * Reading then takes transport packets, gathers PES data per PID and queues finished packets,
 * which are handed out one by one. Seeking picks an item and an entry point, then drops whatever
 * was half assembled.
 */
#include "bluray/hd_structure_demuxer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "bluray/hd_misc.h"
#include "bluray/hd_result.h"
#include "bluray/hd_structure.h"
#include "bluray/offset_table.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_video.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/pes_reader.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/file_cluster.h"
#include "streams/image_tree.h"

namespace zel {

namespace {

constexpr int kTsSize = 188;
// ProbeTsPacketSize refuses fewer than 1021 bytes, so this cannot be lowered much without making
// open fail for every disc.
constexpr int kProbeBytes = 1024;
constexpr int kOpenFailed = AVERROR(EIO);       // -5
constexpr int64_t kMaxUnboundedPes = 16 << 20;  // bytes: an unbounded PES packet is cut here
constexpr int64_t kResyncLimit = 1 << 20;       // bytes searched for a lost sync byte
constexpr int kPesHeaderMax = 9 + 255;          // bytes: the longest PES header
constexpr int kAudioProbePackets = 2000;        // packets read at most for sound parameters
constexpr int64_t kProbeReadLimit = 8 << 20;    // bytes read at most for them
constexpr int64_t kWrap33 = int64_t{1} << 33;   // 90 kHz ticks of the timestamp counter
constexpr uint8_t kAc3CoreStreamId = 0x76;
// Used when an out time is compared with entry points: the lost bits are worth up to 511 ticks,
// about 5.7 ms, so a stored time can lie that much before the real one.
constexpr int64_t kEntryPointTimeMask = 0x1FF;  // low timestamp bits an entry point does not keep // extended
                                                // stream id of AC-3 inside TrueHD
// Application types of a clip whose pictures are a slide show.
constexpr uint8_t kTimeBasedSlideShow = 2;
constexpr uint8_t kBrowsableSlideShow = 3;

// ---- Coding types ------------------------------------------------------------------------------

struct TCodingMap {
  uint8_t code;
  AVMediaType type;
  AVCodecID id;
  int profile;      // clip mode only; FF_PROFILE_UNKNOWN for none
  bool commentary;  // clip mode: service type commentary
  bool playlist;    // declared from a stream number table too
};

// A code that is not listed here makes declare leave the stream out with a warning, so a new
// coding type needs a row before it can be played. Codes must stay unique, because FindCoding
// stops at the first match.
constexpr TCodingMap kCodingTypes[] = {
    {0x01, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG1VIDEO, FF_PROFILE_UNKNOWN, false, true},
    {0x02, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, FF_PROFILE_UNKNOWN, false, true},
    {0x10, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4, FF_PROFILE_UNKNOWN, false, true},
    {0x1B, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, FF_PROFILE_UNKNOWN, false, true},
    {0xD1, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_DIRAC, FF_PROFILE_UNKNOWN, false, true},
    {0xEA, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_VC1, FF_PROFILE_UNKNOWN, false, true},
    {0x03, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP1, FF_PROFILE_UNKNOWN, false, true},
    {0x04, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, FF_PROFILE_UNKNOWN, false, true},
    {0x80, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_BLURAY, FF_PROFILE_UNKNOWN, false, true},
    {0x81, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, FF_PROFILE_UNKNOWN, false, true},
    {0x82, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS, FF_PROFILE_DTS, false, true},
    {0x83, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_TRUEHD, FF_PROFILE_UNKNOWN, false, true},
    {0x84, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_EAC3, FF_PROFILE_UNKNOWN, false, true},
    {0x87, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_EAC3, FF_PROFILE_UNKNOWN, false, true},
    {0x85, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS, FF_PROFILE_UNKNOWN, false, true},
    {0x86, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS, FF_PROFILE_DTS_HD_MA, false, true},
    {0x8A, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS, FF_PROFILE_DTS, false, true},
    {0xA1, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_EAC3, FF_PROFILE_UNKNOWN, true, true},
    {0xA2, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_DTS, FF_PROFILE_UNKNOWN, true, true},
    {0x90, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, FF_PROFILE_UNKNOWN, false, true},
    // Interactive graphics: only a clip's program declares them (as menu streams).
    {0x91, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, FF_PROFILE_UNKNOWN, false, false},
    {0x92, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_TEXT_SUBTITLE, FF_PROFILE_UNKNOWN, false, true},
};

const TCodingMap* FindCoding(uint8_t code) {
  for (const TCodingMap& m : kCodingTypes)
    if (m.code == code) return &m;
  return nullptr;
}

// Picture height of a video format code; 0 outside the table.
int VideoHeight(uint8_t format) {
  // The 0 is what declare tests to leave a video stream out, so it must not be replaced by a
  // default height.
  switch (format) {
    case 1:
    case 3:
      return 480;
    case 2:
    case 7:
      return 576;
    case 4:
    case 6:
      return 1080;
    case 5:
      return 720;
    default:
      return 0;
  }
}
int VideoWidth(uint8_t format) {
  // Must cover the same codes as VideoHeight: declare checks only the height before it uses both
  // values for the pixel aspect ratio.
  switch (format) {
    case 1:
    case 2:
    case 3:
    case 7:
      return 720;
    case 4:
    case 6:
      return 1920;
    case 5:
      return 1280;
    default:
      return 0;
  }
}

// Frame rate of a frame-rate code; {0, 0} outside the table.
AVRational FrameRate(uint8_t code) {
  // A numerator of 0 is the sign for an unusable code; declare then leaves the stream out instead
  // of giving it an invented rate.
  switch (code) {
    case 1:
      return {24000, 1001};
    case 2:
      return {24, 1};
    case 3:
      return {25, 1};
    case 4:
      return {30000, 1001};
    case 6:
      return {50, 1};
    case 7:
      return {60000, 1001};
    default:
      return {0, 0};
  }
}

// num/den reduced, then scaled down until both terms are at most 256.
AVRational ReducedRatio(int64_t num, int64_t den) {
  // Example: 480 lines at 4:3 with 720 pixels give 1920/2160, whose common divisor 240 leaves 8/9.
  // A term that is zero or negative gives 0/1, which FFmpeg reads as an unknown ratio.
  if (num <= 0 || den <= 0) return {0, 1};
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  // Halving rounds up, so a small term stays at 1 and never becomes 0, at the price of a slightly
  // inexact ratio.
  while (num > 256 || den > 256) {
    num = (num + 1) / 2;
    den = (den + 1) / 2;
  }
  return {int(num), int(den)};
}

int SampleRate(uint8_t code) {
  // 0 stands for a rate the table does not know; fill_audio_parameters may still find it in the
  // frame headers.
  switch (code) {
    case 1:
      return 48000;
    case 4:
      return 96000;
    case 5:
    case 12:
    case 14:
      return 192000;
    default:
      return 0;
  }
}
int Channels(uint8_t presentation) {
  // For 0 declare leaves the channel layout untouched, and the count has to come from the frame
  // headers later.
  switch (presentation) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 6:
      return 6;
    default:
      return 0;
  }
}

// The timestamp nearest to ref among ts + k * 2^33.
int64_t Unwrap(int64_t ts, int64_t ref) {
  if (ts == AV_NOPTS_VALUE) return ts;
  // Example: with ref 90000 ticks before the wrap (2^33 - 90000) and ts 45000 just after it, the
  // division gives 1, so ts becomes 2^33 + 45000. That is 135000 ticks, or 1.5 s, after ref
  // instead of some 26 hours before it.
  if (ts < ref - kWrap33 / 2) ts += kWrap33 * ((ref - ts + kWrap33 / 2) / kWrap33);
  if (ts > ref + kWrap33 / 2) ts -= kWrap33 * ((ts - ref + kWrap33 / 2) / kWrap33);
  return ts;
}

std::string UpperExt(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot in front of the last separator belongs to a folder name: "/disc.1/clip" has no
  // extension, while "/disc.1/00001.m2ts" gives ".M2TS". The dot is part of the result, and
  // callers compare with it.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiUpperCase(path.substr(dot));
}

bool HeaderIs(const AVProbeData* p, const char* tag) {
  // Four letters of type must be followed by four digits of version, as in "MPLS0200"; the digits
  // keep files that merely begin with the same letters from matching.
  if (!p->buf || p->buf_size < 8 || std::memcmp(p->buf, tag, 4) != 0) return false;
  for (int i = 4; i < 8; ++i)
    if (p->buf[i] < '0' || p->buf[i] > '9') return false;
  return true;
}

std::string PlainPath(const std::string& name) {
  return name.rfind(kZelUtfPrefix, 0) == 0 ? name.substr(std::strlen(kZelUtfPrefix)) : name;
}

// ---- Stream contexts ----------------------------------------------------------------------------

enum EMpegTSState { MPEGTS_HEADER, MPEGTS_PESHEADER, MPEGTS_PESHEADER_FILL, MPEGTS_PAYLOAD, MPEGTS_SKIP };

// PES assembly of one PID.
struct Ttransport_stream_context {
  // Key of the context: declare refuses a second context for the same PID, and next_packet looks
  // packets up by it.
  uint16_t pid = 0;
  uint8_t next_cc = 0;  // continuity counter of the last packet + 1, modulo 16; kept, not checked
  uint8_t stream_type = 0;
  bool unbounded = false;  // the PES length field was 0
  bool key = false;        // the packet that began the PES set the random-access indicator
  EMpegTSState state = MPEGTS_SKIP;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int stream_index = -1;
  int substream_index = -1;  // the AC-3 core stream of a TrueHD stream
  int hdr_size = 0;          // bytes of the PES header being read
  int header_index = 0;      // bytes of it gathered
  // Starts as the PES length field and is then lowered by the optional header, so that it can be
  // compared directly with the size of data.
  int64_t data_size = 0;     // bytes of payload a bounded PES announces
  int extended_stream_id = -1;
  // Needed because finish must use the times of the item the data came from, and these differ from
  // one play item to the next even within the same clip.
  int item = 0;                  // the play item the PES began in
  int64_t packet_pos = 0;        // bytes: cluster position of the transport packet that began it
  int64_t PTS = AV_NOPTS_VALUE;  // 90 kHz, clip time line
  int64_t DTS = AV_NOPTS_VALUE;
  std::vector<uint8_t> data;  // the payload gathered
  uint8_t header[kPesHeaderMax] = {};

  void reset() {
    // The pid, type and stream indexes are left alone, since they describe the stream and stay
    // true after a seek; only what belongs to the PES in progress is dropped.
    state = MPEGTS_SKIP;  // until the next payload-unit start
    data.clear();
    data.shrink_to_fit();
    PTS = DTS = AV_NOPTS_VALUE;
    header_index = hdr_size = 0;
    data_size = 0;
    unbounded = key = false;
    extended_stream_id = -1;
  }
};

// A packet finished and waiting to be handed out.
struct TFinishedPacket {
  std::vector<uint8_t> data;
  int stream_index = 0;
  int64_t pts = AV_NOPTS_VALUE;  // 90 kHz, title time line
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pos = -1;
  bool key = false;
};

// The part of the cluster one play item reads, and how its clip times map onto the title.
struct TReadRange {
  // Index into the structure's clip information collection, through which read_seek gets back to
  // the entry points.
  int clipIndex = 0;
  int64_t fileStart = 0, fileEnd = 0;        // bytes of the cluster: the item's clip file
  // Kept in packets and not bytes, because the ranges are collected before open has probed the
  // packet size.
  uint32_t beginSpn = 0;                     // source packet to start at
  int64_t endSpn = -1;                       // source packet to stop before; -1: the clip's end
  int64_t begin = 0, end = 0;                // bytes of the cluster, once the packet size is known
  int64_t inTime = 0, outTime = 0;           // 90 kHz, clip time line
  bool cutBefore = false, cutAfter = false;  // sound and subtitles outside [in, out) are dropped
  int64_t PTS = 0;                           // 90 kHz added to clip times
};

// One object serves one opened input. The structure may be shared with the caller, the cluster is
// owned here, and the I/O context merely borrows the cluster, so the cluster has to outlive it.
class THdStructureDemuxer : public IZelDemuxer {
 public:
  ~THdStructureDemuxer() override;
  int read_header(AVFormatContext* s, const TFFOptions& options) override;
  int read_packet(AVFormatContext* s, AVPacket* pkt) override;
  int read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) override;

 private:
  int open(AVFormatContext* s, const TFFOptions& options);
  int open_from_object(AVFormatContext* s, const std::string& mpls, const std::string& clpi);
  int open_from_path(AVFormatContext* s, const std::string& path, const std::string& mpls,
                     const std::string& clpi);
  bool folders_ready();
  THdPlayList* load_playlist(const std::string& name);
  int add_playlist(AVFormatContext* s, THdPlayList& pl);
  int add_clip_mode(AVFormatContext* s, const std::shared_ptr<IFileEntry>& clipInf);
  // Loads the clip once and appends its stream file to the cluster; *clipIndex, *atom.
  int add_clip(const std::shared_ptr<IFileEntry>& clipInf, bool is3D, int* clipIndex, TFileAtom** atom);
  int declare(AVFormatContext* s, uint16_t pid, uint8_t code, const TStreamAttributeType* attr,
              const TStreamAttributeType* clipAttr, bool playlist);
  // A video stream of a slide-show clip is marked as stills: one picture lasts seconds.
  void mark_stills(AVFormatContext* s, THdClipInformationFile& clip, uint16_t pid);
  void compute_ranges();
  // Reads the first packets: the sound parameters and each stream's start time.
  void fill_audio_parameters(AVFormatContext* s);

  int next_packet(AVFormatContext* s);
  int read_ts_packet(uint8_t* buf, int64_t& pos);
  void feed(Ttransport_stream_context& ctx, const uint8_t* p, int len);
  // Queues the stream's packet when it is whole (a bounded one with all its bytes, an unbounded
  // one with any); an incomplete bounded packet is dropped. The context then waits for a start.
  void finish(Ttransport_stream_context& ctx);
  void flush_all();
  void reset_all();
  void go_to(int item, int64_t pos);
  bool deliver(AVPacket* pkt);

  AVFormatContext* FCtx = nullptr;
  std::shared_ptr<THdStructure> FStructure;
  std::unique_ptr<TFileCluster> FCluster;
  std::unique_ptr<TZelIOContext> FIO;  // over the cluster's read-only stream
  bool FPlaylistMode = true;
  // Filled in step with FRanges, one entry for one range in the same order; the entryIndex it
  // answers is used directly as an index into FRanges.
  TOffsetTable FOffsets;
  std::vector<TReadRange> FRanges;  // one per offset-table entry
  int FCurrentClip = -1;
  int FPacketSize = 0;  // 188, 192 or 204
  int FPrefix = 0;      // bytes before the sync byte in a packet (4 for 192)
  // Measured in the first file of the cluster and applied to the others as well, in every
  // conversion from a packet number to a byte position.
  int FSkew = 0;        // bytes from a file's start to its first packet
  // Input position this code left behind. A different position at the next call means that
  // somebody else moved the input, and the gathered data no longer fits it.
  int64_t FLastPos = 0;
  int FItem = 0;
  // Set after the last item was flushed, so that the packets still queued can be handed out before
  // the end is reported; go_to clears it, which makes reading possible again after a seek.
  bool FEnded = false;
  std::vector<Ttransport_stream_context> FContexts;  // one per declared PID
  std::deque<TFinishedPacket> FQueue;
};

THdStructureDemuxer::~THdStructureDemuxer() {
  // The I/O context reads the cluster: it goes first.
  FIO.reset();
  FCluster.reset();
}

std::string OptionValue(const TFFOptions& options, const char* name) {
  // The option's own name is raised to upper case but name is not, so callers must pass it in
  // upper case. The first match wins, and an absent option looks the same as an empty one.
  for (const TFFOptionLine& l : options.lines)
    if (AsciiUpperCase(l.name()) == name) return l.value();
  return {};
}

int THdStructureDemuxer::read_header(AVFormatContext* s, const TFFOptions& options) {
  // Exceptions from the structure or the file system end here as a log line and an error code, so
  // the caller deals with return values only.
  try {
    return open(s, options);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "AVCHD/BDMV: %s", {e.what()});
    return kOpenFailed;
  }
}

// Order matters: the playlists or the clip fill the cluster and ranges, the I/O context is put
// over the cluster, the probe finds the packet size, and only then can compute_ranges turn packet
// numbers into bytes. Reading, including the sound probe, depends on all of these.
int THdStructureDemuxer::open(AVFormatContext* s, const TFFOptions& options) {
  FCtx = s;
  const std::string mpls = OptionValue(options, "MPLS");
  const std::string clpi = OptionValue(options, "CLPI");
  int r;
  // A structure handed over as an object takes precedence over the path in the url and is used as
  // it is, without detecting the source again.
  if (auto object = options.object<THdStructureObject>(kHdObjectOption); object && object->Structure) {
    FStructure = object->Structure;
    r = open_from_object(s, mpls, clpi);
  } else {
    r = open_from_path(s, PlainPath(s->url ? s->url : ""), mpls, clpi);
  }
  // The helpers report success as 0 alone, so an unexpected positive value must not reach the
  // caller, who might take it for success.
  if (r != 0) return r < 0 ? r : kOpenFailed;
  if (!FCluster || FCluster->Count() == 0 || FRanges.empty()) return kOpenFailed;

  std::unique_ptr<TStream> stream = TFileCluster::GetReadStream(TOwnedOrBorrowed<TFileCluster>(*FCluster), 0);
  if (!stream) return kOpenFailed;
  FIO = TZelIOContext::Create(std::move(stream), false, kZelIOBufferSize);
  if (!FIO) return AVERROR(ENOMEM);
  s->pb = FIO->pb();
  // Tells FFmpeg that the I/O context is not its own, so closing the input leaves pb to FIO, which
  // frees it in the destructor.
  s->flags |= AVFMT_FLAG_CUSTOM_IO;

  std::vector<uint8_t> probe(kProbeBytes, 0);
  const TAvformatApi& f = avformat();
  // The probe looks at the beginning of the cluster, so the first clip file decides the packet
  // size for all items.
  f.avio_seek(s->pb, 0, SEEK_SET);
  const int n = f.avio_read(s->pb, probe.data(), kProbeBytes);
  int phase = 0;
  if (n <= 0 || !ProbeTsPacketSize(probe.data(), n, FPacketSize, phase)) {
    av_log_text(s, AV_LOG_ERROR, "M2TS file doesn't seem to contain valid packets\n");
    return AVERROR(EINVAL);
  }
  FPrefix = FPacketSize == 192 ? 4 : 0;
  // Turns the place of the sync byte into the start of the first whole packet. With 192-byte
  // packets a phase of 4 gives 0, a phase of 10 gives 6, and a phase of 2 gives 190, because that
  // packet's prefix is cut off and reading starts at the next one.
  FSkew = (phase - FPrefix + FPacketSize) % FPacketSize;
  compute_ranges();
  go_to(0, FRanges[0].begin);
  fill_audio_parameters(s);
  // The sound probe consumed packets, so reading goes back to the start of the first item;
  // otherwise playback would begin some megabytes in.
  go_to(0, FRanges[0].begin);
  return 0;
}

bool THdStructureDemuxer::folders_ready() {
  // A load may have freed the image tree, which leaves the folder pointers null; building it again
  // restores them. The SSIF folder is demanded only of a 3-D structure, as 2-D discs play without
  // one.
  THdStructure& h = *FStructure;
  if (!h.PlayListFolder() || !h.ClipInfFolder() || !h.StreamFolder())
    if (h.BuildImageTree() != hdlOk) return false;
  return h.PlayListFolder() && h.ClipInfFolder() && h.StreamFolder() && (h.Is3D() != tdYes || h.SsifFolder());
}

int THdStructureDemuxer::open_from_object(AVFormatContext* s, const std::string& mpls,
                                          const std::string& clpi) {
  // Clips are looked up in the folders after loading, so a later load must not free the tree. The
  // flag stays changed on the caller's structure.
  FStructure->IsFreeImageTreeOnLoadEnd = false;
  if (!folders_ready()) return kOpenFailed;
  s->duration = 0;
  const rExtension& ext = HdExtension(FStructure->InExtSize());
  if (!mpls.empty()) {
    // A playlist the structure already holds is reused; loading it again would add a second copy
    // to the collection.
    THdPlayList* pl = FStructure->PlayLists().FindByPlaylistName(mpls);
    if (!pl) pl = load_playlist(mpls);
    return pl ? add_playlist(s, *pl) : kOpenFailed;
  }
  if (!clpi.empty()) {
    auto entry = FStructure->FindFile(FStructure->ClipInfFolder(), clpi + "." + ext.ClipInf);
    return entry ? add_clip_mode(s, entry) : kOpenFailed;
  }
  // The remaining playlists are still tried after a failure, but the last error is kept and makes
  // open fail. With no playlists the result is 0, and open refuses the empty cluster itself.
  int result = 0;
  for (int i = 0; i < FStructure->PlayLists().Count(); ++i)
    if (int r = add_playlist(s, *FStructure->PlayLists().Item(i)); r != 0) result = r;
  return result;
}

int THdStructureDemuxer::open_from_path(AVFormatContext* s, const std::string& path, const std::string& mpls,
                                        const std::string& clpi) {
  // The structure is detected from any file within it, so the path may name an index, a playlist,
  // clip information, a stream or an image. The extension then decides what is played: the MPLS
  // and CLPI options count for an index or an image, while the other kinds go by their own file
  // name.
  FStructure = THdStructure::CreateSpecializedStructureHD(path);
  if (!FStructure) return kOpenFailed;
  FStructure->IsFreeImageTreeOnLoadEnd = false;
  if (FStructure->BuildImageTree() != hdlOk || !folders_ready()) return kOpenFailed;
  s->duration = 0;
  const rExtension& ext = HdExtension(FStructure->InExtSize());
  const std::string upper = UpperExt(path);
  const std::string base = RemoveExtension(ExtractFileNamePart(path));
  if (upper == ".BDM" || upper == ".BDMV" || upper == ".ISO") {
    if (!mpls.empty()) {
      THdPlayList* pl = load_playlist(mpls);
      return pl ? add_playlist(s, *pl) : kOpenFailed;
    }
    if (!clpi.empty()) {
      auto entry = FStructure->FindFile(FStructure->ClipInfFolder(), clpi + "." + ext.ClipInf);
      return entry ? add_clip_mode(s, entry) : kOpenFailed;
    }
    const uint16_t r = FStructure->Load(2, 1);
    // Missing playlists or clip files are not a reason to stop here as long as something loaded;
    // the playlists that did load are still tried. An aborted load or an unreadable index ends the
    // opening.
    if (FStructure->PlayLists().Count() == 0 || r == hdlAborted || r == hdlNoPlayList || r == hdlIndexBad)
      return kOpenFailed;
    int result = 0;
    for (int i = 0; i < FStructure->PlayLists().Count(); ++i)
      if (int a = add_playlist(s, *FStructure->PlayLists().Item(i)); a != 0) result = a;
    return result;
  }
  if (upper == ".MPL" || upper == ".MPLS") {
    THdPlayList* pl = load_playlist(base);
    return pl ? add_playlist(s, *pl) : kOpenFailed;
  }
  // A stream file is not opened directly: its base name leads to the clip information, because the
  // streams, their attributes and the start time come from there.
  if (upper == ".CPI" || upper == ".CLPI" || upper == ".M2TS" || upper == ".MTS" || upper == ".SSIF") {
    auto entry = FStructure->FindFile(FStructure->ClipInfFolder(), base + "." + ext.ClipInf);
    return entry ? add_clip_mode(s, entry) : kOpenFailed;
  }
  return kOpenFailed;
}

// The playlist is added to the structure's collection first and loaded in place, so the returned
// pointer belongs to the structure. When loading fails the entry is deleted again, and a later
// walk over the collection does not meet a half-read playlist.
THdPlayList* THdStructureDemuxer::load_playlist(const std::string& name) {
  const rExtension& ext = HdExtension(FStructure->InExtSize());
  auto entry = FStructure->FindFile(FStructure->PlayListFolder(), name + "." + ext.PlayList);
  std::shared_ptr<IStream> stream = FStructure->GetStream(entry);
  if (!stream || !stream->GetStreamObject()) return nullptr;
  THdPlayList* pl = FStructure->PlayLists().add();
  pl->SetPlaylistPath(FStructure->EntryPath(entry));
  pl->SetPlaylistFileName(name);
  pl->SetOriginalStructurePath(FStructure->src());
  pl->Set3DFileList(&FStructure->ThreeDFiles(), FStructure->Is3D());
  // Stands for failure until Load returns, so an exception takes the same path as a bad file and
  // the entry is removed.
  uint16_t r = hdrMalformed;
  try {
    r = pl->Load(*stream->GetStreamObject());
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "AVCHD/BDMV: %s: %s", {name, e.what()});
  }
  // Foreign extension data does not stop the playlist from being used; other results reject it.
  if (r != hdrOk && r != hdrPlayListOtherExtension) {
    FStructure->PlayLists().Delete(pl->Index());
    return nullptr;
  }
  return pl;
}

int THdStructureDemuxer::add_clip(const std::shared_ptr<IFileEntry>& clipInf, bool is3D, int* clipIndex,
                                  TFileAtom** atom) {
  THdStructure& h = *FStructure;
  const rExtension& ext = HdExtension(h.InExtSize());
  const std::string name = RemoveExtension(clipInf->GetJolietName());
  // For 3-D the SSIF file replaces the ordinary stream file, but the clip information is the same,
  // so the choice rests on the base name they share.
  std::shared_ptr<IFileEntry> file = is3D ? h.FindFile(h.SsifFolder(), name + "." + ext.Ssif)
                                          : h.FindFile(h.StreamFolder(), name + "." + ext.Stream);
  if (!file) {
    AddLogFormatted(LK_ERROR, "AVCHD/BDMV: the stream file of clip %s is missing", {name});
    return kOpenFailed;
  }
  const std::string location = h.EntryPath(file);
  // The stream file's path is the key, so a clip used by several play items has its information
  // loaded once, while its 2-D and SSIF uses are kept apart. The file itself is appended to the
  // cluster at each call, which gives each play item its own stretch of positions.
  THdClipInformationFile* clip = h.ClipInf().FindByLocation(location);
  if (!clip) {
    clip = h.ClipInf().add();
    clip->SetClipInfFileName(name);
    clip->SetSourceM2TSLocation(location);
    clip->SetOriginalStructurePath(h.src());
    clip->Set3DFileList(&h.ThreeDFiles(), h.Is3D() == tdYes);
    clip->SetFileSize(file->GetSize());
    std::shared_ptr<IStream> s = h.GetStream(clipInf);
    // Stays in place when the clip information cannot be opened, and the check below then removes
    // the entry just added.
    uint16_t r = hdrClipInfMissing;
    if (s && s->GetStreamObject()) {
      try {
        r = clip->Load(*s->GetStreamObject(), true);
      } catch (const std::exception& e) {
        AddLogFormatted(LK_ERROR, "AVCHD/BDMV: %s: %s", {name, e.what()});
        r = hdrMalformed;
      }
    }
    // A stream of an unknown coding type (63) or foreign extension data (64) leave the clip
    // playable; anything else would play it with wrong times or none.
    if (r != hdrOk && r != hdrClipInfUnknownCoding && r != hdrClipInfOtherExtension) {
      AddLogFormatted(LK_ERROR, "AVCHD/BDMV: the clip information of %s did not load (%d)", {name, int(r)});
      h.ClipInf().Delete(clip->Index());
      return kOpenFailed;
    }
  }
  *clipIndex = clip->Index();
  FCurrentClip = *clipIndex;
  if (!FCluster) FCluster = std::make_unique<TFileCluster>();
  // Two kinds of source can be read: a folder, through host paths, and an ISO image, through
  // entries of its tree. A structure built over a stream or over a caller's tree is refused here.
  if (h.SourceFileFormat() == sffNormal) {
    if (!LongFileExists(location)) return kOpenFailed;
    *atom = FCluster->AddFileAtom(location, 0);
  } else if (h.SourceFileFormat() == sffISO) {
    *atom = FCluster->AddInterfacedFileAtom(file, 0);
  } else {
    return kOpenFailed;
  }
  return *atom ? 0 : kOpenFailed;
}

int THdStructureDemuxer::add_clip_mode(AVFormatContext* s, const std::shared_ptr<IFileEntry>& clipInf) {
  FPlaylistMode = false;
  const std::string name = RemoveExtension(clipInf->GetJolietName());
  // On a 3-D disc only the clips in the list of 3-D files have an SSIF file; another clip of the
  // same disc is opened as plain 2-D.
  const bool is3D = FStructure->Is3D() == tdYes && FStructure->ThreeDFiles().IndexOf(name) >= 0;
  int index = 0;
  TFileAtom* atom = nullptr;
  if (int r = add_clip(clipInf, is3D, &index, &atom); r != 0) return r;
  THdClipInformationFile& clip = *FStructure->ClipInf().GetItem(index);
  TblkProgramInfo& program = clip.blkProgramInfo();
  for (int i = 0; i < program.Count(); ++i) {
    const TblkStreamCodingInfo* info = program.Items(i);
    if (int r = declare(s, info->StreamPID, info->StreamCodingType, info->blkStreamCodingType.get(), nullptr,
                        false);
        r < 0)
      return r;
    mark_stills(s, clip, info->StreamPID);
  }
  int64_t start = 0, end = 0;
  // Sequence times count in 45 kHz, so they are doubled to the 90 kHz of PES timestamps. The first
  // sequence alone supplies the start; without any, the clip is taken to begin at 0.
  if (clip.blkSequenceInfo().Count() > 0) {
    const TSTCSequence* seq = clip.blkSequenceInfo().Items(0);
    start = int64_t{seq->PresentationStartTime} * 2;
    end = int64_t{seq->PresentationEndTime} * 2;
  }
  s->duration += clip.DurationInMicroseconds();
  // Shifts the clip so that it begins at 0. With a start of 54000000 (600 s) the shift is
  // -54000000, and a picture at 54090000 comes out at 90000, which is 1 s.
  FOffsets.Add(atom->Cluster_offset(), -start, 0, start, index);
  // beginSpn, endSpn and the two cut flags keep their defaults, so the file is read from end to
  // end and no sound or subtitle is dropped for its time.
  TReadRange r;
  r.clipIndex = index;
  r.fileStart = atom->Cluster_offset();
  r.fileEnd = r.fileStart + atom->FileSize();
  r.inTime = start;
  r.outTime = end;
  r.PTS = -start;
  FRanges.push_back(r);
  return 0;
}

int THdStructureDemuxer::add_playlist(AVFormatContext* s, THdPlayList& pl) {
  FPlaylistMode = true;
  const rExtension& ext = HdExtension(FStructure->InExtSize());
  THDPlayItemCollection& items = pl.blkPlayList().PlayItems;
  int64_t sum = 0;  // 45 kHz: the earlier items' durations
  // Titles already added come first on the time line.
  if (!FRanges.empty()) {
    const rOffsetTableEntry& last = FOffsets.Table.back();
    const TReadRange& lr = FRanges.back();
    // The end of the last title is its start plus its length in 90 kHz, halved because sum counts
    // in 45 kHz. The next title therefore begins exactly where the last one stopped.
    sum = (last.rawPTS + (lr.outTime - lr.inTime)) / 2;
  }
  for (int i = 0; i < items.Count(); ++i) {
    TPlayItem& item = *items.Items(i);
    const std::string clipName = !item.SourceClipInfPath.empty()
                                     ? ExtractFileNamePart(item.SourceClipInfPath)
                                     : item.ClipinformationFileName + "." + ext.ClipInf;
    auto clipInf = FStructure->FindFile(FStructure->ClipInfFolder(), clipName);
    if (!clipInf) {
      AddLogFormatted(LK_ERROR, "AVCHD/BDMV: clip information %s is missing", {clipName});
      return kOpenFailed;
    }
    int index = 0;
    TFileAtom* atom = nullptr;
    if (int r = add_clip(clipInf, item.Is3D, &index, &atom); r != 0) return r;
    THdClipInformationFile& clip = *FStructure->ClipInf().GetItem(index);
    // An out time before the in time is raised to the in time. Such an item gets length 0 and
    // cannot move the following items backwards.
    const int64_t in = item.InTime, out = std::max<int64_t>(item.OutTime, item.InTime);
    // From 45 kHz to microseconds: 1000000 / 45000 is 200 / 9, so 45000 ticks give 1000000.
    s->duration += (out - in) * 200 / 9;

    TReadRange r;
    r.clipIndex = index;
    r.fileStart = atom->Cluster_offset();
    r.fileEnd = r.fileStart + atom->FileSize();
    r.inTime = in * 2;
    r.outTime = out * 2;
    // Title time minus clip time, constant over the item. With 60 s played before (sum 2700000)
    // and an in time of 10 s (in 450000) it is 4500000; a picture at clip time 900000 lands on
    // 5400000, which is 60 s.
    r.PTS = (sum - in) * 2;
    // Without sequence information the clip counts as starting at 0 and never ending, so the out
    // time always cuts, and the in time does unless it is 0.
    int64_t clipStart = 0, clipEnd = INT64_MAX;
    if (clip.blkSequenceInfo().Count() > 0) {
      clipStart = int64_t{clip.blkSequenceInfo().Items(0)->PresentationStartTime} * 2;
      clipEnd = int64_t{clip.blkSequenceInfo().Items(0)->PresentationEndTime} * 2;
    }
    r.cutBefore = r.inTime > clipStart;
    r.cutAfter = r.outTime < clipEnd;
    // From the entry point at or before the in time to the first at or after the out time.
    if (clip.blkCPI().Count() > 0 && clip.blkCPI().Items(0)->EntryPointsCollection.Count() > 0) {
      const THDEntryPointsCollection& eps = clip.blkCPI().Items(0)->EntryPointsCollection;
      if (r.cutBefore) {
        const int b = eps.GetByPTS(r.inTime);
        // Entry point 0 changes nothing: reading then starts at the first packet of the file,
        // which also takes in what lies ahead of that entry point.
        if (b > 0) r.beginSpn = eps.GetItem(b).SPNEPStart;
      }
      if (r.cutAfter) {
        // Entry-point times keep only bits 32 to 9 of a timestamp.
        int e = eps.GetByPTS(r.outTime);
        // Example: an out time of 900000 loses its low bits and becomes 899584. An entry point
        // stored as 899584 may be the out picture itself, so reading stops there; one stored as
        // 896000 lies before it, so the next entry point is taken and the pictures between are
        // still read.
        if (e >= 0 && eps.GetItem(e).PTSEPStart < (r.outTime & ~int64_t{kEntryPointTimeMask})) ++e;
        // Past the last entry point endSpn stays -1 and the item is read to the end of the clip,
        // so its last pictures are not lost.
        if (e >= 0 && e < eps.Count()) r.endSpn = eps.GetItem(e).SPNEPStart;
      }
    }
    FOffsets.Add(r.fileStart, r.PTS, sum * 2, r.inTime, index);
    FRanges.push_back(r);

    TblkSTNTable& stn = item.blkSTNTable;
    for (THDStreamInfoPairCollection* entries :
         {&stn.PrimaryVideoStreamEntries, &stn.PrimaryAudioStreamEntries, &stn.PGStreamEntries}) {
      // Runs for each play item, but declare ignores a PID it already knows, so the streams of the
      // title are those of its first items plus any PID that first appears later.
      for (int k = 0; k < entries->Count(); ++k) {
        const TStreamInfoPair& pair = *entries->Items(k);
        if (pair.StreamEntry.seType != 1) continue;
        const uint16_t pid = pair.GetStreamPID();
        if (int d = declare(s, pid, pair.StreamAttribute.StreamCodingType,
                            pair.StreamAttribute.StreamAttributeDefinition.get(),
                            clip.blkProgramInfo().FindStreamByPID(pid), true);
            d < 0)
          return d;
        mark_stills(s, clip, pid);
      }
    }
    // Must come after the range and the offset entry were made, since both need the title time at
    // which this item starts.
    sum += out - in;
  }
  return 0;
}

// Finds the streams through the contexts, so it has to follow declare. A stream that declare left
// out has no context, and nothing is marked for it.
void THdStructureDemuxer::mark_stills(AVFormatContext* s, THdClipInformationFile& clip, uint16_t pid) {
  const uint8_t type = clip.blkClipInfo().ApplicationType;
  if (type != kTimeBasedSlideShow && type != kBrowsableSlideShow) return;
  for (const Ttransport_stream_context& c : FContexts)
    if (c.pid == pid && c.type == AVMEDIA_TYPE_VIDEO && c.stream_index >= 0 &&
        unsigned(c.stream_index) < s->nb_streams)
      s->streams[c.stream_index]->disposition |= AV_DISPOSITION_STILL_IMAGE;
}

// 0 declared or left out (logged), or -12.
int THdStructureDemuxer::declare(AVFormatContext* s, uint16_t pid, uint8_t code,
                                 const TStreamAttributeType* attr, const TStreamAttributeType* clipAttr,
                                 bool playlist) {
  // The first declaration of a PID wins. Later play items with the same PID feed the same output
  // stream, which lets sound and pictures run on across clip borders.
  for (const Ttransport_stream_context& c : FContexts)
    if (c.pid == pid) return 0;
  const TCodingMap* m = FindCoding(code);
  if (m && playlist && !m->playlist) return 0;
  // Answers 0 and not an error: one stream that cannot be played must not keep the rest of the
  // title from opening.
  auto leave_out = [&](const std::string& why) {
    AddLogFormatted(LK_WARNING, "AVCHD/BDMV: stream %s left out: %s", {fmt::format("{:#x}", pid), why});
    return 0;
  };
  if (!m) return leave_out(fmt::format("coding type {:#x} is not played", code));

  AVRational rate{0, 0};
  int width = 0, height = 0;
  AVRational sar{0, 1};
  if (m->type == AVMEDIA_TYPE_VIDEO) {
    const auto* v = dynamic_cast<const TStreamAttributeVideo*>(attr);
    if (!v) return leave_out("no video attributes");
    rate = FrameRate(v->FrameRate);
    height = VideoHeight(v->VideoFormat);
    if (rate.num == 0) return leave_out(fmt::format("frame rate code {}", v->FrameRate));
    if (height == 0) return leave_out(fmt::format("video format {}", v->VideoFormat));
    uint8_t aspect = v->AspectRatio;
    // A playlist's aspect code of 0 carries no value, so the one in the clip information is taken;
    // if that is missing or unusable as well, the stream is left out below.
    if (playlist && aspect == 0)
      if (const auto* cv = dynamic_cast<const TStreamAttributeVideo*>(clipAttr)) aspect = cv->AspectRatio;
    if (aspect != 2 && aspect != 3) return leave_out(fmt::format("aspect ratio code {}", aspect));
    // In playlist mode the width is the displayed one with square pixels: 576 lines at 4:3 give
    // 768, and 480 lines at 16:9 give 853. In clip mode the coded width is kept and the shape goes
    // into the pixel aspect ratio.
    if (playlist) {
      width = int(height * (aspect == 2 ? 4.0 / 3 : 16.0 / 9) + 0.5);
      sar = {1, 1};
    } else {
      width = VideoWidth(v->VideoFormat);
      sar = aspect == 2 ? ReducedRatio(int64_t{height} * 4, int64_t{width} * 3)
                        : ReducedRatio(int64_t{height} * 16, int64_t{width} * 9);
    }
  }

  const TAvformatApi& f = avformat();
  const TAvutilApi& u = avutil();
  auto new_stream = [&](AVCodecID id) -> AVStream* {
    AVStream* st = f.avformat_new_stream(s, nullptr);
    if (!st) return nullptr;
    st->id = pid;
    st->time_base = {1, 90000};
    st->pts_wrap_bits = 64;  // unwrapped here
    st->codecpar->codec_type = m->type;
    st->codecpar->codec_id = id;
    return st;
  };
  AVStream* st = new_stream(m->id);
  if (!st) return AVERROR(ENOMEM);
  Ttransport_stream_context ctx;
  ctx.pid = pid;
  ctx.stream_type = code;
  ctx.type = m->type;
  ctx.stream_index = st->index;
  std::string language;
  if (const auto* a = dynamic_cast<const TStreamAttributeAudio*>(attr)) language = a->AudioLanguageCode;
  if (const auto* o = dynamic_cast<const TStreamAttributeOverlayBitmap*>(attr)) language = o->OBLanguageCode;
  if (const auto* mb = dynamic_cast<const TStreamAttributeMenu*>(attr)) language = mb->MBLanguageCode;
  if (!language.empty()) u.av_dict_set(&st->metadata, "language", language.c_str(), 0);
  if (m->type == AVMEDIA_TYPE_VIDEO) {
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->codecpar->sample_aspect_ratio = sar;
    st->sample_aspect_ratio = sar;
    st->avg_frame_rate = rate;
    st->r_frame_rate = rate;
  } else if (m->type == AVMEDIA_TYPE_AUDIO) {
    // The profile is set in clip mode only; for a playlist it stays as FFmpeg initialised it.
    if (!playlist && m->profile != FF_PROFILE_UNKNOWN) st->codecpar->profile = m->profile;
    if (const auto* a = dynamic_cast<const TStreamAttributeAudio*>(attr)) {
      st->codecpar->sample_rate = SampleRate(a->SamplingFrequency);
      if (int ch = Channels(a->AudioPresentationType); ch > 0) {
        // The table yields a number of channels but no speaker positions, so the order is left
        // unspecified.
        st->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        st->codecpar->ch_layout.nb_channels = ch;
      }
    }
    if (!playlist && m->commentary) u.av_dict_set(&st->metadata, "service_type", "commentary", 0);
  } else if (code == 0x91) {
    u.av_dict_set(&st->metadata, "menu_stream", "TRUE", 0);
  }
  // One PID carries both TrueHD and its AC-3 core, so a second output stream is made for the core,
  // and finish sorts packets by extended stream id. In a playlist the TrueHD stream is marked as
  // discarded, which leaves the core as the one to play.
  if (m->id == AV_CODEC_ID_TRUEHD) {
    if (playlist) st->discard = AVDISCARD_ALL;
    AVStream* core = new_stream(AV_CODEC_ID_AC3);
    if (!core) return AVERROR(ENOMEM);
    if (!language.empty()) u.av_dict_set(&core->metadata, "language", language.c_str(), 0);
    ctx.substream_index = core->index;
  }
  // The context is stored last, when both stream indexes are known, since it is moved into the
  // list.
  FContexts.push_back(std::move(ctx));
  return 0;
}

void THdStructureDemuxer::compute_ranges() {
  // Example: a file at cluster position 0 with 192-byte packets, no skew and beginSpn 1000 starts
  // at byte 192000. Both ends are held within the clip file, because a packet number beyond it
  // would otherwise reach into the next file of the cluster.
  for (TReadRange& r : FRanges) {
    r.begin = std::min(r.fileEnd, r.fileStart + int64_t{r.beginSpn} * FPacketSize + FSkew);
    r.end = r.endSpn < 0 ? r.fileEnd : std::min(r.fileEnd, r.fileStart + r.endSpn * FPacketSize + FSkew);
    // An end before the start becomes an empty range, which read_ts_packet treats as an item that
    // is already over.
    if (r.end < r.begin) r.end = r.begin;
  }
}

// Own streams are not probed by FFmpeg: the rate and channels of each sound stream come from
// the frame headers of its first packets, read by the parser a lookup finds for its codec.
void THdStructureDemuxer::fill_audio_parameters(AVFormatContext* s) {
  // A probe has either the program's own parser or one of FFmpeg, never both. The codec context is
  // never opened as a decoder; it is just the place where the parser writes the rate and channels
  // it finds.
  struct TProbe {
    AVStream* st = nullptr;
    std::unique_ptr<IZelParser> own;
    AVCodecParserContext* ff = nullptr;
    AVCodecContext* avctx = nullptr;
    bool done = false;
  };
  const TAvcodecApi& c = avcodec();
  std::vector<TProbe> probes(s->nb_streams);
  int open = 0;
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVStream* st = s->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || st->discard == AVDISCARD_ALL) continue;
    const TParserRef ref = find_parser(st->codecpar->codec_id);
    if (!ref) continue;
    TProbe& p = probes[i];
    p.st = st;
    p.own = ref.own && ref.own->create ? ref.own->create() : nullptr;
    p.ff = !p.own ? c.av_parser_init(st->codecpar->codec_id) : nullptr;
    p.avctx = (p.own || p.ff) ? c.avcodec_alloc_context3(nullptr) : nullptr;
    // Without a context the stream is not counted in open, so the loop below does not wait for it.
    // A parser already created is still closed at the end.
    if (!p.avctx) continue;
    p.avctx->codec_id = st->codecpar->codec_id;
    p.avctx->codec_type = AVMEDIA_TYPE_AUDIO;
    ++open;
  }
  // The first time of each stream, so that the media input knows where each begins (the sound
  // of a clip may begin a little before its first picture).
  // Subtitles may come late or never: only pictures and sound are waited for.
  std::vector<int64_t> first(s->nb_streams, AV_NOPTS_VALUE);
  int untimed = 0;
  for (unsigned i = 0; i < s->nb_streams; ++i)
    untimed += s->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE;
  const int64_t start = avformat().avio_seek(s->pb, 0, SEEK_CUR);
  // Ends once the sound parameters are known and pictures and sound have a first time. A stream
  // that never sends a packet would keep this going, so the number of packets and the bytes read
  // are both limited.
  for (int n = 0; (open > 0 || untimed > 0) && n < kAudioProbePackets; ++n) {
    if (avformat().avio_seek(s->pb, 0, SEEK_CUR) - start > kProbeReadLimit) break;
    if (FQueue.empty() && next_packet(s) < 0) break;
    if (FQueue.empty()) continue;
    TFinishedPacket pk = std::move(FQueue.front());
    FQueue.pop_front();
    // The decoding time is preferred because it comes first in stream order; the presentation time
    // of a reordered picture can be later.
    const int64_t t = pk.dts != AV_NOPTS_VALUE ? pk.dts : pk.pts;
    int64_t& f = first[size_t(pk.stream_index)];
    if (t != AV_NOPTS_VALUE && f == AV_NOPTS_VALUE) {
      f = t;
      // The comparison counts as 0 or 1, so a subtitle stream does not lower a counter it never
      // raised. The test above lets each stream through once.
      untimed -= s->streams[pk.stream_index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE;
    }
    TProbe& p = probes[size_t(pk.stream_index)];
    if (!p.avctx || p.done) continue;
    // FFmpeg parsers may read past the end of their input, so zero bytes are appended; size is
    // then taken without them.
    pk.data.resize(pk.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const int size = int(pk.data.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
    const uint8_t* out = nullptr;
    int out_size = 0;
    for (int used = 0; used < size;) {
      const int k =
          p.own ? p.own->parse(p.avctx, &out, &out_size, pk.data.data() + used, size - used, AV_NOPTS_VALUE,
                               AV_NOPTS_VALUE, -1)
                : c.av_parser_parse2(p.ff, p.avctx, const_cast<uint8_t**>(&out), &out_size,
                                     pk.data.data() + used, size - used, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
      // A parser that takes nothing would keep this loop running forever, so the rest of the
      // packet is given up.
      if (k <= 0) break;
      used += k;
    }
    if (p.avctx->sample_rate > 0 && p.avctx->ch_layout.nb_channels > 0) {
      p.done = true;
      --open;
    }
  }
  for (unsigned i = 0; i < s->nb_streams; ++i)
    if (first[i] != AV_NOPTS_VALUE) s->streams[i]->start_time = first[i];
  for (TProbe& p : probes) {
    if (p.avctx) {
      AVCodecParameters* par = p.st->codecpar;
      // What the frame headers say replaces the value from the disc's tables; a value the parser
      // did not find leaves the declared one in place.
      if (p.avctx->sample_rate > 0) par->sample_rate = p.avctx->sample_rate;
      if (p.avctx->ch_layout.nb_channels > 0) {
        par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        par->ch_layout.nb_channels = p.avctx->ch_layout.nb_channels;
      }
      if (p.avctx->frame_size > 0) par->frame_size = p.avctx->frame_size;
      if (!par->bit_rate && p.avctx->bit_rate > 0) par->bit_rate = p.avctx->bit_rate;
      c.avcodec_free_context(&p.avctx);
    }
    if (p.ff) c.av_parser_close(p.ff);
  }
}

// ---- Reading ------------------------------------------------------------------------------------

void THdStructureDemuxer::reset_all() {
  for (Ttransport_stream_context& c : FContexts) c.reset();
  FQueue.clear();
}

// The gathered data belongs to the old position and is dropped before the move. FLastPos must be
// set to the new one, or next_packet would take this seek for a foreign one and reset everything
// to the item it looks up.
void THdStructureDemuxer::go_to(int item, int64_t pos) {
  reset_all();
  FItem = item;
  FEnded = false;
  avformat().avio_seek(FCtx->pb, pos, SEEK_SET);
  FLastPos = pos;
}

// Called when a new PES starts, when a packet has its full length and when an item ends. After a
// packet was finished by its length the state is already waiting, so the call at the next start
// queues nothing twice.
void THdStructureDemuxer::finish(Ttransport_stream_context& ctx) {
  const bool complete = ctx.unbounded || int64_t(ctx.data.size()) >= ctx.data_size;
  if (ctx.state == MPEGTS_PAYLOAD && !ctx.data.empty() && complete) {
    const TReadRange& range = FRanges[size_t(ctx.item)];
    TFinishedPacket pk;
    // AC-3 inside TrueHD shares the PID and is told apart by its extended stream id; without a
    // second stream it stays on the main one.
    pk.stream_index = ctx.extended_stream_id == kAc3CoreStreamId && ctx.substream_index >= 0
                          ? ctx.substream_index
                          : ctx.stream_index;
    // PES timestamps have 33 bits and may wrap within a clip; the in time of the item serves as
    // reference, so the range test and the shift work on continuous values.
    const int64_t pts = Unwrap(ctx.PTS, range.inTime);
    const int64_t dts = Unwrap(ctx.DTS, range.inTime);
    const int64_t t = pts != AV_NOPTS_VALUE ? pts : dts;
    // Sound and subtitles of a partly played clip stay inside the item's times; pictures are
    // cut at entry points, where decoding can begin.
    const bool outside = ctx.type != AVMEDIA_TYPE_VIDEO && t != AV_NOPTS_VALUE &&
                         ((range.cutBefore && t < range.inTime) || (range.cutAfter && t >= range.outTime));
    if (!outside) {
      pk.data = std::move(ctx.data);
      // A missing time must stay missing: adding the shift to AV_NOPTS_VALUE would turn it into a
      // number that looks valid.
      pk.pts = pts == AV_NOPTS_VALUE ? pts : pts + range.PTS;
      pk.dts = dts == AV_NOPTS_VALUE ? dts : dts + range.PTS;
      pk.pos = ctx.packet_pos;
      // Sound and subtitle packets are always marked as key, while for pictures the random-access
      // indicator of the first transport packet decides.
      pk.key = ctx.type != AVMEDIA_TYPE_VIDEO || ctx.key;
      FQueue.push_back(std::move(pk));
    }
  }
  ctx.data.clear();
  ctx.PTS = ctx.DTS = AV_NOPTS_VALUE;
  ctx.state = MPEGTS_SKIP;
}

void THdStructureDemuxer::flush_all() {
  for (Ttransport_stream_context& c : FContexts) finish(c);
}

// A header or payload may be split at any byte between transport packets, so the state and the
// bytes gathered stay in the context and the next call goes on from there. The loop falls through
// the states as long as input remains.
void THdStructureDemuxer::feed(Ttransport_stream_context& ctx, const uint8_t* p, int len) {
  while (len > 0) {
    switch (ctx.state) {
      case MPEGTS_SKIP:
        return;
      case MPEGTS_HEADER: {
        const int n = std::min(len, 6 - ctx.header_index);
        std::memcpy(ctx.header + ctx.header_index, p, size_t(n));
        ctx.header_index += n;
        p += n;
        len -= n;
        if (ctx.header_index < 6) return;
        if (ctx.header[0] != 0 || ctx.header[1] != 0 || ctx.header[2] != 1) {
          ctx.state = MPEGTS_SKIP;
          return;
        }
        const uint8_t id = ctx.header[3];
        ctx.hdr_size = 6;
        // The length field counts the bytes after these six. 0 means no length was given, which is
        // usual for video; such a packet ends when the next one starts.
        ctx.data_size = int64_t{ctx.header[4]} << 8 | ctx.header[5];
        ctx.unbounded = ctx.data_size == 0;
        ctx.extended_stream_id = -1;
        ctx.data.clear();
        if (id == 0xBE) {  // padding
          ctx.state = MPEGTS_SKIP;
          return;
        }
        // These stream ids have no optional header, so the payload follows the length field at
        // once and no timestamps are looked for.
        if (id == 0xBC || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF) {
          ctx.state = MPEGTS_PAYLOAD;
        } else {
          ctx.state = MPEGTS_PESHEADER;
        }
        break;
      }
      case MPEGTS_PESHEADER: {
        const int n = std::min(len, 9 - ctx.header_index);
        std::memcpy(ctx.header + ctx.header_index, p, size_t(n));
        ctx.header_index += n;
        p += n;
        len -= n;
        if (ctx.header_index < 9) return;
        ctx.hdr_size = 9 + ctx.header[8];
        if (!ctx.unbounded) {
          // The length still includes the 3 fixed bytes and the header data. A field of 2008 with
          // 5 header bytes leaves 2000 bytes of payload.
          ctx.data_size -= ctx.header[8] + 3;
          if (ctx.data_size < 0) {  // shorter than its own header
            ctx.state = MPEGTS_SKIP;
            return;
          }
        }
        ctx.state = MPEGTS_PESHEADER_FILL;
        break;
      }
      case MPEGTS_PESHEADER_FILL: {
        const int n = std::min(len, ctx.hdr_size - ctx.header_index);
        std::memcpy(ctx.header + ctx.header_index, p, size_t(n));
        ctx.header_index += n;
        p += n;
        len -= n;
        if (ctx.header_index < ctx.hdr_size) return;
        const uint8_t* h = ctx.header;
        const uint8_t flags = h[7];
        ctx.PTS = ctx.DTS = AV_NOPTS_VALUE;
        // Besides the flag, the header must be long enough to hold the field: 9 + 5 bytes for one
        // timestamp, 9 + 10 for two. A lone PTS also serves as DTS, because it means both are
        // equal.
        if ((flags & 0xC0) == 0x80 && ctx.hdr_size >= 14) {
          ctx.PTS = ctx.DTS = pts33_from_bytes(h + 9);
        } else if ((flags & 0xC0) == 0xC0 && ctx.hdr_size >= 19) {
          ctx.PTS = pts33_from_bytes(h + 9);
          ctx.DTS = pts33_from_bytes(h + 14);
        }
        ctx.extended_stream_id = -1;
        // The extension has no fixed place: the fields present before it decide where it lies. The
        // bounds tests against hdr_size keep the walk from using bytes left over from an earlier,
        // longer header.
        if (flags & 0x01) {  // PES extension: walk the optional fields before it
          int at = 9;
          if ((flags & 0xC0) == 0x80) at += 5;
          if ((flags & 0xC0) == 0xC0) at += 10;
          if (flags & 0x20) at += 6;  // ESCR
          if (flags & 0x10) at += 3;  // ES rate
          if (flags & 0x08) at += 1;  // DSM trick mode
          if (flags & 0x04) at += 1;  // additional copy info
          if (flags & 0x02) at += 2;  // CRC
          if (at < ctx.hdr_size) {
            const uint8_t ext = h[at++];
            if (ext & 0x80) at += 16;  // private data
            if (ext & 0x40) at += 1;   // pack header field
            if (ext & 0x20) at += 2;   // sequence counter
            if (ext & 0x10) at += 2;   // P-STD buffer
            if ((ext & 0x01) && at + 1 < ctx.hdr_size && (h[at] & 0x7F) == 1)
              ctx.extended_stream_id = h[at + 1];
          }
        }
        ctx.state = MPEGTS_PAYLOAD;
        break;
      }
      case MPEGTS_PAYLOAD: {
        if (ctx.unbounded) {
          const int64_t room = kMaxUnboundedPes - int64_t(ctx.data.size());
          const int n = int(std::min<int64_t>(len, room));
          ctx.data.insert(ctx.data.end(), p, p + n);
          // After the cut the context waits for the next payload start, so the rest of an
          // oversized packet is skipped and not queued as a piece without a header.
          if (n < len || int64_t(ctx.data.size()) >= kMaxUnboundedPes) finish(ctx);  // cut there
          return;
        }
        const int n = int(std::min<int64_t>(len, ctx.data_size - int64_t(ctx.data.size())));
        // The announced size is reserved once, so the many small pieces of up to 184 bytes do not
        // make the buffer grow step by step.
        if (ctx.data.empty()) ctx.data.reserve(size_t(ctx.data_size));
        ctx.data.insert(ctx.data.end(), p, p + n);
        // A bounded packet is complete as soon as its bytes are in; the rest of the payload
        // is stuffing.
        if (int64_t(ctx.data.size()) >= ctx.data_size) finish(ctx);
        return;
      }
    }
  }
}

// Reads one transport packet at pos (its first byte, prefix included) into buf; the bytes of the
// packet, 0 at the end of the item, or a negative AVERROR. pos moves past the packet.
int THdStructureDemuxer::read_ts_packet(uint8_t* buf, int64_t& pos) {
  const TAvformatApi& f = avformat();
  AVIOContext* pb = FCtx->pb;
  const TReadRange& range = FRanges[size_t(FItem)];
  const int want = int(std::min<int64_t>(FPacketSize, range.end - pos));
  // Less than a prefix and 188 bytes before the end of the range counts as its end, so a truncated
  // last packet is ignored. The extra bytes of a 204-byte packet are not needed.
  if (want < FPrefix + kTsSize) return 0;
  const int n = f.avio_read(pb, buf, want);
  // A short read or the end of the file ends the item normally; other errors are passed on to the
  // caller.
  if (n < FPrefix + kTsSize) return n < 0 && n != AVERROR_EOF ? n : 0;
  if (buf[FPrefix] == 0x47 && !(buf[FPrefix + 1] & 0x80)) {
    pos += n;
    return n;
  }
  // Lost sync: look for the next sync byte whose packet has no transport error.
  std::vector<uint8_t> chunk(65536 + 1);
  // The search begins one byte after the place where the sync byte was expected, as that one has
  // just been rejected.
  int64_t at = pos + FPrefix + 1;
  int64_t searched = 0;
  while (searched < kResyncLimit && at < range.end) {
    f.avio_seek(pb, at, SEEK_SET);
    const int k = f.avio_read(pb, chunk.data(), int(std::min<int64_t>(65536 + 1, range.end - at)));
    if (k < 2) return 0;
    for (int i = 0; i + 1 < k; ++i) {
      if (chunk[size_t(i)] == 0x47 && !(chunk[size_t(i) + 1] & 0x80)) {
        // Steps back over the prefix, so pos is again the first byte of a packet and the following
        // reads stay aligned.
        pos = at + i - FPrefix;
        f.avio_seek(pb, pos, SEEK_SET);
        const int m = f.avio_read(pb, buf, int(std::min<int64_t>(FPacketSize, range.end - pos)));
        if (m < FPrefix + kTsSize) return 0;
        pos += m;
        return m;
      }
    }
    // The test needs two adjacent bytes, so the last byte of a chunk is read again as the first of
    // the next; a sync byte on the border is not missed.
    at += k - 1;
    searched += k - 1;
  }
  if (at >= range.end) return 0;
  av_log_text(FCtx, AV_LOG_ERROR, "AVCHD/BDMV: no sync byte found\n");
  return AVERROR_INVALIDDATA;
}

// Reads transport packets until at least one packet is finished; AVERROR_EOF at the end.
int THdStructureDemuxer::next_packet(AVFormatContext* s) {
  const TAvformatApi& f = avformat();
  int64_t pos = f.avio_seek(s->pb, 0, SEEK_CUR);
  if (pos != FLastPos) {
    // Someone moved the input: start over at the item holding the new position.
    const int item = std::max(0, FOffsets.FindByOffset(pos).entryIndex);
    reset_all();
    FItem = item;
    FEnded = false;
  }
  // Room for the largest of the three packet sizes; read_ts_packet never asks for more than
  // FPacketSize bytes.
  uint8_t buf[204];
  while (FQueue.empty()) {
    if (FEnded) return AVERROR_EOF;
    const int n = read_ts_packet(buf, pos);
    if (n < 0) {
      // The position reached is recorded even on an error, so the next call goes on from there and
      // does not mistake it for a foreign seek.
      FLastPos = f.avio_seek(s->pb, 0, SEEK_CUR);
      return n;
    }
    if (n == 0) {
      // The item ends here: what it began is finished before the next item starts.
      flush_all();
      if (FItem + 1 < int(FRanges.size())) {
        ++FItem;
        pos = FRanges[size_t(FItem)].begin;
        f.avio_seek(s->pb, pos, SEEK_SET);
        for (Ttransport_stream_context& c : FContexts) c.state = MPEGTS_SKIP;
      } else {
        FEnded = true;
      }
      continue;
    }
    const uint8_t* ts = buf + FPrefix;
    const uint16_t pid = uint16_t((ts[1] & 0x1F) << 8 | ts[2]);
    Ttransport_stream_context* ctx = nullptr;
    for (Ttransport_stream_context& c : FContexts)
      if (c.pid == pid) ctx = &c;
    // Tables, clock packets and streams that were left out have no context and are passed over
    // here.
    if (!ctx) continue;
    const int afc = (ts[3] >> 4) & 3;
    // Of the four values, 0 is reserved and 2 means an adaptation field without payload; neither
    // brings data for the stream.
    if (afc == 0 || afc == 2) continue;
    int at = 4;
    bool rai = false;
    if (afc == 3) {
      const int L = ts[4];
      // A packet of 188 bytes has room for 183 bytes of adaptation field after the five bytes
      // before it. A larger value is damaged and would put the payload start beyond the packet.
      if (L > 183) continue;
      rai = L > 0 && (ts[5] & 0x40);
      at = 5 + L;
    }
    ctx->next_cc = uint8_t(((ts[3] & 0x0F) + 1) & 0x0F);
    // A payload start also marks the end of the previous PES, the one sign an unbounded packet
    // gets, so finish has to run before the header fields are set anew.
    if (ts[1] & 0x40) {
      finish(*ctx);
      ctx->state = MPEGTS_HEADER;
      ctx->header_index = 0;
      // pos already points behind the packet, so its length is taken off to get the packet's own
      // start.
      ctx->packet_pos = pos - n;
      ctx->item = FItem;
      ctx->key = rai;
    }
    feed(*ctx, ts + at, kTsSize - at);
  }
  FLastPos = f.avio_seek(s->pb, 0, SEEK_CUR);
  return 0;
}

bool THdStructureDemuxer::deliver(AVPacket* pkt) {
  if (FQueue.empty()) return false;
  TFinishedPacket& pk = FQueue.front();
  // The packet leaves the queue only after the copy, so when memory runs out it is still first in
  // line for another try.
  if (avcodec().av_new_packet(pkt, int(pk.data.size())) < 0) return false;
  if (!pk.data.empty()) std::memcpy(pkt->data, pk.data.data(), pk.data.size());
  pkt->stream_index = pk.stream_index;
  pkt->pts = pk.pts;
  pkt->dts = pk.dts;
  pkt->pos = pk.pos;
  if (pk.key) pkt->flags |= AV_PKT_FLAG_KEY;
  FQueue.pop_front();
  return true;
}

int THdStructureDemuxer::read_packet(AVFormatContext* s, AVPacket* pkt) {
  try {
    for (;;) {
      // Queued packets count only while the input stands where it was left. If it was moved,
      // next_packet clears the queue and starts again at the new place, so no packet from before
      // the move is handed out.
      if (!FQueue.empty()) {
        const int64_t pos = avformat().avio_seek(s->pb, 0, SEEK_CUR);
        if (pos == FLastPos) return deliver(pkt) ? 0 : AVERROR(ENOMEM);
      }
      const int r = next_packet(s);
      if (r < 0 && FQueue.empty()) return r;
      if (r < 0) FEnded = true;
    }
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "AVCHD/BDMV: %s", {e.what()});
    return AVERROR(EIO);
  }
}

// Answers 0 in every case: a failure is logged and reading goes on from wherever the input stands.
// The flags are ignored, and the target is an entry point at or before the wanted time where one
// can be used.
int THdStructureDemuxer::read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int) {
  try {
    if (FRanges.empty() || !s->pb) return 0;
    int64_t t = timestamp;
    if (stream_index >= 0 && unsigned(stream_index) < s->nb_streams) {
      const AVRational tb = s->streams[stream_index]->time_base;
      // The product is formed in 128 bits, because a large timestamp times 90000 can exceed 64
      // bits before the division brings it down.
      t = int64_t(static_cast<__int128>(timestamp) * tb.num * 90000 / tb.den);
    } else {
      // 1000000 microseconds times 9 / 100 gives 90000 ticks, which is one second.
      t = int64_t(static_cast<__int128>(timestamp) * 9 / 100);  // microseconds
    }
    const rOffsetTableEntry e = FOffsets.FindByRawPTS(t);
    const int item = std::max(0, e.entryIndex);
    const TReadRange& range = FRanges[size_t(item)];
    int64_t pos = range.begin;
    THdClipInformationFile* clip = FStructure->ClipInf().GetItem(range.clipIndex);
    if (clip && clip->blkCPI().Count() > 0) {
      const THDEntryPointsCollection& eps = clip->blkCPI().Items(0)->EntryPointsCollection;
      // An entry point keeps a coarser time than its picture: one found just past the item's
      // end belongs to the next item, so the one before it is taken.
      for (int k = eps.GetByPTS(t - e.rawPTS + e.plSrcInTime); k >= 0; --k) {
        pos = range.fileStart + int64_t{eps.GetItem(k).SPNEPStart} * FPacketSize + FSkew;
        if (pos < range.end) break;
      }
    }
    // An entry point before the item's start, or none within the range, falls back to the
    // beginning of the item, so a seek never plays parts of the clip the playlist leaves out.
    if (pos < range.begin || pos >= range.end) pos = range.begin;
    go_to(item, pos);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "AVCHD/BDMV: %s", {e.what()});
  }
  return 0;
}

}  // namespace

std::string THdStructureObject::ClassName() const {
  // The name depends on the type of the structure; an object without a structure also answers
  // "TBDMV", since the cast of a null pointer gives null.
  return dynamic_cast<const TAVCHD*>(Structure.get()) ? "TAVCHD" : "TBDMV";
}

// Counts likely sync bytes by their position modulo each candidate size; for the right size they
// pile up in one column. Sync bytes at 4, 196, 388, 580, 772 and 964 all fall on 4 modulo 192, but
// on 4, 8, 12, 16, 20 and 24 modulo 188. The answer is size 192 and phase 4, the place of the sync
// byte and not of the packet start.
bool ProbeTsPacketSize(const uint8_t* buf, int size, int& packetSize, int& phase) {
  if (!buf || size < 1021) return false;
  constexpr int kSizes[] = {188, 192, 204};
  int best[3] = {0, 0, 0}, slot[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    std::vector<int> counts(size_t(kSizes[k]), 0);
    for (int p = 0; p + 3 < size; ++p) {
      // A value of 0x47 is common in payload, so the next bytes must look like a header too: no
      // transport error and an adaptation field control other than 0.
      if (buf[p] == 0x47 && !(buf[p + 1] & 0x80) && (buf[p + 3] & 0x30)) {
        int& c = counts[size_t(p % kSizes[k])];
        if (++c > best[k]) {
          best[k] = c;
          slot[k] = p % kSizes[k];
        }
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    // The winner must beat both others outright. A tie leaves the size undecided, and the function
    // answers false without touching its outputs.
    if (best[k] > best[(k + 1) % 3] && best[k] > best[(k + 2) % 3]) {
      packetSize = kSizes[k];
      phase = slot[k];
      return true;
    }
  }
  return false;
}

int HdsProbe(const AVProbeData* p) {
  if (!p || !p->filename) return 0;
  try {
    const std::string path = PlainPath(p->filename);
    // This name is accepted by itself, without looking at the content.
    if (ExtractFileNamePart(path) == "TBDMV.bdmv") return AVPROBE_SCORE_MAX;
    const std::string ext = UpperExt(path);
    // The extension alone is not enough for index, playlist and clip information files; the header
    // must carry the matching tag, or the score is 0 and other formats get their chance.
    if (ext == ".BDM" || ext == ".BDMV")
      return HeaderIs(p, "INDX") || HeaderIs(p, "MOBJ") ? AVPROBE_SCORE_MAX : 0;
    if (ext == ".MPL" || ext == ".MPLS") return HeaderIs(p, "MPLS") ? AVPROBE_SCORE_MAX : 0;
    if (ext == ".CPI" || ext == ".CLPI") return HeaderIs(p, "HDMV") ? AVPROBE_SCORE_MAX : 0;
    if (ext == ".M2TS" || ext == ".MTS" || ext == ".SSIF") {
      if (p->buf_size < 196) return 0;
      // For a stream file the deciding point is whether clip information belongs to it, not its
      // content. A transport stream outside such a structure scores 0 here.
      const std::string clipInf =
          ResolveHdPath(ext == ".SSIF" ? SsifToClipInfPath(path) : StreamToClipInfPath(path));
      return !clipInf.empty() && IsClipInfFile(clipInf) ? AVPROBE_SCORE_MAX : 0;
    }
    if (ext == ".ISO") {
      // The directory of the image is read in full for the probe, as the first bytes of an ISO
      // file do not tell whether an index is inside.
      TImageTree tree;
      if (!tree.ReadIso(path)) return 0;
      return tree.FindAnyFileEntry("index.bdmv") || tree.FindAnyFileEntry("index.bdm") ? AVPROBE_SCORE_MAX
                                                                                       : 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
  return 0;
}

const TZelInputFormat& HdStructureDemuxerRecord() {
  // Built once at the first call and shared from then on, while the factory makes a new demuxer
  // for each input, so no reading state is shared between inputs.
  static const TZelInputFormat record{"AVCHD/BDMV",
                                      "Any file in a Blu-Ray/AVCHD structure",
                                      AVFMT_SHOW_IDS,
                                      "bdmv,mpls,clpi,m2ts,ssif,bdm,mpl,cpi,mts,iso",
                                      HdsProbe,
                                      []() -> std::unique_ptr<IZelDemuxer> { return std::make_unique<THdStructureDemuxer>(); }};
  return record;
}

}  // namespace zel
