// The main window's modes as they look at the running scale factor (1, and 2 in a second run):
// stopped with the central button, a paused picture windowed, the clean mode, full screen with
// its bars, after their stay and back after a move, and the quick settings panel, each
// compared with its committed reference (ZEL_WRITE_WIDGET_REFERENCES=1 writes them instead;
// look at every one before committing).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include "support/look_reference.h"
#include "fades_test_support.h"
#include "player/main_window/quick_settings_panel.h"

namespace zel::test {
namespace {

QString Name(const char* what, const QWidget& w) {
  return QStringLiteral("%1@%2x.png").arg(QLatin1String(what)).arg(qRound(w.devicePixelRatioF()));
}

void ExpectLooks(QWidget& w, const char* what) {
  ExpectMatchesReferenceIn(RenderAtScale(w, w.devicePixelRatioF()), "player_window", Name(what, w));
}

// A window showing the still colour bars, paused.
struct TStillWindow : TFadesWindow {
  TStillWindow() {
    const std::string clip = StillClip();
    EXPECT_FALSE(clip.empty());
    EXPECT_TRUE(PlayClip(*w, clip));
    EXPECT_TRUE(w->PW().Pause());
    QTest::qWait(300);
  }
  ~TStillWindow() { w->StopPreview(STOP_STOPPED); }
};

TEST(FrmMainLook, StoppedTheCentralButtonAndTheCleanModeHaveTheirOwnLook) {
  FreshStore();
  Store([](TqarSettings& s) { s.UseGdi = true; });
  TFadesWindow w;
  w.Settle();
  ExpectLooks(*w.w, "fades_stopped");
  w->SwitchUiMode(uimClean);
  w.Settle();
  EXPECT_TRUE(w->btnPngD3DTopClose()->isVisible());
  ExpectLooks(*w.w, "fades_clean");
}

TEST(FrmMainLook, APausedPictureWindowedAndWithTheQuickSettingsOpen) {
  FreshStore();
  Store([](TqarSettings& s) { s.UseGdi = true; });
  TStillWindow w;
  ExpectLooks(*w.w, "fades_playing");
  w->actShowEqualizerFormExecute();
  w.Settle(200);
  ASSERT_TRUE(w->pnlQuickSettings()->isVisible());
  // Nothing of the panel is cut by the window.
  EXPECT_TRUE(w->rect().contains(
      QRect(w->pnlQuickSettings()->mapTo(w.w.get(), QPoint(0, 0)), w->pnlQuickSettings()->size())));
  ExpectLooks(*w.w, "fades_quick_settings");
}

TEST(FrmMainLook, FullScreenShowsItsBarsFadesThemAndBringsThemBackAndLeavesTheBoundsAsTheyWere) {
  FreshStore();
  Store([](TqarSettings& s) { s.UseGdi = true; });
  TStillWindow w;
  TFadesTestAccess::SetPlaying(*w.w, psPaused, mkVideo);
  const QRect windowed = w->geometry();
  const QRect monitor = w->screen()->geometry();
  w->FadeTimes.FadeStay = 100;
  w->SetFullScreen(true);
  ASSERT_TRUE(WaitFor([&] { return w->geometry() == monitor; }));
  // After the stay: no bars, the picture filling the screen.
  ASSERT_TRUE(WaitFor([&] { return w->IsFaded() && !w->pnlTimeControl()->isVisible(); }));
  w.Settle(200);
  EXPECT_EQ(w->VideoWidget()->geometry(), QRect(QPoint(0, 0), monitor.size()));
  ExpectLooks(*w.w, "fades_fullscreen_faded");

  // A move brings them back over the picture.
  w->FadeTimes.FadeStay = 60000;
  MoveOnVideo(*w.w, {monitor.width() / 3, monitor.height() / 3});
  MoveOnVideo(*w.w, {monitor.width() / 3 + 10, monitor.height() / 3});
  w.Settle(200);
  ASSERT_FALSE(w->IsFaded());
  EXPECT_TRUE(w->pnlTimeControl()->isVisible());
  ExpectLooks(*w.w, "fades_fullscreen_controls");

  w->SetFullScreen(false);
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == windowed; }));
  EXPECT_EQ(w->minimumSize(), QSize(TfrmMain::kMinWidth, TfrmMain::kMinHeight));
}

}  // namespace
}  // namespace zel::test
