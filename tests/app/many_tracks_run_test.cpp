// A Matroska film of one short video stream and 990 small sound tracks: the tracks nobody chose
// took the player hundreds of megabytes before the first picture (FFmpeg's probe opened and ran
// a decoder for each), and every packet read of them was weighed against all the others, so the
// film stood still after its first picture. In the real window the film plays to its end with
// its pictures drawn, within the memory of a film of a few tracks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "player_run.h"
#include "support/media_test_support.h"
#include "support/memory_bound.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 990;

// The film's video: 4 s of 320x180 bars.
fs::path Video(const fs::path& dir) {
  const fs::path video = dir / "video.mkv";
  if (!fs::exists(video))
    MakeWithFfmpeg("-f lavfi -i testsrc2=size=320x180:rate=25:duration=4 -c:v mpeg4 -q:v 12", video);
  return video;
}

// The video with kTracks copies of the one track of input, its codec copied.
fs::path WithTracks(const fs::path& dir, const fs::path& input, const char* kind, const std::string& name) {
  const fs::path out = dir / name;
  if (fs::exists(out)) return out;
  std::string maps = "-map 0:v";
  for (int i = 0; i < kTracks; ++i) maps += std::string(" -map 1:") + kind;
  MakeWithFfmpeg(
      "-i " + Quote(Video(dir).string()) + " -i " + Quote(input.string()) + " " + maps + " -c copy", out);
  return out;
}

// The film with kTracks copies of a short sound track, of 6 kbit/s Opus.
fs::path SoundTracks(const fs::path& dir) {
  const fs::path tone = dir / "tone.mka";
  if (!fs::exists(tone))
    MakeWithFfmpeg("-f lavfi -i sine=duration=4:sample_rate=8000 -c:a libopus -b:a 6k", tone);
  return WithTracks(dir, tone, "a", "sound_tracks.mkv");
}

// Waits until the crash log tells that the file played to its end: the engine's count of the
// pictures of an item comes when it ends; the pictures drawn, 0 when it never came.
int PicturesDrawnOnceEnded(const TRun& run, const std::string& file) {
  int drawn = 0;
  WaitUntil(
      [&] {
        const auto lines = LogLines(CrashLog(run));
        const long started = LineOf(lines, "\tPlaying file: '" + file + "'");
        if (started == -1) return false;
        const auto counted = std::find_if(lines.begin() + started + 1, lines.end(), [](const std::string& l) {
          return l.find("\tVideo engine: ") != std::string::npos;
        });
        if (counted == lines.end()) return false;
        std::sscanf(counted->substr(counted->find("\tVideo engine: ") + 1).c_str(),
                    "Video engine: %d pictures drawn", &drawn);
        return true;
      },
      std::chrono::milliseconds(20));
  return drawn;
}

TEST(ManyTracksRun, AFilmOfHundredsOfSoundTracksPlaysToItsEndWithinTheMemoryOfAFewTracks) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = RunFolder("many_tracks");
  fs::create_directories(dir);
  fs::remove_all(LogFolder());
  const fs::path film = SoundTracks(dir);
  ASSERT_TRUE(fs::exists(film)) << "ffmpeg did not make the film";
  TRun run = StartHeld({film.string()}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  const int drawn = PicturesDrawnOnceEnded(run, film.string());
  const TSignalledEnd end = EndBySignal(run);
  std::printf("%d pictures drawn, peak %ld MB\n", drawn, end.peak_kib / 1024);
  EXPECT_GT(drawn, 0) << "the film did not play to its end with its pictures shown";
  ASSERT_TRUE(end.ended) << "the player did not answer the signal";
  EXPECT_GT(end.peak_kib, 0) << "the player's peak was not read";
  // A film of a few tracks peaks at some 90 MB in this window.
  EXPECT_LT(end.peak_kib, MemoryBoundKiB(250L * 1024)) << "peak memory in KiB";
}

}  // namespace
}  // namespace zel::test
