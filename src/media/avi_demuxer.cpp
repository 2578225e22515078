/*
 * Opens AVI files, gathers the position, size and time of the packets, and serves them from one
 * list ordered by time. read_header drives the work: it walks the chunks to create streams, fills
 * the per-stream packet lists from the OpenDML index, the idx1 index or a scan of the movie data,
 * then corrects lengths and assigns times. merge then moves those lists into FIndex, so steps that
 * need them per stream have to run before it. read_packet and read_seek share FIndex and the
 * cursor FCursor, and both find a packet's stream through its number in FStreams.
 */
#include "media/avi_demuxer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "foundation/four_cc.h"
#include "foundation/iso639.h"
#include "media/audio_header_reader.h"

namespace zel {

namespace {

constexpr uint32_t FCC(const char (&t)[5]) {
  return MakeFourCC(t);
}

constexpr int64_t kNoTime = AV_NOPTS_VALUE;
// idx1 flags.
constexpr uint32_t kIdx1KeyFrame = 0x10;
constexpr uint32_t kIdx1NoTime = 0x100;

uint32_t RL32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t RL16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint64_t RL64(const uint8_t* p) {
  return uint64_t(RL32(p)) | uint64_t(RL32(p + 4)) << 32;
}
uint32_t RB32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// RIFF chunks are padded to an even length that the size field does not count, so 5 bytes of data
// occupy 6.
int64_t Even(int64_t n) {
  return n + (n & 1);
}
bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}
// The stream number of a chunk id "NNxx", -1 when it does not begin with two digits.
int StreamOfChunk(uint32_t fcc) {
  // Ids are loaded little-endian, so the first character is the low byte: "01wb" gives a = '0', b
  // = '1' and stream 1.
  uint8_t a = fcc & 0xFF, b = (fcc >> 8) & 0xFF;
  return IsDigit(a) && IsDigit(b) ? (a - '0') * 10 + (b - '0') : -1;
}

// Turns a 64-bit ratio into int terms: 40000 / 1000000 becomes 1/25. A ratio with a zero or
// negative term becomes 0/1. If the reduced terms are still too large, both are halved together,
// and the final maximum keeps a small term from ending at zero.
AVRational Reduced(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {0, 1};
  int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  while (num > INT32_MAX || den > INT32_MAX) {  // keep the terms in range, precision aside
    num >>= 1;
    den >>= 1;
  }
  return {int(std::max<int64_t>(num, 1)), int(std::max<int64_t>(den, 1))};
}

// One packet of one stream.
struct TIndexEntry {
  int64_t dts = 0;        // stream time base
  int64_t timestamp = 0;  // microseconds; kNoTime when the stream has no timing
  int64_t pos = 0;        // file position of the chunk data
  uint32_t size = 0;      // bytes
  uint8_t stream = 0;
  bool key = false;
  bool fix_done = true;  // no key-frame check left to make when read
  bool empty = false;    // skipped when reading
};

// The stream header "strh" as stored.
struct TAviStreamHeader {
  uint32_t fccType = 0, fccHandler = 0, flags = 0;
  uint16_t priority = 0, language = 0;
  uint32_t initial_frames = 0, dwScale = 0, dwRate = 0, dwStart = 0, dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0, quality = 0, sample_size = 0;
};

struct TSuperIndexEntry {
  uint64_t offset = 0;  // file position of a standard index chunk
  uint32_t size = 0;
};

// One "strh" and what belongs to it. st stays null until the "strf" is read, and packets are added
// just for streams that have one.
struct TAviStream {
  int id = 0;           // position in the stream list
  int idxfix_divx = 0;  // key-frame check: 0 none, 1 MS MPEG-4 / DivX 3, 2 MPEG-4 VOP, 3 DivX 1
  TAviStreamHeader strh;
  AVStream* st = nullptr;
  uint16_t wFormatTag = 0;
  uint16_t block_align = 0;
  uint32_t avg_bytes = 0;  // bytes per second
  // pts_offset and start_time count in the stream's time base. The offset is added to the packet
  // numbers when a stream is timed by packets.
  int64_t pts_offset = 0;
  int64_t start_time = 0;
  int64_t data_size = 0;  // bytes of all packets
  int64_t cur_dts = 0;
  std::vector<TSuperIndexEntry> super;
  bool has_super = false;
  // Filled by one of the index builders and emptied again by merge, after which FIndex holds the
  // packets.
  std::vector<TIndexEntry> indexes;

  // Numbers the packets 0, 1, 2 and so on as their dts; compute_start_time_and_duration later
  // keeps that numbering or replaces it by byte counts. The timestamp stays 0 until then.
  void add_packet(int64_t pos, uint32_t size, bool key) {
    TIndexEntry e;
    e.dts = cur_dts++;
    e.pos = pos;
    e.size = size;
    e.stream = uint8_t(id);
    e.key = key;
    // Codecs with a key-frame check leave it open here, and read_packet makes it once the data is
    // at hand. idxfix_divx must therefore be set before the first packet is added.
    e.fix_done = idxfix_divx == 0;
    e.empty = size == 0;
    data_size += size;
    indexes.push_back(e);
  }
  void add_empty_packet(int64_t pos) { add_packet(pos, 0, false); }
  void free_packets() {
    indexes.clear();
    indexes.shrink_to_fit();
    cur_dts = 0;
    data_size = 0;
  }
  AVMediaType kind() const { return st ? st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN; }
  // Answers kNoTime without a stream or with a zero denominator, so callers must not do arithmetic
  // on the result unchecked.
  int64_t to_us(int64_t t) const {
    if (!st || st->time_base.den == 0) return kNoTime;
    return avutil().av_rescale_q(t, st->time_base, AVRational{1, AV_TIME_BASE});
  }
};

// Raw pixel formats by codec tag; frame size is the header's image size.
struct TRawTag {
  uint32_t tag;
  AVPixelFormat fmt;
};
const TRawTag kRawTags[] = {
    {MakeFourCC('R', 'G', 'B', 15), AV_PIX_FMT_RGB555LE},
    {MakeFourCC('B', 'G', 'R', 15), AV_PIX_FMT_BGR555LE},
    {MakeFourCC('R', 'G', 'B', 16), AV_PIX_FMT_RGB565LE},
    {MakeFourCC('B', 'G', 'R', 16), AV_PIX_FMT_BGR565LE},
    {FCC("Y800"), AV_PIX_FMT_GRAY8},
    {FCC("  Y8"), AV_PIX_FMT_GRAY8},
    {FCC("GREY"), AV_PIX_FMT_GRAY8},
    {FCC("I420"), AV_PIX_FMT_YUV420P},
    {FCC("YV12"), AV_PIX_FMT_YUV420P},
    {FCC("IYUV"), AV_PIX_FMT_YUV420P},
    {FCC("Y411"), AV_PIX_FMT_YUV411P},
    {FCC("Y41B"), AV_PIX_FMT_YUV411P},
    {FCC("P422"), AV_PIX_FMT_YUV422P},
    {FCC("Y42B"), AV_PIX_FMT_YUV422P},
    {FCC("V422"), AV_PIX_FMT_UYVY422},
    {FCC("HDYC"), AV_PIX_FMT_UYVY422},
    {FCC("AVUI"), AV_PIX_FMT_UYVY422},
    {FCC("UYVY"), AV_PIX_FMT_UYVY422},
    {FCC("2vuy"), AV_PIX_FMT_UYVY422},
    {FCC("Y422"), AV_PIX_FMT_YUYV422},
    {FCC("YUY2"), AV_PIX_FMT_YUYV422},
    {FCC("YVU9"), AV_PIX_FMT_YUV410P},
};

struct TFixTag {
  const char* tags;  // four characters each
  int fix;
};
const TFixTag kFixTags[] = {
    {"AP41MP42mp42DIV2MP43mp43DIV3div3DIV4div4DIV5div5DIV6div6", 1},
    {"DX50FMP4fmp4XVIDxvidDIVXdivx3IV2", 2},
    {"DIV1MPG4mpg4", 3},
};

// The tag strings are walked in steps of four characters, so their lengths must be multiples of
// four, or the loop would step over the terminator. The comparison respects case, which is why
// both spellings are listed.
int KeyFrameFixOf(uint32_t tag) {
  for (const TFixTag& t : kFixTags)
    for (const char* p = t.tags; *p; p += 4)
      if (MakeFourCC(p[0], p[1], p[2], p[3]) == tag) return t.fix;
  return 0;
}

bool IsDvTag(uint32_t tag) {
  return tag == FCC("dvsd") || tag == FCC("dvhd") || tag == FCC("dvsl");
}

// Whether a codec is timed by bytes rather than by chunks.
bool IsPcm(AVCodecID id) {
  // Relies on FFmpeg numbering its PCM codecs in one run that ends before the first ADPCM id.
  return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// One object serves one opened file. The input FPb belongs to the format context, and its position
// is shared by the methods, so code that reads after calling another helper has to seek first.
class TAviDemuxer : public IZelDemuxer {
 public:
  int read_header(AVFormatContext* s, const TFFOptions& options) override;
  int read_packet(AVFormatContext* s, AVPacket* pkt) override;
  int read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) override;

 private:
  // Reading helpers on the input; sizes are bounded by the file.
  int64_t tell() const { return zel::avio_tell(FPb); }
  // Refuses negative positions before they reach the input. It is const, yet it moves the shared
  // file position.
  bool seek(int64_t pos) const { return pos >= 0 && avformat().avio_seek(FPb, pos, SEEK_SET) >= 0; }
  uint32_t rl32() const { return avformat().avio_rl32(FPb); }
  // Up to size bytes at the current position (fewer when the file ends), at least min_alloc
  // allocated, the rest zero.
  std::vector<uint8_t> read_block(int64_t size, size_t min_alloc) const;
  bool read_at(int64_t pos, uint8_t* buf, int n) const {
    return seek(pos) && avformat().avio_read(FPb, buf, n) == n;
  }

  int walk_chunks(AVFormatContext* s);
  void find_movi_start(int64_t from, int64_t end);
  bool read_strf(AVFormatContext* s, TAviStream& as, int64_t size);
  void set_time_base(TAviStream& as) const;
  void set_info_tag(AVFormatContext* s, uint32_t fcc, int64_t size);

  bool build_odml_index();
  bool build_idx1_index();
  void scan_movi();
  bool any_entries() const;
  void clear_all_indexes();
  bool room_for_entry() const { return FEntryCount < FEntryLimit; }
  int check_playable(AVFormatContext* s) const;
  void handle_truncated(AVFormatContext* s);
  int64_t compute_start_time_and_duration(TAviStream& as);
  void time_untimed_entries();
  void merge();
  void parse_audio_headers();

  AVIOContext* FPb = nullptr;
  int64_t FFileSize = 0;
  // End of the first RIFF chunk as its header states it; a value beyond FFileSize shows that the
  // file was cut.
  int64_t FRiffEnd = 0;
  int64_t FMoviList = -1;   // position of the "movi" list type
  int64_t FMoviStart = -1;  // position of the first data chunk header
  int64_t FMoviEnd = 0;
  int64_t FMoviClaimedEnd = 0;  // where the "movi" list says it ends, beyond the file when cut
  int64_t FStrlEnd = -1;        // end of the stream list being read
  int64_t FIdx1Pos = -1;        // position of the idx1 data
  int64_t FIdx1Size = 0;
  // From the "avih" chunk, 0 when absent. It supplies the time base of streams whose own header
  // has no scale or rate, so it counts for streams read after that chunk.
  uint32_t FUsPerFrame = 0;
  uint32_t FTotalFrames = 0;
  uint32_t FOdmlFrames = 0;
  // Set by an "AVIX" segment or an "indx" chunk, and makes read_header try the OpenDML index
  // first.
  bool FOdml = false;
  // Set when the movie list claims more than the file holds, or when scan_movi runs into zeroed
  // space. It rules out the OpenDML index and makes handle_truncated rescale the lengths.
  bool FTruncated = false;
  bool FHeaderCut = false;  // a chunk before the "movi" list reaches past the end of the file
  std::vector<TAviStream> FStreams;
  std::vector<TIndexEntry> FIndex;  // every packet, ordered by time
  // Place in FIndex of the next packet to read. A failed seek or read leaves it where it was.
  size_t FCursor = 0;
  // Counts the entries of the streams together, since the limit holds for the file as a whole.
  size_t FEntryCount = 0;
  size_t FEntryLimit = 0;  // every packet needs a chunk header of 8 bytes in the file
};

// Reads a chunk so that callers can decode fields at fixed offsets without testing the length. A
// 16-byte chunk read with min_alloc 40 gives 40 bytes, the last 24 of them zero, so absent fields
// read as 0.
std::vector<uint8_t> TAviDemuxer::read_block(int64_t size, size_t min_alloc) const {
  int64_t here = tell();
  int64_t n = std::clamp<int64_t>(size, 0, here < 0 ? 0 : std::max<int64_t>(FFileSize - here, 0));
  std::vector<uint8_t> buf(std::max<size_t>(size_t(n), min_alloc), 0);
  if (n > 0) {
    int got = avformat().avio_read(FPb, buf.data(), int(std::min<int64_t>(n, INT32_MAX)));
    // got is negative on an error, in which case the whole buffer is cleared.
    if (got < n) std::fill(buf.begin() + std::max(got, 0), buf.end(), 0);
  }
  buf.resize(std::max<size_t>(size_t(n), min_alloc));
  return buf;
}

// The time base is the length of one unit in seconds: scale 1001 and rate 30000 give 1001/30000.
// The stream's own header comes first, then the file's time per frame, then 25 units a second.
void TAviDemuxer::set_time_base(TAviStream& as) const {
  AVRational tb{1, 25};
  if (as.strh.dwScale && as.strh.dwRate)
    tb = Reduced(as.strh.dwScale, as.strh.dwRate);
  else if (FUsPerFrame)
    tb = Reduced(FUsPerFrame, 1000000);
  as.st->time_base = tb;
}

void TAviDemuxer::set_info_tag(AVFormatContext* s, uint32_t fcc, int64_t size) {
  Triff_metadata_entry entry;
  if (!FindRiffMetadataEntry(fcc, entry)) return;
  // At most 64 KiB of text are read, and the value ends at the first zero byte.
  std::vector<uint8_t> text = read_block(std::min<int64_t>(size, 65536), 0);
  std::string value(text.begin(), std::find(text.begin(), text.end(), 0));
  // The stream test that follows uses the position after the text was read, so a tag that ends
  // within the current "strl" list goes to the newest stream and others go to the file.
  AVDictionary** dict = &s->metadata;
  // Inside a stream's list the tag belongs to that stream.
  if (!FStreams.empty() && FStreams.back().st && tell() <= FStrlEnd) dict = &FStreams.back().st->metadata;
  metadata_set_or_create(dict, std::string(entry.id), value);
  // A value that the ISO 639 lookup recognises is also stored under "language", whichever tag it
  // came from.
  const TIso639Entry* row = nullptr;
  if (!value.empty() && FindIso639Language(value, row) && row && row->Code3[0])
    metadata_set_or_create(dict, "language", row->Code3);
}

// Looks for the first chunk whose id starts with two digits. If none turns up, FMoviStart stays
// -1, and both build_idx1_index and scan_movi give up at once.
void TAviDemuxer::find_movi_start(int64_t from, int64_t end) {
  int64_t p = from;
  // Each step advances by at least four bytes, so the search ends even on odd data; the step limit
  // bounds the time spent on a long run of small chunks.
  for (int steps = 0; p + 8 <= end && steps < 100000; ++steps) {
    uint8_t h[8];
    if (!read_at(p, h, 8)) return;
    uint32_t fcc = RL32(h);
    int64_t size = RL32(h + 4);
    if (StreamOfChunk(fcc) >= 0) {
      FMoviStart = p;
      return;
    }
    // Twelve bytes are the id, the size and the list type; the chunks inside begin right behind
    // them.
    if (fcc == FCC("LIST") || fcc == FCC("RIFF"))
      p += 12;  // into the list
    else if (fcc == FCC("rec ") || fcc == FCC("movi"))
      p += 4;
    else
      p += 8 + Even(size);  // index chunks, padding and anything else
  }
}

// Expects the input at the first byte of the "strf" data and the stream's "strh" already decoded,
// since the type there selects the layout read here. False makes walk_chunks fail, and with it the
// opening of the file.
bool TAviDemuxer::read_strf(AVFormatContext* s, TAviStream& as, int64_t size) {
  const TAvformatApi& f = avformat();
  const uint32_t type = as.strh.fccType;
  // Start and duration are taken over as stored, in units of the time base set just before.
  // compute_start_time_and_duration may later change the unit and converts the start with it.
  auto new_stream = [&](AVMediaType kind) {
    as.st = f.avformat_new_stream(s, nullptr);
    if (!as.st) return false;
    as.st->id = as.id;
    as.st->codecpar->codec_type = kind;
    set_time_base(as);
    as.st->start_time = as.strh.dwStart;
    as.st->duration = as.strh.dwLength;
    return true;
  };
  // FFmpeg requires padding behind extradata, so the buffer is longer than the size recorded. The
  // codec parameters own it from here on. If the allocation fails, the stream simply has no
  // extradata.
  auto set_extradata = [&](const uint8_t* p, size_t n) {
    if (n == 0) return;
    auto* buf = static_cast<uint8_t*>(zel_av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buf) return;
    std::memcpy(buf, p, n);
    as.st->codecpar->extradata = buf;
    as.st->codecpar->extradata_size = int(n);
  };

  if (type == FCC("vids")) {
    const int64_t avail = std::min<int64_t>(size, std::max<int64_t>(FFileSize - tell(), 0));
    // Forty bytes is the size of a BITMAPINFOHEADER, so the fixed fields below can be read even
    // from a shorter chunk.
    std::vector<uint8_t> b = read_block(size, 40);
    uint32_t biSize = RL32(b.data());
    const uint32_t compression = RL32(b.data() + 16);
    // A header size larger than the chunk is cut to what is there, which keeps the extradata copy
    // below inside b.
    biSize = uint32_t(std::min<int64_t>(biSize, avail));
    // For these two kinds a colour table may follow the 40-byte header without being counted in
    // biSize. With a chunk of 1064 bytes the remaining 1024, 256 colours of four bytes, become
    // extradata.
    if ((compression == 0 || compression == 1) && biSize == 40) biSize = uint32_t(avail);
    // Tested before new_stream, so that a refused file has not been given a stream for it.
    if (IsDvTag(compression) || IsDvTag(as.strh.fccHandler)) {
      av_log_text(s, AV_LOG_ERROR, "DV AVI files are read by FFmpeg's AVI demultiplexer\n");
      return false;
    }
    if (!new_stream(AVMEDIA_TYPE_VIDEO)) return false;
    AVCodecParameters* par = as.st->codecpar;
    const int32_t width = int32_t(RL32(b.data() + 4));
    const int32_t height = int32_t(RL32(b.data() + 8));
    const uint16_t bits = RL16(b.data() + 14);
    const AVCodecTag* const tags[] = {f.avformat_get_riff_video_tags(), nullptr};
    par->codec_id = f.av_codec_get_id(tags, compression);
    par->codec_tag = compression;
    par->bits_per_coded_sample = bits;
    // The tag keeps the sign of the height, which the absolute value below drops: -480 gives
    // "TOPU" and 480 gives "TOPD", both with a height of 480.
    if (compression == 0) {
      par->codec_tag = height < 1 ? FCC("TOPU") : FCC("TOPD");
      switch (bits) {
        case 4:
          par->format = AV_PIX_FMT_RGB4;
          break;
        case 8:
          par->format = AV_PIX_FMT_RGB8;
          break;
        case 15:
          par->format = AV_PIX_FMT_RGB555BE;
          break;
        case 16:
          par->format = AV_PIX_FMT_RGB565BE;
          break;
        case 24:
          par->format = AV_PIX_FMT_BGR24;
          break;
        case 32:
          par->format = AV_PIX_FMT_BGRA;
          break;
        default:
          break;
      }
    }
    // Runs after the choice by bit depth, so a format found by its tag is the one that stays.
    for (const TRawTag& t : kRawTags)
      if (t.tag == compression) par->format = t.fmt;
    as.idxfix_divx = KeyFrameFixOf(compression);
    // The stream was created as video and is turned into a subtitle here, so kind() answers
    // subtitle in the timing steps.
    if (compression == FCC("DXSB")) {
      par->codec_type = AVMEDIA_TYPE_SUBTITLE;
      par->codec_id = AV_CODEC_ID_NONE;
    }
    par->width = width;
    // The absolute value of INT32_MIN does not fit an int, so the nearest value that does is used.
    par->height = height == INT32_MIN ? INT32_MAX : std::abs(height);
    if (biSize > 40) set_extradata(b.data() + 40, biSize - 40);
    return true;
  }
  if (type == FCC("auds")) {
    const int64_t avail = std::min<int64_t>(size, std::max<int64_t>(FFileSize - tell(), 0));
    // Eighteen bytes is a WAVEFORMATEX with its extension length. Shorter chunks leave the missing
    // fields at zero.
    std::vector<uint8_t> b = read_block(size, 18);
    if (!new_stream(AVMEDIA_TYPE_AUDIO)) return false;
    AVCodecParameters* par = as.st->codecpar;
    as.wFormatTag = RL16(b.data());
    const int channels = RL16(b.data() + 2);
    const uint32_t rate = RL32(b.data() + 4);
    as.avg_bytes = RL32(b.data() + 8);
    as.block_align = RL16(b.data() + 12);
    const int bits = RL16(b.data() + 14);
    const AVCodecTag* const tags[] = {f.avformat_get_riff_audio_tags(), nullptr};
    par->codec_id = f.av_codec_get_id(tags, as.wFormatTag);
    // The PCM format tag says nothing of the sample size, so the stored bits choose the codec: 24
    // gives S24LE, and depths not listed stay at S16LE.
    if (par->codec_id == AV_CODEC_ID_PCM_S16LE) {
      if (bits == 8) par->codec_id = AV_CODEC_ID_PCM_U8;
      if (bits == 24) par->codec_id = AV_CODEC_ID_PCM_S24LE;
      if (bits == 32) par->codec_id = AV_CODEC_ID_PCM_S32LE;
    }
    if (avail > 18) {
      // The stated extension length is limited to what follows the header: a 30-byte chunk that
      // claims 100 bytes yields 12.
      const size_t cb = std::min<size_t>(RL16(b.data() + 16), size_t(avail - 18));
      set_extradata(b.data() + 18, cb);
    }
    par->codec_tag = as.wFormatTag;
    par->bits_per_coded_sample = bits ? bits : 16;
    // The header names a channel count without speaker positions, so the order is left
    // unspecified.
    par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    par->ch_layout.nb_channels = channels;
    par->block_align = as.block_align;
    par->sample_rate = int(std::min<uint32_t>(rate, INT32_MAX));
    par->bit_rate = int64_t(as.avg_bytes) * 8;
    par->format = AV_SAMPLE_FMT_S16;
    return true;
  }
  if (type == FCC("txts")) {
    if (!new_stream(AVMEDIA_TYPE_SUBTITLE)) return false;
    as.st->codecpar->codec_id = AV_CODEC_ID_TEXT;
    return true;
  }
  if (type == FCC("iavs") || type == FCC("ivas")) {
    av_log_text(s, AV_LOG_ERROR, "DV AVI files are read by FFmpeg's AVI demultiplexer\n");
    return false;
  }
  // Unknown types still get a stream, so their packets are indexed like the others.
  return new_stream(type == FCC("mids") ? AVMEDIA_TYPE_DATA : AVMEDIA_TYPE_UNKNOWN);
}

// Starts at offset 12, behind the first RIFF header that read_header has consumed. A list is
// entered by moving on to its first inner chunk; other chunks are handled and stepped over. It
// returns -1 when read_strf fails; when the walk stops for another reason, what was gathered so
// far is kept and judged by read_header.
int TAviDemuxer::walk_chunks(AVFormatContext* s) {
  // Files of ours nest three or four lists deep; a list deeper than this is passed over whole.
  constexpr size_t kMaxListDepth = 16;
  // A file of a million chunks logs the first of them only.
  constexpr int kLoggedChunks = 256;
  // Ends of the lists the walk is inside, the innermost last; each within the one around it.
  std::vector<int64_t> lists;
  for (int steps = 0; steps < 1000000; ++steps) {
    const int64_t pos = tell();
    if (pos < 0 || pos + 8 > FFileSize) break;
    while (!lists.empty() && lists.back() <= pos) lists.pop_back();
    const uint32_t fcc = rl32();
    const int64_t size = Even(rl32());
    if (avformat().avio_feof(FPb)) break;
    if (steps < kLoggedChunks)
      av_log_text(s, AV_LOG_INFO, fmt::format("AVI CHUNK {}, len={}\n", FourCCToText(fcc), size));
    else if (steps == kLoggedChunks)
      av_log_text(s, AV_LOG_INFO,
                  fmt::format("AVI: the chunks after the first {} are not logged\n", kLoggedChunks));
    const int64_t data = pos + 8;
    int64_t next = data + size;
    // Enters a list whose chunks follow at from, unless it lies too deep: then it is skipped.
    const auto enter = [&](int64_t from) {
      // next keeps its value, the end of the chunk, so returning here passes over the list.
      if (lists.size() >= kMaxListDepth) return;
      // An inner list that claims to reach past the one around it is cut to that one's end: a list
      // ending at 900 inside one ending at 800 is recorded as 800.
      lists.push_back(lists.empty() ? data + size : std::min(data + size, lists.back()));
      next = from;
    };
    // The input already stands behind the eight header bytes, so continue is enough to move on. An
    // empty "strf" still has to create its text stream. Other empty chunks end the walk, which
    // keeps a zeroed tail from being stepped through eight bytes at a time.
    if (size == 0) {
      if (fcc == FCC("JUNK") || fcc == FCC("LIST") || fcc == FCC("strn")) continue;
      if (fcc == FCC("strf") && !FStreams.empty() && !FStreams.back().st &&
          FStreams.back().strh.fccType == FCC("txts")) {
        if (!read_strf(s, FStreams.back(), 0)) return -1;
        continue;
      }
      break;
    }
    // The place is noted and the data left for later: the index is decoded after the walk, when
    // the streams and FMoviStart are known.
    if (fcc == FCC("idx1")) {
      FIdx1Pos = data;
      FIdx1Size = size;
    } else if (fcc == FCC("RIFF")) {
      if (rl32() == FCC("AVIX")) FOdml = true;
      enter(data + 4);
    } else if (fcc == FCC("LIST")) {
      const uint32_t list = rl32();
      if (list == FCC("movi")) {
        // The first movie list sets the bounds. Its packets are not walked here: next lies behind
        // it, where idx1 or further "AVIX" segments may follow.
        if (FMoviList < 0) {
          FMoviList = data;
          const int64_t end = data + size;
          FMoviClaimedEnd = end;
          if (end > FFileSize) FTruncated = true;
          FMoviEnd = std::min(end, FFileSize);
          find_movi_start(data + 4, FMoviEnd);
        }
      } else {
        // set_info_tag compares against this end to tell a stream's tags from those of the file.
        if (list == FCC("strl")) FStrlEnd = data + size;
        enter(data + 4);  // read the list's chunks in turn
      }
    } else if (fcc == FCC("avih")) {
      std::vector<uint8_t> b = read_block(size, 56);
      FUsPerFrame = RL32(b.data());
      FTotalFrames = RL32(b.data() + 16);
      // Kept in range for the sums that follow.
      s->duration = int64_t(std::min<uint64_t>(uint64_t(FTotalFrames) * FUsPerFrame, uint64_t(1) << 60));
    } else if (fcc == FCC("dmlh")) {
      std::vector<uint8_t> b = read_block(size, 4);
      FOdmlFrames = RL32(b.data());
    } else if (fcc == FCC("strh")) {
      if (FStreams.size() >= 100) break;  // chunk ids hold two decimal digits
      std::vector<uint8_t> b = read_block(size, 56);
      TAviStream as;
      // The id is the place in FStreams and has to match the two digits of the chunk ids, so
      // streams are numbered even if no "strf" follows.
      as.id = int(FStreams.size());
      TAviStreamHeader& h = as.strh;
      h.fccType = RL32(&b[0]);
      h.fccHandler = RL32(&b[4]);
      h.flags = RL32(&b[8]);
      h.priority = RL16(&b[12]);
      h.language = RL16(&b[14]);
      h.initial_frames = RL32(&b[16]);
      h.dwScale = RL32(&b[20]);
      h.dwRate = RL32(&b[24]);
      h.dwStart = RL32(&b[28]);
      h.dwLength = RL32(&b[32]);
      h.dwSuggestedBufferSize = RL32(&b[36]);
      h.quality = RL32(&b[40]);
      h.sample_size = RL32(&b[44]);
      FStreams.push_back(std::move(as));
    } else if (fcc == FCC("strf")) {
      // The st test makes the first "strf" of a stream count; a repeated one is stepped over.
      if (!FStreams.empty() && !FStreams.back().st && !read_strf(s, FStreams.back(), size)) return -1;
    } else if (fcc == FCC("vprp")) {
      if (!FStreams.empty() && FStreams.back().st) {
        std::vector<uint8_t> b = read_block(size, 36);
        // These fields give the aspect of the whole picture, while FFmpeg wants that of a pixel. A
        // 16:9 picture of 720 x 576 gives (16 * 576) / (9 * 720), which reduces to 64/45.
        const uint32_t den = RL16(b.data() + 20), num = RL16(b.data() + 22);
        const uint32_t w = RL32(b.data() + 24), h = RL32(b.data() + 28);
        if (num && den && w && h)
          FStreams.back().st->sample_aspect_ratio = Reduced(int64_t(num) * h, int64_t(den) * w);
      }
    } else if (fcc == FCC("indx")) {
      if (size >= 24 && !FStreams.empty()) {
        TAviStream& as = FStreams.back();
        std::vector<uint8_t> b = read_block(size, 24);
        const uint64_t entries = RL32(b.data() + 4);
        // read_block returned at least 24 bytes, so the subtraction cannot wrap. A 152-byte chunk
        // claiming 100 entries gives min(1600, 128) / 16 = 8.
        const size_t n = size_t(std::min<uint64_t>(entries * 16, b.size() - 24)) / 16;
        FOdml = true;
        as.has_super = true;
        // A further "indx" chunk of the same stream replaces the earlier list instead of adding to
        // it.
        as.super.clear();
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* e = b.data() + 24 + i * 16;
          as.super.push_back({RL64(e), RL32(e + 8)});
        }
      }
    } else {
      Triff_metadata_entry entry;
      if (FindRiffMetadataEntry(fcc, entry)) set_info_tag(s, fcc, size);
    }
    // A movie list has set FMoviList by now, so its own overrun counts as FTruncated and not as a
    // cut header.
    if (FMoviList < 0 && data + size > FFileSize) FHeaderCut = true;
    // The seek is absolute, so the branches above may leave the input anywhere within or behind
    // their chunk.
    if (!seek(next)) break;
  }
  return 0;
}

bool TAviDemuxer::any_entries() const {
  for (const TAviStream& as : FStreams)
    if (!as.indexes.empty()) return true;
  return false;
}

// Also resets the packet numbering and the shared count, so that the next builder starts from
// zero.
void TAviDemuxer::clear_all_indexes() {
  for (TAviStream& as : FStreams) as.free_packets();
  FEntryCount = 0;
}

// Follows each stream's super index to its standard index chunks and adds their entries. If a
// stream that has a super index ends up without packets, the whole result is thrown away, so that
// read_header turns to idx1 or the scan for the streams together.
bool TAviDemuxer::build_odml_index() {
  bool built = false;
  for (TAviStream& as : FStreams) {
    if (!as.has_super || !as.st) continue;
    bool ended = false;
    for (const TSuperIndexEntry& se : as.super) {
      if (ended) break;
      uint8_t h[32];
      // The offset is compared unsigned before the cast, since a huge value would turn negative.
      // The 32 bytes are the chunk header and the 24 fixed bytes before the entries.
      if (se.offset > uint64_t(FFileSize) || !read_at(int64_t(se.offset), h, 32)) break;
      const uint32_t fcc = RL32(h), size = RL32(h + 4), entries = RL32(h + 12);
      // An index chunk that is all zero in these fields discards the stream's packets, which leads
      // to the rejection below.
      if (fcc == 0 && size == 0 && entries == 0) {
        as.free_packets();
        break;
      }
      const uint8_t type = h[11];
      int64_t base = int64_t(RL64(h + 20));
      if (base == 0 && type == 0) base = FMoviStart;
      // Entries are limited by the chunk size as well as by their count: 10 entries claimed in a
      // chunk of size 88 give min(80, 64) = 64 bytes, or 8 entries.
      const int64_t bytes = std::min<int64_t>(int64_t(entries) * 8, std::max<int64_t>(int64_t(size) - 24, 0));
      std::vector<uint8_t> b = read_block(bytes, 0);
      for (size_t i = 0; i + 8 <= b.size(); i += 8) {
        const uint32_t off = RL32(&b[i]), raw = RL32(&b[i + 4]);
        // The top bit marks a packet that is not a key frame and is no part of the length:
        // 0x80000200 is 512 bytes without the key flag.
        const uint32_t len = raw & 0x7FFFFFFF;
        // The entry must lie in the file, its start as its end.
        if (base < 0 || base > FFileSize || base + off < 8 || base + off + len > FFileSize ||
            !room_for_entry()) {
          // Stops this stream's remaining index chunks too, but keeps the entries accepted so far.
          ended = true;
          break;
        }
        ++FEntryCount;
        as.add_packet(base + off, len, !(raw & 0x80000000u));
      }
    }
    if (as.indexes.empty()) {
      clear_all_indexes();
      return false;
    }
    built = true;
  }
  return built;
}

// Decodes the 16-byte idx1 entries (id, flags, offset, length) in file order. An entry pointing
// outside the movie data or the file is replaced by the next data chunk found there. If that fails
// as well, the whole index is dropped and read_header scans instead.
bool TAviDemuxer::build_idx1_index() {
  if (FIdx1Pos < 0 || FMoviStart < 0 || !seek(FIdx1Pos)) return false;
  std::vector<uint8_t> b = read_block(FIdx1Size, 0);
  bool decided = false, absolute = false;
  int64_t prev_end = FMoviStart;  // where the chunk after the last accepted packet begins
  for (size_t i = 0; i + 16 <= b.size(); i += 16) {
    uint32_t ckid = RL32(&b[i]);
    const uint32_t flags = RL32(&b[i + 4]), off = RL32(&b[i + 8]);
    uint32_t len = RL32(&b[i + 12]);
    // Entries for lists, or flagged as taking no time, are no packets.
    if ((flags & kIdx1NoTime) || ckid == FCC("rec ") || ckid == FCC("LIST")) continue;
    int sn = StreamOfChunk(ckid);
    if (sn < 0 || sn >= int(FStreams.size())) continue;
    if (!decided) {
      decided = true;
      uint8_t h[8];
      // Offsets may count from the start of the file or from the "movi" type. The first usable
      // entry decides for the whole index: its offset is absolute if a header with the same id and
      // length stands there. With FMoviList at 2048 and a chunk at 2052, an absolute 2052 and a
      // relative 4 both lead to data at 2060.
      absolute = read_at(off, h, 8) && RL32(h) == ckid && RL32(h + 4) == len;
    }
    int64_t pos = absolute ? int64_t(off) + 8 : FMoviList + int64_t(off) + 8;
    bool key = flags & kIdx1KeyFrame;
    // Runs at most twice: the position is tested, repaired once if it fails, and tested again.
    for (bool repaired = false;; repaired = true) {
      // The data of the first chunk begins at FMoviStart + 8, so it passes while a position before
      // it does not.
      if (pos > FMoviStart + 4 && pos + len <= FFileSize) break;
      if (repaired) {
        clear_all_indexes();
        return false;
      }
      // Take the data chunk that follows the previous packet, past index and padding chunks.
      int64_t p = prev_end;
      sn = -1;
      // At most 16 chunks are tried for one entry, which bounds the work when an index is wrong
      // throughout.
      for (int k = 0; k < 16 && p + 8 <= FFileSize; ++k) {
        uint8_t h[8];
        if (!read_at(p, h, 8)) break;
        ckid = RL32(h);
        if (ckid == FCC("LIST") || ckid == FCC("RIFF")) {
          p += 12;
          continue;
        }
        if ((sn = StreamOfChunk(ckid)) >= 0) {
          len = RL32(h + 4);
          pos = p + 8;
          break;
        }
        p += 8 + Even(RL32(h + 4));
      }
      if (sn < 0 || sn >= int(FStreams.size())) {
        clear_all_indexes();
        return false;
      }
      // The entry's flags belonged to another position, so the chunk found is taken as a key
      // frame; for codecs with a key-frame check read_packet can still correct that.
      key = true;
    }
    TAviStream& as = FStreams[size_t(sn)];
    if (!as.st) continue;
    if (!room_for_entry()) break;
    ++FEntryCount;
    as.add_packet(pos, len, key);
    // Keeps the starting point for a repair up to date, padding included.
    prev_end = pos + Even(len);
  }
  return any_entries();
}

// Finds the packets without an index by stepping from chunk header to chunk header through the
// first movie list. It is the slowest of the three ways, with one read per chunk.
void TAviDemuxer::scan_movi() {
  if (FMoviStart < 0) return;
  int64_t p = FMoviStart;
  while (p + 8 <= FMoviEnd && room_for_entry()) {
    uint8_t h[8];
    if (!read_at(p, h, 8)) break;
    const uint32_t fcc = RL32(h), raw = RL32(h + 4);
    if (fcc == 0 && raw == 0) {
      // Zeroed space counts as the end of a cut file. The flag is set during the scan, so
      // check_playable and handle_truncated must come after it.
      FTruncated = true;
      break;
    }
    if (fcc == FCC("LIST") || fcc == FCC("RIFF")) {
      p += 12;
      continue;
    }
    if (fcc == FCC("rec ") || fcc == FCC("movi")) {
      p += 4;
      continue;
    }
    const int sn = StreamOfChunk(fcc);
    if (sn >= 0 && sn < int(FStreams.size()) && FStreams[size_t(sn)].st) {
      // The top bit is read as in the OpenDML index. Chunks without it are taken as key frames,
      // and read_packet checks those of the codecs it knows.
      const uint32_t len = raw & 0x7FFFFFFF;
      if (p + 8 + len > FMoviEnd) break;  // a chunk cut short is not played
      ++FEntryCount;
      FStreams[size_t(sn)].add_packet(p + 8, len, !(raw & 0x80000000u));
      p += 8 + Even(len);
      continue;
    }
    p += 8 + Even(raw);  // index chunks, padding, unknown chunks
  }
}

// Negative times print as zero and hours are not wrapped: 3723004000 microseconds print as
// 01:02:03.004.
std::string FormatDuration(int64_t us) {
  if (us < 0) us = 0;
  const int64_t ms = us / 1000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// A file plays when some stream has a whole packet. A file cut short is a film cut before its
// pictures when it has a video stream: it plays once one of them is whole, and is refused with
// the reason before. A whole file whose video stream is an empty header (some recorders write
// one beside the sound) plays its sound.
int TAviDemuxer::check_playable(AVFormatContext* s) const {
  bool has_video = false, picture = false, packet = false;
  for (const TAviStream& as : FStreams) {
    const bool video = as.kind() == AVMEDIA_TYPE_VIDEO;
    has_video = has_video || video;
    for (const TIndexEntry& e : as.indexes)
      if (e.size > 0) {
        packet = true;
        picture = picture || video;
        break;
      }
  }
  if ((FTruncated && has_video) ? picture : packet) return 0;
  if (FTruncated)
    av_log_fmt(s, AV_LOG_ERROR, "truncated AVI: the file ends before its first whole {} ({} of {} bytes)\n",
               has_video ? "picture" : "packet", FFileSize, std::max({FRiffEnd, FMoviClaimedEnd, FFileSize}));
  else
    av_log_text(s, AV_LOG_ERROR, "AVI file without packets in its movie data\n");
  return AVERROR_INVALIDDATA;
}

// Rescales the stated lengths of a cut file to what is left of it. It has to run before
// compute_start_time_and_duration, which compares dwLength with the packet count, and before merge
// empties the lists it counts.
void TAviDemuxer::handle_truncated(AVFormatContext* s) {
  if (!FTruncated) return;
  const int64_t expected = s->duration == kNoTime ? 0 : s->duration;
  metadata_set_or_create(&s->metadata, "truncated", std::to_string(expected));
  // The reference is the first video stream with packets, else the last stream with some.
  const TAviStream* ref = nullptr;
  for (const TAviStream& as : FStreams)
    if (as.kind() == AVMEDIA_TYPE_VIDEO && as.st && !as.indexes.empty()) {
      ref = &as;
      break;
    }
  for (auto it = FStreams.rbegin(); !ref && it != FStreams.rend(); ++it)
    if (it->st && !it->indexes.empty()) ref = &*it;
  if (!ref) return;
  // Takes one time unit per packet: 250 packets at 1/25 are 10 seconds.
  const int64_t real = ref->to_us(int64_t(ref->indexes.size()));
  // Where the movie list says it ends against where the file ends.
  av_log_text(s, AV_LOG_ERROR,
              fmt::format("truncated AVI. Expected size {} <{}>, real {} <{}>\r", FMoviClaimedEnd,
                          FormatDuration(expected), FFileSize, FormatDuration(real)));
  s->duration = real;
  if (expected <= 0 || real <= 0) return;
  // With 40 s expected and 10 s left the ratio is 4. A dwLength of 1000 then becomes 250, and with
  // 250 packets q is 1.
  const double ratio = double(expected) / double(real);
  for (TAviStream& as : FStreams) {
    if (!as.st || as.indexes.empty()) continue;
    const double packets = double(as.indexes.size());
    const double q = as.strh.dwLength / ratio / packets;
    // A length within a tenth of the packet count is set to exactly that count, because the timing
    // step tests the two for equality. Others, such as a length in bytes, are just scaled; the
    // clamp keeps them within 32 bits.
    as.strh.dwLength = q >= 0.9 && q <= 1.1
                           ? uint32_t(packets)
                           : uint32_t(std::clamp(std::nearbyint(as.strh.dwLength / ratio), 0.0, 4e9));
    if (as.st->duration != kNoTime) {
      // The clamp keeps the value within int64_t for the casts below.
      const double d = std::clamp(as.st->duration / ratio, -9e18, 9e18);
      as.st->duration = std::abs(d - packets) >= 20 ? int64_t(std::nearbyint(d)) : int64_t(packets);
    }
  }
}

// Gives the stream's packets their final dts and timestamp and returns the duration in
// microseconds, 0 when unknown. Packets are timed either by their number or by the bytes before
// them. The byte way serves PCM, certain compressed formats, and sound whose stated length does
// not match its packet count.
int64_t TAviDemuxer::compute_start_time_and_duration(TAviStream& as) {
  as.pts_offset = 0;
  if (!as.st) return 0;
  AVStream* st = as.st;
  const size_t n = as.indexes.size();
  const bool audio = as.kind() == AVMEDIA_TYPE_AUDIO;
  // A lone subtitle packet keeps the header's duration, which the general path would replace by
  // the packet count of 1.
  if (as.kind() == AVMEDIA_TYPE_SUBTITLE && n == 1) {
    as.indexes[0].timestamp = as.to_us(as.indexes[0].dts);
    return st->duration == kNoTime ? 0 : as.to_us(st->duration);
  }
  const AVCodecID id = st->codecpar->codec_id;
  bool byte_timed = audio && IsPcm(id);
  if (audio && as.wFormatTag > 50) {
    // Leading silence of zero bytes delays the start; examine a bounded amount of it.
    int64_t zeros = 0;
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < n && zeros < (1 << 20); ++i) {
      TIndexEntry& e = as.indexes[i];
      if (e.size == 0) continue;
      buf.resize(std::min<uint32_t>(e.size, 1 << 20));
      if (!read_at(e.pos, buf.data(), int(buf.size()))) break;
      auto nz = std::find_if(buf.begin(), buf.end(), [](uint8_t c) { return c != 0; });
      if (nz == buf.end()) {
        // Packets of nothing but zeros are skipped on reading, but they stay in the list and still
        // count for the timing.
        e.empty = true;
        zeros += int64_t(buf.size());
        continue;
      }
      zeros += nz - buf.begin();
      if (zeros > 0 && as.strh.dwRate) {
        // dwRate serves as bytes per second here: 8000 zero bytes at 16000 give 500000
        // microseconds.
        const int64_t start_us = zeros * 1000000 / as.strh.dwRate;
        as.start_time = avutil().av_rescale_q(start_us, AVRational{1, AV_TIME_BASE}, st->time_base);
        // Chosen so that this packet lands on start_time: for a start of 8000 and packet number 2
        // the offset is 7998, and 2 + 7998 is 8000 again.
        as.pts_offset = as.start_time - e.dts;
      }
      break;
    }
    const int align = as.block_align;
    // A block alignment that is a multiple of the frame's samples suggests one frame per packet:
    // for MP3, 1152 % 576 is 0 and the packets may be counted, while 1 leaves a remainder and the
    // bytes are counted.
    if (((id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3) && align % 576) ||
        (id == AV_CODEC_ID_AAC && align % 1024) || id == AV_CODEC_ID_AC3 ||
        (id == AV_CODEC_ID_MP1 && align % 384))
      byte_timed = true;
  }
  auto frame_time = [&] {
    for (TIndexEntry& e : as.indexes) {
      e.dts += as.pts_offset;
      e.timestamp = as.to_us(e.dts);
      if (e.size == 0) e.empty = true;
    }
  };
  // If the stated length equals the packet count, one unit is one packet. Otherwise video and
  // delayed sound take the count as their duration, while other sound probably states its length
  // in another unit and is timed by bytes.
  if (!byte_timed) {
    const int64_t len = as.strh.dwLength;
    if (len == int64_t(n) || len == int64_t(n) + as.pts_offset) {
      frame_time();
    } else if (as.pts_offset != 0 || !audio) {
      frame_time();
      st->duration = int64_t(n) + as.pts_offset;
    } else {
      byte_timed = true;
    }
  }
  if (byte_timed) {
    const AVRational old_tb = st->time_base;
    // pts_offset is not added in this branch: the leading silent packets add their own bytes to
    // the sum, which delays what follows.
    int64_t bytes = 0;
    if (as.avg_bytes) {
      // One unit becomes one byte's time, so dts is the number of bytes before the packet. At
      // 176400 bytes per second a packet behind 88200 bytes gets half a second.
      st->time_base = AVRational{1, int(std::min<uint32_t>(as.avg_bytes, INT32_MAX))};
      for (TIndexEntry& e : as.indexes) {
        e.dts = bytes;
        e.timestamp = as.to_us(e.dts);
        bytes += e.size;
      }
      st->duration = bytes;
    } else if (as.block_align) {
      for (TIndexEntry& e : as.indexes) {
        // Here the time base stays as it was and one unit stands for one block: with an alignment
        // of 4, a packet behind 4408 bytes gets dts 1102.
        e.dts = bytes / as.block_align;
        e.timestamp = as.to_us(e.dts);
        bytes += e.size;
      }
      st->duration = bytes / as.block_align;
    } else {
      // Neither a byte rate nor a block alignment: the stream has no timing.
      for (TIndexEntry& e : as.indexes) e.dts = e.timestamp = kNoTime;
      st->duration = kNoTime;
    }
    // The start was stored in the old unit, so it must follow the change of time base.
    if (st->start_time != kNoTime && old_tb.num && st->time_base.den)
      st->start_time = avutil().av_rescale_q(st->start_time, old_tb, st->time_base);
  }
  for (TIndexEntry& e : as.indexes)
    if (e.size == 0) e.empty = true;
  st->nb_frames = int64_t(n);
  return st->duration == kNoTime ? 0 : as.to_us(st->duration);
}

// Packets of a stream without timing are placed by their file position among the timed ones.
void TAviDemuxer::time_untimed_entries() {
  std::vector<std::pair<int64_t, int64_t>> timed;  // position, timestamp
  bool any_untimed = false;
  for (const TAviStream& as : FStreams)
    for (const TIndexEntry& e : as.indexes) {
      if (e.timestamp == kNoTime)
        any_untimed = true;
      else
        timed.emplace_back(e.pos, e.timestamp);
    }
  if (!any_untimed) return;
  // Sorting by position lets the loop below find the timed neighbour of a packet by binary search.
  std::sort(timed.begin(), timed.end());
  for (TAviStream& as : FStreams)
    for (TIndexEntry& e : as.indexes) {
      if (e.timestamp != kNoTime) continue;
      // The smallest possible timestamp makes the search stop at the first timed packet at or
      // behind this position, so the one before it is the nearest earlier. With timed packets at
      // 1000 (time 0) and 5000 (time 40000), an untimed one at 6000 gets 40000; one ahead of them
      // all gets 0.
      auto it = std::lower_bound(timed.begin(), timed.end(), std::make_pair(e.pos, INT64_MIN));
      e.timestamp = it == timed.begin() ? 0 : std::prev(it)->second;
    }
}

// Repeatedly takes the earliest head of the per-stream lists. It needs the timestamps final,
// untimed ones filled in, because read_seek searches the result by time.
void TAviDemuxer::merge() {
  size_t total = 0;
  for (const TAviStream& as : FStreams) total += as.indexes.size();
  FIndex.clear();
  FIndex.reserve(total);
  std::vector<size_t> next(FStreams.size(), 0);
  for (size_t k = 0; k < total; ++k) {
    // Equal timestamps go to the stream with the lower number, and packets of one stream keep
    // their order.
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < FStreams.size(); ++i) {
      if (next[i] >= FStreams[i].indexes.size()) continue;
      if (best == SIZE_MAX ||
          FStreams[i].indexes[next[i]].timestamp < FStreams[best].indexes[next[best]].timestamp)
        best = i;
    }
    FIndex.push_back(FStreams[best].indexes[next[best]++]);
  }
  // FIndex now holds the packets; code running later finds the per-stream lists empty.
  for (TAviStream& as : FStreams) as.free_packets();
}

// Audio formats in AVI often state their rate or channels wrongly: the frame headers of the first
// packets decide, read by the parser a lookup finds for the codec (AAC excepted).
void TAviDemuxer::parse_audio_headers() {
  for (TAviStream& as : FStreams) {
    if (as.kind() != AVMEDIA_TYPE_AUDIO) continue;
    AVCodecParameters* par = as.st->codecpar;
    if (par->codec_id == AV_CODEC_ID_AAC || par->codec_id == AV_CODEC_ID_NONE) continue;
    TAudioHeaderReader reader(par->codec_id);
    if (!reader.usable()) continue;
    std::vector<uint8_t> buf;
    int fed = 0;
    for (const TIndexEntry& e : FIndex) {
      if (e.stream != as.id || e.empty || e.size == 0) continue;
      // At most eight packets of up to 1 MiB are examined per stream, so a format whose headers
      // tell nothing does not slow the opening much.
      if (++fed > 8 || e.size > (1u << 20)) break;
      // The zeroed tail is the padding the reader demands behind the data.
      buf.assign(e.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      if (!read_at(e.pos, buf.data(), int(e.size))) break;
      if (reader.feed(buf.data(), int(e.size))) break;
    }
    // Passing false keeps the container's codec and hands over the channel count without a speaker
    // layout. Fields the reader did not learn stay as the container gave them.
    reader.apply(par, false);
  }
}

int TAviDemuxer::read_header(AVFormatContext* s, const TFFOptions&) {
  FPb = s->pb;
  if (!FPb) return AVERROR(EINVAL);
  FFileSize = avformat().avio_size(FPb);
  if (FFileSize < 12 || !seek(0)) return -1;
  // Bounds the memory an index can claim: a file of 800 bytes has room for 100 chunk headers, so
  // its limit is 116 entries, however many the index lists.
  FEntryLimit = size_t(FFileSize / 8) + 16;
  if (rl32() != FCC("RIFF")) return -1;
  // The RIFF size does not count its own eight header bytes.
  FRiffEnd = 8 + int64_t(rl32());
  const uint32_t form = rl32();
  if (form == FCC("AVI "))
    av_log_text(s, AV_LOG_INFO, "Normal AVI file\n");
  else if (form == FCC("AVIX"))
    av_log_text(s, AV_LOG_INFO, "Extended AVI file\n");
  else if (form == MakeFourCC('A', 'V', 'I', 0x19))
    av_log_text(s, AV_LOG_INFO, "\"Samsung Digimax i6 PMP\" (crappy) AVI file\n");
  else
    return -1;
  if (int r = walk_chunks(s); r < 0) return r;
  // Without a movie list there is nothing to play: a file cut inside its header says so.
  if (FMoviList < 0 && (FHeaderCut || FRiffEnd > FFileSize)) {
    av_log_fmt(s, AV_LOG_ERROR, "truncated AVI: the file ends inside its header ({} of {} bytes)\n",
               FFileSize, std::max(FRiffEnd, FFileSize));
    return AVERROR_INVALIDDATA;
  }
  if (FStreams.empty() || s->nb_streams == 0) {
    av_log_text(s, AV_LOG_ERROR, "AVI file without streams\n");
    return AVERROR_INVALIDDATA;
  }
  if (FMoviList < 0) {
    av_log_text(s, AV_LOG_ERROR, "AVI file without movie data\n");
    return AVERROR_INVALIDDATA;
  }

  bool indexed = false;
  // The OpenDML index is passed over for a cut movie list; idx1 and then the scan follow if
  // nothing was built before.
  if (FOdml && !FTruncated) indexed = build_odml_index();
  if (!indexed) indexed = build_idx1_index();
  if (!indexed) {
    // Drops leftovers of a failed attempt, so that the scan numbers the packets from 0.
    clear_all_indexes();
    scan_movi();
  }
  if (int r = check_playable(s); r < 0) return r;
  handle_truncated(s);
  int64_t longest = 0;
  for (TAviStream& as : FStreams) longest = std::max(longest, compute_start_time_and_duration(as));
  longest = std::min<int64_t>(longest, int64_t(1) << 60);
  // The file header's duration may exceed the longest stream by up to ten seconds. With a longest
  // stream of 95 s, a stated 100 s is kept, while a stated 120 s is replaced by 95 s.
  if (s->duration == kNoTime || s->duration <= 0 || s->duration > longest + 10 * int64_t(AV_TIME_BASE))
    s->duration = longest;
  else
    s->duration = std::max(s->duration, longest);
  time_untimed_entries();
  merge();
  parse_audio_headers();
  s->start_time = 0;
  FCursor = 0;
  if (FMoviStart >= 0) seek(FMoviStart);
  return 0;
}

// Reads the packet at the cursor and returns its size. The cursor moves on after a complete read,
// so a call that failed leaves it at the same packet, and the end of the file is reported again on
// each further call.
int TAviDemuxer::read_packet(AVFormatContext* s, AVPacket* pkt) {
  while (FCursor < FIndex.size() && FIndex[FCursor].empty) ++FCursor;
  if (FCursor >= FIndex.size()) return AVERROR_EOF;
  // Taken by reference, because the corrected key flag is stored in the index and serves later
  // seeks too.
  TIndexEntry& e = FIndex[FCursor];
  const TAviStream& as = FStreams[e.stream];
  if (!seek(e.pos)) return AVERROR(EIO);
  if (avcodec().av_new_packet(pkt, int(e.size)) < 0) return AVERROR(ENOMEM);
  if (avformat().avio_read(FPb, pkt->data, int(e.size)) != int(e.size)) {
    avcodec().av_packet_unref(pkt);
    return AVERROR(EIO);
  }
  if (!e.fix_done) {
    // The index's key flags of these codecs are unreliable: the frame's own header decides.
    const uint8_t* d = pkt->data;
    // A first byte of 0x40 has the tested bit set and means no key frame. For MPEG-4 a packet that
    // opens directly with the picture start code loses the flag, while one that opens otherwise
    // keeps what the index says.
    if (as.idxfix_divx == 1 && e.size >= 4)
      e.key = !(RB32(d) & 0x40000000u);
    else if (as.idxfix_divx == 2 && e.size >= 4 && RB32(d) == 0x1B6)
      e.key = false;
    else if (as.idxfix_divx == 3 && e.size >= 5)
      e.key = !(d[4] & 2);
    // Reading the same packet again after a seek does not repeat the check.
    e.fix_done = true;
  }
  // The FFmpeg index can differ from the number in the chunk id when an earlier "strh" got no
  // stream.
  pkt->stream_index = as.st->index;
  pkt->dts = e.dts;
  pkt->pts = AV_NOPTS_VALUE;
  pkt->duration = as.kind() == AVMEDIA_TYPE_AUDIO ? 0 : 1;
  pkt->pos = e.pos;
  if (e.key) pkt->flags |= AV_PKT_FLAG_KEY;
  (void)s;
  ++FCursor;
  return int(e.size);
}

// Moves the cursor without touching the input, since read_packet seeks for itself. When no fitting
// entry exists it returns -1 and leaves the cursor unchanged.
int TAviDemuxer::read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
  if (FIndex.empty()) return -1;
  size_t i;
  if (flags & AVSEEK_FLAG_BYTE) {
    // A byte position matches the packet whose data contains it; positions in chunk headers or
    // padding match none. The packet at the cursor is tried before the search from the start.
    auto holds = [&](size_t k) {
      return timestamp >= FIndex[k].pos && timestamp < FIndex[k].pos + int64_t(FIndex[k].size);
    };
    if (FCursor < FIndex.size() && holds(FCursor)) {
      i = FCursor;
    } else {
      i = 0;
      while (i < FIndex.size() && !holds(i)) ++i;
      if (i == FIndex.size()) return -1;
    }
  } else {
    if (stream_index >= int(s->nb_streams)) stream_index = -1;
    int64_t ts = timestamp;
    if (stream_index >= 0)
      ts = avutil().av_rescale_q(timestamp, s->streams[stream_index]->time_base, AVRational{1, AV_TIME_BASE});
    auto it = std::lower_bound(FIndex.begin(), FIndex.end(), ts,
                               [](const TIndexEntry& e, int64_t t) { return e.timestamp < t; });
    // A time behind the last packet is brought back to the last entry, so i is a valid place.
    i = std::min(size_t(it - FIndex.begin()), FIndex.size() - 1);
    // Backward, the search starts at the last entry at or before the time: a key picture just
    // after it (a slide show's next still) is no landing for it.
    if ((flags & AVSEEK_FLAG_BACKWARD) && i > 0 && FIndex[i].timestamp > ts) --i;
    // The whole file lands where its pictures can start (FFmpeg's default stream): a sound
    // block is a key entry too, and one just before the time lies after the picture shown there.
    if (stream_index < 0) stream_index = avformat().av_find_default_stream_index(s);
  }
  auto wanted = [&](size_t k) {
    const TIndexEntry& e = FIndex[k];
    return !e.empty && (stream_index < 0 || FStreams[e.stream].st->index == stream_index) &&
           (e.key || (flags & AVSEEK_FLAG_ANY));
  };
  // With entries at 0, 40 and 80 ms and a target of 50 ms, the search above finds 80 and steps
  // back to 40. If just the entry at 0 is a key frame, this loop goes on to it.
  if (flags & AVSEEK_FLAG_BACKWARD) {
    // k stays one above the entry tested, so the unsigned counter can reach 0 without wrapping.
    size_t k = i + 1;
    while (k > 0 && !wanted(k - 1)) --k;
    if (k == 0) return -1;
    FCursor = k - 1;
  } else {
    while (i < FIndex.size() && !wanted(i)) ++i;
    if (i == FIndex.size()) return -1;
    FCursor = i;
  }
  return 0;
}

// Folds the case of p but not of t, so t must be given in lower case; four bytes must be readable
// at p.
bool NoCaseEqual(const uint8_t* p, const char* t) {
  for (int i = 0; i < 4; ++i)
    if (std::tolower(p[i]) != t[i]) return false;
  return true;
}

}  // namespace

int AviProbe(const AVProbeData* p) {
  // Twelve bytes cover the id, the size and the form type compared below.
  if (!p || !p->buf || p->buf_size < 12) return 0;
  const uint8_t* b = p->buf;
  const bool riff = std::memcmp(b, "RIFF", 4) == 0 || std::memcmp(b, "ON2 ", 4) == 0;
  const bool form = std::memcmp(b + 8, "AVI ", 4) == 0 || std::memcmp(b + 8, "AVI\x19", 4) == 0 ||
                    std::memcmp(b + 8, "ON2f", 4) == 0;
  if (!riff || !form) return 0;
  // Interleaved DV and DV video streams are left to FFmpeg's demultiplexer.
  for (int i = 12; i + 4 <= p->buf_size; ++i) {
    // Each byte offset is tried, since the tags sit inside chunk data. The loop ends at "movi", so
    // that packet data is not mistaken for a tag.
    const uint8_t* q = b + i;
    if (NoCaseEqual(q, "iavs") || NoCaseEqual(q, "ivas") || NoCaseEqual(q, "dvsd") ||
        NoCaseEqual(q, "dvhd") || NoCaseEqual(q, "dvsl"))
      return 0;
    if (std::memcmp(q, "movi", 4) == 0) break;
  }
  return AVPROBE_SCORE_MAX;
}

const TZelInputFormat& AviDemuxerRecord() {
  // Built on the first call and shared by later ones; the creator in it makes a new demuxer each
  // time, as the state belongs to one file.
  static const TZelInputFormat record{
      "AVI",          "Microsoft AVI (RIFF) format",
      AVFMT_SHOW_IDS, "",
      AviProbe,       []() -> std::unique_ptr<IZelDemuxer> { return std::make_unique<TAviDemuxer>(); }};
  return record;
}

}  // namespace zel
