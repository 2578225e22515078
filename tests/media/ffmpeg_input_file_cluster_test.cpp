// The media made of files, decoding ffmpeg-made clips through the streams: every frame ffprobe
// decodes comes out, a film in two parts plays as one time line, accurate seeks, damaged input
// decodes around its damage, and packets sent back from a stream cache survive seeks.

#include "media/ffmpeg_input_file_cluster.h"

#include <ass/ass.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/options.h"
#include "media/ffmpeg_input_file.h"
#include "media/multimedia_stream.h"
#include "media/stream_info_probe.h"
#include "media/stream_parameter_block.h"
#include "support/media_input_fixtures.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::MediaInputFixtures;

constexpr int kStepLimit = 200000;  // no clip here needs as many steps: a hang fails instead

// One decoded unit as the tests see it.
struct TUnit {
  IMultimediaStreamPtr stream;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  double ts = 0;    // zero-based seconds
  int number = -1;  // video of the numbered clips: the frame number the luma carries
};

TUnit Describe(const IMultimediaStreamPtr& s) {
  TUnit u{s, s->codec_type(), s->zerobased_ts()};
  if (u.type == AVMEDIA_TYPE_VIDEO) {
    TPreviewParam p;
    s->read_params(p);
    if (p.pict.data[0] && p.pict.width > 0) {
      const uint8_t y = p.pict.data[0][p.pict.linesize[0] * (p.pict.height / 2) + p.pict.width / 2];
      u.number = int(std::lround((y - 16) / 3.0));
    }
  }
  return u;
}

// Decodes until the end (or limit units); the units in order.
std::vector<TUnit> DecodeAll(TFFmpegInputFileCluster& media, int limit = kStepLimit,
                             EDecoderStatus* last = nullptr) {
  std::vector<TUnit> out;
  EDecoderStatus r = DECSTAT_READY;
  for (int i = 0; i < kStepLimit && int(out.size()) < limit; ++i) {
    IMultimediaStreamPtr s;
    r = media.decode_packet(s);
    if (r == DECSTAT_DATA) out.push_back(Describe(s));
    if (r == DECSTAT_END || r == DECSTAT_CLOSED || r == DECSTAT_CRASH) break;
  }
  if (last) *last = r;
  return out;
}

std::shared_ptr<TFFmpegInputFileCluster> OpenMedia(const std::vector<std::string>& blocks) {
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  for (size_t i = 0; i < blocks.size(); ++i) media->Add_file(blocks[i], int(i));
  EXPECT_TRUE(media->open_playback());
  return media;
}

class FFmpegInputFileClusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MediaInputFixtures::Make("media_input_cluster"); }
  static void TearDownTestSuite() { MediaInputFixtures::Remove(); }
  void SetUp() override { ZEL_NEED_MEDIA_FIXTURES(); }
};

TEST_F(FFmpegInputFileClusterTest, EveryFrameFfprobeDecodesComesOut) {
  for (const char* name : {"h264_aac.mp4", "mpeg2_ac3.mpg", "subtitles.mkv", "joined.ts", "mpeg4_mp2.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaInputFixtures::Copy(name, name);
    auto media = OpenMedia({path});
    EDecoderStatus last;
    const auto units = DecodeAll(*media, kStepLimit, &last);
    EXPECT_EQ(last, DECSTAT_END);
    std::map<int, int> counts;
    for (auto& u : units) ++counts[u.stream->stream_index()];
    EXPECT_EQ(counts, test::FfprobeCounts(path));
    media->close_playback();
  }
}

TEST_F(FFmpegInputFileClusterTest, EverySubtitleEventReachesItsTrack) {
  auto media = OpenMedia({MediaInputFixtures::Copy("subtitles.mkv", "events.mkv")});
  DecodeAll(*media);
  int tracks = 0;
  for (const auto& s : media->streams()->items()) {
    if (s->codec_type() != AVMEDIA_TYPE_SUBTITLE) continue;
    ASSERT_NE(s->ass_track(), nullptr);
    ++tracks;
    // The SRT stream has three events, the ASS stream two.
    const int expected = s->codec_id() == AV_CODEC_ID_SUBRIP ? 3 : 2;
    EXPECT_EQ(s->ass_track()->track()->n_events, expected) << s->codec_id();
  }
  EXPECT_EQ(tracks, 2);
  media->close_playback();
}

// ---- A film in two parts --------------------------------------------------------------------

class FilmInTwoPartsTest : public FFmpegInputFileClusterTest {
 protected:
  void SetUp() override {
    FFmpegInputFileClusterTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    media = OpenMedia({MediaInputFixtures::Copy("film.cd1.mkv", "film.cd1.mkv"),
                       MediaInputFixtures::Copy("film.cd2.mkv", "film.cd2.mkv")});
    ASSERT_EQ(media->block_count(), 2);
    part1 = media->time_ofs(1);
    // Where each part's frame 0 lies on the media's time line (its streams may start before it).
    for (auto& u : DecodeAll(*media))
      if (u.type == AVMEDIA_TYPE_VIDEO && u.number == 0) start[u.ts >= part1] = u.ts;
  }
  void TearDown() override {
    if (media) media->close_playback();
  }
  // The next video frame.
  TUnit NextVideo() {
    for (int i = 0; i < 1000; ++i) {
      IMultimediaStreamPtr s;
      const EDecoderStatus r = media->decode_packet(s);
      if (r == DECSTAT_DATA && s->codec_type() == AVMEDIA_TYPE_VIDEO) return Describe(s);
      if (r == DECSTAT_END) break;
    }
    ADD_FAILURE() << "no more video";
    return {};
  }
  // The first video frame after a seek.
  TUnit FirstVideoAfter(double position) {
    EXPECT_EQ(media->seek(position), DECSTAT_READY);
    return NextVideo();
  }
  std::shared_ptr<TFFmpegInputFileCluster> media;
  double part1 = 0;
  double start[2] = {NAN, NAN};  // time of frame 0 of part 1 and of part 2
};

TEST_F(FilmInTwoPartsTest, OneDurationAndTimesThatGrowAcrossTheJoin) {
  const double d1 = std::stod(
      test::Ffprobe("-show_entries format=duration", MediaInputFixtures::Path("film.cd1.mkv")).at(0));
  const double d2 = std::stod(
      test::Ffprobe("-show_entries format=duration", MediaInputFixtures::Path("film.cd2.mkv")).at(0));
  EXPECT_NEAR(media->duration(), d1 + d2, 0.05);
  EXPECT_EQ(media->streams()->getcount_by_type(AVMEDIA_TYPE_VIDEO), 1) << "part 2 continues part 1's streams";
  EXPECT_EQ(media->streams()->getcount_by_type(AVMEDIA_TYPE_AUDIO), 1);
  ASSERT_EQ(media->seek(0), DECSTAT_READY);  // played to the end once by SetUp: from the start again
  double last = -1;
  int frames = 0, second_part_starts = -1;
  for (auto& u : DecodeAll(*media)) {
    if (u.type != AVMEDIA_TYPE_VIDEO) continue;
    EXPECT_GT(u.ts, last);
    if (u.ts >= part1 && second_part_starts < 0) second_part_starts = u.number;
    last = u.ts;
    ++frames;
  }
  EXPECT_EQ(frames, 100);
  EXPECT_EQ(second_part_starts, 0);
}

TEST_F(FilmInTwoPartsTest, AccurateSeeksIntoPartTwoAndBack) {
  const double frame = 0.04;
  for (double target : {part1 + 0.5, 0.7, part1 + 1.3, 0.1}) {
    SCOPED_TRACE(target);
    const TUnit u = FirstVideoAfter(target);
    EXPECT_GE(u.ts, target - 1e-6);
    EXPECT_LT(u.ts, target + frame);
    // The luma tells which frame of which part came: the one shown at the target (moved to it),
    // unless its while ends within the rounding of a target (4 ms), where the next one lies.
    const double in_part = target - start[target >= start[1]];
    EXPECT_EQ(u.number, int(std::floor((in_part + 0.004) / frame)));
  }
}

TEST_F(FilmInTwoPartsTest, PlayedOnFromBeforeTheEndOfPartOneThePartTwoStartsAtItsFirstFrame) {
  // Into part 2 first, so that its file has moved; then back into part 1.
  FirstVideoAfter(part1 + 1.0);
  TUnit u = FirstVideoAfter(part1 - 1.0);
  EXPECT_EQ(u.number, int(std::ceil((part1 - 1.0 - start[0]) / 0.04 - 1e-6)));
  int previous = u.number;
  while (u.number != -1 && u.ts < start[1] - 1e-6) {
    previous = u.number;
    u = NextVideo();
  }
  EXPECT_EQ(previous, 49) << "part 1 plays to its last frame";
  EXPECT_EQ(u.number, 0);
  EXPECT_NEAR(u.ts, start[1], 1e-9);
}

// ---- The first seek into a file not read yet ---------------------------------------------------

// numbered_bframes.mkv: Matroska keeps presentation times only, and the key frame that starts
// the file comes without a decoding time. Whatever seek first reads a file from that key frame
// (a paused seek into the second part of a film, before its file was read) shows the frame at
// its target, as the same media read from the start shows there, not the key frame.
TEST_F(FFmpegInputFileClusterTest, TheFirstSeekIntoAFileNotReadYetShowsTheFrameAtItsTarget) {
  const std::string one = MediaInputFixtures::Copy("numbered_bframes.mkv", "bframes.mkv");
  const std::string part1 = MediaInputFixtures::Copy("numbered_bframes.mkv", "bframes.cd1.mkv");
  const std::string part2 = MediaInputFixtures::Copy("numbered_bframes.mkv", "bframes.cd2.mkv");
  struct TCase {
    const char* name;
    std::vector<std::string> files;
    int part;        // of the target
    double in_part;  // seconds from that part's start
  };
  const TCase cases[] = {
      {"one file", {one}, 0, 0.7},
      {"second part, early", {part1, part2}, 1, 0.5},
      {"second part, late in its first second", {part1, part2}, 1, 0.9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Where the part's frame 0 shows within it, as the media read from the start shows it.
    double first = NAN;
    {
      auto media = OpenMedia(c.files);
      int part = 0, last = -1;
      for (const TUnit& u : DecodeAll(*media)) {
        if (u.type != AVMEDIA_TYPE_VIDEO) continue;
        if (u.number < last) ++part;
        last = u.number;
        if (part == c.part && u.number == 0) first = u.ts - media->time_ofs(c.part);
      }
      media->close_playback();
    }
    ASSERT_FALSE(std::isnan(first));
    // The frame shown at the target (moved to it), unless its while ends within the rounding
    // of a target (4 ms), where the next one lies.
    const int due = int(std::floor((c.in_part - first + 0.004) / 0.04));
    ASSERT_GT(due, 0) << "a target past the key frame";

    auto media = OpenMedia(c.files);
    const double target = (c.part > 0 ? media->time_ofs(c.part) : 0.0) + c.in_part;
    ASSERT_EQ(media->seek(double(float(target))), DECSTAT_READY);
    TUnit u;
    for (int i = 0; i < 1000 && u.type != AVMEDIA_TYPE_VIDEO; ++i) {
      IMultimediaStreamPtr s;
      const EDecoderStatus r = media->decode_packet(s);
      if (r == DECSTAT_DATA) u = Describe(s);
      ASSERT_NE(r, DECSTAT_END);
    }
    EXPECT_EQ(u.number, due) << "at " << target;
    EXPECT_NEAR(u.ts, target, 0.002);
    // Played on from there: the frames follow.
    for (int i = 1; i <= 5; ++i) {
      const TUnit next = [&] {
        for (int j = 0; j < 1000; ++j) {
          IMultimediaStreamPtr s;
          const EDecoderStatus r = media->decode_packet(s);
          if (r == DECSTAT_DATA && s->codec_type() == AVMEDIA_TYPE_VIDEO) return Describe(s);
          if (r == DECSTAT_END) break;
        }
        return TUnit{};
      }();
      EXPECT_EQ(next.number, due + i);
    }
    media->close_playback();
  }
}

// ---- Accurate seeks on a clip with B-frames and sound ------------------------------------------

// numbered_bframes.mp4: 25 fps, a key frame every 25 frames, three B-frames that nothing
// refers to between each two reference frames, and sound. Every seek, however many came before
// it, lands on the frame at its target (given in single precision, as the engine's seek state
// machine hands a target over), decodes from the key frame at or before the target, and decodes
// before the target only the pictures later ones refer to, but for its last tenth of a second.
TEST_F(FFmpegInputFileClusterTest, AccurateSeeksDecodeFromTheKeyFrameOnlyWhatTheTargetNeeds) {
  const std::string path = MediaInputFixtures::Path("numbered_bframes.mp4");
  struct TFrame {
    double ts;
    bool reference, key;
  };
  std::vector<TFrame> frames;
  for (const std::string& line :
       test::KeptFfprobe("-select_streams v -show_entries frame=pts_time,pict_type", path)) {
    const auto f = test::CsvFields(line);
    if (f.size() >= 2 && !f[0].empty()) frames.push_back({std::stod(f[0]), f[1] != "B", f[1] == "I"});
  }
  ASSERT_EQ(frames.size(), 75u);
  auto media = OpenMedia({path});
  auto video = std::dynamic_pointer_cast<TMultimediaStream>(
      media->streams()->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(media->streams()->getstream_by_type(AVMEDIA_TYPE_AUDIO, 0), nullptr);
  // The media's time line starts at the first decoding time, a frame or more before frame 0.
  double start = NAN;
  for (const TUnit& u : DecodeAll(*media, 20))
    if (u.type == AVMEDIA_TYPE_VIDEO && u.number == 0) start = u.ts;
  ASSERT_FALSE(std::isnan(start));
  for (TFrame& f : frames) f.ts += start;
  // Frame times whose single-precision value lies above them (1.24, 2.44, 1.32) and below (2.32).
  for (const int n : {31, 61, 33, 12, 58, 70, 40}) {
    SCOPED_TRACE(n);
    const double target = double(float(frames[n].ts));
    // What the target needs: the reference frames from the key frame at or before it, and every
    // frame shown within the tenth of a second before it (a frame's while may reach the target).
    int key = n;
    while (!frames[key].key) --key;
    const double period = frames[1].ts - frames[0].ts;
    int needed = 1;
    for (int i = key; i < n; ++i)
      needed += frames[i].reference || frames[i].ts + period >= frames[n].ts - 0.1 - 1e-6;
    const int decoded_before = video->nb_decoded_frames();
    ASSERT_EQ(media->seek(target), DECSTAT_READY);
    TUnit u;
    for (int i = 0; i < 1000 && u.type != AVMEDIA_TYPE_VIDEO; ++i) {
      IMultimediaStreamPtr s;
      const EDecoderStatus r = media->decode_packet(s);
      if (r == DECSTAT_DATA) u = Describe(s);
      ASSERT_NE(r, DECSTAT_END);
    }
    EXPECT_EQ(u.number, n);
    EXPECT_NEAR(u.ts, frames[n].ts, 1e-6);
    EXPECT_LE(video->nb_decoded_frames() - decoded_before, needed);
    DecodeAll(*media, 10);  // both streams served after the seek
  }
  media->close_playback();
}

// ---- Accurate seeks in transport streams ----------------------------------------------------------

// A transport stream keeps no index: a seek searches its clock and lands on whatever packet lies
// there. Numbered frames with B-frames and a key frame every 25 frames: plain, with a clock that
// jumps forward or goes back between two recordings joined by cat, and as the two parts of one
// film. Read through once (the map of the clock complete), every seek shows first the frame at
// its target, however far before it its key frame lies, and the frames after it follow in order.
TEST_F(FFmpegInputFileClusterTest, AccurateSeeksInTransportStreamsShowTheFrameAtTheTarget) {
  struct TCase {
    const char* name;
    std::vector<std::string> files;
  };
  const TCase cases[] = {
      {"plain", {"numbered_bframes.ts"}},
      {"clock jumping forward", {"numbered_forward_jump.ts"}},
      {"clock going back", {"numbered_back_jump.ts"}},
      {"two parts", {"ts1_early.ts", "ts2_early.ts"}},
  };
  int copies = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (const std::string& f : c.files)
      paths.push_back(MediaInputFixtures::Copy(f, "seek" + std::to_string(copies++) + "_" + f));
    auto media = OpenMedia(paths);
    // Each frame's time on the media's line, as reading from the start finds it.
    std::map<int, double> times;
    for (const TUnit& u : DecodeAll(*media))
      if (u.type == AVMEDIA_TYPE_VIDEO) times.emplace(u.number, u.ts);
    ASSERT_EQ(times.size(), 75u);
    ASSERT_EQ(times.begin()->first, 0);
    ASSERT_EQ(times.rbegin()->first, 74);
    // Back and forth, each target 10 to 22 frames past a key frame (0, 25 and 50; in the
    // joined ones 0, 25, 38 and 63), the first and last of a recording included.
    for (const int n : {20, 49, 37, 72, 12, 60, 45, 38}) {
      SCOPED_TRACE(n);
      ASSERT_EQ(media->seek(double(float(times[n]))), DECSTAT_READY);
      std::vector<TUnit> video;
      for (int i = 0; i < 1000 && video.size() < 3; ++i) {
        IMultimediaStreamPtr s;
        const EDecoderStatus r = media->decode_packet(s);
        if (r == DECSTAT_DATA && s->codec_type() == AVMEDIA_TYPE_VIDEO) video.push_back(Describe(s));
        if (r == DECSTAT_END) break;
      }
      ASSERT_FALSE(video.empty()) << "no frame after the seek";
      EXPECT_EQ(video[0].number, n);
      EXPECT_NEAR(video[0].ts, times[n], 1e-3);
      for (size_t i = 1; i < video.size(); ++i) EXPECT_EQ(video[i].number, n + int(i)) << "played on";
    }
    media->close_playback();
  }
}

// ---- Accurate seeks in Ogg sound ----------------------------------------------------------------

// The frames of the first audio stream's sound from here on: the time of the first, and how far
// after its start the first sample louder than 0.2 lies (seconds; NaN when none within limit
// units).
struct TSoundFromHere {
  double first = NAN;
  double loud_after = NAN;
};
TSoundFromHere SoundFromHere(TFFmpegInputFileCluster& media, int limit = 1000) {
  TSoundFromHere r;
  double before = 0;  // seconds of the frames before the current one
  for (int i = 0; i < limit && std::isnan(r.loud_after); ++i) {
    IMultimediaStreamPtr s;
    const EDecoderStatus st = media.decode_packet(s);
    if (st == DECSTAT_END) break;
    if (st != DECSTAT_DATA || s->codec_type() != AVMEDIA_TYPE_AUDIO) continue;
    if (std::isnan(r.first)) r.first = s->zerobased_ts();
    TPreviewParam* p = nullptr;
    s->lock_params(p);
    const TAudioSampleBase& a = p->aud;
    const bool planar = a.sample_format == SAMPLE_FMT_FLTP;
    EXPECT_TRUE(planar || a.sample_format == SAMPLE_FMT_FLT) << a.sample_format;
    const float* x = a.buffers() ? reinterpret_cast<const float*>(a.buffers()[0]) : nullptr;
    const int step = planar ? 1 : a.channel_count;
    for (int k = 0; x && k < a.sample_count && std::isnan(r.loud_after); ++k)
      if (std::fabs(x[size_t(k) * step]) > 0.2f) r.loud_after = before + double(k) / a.sample_rate;
    if (a.sample_rate > 0) before += double(a.sample_count) / a.sample_rate;
    s->unlock_params();
  }
  return r;
}

// Ogg sound of 2.9 s with a 10 ms burst at each half second, in Vorbis and in Opus; the muxer
// makes pages of about a second, the last from about 2.0 s to the end. Read through once (FFmpeg
// has indexed every packet), then sought into each page: the first sound after the seek is
// stamped at the target (within a packet after it), and it is the sound of that time, so the
// next burst follows it after the time between them (within the few milliseconds by which the
// codec's priming moves the time line). The last page's packets are stamped by nobody but the
// seek: sound from the page's start came out stamped at the target.
TEST_F(FFmpegInputFileClusterTest, AccurateSeeksInOggSoundLandOnTheirTarget) {
  for (const char* codec : {"libvorbis", "libopus"}) {
    SCOPED_TRACE(codec);
    const fs::path path = MediaInputFixtures::Dir() / (std::string(codec) + ".ogg");
    ASSERT_TRUE(test::MakeWithFfmpeg(
        "-f lavfi -i \"aevalsrc='if(lt(mod(t,0.5),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=2.9\" -c:a " +
            std::string(codec),
        path));
    auto media = OpenMedia({path.string()});
    DecodeAll(*media);
    ASSERT_EQ(media->state(), DECSTAT_END);
    for (const double target : {2.318, 0.818, 1.318, 2.118}) {
      SCOPED_TRACE(target);
      ASSERT_EQ(media->seek(target), DECSTAT_READY);
      const TSoundFromHere sound = SoundFromHere(*media);
      ASSERT_FALSE(std::isnan(sound.loud_after)) << "no burst after the seek";
      EXPECT_GE(sound.first, target - 0.002);
      EXPECT_LT(sound.first, target + 0.025);
      const double burst = std::ceil(target * 2) / 2;
      EXPECT_NEAR(burst - sound.loud_after, sound.first, 0.01)
          << "the sound after the seek is that of " << burst - sound.loud_after << " s";
    }
    media->close_playback();
  }
}

// A subtitle file added while playing joins the block, starts 5 s before the position (here
// its beginning) and its events reach the new stream's track.
TEST_F(FFmpegInputFileClusterTest, SubtitleFileAddedWhilePlaying) {
  auto media = OpenMedia({MediaInputFixtures::Copy("film.cd1.mkv", "with_srt.mkv")});
  DecodeAll(*media, 30);
  EXPECT_GT(media->demux_ts(), 0.2);
  auto srt = std::make_shared<TFFmpegInputFile>();
  srt->Setfilename(MediaInputFixtures::Copy("text.srt", "with_srt.srt"));
  EXPECT_EQ(media->Add_file(srt, 0), 1);
  ASSERT_TRUE(srt->opened());
  EXPECT_EQ(srt->packet_ts(), 0);
  ASSERT_EQ(media->streams()->getcount_by_type(AVMEDIA_TYPE_SUBTITLE), 1);
  int events = 0;
  for (auto& u : DecodeAll(*media)) events += u.type == AVMEDIA_TYPE_SUBTITLE;
  EXPECT_EQ(events, 3);
  IMultimediaStreamPtr sub = media->streams()->getstream_by_type(AVMEDIA_TYPE_SUBTITLE, 0);
  ASSERT_NE(sub->ass_track(), nullptr);
  EXPECT_EQ(sub->ass_track()->track()->n_events, 3);
  media->close_playback();
}

// Keep sections: only the kept parts play, laid end to end on the edited time line.
TEST_F(FFmpegInputFileClusterTest, OnlyKeepSectionsPlay) {
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(MediaInputFixtures::Copy("film.cd1.mkv", "edited.mkv"), 0);
  TZelSectionCollection edit;
  edit.AddSection(0.5, 1.0, skKeep);
  edit.AddSection(1.5, 1.8, skKeep);
  media->Setsections(edit);
  ASSERT_EQ(media->sections().KindCount(skKeep), 2);
  EXPECT_NEAR(media->duration(), 0.8, 1e-9);
  ASSERT_TRUE(media->open_playback());
  EDecoderStatus last;
  std::vector<TUnit> video;
  for (auto& u : DecodeAll(*media, kStepLimit, &last))
    if (u.type == AVMEDIA_TYPE_VIDEO) video.push_back(u);
  EXPECT_EQ(last, DECSTAT_END);
  ASSERT_FALSE(video.empty());
  double previous = -1;
  for (auto& u : video) {
    EXPECT_GE(u.ts, 0);
    EXPECT_LE(u.ts, 0.8 + 1e-9);
    EXPECT_GT(u.ts, previous);
    previous = u.ts;
  }
  // Frames 13..24 lie in 0.5 .. 1.0 s and 38..44 in 1.5 .. 1.8 s (frame n at n / 25 s, give or
  // take the few milliseconds the audio starts earlier).
  std::set<int> numbers;
  for (auto& u : video) numbers.insert(u.number);
  for (int n : {14, 20, 24, 39, 43}) EXPECT_TRUE(numbers.count(n)) << n;
  for (int n : {0, 10, 30, 35, 47, 49}) EXPECT_FALSE(numbers.count(n)) << n;
  media->close_playback();
}

// ---- Reading ahead ----------------------------------------------------------------------------

// Reading runs ahead of decoding up to its time bound and no further; its bytes stay within
// theirs; a seek drops what was read ahead; every frame still comes out once, in order.
TEST_F(FFmpegInputFileClusterTest, ReadingRunsAheadWithinItsBounds) {
  const fs::path path = MediaInputFixtures::Dir() / "read_ahead.mkv";
  ASSERT_TRUE(
      test::MakeWithFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25:d=8 -f lavfi -i sine=d=8 "
                           "-c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p -c:a aac -b:a 48k",
                           path));
  constexpr double kBound = TFFmpegInputFileCluster::kReadAheadSeconds;
  auto media = OpenMedia({path.string()});
  double most = 0;  // how far reading ran ahead of the units decoded, seconds
  int frames = 0;
  double last_video = -1;
  for (int i = 0; i < kStepLimit && media->state() != DECSTAT_END; ++i) {
    IMultimediaStreamPtr s;
    if (media->decode_packet(s) != DECSTAT_DATA) continue;
    const TUnit u = Describe(s);
    if (u.type != AVMEDIA_TYPE_VIDEO) continue;
    ++frames;
    EXPECT_GT(u.ts, last_video) << frames;
    last_video = u.ts;
    ASSERT_LE(media->read_ahead_bytes(), TFFmpegInputFileCluster::kReadAheadBytes);
    if (u.ts < 5.0) most = std::max(most, media->demux_ts() - u.ts);
    if (frames == 100) {
      ASSERT_GT(media->read_ahead_count(), 0);
      // A seek drops what was read ahead: the next picture is the one shown at the target.
      EXPECT_EQ(media->seek(6.0), DECSTAT_READY);
      EXPECT_EQ(media->read_ahead_count(), 0);
      EXPECT_EQ(media->read_ahead_bytes(), 0u);
      last_video = 6.0 - 0.02;
    }
  }
  EXPECT_EQ(media->state(), DECSTAT_END);
  // Near the bound (a packet's and the decoder's delay more at most), not below or past it.
  EXPECT_GT(most, kBound - 0.2);
  EXPECT_LT(most, kBound + 0.3);
  // 4 s before the seek; after it the picture shown at 6 s (moved there from its own time just
  // before) and the 2 s after it.
  EXPECT_EQ(frames, 100 + 1 + 50);
  EXPECT_EQ(media->read_ahead_count(), 0);
  media->close_playback();
}

// ---- Damaged input --------------------------------------------------------------------------

struct TPacketPlace {
  int64_t pos, size;
  bool key;
};

// The video packets of the numbered clip, in decoding order (frame n is packet n: no B-frames).
std::vector<TPacketPlace> PacketPlaces(const std::string& path) {
  std::vector<TPacketPlace> out;
  for (const auto& line : test::Ffprobe("-select_streams v -show_entries packet=pos,size,flags", path)) {
    const auto f = test::CsvFields(line);
    if (f.size() >= 3)
      out.push_back({std::stoll(f[1]), std::stoll(f[0]), f[2].find('K') != std::string::npos});
  }
  return out;
}

// Frames whose packets lie wholly before the damage, or from the next key frame after it. A
// packet's position is that of its Matroska block, whose 6 bytes of element and block header
// (these blocks are small) come before the frame's bytes.
std::vector<int> ExpectedFrames(const std::vector<TPacketPlace>& packets, int64_t from, int64_t to) {
  constexpr int64_t kBlockHeader = 6;
  std::vector<int> out;
  bool after = false;
  for (size_t n = 0; n < packets.size(); ++n) {
    const TPacketPlace& p = packets[n];
    if (p.pos + kBlockHeader + p.size <= from) {
      out.push_back(int(n));
    } else if (p.pos >= to) {
      after = after || p.key;
      if (after) out.push_back(int(n));
    }
  }
  return out;
}

TEST_F(FFmpegInputFileClusterTest, DamagedCopiesDecodeAroundTheDamage) {
  const std::string clean = MediaInputFixtures::Path("numbered.mkv");
  const auto packets = PacketPlaces(clean);
  ASSERT_EQ(packets.size(), 60u);
  const std::vector<uint8_t> bytes = test::ReadWholeFile(clean);
  const int64_t size = int64_t(bytes.size());
  struct Case {
    const char* name;
    int64_t from, to;  // damaged bytes
  } cases[] = {{"cut at 60 %", size * 6 / 10, INT64_MAX},
               {"a tenth zeroed", size * 45 / 100, size * 55 / 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + std::min(size, c.from));
    if (c.to != INT64_MAX) {
      damaged.resize(size_t(c.to), 0);
      damaged.insert(damaged.end(), bytes.begin() + c.to, bytes.end());
    }
    const std::string path = (MediaInputFixtures::Dir() /
                              (std::string("damaged_") + (c.to == INT64_MAX ? "cut" : "zeroed") + ".mkv"))
                                 .string();
    test::WriteWholeFile(path, damaged);
    test::TCaptureLog log;
    av_log_hook(true);  // FFmpeg's own words on the damage go to the log too
    auto media = OpenMedia({path});
    EDecoderStatus last;
    std::vector<int> numbers;
    for (auto& u : DecodeAll(*media, kStepLimit, &last))
      if (u.type == AVMEDIA_TYPE_VIDEO) numbers.push_back(u.number);
    EXPECT_EQ(last, DECSTAT_END);
    const std::vector<int> expected = ExpectedFrames(packets, c.from, c.to);
    // Every frame outside the damage, in order; frames the damage touched may come or not.
    std::vector<int> outside;
    for (int n : numbers)
      if (std::find(expected.begin(), expected.end(), n) != expected.end()) outside.push_back(n);
    EXPECT_EQ(outside, expected);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    media->close_playback();
    av_log_hook(false);
    EXPECT_GT(log.Count(LK_ERROR), 0) << "the damage is logged";
  }
}

// ---- Decoding ahead -----------------------------------------------------------------------------

// Turns the decoding of one kind of stream off, as an engine does for a stream it does not play.
class TNoDecodeOf : public IMMStreamOperationNotify {
 public:
  explicit TNoDecodeOf(AVMediaType kind) : FKind(kind) {}
  void notify_stream_operation(const IMultimediaStreamPtr& stream, int operation, intptr_t,
                               bool& flag) override {
    if (operation == STREAMOP_DECODE_PACKET && stream->codec_type() == FKind) flag = false;
  }

 private:
  AVMediaType FKind;
};

TMultimediaStream& StreamObject(const IMultimediaStreamPtr& s) {
  return *dynamic_cast<IMultimediaStreamRef&>(*s).GetObject();
}

// What a play got of a media, stream by stream (by FFmpeg index): the units in order (a video
// unit by its number when the clip carries one, else by its time), the packets each stream
// took, the frames it decoded and the packets it kept in its cache.
struct TPlayed {
  std::map<int, std::vector<double>> units;
  std::map<int, int> packets, frames, cached;
};

// The media as the player makes it of a file (its decoders on 4 threads, the sound's packets
// kept for a second as an engine asks); with ahead (the packets at least under way when the
// first picture is ready), the first video stream's decoder starts on the first pictures before
// the play, as it does for the file of the command line. setup runs before the play.
TPlayed PlayMedia(const std::string& path, int ahead,
                  const std::function<void(TFFmpegInputFileCluster&)>& setup = {}) {
  TPlayed out;
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  TFFOptions options;
  options.add("threads=4");
  media->Setoptions(options);
  media->Add_file(path, 0);
  EXPECT_EQ(media->open(), 1);
  const IMultimediaStreamPtr video = media->streams()->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
  EXPECT_NE(video, nullptr);
  if (!video) return out;
  if (ahead > 0) {
    EXPECT_GT(media->decode_ahead(video, 48, size_t(8) << 20), 0);
    EXPECT_GT(StreamObject(video).frames_ahead(), 0);
    EXPECT_GE(StreamObject(video).packets_ahead(), ahead);
  }
  for (const auto& s : media->streams()->items())
    if (s->codec_type() == AVMEDIA_TYPE_AUDIO) s->Setcache_duration(1.0);
  if (setup) setup(*media);
  EXPECT_TRUE(media->open_playback());
  EDecoderStatus last = DECSTAT_READY;
  for (const TUnit& u : DecodeAll(*media, kStepLimit, &last))
    out.units[u.stream->stream_index()].push_back(u.number >= 0 ? u.number : u.ts);
  EXPECT_EQ(last, DECSTAT_END);
  for (const auto& s : media->streams()->items()) {
    TMultimediaStream& o = StreamObject(s);
    out.packets[s->stream_index()] = o.nb_submitted_packets();
    out.frames[s->stream_index()] = o.nb_decoded_frames();
    out.cached[s->stream_index()] = o.cache_count();
    EXPECT_EQ(o.packets_ahead(), 0);
  }
  media->close_playback();
  return out;
}

// A media whose video decoder started ahead plays as one made fresh: the pictures decoded ahead
// come out first and once, no packet is lost or given twice (subtitle packets read ahead
// included), the counters and the sound's cache agree; a seek before the play drops what was
// decoded ahead and plays from the target as a fresh media does.
TEST_F(FFmpegInputFileClusterTest, AMediaDecodedAheadPlaysAsOneMadeFresh) {
  // The play's first picture, then a seek (a resume point): the packets given ahead and not yet
  // taken are dropped with the pictures they made.
  const auto seek = [](TFFmpegInputFileCluster& m) {
    const IMultimediaStreamPtr video = m.streams()->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
    bool shown = false;
    for (int i = 0; i < 1000 && !shown; ++i) {
      const std::vector<TUnit> next = DecodeAll(m, 1);
      ASSERT_EQ(next.size(), 1u);
      shown = next[0].stream == video;
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(m.seek(1.0), DECSTAT_READY);
    EXPECT_EQ(StreamObject(video).packets_ahead(), 0);
    EXPECT_EQ(StreamObject(video).frames_ahead(), 0);
  };
  struct TCase {
    const char* clip;
    int ahead;  // packets at least under way: an H.264 decoder on 4 frame threads holds 4
    std::function<void(TFFmpegInputFileCluster&)> setup;
  };
  const TCase cases[] = {
      {"numbered_bframes.mp4", 4, {}},
      {"h264_aac.mp4", 4, {}},
      {"subtitles.mkv", 1, {}},
      {"numbered_bframes.mp4", 4, seek},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + (c.setup ? " sought before the play" : ""));
    const std::string path = MediaInputFixtures::Copy(c.clip, std::string("ahead_") + c.clip);
    const TPlayed fresh = PlayMedia(path, 0, c.setup);
    const TPlayed ahead = PlayMedia(path, c.ahead, c.setup);
    ASSERT_FALSE(fresh.units.empty());
    EXPECT_EQ(ahead.units, fresh.units);
    EXPECT_EQ(ahead.cached, fresh.cached);
    if (!c.setup) {
      // A seek's play counts what went before it: the first picture took more packets fresh.
      EXPECT_EQ(ahead.packets, fresh.packets);
      EXPECT_EQ(ahead.frames, fresh.frames);
      // All of the file: every frame ffprobe decodes.
      std::map<int, int> counts;
      for (const auto& [index, units] : ahead.units) counts[index] = int(units.size());
      EXPECT_EQ(counts, test::FfprobeCounts(path));
    }
  }
}

// A video stream the play does not decode drops what was decoded ahead: its decoder is closed
// again (as if never opened) once the play reaches the packets given ahead, and the other
// streams play as they would have.
TEST_F(FFmpegInputFileClusterTest, AVideoStreamNotPlayedDropsWhatWasDecodedAhead) {
  const std::string path = MediaInputFixtures::Copy("numbered_bframes.mp4", "ahead_not_played.mp4");
  const auto no_video = std::make_shared<TNoDecodeOf>(AVMEDIA_TYPE_VIDEO);
  bool closed = false;
  const auto setup = [&](TFFmpegInputFileCluster& m) {
    const IMultimediaStreamPtr video = m.streams()->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
    video->register_notifier(no_video);
    // Once the packets given ahead have passed, the decoder is closed.
    const int before = StreamObject(video).packets_ahead();
    for (int i = 0; i < kStepLimit && StreamObject(video).packets_ahead() > 0; ++i) {
      IMultimediaStreamPtr s;
      if (m.decode_packet(s) == DECSTAT_END) break;
    }
    if (before > 0) closed = video->decoder_context(video->av_stream()) == nullptr;
    // The test's own steps went before the play's: the play starts over from the beginning.
    EXPECT_EQ(m.seek(0), DECSTAT_READY);
  };
  const TPlayed fresh = PlayMedia(path, 0, setup);
  const TPlayed ahead = PlayMedia(path, 4, setup);
  EXPECT_TRUE(closed);
  for (const auto& [index, units] : fresh.units) {
    if (index == 0) continue;  // the video's units carry no pictures
    EXPECT_EQ(ahead.units.at(index), units) << index;
  }
}

// ---- The packet cache and the queue of re-inserted packets -------------------------------------

TEST_F(FFmpegInputFileClusterTest, CachedPacketsSentBackSurviveTrimmingAndSeeks) {
  auto media = OpenMedia({MediaInputFixtures::Copy("h264_aac.mp4", "cached.mp4")});
  for (const auto& s : media->streams()->items()) s->Setcache_duration(0.5);  // trimmed as it goes
  DecodeAll(*media, 40);
  IMultimediaStreamPtr audio = media->streams()->getstream_by_type(AVMEDIA_TYPE_AUDIO, 0);
  ASSERT_NE(audio, nullptr);
  EXPECT_GT(audio->cache_send(0), 0);
  // Some of the queued packets are decoded, the rest are dropped by a seek.
  DecodeAll(*media, 3);
  audio->cache_send(0);
  EXPECT_EQ(media->seek(1.0), DECSTAT_READY);
  audio->cache_clear();
  EDecoderStatus last;
  const auto units = DecodeAll(*media, kStepLimit, &last);
  EXPECT_EQ(last, DECSTAT_END);
  EXPECT_FALSE(units.empty());
  media->close_playback();
}

TEST_F(FFmpegInputFileClusterTest, BadFilesLeaveTheMediaClosed) {
  test::TCaptureLog log;
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(MediaInputFixtures::Path("random.bin"), 0);
  EXPECT_FALSE(media->open_playback());
  EXPECT_EQ(media->state(), DECSTAT_CLOSED);
  IMultimediaStreamPtr s;
  EXPECT_EQ(media->decode_packet(s), DECSTAT_CLOSED);
  EXPECT_EQ(log.Count(LK_ERROR), 1);
}

// A media made while FFmpeg is not loaded: everything asked of it then fails without harm, and
// once FFmpeg is there it opens and plays like any other.
TEST_F(FFmpegInputFileClusterTest, AMediaMadeBeforeFfmpegIsLoaded) {
  const std::string path = MediaInputFixtures::Copy("h264_aac.mp4", "before_load.mp4");
  const int frames = test::FfprobeCounts(path).at(0);
  ASSERT_TRUE(unload_ffmpeg_libraries());
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  {
    test::TCaptureLog log;
    media->Add_file(path, 0);
    EXPECT_FALSE(media->open_playback());
    IMultimediaStreamPtr s;
    EXPECT_EQ(media->decode_packet(s), DECSTAT_CLOSED);
    EXPECT_EQ(media->seek(1.0), DECSTAT_CLOSED);
    EXPECT_EQ(media->duration(), 0);
    EXPECT_FALSE(media->close_playback());
  }
  test::EnsureFFmpeg();
  register_own_components();
  ASSERT_TRUE(media->open_playback());
  int video = 0;
  for (const TUnit& u : DecodeAll(*media)) video += u.type == AVMEDIA_TYPE_VIDEO;
  EXPECT_EQ(video, frames);
  media->close_playback();
}

// ---- What a file's end weighs ------------------------------------------------------------------

// Decodes to the end; the most drains waiting behind the file's end and the most streams whose
// reading was kept, at any step.
struct TWeighed {
  int drains = 0, readings = 0;
  EDecoderStatus last = DECSTAT_READY;
};
TWeighed DecodeWeighing(TFFmpegInputFileCluster& media) {
  TWeighed w;
  for (int i = 0; i < kStepLimit; ++i) {
    IMultimediaStreamPtr s;
    w.last = media.decode_packet(s);
    w.drains = std::max(w.drains, media.drains_waiting());
    w.readings = std::max(w.readings, media.stream_readings());
    if (w.last == DECSTAT_END || w.last == DECSTAT_CLOSED || w.last == DECSTAT_CRASH) break;
  }
  return w;
}

// A film of more sound tracks than FFmpeg's probe looks at, one of those past it chosen: the
// file's end drains the decoders of the streams it reads, not those of the tracks nobody chose
// (a film of hundreds of tracks weighed each of them at every packet before its end).
TEST_F(FFmpegInputFileClusterTest, AFilesEndDrainsOnlyTheStreamsItReads) {
  const fs::path dir = fs::path(MediaInputFixtures::Path("tracks.mkv")).parent_path();
  const fs::path tone = dir / "drains_tone.mka", film = dir / "drains.mkv";
  ASSERT_TRUE(
      test::MakeWithFfmpeg("-f lavfi -i sine=duration=2:sample_rate=8000 -c:a libopus -b:a 6k", tone));
  const int tracks = kMaxProbedStreams + 4;
  std::string maps = "-map 0:v";
  for (int i = 0; i < tracks; ++i) maps += " -map 1:a";
  ASSERT_TRUE(test::MakeWithFfmpeg("-f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -i " +
                                       test::Quote(tone.string()) + " " + maps + " -c:v mpeg4 -c:a copy",
                                   film));
  auto media = OpenMedia({film.string()});
  IMultimediaStreamPtr chosen;
  for (const IMultimediaStreamPtr& s : media->streams()->items())
    if (s->stream_index() == tracks - 1) chosen = s;  // the video is stream 0
  ASSERT_NE(chosen, nullptr);
  chosen->Setselected(true);
  const TWeighed w = DecodeWeighing(*media);
  EXPECT_EQ(w.last, DECSTAT_END);
  EXPECT_EQ(w.drains, 1 + kMaxProbedStreams + 1) << "the video, the tracks probed and the one chosen";
  media->close_playback();
}

// Read from the middle, past the end of a short sound track: its decoder is drained at the
// file's end, but nothing of it was read since the seek, and no reading of it is kept.
TEST_F(FFmpegInputFileClusterTest, AStreamNotReadSinceTheSeekIsNotWeighed) {
  const fs::path dir = fs::path(MediaInputFixtures::Path("tracks.mkv")).parent_path();
  const fs::path film = dir / "short_track.mkv";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc2=size=160x90:rate=25:duration=4 -f lavfi -i sine=duration=4:sample_rate=8000 "
      "-f lavfi -i sine=duration=0.5:sample_rate=8000 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a libopus "
      "-b:a 6k",
      film));
  auto media = OpenMedia({film.string()});
  ASSERT_EQ(media->seek(2.0), DECSTAT_READY);
  const TWeighed w = DecodeWeighing(*media);
  EXPECT_EQ(w.last, DECSTAT_END);
  EXPECT_EQ(w.drains, 3) << "every stream's decoder is drained";
  EXPECT_EQ(w.readings, 2) << "the video and the long sound track";
  media->close_playback();
}

}  // namespace
}  // namespace zel
