// Slide shows and films with B-frames played in the main window as a user plays them: each
// still is painted when the seek bar reads its time, and after an exact seek the bar reads the
// time of the picture painted. Clips made by ffmpeg at run time, their pictures numbered in grey.

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "engine/base_zel_preview_window.h"
#include "player_window.h"
#include "support/fixture_clips.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

using FrmMainStills = TPaintedPictureTest;

// The number a picture carries in its grey: 16 + step n in luma, read at the picture's centre.
int PictureNumber(TPlayerWindow& w, int step) {
  return int(std::lround((qGray(ShownCentre(w)) * 219.0 / 255.0) / step));
}

// Slide shows of six stills as users make them (an output rate of one still per period): in
// Matroska without sound, whose first pictures carry no decoding time, and in MP4 with x264's
// B-frames, which put the first decoding time two stills before the first still, without and
// with sound. Watched while it plays: every still is painted, in order, when the bar reads its
// time (a busy machine may show it late, never early), the bar's length is the show's, and the
// play goes on to it.
TEST_F(FrmMainStills, EachStillOfASlideShowIsPaintedWhenTheBarReadsItsTime) {
  const fs::path dir = RunFolder("stills");
  fs::create_directories(dir);
  struct TCase {
    const char* name;
    const char* coding;
    bool sound;
  };
  constexpr int kPeriod = 2, kStills = 6, kLength = kPeriod * kStills, kStep = 30;
  for (const TCase& c : {TCase{"quiet.mkv", "-bf 0", false},
                         TCase{"quiet_bframes.mp4", "-x264-params scenecut=0:b-adapt=0", false},
                         TCase{"sound_bframes.mp4", "-x264-params scenecut=0:b-adapt=0", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir / c.name;
    const std::string length = std::to_string(kLength);
    ASSERT_TRUE(MakeWithFfmpeg(
        "-f lavfi -i \"color=black:size=320x180:rate=1/2:duration=" + length +
            ",format=yuv420p,geq=lum='16+" + std::to_string(kStep) + "*N':cb=128:cr=128\" " +
            (c.sound ? "-f lavfi -i \"sine=d=" + length + "\" -c:a aac " : std::string("-an ")) +
            "-c:v libx264 -pix_fmt yuv420p -r 1/2 " + c.coding,
        clip));
    TPlayerWindow w;
    w.Play({clip.string()});
    // Each still's first sight, as the bar reads then.
    std::map<int, double> first;
    double bar_length = 0, last_reading = 0;
    const auto ended = [&] {
      if (w->PlayerStatus() != psPlaying) return !first.empty();
      bar_length = w->tbVpSeek()->Max();
      const int n = PictureNumber(w, kStep);
      const double at = w->PW().PlayPosition();
      last_reading = std::max(last_reading, at);
      if (w->PW().VideoEngine().Played_Frames() > 0 && n >= 0 && n < kStills) first.emplace(n, at);
      return false;
    };
    ASSERT_TRUE(WaitFor(ended));
    std::string seen;
    for (const auto& [n, at] : first) seen += std::to_string(n) + " at " + std::to_string(at) + " s\n";
    EXPECT_NEAR(bar_length, kLength, 0.1) << "the bar's length";
    EXPECT_EQ(first.size(), size_t(kStills)) << seen;
    // The last still is shown its whole period: the play ends as the bar reaches the length.
    EXPECT_GE(last_reading, kLength - 0.3) << "the bar's last reading while playing\n" << seen;
    double farthest = 0;
    for (const auto& [n, at] : first) {
      EXPECT_GE(at, n * kPeriod - 0.05) << "still " << n << "\n" << seen;
      EXPECT_LE(at, n * kPeriod + 1.0) << "still " << n << "\n" << seen;
      farthest = std::max(farthest, std::abs(at - n * kPeriod));
    }
    std::printf("%s: %d of %d stills seen, the farthest %.2f s from its time on the bar\n", c.name,
                int(first.size()), kStills, farthest);
  }
}

// Exact seeks into a slide show of 5 s stills as a user makes them, playing and paused: the
// still whose time covers the target is painted and the bar reads the target (at 28.0 the still
// of 25 s, not the one of 30 s; at 31.0 the one of 30 s), and a seek into the last still shows it
// for the rest of its time: the play goes on until the bar reads the show's length. Without
// sound in Matroska, and with sound and x264's B-frames, where the still of 35 s comes out of the
// decoder only when it is drained at the file's end.
TEST_F(FrmMainStills, AnExactSeekPaintsTheStillThatCoversItsTimeAndTheLastStillStaysItsTime) {
  const fs::path dir = RunFolder("stills");
  fs::create_directories(dir);
  constexpr int kPeriod = 5, kLength = 40, kStep = 30;
  struct TCase {
    const char* name;
    const char* coding;
    bool sound;
  };
  for (const TCase& c : {TCase{"seek_quiet.mkv", "-bf 0", false},
                         TCase{"seek_sound_bframes.mkv", "-x264-params scenecut=0:b-adapt=0", true}}) {
    const fs::path clip = dir / c.name;
    const std::string length = std::to_string(kLength);
    ASSERT_TRUE(MakeWithFfmpeg(
        "-f lavfi -i \"color=black:size=320x180:rate=1/5:duration=" + length +
            ",format=yuv420p,geq=lum='16+" + std::to_string(kStep) + "*N':cb=128:cr=128\" " +
            (c.sound ? "-f lavfi -i \"sine=d=" + length + "\" -c:a aac " : std::string("-an ")) +
            "-c:v libx264 -pix_fmt yuv420p -r 1/5 " + c.coding,
        clip));
    for (const bool paused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (paused ? ", paused" : ", playing"));
      TPlayerWindow w;
      w.Play({clip.string()});
      ASSERT_TRUE(WaitFor([&] {
        return w->PlayerStatus() == psPlaying && w->PW().VideoEngine().Played_Frames() > 0 &&
               PictureNumber(w, kStep) == 0;
      }));
      if (paused) {
        w->actSwitchPlayPauseStatus()->trigger();
        ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
      }
      for (const double target : {28.0, 12.5, 31.0, 36.0}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(WaitFor([&] { return w->PW().SeekState() == ssArmed; }));
        const int drawn = w->PW().VideoEngine().Played_Frames();
        w->SeekTo(float(target));
        // Landed: the seek served, a still drawn since and the bar near the target; or the play
        // ended.
        double bar = -1;
        ASSERT_TRUE(WaitFor([&] {
          if (w->PlayerStatus() != psPlaying && w->PlayerStatus() != psPaused) return true;
          if (w->PW().SeekState() != ssArmed || w->PW().VideoEngine().Played_Frames() == drawn) return false;
          bar = w->tbVpSeek()->Position();
          return bar >= target - 0.01 && bar <= target + 1.0;
        }));
        const int wanted = int(target) / kPeriod, shown = PictureNumber(w, kStep);
        EXPECT_EQ(shown * kPeriod, wanted * kPeriod) << "the still painted (of its time), the bar at " << bar;
        EXPECT_GE(bar, target - 0.01) << "the bar when the still was painted";
        EXPECT_LE(bar, target + (paused ? 0.01 : 0.5)) << "the bar when the still was painted";
        std::printf("%s, %s: a seek to %.1f paints the still of %d s, the bar at %.3f\n", c.name,
                    paused ? "paused" : "playing", target, shown * kPeriod, bar);
        if (HasFatalFailure() || (w->PlayerStatus() != psPlaying && w->PlayerStatus() != psPaused)) break;
      }
      // Inside the last still: it stays until the bar reads the length.
      if (paused) w->actSwitchPlayPauseStatus()->trigger();
      double last_reading = 0;
      ASSERT_TRUE(WaitFor([&] {
        if (w->PlayerStatus() != psPlaying) return !paused || last_reading > 0;
        last_reading = std::max(last_reading, w->PW().PlayPosition());
        return false;
      }));
      EXPECT_GE(last_reading, kLength - 0.3) << "the bar's last reading while playing";
    }
  }
}

// A film of 25 pictures a second coded by x264 with its default B-frames, in MP4: paused, an
// exact seek paints the picture of the bar's time (that of 10 s at 0:00:10), not the one two
// pictures before it where the clock counted from the first decoding time.
TEST_F(FrmMainStills, AnExactSeekInAFilmWithBFramesPaintsThePictureOfTheBarsTime) {
  const fs::path clip = RunFolder("stills") / "film.mp4";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(MakeWithFfmpeg(
      "-f lavfi -i "
      "\"color=black:size=320x180:rate=25:duration=12,format=yuv420p,geq=lum='16+2*mod(N,100)':cb=128:"
      "cr=128\" -c:v libx264 -preset veryfast -pix_fmt yuv420p",
      clip));
  TPlayerWindow w;
  w.Play({clip.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.1; }));
  w->actSwitchPlayPauseStatus()->trigger();
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
  for (const double at : {10.0, 1.48, 7.2}) {
    SCOPED_TRACE(at);
    w->SeekTo(float(at));
    ASSERT_TRUE(WaitFor([&] {
      return w->PW().SeekState() == ssArmed && std::abs(w->PW().PlayPosition() - at) < 0.01;
    })) << w->PW().PlayPosition();
    const int wanted = int(std::lround(at * 25)) % 100;
    EXPECT_TRUE(WaitFor([&] { return PictureNumber(w, 2) == wanted; }))
        << "the bar at " << w->PW().PlayPosition() << " s shows picture " << PictureNumber(w, 2)
        << " (of 100)";
    std::printf("the bar at %.3f s, picture %d of 100 painted, %d wanted\n", w->PW().PlayPosition(),
                PictureNumber(w, 2), wanted);
  }
  w->StopPreview(STOP_STOPPED);
}

}  // namespace
}  // namespace zel::test
