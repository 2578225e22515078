// Seeks in MPEG transport streams as the user sees them in the main window: the picture painted
// after the seek is the one at the time the seek bar reads, however far before it the key
// picture lies, and playing goes on from there. Clips made by ffmpeg at run time.

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "bluray/display_texts.h"
#include "engine/base_zel_preview_window.h"
#include "player_window.h"
#include "support/fixture_clips.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FrmMainTsSeek : public TPaintedPictureTest {
 protected:
  void Adjust(TqarSettings& s) override { s.SeekStep = 10; }
};

std::string BarText(TPlayerWindow& w) {
  std::string text;
  w->tbVpSeek()->OnGetText(w->tbVpSeek(), text);
  return text;
}

// The seek has been carried out and the clock stands at the bar's time.
bool Landed(TPlayerWindow& w, double at) {
  return w->PW().SeekState() == ssArmed && std::abs(w->PW().PlayPosition() - at) < 0.05;
}

void Focus(TPlayerWindow& w) {
  QWidget* video = w->VideoWidget();
  video->setFocusPolicy(Qt::StrongFocus);
  QApplication::setActiveWindow(w.w.get());
  video->setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == video; }));
}

// Red, green, then blue for 8 s each, one key picture at the start of each colour, the clock at 5 s.
// Paused at 1 s, a step of 10 s forward shows the green of 11 s, not the blue key picture of
// 16 s; a step back shows the red again.
TEST_F(FrmMainTsSeek, AStepForwardShowsThePictureAtTheBarsTimeNotTheNextKeyPicture) {
  const fs::path clip = RunFolder("ts_seek") / "seg.ts";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(MakeWithFfmpeg(
      "-f lavfi -i color=c=red:s=320x240:r=25:d=8 -f lavfi -i color=c=lime:s=320x240:r=25:d=8 "
      "-f lavfi -i color=c=blue:s=320x240:r=25:d=8 -filter_complex \"[0][1][2]concat=n=3:v=1:a=0[v]\" "
      "-map \"[v]\" -c:v libx264 -g 200 -keyint_min 200 -sc_threshold 0 -pix_fmt yuv420p "
      "-output_ts_offset 5 -f mpegts",
      clip));
  TPlayerWindow w;
  w.Play({clip.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.2; }));
  w->actSwitchPlayPauseStatus()->trigger();
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
  w->SeekTo(1.0f);
  ASSERT_TRUE(WaitFor([&] { return Landed(w, 1.0); })) << w->PW().PlayPosition();
  ASSERT_TRUE(WaitFor([&] { return qRed(ShownCentre(w)) > 200; })) << std::hex << ShownCentre(w);
  ASSERT_NO_FATAL_FAILURE(Focus(w));

  QTest::keyClick(w->VideoWidget(), Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return Landed(w, 11.0); })) << w->PW().PlayPosition();
  EXPECT_TRUE(WaitFor([&] { return BarText(w) == "0:00:11"; })) << BarText(w);
  // The painted picture follows the seek to the green, and no later picture (the blue key
  // picture of 16 s) takes its place while paused.
  EXPECT_TRUE(WaitFor([&] { return qGreen(ShownCentre(w)) > 200; })) << std::hex << ShownCentre(w);
  EXPECT_FALSE(WaitFor([&] { return qBlue(ShownCentre(w)) > 60; }, std::chrono::milliseconds(300)))
      << std::hex << ShownCentre(w);
  const QRgb shown = ShownCentre(w);
  EXPECT_GT(qGreen(shown), 200) << std::hex << shown;
  EXPECT_LT(qBlue(shown), 60) << std::hex << shown;
  EXPECT_EQ(BarText(w), "0:00:11");

  QTest::keyClick(w->VideoWidget(), Qt::Key_Left);
  ASSERT_TRUE(WaitFor([&] { return Landed(w, 1.0); })) << w->PW().PlayPosition();
  EXPECT_TRUE(WaitFor([&] { return qRed(ShownCentre(w)) > 200 && qGreen(ShownCentre(w)) < 60; }))
      << std::hex << ShownCentre(w);
  EXPECT_TRUE(WaitFor([&] { return BarText(w) == "0:00:01"; })) << BarText(w);
  w->StopPreview(STOP_STOPPED);
}

// The frame number a picture of the counter clip carries in its grey (16 + 2 n in luma).
int FrameNumber(QRgb shown) {
  return int(std::lround((qGray(shown) * 219.0 / 255.0) / 2));
}

// 4 s of 25 frames a second whose grey counts the frames, with B-frames and a key picture
// every second. Clicks at 25 %, 50 % and 90 % of the bar, paused: the picture painted is the
// frame at the bar's time (the first at or after it); played on, the frames follow from there
// (90 %: after the last key picture, which no seek to a later one can reach).
TEST_F(FrmMainTsSeek, ClicksOnTheBarShowTheFrameAtTheirTimeAndPlayOnFromIt) {
  const fs::path clip = RunFolder("ts_seek") / "counter.ts";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(
      MakeWithFfmpeg("-f lavfi -i \"color=black:size=320x180:rate=25:duration=4,format=yuv420p,"
                     "geq=lum='16+2*N':cb=128:cr=128\" -c:v libx264 -preset veryfast -g 25 -keyint_min 25 "
                     "-sc_threshold 0 -bf 2 -qp 4 -pix_fmt yuv420p -f mpegts",
                     clip));
  TPlayerWindow w;
  w.Play({clip.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.1; }));
  w->actSwitchPlayPauseStatus()->trigger();
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
  // The B-frames are decoded before they are shown: the first decoding time lies before frame 0.
  // The media's time line, as the bar, starts at frame 0 all the same (as ffprobe's start time
  // does); the frame at the time t is the first shown at or after it.
  int status = 0;
  double first_dts = 1e9, first_pts = 1e9;
  const std::string probed = RunCommand(
      "ffprobe -v error -select_streams v -show_entries packet=dts_time,pts_time "
      "-of csv=p=0 " +
          Quote(clip.string()),
      &status);
  ASSERT_EQ(status, 0) << probed;
  for (size_t at = 0; at < probed.size();) {
    const size_t end = std::min(probed.find('\n', at), probed.size());
    const std::string line = probed.substr(at, end - at);
    at = end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    first_pts = std::min(first_pts, std::stod(line.substr(0, comma)));
    first_dts = std::min(first_dts, std::stod(line.substr(comma + 1)));
  }
  const double lead = first_pts - first_dts;
  ASSERT_GT(lead, 0.0) << "no B-frames";
  ASSERT_LT(lead, 0.5);
  const auto frame_at = [&](double t) { return int(std::ceil(t * 25 - 1e-3)); };
  TZelTrackBar* bar = w->tbVpSeek();
  ASSERT_NEAR(bar->Max(), 4.0, 0.1);
  for (const double share : {0.25, 0.5, 0.9}) {
    SCOPED_TRACE(share);
    if (w->PlayerStatus() != psPaused) {
      w->actSwitchPlayPauseStatus()->trigger();
      ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
    }
    const int x = bar->TimeToPosition(bar->Max() * share);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->CenterLine()));
    ASSERT_TRUE(WaitFor([&] {
      return w->PW().SeekState() == ssArmed && std::abs(w->PW().PlayPosition() - bar->Max() * share) < 0.2;
    })) << w->PW().PlayPosition();
    const double at = w->PW().PlayPosition();
    const int wanted = frame_at(at);
    // The frame at the bar's time is painted, and no other takes its place while paused.
    EXPECT_TRUE(WaitFor([&] { return std::abs(FrameNumber(ShownCentre(w)) - wanted) <= 1; }))
        << FrameNumber(ShownCentre(w)) << " for " << wanted;
    EXPECT_FALSE(WaitFor([&] { return std::abs(FrameNumber(ShownCentre(w)) - wanted) > 1; },
                         std::chrono::milliseconds(300)))
        << FrameNumber(ShownCentre(w)) << " for " << wanted;
    const int shown = FrameNumber(ShownCentre(w));
    EXPECT_LE(std::abs(shown - wanted), 1) << "the bar reads " << BarText(w) << " (" << at << " s)";
    const std::string reads = SecondsToShortDurationString(float(at));
    EXPECT_TRUE(WaitFor([&] { return BarText(w) == reads; })) << BarText(w) << " for " << at;

    // Played on: the frames follow from there, with the clock.
    w->actSwitchPlayPauseStatus()->trigger();
    ASSERT_TRUE(WaitFor([&] {
      return FrameNumber(ShownCentre(w)) >= shown + 5 || w->PlayerStatus() != psPlaying;
    })) << FrameNumber(ShownCentre(w));
    EXPECT_EQ(w->PlayerStatus(), psPlaying) << "ended before the frames moved on";
  }
  w->StopPreview(STOP_STOPPED);
}

// Ten seconds of picture, then sound alone to ten minutes. A seek to 5:00 plays the sound from
// there at once; the clock search on the picture's timestamps landed at the end of the file,
// the position stood at 5:00 and then jumped to the last seconds.
TEST_F(FrmMainTsSeek, ASeekPastTheLastPicturePlaysTheSoundFromTheTarget) {
  const fs::path clip = RunFolder("ts_seek") / "picture_then_sound.ts";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(
      MakeWithFfmpeg("-f lavfi -i testsrc2=size=320x180:rate=25:duration=10 -f lavfi -i sine=duration=600 "
                     "-c:v libx264 -preset veryfast -c:a mp2 -b:a 64k -f mpegts",
                     clip));
  TPlayerWindow w;
  w.Play({clip.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.2; }));
  constexpr double kTarget = 300;
  w->SeekTo(float(kTarget));
  ASSERT_TRUE(WaitFor([&] {
    return w->PW().PlayPosition() > kTarget + 0.5 || w->PlayerStatus() != psPlaying;
  })) << w->PW().PlayPosition();
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  const double moved = w->PW().PlayPosition();
  EXPECT_LT(moved, kTarget + 5) << "the sound did not play from the target";
  // And on from there, with the clock.
  ASSERT_TRUE(WaitFor([&] { return w->PW().PlayPosition() > moved + 1 || w->PlayerStatus() != psPlaying; }));
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_LT(w->PW().PlayPosition(), kTarget + 10);
  w->StopPreview(STOP_STOPPED);
}

}  // namespace
}  // namespace zel::test
