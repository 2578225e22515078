// The media's time line over clips made here by ffmpeg. Picture times of H.264 with B-frames
// with several start offsets: the first packets of such streams carry a presentation time and no
// decoding time, and every picture must still land on the media's zero-based line where FFmpeg's
// own decode puts it. The duration of a transport stream whose clock jumps: what the container
// announces spans the jump, what the walk through the file finds does not.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "media/ffmpeg_input_file.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/multimedia_stream.h"
#include "media/own_components.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int kStepLimit = 100000;  // far beyond any clip here: a hang fails instead
constexpr double kFrame = 0.04;     // of the clips' 25 pictures a second

const fs::path& ClipDir() {
  static const fs::path dir = test::TempDir("media_time_line");
  return dir;
}

// A 2 s 64x48 clip of H.264 with two B-frames between references, optionally with AAC.
std::string MakeClip(const std::string& name, double offset, bool audio, const std::string& extra = "") {
  const fs::path out = ClipDir() / name;
  std::string args = "-f lavfi -i testsrc=size=64x48:rate=25 ";
  if (audio) args += "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
  args +=
      "-t 2 -c:v libx264 -preset veryfast -x264-params bframes=2:b-adapt=0:keyint=12:scenecut=0 "
      "-pix_fmt yuv420p ";
  if (audio) args += "-c:a aac -b:a 48k ";
  if (offset != 0) args += "-output_ts_offset " + std::to_string(offset) + " ";
  args += extra;
  EXPECT_TRUE(test::MakeWithFfmpeg(args, out)) << name;
  return out.string();
}

// ffprobe's start time, the zero of the media's line (B-frames are decoded before it; sound that
// the decoder skips, AAC's priming, is stamped before it): when the container does not tell it,
// the earliest presentation time of the first packets of the file's video and audio streams.
double FfprobeZero(const std::string& path) {
  const std::vector<std::string> start = test::Ffprobe("-show_entries format=start_time", path);
  if (!start.empty() && start[0] != "N/A" && !start[0].empty()) return std::stod(start[0]);
  double zero = NAN;
  for (const char* kind : {"v:0", "a:0"})
    for (const std::string& t : test::Ffprobe(
             std::string("-select_streams ") + kind + " -read_intervals %+#8 -show_entries packet=pts_time",
             path))
      if (t != "N/A" && !t.empty() && !(std::stod(t) >= zero)) zero = std::stod(t);
  return zero;
}

// FFmpeg's picture times of the first video stream on the media's line.
std::vector<double> FfprobePictureTimes(const std::string& path) {
  const double zero = FfprobeZero(path);
  std::vector<double> out;
  for (const std::string& line :
       test::Ffprobe("-select_streams v:0 -show_entries frame=best_effort_timestamp_time", path))
    if (!line.empty() && line != "N/A") out.push_back(std::stod(line) - zero);
  return out;
}

// Every video picture the media hands out, by its time, to the end.
std::vector<double> PictureTimes(TFFmpegInputFileCluster& media) {
  std::vector<double> out;
  for (int i = 0; i < kStepLimit; ++i) {
    IMultimediaStreamPtr s;
    const EDecoderStatus r = media.decode_packet(s);
    if (r == DECSTAT_DATA && s->codec_type() == AVMEDIA_TYPE_VIDEO) out.push_back(s->zerobased_ts());
    if (r == DECSTAT_END || r == DECSTAT_CLOSED || r == DECSTAT_CRASH) break;
  }
  return out;
}

std::shared_ptr<TFFmpegInputFileCluster> OpenMedia(const std::vector<std::string>& blocks) {
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  for (size_t i = 0; i < blocks.size(); ++i) media->Add_file(blocks[i], int(i));
  EXPECT_TRUE(media->open_playback());
  return media;
}

class MediaTimeLineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components();
  }
  static void TearDownTestSuite() { fs::remove_all(ClipDir()); }
  void SetUp() override {
    if (!test::HaveFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
};

TEST_F(MediaTimeLineTest, EveryPictureLiesWhereFfmpegDecodesIt) {
  struct TCase {
    const char* container;
    double offset;
    bool audio;
  };
  const TCase cases[] = {
      {"mkv", 0, false},   {"mkv", 1.4, false}, {"mkv", 100, false}, {"mkv", 0, true},
      {"mkv", 1.4, true},  {"mkv", 100, true},  {"mp4", 0, false},   {"mp4", 1.4, false},
      {"mp4", 100, false}, {"mp4", 0, true},    {"mp4", 1.4, true},  {"mp4", 100, true},
  };
  for (const TCase& c : cases) {
    const std::string name =
        std::string(c.audio ? "av_" : "v_") + std::to_string(int(c.offset * 10)) + "." + c.container;
    SCOPED_TRACE(name);
    const std::string path = MakeClip(name, c.offset, c.audio);
    const std::vector<double> expected = FfprobePictureTimes(path);
    ASSERT_EQ(expected.size(), 50u);
    auto media = OpenMedia({path});
    const std::vector<double> times = PictureTimes(*media);
    media->close_playback();
    ASSERT_EQ(times.size(), expected.size());
    // Matroska keeps milliseconds: a tick and a half of tolerance.
    EXPECT_NEAR(times.front(), expected.front(), 0.0015) << "the first picture";
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 0.0015) << "picture " << i;
  }
}

TEST_F(MediaTimeLineTest, FilmInTwoPartsWithBFramesRunsOnAcrossTheJoin) {
  struct TCase {
    const char* container;
    bool audio;
  };
  for (const TCase& c : {TCase{"mkv", true}, TCase{"mp4", true}, TCase{"mkv", false}, TCase{"mp4", false}}) {
    const std::string kind = std::string(c.audio ? "av." : "v.") + c.container;
    SCOPED_TRACE(kind);
    const std::string part1 = MakeClip("film.cd1." + kind, 0, c.audio);
    const std::string part2 = MakeClip("film.cd2." + kind, 0, c.audio);
    auto media = OpenMedia({part1, part2});
    ASSERT_EQ(media->block_count(), 2);
    const std::vector<double> times = PictureTimes(*media);
    media->close_playback();
    ASSERT_EQ(times.size(), 100u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "picture " << i;
    // Part two's first picture follows part one's last as within a part, whatever lead the
    // parts' B-frames give their first picture: without sound one frame after it, with sound
    // after the sound of part one, which may run on a little.
    const double join = times[50] - times[49];
    if (c.audio) {
      EXPECT_GE(join, kFrame - 0.0015);
      EXPECT_LT(join, 2 * kFrame) << "a hole at the join";
    } else {
      EXPECT_NEAR(join, kFrame, 0.0015) << "the join";
    }
    // Part two's pictures lie where FFmpeg puts them in its file, one after another from there.
    const std::vector<double> second = FfprobePictureTimes(part2);
    ASSERT_EQ(second.size(), 50u);
    for (size_t i = 0; i < second.size(); ++i)
      EXPECT_NEAR(times[50 + i] - times[50], second[i] - second[0], 0.0015) << "picture " << i << " of part two";
  }
}

// Two 3 s recordings joined by cat, their clocks at 10 s and 5000 s: FFmpeg announces 4993 s.
std::string MakeJumpingStream() {
  std::vector<uint8_t> joined;
  double length = 0;
  for (const char* offset : {"10", "5000"}) {
    const fs::path part = ClipDir() / (std::string("part") + offset + ".ts");
    EXPECT_TRUE(test::MakeWithFfmpeg(std::string("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                                                 "sine=sample_rate=48000 -t 3 -c:v mpeg2video -b:v 200k "
                                                 "-c:a mp2 -b:a 64k -f mpegts -output_ts_offset ") +
                                         offset,
                                     part));
    const std::vector<uint8_t> bytes = test::ReadWholeFile(part);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    length += std::stod(test::Ffprobe("-show_entries format=duration", part.string()).at(0));
  }
  const fs::path out = ClipDir() / "jump.ts";
  test::WriteWholeFile(out, joined);
  EXPECT_GT(std::stod(test::Ffprobe("-show_entries format=duration", out.string()).at(0)), 4000);
  EXPECT_NEAR(length, 6.02, 0.05);
  return out.string();
}

TEST_F(MediaTimeLineTest, TheWalkThroughAJumpingStreamGivesItsTrueDuration) {
  const std::string path = MakeJumpingStream();
  // Played to the end: the duration the walk found, for every block after it too.
  auto media = OpenMedia({path, path});
  ASSERT_EQ(media->block_count(), 2);
  const std::vector<double> times = PictureTimes(*media);
  ASSERT_EQ(times.size(), 2 * 150u);
  EXPECT_NEAR(media->duration(), 2 * 6.02, 2 * kFrame);
  EXPECT_NEAR(media->time_ofs(1), 6.02, kFrame) << "the second block starts after the first's true length";
  EXPECT_NEAR(times[150], media->time_ofs(1), kFrame);
  EXPECT_LT(times.back(), media->duration());
  media->close_playback();

  // The full scan of one file finds the same; without the sections a walk during the playing
  // may have kept beside it, the opening knows only the announced length.
  fs::remove(path + ".zelmsl");
  auto file = std::make_shared<TFFmpegInputFile>();
  file->Setfilename(path);
  ASSERT_TRUE(file->open(0, {}));
  EXPECT_GT(file->duration(), 4000) << "before the scan the announced length stands";
  file->parse_sections(nullptr);
  EXPECT_NEAR(file->duration(), 6.02, kFrame);
  file->close();
}

}  // namespace
}  // namespace zel
