// VobSub made by outside tools: sub-pictures from spumux, remuxed by ffmpeg into a ".sub", the
// ".idx" written from ffprobe's packets (scripts/make-fixtures vobsub). Our index must list
// ffprobe's packets of the ".idx", and every unit must decode to the pixels and times of
// FFmpeg's own DVD subtitle decoder.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/ffmpeg_test_support.h"
#include "ffmpeg/pes_reader.h"
#include "ffmpeg/records.h"
#include "foundation/rtl/stream.h"
#include "subtitles/spu_decoder.h"
#include "subtitles/subidx.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Also reads the binary ".sub", hence the binary mode. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each sub-picture's packets (private stream 1, sub-stream 0x20 + stream) from its first pack
// on, joined until the unit's own size is reached; empty when the file ends first.
std::vector<uint8_t> ReadUnit(TStream& sub, uint32_t filepos, int stream, int64_t* pts) {
  std::vector<uint8_t> unit;
  if (sub.Seek(filepos, TSeekOrigin::soBeginning) != filepos) return unit;
  *pts = AV_NOPTS_VALUE;
  TPesHeader h;
  for (;;) {
    // A unit cut off by the end of the file is dropped whole, so the caller never sees a partial
    // one.
    if (read_pes_header(h, sub) <= 0 || h.payload_size < 0) return {};
    std::vector<uint8_t> payload(static_cast<size_t>(h.payload_size));
    if (!payload.empty() && sub.Read(payload.data(), h.payload_size) != h.payload_size) return {};
    // Packets of other streams may lie between those of one unit and are passed over. The empty
    // test must come before payload[0] is read.
    if (h.startcode != 0x1BD || payload.empty() || payload[0] != 0x20 + stream) continue;
    // The time of the unit is that of its first packet; later packets must not overwrite it.
    if (unit.empty()) *pts = h.pts;
    // The first payload byte is the sub-stream number and not part of the unit.
    unit.insert(unit.end(), payload.begin() + 1, payload.end());
    // The unit starts with its size, high byte first: 0x12 0x34 means 0x1234 = 4660 bytes. Both
    // size bytes must have arrived before they can be read.
    if (unit.size() >= 2 && unit.size() >= (size_t{unit[0]} << 8 | unit[1])) return unit;
  }
}

// The visible pixels of a subtitle on a frame, as blue, green, red, alpha; transparent pixels 0.
std::vector<uint32_t> Composite(const AVSubtitle& s, int width, int height) {
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height, 0);
  for (unsigned i = 0; i < s.num_rects; ++i) {
    const AVSubtitleRect& r = *s.rects[i];
    if (r.type != SUBTITLE_BITMAP || !r.data[0] || !r.data[1]) continue;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const int fx = r.x + x, fy = r.y + y;
        if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
        // Rows are linesize[0] bytes apart, which may be more than the width.
        const int v = r.data[0][y * r.linesize[0] + x];
        if (v >= r.nb_colors) continue;
        uint32_t c;
        // Copied bytewise because the palette is a byte array with no promised alignment for
        // 32-bit reads.
        std::memcpy(&c, r.data[1] + 4 * v, 4);
        // The top byte is the alpha. Invisible pixels stay 0 whatever their colour, so two
        // decoders are compared only on what can be seen.
        if (c >> 24) frame[static_cast<size_t>(fy) * width + fx] = c;
      }
  }
  return frame;
}

// One packet as FFmpeg reads it, with the result of decoding it. Start and end are milliseconds
// counted from pts; they and the frame keep their defaults when decoded is false.
struct TFfmpegUnit {
  std::vector<uint8_t> packet;
  int64_t pts = 0;  // milliseconds
  int64_t pos = 0;
  bool decoded = false;
  uint32_t start = 0, end = 0;
  bool forced = false;
  std::vector<uint32_t> frame;
};

// The packets of the index through FFmpeg's VobSub demultiplexer and DVD subtitle decoder.
std::vector<TFfmpegUnit> DecodeWithFfmpeg(const std::string& idx, int width, int height) {
  std::vector<TFfmpegUnit> units;
  AVFormatContext* ctx = nullptr;
  EXPECT_EQ(avformat().avformat_open_input(&ctx, idx.c_str(), nullptr, nullptr), 0);
  // On failure FFmpeg leaves the context null. The empty list then stops the caller at its size
  // check.
  if (!ctx) return units;
  AVStream* st = ctx->streams[0];
  EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
  const AVCodec* codec = avcodec().avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* dec = avcodec().avcodec_alloc_context3(codec);
  // Brings over the extradata, where the demultiplexer puts the index header with its palette. It
  // must happen before the decoder is opened, which is when that data is read.
  EXPECT_GE(avcodec().avcodec_parameters_to_context(dec, st->codecpar), 0);
  EXPECT_EQ(avcodec().avcodec_open2(dec, codec, nullptr), 0);
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (avformat().av_read_frame(ctx, pkt) >= 0) {
    if (pkt->stream_index == 0) {
      TFfmpegUnit u;
      // The bytes are copied because the packet's buffer is released at the end of each round.
      u.packet.assign(pkt->data, pkt->data + pkt->size);
      u.pts = pkt->pts;
      u.pos = pkt->pos;
      AVSubtitle s{};
      int got = 0;
      EXPECT_GE(avcodec().avcodec_decode_subtitle2(dec, &s, &got, pkt), 0);
      if (got) {
        u.decoded = true;
        u.start = s.start_display_time;
        u.end = s.end_display_time;
        u.forced = s.num_rects > 0 && (s.rects[0]->flags & AV_SUBTITLE_FLAG_FORCED);
        // Must come before avsubtitle_free, which releases the bitmaps and palettes it reads.
        u.frame = Composite(s, width, height);
        avcodec().avsubtitle_free(&s);
      }
      units.push_back(std::move(u));
    }
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avcodec().avcodec_free_context(&dec);
  avformat().avformat_close_input(&ctx);
  return units;
}

// Runs the fixture script once for the whole suite and keeps its folder, log and outcome in static
// members. The index text, the stream and the parse results are made anew for each test.
class OutsideVobSub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = (fs::temp_directory_path() / "zel-subtitles-vobsub").string();
    int status = 0;
    Log = test::RunCommand(test::Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " vobsub " +
                               test::Quote(Folder) + " 2>&1",
                           &status);
    // The status is in the form of wait(), not the bare exit code: on Linux an exit with 77
    // arrives as 77 * 256 = 19712, so the macros must unpack it.
    Made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  static void TearDownTestSuite() { fs::remove_all(Folder); }
  void SetUp() override {
    // Tested before Made, which is false as well when tools are missing; the other order would
    // fail the test instead of skipping it.
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
    test::EnsureFFmpeg();
    Index = ReadText(Folder + "/vobsub.idx");
    const std::string sub = ReadText(Folder + "/vobsub.sub");
    Sub = std::make_unique<TMemoryStream>(std::vector<uint8_t>(sub.begin(), sub.end()));
  }

  // Reads the index text; false when a reader failed.
  bool ParseIndex(const std::string& text) {
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    // The streams are read only after a good header. Entries read before a failure stay in
    // Entries, which the malformed-line test relies on.
    return parse_idx_header(Header, cursor, end) && parse_idx_streams(cursor, end, Entries, Streams);
  }

  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false;
  std::string Index;
  std::unique_ptr<TMemoryStream> Sub;
  Tsubidx_header Header;
  Tsubidx_entrylist Entries;
  tsubidx_streamlist Streams;
};

TEST_F(OutsideVobSub, EntriesAreFfprobesPacketsOfTheIndex) {
  ASSERT_TRUE(ParseIndex(Index)) << Index;
  EXPECT_EQ(Header.size_width, 720);
  EXPECT_EQ(Header.size_height, 576);
  EXPECT_TRUE(Header.palette_present);
  ASSERT_EQ(Streams.count(), 1);
  EXPECT_EQ(Streams[0]->id, "en");
  const auto packets = test::Ffprobe("-show_entries packet=pts,pos", Folder + "/vobsub.idx");
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(Entries.count(), 3);
  EXPECT_EQ(Streams[0]->entry_count, 3);
  for (int i = 0; i < Entries.count(); ++i) {
    const Tsubidx_entry& e = Entries.items[static_cast<size_t>(i)];
    // Both sides are in milliseconds and bytes, so they compare as text: time 1000 at position
    // 2048 would be "1000,2048".
    EXPECT_EQ(std::to_string(e.timestamp) + "," + std::to_string(e.filepos), packets[static_cast<size_t>(i)])
        << i;
    EXPECT_EQ(e.stream_index, 0);
  }
}

TEST_F(OutsideVobSub, UnitsDecodeToFfmpegsPixelsAndTimes) {
  ASSERT_TRUE(ParseIndex(Index));
  const int w = Header.size_width, h = Header.size_height;
  const std::vector<TFfmpegUnit> theirs = DecodeWithFfmpeg(Folder + "/vobsub.idx", w, h);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(Entries.count()));
  for (int i = 0; i < Entries.count(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Tsubidx_entry& e = Entries.items[static_cast<size_t>(i)];
    const TFfmpegUnit& f = theirs[static_cast<size_t>(i)];
    EXPECT_EQ(e.timestamp, f.pts);
    int64_t pts = 0;
    const std::vector<uint8_t> unit = ReadUnit(*Sub, e.filepos, 0, &pts);
    ASSERT_FALSE(unit.empty());
    // Packet times run at 90 kHz and index times in milliseconds: 1000 ms is 90000.
    EXPECT_EQ(pts, e.timestamp * 90);
    EXPECT_EQ(unit, f.packet);

    Tspu_state state;
    TAVSubtitle ours;
    ASSERT_TRUE(decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), Header.palette, &ours));
    ASSERT_TRUE(f.decoded);
    EXPECT_EQ(ours.sub.start_display_time, f.start);
    EXPECT_EQ(ours.sub.end_display_time, f.end);
    EXPECT_EQ(ours.ForceDisplay, f.forced);
    ASSERT_EQ(ours.sub.num_rects, 1u);
    EXPECT_EQ(ours.sub.rects[0]->nb_colors, 4);
    const std::vector<uint32_t> frame = Composite(ours.sub, w, h);
    // Guards the comparison below: two blank frames would also be equal.
    const auto shown = std::count_if(frame.begin(), frame.end(), [](uint32_t c) { return c != 0; });
    EXPECT_GT(shown, 0);
    size_t differing = 0;
    // Counted rather than compared as vectors, so that a failure does not print frames of 720 *
    // 576 = 414720 pixels.
    for (size_t p = 0; p < frame.size(); ++p) differing += frame[p] != f.frame[p];
    EXPECT_EQ(differing, 0u) << "of " << shown << " pixels shown";
  }
  // The second picture stays for 70 s (to one step of 1024 / 90 ms), beyond what 16 bits of
  // milliseconds hold.
  EXPECT_GT(theirs[1].end - theirs[1].start, 65535u);
  // 70 s are 6300000 ticks of 90 kHz, or 6152.3 steps of 1024, so the exact length cannot be
  // stored and one step (11.4 ms) is allowed.
  EXPECT_NEAR(theirs[1].end - theirs[1].start, 70000.0, 1024.0 / 90);
}

TEST_F(OutsideVobSub, AMalformedLineOrTruncatedUnitLosesOnlyItself) {
  // A bad time on the second entry's line: the parse fails there, the first entry stays.
  const size_t second = Index.find("timestamp: 00:00:05:000");
  ASSERT_NE(second, std::string::npos);
  std::string bad = Index;
  // The new text has the same 23 characters, so only the digit changes and the rest of the index
  // keeps its place.
  bad.replace(second, 23, "timestamp: 00:00:05:0x0");
  EXPECT_FALSE(ParseIndex(bad));
  ASSERT_EQ(Entries.count(), 1);
  EXPECT_EQ(Entries.items[0].timestamp, 1000);

  // Cleared by hand, since the failed parse left its first entry here.
  Entries = {};
  Streams.clear();
  ASSERT_TRUE(ParseIndex(Index));
  // Shared by all rounds on purpose: after the second unit fails, a count of 0 shows that the
  // first unit's picture is not left in it.
  TAVSubtitle sub;
  for (int i = 0; i < Entries.count(); ++i) {
    int64_t pts = 0;
    std::vector<uint8_t> unit = ReadUnit(*Sub, Entries.items[static_cast<size_t>(i)].filepos, 0, &pts);
    ASSERT_FALSE(unit.empty());
    // The size at the head of the unit still states the full length, so it now promises more bytes
    // than are there.
    if (i == 1) unit.erase(unit.end() - 3, unit.end());  // the second unit truncated
    Tspu_state state;
    const bool ok =
        decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), Header.palette, &sub);
    EXPECT_EQ(ok, i != 1) << i;
    EXPECT_EQ(sub.sub.num_rects, i != 1 ? 1u : 0u) << i;
  }
}

}  // namespace
}  // namespace zel
