// Sub-picture units longer than one pack (scripts/make-fixtures dvd-spu: two units of about
// 10 KB each, made by spumux and authored by dvdauthor) through the DVD demultiplexer and the
// own DVD subtitle decoder: both pictures show, at the times and with the bitmaps FFmpeg's own
// demultiplexer and decoder give for the same program stream.

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "support/media_test_support.h"
#include "dvd/dvd_demuxer.h"
#include "dvd/dvd_vs_controller.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/decoder.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/dvd_subtitle_decoder.h"
#include "media/ffmpeg_input_file.h"
#include "media/own_components.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// One decoded sub-picture: its time on the title's line and what it shows on the frame.
struct TShown {
  double time = NAN;
  int x = 0, y = 0, w = 0, h = 0;  // the rectangles' bounds
  std::vector<uint32_t> pixels;    // w x h, BGRA of the visible pixels, 0 elsewhere
};

TShown Describe(const TAVSubtitle& s, double time) {
  TShown out;
  out.time = time;
  if (s.sub.num_rects == 0) return out;
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (unsigned i = 0; i < s.sub.num_rects; ++i) {
    const AVSubtitleRect& r = *s.sub.rects[i];
    x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
  }
  out.x = x0, out.y = y0, out.w = x1 - x0, out.h = y1 - y0;
  out.pixels.assign(size_t(out.w) * out.h, 0);
  for (unsigned i = 0; i < s.sub.num_rects; ++i) {
    const AVSubtitleRect& r = *s.sub.rects[i];
    if (r.type != SUBTITLE_BITMAP || !r.data[0] || !r.data[1]) continue;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const int v = r.data[0][y * r.linesize[0] + x];
        if (v >= r.nb_colors) continue;
        uint32_t c;
        std::memcpy(&c, r.data[1] + 4 * v, 4);
        if (c >> 24) out.pixels[size_t(r.y - y0 + y) * out.w + size_t(r.x - x0 + x)] = c;
      }
  }
  return out;
}

// The colours of the two come from different palettes (the disc's, a guess without one): the
// same pixels must show, and each colour of one must stand for exactly one colour of the other.
::testing::AssertionResult SamePicture(const TShown& a, const TShown& b) {
  if (a.x != b.x || a.y != b.y || a.w != b.w || a.h != b.h)
    return ::testing::AssertionFailure() << "bounds " << a.x << "," << a.y << " " << a.w << "x" << a.h
                                         << " vs " << b.x << "," << b.y << " " << b.w << "x" << b.h;
  std::map<uint32_t, uint32_t> forth, back;
  size_t shown = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const uint32_t p = a.pixels[i], q = b.pixels[i];
    if ((p == 0) != (q == 0)) return ::testing::AssertionFailure() << "pixel " << i << " shows in one only";
    if (p == 0) continue;
    ++shown;
    if (forth.emplace(p, q).first->second != q || back.emplace(q, p).first->second != p)
      return ::testing::AssertionFailure() << "pixel " << i << " has another colour";
  }
  if (shown < a.pixels.size() / 4) return ::testing::AssertionFailure() << "only " << shown << " pixels show";
  return ::testing::AssertionSuccess();
}

class DvdSubtitleUnits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = (fs::temp_directory_path() / ("zel-dvd-spu-" + std::to_string(getpid()))).string();
    int status = 0;
    Log = test::RunCommand(test::Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " dvd-spu " +
                               test::Quote(Folder) + " 2>&1",
                           &status);
    Made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  static void TearDownTestSuite() { fs::remove_all(Folder); }
  void SetUp() override {
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
    test::EnsureFFmpeg();
    if (HasFatalFailure()) return;
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components({&DvdDemuxerRecord()});
  }

  // FFmpeg's reading of the program stream: its demultiplexer, its parser and its decoder; times
  // from the stream's start.
  static std::vector<TShown> Ffmpegs() {
    std::vector<TShown> out;
    AVFormatContext* ctx = nullptr;
    const std::string path = Folder + "/sub.mpg";
    EXPECT_EQ(avformat().avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0);
    if (!ctx) return out;
    EXPECT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
    const double start = double(ctx->start_time) / AV_TIME_BASE;
    int index = -1;
    for (AVStream* st : streams_of(ctx))
      if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) index = st->index;
    EXPECT_GE(index, 0);
    TDecodeAdapter dec;
    if (index >= 0) {
      EXPECT_TRUE(dec.open(ctx->streams[index]->codecpar, ctx->streams[index]->time_base,
                           {nullptr, avcodec().avcodec_find_decoder_by_name("dvdsub")}));
    }
    TAVPacket pkt;
    while (index >= 0 && avformat().av_read_frame(ctx, pkt.get()) >= 0) {
      if (pkt.get()->stream_index == index) {
        const AVRational tb = ctx->streams[index]->time_base;
        const double time = double(pkt.get()->pts) * tb.num / tb.den - start;
        TAVSubtitle sub;
        if (dec.decode_subtitle(pkt.get(), sub) == DECSTAT_DATA && sub.sub.num_rects > 0)
          out.push_back(Describe(sub, time));
      }
      avcodec().av_packet_unref(pkt.get());
    }
    avformat().avformat_close_input(&ctx);
    return out;
  }

  // The title's sub-pictures through the DVD demultiplexer and the own decoder; FFmpeg's log
  // goes into the process log meanwhile.
  static std::vector<TShown> ThroughTheDemuxer(const std::string& video_ts) {
    std::vector<TShown> ours;
    TDvdVsController c(video_ts);
    EXPECT_EQ(c.ErrorStatus, 0);
    if (c.Playlists.Count() < 1) return ours;
    auto title = TVscDvdVtst::CreateVtstForDemuxer(*c.Playlists.Item(0), true, hdcsUnknown);
    TFFmpegInputFile f;
    f.Setfilename(title->DemuxerPath());
    TFFOptions options;
    options.add("dvd_playlist", std::make_shared<TDvdPlaylistOption>(title));
    f.Setoptions(options);
    const TInputFormatRef format = f.find_input_format();
    EXPECT_EQ(format.own, &DvdDemuxerRecord());
    EXPECT_TRUE(f.open(0, format));
    av_log_hook(true);
    std::map<AVStream*, std::unique_ptr<TDecodeAdapter>> decoders;
    TAVPacket pkt;
    AVStream* st = nullptr;
    IMultimediaStreamPtr stream;
    while (f.read_packet(pkt.get(), st, 0, stream)) {
      if (!st || st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE || pkt.get()->size == 0) continue;
      auto& dec = decoders[st];
      if (!dec) {
        dec = std::make_unique<TDecodeAdapter>();
        EXPECT_TRUE(dec->open(st->codecpar, st->time_base, {&DvdSubtitleDecoderRecord(), nullptr}));
      }
      TAVSubtitle sub;
      if (dec->decode_subtitle(pkt.get(), sub) == DECSTAT_DATA && sub.sub.num_rects > 0)
        ours.push_back(Describe(sub, sub.timestamp));
    }
    av_log_hook(false);
    EXPECT_TRUE(f.eof_reached());
    return ours;
  }

  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false;
};

TEST_F(DvdSubtitleUnits, UnitsOverSeveralPacksShowAsFfmpegShowsThem) {
  const std::vector<TShown> theirs = Ffmpegs();
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_NEAR(theirs[0].time, 0.5, 0.05);
  EXPECT_NEAR(theirs[1].time, 1.6, 0.05);

  test::TCaptureLog log;
  const std::vector<TShown> ours = ThroughTheDemuxer(Folder + "/dvd/VIDEO_TS");
  EXPECT_FALSE(log.Contains("Invalid DVD subtitle unit"));
  EXPECT_FALSE(log.Contains("dropped incomplete"));
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(ours[i].time, theirs[i].time, 0.041) << "within a frame";
    EXPECT_TRUE(SamePicture(ours[i], theirs[i]));
  }
}

// A unit that loses one of its packs never completes: it is dropped with one log line when the
// next unit begins, and that one shows.
TEST_F(DvdSubtitleUnits, AUnitThatNeverCompletesIsDroppedWithOneLine) {
  const fs::path copy = fs::path(Folder) / "damaged";
  fs::remove_all(copy);
  fs::copy(fs::path(Folder) / "dvd", copy, fs::copy_options::recursive);
  const std::string vob = (copy / "VIDEO_TS" / "VTS_01_1.VOB").string();
  std::vector<uint8_t> bytes = test::ReadWholeFile(vob);
  // The packs of sub-picture stream 0x20: private stream 1 whose payload starts with 0x20.
  std::vector<size_t> packs;
  for (size_t sector = 0; sector + 2048 <= bytes.size(); sector += 2048) {
    const uint8_t* p = &bytes[sector + 14 + (bytes[sector + 13] & 7)];
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBD && p[9 + p[8]] == 0x20)
      packs.push_back(size_t(&p[9 + p[8]] - bytes.data()));
  }
  ASSERT_GE(packs.size(), 10u) << "two units of five packs or more";
  bytes[packs[2]] = 0x3F;  // the first unit's third pack now belongs to a stream nobody reads
  test::WriteWholeFile(vob, bytes);
  test::TCaptureLog log;
  const std::vector<TShown> ours = ThroughTheDemuxer((copy / "VIDEO_TS").string());
  int dropped = 0;
  for (const auto& line : log.lines) dropped += line.second.find("dropped incomplete") != std::string::npos;
  EXPECT_EQ(dropped, 1);
  EXPECT_FALSE(log.Contains("Invalid DVD subtitle unit"));
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_NEAR(ours[0].time, 1.6, 0.05);
}

}  // namespace
}  // namespace zel
