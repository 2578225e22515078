// The input file on clips made by ffmpeg: the format our probe chooses against ffprobe's, every
// packet read, the sections of two spliced transport streams, the sections file (written by a
// full scan, reused, ignored when stale or damaged) and bad input.

#include "media/ffmpeg_input_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <tuple>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/records.h"
#include "foundation/special_path.h"
#include "media/avi_demuxer.h"
#include "media/length_walk.h"
#include "media/stream_info_probe.h"
#include "media/stream_list.h"
#include "streams/leading_id3v2_tags.h"
#include "support/media_input_fixtures.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::MediaInputFixtures;

class FFmpegInputFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MediaInputFixtures::Make("media_input_file"); }
  static void TearDownTestSuite() { MediaInputFixtures::Remove(); }
  void SetUp() override { ZEL_NEED_MEDIA_FIXTURES(); }

  static std::shared_ptr<TFFmpegInputFile> Open(const std::string& path) {
    auto f = std::make_shared<TFFmpegInputFile>();
    f->Setfilename(path);
    EXPECT_TRUE(f->open(0, {})) << path;
    return f;
  }
};

// Our probe over the first 32 KB chooses the format FFmpeg's own tools choose, or our own
// demultiplexer where it takes precedence (AVI).
TEST_F(FFmpegInputFileTest, ProbeChoosesTheFormatFfprobeNames) {
  for (const char* name :
       {"h264_aac.mp4", "mpeg2_ac3.mpg", "subtitles.mkv", "joined.ts", "film.cd1.mkv", "mpeg4_mp2.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaInputFixtures::Path(name);
    const auto probed = test::Ffprobe("-show_entries format=format_name", path);
    ASSERT_EQ(probed.size(), 1u);
    std::string expected = probed[0];  // csv quotes a name holding commas
    if (expected.size() > 1 && expected.front() == '"') expected = expected.substr(1, expected.size() - 2);
    TFFmpegInputFile f;
    f.Setfilename(path);
    const TInputFormatRef fmt = f.find_input_format();
    ASSERT_TRUE(fmt);
    if (expected == "avi") {
      EXPECT_EQ(fmt.own, &AviDemuxerRecord());
      continue;
    }
    EXPECT_EQ(fmt.ff != nullptr, true);
    EXPECT_EQ(fmt.name(), expected);
  }
}

TEST_F(FFmpegInputFileTest, EveryPacketOfEveryStreamIsRead) {
  for (const char* name : {"h264_aac.mp4", "mpeg2_ac3.mpg", "subtitles.mkv", "joined.ts", "mpeg4_mp2.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaInputFixtures::Path(name);
    auto f = Open(path);
    ASSERT_TRUE(f->opened());
    std::map<int, int> counts;
    TAVPacket pkt;
    AVStream* st = nullptr;
    IMultimediaStreamPtr stream;
    while (f->read_packet(pkt.get(), st, 0, stream))
      if (st) ++counts[st->index];
    EXPECT_TRUE(f->eof_reached());
    EXPECT_TRUE(f->read_error().empty()) << f->read_error();
    EXPECT_EQ(counts, test::FfprobeCounts(path, "packets"));
    EXPECT_TRUE(f->monotonizer().Completed());
  }
}

// The tracks past those FFmpeg's probe looks at, as the probe leaves them: a Matroska header
// tells each track's rate and channels, and they are kept; a transport stream's tables name only
// the codec (MPEG audio as layer 3 whatever its layer), and the second look at the file fills in
// the rest from the tracks' first frames. Either way as ffprobe, which probes every track, reads them.
TEST_F(FFmpegInputFileTest, TracksKeptFromTheProbeHaveTheirRateAndChannels) {
  const fs::path dir = fs::path(MediaInputFixtures::Path("tracks.mkv")).parent_path();
  const int tracks = kMaxProbedStreams + 3;
  std::string maps = "-map 0:v";
  for (int i = 0; i < tracks; ++i) maps += " -map 1:a";
  const struct {
    const char* name;
    const char* codec;
    const char* sound;  // the sound's encoding options past the codec
    bool told;          // the container tells rate and channels
  } cases[] = {{"kept_out.mkv", "ac3", "-ac 2", true},
               {"kept_out_ac3.ts", "ac3", "-ac 2", false},
               {"kept_out_mp2.ts", "mp2", "-ac 2", false},
               // FFmpeg's AAC parser tells neither rate nor channels: the ADTS header does.
               {"kept_out_aac.ts", "aac", "-ac 6 -ar 22050", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path film = dir / c.name;
    ASSERT_TRUE(
        test::MakeWithFfmpeg("-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -f lavfi -i "
                             "sine=duration=1:sample_rate=44100 " +
                                 maps + " -c:v mpeg2video -c:a " + c.codec + " " + c.sound,
                             film));
    const std::vector<std::string> told =
        test::Ffprobe("-select_streams a:" + std::to_string(tracks - 1) +
                          " -show_entries stream=codec_name,sample_rate,channels",
                      film.string());
    ASSERT_FALSE(told.empty());
    AVFormatContext* ctx = nullptr;
    ASSERT_GE(avformat_open_input_stream(&ctx, zelutf_name(film.string()), {}, nullptr, nullptr, nullptr), 0);
    ASSERT_GE(probe_stream_info(ctx), 0);
    ASSERT_EQ(int(ctx->nb_streams), 1 + tracks);
    EXPECT_EQ(kept_out_untold(ctx), !c.told);
    if (!c.told) {
      AVFormatContext* look = nullptr;
      ASSERT_GE(avformat_open_input_stream(&look, zelutf_name(film.string()), {}, nullptr, nullptr, nullptr),
                0);
      EXPECT_EQ(read_untold_headers(ctx, look), tracks - kMaxProbedStreams);
      avformat_close_input_stream(&look);
      EXPECT_FALSE(kept_out_untold(ctx));
    }
    for (int i = 1 + kMaxProbedStreams; i <= tracks; ++i) {
      const AVCodecParameters* par = ctx->streams[i]->codecpar;
      EXPECT_EQ(ctx->streams[i]->discard, AVDISCARD_ALL) << i;
      EXPECT_EQ(std::string(avcodec().avcodec_get_name(par->codec_id)) + "," +
                    std::to_string(par->sample_rate) + "," + std::to_string(par->ch_layout.nb_channels),
                told[0])
          << i;
    }
    avformat_close_input_stream(&ctx);
  }
}

// A film of more sound tracks than FFmpeg's probe sees: those past it give no packets while
// nobody chose them (each packet read is weighed against every stream's), and a chosen one
// gives its packets from then on.
TEST_F(FFmpegInputFileTest, TracksPastTheProbedOnesAreReadOnceChosen) {
  const fs::path dir = fs::path(MediaInputFixtures::Path("tracks.mkv")).parent_path();
  const fs::path tone = dir / "tracks_tone.mka", film = dir / "tracks.mkv";
  ASSERT_TRUE(
      test::MakeWithFfmpeg("-f lavfi -i sine=duration=4:sample_rate=8000 -c:a libopus -b:a 6k", tone));
  const int tracks = kMaxProbedStreams + 4;
  std::string maps = "-map 0:v";
  for (int i = 0; i < tracks; ++i) maps += " -map 1:a";
  ASSERT_TRUE(test::MakeWithFfmpeg("-f lavfi -i testsrc2=size=160x90:rate=25:duration=4 -i " +
                                       test::Quote(tone.string()) + " " + maps + " -c:v mpeg4 -c:a copy",
                                   film));
  auto list = std::make_shared<TMultimediaStreamList>();
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Register_streamlist(list);
  f->Setfilename(film.string());
  ASSERT_TRUE(f->open(0, {}));
  const int last = tracks, chosen = tracks - 1;  // stream indexes: the video is 0
  std::map<int, int> before, after;
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  for (int n = 0; n < 200 && f->read_packet(pkt.get(), st, 0, stream); ++n)
    if (st) ++before[st->index];
  EXPECT_GT(before[1], 0) << "the first sound track";
  EXPECT_GT(before[kMaxProbedStreams], 0) << "the last sound track probed";
  EXPECT_EQ(before[chosen], 0);
  IMultimediaStreamPtr track;
  for (const IMultimediaStreamPtr& s : list->items())
    if (s->av_stream() && s->av_stream()->index == chosen) track = s;
  ASSERT_NE(track, nullptr);
  track->Setselected(true);
  while (f->read_packet(pkt.get(), st, 0, stream))
    if (st) ++after[st->index];
  EXPECT_GT(after[chosen], 0) << "the chosen track is read";
  EXPECT_EQ(after[last], 0) << "the one nobody chose is not";
  // The list's streams refer to the file that feeds them until it is closed, as a media closes
  // its files.
  EXPECT_TRUE(f->close());
}

// Field overrides are written into the format context at open; a discarded stream gives no
// packets.
TEST_F(FFmpegInputFileTest, StreamOverridesReachTheContext) {
  const std::string path = MediaInputFixtures::Path("subtitles.mkv");
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(path);
  // A name that is no field lands in the container's metadata.
  f->SetAVstream_override({"streams[1].discard=AVDISCARD_ALL", "comment=overridden"});
  ASSERT_TRUE(f->open(0, {}));
  std::string value;
  ASSERT_TRUE(f->avstream_readfield("streams[1].discard", value));
  EXPECT_TRUE(value == "AVDISCARD_ALL" || value == "48") << value;
  ASSERT_TRUE(f->read_meta("comment", value));
  EXPECT_EQ(value, "overridden");
  std::map<int, int> counts;
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  while (f->read_packet(pkt.get(), st, 0, stream))
    if (st) ++counts[st->index];
  std::map<int, int> expected = test::FfprobeCounts(path, "packets");
  expected.erase(1);
  EXPECT_EQ(counts, expected);
}

// Two recordings joined by cat, the second an hour earlier: two sections laid end to end.
TEST_F(FFmpegInputFileTest, SplicedTransportStreamsGiveTwoSectionsOnOneTimeLine) {
  const std::string path = MediaInputFixtures::Copy("joined.ts", "joined.ts");
  auto f = Open(path);
  ASSERT_TRUE(f->opened());
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  std::map<int, double> last;
  double first_after_jump = NAN;
  while (f->read_packet(pkt.get(), st, 0, stream)) {
    if (!st || pkt->dts == AV_NOPTS_VALUE) continue;
    const double t = f->packet_ts();
    if (last.count(st->index)) {
      EXPECT_GE(t, last[st->index] - 1e-6) << "stream " << st->index;
    }
    last[st->index] = t;
    if (std::isnan(first_after_jump) && f->monotonizer().Count() == 2) first_after_jump = t;
  }
  TMonotonizer& m = f->monotonizer();
  ASSERT_EQ(m.Count(), 2);
  EXPECT_TRUE(m.Completed());
  // The line counts from the first picture or sound shown, the lead after the first decoding time
  // from which the sections are laid end to end.
  EXPECT_GT(m.lead(), 0);
  EXPECT_NEAR(first_after_jump, m.First()->ts_duration() - m.lead(), 1e-6);
  // The sum of the two recordings' durations by ffprobe, within one frame (1/25 s) for each:
  // the second section begins at its first decoding time, before the first presentation time
  // that ffprobe counts it from.
  double sum = 0;
  for (const char* seg : {"segment1.ts", "segment2.ts"})
    sum += std::stod(test::Ffprobe("-show_entries format=duration", MediaInputFixtures::Path(seg)).at(0));
  EXPECT_NEAR(f->duration(), sum, 2 * 0.04);
  // Seeking into the second recording by zero-based time lands there.
  ASSERT_TRUE(f->seek(0, m.First()->ts_duration() + 1.0));
  bool served = false;
  while (!served && f->read_packet(pkt.get(), st, 0, stream))
    if (st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pkt->dts != AV_NOPTS_VALUE) {
      served = true;
      EXPECT_GT(f->packet_ts(), m.First()->ts_duration());
      EXPECT_LT(f->packet_ts(), m.First()->ts_duration() + 1.0 + 0.5);
    }
  EXPECT_TRUE(served);
}

TEST_F(FFmpegInputFileTest, SeekToTheCurrentPositionDoesNothing) {
  auto f = Open(MediaInputFixtures::Path("film.cd1.mkv"));
  ASSERT_TRUE(f->opened());
  f->Setoffset_ts(10);
  ASSERT_TRUE(f->seek(5, 1.0));
  EXPECT_DOUBLE_EQ(f->packet_ts(), 16.0);
  // Same position, same offsets: answered at once, the position is untouched.
  EXPECT_TRUE(f->seek(5, 1.0));
  EXPECT_DOUBLE_EQ(f->packet_ts(), 16.0);
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  ASSERT_TRUE(f->read_packet(pkt.get(), st, 5, stream));
  EXPECT_GE(f->packet_ts(), 15.0 + 0.0);
  EXPECT_LE(f->packet_ts(), 16.0 + 0.04);
}

// A transport stream of ten seconds of picture, then sound alone to ten minutes: a seek to 5:00
// serves the sound from there, one to 0:05 the picture from its key picture. The clock search followed the picture's timestamps, past whose
// last one it lands at the end of the file.
TEST_F(FFmpegInputFileTest, ASeekPastTheLastPictureServesTheSoundFromTheTarget) {
  const fs::path clip = test::TempDir("media_picture_then_sound") / "picture_then_sound.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=10 -f lavfi -i sine=duration=600 "
      "-c:v libx264 -preset veryfast -c:a mp2 -b:a 64k -f mpegts",
      clip));
  auto f = Open(clip.string());
  ASSERT_TRUE(f->opened());
  for (const double target : {300.0, 5.0, 590.0}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(f->seek(0, target));
    TAVPacket pkt;
    AVStream* st = nullptr;
    IMultimediaStreamPtr stream;
    ASSERT_TRUE(f->read_packet(pkt.get(), st, 0, stream));
    if (target > 10) {
      EXPECT_NEAR(f->packet_ts(), target, 1.5);
      EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    } else {
      // Within the picture: from the key picture before the target, the file's first.
      EXPECT_LE(f->packet_ts(), target);
      EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
      EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
    }
  }
}

// A transport stream with one key picture, at its start: a seek to 0:15 searches back to it, so
// the first packet served is the key picture's (the search landed past it, where the stream's
// clock begins, and served a picture the decoder cannot start from). Once the open ahead has
// been dropped (a close), every read of the input ends at once: the search, the seek and the
// reads after it (FFmpeg's reader would otherwise go on through whatever the file holds).
TEST_F(FFmpegInputFileTest, TheReadsOfAnInputDroppedEndAtOnce) {
  const fs::path clip = test::TempDir("media_one_key_picture") / "one_key.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=20 -c:v libx264 -preset veryfast "
      "-g 1000 -keyint_min 1000 -sc_threshold 0 -pix_fmt yuv420p -f mpegts",
      clip));
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "kept");
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    auto f = std::make_shared<TFFmpegInputFile>();
    f->Setfilename(clip.string());
    f->Setopen_stop(stop);
    ASSERT_TRUE(f->open(0, {}));
    *stop = dropped;
    const bool sought = f->seek(0, 15.0);
    TAVPacket pkt;
    AVStream* st = nullptr;
    IMultimediaStreamPtr stream;
    if (dropped) {
      // What FFmpeg holds in its buffer may still come out; nothing is read past it.
      int served = 0;
      while (served < 500 && f->read_packet(pkt.get(), st, 0, stream)) ++served;
      EXPECT_LT(served, 50) << "the reads went on through the clip's 500 pictures";
      continue;
    }
    ASSERT_TRUE(sought);
    ASSERT_TRUE(f->read_packet(pkt.get(), st, 0, stream));
    EXPECT_LT(f->packet_ts(), 1.0) << "the key picture was not found";
    EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
  }
}

// A stop is no end: reads stopped from the opening on neither take the length read so far for
// the file's (a walk would save it for every later opening) nor report damage, and once the
// reads are let go again (a playback stopped and started) a seek reads on.
TEST_F(FFmpegInputFileTest, StoppedReadsAreNoEndAndReadOnOnceLetGo) {
  const fs::path clip = test::TempDir("media_stopped_reads") / "one_key.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=20 -c:v libx264 -preset veryfast "
      "-g 1000 -keyint_min 1000 -sc_threshold 0 -pix_fmt yuv420p -f mpegts",
      clip));
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(clip.string());
  ASSERT_TRUE(f->open(0, {}));
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  ASSERT_TRUE(f->read_packet(pkt.get(), st, 0, stream));
  {
    test::TCaptureLog log;
    f->stop_reads(true);
    int served = 0;
    while (served < 500 && f->read_packet(pkt.get(), st, 0, stream)) ++served;
    EXPECT_LT(served, 50) << "the reads went on through the clip's 500 pictures";
    EXPECT_FALSE(f->monotonizer().Completed()) << "the stopped read was taken for the file's end";
    EXPECT_EQ(log.Count(LK_ERROR), 0) << "the stopped read was reported as damage";
  }
  f->stop_reads(false);
  ASSERT_TRUE(f->seek(0, 14.0));
  ASSERT_TRUE(f->read_packet(pkt.get(), st, 0, stream)) << "no read after the stop was let go";
  EXPECT_LT(f->packet_ts(), 1.0) << "the key picture was not found";
}

class SectionsFileTest : public FFmpegInputFileTest {};

struct TCountingNotify : ISectionParseNotify {
  int progress = 0, sections = 0, done = 0;
  void parse_progress(IFFmpegInputFile&, bool&, double, double, int64_t, int64_t) override { ++progress; }
  void parse_new_section(IFFmpegInputFile&, TMonotonizer&, TMonotonicSection&) override { ++sections; }
  void parse_done(IFFmpegInputFile&, TMonotonizer&, bool& completed) override {
    ++done;
    EXPECT_TRUE(completed);
  }
};

TEST_F(SectionsFileTest, WrittenByTheScanReusedAndIgnoredOnceTheMediaChanges) {
  const std::string path = MediaInputFixtures::Copy("joined.ts", "scanned.ts");
  const std::string sections = path + ".zelmsl";
  double measured = 0;
  {
    auto f = Open(path);
    EXPECT_FALSE(f->monotonizer().Completed());
    TCountingNotify n;
    ASSERT_TRUE(f->parse_sections(&n));
    EXPECT_GT(n.progress, 100);
    EXPECT_EQ(n.sections, 2);
    EXPECT_EQ(n.done, 1);
    ASSERT_TRUE(fs::exists(sections));
    measured = f->duration();
  }
  {
    // Known at once at the next opening, and handed to the context.
    auto f = Open(path);
    EXPECT_TRUE(f->monotonizer().Completed());
    EXPECT_EQ(f->monotonizer().Count(), 2);
    EXPECT_DOUBLE_EQ(f->duration(), measured);
    EXPECT_EQ(f->AVcontext()->duration, std::llround(measured * AV_TIME_BASE));
  }
  {
    // The media grew: the stored size no longer matches.
    std::vector<uint8_t> bytes = test::ReadWholeFile(path);
    bytes.resize(bytes.size() + 188 * 3, 0xFF);
    test::WriteWholeFile(path, bytes);
    auto f = Open(path);
    EXPECT_FALSE(f->monotonizer().Completed());
    EXPECT_EQ(f->monotonizer().Count(), 1);
  }
}

// A scan cancelled half-way leaves the map incomplete and writes nothing.
TEST_F(SectionsFileTest, ACancelledScanWritesNothing) {
  struct TCancel : TCountingNotify {
    void parse_progress(IFFmpegInputFile&, bool& cancel, double, double, int64_t, int64_t) override {
      cancel = ++progress == 20;
    }
    void parse_done(IFFmpegInputFile&, TMonotonizer&, bool& completed) override {
      ++done;
      EXPECT_FALSE(completed);
    }
  } n;
  const std::string path = MediaInputFixtures::Copy("joined.ts", "cancelled.ts");
  auto f = Open(path);
  EXPECT_FALSE(f->parse_sections(&n));
  EXPECT_EQ(n.progress, 20);
  EXPECT_EQ(n.done, 1);
  EXPECT_FALSE(f->monotonizer().Completed());
  EXPECT_FALSE(fs::exists(path + ".zelmsl"));
}

TEST_F(SectionsFileTest, DamagedFilesAreIgnoredAndRebuilt) {
  const std::string path = MediaInputFixtures::Copy("joined.ts", "damaged.ts");
  const std::string sections = path + ".zelmsl";
  {
    auto f = Open(path);
    ASSERT_TRUE(f->parse_sections(nullptr));
  }
  const std::vector<uint8_t> good = test::ReadWholeFile(sections);
  int32_t name_length = 0;
  std::memcpy(&name_length, good.data() + 64, 4);
  const size_t bound_size_at = 64 + 4 + name_length + 4;
  auto put32 = [](std::vector<uint8_t>& d, size_t at, int32_t v) { std::memcpy(d.data() + at, &v, 4); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"2^31-1 sections", [&](auto& d) { put32(d, 20, INT32_MAX); }},
      {"a negative name length", [&](auto& d) { put32(d, 64, -1); }},
      {"a bound size of 32", [&](auto& d) { put32(d, bound_size_at, 32); }},
      {"cut inside a section", [&](auto& d) { d.resize(bound_size_at + 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    test::WriteWholeFile(sections, bad);
    auto f = Open(path);
    ASSERT_TRUE(f->opened());
    EXPECT_FALSE(f->monotonizer().Completed()) << "the damaged map was not taken";
    EXPECT_EQ(f->monotonizer().Count(), 1);
    ASSERT_TRUE(f->parse_sections(nullptr));
    EXPECT_EQ(test::ReadWholeFile(sections), good) << "rebuilt as before";
  }
}

// An archive may carry "<media>.zelmsl" as a symbolic link to another file of the user: the
// scan's sections file replaces the link and leaves that file as it was; a link planted in
// place of the fallback folder in the cache is never written through either.
TEST_F(SectionsFileTest, APlantedLinkIsReplacedAndItsTargetKept) {
  const std::string path = MediaInputFixtures::Copy("joined.ts", "linked.ts");
  const fs::path folder = fs::path(path).parent_path();
  const std::string victim = (folder / "linked_victim.txt").string();
  const std::string kept = "the user's own words\n";
  test::WriteWholeFile(victim, std::vector<uint8_t>(kept.begin(), kept.end()));
  const std::string sections = path + ".zelmsl";
  fs::remove(sections);
  fs::create_symlink(victim, sections);
  {
    auto f = Open(path);
    ASSERT_TRUE(f->parse_sections(nullptr));
  }
  const std::vector<uint8_t> after = test::ReadWholeFile(victim);
  EXPECT_EQ(std::string(after.begin(), after.end()), kept);
  EXPECT_FALSE(fs::is_symlink(sections));
  EXPECT_TRUE(fs::is_regular_file(sections));
  EXPECT_TRUE(Open(path)->monotonizer().Completed()) << "the map written in the link's place is read back";
}

TEST_F(SectionsFileTest, TheFallbackFolderIsNeverALinkPlantedInTheCache) {
  // A folder takes the sections file's name beside the media: the fallback folder takes it.
  const std::string path = MediaInputFixtures::Copy("joined.ts", "fallback.ts");
  fs::remove_all(path + ".zelmsl");
  fs::create_directory(path + ".zelmsl");
  const fs::path cache = GetCommonAppDataDir();
  const fs::path fallback = cache / "zelmsl";
  const fs::path elsewhere = fs::path(::testing::TempDir()) / "sections_elsewhere";
  struct Case {
    const char* what;
    bool folderLink;  // the folder itself is a link, else the file in it
  } cases[] = {{"a link in place of the folder", true}, {"a link in place of the file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fallback);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(cache);
    const fs::path victim = elsewhere / "fallback.ts.zelmsl";
    const std::string kept = "not a sections file\n";
    test::WriteWholeFile(victim.string(), std::vector<uint8_t>(kept.begin(), kept.end()));
    if (c.folderLink) {
      fs::create_symlink(elsewhere, fallback);
    } else {
      fs::create_directories(fallback);
      fs::create_symlink(victim, fallback / "fallback.ts.zelmsl");
    }
    {
      auto f = Open(path);
      EXPECT_EQ(f->parse_sections(nullptr), !c.folderLink);
    }
    const std::vector<uint8_t> after = test::ReadWholeFile(victim.string());
    EXPECT_EQ(std::string(after.begin(), after.end()), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
        << "nothing new beside the link's target";
    if (!c.folderLink) {
      EXPECT_FALSE(fs::is_symlink(fallback / "fallback.ts.zelmsl"));
      EXPECT_TRUE(Open(path)->monotonizer().Completed());
    }
  }
  fs::remove_all(fallback);
  fs::remove_all(elsewhere);
  fs::remove_all(path + ".zelmsl");
}

// ---- Files not yet whole ---------------------------------------------------------------------

// A clip of 4 s of picture and sound followed by a gigabyte of zeros, as a download in progress
// leaves its file (a sparse hole: nothing on disk). The readers that search on for their next
// unit (no index tells them where the media ends) went through the zeros byte by byte for
// minutes.
struct TUnwholeCase {
  const char* Name;
  const char* Muxer;  // ffmpeg's output options
  const char* Ext;
  bool Searches;  // the reader goes on into the zeros
};

const TUnwholeCase kUnwholeCases[] = {
    {"Matroska", "-f matroska", "mkv", true},
    {"MatroskaWrittenLive", "-f matroska -live 1", "mkv", true},  // no sizes, no length
    {"TransportStream", "-f mpegts", "ts", true},
    {"Mp4", "-f mp4", "mp4", false},
    {"FragmentedMp4", "-f mp4 -movflags frag_keyframe+empty_moov", "mp4", false},
};

constexpr std::uintmax_t kUnwholeHole = std::uintmax_t(1) << 30;

// What reading an input on to its end gives: the packets per stream and the latest time.
struct TReadOn {
  std::map<int, int> counts;
  double last = 0;  // seconds
};

TReadOn ReadOn(TFFmpegInputFile& f) {
  TReadOn read;
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  while (f.read_packet(pkt.get(), st, 0, stream))
    if (st) {
      ++read.counts[st->index];
      if (!std::isnan(f.packet_ts())) read.last = std::max(read.last, f.packet_ts());
    }
  return read;
}

class UnwholeFileTest : public ::testing::TestWithParam<TUnwholeCase> {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_QUIET);
    const fs::path dir = test::TempDir(std::string("media_unwhole_") + GetParam().Name);
    whole = dir / (std::string("whole.") + GetParam().Ext);
    holed = dir / (std::string("holed.") + GetParam().Ext);
    ASSERT_TRUE(test::MakeWithFfmpeg(
        "-f lavfi -i testsrc=s=160x120:r=25:d=4 -f lavfi -i sine=d=4 -c:v libx264 -g 25 -c:a aac " +
            std::string(GetParam().Muxer),
        whole));
    fs::copy_file(whole, holed, fs::copy_options::overwrite_existing);
    fs::resize_file(holed, fs::file_size(whole) + kUnwholeHole);
  }
  fs::path whole, holed;
};

// Every packet of the clip is read, the reading ends within a bound of the zeros past it, with
// the reason in the log, and the length is the clip's. A seek back into the clip plays on from
// there to the same end.
TEST_P(UnwholeFileTest, TheReadingEndsWhereTheZerosBeginWithTheClipWhole) {
  test::TCaptureLog log;
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(holed.string());
  ASSERT_TRUE(f->open(0, {}));
  const TReadOn read = ReadOn(*f);
  EXPECT_TRUE(f->eof_reached());
  EXPECT_EQ(read.counts, test::FfprobeCounts(whole.string(), "packets"));
  EXPECT_GT(read.last, 3.8);
  const int64_t read_to = zel::avio_tell(f->AVcontext()->pb);
  EXPECT_LE(read_to, int64_t(fs::file_size(whole)) + TZelIOContext::kZeroRunEnd + (int64_t(1) << 20))
      << "the reading went on through the zeros";
  EXPECT_NEAR(f->duration(), 4.0, 0.15);
  EXPECT_EQ(f->not_whole(), GetParam().Searches);
  EXPECT_EQ(log.Contains("the file is not yet whole"), GetParam().Searches);

  ASSERT_TRUE(f->seek(0, 2.0));
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  ASSERT_TRUE(f->read_packet(pkt.get(), st, 0, stream)) << "nothing read after a seek back";
  EXPECT_LT(f->packet_ts(), 2.1);
  EXPECT_GT(ReadOn(*f).last, 3.8);
  EXPECT_TRUE(f->eof_reached());
  EXPECT_NEAR(f->duration(), 4.0, 0.15);
}

// The walk for the true length follows the same end: it ends with the clip's length, soon
// rather than at its time limit, and keeps no sections file, which the file's next opening,
// once whole at the same size, would take for its own.
class UnwholeWalkTest : public UnwholeFileTest {};

TEST_P(UnwholeWalkTest, TheWalkForTheLengthEndsWithTheClipsAndKeepsNoMap) {
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(holed.string());
  ASSERT_TRUE(f->open(0, {}));
  TLengthWalk walk;
  walk.Start(f->cluster(), f->options(), f->AVcontainer());
  ASSERT_TRUE(test::WaitUntil([&] { return walk.Ready(); }, std::chrono::milliseconds(5)))
      << "the walk never came to an end";
  TMonotonizer walked;
  walked.set_file_size(f->monotonizer().file_size());
  ASSERT_TRUE(walk.Take(walked));
  EXPECT_NEAR(walked.ts_duration(), 4.0, 0.15);
  EXPECT_FALSE(fs::exists(f->primary_sections_name()));
  EXPECT_FALSE(fs::exists(f->fallback_sections_name()));
}

INSTANTIATE_TEST_SUITE_P(Zeros, UnwholeFileTest, ::testing::ValuesIn(kUnwholeCases),
                         [](const auto& info) { return std::string(info.param.Name); });
// Those whose reader meets the zeros.
INSTANTIATE_TEST_SUITE_P(Zeros, UnwholeWalkTest,
                         ::testing::Values(kUnwholeCases[0], kUnwholeCases[1], kUnwholeCases[2]),
                         [](const auto& info) { return std::string(info.param.Name); });

// Zeros that are media are read whole, however many there are: packets come out of the reader
// all through six and a half minutes of silence in a WAV file (75 MB of zeros), and a picture of
// 38 MB of black raw RGB is read as the one payload it is (made sparse: nothing on disk).
struct TZeroMediaCase {
  const char* Name;
  // Writes the file; false when it could not.
  bool (*Make)(const fs::path& file);
  const char* Ext;
  double Length;  // seconds: the last packet's time at least
};

bool MakeSilence(const fs::path& wav) {
  constexpr uint32_t kRate = 48000, kChannels = 2, kSeconds = 390;
  constexpr uint32_t kData = kRate * kChannels * 2 * kSeconds;
  std::vector<uint8_t> header;
  const auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(uint8_t(v >> (8 * i)));
  };
  const auto tag = [&](const char* t) { header.insert(header.end(), t, t + 4); };
  tag("RIFF");
  put(36 + kData, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(kChannels, 2);
  put(kRate, 4);
  put(kRate * kChannels * 2, 4);
  put(kChannels * 2, 2);
  put(16, 2);
  tag("data");
  put(kData, 4);
  test::WriteWholeFile(wav, header);
  fs::resize_file(wav, header.size() + kData);
  return true;
}

bool MakeBlackPicture(const fs::path& file) {
  if (!test::MakeWithFfmpeg("-f lavfi -i color=black:s=4000x3200:r=1:d=1 -c:v rawvideo -pix_fmt bgr24", file))
    return false;
  int status = 0;
  test::RunCommand("fallocate -d " + test::Quote(file.string()) + " 2>&1", &status);
  return true;  // written whole where holes cannot be dug
}

const TZeroMediaCase kZeroMediaCases[] = {
    {"Silence", MakeSilence, "wav", 389},
    {"BlackRawPictureInNut", MakeBlackPicture, "nut", 0},
    {"BlackRawPictureInAvi", MakeBlackPicture, "avi", 0},
};

class ZeroMediaTest : public ::testing::TestWithParam<TZeroMediaCase> {};

TEST_P(ZeroMediaTest, IsReadWhole) {
  test::EnsureFFmpeg();
  register_own_components();
  const fs::path file = test::TempDir(std::string("media_zeros_") + GetParam().Name) /
                        (std::string("zeros.") + GetParam().Ext);
  ASSERT_TRUE(GetParam().Make(file));
  test::TCaptureLog log;
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(file.string());
  ASSERT_TRUE(f->open(0, {}));
  const TReadOn read = ReadOn(*f);
  EXPECT_GE(read.last, GetParam().Length);
  EXPECT_EQ(read.counts, test::FfprobeCounts(file.string(), "packets"));
  EXPECT_FALSE(f->not_whole());
  EXPECT_FALSE(log.Contains("not yet whole"));
}

INSTANTIATE_TEST_SUITE_P(Zeros, ZeroMediaTest, ::testing::ValuesIn(kZeroMediaCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Stretches of zeros with data after them -------------------------------------------------

// 40 MB of zeros over the middle of an 8 s clip: a copy that zero-filled the sectors it could not
// read writes them; a download missing a run of pieces leaves a hole (nothing on disk). The
// reading ended at the zeros as at the end of a file not yet whole: the clip stopped a third of
// the way in and its length fell to where the zeros began.
struct TDamagedCase {
  const char* Name;
  const char* Make;  // ffmpeg's options for the clip, before its output name
  const char* Ext;
  bool Hole;  // a hole dug rather than zeros written
  bool Searched = true;  // the reader searches the zeros (none read as samples by an index)
};

constexpr const char* kRawMatroska =
    "-f lavfi -i testsrc=s=640x480:r=25:d=8 -f lavfi -i sine=d=8 -c:v rawvideo -pix_fmt yuv420p "
    "-c:a pcm_s16le -f matroska";
constexpr const char* kPaddedTransportStream =
    "-f lavfi -i testsrc=s=320x240:r=25:d=8 -f lavfi -i sine=d=8 -c:v mpeg2video -c:a mp2 -muxrate 80M -f mpegts";

// Containers with an index: their readers go from sample to sample by it, and read the zeros as
// samples.
constexpr const char* kRawAvi =
    "-f lavfi -i testsrc=s=640x480:r=25:d=8 -f lavfi -i sine=d=8 -c:v rawvideo -pix_fmt yuv420p "
    "-c:a pcm_s16le -f avi";
constexpr const char* kNoisyMp4 =
    "-f lavfi -i testsrc=s=640x480:r=25:d=8 -f lavfi -i sine=d=8 -vf noise=alls=100:allf=t -c:v mpeg4 -q:v 2 "
    "-c:a aac -f mp4";

const TDamagedCase kDamagedCases[] = {
    {"MatroskaZeroFilled", kRawMatroska, "mkv", false},
    {"MatroskaHoled", kRawMatroska, "mkv", true},
    {"TransportStreamZeroFilled", kPaddedTransportStream, "ts", false},
    {"TransportStreamHoled", kPaddedTransportStream, "ts", true},
    {"AviZeroFilled", kRawAvi, "avi", false, false},
    {"Mp4Holed", kNoisyMp4, "mp4", true, false},
};

constexpr int64_t kDamagedZeros = int64_t(40) << 20;

// Zeros over [from, to) of a file, written or as a hole.
void ZeroOver(const fs::path& file, int64_t from, int64_t to, bool hole) {
  if (hole) {
    int status = 0;
    test::RunCommand("fallocate -p -o " + std::to_string(from) + " -l " + std::to_string(to - from) + " " +
                         test::Quote(file.string()) + " 2>&1",
                     &status);
    ASSERT_EQ(status, 0) << "no hole dug";
    return;
  }
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open());
  f.seekp(from);
  const std::vector<char> zeros(1 << 20, 0);
  for (int64_t at = from; at < to; at += int64_t(zeros.size()))
    f.write(zeros.data(), std::streamsize(std::min<int64_t>(int64_t(zeros.size()), to - at)));
  ASSERT_TRUE(f.good());
}

// The byte range of the log's line of zeros passed over; false when there is none.
bool PassedZeros(test::TCaptureLog& log, int64_t& from, int64_t& to) {
  for (const auto& [kind, text] : log.lines) {
    const size_t p = text.find("\" holds only zeros from byte ");
    long long a = -1, b = -1;
    if (p != std::string::npos && text.find("with data after them") != std::string::npos &&
        std::sscanf(text.c_str() + p, "\" holds only zeros from byte %lld to byte %lld", &a, &b) == 2) {
      from = a;
      to = b;
      return true;
    }
  }
  return false;
}

// The packets per stream that FFmpeg's own tool passes on from a file, reading it as a player
// does: it reads on where its reader answers that it could not find its way yet, where ffprobe
// stops.
std::map<int, int> FfmpegCopiedCounts(const fs::path& file) {
  std::map<int, int> counts;
  std::istringstream out(test::RunCommand("ffmpeg -nostdin -v quiet -i " + test::Quote(file.string()) +
                                          " -map 0 -c copy -f framecrc - 2>/dev/null"));
  for (std::string line; std::getline(out, line);)
    if (!line.empty() && line[0] != '#') ++counts[std::atoi(line.c_str())];
  return counts;
}

class DamagedStretchTest : public ::testing::TestWithParam<TDamagedCase> {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    register_own_components();  // AVI is read by our own demultiplexer, as the player reads it
    avutil().av_log_set_level(AV_LOG_QUIET);
    file = test::TempDir(std::string("media_damaged_") + GetParam().Name) / (std::string("damaged.") + GetParam().Ext);
    ASSERT_TRUE(test::MakeWithFfmpeg(GetParam().Make, file));
    const int64_t size = int64_t(fs::file_size(file));
    ASSERT_GT(size, kDamagedZeros + (int64_t(20) << 20)) << "the clip is too small to hold the zeros";
    zeros_from = size / 2 - kDamagedZeros / 2;
    if (!GetParam().Searched) indexed = test::FfprobeCounts(file.string(), "packets");
    ZeroOver(file, zeros_from, zeros_from + kDamagedZeros, GetParam().Hole);
  }
  fs::path file;
  int64_t zeros_from = 0;      // bytes
  std::map<int, int> indexed;  // packets per stream of the clip before the zeros, when read by an index
};

// Every packet FFmpeg's own tool finds is read, past the zeros to the clip's end; the length
// stays the clip's; the log tells of damage passed over, where the zeros lie, not of a file not
// yet whole.
TEST_P(DamagedStretchTest, IsPassedOverAndTheClipReadToItsEnd) {
  test::TCaptureLog log;
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(file.string());
  ASSERT_TRUE(f->open(0, {}));
  const TReadOn read = ReadOn(*f);
  EXPECT_TRUE(f->eof_reached());
  // An index leads the reader to every sample, those in the zeros too.
  EXPECT_EQ(read.counts, GetParam().Searched ? FfmpegCopiedCounts(file) : indexed);
  EXPECT_GT(read.last, 7.8);
  EXPECT_NEAR(f->duration(), 8.0, 0.15);
  EXPECT_FALSE(f->not_whole());
  EXPECT_FALSE(log.Contains("not yet whole"));
  int64_t from = -1, to = -1;
  if (!GetParam().Searched) {
    EXPECT_FALSE(PassedZeros(log, from, to)) << "zeros read as samples were told as passed over";
    return;
  }
  ASSERT_TRUE(PassedZeros(log, from, to)) << "no line of the zeros passed over";
  // The bytes next to the zeros may be zeros too.
  constexpr int64_t kNear = 65536;
  EXPECT_LE(from, zeros_from);
  EXPECT_GE(from, zeros_from - kNear);
  EXPECT_GE(to, zeros_from + kDamagedZeros);
  EXPECT_LE(to, zeros_from + kDamagedZeros + kNear);
}

INSTANTIATE_TEST_SUITE_P(Zeros, DamagedStretchTest, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A download whose pieces come in out of order: a transport stream's clip in two parts, 64 MB
// of hole between them and a hole of 2 GB after the second (nothing on disk). The looks spread
// over the rest of the file all fall in holes; the file's map of them finds the second part.
// Both parts are read, and the reading ends at the hole after the second as the end of a file
// not yet whole.
TEST(DamagedStretch, PiecesFoundOnlyInTheMapOfHolesAreRead) {
  test::EnsureFFmpeg();
  avutil().av_log_set_level(AV_LOG_QUIET);
  const fs::path dir = test::TempDir("media_damaged_pieces");
  const fs::path whole = dir / "whole.ts", pieces = dir / "pieces.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc=s=160x120:r=25:d=4 -f lavfi -i sine=d=4 -c:v libx264 -g 25 -c:a aac -f mpegts", whole));
  const std::vector<uint8_t> bytes = test::ReadWholeFile(whole);
  const size_t cut = bytes.size() / 2 / 188 * 188;  // between two packets of the stream
  constexpr int64_t kGap = int64_t(64) << 20, kTail = int64_t(2) << 30;
  {
    std::ofstream out(pieces, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(cut));
    out.seekp(std::streamoff(int64_t(cut) + kGap));
    out.write(reinterpret_cast<const char*>(bytes.data() + cut), std::streamsize(bytes.size() - cut));
    ASSERT_TRUE(out.good());
  }
  fs::resize_file(pieces, fs::file_size(pieces) + std::uintmax_t(kTail));
  test::TCaptureLog log;
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(pieces.string());
  ASSERT_TRUE(f->open(0, {}));
  const TReadOn read = ReadOn(*f);
  EXPECT_EQ(read.counts, test::FfprobeCounts(whole.string(), "packets"));
  EXPECT_GT(read.last, 3.8);
  EXPECT_NEAR(f->duration(), 4.0, 0.15);
  int64_t from = -1, to = -1;
  ASSERT_TRUE(PassedZeros(log, from, to)) << "no line of the zeros passed over";
  EXPECT_EQ(to, int64_t(cut) + kGap);
  EXPECT_TRUE(f->not_whole());
  EXPECT_LE(zel::avio_tell(f->AVcontext()->pb),
            int64_t(cut) + kGap + int64_t(bytes.size()) + TZelIOContext::kZeroRunEnd + (int64_t(1) << 20))
      << "the reading went on through the tail";
}

// A transport stream of a minute with 40 MB of zeros over bytes 10 MB to 50 MB (a hole): forty
// seconds of its clock go with them, a jump the map of the file took for a clock that restarts,
// and its length fell to the seconds read. The clock runs on past the zeros: the length stays
// the file's own, read through as played and in the walk for the length.
TEST(DamagedStretch, TheClockRunsOnPastTheZerosAndTheLengthStays) {
  test::EnsureFFmpeg();
  avutil().av_log_set_level(AV_LOG_QUIET);
  const fs::path file = test::TempDir("media_damaged_clock") / "minute.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc=s=160x120:r=25:d=60 -f lavfi -i sine=d=60 -c:v mpeg2video -c:a mp2 -muxrate 8M "
      "-f mpegts",
      file));
  constexpr int64_t kFrom = int64_t(10) << 20;
  ASSERT_GT(int64_t(fs::file_size(file)), kFrom + kDamagedZeros + (int64_t(5) << 20))
      << "the clip is too small";
  ZeroOver(file, kFrom, kFrom + kDamagedZeros, true);
  const std::vector<std::string> probed = test::Ffprobe("-show_entries format=duration", file.string());
  ASSERT_FALSE(probed.empty());
  const double length = std::stod(probed[0]);
  ASSERT_NEAR(length, 60.0, 0.2);

  test::TCaptureLog log;
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(file.string());
  ASSERT_TRUE(f->open(0, {}));
  TLengthWalk walk;
  walk.Start(f->cluster(), f->options(), f->AVcontainer());
  const TReadOn read = ReadOn(*f);
  EXPECT_TRUE(f->eof_reached());
  EXPECT_GT(read.last, length - 0.5) << "the reading did not come to the end";
  EXPECT_NEAR(f->duration(), length, 0.15);
  int64_t from = -1, to = -1;
  EXPECT_TRUE(PassedZeros(log, from, to)) << "no line of the zeros passed over";

  ASSERT_TRUE(test::WaitUntil([&] { return walk.Ready(); }, std::chrono::milliseconds(5)))
      << "the walk never came to an end";
  TMonotonizer walked;
  walked.set_file_size(f->monotonizer().file_size());
  ASSERT_TRUE(walk.Take(walked));
  EXPECT_NEAR(walked.ts_duration(), length, 0.15);
}

// ---- Leading ID3v2 tags ---------------------------------------------------------------------

// The format-level tags of an input: ours as the open left them in the context, FFmpeg's own as
// ffprobe reads them.
std::map<std::string, std::string> ContextTags(const AVFormatContext* ctx) {
  std::map<std::string, std::string> tags;
  const AVDictionaryEntry* e = nullptr;
  while ((e = avutil().av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) tags[e->key] = e->value;
  return tags;
}
std::map<std::string, std::string> FfprobeTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  std::istringstream out(test::RunCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                          test::Quote(path) + " 2>/dev/null"));
  for (std::string line; std::getline(out, line);) {
    const size_t eq = line.find('=');
    if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
      tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  return tags;
}

// Every packet of the input: stream, size and bytes.
std::vector<std::tuple<int, std::string>> AllPackets(TFFmpegInputFile& f) {
  std::vector<std::tuple<int, std::string>> packets;
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  while (f.read_packet(pkt.get(), st, 0, stream))
    if (st)
      packets.emplace_back(st->index,
                           std::string(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size)));
  return packets;
}

// An MP3 with a title, an artist and a noise picture of megabytes in its ID3v2.3 tag opens as FFmpeg
// opens it by itself: the tags and the attached picture its reading of the tag gives. The same
// sound behind a tag of 200,000 TXXX frames of distinct keys, whose reading by FFmpeg takes
// minutes, or behind a tag whose picture is larger than FFmpeg is handed (which it would hold
// whole at every open), opens past the tag: FFmpeg's tags hold none of its keys, the log says
// where it was opened from, and the sound is there whole, packet for packet that of the sound
// alone, with no attached picture.
TEST_F(FFmpegInputFileTest, LeadingTagsOfTooManyFramesAreKeptFromFfmpeg) {
  const fs::path dir = test::TempDir("media_leading_tags");
  const fs::path plain = dir / "plain.mp3", cover = dir / "cover.png", ordinary = dir / "ordinary.mp3",
                 endless = dir / "endless.mp3", huge = dir / "huge.mp3";
  ASSERT_TRUE(test::MakeWithFfmpeg("-f lavfi -i sine=duration=5 -c:a libmp3lame -id3v2_version 0", plain));
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i " +
          test::Quote(
              "nullsrc=s=1600x1600,format=rgb24,geq=r=random(1)*255:g=random(2)*255:b=random(3)*255") +
          " -frames:v 1",
      cover));
  ASSERT_GT(fs::file_size(cover), 2u << 20);
  ASSERT_TRUE(test::MakeWithFfmpeg("-i " + test::Quote(plain.string()) + " -i " +
                                       test::Quote(cover.string()) +
                                       " -map 0 -map 1 -c copy -id3v2_version 3 -metadata title=Sine "
                                       "-metadata artist=Lavfi -disposition:v attached_pic",
                                   ordinary));
  const std::vector<uint8_t> sound = test::ReadWholeFile(plain.string());
  std::string frames;
  for (int i = 0; i < 200000; ++i)
    frames += zel_test::Frame23("TXXX",
                                std::string(1, '\0') + "d" + std::to_string(i) + std::string(1, '\0') + "v");
  const std::string tag = zel_test::Tag(3, frames);
  {
    std::vector<uint8_t> bytes(tag.begin(), tag.end());
    bytes.insert(bytes.end(), sound.begin(), sound.end());
    test::WriteWholeFile(endless.string(), bytes);
  }
  // A title, then a front cover one byte larger than FFmpeg is handed: its first marker, then
  // holes.
  const uint32_t picture = uint32_t(kMaxTagFrameBytes) + 1;
  const std::string title = zel_test::Frame23("TIT2", std::string("\0Huge", 5));
  const uint32_t hugeBody = uint32_t(title.size()) + 10 + picture;
  {
    std::ofstream out(huge, std::ios::binary);
    out << std::string("ID3\x03\0\0", 6) << zel_test::Safe32(hugeBody) << title << "APIC"
        << zel_test::Be32(picture) << std::string(2, '\0') << std::string("\0image/jpeg\0\x03\0", 14)
        << "\xFF\xD8\xFF\xE0";
    out.seekp(std::streamoff(10 + hugeBody));
    out.write(reinterpret_cast<const char*>(sound.data()), std::streamsize(sound.size()));
  }
  const std::string skipped = "begins with ID3v2 tags of more than";

  {
    SCOPED_TRACE("ordinary");
    test::TCaptureLog log;
    auto f = Open(ordinary.string());
    ASSERT_TRUE(f->opened());
    const std::map<std::string, std::string> tags = ContextTags(f->AVcontext());
    EXPECT_EQ(tags, FfprobeTags(ordinary.string()));
    EXPECT_EQ(tags.count("title"), 1u);
    int pictures = 0;
    for (AVStream* st : streams_of(f->AVcontext()))
      pictures += (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    EXPECT_EQ(pictures, 1) << "FFmpeg read the tag's picture";
    EXPECT_FALSE(log.Contains(skipped));
  }
  const struct {
    const char* what;
    fs::path file;
    std::vector<std::string> keys;  // of the tag kept from FFmpeg
    std::string line;               // the log's
  } kept[] = {
      {"endless", endless, {"d0", "d199999"},
       "AV LOADER: File \"endless.mp3\" " + skipped + " 4096 frames: FFmpeg reads it from byte " +
           std::to_string(tag.size())},
      {"huge", huge, {"title"},
       "AV LOADER: File \"huge.mp3\" begins with ID3v2 tags holding a frame of " + std::to_string(picture) +
           " bytes: FFmpeg reads it from byte " + std::to_string(10 + hugeBody)},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.what);
    test::TCaptureLog log;
    auto f = Open(c.file.string());
    ASSERT_TRUE(f->opened());
    const std::map<std::string, std::string> tags = ContextTags(f->AVcontext());
    for (const std::string& key : c.keys) EXPECT_EQ(tags.count(key), 0u) << key;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    auto alone = Open(plain.string());
    ASSERT_TRUE(alone->opened());
    EXPECT_NEAR(f->duration(), alone->duration(), 1e-6);
    EXPECT_NEAR(f->duration(),
                std::stod(test::Ffprobe("-show_entries format=duration", plain.string()).at(0)), 0.05);
    // Compared whole, printed by count: a picture read from the tag would print its megabytes.
    const auto packets = AllPackets(*f), soundPackets = AllPackets(*alone);
    EXPECT_TRUE(packets == soundPackets) << packets.size() << " packets, " << soundPackets.size()
                                         << " of the sound alone";
    std::map<int, int> counts;
    for (const auto& [index, data] : packets) ++counts[index];
    EXPECT_EQ(counts, test::FfprobeCounts(plain.string(), "packets"));
    EXPECT_TRUE(f->eof_reached());
  }
}

// ---- Bad input ------------------------------------------------------------------------------

TEST_F(FFmpegInputFileTest, BadInputFailsToOpenWithOneErrorNamingTheFile) {
  // An MP4 cut before its index (written at the end).
  std::vector<uint8_t> mp4 = test::ReadWholeFile(MediaInputFixtures::Path("h264_aac.mp4"));
  const std::string moov = "moov";
  auto at = std::search(mp4.begin(), mp4.end(), moov.begin(), moov.end());
  ASSERT_NE(at, mp4.end());
  mp4.resize(size_t(at - mp4.begin()) - 4);
  const std::string cut = (MediaInputFixtures::Dir() / "cut_index.mp4").string();
  test::WriteWholeFile(cut, mp4);
  for (const std::string& path : {cut, MediaInputFixtures::Path("random.bin")}) {
    SCOPED_TRACE(path);
    test::TCaptureLog log;
    avutil().av_log_set_level(AV_LOG_QUIET);  // only our own records count here
    TFFmpegInputFile f;
    f.Setfilename(path);
    EXPECT_FALSE(f.open(0, {}));
    EXPECT_FALSE(f.opened());
    EXPECT_EQ(f.AVcontext(), nullptr);
    ASSERT_EQ(log.Count(LK_ERROR), 1);
    // The record names the file, then FFmpeg's words for the failure.
    for (auto& [kind, text] : log.lines)
      if (kind == LK_ERROR) {
        const size_t at = text.find(path);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("nvalid data", at), std::string::npos) << text;
      }
    avutil().av_log_set_level(AV_LOG_ERROR);
  }
}

// A Matroska file cut at 300 bytes: FFmpeg first says that the file ended early, then
// complains of what follows from that (a packet cut short, an input/output error). The reason
// given for the failed open is the line that says what is wrong with the file.
TEST_F(FFmpegInputFileTest, TheReasonOfAFailedOpenIsFfmpegsMostTellingLine) {
  const fs::path whole = MediaInputFixtures::Dir() / "whole.mkv";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -c:v libx264 -preset veryfast", whole));
  const fs::path cut = MediaInputFixtures::Dir() / "cut300.mkv";
  fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, 300);
  avutil().av_log_set_level(AV_LOG_ERROR);
  test::TCaptureLog log;
  TFFmpegInputFile f;
  f.Setfilename(cut.string());
  EXPECT_FALSE(f.open(0, {}));
  std::vector<std::string> said;  // FFmpeg's error lines, in order
  for (auto& [kind, text] : log.lines)
    if (kind == LK_ERROR && text.find("AV LOADER") == std::string::npos) said.push_back(text);
  ASSERT_GE(said.size(), 2u) << "FFmpeg said one thing only: the case is not shown";
  EXPECT_NE(f.open_error().find("File ended prematurely at pos. 300"), std::string::npos) << f.open_error();
  EXPECT_EQ(f.open_error().find("Truncating packet"), std::string::npos) << f.open_error();
}

// A local M3U whose variants are itself: FFmpeg's HLS reader would follow it without end. It
// is refused by its probed format before FFmpeg opens it. Should the open run all the same, the
// test stops it once the wait's bound has passed.
TEST_F(FFmpegInputFileTest, ALocalHlsListNamingItselfIsRefusedAtOnce) {
  const fs::path list = MediaInputFixtures::Dir() / "self.m3u";
  std::ofstream(list, std::ios::binary)
      << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nself.m3u\n#EXT-X-STREAM-INF:BANDWIDTH=1\nself.m3u\n";
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  auto f = std::make_shared<TFFmpegInputFile>();
  f->Setfilename(list.string());
  f->Setopen_stop(stop);
  std::future<bool> open = std::async(std::launch::async, [&] { return f->open(0, {}); });
  const bool answered =
      test::WaitUntil([&] { return open.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  *stop = true;
  EXPECT_TRUE(answered) << "FFmpeg's HLS reader followed the list";
  EXPECT_FALSE(open.get());
  EXPECT_EQ(f->open_error(), "a local playlist is not played as a network stream");
}

TEST_F(FFmpegInputFileTest, MissingFileIsReportedByTheProbe) {
  test::TCaptureLog log;
  TFFmpegInputFile f;
  f.Setfilename((MediaInputFixtures::Dir() / "absent.mkv").string());
  EXPECT_FALSE(f.open(0, {}));
  EXPECT_EQ(log.Count(LK_ERROR), 1);
}

}  // namespace
}  // namespace zel
