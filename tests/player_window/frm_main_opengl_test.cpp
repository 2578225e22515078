// The OpenGL engine in the real window on an X display, as the screen shows it: a Matroska slide
// show, whose pictures FFmpeg's stream information leaves without a pixel format, plays on it
// with no box and the user's setting kept; a paused picture comes back on the screen when a
// menu or the About box over it goes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "player/windows/frm_about.h"
#include "player_window.h"
#include "support/media_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// What the display shows of a rectangle of the screen, read from the root window.
QImage OnScreen(const QRect& global) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

QRect GlobalRect(const QWidget& w) {
  return QRect(w.mapToGlobal(QPoint(0, 0)), w.size());
}

// The share of the pixels of a within tolerance of b's, channel by channel; 0 when the sizes differ.
double SameShare(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size() || a.isNull()) return 0;
  qint64 same = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      same += std::abs(qRed(p[x]) - qRed(q[x])) <= tolerance &&
              std::abs(qGreen(p[x]) - qGreen(q[x])) <= tolerance &&
              std::abs(qBlue(p[x]) - qBlue(q[x])) <= tolerance;
  }
  return double(same) / (double(a.width()) * a.height());
}

// The share of the pixels near colour.
double ColourShare(const QImage& image, QColor colour, int tolerance) {
  QImage plain(image.size(), QImage::Format_RGB32);
  plain.fill(colour);
  return SameShare(image, plain, tolerance);
}

// The lines of the log that hold part, one a line.
std::string Lines(TLockedLog& log, const std::string& part) {
  std::lock_guard g(log.lock);
  std::string out;
  for (const auto& line : log.lines)
    if (line.second.find(part) != std::string::npos) out += line.second + "\n";
  return out;
}

class FrmMainOpenGL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    if (!TOpenGLPreviewEngine::Unavailable().empty()) GTEST_SKIP() << "no OpenGL here";
    ChooseOpenGL();
  }
  // The settings of a user who chose the OpenGL engine, and nothing else stored.
  static void ChooseOpenGL() {
    FreshStore();
    Store([](TqarSettings& s) {
      s.RememberLastOpenedFiles = false;
      s.UseGdi = false;
    });
  }
  fs::path dir = RunFolder("opengl");
};

// Neither what one stream did nor what it is turns the user's choice of the OpenGL engine over,
// nor holds the playlist with a box asking about the computer's OpenGL. One still every 3 s in
// H.264 with sound, in Matroska: FFmpeg's stream information gives up on the video within its
// analysis time and names no pixel format (ffprobe says "unknown"); the engine learns it before
// it is asked and plays the show. A 10-bit picture, which the engine cannot draw: the software
// engine plays that stream, and the log says why.
TEST_F(FrmMainOpenGL, AStreamTurnsNoSettingOverAndAsksNothing) {
  fs::create_directories(dir);
  const struct {
    const char* file;
    const char* make;
    const char* pix_fmt;  // ffprobe's
    TVideoEngine engine;
    const char* logged;  // the stream's line
    const char* refusal;
  } cases[] = {
      {"slides.mkv",
       "-f lavfi -i color=c=navy:s=1280x720:r=1/3:d=30 -f lavfi -i sine=d=30 -c:v libx264 -r 1/3 -c:a aac",
       "unknown", VIDEO_ENGINE_OPENGL, "Stream #0 - h264 video, 1280x720, YUV420P started at 0:00:00",
       nullptr},
      {"tenbit.mkv", "-f lavfi -i color=c=navy:s=320x180:r=25:d=30 -c:v libx264 -pix_fmt yuv420p10le",
       "yuv420p10le", VIDEO_ENGINE_GDI, "Stream #0 - h264 video, 320x180, YUV420P10LE, 1.78 started at 0:00:00",
       "OpenGL video engine not used: neither its shader nor the colour conversion takes the pixel format "
       "YUV420P10LE; the software engine plays the video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir / c.file;
    ASSERT_TRUE(MakeWithFfmpeg(c.make, file));
    ASSERT_EQ(Ffprobe("-select_streams v:0 -show_entries stream=pix_fmt", file.string()),
              (std::vector<std::string>{c.pix_fmt}))
        << "the clip no longer shows what it is made for";
    ChooseOpenGL();  // whatever the case before did
    TLockedLog log;
    TPlayerWindow w;
    TDialogAnswer ok = TDialogAnswer::Press(TMsgDlgBtn::mbOK);
    w.Play({file.string()});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.5; }));
    EXPECT_EQ(ok.Shown, 0) << "a box held the playlist";
    EXPECT_EQ(w->PW().video_engine(), c.engine);
    EXPECT_FALSE(Stored()->UseGdi) << "the user's choice was turned over";
    EXPECT_FALSE(w->Settings().UseGdi);
    EXPECT_FALSE(log.Has("OpenGL not available, switching to the software video engine", LK_ERROR));
    EXPECT_TRUE(log.Has(c.logged, LK_INFO)) << Lines(log, "Stream #");
    if (c.refusal) {
      EXPECT_TRUE(log.Has(c.refusal, LK_WARNING)) << Lines(log, "OpenGL");
    }
    // The navy still is on the screen.
    const QWidget& video = *w->VideoWidget();
    const QRect middle = GlobalRect(video).adjusted(video.width() / 4, video.height() / 4, -video.width() / 4,
                                                    -video.height() / 4);
    QImage shown;
    EXPECT_TRUE(WaitFor([&] { return ColourShare(shown = OnScreen(middle), QColor(0, 0, 128), 6) > 0.95; }))
        << "the middle of the video is not navy: " << ColourShare(shown, QColor(0, 0, 128), 6);
    w->StopPreview(STOP_STOPPED);
  }
}

// Paused on the OpenGL engine, a menu or the About box over the picture goes: the part it
// covered shows the picture again, as the software engine shows it, without play going on.
TEST_F(FrmMainOpenGL, WhatCoveredThePausedPictureGoesAndThePictureComesBack) {
  fs::create_directories(dir);
  const fs::path avi = dir / "still.avi";
  // Colour bars over the whole frame: any stale part of a box or a menu differs from them.
  ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i smptehdbars=s=640x360:r=25:d=20 -c:v mpeg4 -q:v 2", avi));
  TPlayerWindow w;
  w->resize(900, 700);
  w.Play({avi.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.5; }));
  ASSERT_EQ(w->PW().video_engine(), VIDEO_ENGINE_OPENGL);
  w->actSwitchPlayPauseStatus()->trigger();
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused; }));
  const QWidget& video = *w->VideoWidget();
  const QRect area = GlobalRect(video);
  // The paused picture, once the screen holds still.
  QImage paused = OnScreen(area);
  ASSERT_TRUE(WaitFor([&] {
    QTest::qWait(100);
    const QImage now = OnScreen(area);
    const bool still = now == paused;
    paused = now;
    return still;
  }));

  struct TCover {
    const char* what;
    // Shows the cover over the video, calls covered(its global rectangle) while it is shown,
    // then closes it.
    std::function<void(const std::function<void(const QRect&)>&)> show;
  };
  const TCover covers[] = {
      {"the main menu",
       [&](const std::function<void(const QRect&)>& covered) {
         QMenu* menu = w->mainPopUpMenu();
         menu->popup(video.mapToGlobal(QPoint(video.width() / 3, video.height() / 4)));
         ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
         covered(menu->geometry());
         menu->hide();
       }},
      {"the About box",
       [&](const std::function<void(const QRect&)>& covered) {
         QRect box;
         QTimer poll;
         poll.setInterval(5);
         QObject::connect(&poll, &QTimer::timeout, [&] {
           auto* about = dynamic_cast<TfrmAbout*>(QApplication::activeModalWidget());
           if (!about || !about->isVisible()) return;
           poll.stop();
           covered(about->frameGeometry());
           about->accept();
         });
         poll.start();
         ShowAbout(w.w.get());
       }},
  };
  for (const TCover& c : covers) {
    SCOPED_TRACE(c.what);
    QRect part;  // of the video, in the video's area grabbed
    c.show([&](const QRect& global) {
      part = global.intersected(area).translated(-area.topLeft());
      ASSERT_FALSE(part.isEmpty()) << "not over the video";
      // On the screen over the picture before it goes.
      EXPECT_TRUE(WaitFor([&] { return SameShare(OnScreen(area).copy(part), paused.copy(part), 8) < 0.5; }));
    });
    ASSERT_FALSE(part.isEmpty());
    double same = 0;
    EXPECT_TRUE(WaitFor([&] {
      return (same = SameShare(OnScreen(area).copy(part), paused.copy(part), 8)) > 0.99;
    })) << "where it was, "
        << same << " of the picture shows";
    EXPECT_EQ(w->PlayerStatus(), psPaused);
  }
  w->StopPreview(STOP_STOPPED);
}

}  // namespace
}  // namespace zel::test
