// Seeks in a film of two parts (film.cd1.mkv and film.cd2.mkv, played as one media) as the user
// sees them in the main window: paused, a seek into the second part paints the picture at the
// time the bar reads there, the first seek after the start as well as later ones.

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "engine/base_zel_preview_window.h"
#include "player_window.h"
#include "support/fixture_clips.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 25;         // frames a second
constexpr int kPartFrames = 100;  // frames of each part

using FrmMainPartsSeek = TPaintedPictureTest;

// The film's frame number a picture carries in its grey: 16 + n in luma over both parts.
int FrameNumber(TPlayerWindow& w) {
  return int(std::lround(qGray(ShownCentre(w)) * 219.0 / 255.0));
}

// Two parts of 4 s of pictures and sound each, whose grey counts the frames of the whole film;
// one key picture at the start of each part and B-frames, as an encoder makes them by default.
fs::path MakeParts() {
  const fs::path dir = RunFolder("parts_seek");
  fs::create_directories(dir);
  for (int part = 0; part < 2; ++part) {
    const fs::path file = dir / ("film.cd" + std::to_string(part + 1) + ".mkv");
    if (fs::exists(file)) continue;
    const bool made =
        MakeWithFfmpeg("-f lavfi -i \"color=black:size=320x180:rate=25:duration=4,format=yuv420p,geq=lum='" +
                           std::to_string(16 + part * kPartFrames) +
                           "+N':cb=128:cr=128\" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
                           "-c:v libx264 -preset veryfast -qp 4 -pix_fmt yuv420p -c:a aac -b:a 64k",
                       file);
    EXPECT_TRUE(made) << file;
  }
  return dir;
}

// Played, paused in the first part, then sought into the second: the clock stands at the
// target and the picture painted is the frame due there (the one whose while holds it), and
// no other takes its place while paused. The first seek into the second part, before its
// file was read, and one made after a seek there.
TEST_F(FrmMainPartsSeek, APausedSeekIntoTheSecondPartPaintsThePictureDueThere) {
  const fs::path dir = MakeParts();
  ASSERT_FALSE(HasFailure());
  struct TCase {
    const char* name;
    std::vector<double> targets;  // sought one after the other, each checked
  };
  const TCase cases[] = {
      {"first seek to 5 s", {5.0}},
      {"first seek to 6 s", {6.0}},
      {"to 6 s, then 5 s", {6.0, 5.0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPlayerWindow w;
    w.Play({(dir / "film.cd1.mkv").string()});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.2; }));
    ASSERT_EQ(w.Item(0).MergedFiles, (std::vector<std::string>{"film.cd1.mkv", "film.cd2.mkv"}));
    w->actSwitchPlayPauseStatus()->trigger();
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
    ASSERT_LT(w->PW().PlayPosition(), 3.0) << "paused in the first part";
    // Where the second part starts on the film's time line: the end of the first.
    const double second = w->PW().PlayDuration() / 2;
    ASSERT_NEAR(second, 4.0, 0.1);
    for (const double target : c.targets) {
      SCOPED_TRACE(target);
      w->SeekTo(float(target));
      ASSERT_TRUE(WaitFor([&] {
        return w->PW().SeekState() == ssArmed && std::abs(w->PW().PlayPosition() - target) < 0.05;
      })) << w->PW().PlayPosition();
      // The targets lie half a frame from the frames' starts, well apart from any rounding.
      const int wanted = kPartFrames + int(std::floor((target - second) * kRate));
      ASSERT_TRUE(WaitFor([&] { return FrameNumber(w) == wanted; })) << FrameNumber(w) << " for " << wanted;
      EXPECT_FALSE(WaitFor([&] { return FrameNumber(w) != wanted; }, std::chrono::milliseconds(300)))
          << FrameNumber(w) << " for " << wanted;
      EXPECT_EQ(w->PlayerStatus(), psPaused);
    }
    w->StopPreview(STOP_STOPPED);
  }
}

}  // namespace
}  // namespace zel::test
