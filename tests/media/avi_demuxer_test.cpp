// The own AVI demultiplexer against FFmpeg's on files made by ffmpeg, on copies with their
// indexes removed or broken and cut short, and on damaged copies.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/component_registry.h"
#include "ffmpeg/records.h"
#include "foundation/four_cc.h"
#include "foundation/rtl/stream.h"
#include "media/avi_demuxer.h"
#include "media/own_components.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;

struct TPkt {
  int stream;
  int size;
  bool key;
  double time;  // seconds; NaN without one
  int64_t pos;
  std::vector<uint8_t> data;
};

struct TReading {
  int open_result = 0;
  bool own = false;
  int last_result = 0;
  std::vector<AVMediaType> kinds;
  std::vector<std::string> metadata;
  std::vector<AVCodecParameters> params;  // shallow copies, for the fields
  std::vector<AVRational> aspect;         // sample aspect ratio of each stream
  std::vector<TPkt> packets;
  std::string truncated;
  int64_t duration = 0;  // microseconds
};

// Reads a whole file through the demultiplexer chosen (null: probed, which finds ours).
TReading ReadAll(const std::vector<uint8_t>& bytes, TInputFormatRef fmt) {
  TReading r;
  AVFormatContext* ctx = nullptr;
  r.open_result = avformat_open_input_stream(&ctx, "test.avi", fmt, nullptr, nullptr,
                                             std::make_unique<TMemoryStream>(bytes));
  if (r.open_result < 0) return r;
  r.own = own_demuxer(ctx) != nullptr;
  for (AVStream* st : streams_of(ctx)) {
    r.kinds.push_back(st->codecpar->codec_type);
    r.params.push_back(*st->codecpar);
    r.aspect.push_back(st->sample_aspect_ratio);
  }
  r.metadata = build_stringlist(ctx->metadata);
  r.truncated = metadata_getstring(ctx->metadata, "truncated", "");
  r.duration = ctx->duration;
  AVPacket* pkt = avcodec().av_packet_alloc();
  for (int guard = 0; guard < 1000000; ++guard) {
    int res = read_input_packet(ctx, pkt);
    if (res == AVERROR(EAGAIN)) continue;
    if (res < 0) {
      r.last_result = res;
      break;
    }
    AVStream* st = ctx->streams[pkt->stream_index];
    const int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    r.packets.push_back({pkt->stream_index, pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0,
                         t == AV_NOPTS_VALUE ? NAN : double(t) * st->time_base.num / st->time_base.den,
                         pkt->pos, std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return r;
}

TInputFormatRef FfmpegAvi() {
  return TInputFormatRef{nullptr, avformat().av_find_input_format("avi")};
}

std::vector<TPkt> OfStream(const TReading& r, int stream) {
  std::vector<TPkt> out;
  for (const TPkt& p : r.packets)
    if (p.stream == stream) out.push_back(p);
  return out;
}

// ---- A chunk walker of the test's own, to make the copies -------------------------------------

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
bool Is(const std::vector<uint8_t>& b, size_t at, const char* fcc) {
  return at + 4 <= b.size() && std::equal(fcc, fcc + 4, b.begin() + long(at));
}

struct TChunk {
  std::string fcc;
  size_t pos;  // of the chunk header
  uint32_t size;
};

// Every chunk outside "movi", lists entered; the "movi" list itself is listed.
std::vector<TChunk> Chunks(const std::vector<uint8_t>& b) {
  std::vector<TChunk> out;
  size_t p = 12;
  while (p + 8 <= b.size()) {
    TChunk c{std::string(b.begin() + long(p), b.begin() + long(p) + 4), p, Le32(b, p + 4)};
    if ((c.fcc == "LIST" || c.fcc == "RIFF") && !Is(b, p + 8, "movi")) {
      out.push_back(c);
      p += 12;
      continue;
    }
    if (c.fcc == "LIST") c.fcc = "movi";
    out.push_back(c);
    p += 8 + c.size + (c.size & 1);
  }
  return out;
}

const TChunk* Find(const std::vector<TChunk>& chunks, const std::string& fcc, int nth = 0) {
  for (const TChunk& c : chunks)
    if (c.fcc == fcc && nth-- == 0) return &c;
  return nullptr;
}

void Rename(std::vector<uint8_t>& b, const std::string& from, const char* to) {
  for (const TChunk& c : Chunks(b))
    if (c.fcc == from) std::copy(to, to + 4, b.begin() + long(c.pos));
}

// The copy with OpenDML indexes made from its idx1: each stream's "indx" in the padding that
// follows its format, one standard index per stream appended to the file, the idx1 renamed.
std::vector<uint8_t> WithOdmlFromIdx1(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out = file;
  const auto chunks = Chunks(file);
  const TChunk* movi = Find(chunks, "movi");
  const TChunk* idx1 = Find(chunks, "idx1");
  if (!movi || !idx1) return {};
  const uint32_t base = uint32_t(movi->pos + 8);
  std::map<int, std::vector<std::pair<uint32_t, uint32_t>>> per_stream;  // offset from base, size
  for (size_t e = idx1->pos + 8; e + 16 <= idx1->pos + 8 + idx1->size; e += 16) {
    const int sn = (file[e] - '0') * 10 + (file[e + 1] - '0');
    const bool key = Le32(file, e + 4) & 0x10;
    per_stream[sn].push_back({Le32(file, e + 8) + 8, Le32(file, e + 12) | (key ? 0 : 0x80000000u)});
  }
  Rename(out, "idx1", "JUNK");
  for (auto& [sn, entries] : per_stream) {
    // The padding after the stream's format.
    int nth = 0;
    size_t pad = 0;
    for (size_t i = 0; i + 1 < chunks.size(); ++i)
      if (chunks[i].fcc == "strf" && nth++ == sn && chunks[i + 1].fcc == "JUNK") pad = chunks[i + 1].pos;
    if (!pad) return {};
    const size_t ix = out.size();
    const uint32_t ix_size = uint32_t(24 + 8 * entries.size());
    std::vector<uint8_t> chunk(8 + ix_size, 0);
    std::copy_n("ix00", 4, chunk.begin());
    chunk[2] = uint8_t('0' + sn / 10);
    chunk[3] = uint8_t('0' + sn % 10);
    PutLe32(chunk, 4, ix_size);
    chunk[8] = 2;   // longs an entry
    chunk[11] = 1;  // an index of chunks
    PutLe32(chunk, 12, uint32_t(entries.size()));
    PutLe32(chunk, 20, base);
    for (size_t k = 0; k < entries.size(); ++k) {
      PutLe32(chunk, 32 + 8 * k, entries[k].first);
      PutLe32(chunk, 36 + 8 * k, entries[k].second);
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    std::copy_n("indx", 4, out.begin() + long(pad));
    out[pad + 8] = 4;   // longs an entry
    out[pad + 11] = 0;  // an index of indexes
    PutLe32(out, pad + 12, 1);
    PutLe32(out, pad + 32, uint32_t(ix));
    PutLe32(out, pad + 36, 0);
    PutLe32(out, pad + 40, ix_size + 8);
    PutLe32(out, pad + 44, uint32_t(entries.size()));
  }
  return out;
}

// ---- Fixtures ---------------------------------------------------------------------------------

struct TAviCase {
  const char* name;
  const char* args;  // after the inputs
  bool audio;
};

const TAviCase kCases[] = {
    {"mpeg4_mp3", "-c:v mpeg4 -g 12 -bf 0 -c:a libmp3lame -b:a 64k", true},
    {"mjpeg_pcm", "-c:v mjpeg -c:a pcm_s16le", true},
    {"bgr24", "-c:v rawvideo -pix_fmt bgr24", false},
    {"yuv420p", "-c:v rawvideo -pix_fmt yuv420p", false},
};

class AviDemuxerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components();
    FDir = new std::filesystem::path(TempDir("media_avi"));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*FDir);
    delete FDir;
  }

  static std::vector<uint8_t> Make(const TAviCase& c) {
    const auto path = *FDir / (std::string(c.name) + ".avi");
    if (!std::filesystem::exists(path)) {
      std::string in = "-f lavfi -i testsrc=size=96x64:rate=25:d=2 ";
      if (c.audio) in += "-f lavfi -i sine=f=440:d=2:sample_rate=44100 -ac 2 ";
      EXPECT_TRUE(MakeWithFfmpeg(in + c.args + " -f avi", path)) << c.name;
    }
    return ReadWholeFile(path);
  }

  static std::filesystem::path* FDir;
};
std::filesystem::path* AviDemuxerTest::FDir = nullptr;

// Ours against FFmpeg's: video packets equal in count, size, bytes and key flag with times
// within half a frame; audio equal in bytes with times within a packet.
void ExpectLikeFfmpeg(const TReading& ours, const TReading& ff, bool compare_keys) {
  ASSERT_EQ(ours.kinds, ff.kinds);
  for (size_t s = 0; s < ours.kinds.size(); ++s) {
    SCOPED_TRACE(testing::Message() << "stream " << s);
    const auto a = OfStream(ours, int(s)), b = OfStream(ff, int(s));
    EXPECT_EQ(ours.params[s].codec_id, ff.params[s].codec_id);
    if (ours.kinds[s] == AVMEDIA_TYPE_VIDEO) {
      EXPECT_EQ(ours.params[s].width, ff.params[s].width);
      EXPECT_EQ(ours.params[s].height, ff.params[s].height);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size, b[i].size) << "packet " << i;
        EXPECT_EQ(a[i].data, b[i].data) << "packet " << i;
        if (compare_keys) {
          EXPECT_EQ(a[i].key, b[i].key) << "packet " << i;
        }
        EXPECT_NEAR(a[i].time, b[i].time, 0.5 / 25) << "packet " << i;
      }
    } else {
      std::vector<uint8_t> da, db;
      for (const auto& p : a) da.insert(da.end(), p.data.begin(), p.data.end());
      for (const auto& p : b) db.insert(db.end(), p.data.begin(), p.data.end());
      ASSERT_EQ(da, db);
      // FFmpeg's time at each of our packet starts, by byte offset.
      double longest = 0;
      for (size_t i = 1; i < b.size(); ++i) longest = std::max(longest, b[i].time - b[i - 1].time);
      size_t off_a = 0, off_b = 0, j = 0;
      for (const auto& p : a) {
        while (j + 1 < b.size() && off_b + size_t(b[j].size) <= off_a) off_b += size_t(b[j++].size);
        EXPECT_NEAR(p.time, b[j].time, longest + 1e-6) << "at byte " << off_a;
        off_a += size_t(p.size);
      }
    }
  }
}

TEST_F(AviDemuxerTest, ReadsFilesOfFfmpegAsFfmpegDoes) {
  for (const TAviCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = Make(c);
    const TReading ours = ReadAll(file, {});
    ASSERT_EQ(ours.open_result, 0);
    EXPECT_TRUE(ours.own) << "the probe chooses the own demultiplexer";
    EXPECT_EQ(ours.last_result, AVERROR_EOF);
    EXPECT_TRUE(ours.truncated.empty());
    const TReading ff = ReadAll(file, FfmpegAvi());
    ASSERT_EQ(ff.open_result, 0);
    ASSERT_FALSE(ff.own);
    ASSERT_GT(ff.packets.size(), 40u);
    ExpectLikeFfmpeg(ours, ff, true);
  }
}

// Copies whose indexes are missing, in another form or broken play as the original.
TEST_F(AviDemuxerTest, IndexCopiesPlayAsTheOriginal) {
  for (const TAviCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = Make(c);
    const TReading ff = ReadAll(file, FfmpegAvi());
    const auto chunks = Chunks(file);
    const TChunk* movi = Find(chunks, "movi");
    const TChunk* idx1 = Find(chunks, "idx1");
    ASSERT_TRUE(movi && idx1);
    const auto& no_odml = file;  // ffmpeg writes OpenDML indexes only past the first RIFF part

    auto no_index = no_odml;
    Rename(no_index, "idx1", "JUNK");

    const auto odml = WithOdmlFromIdx1(file);
    ASSERT_FALSE(odml.empty());

    auto absolute = no_odml;
    const size_t movi_type = movi->pos + 8;
    for (size_t e = idx1->pos + 8; e + 16 <= idx1->pos + 8 + idx1->size; e += 16)
      PutLe32(absolute, e + 8, Le32(absolute, e + 8) + uint32_t(movi_type));

    auto past_end = file;
    const size_t entries = idx1->size / 16;
    for (size_t k : {size_t(3), entries / 2, entries - 1})
      PutLe32(past_end, idx1->pos + 8 + k * 16 + 8, 0x7FFFFF00u);

    struct {
      const char* name;
      const std::vector<uint8_t>& bytes;
      bool keys;
    } copies[] = {{"idx1 only", no_odml, true},
                  {"OpenDML indexes", odml, true},
                  {"no index", no_index, false},
                  {"absolute offsets", absolute, true},
                  {"idx1 entries past the end", past_end, false}};
    for (const auto& copy : copies) {
      SCOPED_TRACE(copy.name);
      const TReading ours = ReadAll(copy.bytes, {});
      ASSERT_EQ(ours.open_result, 0);
      ASSERT_TRUE(ours.own);
      EXPECT_TRUE(ours.truncated.empty());
      ExpectLikeFfmpeg(ours, ff, copy.keys);
    }
  }
}

// A file cut inside "movi": "truncated", and every whole packet before the cut as in the file.
TEST_F(AviDemuxerTest, FileCutInsideMoviPlaysWhatIsWhole) {
  for (const TAviCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = Make(c);
    const TReading full = ReadAll(file, {});
    const size_t cut = file.size() * 3 / 5;
    const std::vector<uint8_t> part(file.begin(), file.begin() + long(cut));
    const TReading ours = ReadAll(part, {});
    ASSERT_EQ(ours.open_result, 0);
    EXPECT_FALSE(ours.truncated.empty());
    EXPECT_GT(std::stoll(ours.truncated), 1900000) << "the header's duration in microseconds";
    // The duration is that of the video chunks found.
    EXPECT_NEAR(ours.duration / 1e6, double(OfStream(ours, 0).size()) / 25, 0.1);
    EXPECT_LT(ours.duration, full.duration * 2 / 3);
    // Exactly the packets of the full file that end before the cut.
    std::map<int, std::vector<TPkt>> expected;
    for (const TPkt& p : full.packets)
      if (p.pos + p.size <= int64_t(cut)) expected[p.stream].push_back(p);
    for (auto& [stream, pkts] : expected) {
      const auto got = OfStream(ours, stream);
      ASSERT_EQ(got.size(), pkts.size()) << "stream " << stream;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pos, pkts[i].pos);
        EXPECT_EQ(got[i].data, pkts[i].data);
      }
    }
  }
}

// Cut inside the header, or before the first whole picture, a file is refused with the reason
// in the error FFmpeg's log carries to the window; cut later, it plays what is whole, and the log
// compares where the movie list says it ends with where the file ends.
TEST_F(AviDemuxerTest, FilesCutShortSayWhy) {
  const auto file = Make(kCases[0]);  // MPEG-4 and MP3
  const auto chunks = Chunks(file);
  const TChunk* movi = Find(chunks, "movi");
  ASSERT_TRUE(movi);
  // The first picture: a video chunk with data, after an audio chunk in ffmpeg's files.
  size_t first_picture = 0;
  bool audio_before = false;
  for (size_t p = movi->pos + 12; p + 8 <= file.size() && !first_picture;) {
    const uint32_t size = Le32(file, p + 4);
    if (Is(file, p, "00dc") && size > 0) first_picture = p;
    audio_before = audio_before || Is(file, p, "01wb");
    p += 8 + size + (size & 1);
  }
  ASSERT_GT(first_picture, 0u);
  ASSERT_TRUE(audio_before) << "the cut before the first picture keeps a whole sound packet";
  const std::string of = " of " + std::to_string(file.size()) + " bytes)";
  struct {
    size_t cut;
    std::string reason;
  } refused[] = {
      {300, "truncated AVI: the file ends inside its header (300" + of},
      {movi->pos, "truncated AVI: the file ends inside its header (" + std::to_string(movi->pos) + of},
      {first_picture + 100, "truncated AVI: the file ends before its first whole picture (" +
                                std::to_string(first_picture + 100) + of},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.cut);
    av_log_hook_clear_error();
    const TReading r = ReadAll({file.begin(), file.begin() + long(c.cut)}, {});
    EXPECT_EQ(r.open_result, AVERROR_INVALIDDATA);
    const auto& said = av_log_hook_errors();
    EXPECT_NE(std::find(said.begin(), said.end(), c.reason), said.end())
        << (said.empty() ? std::string("nothing said") : said.front());
  }

  const size_t cut = file.size() * 3 / 5;
  av_log_hook_clear_error();
  const TReading r = ReadAll({file.begin(), file.begin() + long(cut)}, {});
  ASSERT_EQ(r.open_result, 0);
  EXPECT_NEAR(r.duration / 1e6, double(OfStream(r, 0).size()) / 25, 0.1);
  const auto& said = av_log_hook_errors();
  const std::string expected =
      "truncated AVI. Expected size " + std::to_string(movi->pos + 8 + movi->size) + " <";
  const std::string real = ">, real " + std::to_string(cut) + " <";
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& line) {
    return line.rfind(expected, 0) == 0 && line.find(real) != std::string::npos;
  })) << (said.empty() ? std::string("nothing said") : said.front());
}

// A whole file whose video stream is a header without pictures (some recorders write one beside
// the sound) plays its sound; only a file cut short before its first picture is refused.
TEST_F(AviDemuxerTest, AWholeFileWithAnEmptyVideoStreamPlaysItsSound) {
  auto file = Make(kCases[0]);  // MPEG-4 and MP3
  const auto chunks = Chunks(file);
  const TChunk* movi = Find(chunks, "movi");
  ASSERT_TRUE(movi);
  // Every picture becomes filler, in the movie list and in the index.
  int pictures = 0;
  for (size_t p = movi->pos + 12; p + 8 <= file.size() && p < movi->pos + 8 + movi->size;) {
    const uint32_t size = Le32(file, p + 4);
    if (Is(file, p, "00dc")) std::copy_n("JUNK", 4, file.begin() + long(p)), ++pictures;
    p += 8 + size + (size & 1);
  }
  ASSERT_GT(pictures, 0);
  if (const TChunk* idx = Find(chunks, "idx1"))
    for (size_t e = idx->pos + 8; e + 16 <= idx->pos + 8 + idx->size; e += 16)
      if (Is(file, e, "00dc")) std::copy_n("JUNK", 4, file.begin() + long(e));
  av_log_hook_clear_error();
  const TReading r = ReadAll(file, {});
  ASSERT_EQ(r.open_result, 0) << (av_log_hook_errors().empty() ? "" : av_log_hook_errors().front());
  EXPECT_TRUE(r.truncated.empty());
  EXPECT_TRUE(OfStream(r, 0).empty());
  EXPECT_GT(OfStream(r, 1).size(), 10u);
}

// MPEG-4 names its pixel format in its pictures only: the stream information of an own input
// learns it from the first one, and the packets read for that are served as though none had
// been read, until a seek leaves them behind.
TEST_F(AviDemuxerTest, StreamInfoLearnsThePixelFormatAndLosesNoPacket) {
  const auto file = Make(kCases[0]);  // MPEG-4 and MP3, an MP3 packet first
  const TReading plain = ReadAll(file, {});
  ASSERT_EQ(plain.params[0].format, AV_PIX_FMT_NONE) << "the header tells nothing of it";
  auto open = [&](AVFormatContext*& ctx) {
    ASSERT_EQ(avformat_open_input_stream(&ctx, "info.avi", {}, nullptr, nullptr,
                                         std::make_unique<TMemoryStream>(file)),
              0);
    EXPECT_EQ(find_picture_formats(ctx), 1);
    EXPECT_EQ(ctx->streams[0]->codecpar->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(ctx->streams[0]->codecpar->width, 96);
  };
  AVFormatContext* ctx = nullptr;
  open(ctx);
  AVPacket* pkt = avcodec().av_packet_alloc();
  std::vector<std::tuple<int, int64_t, int>> read, expected;  // stream, position, size
  while (read_input_packet(ctx, pkt) >= 0) {
    read.emplace_back(pkt->stream_index, pkt->pos, pkt->size);
    avcodec().av_packet_unref(pkt);
  }
  for (const TPkt& p : plain.packets) expected.emplace_back(p.stream, p.pos, p.size);
  EXPECT_EQ(read, expected);
  avformat_close_input_stream(&ctx);

  // Key frames 0, 13, 25 and 37 (frame 1 is empty): a seek to 25 gives frame 25 next, not
  // what was read ahead from the start.
  open(ctx);
  ASSERT_EQ(own_demuxer(ctx)->read_seek(ctx, 0, 25, 0), 0);
  int64_t first_video = -1;
  while (first_video < 0 && read_input_packet(ctx, pkt) >= 0) {
    if (pkt->stream_index == 0) first_video = pkt->dts;
    avcodec().av_packet_unref(pkt);
  }
  EXPECT_EQ(first_video, 25);
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
}

// Uncompressed RGB either way up: the tag tells which, the height is positive.
TEST_F(AviDemuxerTest, UncompressedRgbBothWaysUp) {
  const auto file = Make(kCases[2]);
  const auto strf_chunks = Chunks(file);
  const TChunk* strf = Find(strf_chunks, "strf");
  ASSERT_TRUE(strf);
  const int32_t stored = int32_t(Le32(file, strf->pos + 16));
  auto flipped = file;
  PutLe32(flipped, strf->pos + 16, uint32_t(-stored));
  for (const std::vector<uint8_t>* bytes : {&file, static_cast<const std::vector<uint8_t>*>(&flipped)}) {
    const int32_t h = int32_t(Le32(*bytes, strf->pos + 16));
    const TReading r = ReadAll(*bytes, {});
    ASSERT_EQ(r.open_result, 0);
    ASSERT_EQ(r.params.size(), 1u);
    EXPECT_EQ(r.params[0].codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(r.params[0].height, 64);
    EXPECT_EQ(r.params[0].format, AV_PIX_FMT_BGR24);
    EXPECT_EQ(r.params[0].codec_tag, h < 1 ? MakeFourCC("TOPU") : MakeFourCC("TOPD"));
    EXPECT_EQ(r.packets.size(), 50u);
  }
}

// Zero rates and alignments take the timing as absent; nothing is divided by them.
TEST_F(AviDemuxerTest, ZeroRatesLeaveTimingAbsent) {
  const auto file = Make(kCases[1]);  // MJPEG and PCM
  const auto chunks = Chunks(file);
  const TChunk* vstrh = Find(chunks, "strh", 0);
  const TChunk* astrh = Find(chunks, "strh", 1);
  const TChunk* astrf = Find(chunks, "strf", 1);
  ASSERT_TRUE(vstrh && astrh && astrf);
  auto copy = file;
  PutLe32(copy, vstrh->pos + 8 + 24, 0);                      // video dwRate
  PutLe32(copy, astrh->pos + 8 + 24, 0);                      // audio dwRate
  PutLe32(copy, astrf->pos + 8 + 8, 0);                       // average bytes per second
  copy[astrf->pos + 8 + 12] = copy[astrf->pos + 8 + 13] = 0;  // block alignment
  const TReading ours = ReadAll(copy, {});
  ASSERT_EQ(ours.open_result, 0);
  const TReading ff = ReadAll(file, FfmpegAvi());
  const auto video = OfStream(ours, 0), audio = OfStream(ours, 1);
  ASSERT_EQ(video.size(), OfStream(ff, 0).size());
  // Video falls back to the main header's frame duration, 1/25 s.
  for (size_t i = 0; i < video.size(); ++i) EXPECT_NEAR(video[i].time, i / 25.0, 1e-9);
  size_t bytes = 0;
  for (const auto& p : audio) {
    EXPECT_TRUE(std::isnan(p.time));
    bytes += size_t(p.size);
  }
  size_t ff_bytes = 0;
  for (const auto& p : OfStream(ff, 1)) ff_bytes += size_t(p.size);
  EXPECT_EQ(bytes, ff_bytes);
}

// Packets from a position on, by stream and key flag after a seek.
TEST_F(AviDemuxerTest, SeeksToKeyFrames) {
  const auto file = Make(kCases[0]);  // MPEG-4 with a key frame every 12 frames, and MP3
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, "seek.avi", {}, nullptr, nullptr,
                                       std::make_unique<TMemoryStream>(file)),
            0);
  IZelDemuxer* d = own_demuxer(ctx);
  ASSERT_TRUE(d);
  AVPacket* pkt = avcodec().av_packet_alloc();
  auto next_video = [&]() -> int64_t {
    while (read_input_packet(ctx, pkt) >= 0) {
      const bool video = pkt->stream_index == 0, key = pkt->flags & AV_PKT_FLAG_KEY;
      const int64_t dts = pkt->dts;
      avcodec().av_packet_unref(pkt);
      if (video) return key ? dts : -dts - 1;
    }
    return INT64_MIN;
  };
  // The video time base is 1/25: timestamps are frame numbers. Frame 1 is an empty chunk, so the
  // key frames are 0, 13, 25 and 37.
  struct {
    int64_t ts;
    int flags;
    int64_t frame;  // the key frame reached
  } cases[] = {{30, AVSEEK_FLAG_BACKWARD, 25},
               {30, 0, 37},
               {25, 0, 25},
               {24, AVSEEK_FLAG_BACKWARD, 13},
               {0, AVSEEK_FLAG_BACKWARD, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(d->read_seek(ctx, 0, c.ts, c.flags), 0) << c.ts;
    EXPECT_EQ(next_video(), c.frame) << c.ts;
  }
  // The whole file (stream -1, microseconds) backward to just before the key frame 25: the one
  // before it, by the video's key frames, not the sound's blocks nor the key frame after.
  ASSERT_EQ(d->read_seek(ctx, -1, 999999, AVSEEK_FLAG_BACKWARD), 0);
  EXPECT_EQ(next_video(), 13);
  ASSERT_EQ(d->read_seek(ctx, -1, 1000000, AVSEEK_FLAG_BACKWARD), 0);
  EXPECT_EQ(next_video(), 25);
  EXPECT_EQ(d->read_seek(ctx, 0, 30, AVSEEK_FLAG_ANY), 0);
  EXPECT_EQ(next_video(), -30 - 1) << "any frame: a frame that is not a key frame";
  EXPECT_LT(d->read_seek(ctx, 0, 1000, 0), 0) << "no key frame after the end";
  EXPECT_LT(d->read_seek(ctx, 0, int64_t(file.size()) + 10, AVSEEK_FLAG_BYTE), 0);
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
}

// MPEG-4 frames beginning with a VOP start code are not key frames whatever the index says; the
// main and stream information become metadata, the picture proportions the aspect ratio.
TEST_F(AviDemuxerTest, FrameHeadersInfoAndProportions) {
  const auto path = *FDir / "tagged.avi";
  ASSERT_TRUE(
      MakeWithFfmpeg("-f lavfi -i testsrc=size=96x64:rate=25:d=1 -c:v mpeg4 -g 10 -bf 0 -aspect 16:9 "
                     "-metadata title=Hello -metadata language=French -f avi",
                     path));
  const auto file = ReadWholeFile(path);
  const TReading ff = ReadAll(file, FfmpegAvi());
  auto all_key = file;
  const auto idx1_chunks = Chunks(file);
  const TChunk* idx1 = Find(idx1_chunks, "idx1");
  ASSERT_TRUE(idx1);
  for (size_t e = idx1->pos + 8; e + 16 <= idx1->pos + 8 + idx1->size; e += 16)
    PutLe32(all_key, e + 4, Le32(all_key, e + 4) | 0x10);
  const TReading ours = ReadAll(all_key, {});
  ASSERT_EQ(ours.open_result, 0);
  ExpectLikeFfmpeg(ours, ff, true);
  int keys = 0;
  for (const TPkt& p : ours.packets) keys += p.key;
  EXPECT_EQ(keys, 3);
  ASSERT_EQ(ours.aspect.size(), 1u);
  EXPECT_EQ(ours.aspect[0].num, 32);  // 16/9 over 96/64
  EXPECT_EQ(ours.aspect[0].den, 27);
  auto has = [&](const std::string& line) {
    return std::find(ours.metadata.begin(), ours.metadata.end(), line) != ours.metadata.end();
  };
  EXPECT_TRUE(has("title=Hello"));
  EXPECT_TRUE(has("language=fre"));
}

// The audio frame headers decide the rate and channels a wave header leaves out.
TEST_F(AviDemuxerTest, AudioFrameHeadersFillTheFormat) {
  const auto file = Make(kCases[0]);  // MPEG-4 and MP3, 44.1 kHz stereo
  const auto strf_chunks = Chunks(file);
  const TChunk* strf = Find(strf_chunks, "strf", 1);
  ASSERT_TRUE(strf);
  auto copy = file;
  copy[strf->pos + 8 + 2] = copy[strf->pos + 8 + 3] = 0;  // channels
  PutLe32(copy, strf->pos + 8 + 4, 0);                    // sample rate
  const TReading ours = ReadAll(copy, {});
  ASSERT_EQ(ours.open_result, 0);
  ASSERT_EQ(ours.params.size(), 2u);
  EXPECT_EQ(ours.params[1].codec_id, AV_CODEC_ID_MP3);
  EXPECT_EQ(ours.params[1].sample_rate, 44100);
  EXPECT_EQ(ours.params[1].ch_layout.nb_channels, 2);
  EXPECT_EQ(ours.params[1].frame_size, 1152);
}

// 8-bit PCM is unsigned.
TEST_F(AviDemuxerTest, EightBitPcmIsUnsigned) {
  const auto path = *FDir / "u8.avi";
  ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i sine=d=0.5:sample_rate=8000 -c:a pcm_u8 -f avi", path));
  const auto file = ReadWholeFile(path);
  const TReading ours = ReadAll(file, {});
  ASSERT_EQ(ours.open_result, 0);
  ASSERT_EQ(ours.params.size(), 1u);
  EXPECT_EQ(ours.params[0].codec_id, AV_CODEC_ID_PCM_U8);
  ExpectLikeFfmpeg(ours, ReadAll(file, FfmpegAvi()), true);
}

// Interleaved DV is left to FFmpeg's demultiplexer.
TEST_F(AviDemuxerTest, DvFilesGoToFfmpeg) {
  const auto path = *FDir / "dv.avi";
  ASSERT_TRUE(MakeWithFfmpeg(
      "-f lavfi -i testsrc=size=720x576:rate=25:d=0.4 -c:v dvvideo -pix_fmt yuv420p -f avi", path));
  const auto file = ReadWholeFile(path);
  AVProbeData pd{};
  std::vector<uint8_t> head(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 4096)));
  head.resize(head.size() + AVPROBE_PADDING_SIZE);
  pd.buf = head.data();
  pd.buf_size = int(std::min<size_t>(file.size(), 4096));
  EXPECT_EQ(AviProbe(&pd), 0);
  const TReading r = ReadAll(file, {});
  ASSERT_EQ(r.open_result, 0);
  EXPECT_FALSE(r.own);
  EXPECT_EQ(r.packets.size(), 10u);
}

// Damaged copies: a clear error, or packets that are whole bytes of the file.
TEST_F(AviDemuxerTest, DamagedCopiesFailCleanlyOrPlayWhatIsWhole) {
  std::mt19937 rng(7);
  for (const TAviCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = Make(c);
    std::vector<std::vector<uint8_t>> copies;
    for (size_t cut : {size_t(0), size_t(11), size_t(100), size_t(300), file.size() / 7, file.size() - 5})
      copies.emplace_back(file.begin(), file.begin() + long(std::min(cut, file.size())));
    for (int k = 0; k < 6; ++k) {
      auto z = file;
      const size_t at = rng() % file.size(), len = std::min<size_t>(1 + rng() % 4000, file.size() - at);
      std::fill(z.begin() + long(at), z.begin() + long(at + len), 0);
      copies.push_back(std::move(z));
    }
    for (int k = 0; k < 20; ++k) {
      auto f = file;
      // Flips concentrated on the headers and the index, where they matter.
      for (int n = 0; n < 8; ++n) {
        const size_t at = k % 2 ? rng() % std::min<size_t>(file.size(), 2048) : rng() % file.size();
        f[at] ^= uint8_t(1u << (rng() % 8));
      }
      copies.push_back(std::move(f));
    }
    for (size_t i = 0; i < copies.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "copy " << i);
      const auto& bytes = copies[i];
      const TReading r = ReadAll(bytes, TInputFormatRef{&AviDemuxerRecord(), nullptr});
      if (r.open_result < 0) continue;  // refused: fine
      EXPECT_TRUE(r.last_result == AVERROR_EOF || r.last_result == AVERROR(EIO));
      for (const TPkt& p : r.packets) {
        ASSERT_GE(p.pos, 0);
        ASSERT_LE(p.pos + p.size, int64_t(bytes.size()));
        ASSERT_TRUE(std::equal(p.data.begin(), p.data.end(), bytes.begin() + long(p.pos)));
      }
    }
  }
}

// Headers of many chunks: lists nested two hundred thousand deep (each claiming the rest of
// the file) and three hundred thousand empty padding chunks. The open ends at once with a
// bounded number of log lines, where it logged every chunk; headers that sit a few lists deeper
// than usual still play, up to the walk's depth.
TEST_F(AviDemuxerTest, HeadersOfManyChunksOpenWithBoundedLogLines) {
  const auto riff = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    b.insert(b.end(), body.begin(), body.end());
    PutLe32(b, 4, uint32_t(b.size() - 8));
    return b;
  };
  constexpr uint32_t kNested = 200000, kEmpty = 300000;
  std::vector<uint8_t> nested(12 * size_t(kNested));
  for (uint32_t k = 0; k < kNested; ++k) {
    std::copy_n("LIST", 4, nested.begin() + 12 * k);
    PutLe32(nested, 12 * k + 4, 12 * (kNested - k) - 8);
    std::copy_n("hdrl", 4, nested.begin() + 12 * k + 8);
  }
  std::vector<uint8_t> empty(8 * size_t(kEmpty), 0);
  for (uint32_t k = 0; k < kEmpty; ++k) std::copy_n("JUNK", 4, empty.begin() + 8 * k);

  // A file of ffmpeg's with its header list inside n lists more: its stream header list, the
  // second list within the file's RIFF chunk, becomes the (n + 2)th.
  const auto original = Make(kCases[3]);
  const auto deeperBy = [&](uint32_t n) {
    std::vector<uint8_t> deeper(original.begin(), original.begin() + 12);
    const uint32_t hdrl = Le32(original, 16) + 8;
    for (uint32_t k = 0; k < n; ++k) {
      const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
      deeper.insert(deeper.end(), list.begin(), list.end());
      PutLe32(deeper, deeper.size() - 8, 4 + 12 * (n - 1 - k) + hdrl);
    }
    deeper.insert(deeper.end(), original.begin() + 12, original.end());
    PutLe32(deeper, 4, uint32_t(deeper.size() - 8));
    return deeper;
  };

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool plays;
  } cases[] = {{"nested lists", riff(nested), false},
               {"empty chunks", riff(empty), false},
               {"headers three lists deeper", deeperBy(3), true},
               // The walk enters lists 16 deep and passes over deeper ones whole.
               {"the stream header 16 lists deep", deeperBy(14), true},
               {"the stream header 17 lists deep", deeperBy(15), false}};
  const TReading plain = ReadAll(original, {});
  ASSERT_EQ(plain.open_result, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCaptureLog log;
    av_log_hook(true);
    const TReading r = ReadAll(c.bytes, TInputFormatRef{&AviDemuxerRecord(), nullptr});
    av_log_hook(false);
    avutil().av_log_set_level(AV_LOG_ERROR);
    EXPECT_LE(log.lines.size(), 300u);
    if (c.plays) {
      ASSERT_EQ(r.open_result, 0);
      EXPECT_EQ(r.packets.size(), plain.packets.size());
    } else {
      EXPECT_TRUE(r.open_result < 0 || r.packets.empty());
    }
  }
}

// Registered with precedence: found before FFmpeg's "avi" by name and by probing.
TEST_F(AviDemuxerTest, RegisteredAheadOfFfmpegs) {
  register_own_components();
  int first = 0;
  for (const TRegistrableItem& it : registered_items())
    if (it.format_type() == FFRT_INPUT_FORMAT &&
        std::get<const TZelInputFormat*>(it.item) == &AviDemuxerRecord())
      first += it.First ? 1 : 100;
  EXPECT_EQ(first, 1);
  EXPECT_EQ(find_input_format("AVI").own, &AviDemuxerRecord());
  const auto file = Make(kCases[3]);
  AVProbeData pd{};
  std::vector<uint8_t> head(file.begin(), file.begin() + 4096);
  head.resize(4096 + AVPROBE_PADDING_SIZE);
  pd.buf = head.data();
  pd.buf_size = 4096;
  pd.filename = "x.avi";
  int score = 0;
  EXPECT_EQ(probe_input_format(&pd, true, &score).own, &AviDemuxerRecord());
  EXPECT_EQ(score, AVPROBE_SCORE_MAX);
}

// The start of a file refused or accepted by the probe.
TEST(AviProbeTest, AcceptsAviFormsOnly) {
  struct {
    const char* head;
    int score;
  } cases[] = {{"RIFF\x10\0\0\0AVI LIST", 100},    {"RIFF\x10\0\0\0AVIXLIST", 0},
               {"RIFF\x10\0\0\0WAVEfmt ", 0},      {"ON2 \x10\0\0\0ON2fLIST", 100},
               {"RIFF\x10\0\0\0AVI\x19LIST", 100}, {"RIFX\x10\0\0\0AVI LIST", 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(c.head, c.head + 16);
    buf.resize(16 + AVPROBE_PADDING_SIZE);
    AVProbeData pd{};
    pd.buf = buf.data();
    pd.buf_size = 16;
    EXPECT_EQ(AviProbe(&pd), c.score) << c.head;
  }
}

}  // namespace
}  // namespace zel
