// Full screen and back while a clip plays, with each video engine, as the screen shows it: the
// picture grabbed from the display keeps changing over the video, and the seek bar's time on
// the screen moves, windowed, in full screen with its bars brought back by the real pointer,
// and windowed again.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <filesystem>

#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "player_window.h"
#include "support/fixture_clips.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// What the display shows of a widget, read from the root window: whatever covers the widget
// (another native window, a stale one) is what is read.
QImage OnScreen(const QWidget& widget, const QRect& part) {
  const QPoint at = widget.mapToGlobal(part.topLeft());
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, at.x(), at.y(), part.width(), part.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The share of pixels that are not near black.
double LitShare(const QImage& image) {
  if (image.isNull()) return 0;
  qint64 lit = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) lit += std::max({qRed(p[x]), qGreen(p[x]), qBlue(p[x])}) > 48;
  }
  return double(lit) / (double(image.width()) * image.height());
}

// The middle of the video, inside the picture whatever the window's shape (the clip is 4:3).
QRect MiddleOfVideo(const QWidget& video) {
  const QRect r = video.rect();
  return QRect(r.width() / 4, r.height() / 4, r.width() / 2, r.height() / 2);
}

// The picture is on the screen and moves; the seek bar shown on the screen moves too.
void ExpectPaintsAndMoves(TfrmMain& w, const char* where) {
  SCOPED_TRACE(where);
  const QWidget& video = *w.VideoWidget();
  const QRect middle = MiddleOfVideo(video);
  QImage first = OnScreen(video, middle);
  EXPECT_TRUE(WaitFor([&] { return LitShare(first = OnScreen(video, middle)) > 0.5; }))
      << "the video on the screen is dark: " << LitShare(first) << " of it lit";
  EXPECT_TRUE(WaitFor([&] { return OnScreen(video, middle) != first; })) << "the picture on the screen stands still";
  // The seek bar is light: shown, not covered nor left black, its time moving.
  const QWidget& seek = *w.tbVpSeek();
  QImage bar = OnScreen(seek, seek.rect());
  EXPECT_TRUE(WaitFor([&] { return LitShare(bar = OnScreen(seek, seek.rect())) > 0.5; }))
      << "the seek bar on the screen is dark: " << LitShare(bar) << " of it lit";
  EXPECT_TRUE(WaitFor([&] {
    const QImage now = OnScreen(seek, seek.rect());
    return now != bar && LitShare(now) > 0.5;
  })) << "the seek bar on the screen stands still at "
      << w.tbVpSeek()->Position() << " s";
}

// The X pointer moved to a point of the screen through the X test extension, as a user's mouse
// moves it; the event loop runs meanwhile. False when xdotool failed.
bool MovePointer(const QPoint& to) {
  QProcess p;
  p.start("xdotool", {"mousemove", QString::number(to.x()), QString::number(to.y())});
  if (!p.waitForStarted(kStateDeadlineMs)) return false;
  const bool ended = WaitFor([&] { return p.state() == QProcess::NotRunning; });
  return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The least lit share of the two bars on the screen once both came on it, and whether the
// picture between them changed, grabbed over a second of play while nothing else happens. A
// slow machine shows the bars a moment after Qt counts them shown: they must come, then stay.
struct TBarsWatch {
  double TopBar = 1, ControlBar = 1;
  bool PictureMoved = false;
  int Grabs = 0;
};

TBarsWatch WatchBars(TfrmMain& w) {
  TBarsWatch seen;
  const QWidget& video = *w.VideoWidget();
  const QRect middle = MiddleOfVideo(video);
  const auto barsLit = [&] {
    seen.TopBar = LitShare(OnScreen(*w.PanelD3DTop(), w.PanelD3DTop()->rect()));
    seen.ControlBar = LitShare(OnScreen(*w.pnlTimeControl(), w.pnlTimeControl()->rect()));
    return seen.TopBar > 0.5 && seen.ControlBar > 0.5;
  };
  EXPECT_TRUE(WaitFor(barsLit)) << "the bars never came on the screen: top bar " << seen.TopBar
                                << ", control bar " << seen.ControlBar << " of it lit";
  const QImage firstPicture = OnScreen(video, middle);
  const double from = w.PW().PlayPosition();
  EXPECT_TRUE(WaitFor([&] {
    seen.TopBar = std::min(seen.TopBar, LitShare(OnScreen(*w.PanelD3DTop(), w.PanelD3DTop()->rect())));
    seen.ControlBar = std::min(seen.ControlBar, LitShare(OnScreen(*w.pnlTimeControl(), w.pnlTimeControl()->rect())));
    seen.PictureMoved = seen.PictureMoved || OnScreen(video, middle) != firstPicture;
    ++seen.Grabs;
    return w.PW().PlayPosition() >= from + 1.0 && seen.Grabs >= 5;
  })) << "the clip stopped at " << w.PW().PlayPosition() << " s";
  return seen;
}

class FrmMainFullScreen : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
    ASSERT_TRUE(fs::exists(PlayerClips().Path("long.mkv"))) << PlayerClips().Log();
    if (!GetParam() && !TOpenGLPreviewEngine::Unavailable().empty()) GTEST_SKIP() << "no OpenGL here";
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    ASSERT_EQ(RunCommand("command -v xdotool >/dev/null && echo yes"), "yes\n") << "xdotool is missing";
    FreshStore();
    Store([gdi = GetParam()](TqarSettings& s) {
      s.RememberLastOpenedFiles = false;
      s.UseGdi = gdi;
    });
  }
};

TEST_P(FrmMainFullScreen, ThePictureAndTheSeekBarMoveOnTheScreenInFullScreenAndBack) {
  TPlayerWindow w;
  w.Play({PlayerClips().Path("long.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.3; }));
  ASSERT_EQ(w->PW().video_engine(), GetParam() ? VIDEO_ENGINE_GDI : VIDEO_ENGINE_OPENGL);
  // The bars, once brought back, stay for the checks.
  w->FadeTimes.FadeStay = 600000;
  const QRect windowed = w->geometry();
  ExpectPaintsAndMoves(*w.w, "windowed");

  const QRect monitor = w->screen()->geometry();
  w->SetFullScreen(true);
  ASSERT_TRUE(WaitFor([&] { return w->geometry() == monitor && w->VideoWidget()->size() == monitor.size(); }));
  ASSERT_TRUE(WaitFor([&] { return w->IsFaded() && !w->pnlTimeControl()->isVisible(); }));
  {
    SCOPED_TRACE("full screen, bars faded");
    const QRect middle = MiddleOfVideo(*w->VideoWidget());
    QImage first;
    EXPECT_TRUE(WaitFor([&] { return LitShare(first = OnScreen(*w->VideoWidget(), middle)) > 0.5; }))
        << LitShare(first);
    EXPECT_TRUE(WaitFor([&] { return OnScreen(*w->VideoWidget(), middle) != first; }));
  }
  // The bars brought back over the picture by the real pointer moved over it, laid out at the
  // screen's edges; the pointer then stays where it is, and so do the bars, light.
  const QPoint centre = monitor.center();
  int moves = 0;
  auto bringBarsByPointer = [&](const char* where) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(WaitFor([&] {
      if (!w->IsFaded() && w->pnlTimeControl()->isVisible() &&
          w->pnlTimeControl()->geometry().bottom() == monitor.height() - 1 &&
          w->PanelD3DTop()->geometry().top() == 0)
        return true;
      // Back and forth while the fade's grace keeps a move from bringing them.
      if (w->IsFaded()) {
        EXPECT_TRUE(MovePointer(centre + QPoint(++moves % 2 ? 20 : -20, 0)));
      }
      return false;
    }));
    const TBarsWatch seen = WatchBars(*w.w);
    EXPECT_GT(seen.ControlBar, 0.5) << "the control bar on the screen went dark in " << seen.Grabs << " grabs";
    EXPECT_GT(seen.TopBar, 0.5) << "the top bar on the screen went dark in " << seen.Grabs << " grabs";
    EXPECT_TRUE(seen.PictureMoved) << "the picture between the bars stood still";
  };
  bringBarsByPointer("full screen, bars brought by the pointer");
  ExpectPaintsAndMoves(*w.w, "full screen");

  // Their stay over with the pointer still on the picture, the bars go; the next move brings
  // them back as light.
  w->FadeTimes.FadeStay = 200;
  ASSERT_TRUE(MovePointer(centre));
  ASSERT_TRUE(WaitFor([&] { return w->IsFaded() && !w->pnlTimeControl()->isVisible(); }));
  w->FadeTimes.FadeStay = 600000;
  bringBarsByPointer("full screen, bars brought back by the pointer");

  w->SetFullScreen(false);
  ASSERT_TRUE(WaitFor([&] { return w->geometry() == windowed; }));
  ExpectPaintsAndMoves(*w.w, "windowed again");
  w->StopPreview(STOP_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(Engines, FrmMainFullScreen, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Software" : "OpenGL"; });

}  // namespace
}  // namespace zel::test
