#pragma once
// The main window with short timers for the fades, the playing state as the playing part of
// the window leaves it, a clip played through the preview window, and files named as media.

#include <QAbstractAnimation>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/ffmpeg_test_support.h"
#include "engine/base_zel_preview_window.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "player/main_window/frm_main.h"
#include "player/settings/qar_settings.h"
#include "window_test_support.h"

namespace zel {

// What the playing part of the window sets while an item plays.
struct TFadesTestAccess {
  static void SetPlaying(TfrmMain& w, EPlayerState state, EMediaKind kind) {
    w.FPlayerStatus = state;
    w.FMediaKind = kind;
  }
  static bool MovePending(const TfrmMain& w) { return w.FMovePending; }
  static QPoint LastMousePosition(const TfrmMain& w) { return w.FLastMousePosition; }
};

namespace test {

// No UI dispatcher while the window lives, whatever an earlier test of the process left
// installed: these tests set the playing state by hand and play clips through the preview
// window alone, which the window's own handling of its engine's reports would undo (a clip
// played so never shows a picture when the window hears its engine).
struct TWithoutUiDispatcher {
  TUiDispatcherScope none{nullptr};
};

// A window whose slides take 20 ms and whose bars stay 150 ms in full screen; its source
// choice is the start record's, else never a modal window in a test.
inline TMainWindowStart FadesStart(TMainWindowStart start) {
  if (!start.ChooseSource) start.ChooseSource = [](QWidget*) { return 2; };
  return start;
}
struct TFadesWindow : TWithoutUiDispatcher, TWindow {
  explicit TFadesWindow(std::vector<std::string> args = {})
      : TFadesWindow(TMainWindowStart{std::move(args), nullptr}) {}
  explicit TFadesWindow(TMainWindowStart start) : TWindow(FadesStart(std::move(start))) {
    // The pointer waits in the screen's corner, outside the window, until a test moves it.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    w->Settings().AnimationSpeed = 20;
    w->FadeTimes.FadeStay = 150;
    w->FadeTimes.Grace = 5;
    w->FadeTimes.HideMouse = 5;
    w->FadeTimes.PanelSlide = 20;
  }
  // The pointer goes back where the display server puts it first, away from the edges that
  // roll the side bar, for the tests that follow.
  ~TFadesWindow() { QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center()); }
  // Lets the slides, the rolls and the grace times end: a running animation is waited for,
  // however loaded the machine, then the grace times get their few milliseconds.
  void Settle(int ms = 80) const {
    EXPECT_TRUE(WaitFor([this] { return !AnyAnimationRuns(); }));
    QTest::qWait(ms);
  }
  bool AnyAnimationRuns() const {
    for (const QAbstractAnimation* a : w->findChildren<QAbstractAnimation*>())
      if (a->state() == QAbstractAnimation::Running) return true;
    return false;
  }
  void SettleRoll() const {
    // The roll's grace too: a roll asked for while it lasts is refused.
    EXPECT_TRUE(WaitFor([this] { return !w->IsRolling() && !w->TimerRollingGrace()->isActive(); }));
    Settle(20);
  }
};

// A move over the video to p (video coordinates), with the pointer there too.
// The move reaches the video at once; the display server's own report of the pointer, which
// comes later, is let in before the next step so that it cannot arrive out of order.
inline void MoveOnVideo(TfrmMain& w, QPoint p) {
  const QPoint global = w.VideoWidget()->mapToGlobal(p);
  QCursor::setPos(global);
  QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(global), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.VideoWidget(), &move);
  QTest::qWait(30);
}

// Files named as media in the test's home; their contents do not matter to the playlist.
struct TMediaNames {
  std::filesystem::path dir;
  explicit TMediaNames(const char* name) : dir(std::filesystem::path(std::getenv("HOME")) / name) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TMediaNames() { std::filesystem::remove_all(dir); }
  std::string Make(const std::string& file) const {
    std::ofstream(dir / file) << "not media";
    return (dir / file).string();
  }
};

// A 20-second test picture with sound, made once per run.
inline std::string TestClip() {
  static const std::string clip = [] {
    const std::filesystem::path dir = TempDir("frm_main_fades_clip");
    const std::string path = (dir / "clip.mkv").string();
    int status = 0;
    RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=20 -f lavfi "
        "-i sine=frequency=440:duration=20 -c:v mpeg4 -q:v 2 -c:a pcm_s16le " +
            Quote(path) + " 2>&1",
        &status);
    return status == 0 ? path : std::string();
  }();
  return clip;
}

// Colour bars that never move, for pictures compared with references.
inline std::string StillClip() {
  static const std::string clip = [] {
    const std::filesystem::path dir = TempDir("frm_main_fades_still");
    const std::string path = (dir / "bars.mkv").string();
    int status = 0;
    RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i smptebars=size=320x180:rate=25:duration=20 "
        "-c:v mpeg4 -q:v 1 " +
            Quote(path) + " 2>&1",
        &status);
    return status == 0 ? path : std::string();
  }();
  return clip;
}

// Plays a clip through the window's preview window until pictures show.
inline bool PlayClip(TfrmMain& w, const std::string& clip = TestClip()) {
  EnsureFFmpeg();
  register_own_components();
  if (clip.empty()) return false;
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(clip, 0);
  if (w.PW().AddToPlayback(media) != 0 || !w.PW().Start()) return false;
  TBasePreviewEngine& video = w.PW().VideoEngine();
  return WaitFor([&] { return video.Played_Frames() + video.Skipped_Frames() >= 5; });
}

}  // namespace test
}  // namespace zel
