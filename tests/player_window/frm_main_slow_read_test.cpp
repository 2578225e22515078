// The main window waits for a read that takes long (a network share, a disk spinning up): the
// reads of one clip are held at a gate while it plays, with the engine's manual clock moved on
// as long as the window's stall rule would need; once the gate opens the clip plays to its end,
// then the next item. A player that cannot keep up (its pulses come seconds late) shows no time
// past the media's end.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/base_zel_preview_window.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player_window.h"
#include "read_gate.h"
#include "support/fixture_clips.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FrmMainSlowRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
    FreshStore();
    fs::remove(AutoResumeFileName(Stored()->AppDataPath()));  // no resume point of an earlier run
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  }
};

// What the end of a media logged: where the clock came to stand and the length; false when no
// such line came.
bool PlayedTo(TLockedLog& log, double& at, double& length) {
  std::lock_guard g(log.lock);
  for (const auto& [kind, text] : log.lines)
    if (kind == LK_INFO && std::sscanf(text.c_str(), "Media played to %lf s of %lf s", &at, &length) == 2)
      return true;
  return false;
}

// Follows the window's position reports: those in a row that did not move, as the stall rule
// counts them, and the furthest position with the length reported beside it.
struct TReports {
  int standing = 0;  // in a row
  float last = -1;
  float furthest = -1, lengthThen = 0;
  void Follow(TfrmMain& w) {
    const TPlayingEvent playing = w.PW().OnPlaying;
    w.PW().OnPlaying = [this, playing](TBaseZelPreviewWindow& pw, float position, float duration) {
      standing = position == last ? standing + 1 : 0;
      last = position;
      if (position > furthest) {
        furthest = position;
        lengthThen = duration;
      }
      playing(pw, position, duration);
    };
  }
};

struct TSlowReadCase {
  const char* Name;
  const char* File;
};

class FrmMainSlowReadOf : public FrmMainSlowRead, public ::testing::WithParamInterface<TSlowReadCase> {};

TEST_P(FrmMainSlowReadOf, AReadThatWaitsHoldsTheItemThenItPlaysToItsEndBeforeTheNext) {
  const fs::path dir = RunFolder("slow_read") / GetParam().Name;
  fs::create_directories(dir);
  // A file of its own: nothing else in the process reads it.
  const fs::path clip = dir / GetParam().File;
  ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i testsrc=size=160x90:rate=10:duration=20 -c:v mpeg4", clip));
  const std::string next = PlayerClips().Path("b.mkv");
  TReadGate& gate = TReadGate::Instance();
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }  // a failed test leaves no read waiting
  } openAtTheEnd;

  auto clock = std::make_shared<TManualPulseClock>();
  TLockedLog log;
  TPlayerWindow w(clock);
  TReports reports;
  reports.Follow(*w.w);
  const auto step = [&] {
    ASSERT_TRUE(clock->Advance(0.1));
    QCoreApplication::processEvents();
  };
  const auto nextPlays = [&] { return log.Has("Playing file: '" + next + "'", LK_INFO); };
  w.Play({clip.string(), next});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  while (w->PW().PlayPosition() < 5.0 && clock->Now() < 100) ASSERT_NO_FATAL_FAILURE(step());
  ASSERT_GE(w->PW().PlayPosition(), 5.0);

  // 5 s in, the file's reads wait: what was read before is played, then the clock stands for
  // three times the reports the stall rule counts.
  gate.Close(clip.string());
  while (gate.Held() == 0 && clock->Now() < 200) ASSERT_NO_FATAL_FAILURE(step());
  ASSERT_GT(gate.Held(), 0) << "the clip's reads did not come to the gate";
  while (reports.standing < 30 && !nextPlays() && !w->PW().Paused() && clock->Now() < 300)
    ASSERT_NO_FATAL_FAILURE(step());
  EXPECT_EQ(reports.standing, 30);
  EXPECT_EQ(log.Count("Playback stalled: " + clip.string(), LK_WARNING), 0);
  EXPECT_FALSE(nextPlays()) << "the next item played while the clip's read waited";
  EXPECT_FALSE(w->PW().Paused());
  EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
  const double stood = w->PW().PlayPosition();
  EXPECT_GE(stood, 5.0);
  EXPECT_LT(stood, 19.0);

  // The data comes: the clip plays on from where it stood to its end, then the next item.
  gate.Open();
  double at = 0, length = 0;
  while (!PlayedTo(log, at, length) && clock->Now() < 600) ASSERT_NO_FATAL_FAILURE(step());
  ASSERT_TRUE(PlayedTo(log, at, length));
  EXPECT_NEAR(length, 20.0, 0.2);
  EXPECT_NEAR(at, length, 0.15) << "the clip did not play to its end";
  EXPECT_TRUE(WaitFor(nextPlays)) << "the next item did not play after the clip";
  EXPECT_EQ(w->CurrentNodePlayed().row(), 1);
  EXPECT_EQ(log.Count("Playback stalled: " + clip.string(), LK_WARNING), 0);
  w->TimerPlayBackError()->stop();
}

INSTANTIATE_TEST_SUITE_P(FrmMainSlowRead, FrmMainSlowReadOf,
                         ::testing::Values(TSlowReadCase{"Matroska", "film.mkv"},
                                           TSlowReadCase{"Mp4", "film.mp4"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A player that cannot keep up: its pulses come seconds late (a loaded machine, a subtitle that
// takes seconds to draw), while the clip has been read to its end. Neither the bar nor the end's
// log shows a time past the clip's length.
TEST_F(FrmMainSlowRead, APlayerThatCannotKeepUpShowsNoTimePastTheEnd) {
  const fs::path clip = RunFolder("slow_read") / "late pulses.mkv";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i testsrc=size=160x90:rate=10:duration=3 -c:v mpeg4", clip));
  for (const double late : {0.7, 1.3, 2.9}) {
    SCOPED_TRACE(late);
    auto clock = std::make_shared<TManualPulseClock>();
    TLockedLog log;
    TPlayerWindow w(clock);
    TReports reports;
    reports.Follow(*w.w);
    w.Play({clip.string()});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    double at = 0, length = 0;
    while (!PlayedTo(log, at, length) && clock->Now() < 100) {
      ASSERT_TRUE(clock->Advance(late));
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(PlayedTo(log, at, length))
        << "no end at " << w->PW().PlayPosition()
        << " s, stalled: " << log.Count("Playback stalled: " + clip.string(), LK_WARNING)
        << ", paused: " << w->PW().Paused() << ", in a read: " << w->PW().ReadUnderWay()
        << ", waits for room: " << w->PW().PostWaiting() << ", start held: " << w->PW().StartHeld()
        << ", queued: " << w->PW().VideoEngine().QueuedCount()
        << " to " << w->PW().VideoEngine().LastPictureEnd() << " s, sync " << int(w->PW().Sync());
    EXPECT_NEAR(length, 3.0, 0.2);
    EXPECT_LE(at, length) << "the clock ran past the end";
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psStopped; }));
    EXPECT_GT(reports.furthest, 0);
    EXPECT_LE(reports.furthest, reports.lengthThen) << "the bar showed a time past the end";
  }
}

}  // namespace
}  // namespace zel::test
