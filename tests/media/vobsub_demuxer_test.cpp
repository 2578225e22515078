// The own VobSub demultiplexer against FFmpeg's on a pair made by outside tools, on hand-built
// packs (a unit over three packs, continuations without a start, units too small) and on
// truncated, zeroed and bit-flipped copies.

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/component_registry.h"
#include "ffmpeg/records.h"
#include "media/own_components.h"
#include "media/vobsub_demuxer.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;
namespace fs = std::filesystem;

// Compares the own VobSub reader with known results by opening an index or sub file, reading
// packet by packet to the first error, and keeping each packet's bytes, millisecond time and
// stream id. The input is an index and sub pair that a script makes once for the suite, hand-built
// pairs from Pack, Unit and IndexText, or damaged copies of the scripted pair. FFmpeg's demuxer is
// the reference for the undamaged scripted pair; damaged copies are held against a clean reading.
// Tests share one temporary folder, so pairs they write need distinct names, and tests on the
// scripted pair begin with NeedFixture.
struct TUnit {
  std::vector<uint8_t> data;
  int64_t ms = 0;  // presentation time
  int stream = 0;
};

// When open_result is negative the other fields keep their defaults, so tests look at it first.
struct TReading {
  int open_result = 0;
  bool own = false;
  // The error that ended the reading. It stays 0 if the packet limit in ReadOurs runs out first,
  // so expecting AVERROR_EOF also catches a demuxer that never ends.
  int last_result = 0;
  int stream_count = 0;
  std::vector<std::string> languages;
  std::vector<TUnit> units;
};

// Reads a whole input through avformat_open_input_stream, probing (which finds ours) or with
// ours named.
TReading ReadOurs(const fs::path& file, bool probe = true) {
  TReading r;
  AVFormatContext* ctx = nullptr;
  // Naming the record bypasses detection, so a damaged index still reaches this demuxer and its
  // own error code can be checked.
  r.open_result =
      avformat_open_input_stream(&ctx, zelutf_name(file.string()),
                                 probe ? TInputFormatRef{} : TInputFormatRef{&SubidxDemuxerRecord(), nullptr},
                                 nullptr, nullptr, nullptr);
  if (r.open_result < 0) return r;
  r.own = own_demuxer(ctx) != nullptr;
  r.stream_count = int(ctx->nb_streams);
  for (AVStream* st : streams_of(ctx)) {
    r.languages.push_back(metadata_getstring(st->metadata, "language", ""));
    EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
    EXPECT_EQ(st->codecpar->extradata_size, 64);
  }
  AVPacket* pkt = avcodec().av_packet_alloc();
  for (int guard = 0; guard < 100000; ++guard) {
    const int res = read_input_packet(ctx, pkt);
    if (res < 0) {
      r.last_result = res;
      break;
    }
    AVStream* st = ctx->streams[pkt->stream_index];
    EXPECT_EQ(st->time_base.den, 90000);
    // The bytes are copied because av_packet_unref gives up the packet's buffer. Ticks of 90 kHz
    // become milliseconds by integer division, 135000 / 90 = 1500, and a remainder is dropped. The
    // stream is recorded by its id, not by its position in the context.
    r.units.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts / 90, st->id});
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return r;
}

std::vector<TUnit> ReadFfmpegs(const fs::path& idx) {
  std::vector<TUnit> units;
  AVFormatContext* ctx = nullptr;
  // The format is forced by name and opened through FFmpeg directly, so the reference does not
  // depend on probing. A failed open returns an empty list, which the caller must reject before
  // comparing.
  EXPECT_EQ(
      avformat().avformat_open_input(&ctx, idx.c_str(), avformat().av_find_input_format("vobsub"), nullptr),
      0);
  if (!ctx) return units;
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (avformat().av_read_frame(ctx, pkt) >= 0) {
    AVStream* st = ctx->streams[pkt->stream_index];
    // av_rescale_q rounds to the nearest millisecond while ReadOurs rounds down, so the two times
    // can differ by 1 for the same tick.
    units.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size),
                     avutil().av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000}), st->id});
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat().avformat_close_input(&ctx);
  return units;
}

// Every unit is as large as its own first two bytes say.
void ExpectWholeUnits(const TReading& r, const std::string& what) {
  for (const TUnit& u : r.units) {
    // This has to stop the function, since the next line reads the first two bytes.
    ASSERT_GE(u.data.size(), 2u) << what;
    EXPECT_EQ(u.data.size(), size_t(u.data[0] << 8 | u.data[1])) << what;
  }
}

// ---- Hand-built packs -------------------------------------------------------------------------

constexpr size_t kPack = 2048;

// One 2048-byte pack: an MPEG-2 pack header, a private stream 1 packet of sub-stream 0x20 with
// the payload (a PTS when pts >= 0) and padding to the pack's end.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& payload, int64_t pts) {
  // The fixed parts take 14 bytes here, 9 for the packet header, 5 for a PTS and 1 for the
  // sub-stream number. With 6 bytes kept for the padding header, a payload may have at most 2013
  // bytes with a PTS and 2018 without.
  std::vector<uint8_t> p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
  const bool has_pts = pts >= 0;
  const size_t header_data = has_pts ? 5 : 0;
  // The length counts what follows the length field itself: three header bytes, the optional PTS,
  // the sub-stream byte and the payload. For 2000 bytes with a PTS it is 3 + 5 + 1 + 2000 = 2009,
  // stored as 07 D9.
  const size_t pes_len = 3 + header_data + 1 + payload.size();
  p.insert(p.end(), {0, 0, 1, 0xBD, uint8_t(pes_len >> 8), uint8_t(pes_len), 0x81,
                     uint8_t(has_pts ? 0x80 : 0), uint8_t(header_data)});
  // The 33-bit PTS is split into 3, 15 and 15 bits, each group followed by a marker bit of 1. For
  // 1500 ms, pts is 135000 and the bytes are 21 00 09 1E B1.
  if (has_pts)
    p.insert(p.end(),
             {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t(0x01 | ((pts >> 14) & 0xFE)),
              uint8_t(pts >> 7), uint8_t(0x01 | ((pts << 1) & 0xFE))});
  p.push_back(0x20);
  p.insert(p.end(), payload.begin(), payload.end());
  const size_t left = kPack - p.size();
  EXPECT_GE(left, 6u);
  // The padding length leaves out its own 6-byte header. A 2000-byte payload with a PTS fills 2029
  // bytes, leaving 19 and so a padding length of 13, which ends exactly at the pack's end.
  p.insert(p.end(), {0, 0, 1, 0xBE, uint8_t((left - 6) >> 8), uint8_t(left - 6)});
  p.resize(kPack, 0xFF);
  return p;
}

// A unit of n bytes: its size, then a counting pattern.
std::vector<uint8_t> Unit(size_t n) {
  // n must be at least 2 for the size bytes and at most 65535 to fit in them; 300 is stored as 01
  // 2C.
  std::vector<uint8_t> u(n);
  for (size_t i = 2; i < n; ++i) u[i] = uint8_t(i * 7);
  u[0] = uint8_t(n >> 8);
  u[1] = uint8_t(n);
  return u;
}

// Each entry pairs a time in milliseconds with a byte offset into the sub file, written in
// hexadecimal: {2500, 4096} gives "00:00:02:500" and "000001000". The second stream gets an id
// line but no timestamps.
std::string IndexText(const std::vector<std::pair<int64_t, size_t>>& entries, bool second_stream = false) {
  std::string t =
      "# VobSub index file, v7 (do not modify this line!)\nsize: 720x576\n"
      "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, 00ffff, ff00ff, 204080, 408020, "
      "802040, c0c0c0, 102030, 302010, f0e0d0\n\nid: en, index: 0\n";
  for (auto [ms, pos] : entries) {
    char line[80];
    std::snprintf(line, sizeof line, "timestamp: %02d:%02d:%02d:%03d, filepos: %09zx\n", int(ms / 3600000),
                  int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000), pos);
    t += line;
  }
  if (second_stream) t += "id: de, index: 1\n";
  return t;
}

class VobSubDemuxerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    // Has to come before the first probing read, which is expected to pick the own demuxer.
    register_own_components();
    FDir = new fs::path(TempDir("media_vobsub"));
    int status = 0;
    FLog = new std::string(RunCommand(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") +
                                          " vobsub " + Quote((*FDir / "made").string()) + " 2>&1",
                                      &status));
    // Exit code 0 means the pair was made and 77 that tools are missing. Any other code, or death
    // by a signal, leaves both flags false, which NeedFixture reports as a failure with the
    // script's output.
    FMade = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    FMissing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*FDir);
    delete FDir;
    delete FLog;
  }
  void NeedFixture() {
    if (FMissing) GTEST_SKIP() << "outside tools missing: " << *FLog;
    ASSERT_TRUE(FMade) << *FLog;
  }
  // Writes name.idx and name.sub into the test folder; the path of the index.
  static fs::path WritePair(const std::string& name, const std::string& idx,
                            const std::vector<uint8_t>& sub) {
    WriteWholeFile(*FDir / (name + ".idx"), std::vector<uint8_t>(idx.begin(), idx.end()));
    WriteWholeFile(*FDir / (name + ".sub"), sub);
    return *FDir / (name + ".idx");
  }
  // gtest builds a new fixture object for each test, so shared state is static. The pointers are
  // valid from SetUpTestSuite until TearDownTestSuite.
  static inline fs::path* FDir = nullptr;
  static inline std::string* FLog = nullptr;
  static inline bool FMade = false, FMissing = false;
};

TEST_F(VobSubDemuxerTest, PacketsEqualFfmpegsOnTheOutsidePair) {
  NeedFixture();
  const fs::path idx = *FDir / "made" / "vobsub.idx";
  const std::vector<TUnit> theirs = ReadFfmpegs(idx);
  ASSERT_FALSE(theirs.empty());
  const TReading ours = ReadOurs(idx);
  ASSERT_EQ(ours.open_result, 0);
  // Without this the comparison could pass with FFmpeg's demuxer on both sides.
  EXPECT_TRUE(ours.own);
  EXPECT_EQ(ours.last_result, AVERROR_EOF);
  EXPECT_EQ(ours.languages, std::vector<std::string>{"en"});
  ASSERT_EQ(ours.units.size(), theirs.size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_EQ(ours.units[i].data, theirs[i].data) << "unit " << i;
    EXPECT_NEAR(double(ours.units[i].ms), double(theirs[i].ms), 1.0) << "unit " << i;
  }
}

TEST_F(VobSubDemuxerTest, TheSubFileFindsItsIndexWithoutCase) {
  NeedFixture();
  const TReading base = ReadOurs(*FDir / "made" / "vobsub.idx");
  fs::create_directories(*FDir / "case");
  fs::copy_file(*FDir / "made" / "vobsub.idx", *FDir / "case" / "movie.idx");
  fs::copy_file(*FDir / "made" / "vobsub.sub", *FDir / "case" / "movie.SUB");
  const TReading r = ReadOurs(*FDir / "case" / "movie.SUB");
  ASSERT_EQ(r.open_result, 0);
  EXPECT_TRUE(r.own);
  ASSERT_EQ(r.units.size(), base.units.size());
  for (size_t i = 0; i < r.units.size(); ++i) EXPECT_EQ(r.units[i].data, base.units[i].data);
  // MOVIE.sub itself was not created: the lookup works from the name and returns the index as it
  // is spelled on disk.
  EXPECT_EQ(SubidxIndexFileName((*FDir / "case" / "MOVIE.sub").string()),
            (*FDir / "case" / "movie.idx").string());
  // The copy has an index's content and movie.idx beside it, so the extension is what must make
  // the lookup and the probe refuse it.
  fs::copy_file(*FDir / "made" / "vobsub.idx", *FDir / "case" / "movie.txt");
  EXPECT_EQ(SubidxIndexFileName((*FDir / "case" / "movie.txt").string()), "");
  const std::string name = zelutf_name((*FDir / "case" / "movie.txt").string());
  // Just the file name is set and no buffer, so the score cannot come from probe data.
  AVProbeData pd{};
  pd.filename = name.c_str();
  EXPECT_EQ(SubidxProbe(&pd), 0);
  const std::string sub_name = zelutf_name((*FDir / "case" / "movie.SUB").string());
  pd.filename = sub_name.c_str();
  EXPECT_EQ(SubidxProbe(&pd), AVPROBE_SCORE_MAX);
}

// Seeking takes microseconds for stream -1 and 90 kHz ticks for a stream; the next read serves
// the first unit at or after the time.
TEST_F(VobSubDemuxerTest, SeekingPositionsTheNextRead) {
  NeedFixture();
  const fs::path idx = *FDir / "made" / "vobsub.idx";
  const TReading base = ReadOurs(idx);
  ASSERT_GE(base.units.size(), 3u);
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(idx.string()), {}, nullptr, nullptr, nullptr), 0);
  IZelDemuxer* d = own_demuxer(ctx);
  ASSERT_TRUE(d);
  AVPacket* pkt = avcodec().av_packet_alloc();
  // The cases run on one open context, so the third also seeks backwards. In the last, 90 ticks is
  // one millisecond: ms was rounded down, so a unit at tick 90089 has ms 1000 and the target 90090
  // lies just past it, making unit 1 the answer.
  const struct {
    int stream;
    int64_t timestamp;
    size_t expected;
  } cases[] = {{-1, base.units[1].ms * 1000, 1},
               {0, base.units[2].ms * 90, 2},
               {-1, 0, 0},
               {0, base.units[0].ms * 90 + 90, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stream << " " << c.timestamp);
    EXPECT_EQ(d->read_seek(ctx, c.stream, c.timestamp, 0), 0);
    ASSERT_GE(read_input_packet(ctx, pkt), 0);
    EXPECT_EQ(std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), base.units[c.expected].data);
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
}

TEST_F(VobSubDemuxerTest, AUnitOverThreePacksIsOnePacketWithTheFirstPacksTime) {
  const std::vector<uint8_t> unit = Unit(5000);
  std::vector<uint8_t> sub;
  const size_t part = 2000;
  // The slices are 2000, 2000 and 1000 bytes. Just the first pack carries a PTS, and the single
  // index entry points at it, so the other two must be joined on through the unit's stated size of
  // 5000.
  for (size_t at = 0, i = 0; at < unit.size(); at += part, ++i) {
    const std::vector<uint8_t> slice(unit.begin() + long(at),
                                     unit.begin() + long(std::min(at + part, unit.size())));
    const auto pack = Pack(slice, i == 0 ? 90 * 1500 : -1);
    sub.insert(sub.end(), pack.begin(), pack.end());
  }
  const TReading r = ReadOurs(WritePair("three", IndexText({{1500, 0}}, true), sub));
  ASSERT_EQ(r.open_result, 0);
  EXPECT_EQ(r.stream_count, 1) << "an index stream without entries declares no stream";
  ASSERT_EQ(r.units.size(), 1u);
  EXPECT_EQ(r.units[0].data, unit);
  EXPECT_EQ(r.units[0].ms, 1500);
  EXPECT_EQ(r.last_result, AVERROR_EOF);
}

TEST_F(VobSubDemuxerTest, ContinuationsWithoutAStartAndTinyUnitsAreDropped) {
  const std::vector<uint8_t> good = Unit(300);
  std::vector<uint8_t> sub;
  auto add = [&](const std::vector<uint8_t>& payload, int64_t pts) {
    const auto p = Pack(payload, pts);
    sub.insert(sub.end(), p.begin(), p.end());
  };
  // The payload begins with a believable size, 00 C8, but the pack has no PTS, so it must not be
  // taken for a start.
  add(Unit(200), -1);                  // pack 0: a continuation of nothing
  add({0x00, 0x01, 0xAA}, 90 * 2000);  // pack 1: a unit of 1 byte
  add({0x00, 0x00}, 90 * 2500);        // pack 2: a unit of 0 bytes
  add(good, 90 * 3000);                // pack 3: whole
  const TReading r = ReadOurs(
      WritePair("mend", IndexText({{1000, 0}, {2000, kPack}, {2500, 2 * kPack}, {3000, 3 * kPack}}), sub));
  ASSERT_EQ(r.open_result, 0);
  // The first three entries find no unit of their own and read on to pack 3: its unit is served
  // once, not once per entry.
  ASSERT_EQ(r.units.size(), 1u);
  EXPECT_EQ(r.units[0].data, good);
  // The time is that of the unit's own pack, not the 1000 of the entry from which reading first
  // got there.
  EXPECT_EQ(r.units[0].ms, 3000);
  EXPECT_EQ(r.last_result, AVERROR_EOF);
}

TEST_F(VobSubDemuxerTest, MissingOrEmptyFilesAreClearErrors) {
  // The sub file exists here with no bytes, and must give the same error as a missing one.
  const fs::path idx = WritePair("empty", IndexText({{1000, 0}}), {});
  EXPECT_EQ(ReadOurs(idx).open_result, AVERROR(ENOENT)) << "empty .sub";
  fs::remove(*FDir / "empty.sub");
  EXPECT_EQ(ReadOurs(idx).open_result, AVERROR(ENOENT)) << "no .sub";
  // The sub file holds a whole pack, so the error has to come from the index text, which has a
  // stream number that is no number and no timestamps.
  const fs::path bad =
      WritePair("bad", "# VobSub index file, v7\nsize: 720x576\nid: en, index: x\n", Pack(Unit(20), 0));
  EXPECT_EQ(ReadOurs(bad, false).open_result, AVERROR(EINVAL));
}

// Damaged copies: a clear error, or units that are whole; for cuts and zeroed stretches of the
// ".sub" every unit served is one of the original's.
TEST_F(VobSubDemuxerTest, DamagedCopiesGiveAClearErrorOrWholeUnits) {
  NeedFixture();
  const std::vector<uint8_t> sub = ReadWholeFile(*FDir / "made" / "vobsub.sub");
  const std::vector<uint8_t> idx = ReadWholeFile(*FDir / "made" / "vobsub.idx");
  const TReading base = ReadOurs(*FDir / "made" / "vobsub.idx");
  ASSERT_FALSE(base.units.empty());
  const std::string idx_text(idx.begin(), idx.end());
  auto is_original = [&](const TUnit& u) {
    return std::any_of(base.units.begin(), base.units.end(),
                       [&](const TUnit& b) { return b.data == u.data; });
  };
  // The fixed seed repeats the same damage on every run, so a failing label can be reproduced.
  // Both flip loops draw from this generator in turn; an extra draw changes all later damage.
  std::mt19937 rng(7);
  int n = 0, served = 0;
  auto check = [&](const std::string& idx_copy, const std::vector<uint8_t>& sub_copy, bool originals_only,
                   const std::string& what) {
    const TReading r = ReadOurs(WritePair("damaged" + std::to_string(n++), idx_copy, sub_copy), false);
    if (r.open_result < 0) {
      EXPECT_TRUE(r.open_result == AVERROR(EINVAL) || r.open_result == AVERROR(ENOENT)) << what;
      return;
    }
    // A last_result of 0, left when the packet limit runs out, fails here too.
    EXPECT_TRUE(r.last_result == AVERROR_EOF || r.last_result == AVERROR(EIO)) << what;
    ExpectWholeUnits(r, what);
    if (!r.units.empty()) ++served;
    if (!originals_only) return;
    for (const TUnit& u : r.units) EXPECT_TRUE(is_original(u)) << what;
  };
  // The cuts leave one byte, end 7 bytes before the first pack's end, end 30 bytes into the second
  // pack, halve the file and drop its last byte.
  for (size_t cut : {size_t(1), kPack - 7, kPack + 30, sub.size() / 2, sub.size() - 1}) {
    if (cut >= sub.size()) continue;
    check(idx_text, std::vector<uint8_t>(sub.begin(), sub.begin() + long(cut)), true,
          "cut .sub at " + std::to_string(cut));
  }
  // A size that is no multiple of 5 gives an extra start near the end, so the stretch is clamped
  // to the file. Units are compared by their bytes, so one served with newly zeroed data fails.
  for (size_t at = 0; at < sub.size(); at += sub.size() / 5) {
    std::vector<uint8_t> z = sub;
    std::fill(z.begin() + long(at), z.begin() + long(std::min(at + 600, z.size())), 0);
    check(idx_text, z, true, "zeroed .sub at " + std::to_string(at));
  }
  // A flipped payload bit leaves a unit whole but unlike the original, so just the size rule is
  // demanded.
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> f = sub;
    for (int k = 0; k < 8; ++k) f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8));
    check(idx_text, f, false, "flipped .sub " + std::to_string(i));
  }
  // The sub file is intact here, so whatever entries survive must still lead to original units.
  for (size_t cut : {size_t(10), idx_text.size() / 2, idx_text.size() - 3})
    check(idx_text.substr(0, cut), sub, true, "cut .idx at " + std::to_string(cut));
  // A flipped digit can send an entry to another offset, so originals are not demanded.
  for (int i = 0; i < 40; ++i) {
    std::string f = idx_text;
    for (int k = 0; k < 4; ++k) f[rng() % f.size()] ^= char(1u << (rng() % 8));
    check(f, sub, false, "flipped .idx " + std::to_string(i));
  }
  std::string zeroed = idx_text;
  std::fill(zeroed.begin() + long(zeroed.size() / 2), zeroed.begin() + long(zeroed.size() / 2 + 40), '\0');
  check(zeroed, sub, true, "zeroed .idx");
  // Each check accepts a refused copy, so without this count a demuxer that rejected everything
  // would pass.
  EXPECT_GT(served, 20) << "most damaged copies still serve their whole units";
}

}  // namespace
}  // namespace zel
