// The own DVD subtitle decoder against FFmpeg's dvdsub decoder, on VobSub made by outside tools
// (scripts/make-fixtures vobsub) and read by FFmpeg's vobsub demultiplexer, and on damaged units.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/decoder.h"
#include "ffmpeg/records.h"
#include "media/dvd_subtitle_decoder.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace zel::test;
using TBytes = std::vector<uint8_t>;

// The visible pixels of a subtitle on a frame, as blue, green, red, alpha; transparent pixels 0.
std::vector<uint32_t> Composite(const AVSubtitle& s, int width, int height) {
  // Zero marks a pixel that nothing was drawn on. Pixels lie row by row, so (x, y) is at y * width
  // + x.
  std::vector<uint32_t> frame(size_t(width) * height, 0);
  for (unsigned i = 0; i < s.num_rects; ++i) {
    const AVSubtitleRect& r = *s.rects[i];
    // A rectangle without pixels or palette is passed over, so it leaves the frame as it was.
    if (r.type != SUBTITLE_BITMAP || !r.data[0] || !r.data[1]) continue;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const int fx = r.x + x, fy = r.y + y;
        // Clipping is done for each pixel, so a rectangle that starts at a negative position or
        // reaches past the edge still shows its inner part.
        if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
        const int v = r.data[0][y * r.linesize[0] + x];
        // An index past the rectangle's colours draws nothing, which keeps the palette read below
        // within nb_colors entries of 4 bytes.
        if (v >= r.nb_colors) continue;
        uint32_t c;
        std::memcpy(&c, r.data[1] + 4 * v, 4);
        // The top byte is alpha. Nothing is blended: a half-transparent colour is stored as it is,
        // and a later rectangle replaces an earlier one where both are visible.
        if (c >> 24) frame[size_t(fy) * width + fx] = c;
      }
  }
  return frame;
}

struct TPacket {
  TBytes data;
  int64_t pts = AV_NOPTS_VALUE;
};

// One packet's result.
struct TDecoded {
  // Starts as a value that the tests never expect, so a result that was not filled in cannot pass
  // as data or as a refusal.
  EDecoderStatus status = DECSTAT_CLOSED;
  TAVSubtitle sub;
};

// The fixture is made and demultiplexed once for the suite, into static members that the tests
// share. Set-up records its failures in Made, Missing and a null Par, and SetUp turns them into a
// skip or a failure before each test body runs.
class DvdSubtitleDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    Folder = (fs::temp_directory_path() / ("zel-media-dvdsub-" + std::to_string(getpid()))).string();
    int status = 0;
    Log = RunCommand(
        Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " vobsub " + Quote(Folder) + " 2>&1",
        &status);
    // The status is a wait status, so the exit code counts only after a normal exit. A script
    // killed by a signal leaves both flags false, and the tests then fail instead of being
    // skipped.
    Made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (!Made) return;
    EnsureFFmpeg();
    // FFmpeg's vobsub demultiplexer: its packets and stream parameters (the index text as extradata).
    AVFormatContext* ctx = nullptr;
    const std::string idx = Folder + "/vobsub.idx";
    // Returning here leaves Par null, which SetUp reports.
    if (avformat().avformat_open_input(&ctx, idx.c_str(), nullptr, nullptr) != 0) return;
    Par = avcodec().avcodec_parameters_alloc();
    // The parameters are copied, extradata included, because the stream's own go away when the
    // input is closed.
    avcodec().avcodec_parameters_copy(Par, ctx->streams[0]->codecpar);
    TimeBase = ctx->streams[0]->time_base;
    AVPacket* pkt = avcodec().av_packet_alloc();
    while (avformat().av_read_frame(ctx, pkt) >= 0) {
      // The bytes are copied because av_packet_unref gives up the packet's buffer before the next
      // read.
      if (pkt->stream_index == 0) Packets.push_back({TBytes(pkt->data, pkt->data + pkt->size), pkt->pts});
      avcodec().av_packet_unref(pkt);
    }
    avcodec().av_packet_free(&pkt);
    avformat().avformat_close_input(&ctx);
  }
  static void TearDownTestSuite() {
    fs::remove_all(Folder);
    if (Par) avcodec().avcodec_parameters_free(&Par);
  }
  void SetUp() override {
    // Missing is looked at first: exit code 77 leaves Made false too, and would otherwise count as
    // a failure.
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
    ASSERT_TRUE(Par);
    // The tests index Packets[0] to Packets[2] directly, so a different count has to stop them
    // here.
    ASSERT_EQ(Packets.size(), 3u);
  }

  // Stream parameters of the fixture with other extradata (null: none).
  static AVCodecParameters* ParametersWith(const TBytes* extradata) {
    // The caller owns the result and frees it with avcodec_parameters_free.
    AVCodecParameters* par = avcodec().avcodec_parameters_alloc();
    avcodec().avcodec_parameters_copy(par, Par);
    // The copy has its own extradata block, which is released before the pointer is replaced; Par
    // keeps its own.
    zel_av_freep(&par->extradata);
    par->extradata_size = 0;
    if (extradata) {
      par->extradata = static_cast<uint8_t*>(av_malloc_padded(ptrdiff_t(extradata->size())));
      std::memcpy(par->extradata, extradata->data(), extradata->size());
      par->extradata_size = int(extradata->size());
    }
    return par;
  }

  // Decodes the packets with ours or FFmpeg's decoder, one result a packet. Each packet lies in
  // a block of exactly its size (FFmpeg's gets its padding), so that a read past it is caught.
  static std::vector<std::unique_ptr<TDecoded>> Decode(const std::vector<TPacket>& packets, bool ffmpeg,
                                                       const AVCodecParameters* par = Par) {
    // One decoder takes all the packets in order, so whatever state it keeps carries over from one
    // to the next. Result i belongs to packet i.
    TDecodeAdapter dec;
    const TDecoderRef ref = ffmpeg ? TDecoderRef{nullptr, avcodec().avcodec_find_decoder_by_name("dvdsub")}
                                   : TDecoderRef{&DvdSubtitleDecoderRecord(), nullptr};
    // A fatal assertion needs a function that returns void, so a failed open is recorded and the
    // loop still runs.
    EXPECT_TRUE(dec.open(par, TimeBase, ref));
    std::vector<std::unique_ptr<TDecoded>> out;
    for (const TPacket& p : packets) {
      const size_t padding = ffmpeg ? AV_INPUT_BUFFER_PADDING_SIZE : 0;
      // The extra byte keeps the request above zero for an empty packet, where calloc might return
      // null. The zero fill also clears FFmpeg's padding.
      uint8_t* block = static_cast<uint8_t*>(std::calloc(p.data.size() + padding + 1, 1));
      if (!p.data.empty()) std::memcpy(block, p.data.data(), p.data.size());
      AVPacket pkt{};
      pkt.data = block;
      pkt.size = int(p.data.size());
      pkt.pts = p.pts;
      pkt.dts = AV_NOPTS_VALUE;
      auto d = std::make_unique<TDecoded>();
      d->status = dec.decode_subtitle(&pkt, d->sub);
      out.push_back(std::move(d));
      // The block goes before the caller looks at the result, so the subtitle must not point into
      // the packet.
      std::free(block);
    }
    return out;
  }

  // Static because each test gets a new fixture object, while these have to last for the whole
  // suite.
  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false;
  static inline AVCodecParameters* Par = nullptr;  // owned
  static inline AVRational TimeBase{1, 1000};
  static inline std::vector<TPacket> Packets;
};

constexpr int kWidth = 720, kHeight = 576;  // the fixture's index size

// FFmpeg's result is computed once as the reference, and ours is then compared with it for both
// forms of the extradata.
TEST_F(DvdSubtitleDecoderTest, CompositesAndTimesAsFfmpegsDvdsub) {
  ASSERT_GT(Par->extradata_size, TDvdSubtitleDecoder::kMinIndexExtradataSize) << "the index text";
  const auto theirs = Decode(Packets, true);
  // With the index text as extradata, and with its 16 colours alone as 64 bytes.
  Tsubidx_header header;
  const char* cursor = reinterpret_cast<const char*>(Par->extradata);
  ASSERT_TRUE(parse_idx_header(header, cursor, cursor + Par->extradata_size));
  ASSERT_TRUE(header.palette_present);
  TBytes colours(sizeof header.palette);
  std::memcpy(colours.data(), header.palette, colours.size());
  AVCodecParameters* bare = ParametersWith(&colours);
  for (const bool index_text : {true, false}) {
    SCOPED_TRACE(index_text ? "index text" : "64 bytes of colours");
    const auto ours = Decode(Packets, false, index_text ? Par : bare);
    for (size_t i = 0; i < Packets.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "packet " << i);
      const TAVSubtitle& a = ours[i]->sub;
      const TAVSubtitle& b = theirs[i]->sub;
      ASSERT_EQ(theirs[i]->status, DECSTAT_DATA);
      ASSERT_EQ(ours[i]->status, DECSTAT_DATA);
      EXPECT_EQ(a.sub.start_display_time, b.sub.start_display_time);
      EXPECT_EQ(a.sub.end_display_time, b.sub.end_display_time);
      // FFmpeg's pts counts microseconds and ours is in seconds: 1500000 / 1000000 gives 1.5. The
      // next check gets the same time from the packet, where 1500 in a time base of 1/1000 is also
      // 1.5.
      EXPECT_DOUBLE_EQ(a.timestamp, double(b.sub.pts) / AV_TIME_BASE);
      EXPECT_DOUBLE_EQ(a.timestamp, double(Packets[i].pts) * TimeBase.num / TimeBase.den);
      ASSERT_GT(b.sub.num_rects, 0u);
      // Reading the first rectangle relies on the count asserted just above.
      EXPECT_EQ(a.ForceDisplay, (b.sub.rects[0]->flags & AV_SUBTITLE_FLAG_FORCED) != 0);
      // The frame size comes from the index text only.
      EXPECT_EQ(a.render_width, index_text ? kWidth : 0);
      EXPECT_EQ(a.render_height, index_text ? kHeight : 0);
      // Whole frames are compared, not rectangles, so the two decoders may split or crop the
      // picture differently as long as the visible pixels agree.
      const auto mine = Composite(a.sub, kWidth, kHeight);
      const auto other = Composite(b.sub, kWidth, kHeight);
      // Counted so that two empty frames cannot pass as equal.
      const auto shown = std::count_if(other.begin(), other.end(), [](uint32_t c) { return c != 0; });
      EXPECT_GT(shown, 0);
      EXPECT_TRUE(mine == other) << "of " << shown << " pixels shown";
    }
  }
  avcodec().avcodec_parameters_free(&bare);
}

// Each case opens a new decoder on different extradata, decodes nothing, and checks the width, the
// time base and whether the palette warning was logged.
TEST_F(DvdSubtitleDecoderTest, ExtradataGivesColoursSizeOrAWarning) {
  TCaptureLog log;
  av_log_hook(true);
  const std::string text(reinterpret_cast<const char*>(Par->extradata), size_t(Par->extradata_size));
  struct TCase {
    const char* what;
    TBytes extradata;
    bool palette, warned;
    int width;
  };
  // 261 bytes, with a width but no number for the height. The expected width of 0 means that half
  // a size is not taken.
  const std::string broken_text = "size: 720x" + std::string(250, 'x') + "\n";
  const TCase cases[] = {
      {"index text", TBytes(text.begin(), text.end()), true, false, kWidth},
      {"index text with a closing zero",
       [&] {
         TBytes b(text.begin(), text.end());
         b.push_back(0);
         return b;
       }(),
       true, false, kWidth},
      {"index text without a palette line",
       [&] {
         std::string t = text;
         // Erases from the keyword up to the line's end but leaves the newline. The size line
         // stays, so this case expects the width together with the warning.
         t.erase(t.find("palette:"), t.find('\n', t.find("palette:")) - t.find("palette:"));
         return TBytes(t.begin(), t.end());
       }(),
       false, true, kWidth},
      {"64 bytes", TBytes(64, 0x40), true, false, 0},
      {"63 bytes", TBytes(63, 0x40), false, true, 0},
      {"200 bytes of text", TBytes(text.begin(), text.begin() + 200), false, true, 0},
      {"a broken index", TBytes(broken_text.begin(), broken_text.end()), false, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    AVCodecParameters* par = ParametersWith(&c.extradata);
    // Cleared so that a width seen after opening must come from the extradata.
    par->width = par->height = 0;
    TDecodeAdapter dec;
    // Emptied for each case, or a warning from an earlier one could be found again.
    log.lines.clear();
    ASSERT_TRUE(dec.open(par, TimeBase, TDecoderRef{&DvdSubtitleDecoderRecord(), nullptr}));
    avcodec().avcodec_parameters_free(&par);
    EXPECT_EQ(dec.context()->width, c.width);
    EXPECT_EQ(dec.context()->time_base.num, 1);
    EXPECT_EQ(dec.context()->time_base.den, 1000);
    // The message names the extradata's size, for example "(size 63)". Where no warning is
    // expected, its absence is checked just as strictly.
    EXPECT_EQ(log.Contains("DVD subtitle palette present with unknown format (size " +
                           std::to_string(c.extradata.size()) + ")"),
              c.warned);
  }
  // The hook and the log level are process-wide, so they are put back for the tests that follow.
  av_log_hook(false);
  avutil().av_log_set_level(AV_LOG_INFO);
}

// With no extradata the stream supplies no colours, yet each rectangle must carry four palette
// entries, and some pixel of each subtitle must have a non-zero alpha.
TEST_F(DvdSubtitleDecoderTest, EveryRectangleHasAPaletteAlsoWithoutColours) {
  AVCodecParameters* none = ParametersWith(nullptr);
  const auto ours = Decode(Packets, false, none);
  avcodec().avcodec_parameters_free(&none);
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "packet " << i);
    ASSERT_EQ(ours[i]->status, DECSTAT_DATA);
    ASSERT_GT(ours[i]->sub.sub.num_rects, 0u);
    for (unsigned r = 0; r < ours[i]->sub.sub.num_rects; ++r) {
      const AVSubtitleRect& rect = *ours[i]->sub.sub.rects[r];
      EXPECT_TRUE(rect.data[0]);
      EXPECT_TRUE(rect.data[1]);
      EXPECT_EQ(rect.nb_colors, 4);
    }
    const auto frame = Composite(ours[i]->sub.sub, kWidth, kHeight);
    EXPECT_GT(std::count_if(frame.begin(), frame.end(), [](uint32_t c) { return c != 0; }), 0);
  }
}

TEST_F(DvdSubtitleDecoderTest, TimestampFromPtsThenDtsElseNotANumber) {
  TDecodeAdapter dec;
  ASSERT_TRUE(dec.open(Par, AVRational{1, 90000}, TDecoderRef{&DvdSubtitleDecoderRecord(), nullptr}));
  TBytes unit = Packets[0].data;
  struct TCase {
    int64_t pts, dts;
    double seconds;  // NaN: none
  };
  // With a time base of 1/90000, a pts of 180000 is 2.0 s and wins over the dts. Without a pts,
  // the dts of 90000 gives 1.0 s.
  const TCase cases[] = {
      {180000, 90000, 2.0}, {AV_NOPTS_VALUE, 90000, 1.0}, {AV_NOPTS_VALUE, AV_NOPTS_VALUE, std::nan("")}};
  for (const TCase& c : cases) {
    AVPacket pkt{};
    pkt.data = unit.data();
    pkt.size = int(unit.size());
    pkt.pts = c.pts;
    pkt.dts = c.dts;
    TAVSubtitle sub;
    ASSERT_EQ(dec.decode_subtitle(&pkt, sub), DECSTAT_DATA);
    // NaN is not equal even to itself, so this case needs a check of its own.
    if (std::isnan(c.seconds)) {
      EXPECT_TRUE(std::isnan(sub.timestamp));
    } else {
      EXPECT_DOUBLE_EQ(sub.timestamp, c.seconds);
    }
  }
}

// Truncated, zeroed and bit-flipped units: a subtitle exactly when the sub-picture decoder takes
// the unit, never a rectangle without pixels and palette, nothing read outside the unit.
TEST_F(DvdSubtitleDecoderTest, DamagedUnitsGiveAWholeSubtitleOrNone) {
  avutil().av_log_set_level(AV_LOG_QUIET);
  std::vector<TPacket> damaged;
  // The fixed seed gives the same damaged copies on each run, so a failing copy number can be
  // reproduced.
  std::mt19937 random(20);
  for (const TPacket& p : Packets) {
    // The step grows with the length: 0, 1, 2 up to 8, then 10, 12, 14, 16, 19. Cuts are dense
    // near the start of the unit and sparser later, and the full length is never among them.
    for (size_t n = 0; n < p.data.size(); n += 1 + n / 8)
      damaged.push_back({TBytes(p.data.begin(), p.data.begin() + n), p.pts});
    damaged.push_back({TBytes(p.data.size(), 0), p.pts});
    for (int k = 0; k < 40; ++k) {
      TBytes b = p.data;
      // One to four flips a copy. Two may hit the same bit and cancel out, so a copy can still be
      // intact; the test therefore does not assume that flipped units are refused.
      for (int f = 0; f < 1 + k % 4; ++f) b[random() % b.size()] ^= uint8_t(1u << (random() % 8));
      damaged.push_back({b, p.pts});
    }
  }
  const auto ours = Decode(damaged, false);
  size_t refused = 0;
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "copy " << i << " of " << damaged[i].data.size() << " bytes");
    // A new state for each unit, while the results in ours came from one decoder fed with all of
    // them. Agreement shows that earlier damaged units do not change whether a later one is taken.
    Tspu_state state;
    TAVSubtitle direct;
    const bool taken =
        decode_spu_packet(state, damaged[i].data.data(), int(damaged[i].data.size()), nullptr, &direct);
    const TAVSubtitle& s = ours[i]->sub;
    ASSERT_EQ(ours[i]->status, taken ? DECSTAT_DATA : DECSTAT_READY);
    if (!taken) {
      ++refused;
      EXPECT_EQ(s.sub.num_rects, 0u);
      continue;
    }
    for (unsigned r = 0; r < s.sub.num_rects; ++r) {
      const AVSubtitleRect& rect = *s.sub.rects[r];
      ASSERT_TRUE(rect.data[0]);
      ASSERT_TRUE(rect.data[1]);
      EXPECT_GT(rect.w, 0);
      EXPECT_GT(rect.h, 0);
      // Widened before multiplying, since the product of two large int sides could overflow. The
      // limit is 16777216 pixels.
      EXPECT_LE(int64_t(rect.w) * rect.h, int64_t(4096) * 4096);
    }
  }
  // Guards against a run in which hardly any unit was refused and the branch above proved little.
  EXPECT_GT(refused, Packets.size()) << "the truncated copies at least are refused";
  avutil().av_log_set_level(AV_LOG_INFO);
}

TEST_F(DvdSubtitleDecoderTest, ARefusedUnitGivesNoSubtitleAndDecodingGoesOn) {
  avutil().av_log_set_level(AV_LOG_QUIET);
  // Makes sure that end() - 3 below stays inside the unit.
  ASSERT_GT(Packets[1].data.size(), 3u);
  TPacket cut = Packets[1];
  cut.data.erase(cut.data.end() - 3, cut.data.end());  // shorter than its own size field says
  // The size field, 00 05, matches the five bytes, so this unit is not refused for its length as
  // the cut one is. Its control offset, 00 04, leaves a single byte for the control sequence.
  TPacket tiny{{0x00, 0x05, 0x00, 0x04, 0xFF}, Packets[1].pts};
  // All five go through one decoder, with an empty unit as the fourth, so the last packet shows
  // that three refusals in a row do not stop later decoding.
  const auto ours = Decode({Packets[0], cut, tiny, {{}, Packets[1].pts}, Packets[2]}, false);
  EXPECT_EQ(ours[0]->status, DECSTAT_DATA);
  for (size_t i : {1, 2, 3}) {
    EXPECT_EQ(ours[i]->status, DECSTAT_READY) << i;
    EXPECT_EQ(ours[i]->sub.sub.num_rects, 0u) << i;
  }
  EXPECT_EQ(ours[4]->status, DECSTAT_DATA);
  EXPECT_GT(ours[4]->sub.sub.num_rects, 0u);
  avutil().av_log_set_level(AV_LOG_INFO);
}

}  // namespace
}  // namespace zel
