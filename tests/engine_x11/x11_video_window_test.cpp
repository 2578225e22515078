// The software engine's pictures on an X11 display: a native window of their own, filled from
// shared memory, that the pointer's input passes through to the video widget, and that hands
// the pictures back to Qt while a widget is drawn over the video.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/qt/x11_video_window.h"
#include "support/playing_video_widget.h"
#include "support/state_wait.h"

namespace zel {
namespace {

using test::TestApp;
using test::TPlayingWidget;

// This suite is about X11: on a display, Qt's X11 platform rather than the test runs' default.
[[maybe_unused]] const bool x11_platform = [] {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  return true;
}();

bool OnX11() {
  TestApp();
  return QGuiApplication::platformName() == "xcb" && TX11VideoWindow::Supported();
}

// Runs Qt's events until done() holds, within the bound of a state wait.
bool WaitFor(const std::function<bool()>& done) {
  return test::WaitUntil(
      [&] {
        if (done()) return true;
        QTest::qWait(20);
        return false;
      },
      std::chrono::microseconds(0));
}

// Waits until the screen shows the back buffer; the pixels that differ at the end.
int ScreenAgainstTheBackBuffer(TPlayingWidget& f) {
  int differing = -1;
  WaitFor([&] { return (differing = f.DifferingFromTheBackBuffer(f.OnScreen())) == 0; });
  return differing;
}

struct TEventCount : QObject {
  QEvent::Type type;
  int count = 0;
  QPoint at;  // of the last mouse event
  explicit TEventCount(QEvent::Type t) : type(t) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != type) return false;
    ++count;
    if (type == QEvent::MouseButtonPress) at = static_cast<QMouseEvent*>(e)->position().toPoint();
    return false;
  }
};

TEST(X11VideoWindow, PicturesGoToTheScreenWithoutQtPaintingThem) {
  if (!OnX11()) GTEST_SKIP() << "needs an X11 display with shared memory";
  TPlayingWidget f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  TEventCount paints(QEvent::Paint);
  f.widget->installEventFilter(&paints);
  f.Start();
  f.Play(3);
  ASSERT_TRUE(WaitFor([&] { return f.widget->PresentsDirectly(); }));
  EXPECT_EQ(ScreenAgainstTheBackBuffer(f), 0);

  paints.count = 0;
  f.Play(5);
  EXPECT_EQ(paints.count, 0) << "Qt painted pictures that went to their own window";
  EXPECT_EQ(ScreenAgainstTheBackBuffer(f), 0);
  // The engine drew them where the server reads them from: no copy of a picture only shown.
  EXPECT_FALSE(f.Engine().BackBuffer().own_buffer());

  // Only the picture's area goes for a new picture; a new pad colour goes whole.
  f.window->Setpad_color(0x00FF00);
  f.Play(3);
  EXPECT_EQ(ScreenAgainstTheBackBuffer(f), 0);
  EXPECT_EQ(f.OnScreen().pixel(2, 90) & 0xFFFFFF, 0x00FF00u);

  // Paused, a window comes over the video and goes: the picture is there again at once.
  {
    QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setAutoFillBackground(true);
    QPalette p = cover.palette();
    p.setColor(QPalette::Window, Qt::blue);
    cover.setPalette(p);
    cover.setGeometry(QRect(f.widget->mapToGlobal(QPoint()), f.widget->size()));
    cover.show();
    ASSERT_TRUE(WaitFor([&] { return (f.OnScreen().pixel(200, 90) & 0xFFFFFF) == 0x0000FFu; }))
        << "the cover never showed";
  }
  EXPECT_EQ(ScreenAgainstTheBackBuffer(f), 0);
  f.widget->removeEventFilter(&paints);
}

TEST(X11VideoWindow, ThePointerReachesTheVideoWidgetThroughThePicturesWindow) {
  if (!OnX11()) GTEST_SKIP() << "needs an X11 display with shared memory";
  ASSERT_EQ(test::RunCommand("command -v xdotool >/dev/null && echo yes"), "yes\n") << "xdotool is missing";
  TPlayingWidget f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  f.Start();
  f.Play(3);
  ASSERT_TRUE(WaitFor([&] { return f.widget->PresentsDirectly(); }));
  ASSERT_EQ(ScreenAgainstTheBackBuffer(f), 0);

  TEventCount presses(QEvent::MouseButtonPress);
  f.widget->installEventFilter(&presses);
  const QPoint at = f.widget->mapToGlobal(QPoint(200, 90));
  int status = 0;
  const std::string out = test::RunCommand(
      "xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(WaitFor([&] { return presses.count > 0; })) << "the press never reached the video widget";
  EXPECT_EQ(presses.at, QPoint(200, 90));
  f.widget->removeEventFilter(&presses);
}

// Whether the screen shows the clip's first picture where the engine places it: frame 0, its
// number all black bits across the top half, its bottom half white (each whole second's is).
bool ShowsTheFirstPicture(TPlayingWidget& f) {
  const QImage screen = f.OnScreen().convertToFormat(QImage::Format_RGB32);
  const TRect v = f.Engine().GetViewport();
  if (v.IsEmpty() || v.Right > screen.width() || v.Bottom > screen.height()) return false;
  const auto grey = [](QRgb p, int low, int high) {
    return qGreen(p) >= low && qGreen(p) <= high && std::abs(qRed(p) - qGreen(p)) <= 24 &&
           std::abs(qBlue(p) - qGreen(p)) <= 24;
  };
  for (int c = 0; c < 16; ++c)
    if (!grey(screen.pixel(v.Left + (2 * c + 1) * v.Width() / 32, v.Top + v.Height() / 4), 0, 64))
      return false;
  return grey(screen.pixel(v.Left + v.Width() / 2, v.Top + 3 * v.Height() / 4), 192, 255);
}

// A widget beside the video that is painted with every frame of the window, each paint taking
// 30 ms of the clock once it runs: a window as slow to paint as the player's own can be at a
// start, whose title, lists and controls change with it.
struct TSlowNeighbour : QWidget {
  std::function<void()> on_paint;
  bool busy = true;
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::darkGreen);
    if (on_paint) on_paint();
    if (busy) update();
  }
};

// The clock of a start runs from its first picture: that picture must be on the screen by then,
// or it stays there less than its time. Qt shows what the video widget paints only with the rest
// of its window, once all of it is painted; the picture's own window shows it as it is sent.
TEST(X11VideoWindow, TheFirstPictureIsOnTheScreenWhenTheClockStartsFromIt) {
  if (!OnX11()) GTEST_SKIP() << "needs an X11 display with shared memory";
  QWidget frame;
  frame.resize(560, 180);
  frame.show();
  TPlayingWidget f(&frame);
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  TSlowNeighbour slow;
  slow.setParent(&frame);
  slow.setGeometry(400, 0, 160, 180);
  slow.show();

  // The clock moves only while the window paints, once the start let it run.
  double seen_at = NAN;  // the clock when the screen first showed the first picture
  const auto look = [&] {
    if (std::isnan(seen_at) && ShowsTheFirstPicture(f)) seen_at = f.clock->Now();
  };
  slow.on_paint = [&] {
    // Between the video widget's paint and the window's flush to the screen.
    look();
    if (std::isnan(seen_at) && f.Engine().Played_Frames() > 0 && !f.window->StartHeld()) {
      ASSERT_TRUE(f.clock->Advance(0.03));
    }
  };
  const double start = f.clock->Now();
  f.Start();
  EXPECT_TRUE(WaitFor([&] {
    look();
    return !std::isnan(seen_at);
  })) << "the first picture never showed";
  slow.busy = false;
  EXPECT_EQ(seen_at - start, 0.0) << "the clock ran " << seen_at - start
                                  << " s before the first picture was on the screen";
  EXPECT_EQ(f.Engine().Played_Frames(), 1);
  EXPECT_TRUE(f.widget->PresentsDirectly());
}

// Pixels of the overlay's rectangle on the screen that are not the back buffer under half-opaque
// blue; and the pixels outside it that differ from the back buffer.
struct TBlend {
  int wrong_inside = 0, wrong_outside = 0;
};
TBlend BlueOverTheBackBuffer(TPlayingWidget& f, const QRect& overlay) {
  const QImage screen = f.OnScreen().convertToFormat(QImage::Format_RGB32);
  const TZelPictureBase& back = f.Engine().BackBuffer().FPicture;
  TBlend out;
  for (int y = 0; y < std::min(screen.height(), back.height); ++y)
    for (int x = 0; x < std::min(screen.width(), back.width); ++x) {
      const QRgb s = screen.pixel(x, y);
      const uint8_t* b = back.data[0] + size_t(y) * back.linesize[0] + size_t(x) * 4;  // B, G, R
      if (!overlay.contains(x, y)) {
        out.wrong_outside += (s & 0xFFFFFF) != (uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
        continue;
      }
      const auto near = [](int got, int want) { return std::abs(got - want) <= 3; };
      const int a = 128;
      out.wrong_inside +=
          !(near(qRed(s), b[2] * (255 - a) / 255) && near(qGreen(s), b[1] * (255 - a) / 255) &&
            near(qBlue(s), (b[0] * (255 - a) + 255 * a) / 255));
    }
  return out;
}

TEST(X11VideoWindow, QtPaintsThePicturesWhileAWidgetIsOverTheVideo) {
  if (!OnX11()) GTEST_SKIP() << "needs an X11 display with shared memory";
  QWidget frame;
  frame.resize(400, 240);
  frame.show();
  TPlayingWidget f(&frame);
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  // A half-opaque bar of the same window, below the video for now.
  QLabel bar(&frame);
  bar.setStyleSheet("QLabel { background: rgba(0, 0, 255, 128); }");
  bar.setGeometry(0, 190, 100, 40);
  bar.show();
  f.widget->WatchOverlay(&bar);
  f.Start();
  f.Play(3);
  ASSERT_TRUE(WaitFor([&] { return f.widget->PresentsDirectly(); }));
  ASSERT_EQ(ScreenAgainstTheBackBuffer(f), 0);

  // Paused, the bar slides over the video: the picture shows through it.
  const QRect over(150, 70, 100, 40);
  bar.move(over.topLeft());
  bar.raise();
  EXPECT_FALSE(f.widget->PresentsDirectly());
  TBlend blend;
  EXPECT_TRUE(WaitFor([&] {
    blend = BlueOverTheBackBuffer(f, over);
    return blend.wrong_inside == 0 && blend.wrong_outside == 0;
  })) << blend.wrong_inside
      << " pixels under the bar and " << blend.wrong_outside << " beside it are wrong";
  // Playing on under the bar.
  f.Play(3);
  EXPECT_FALSE(f.widget->PresentsDirectly());
  EXPECT_TRUE(f.Engine().BackBuffer().own_buffer());
  EXPECT_TRUE(WaitFor([&] {
    blend = BlueOverTheBackBuffer(f, over);
    return blend.wrong_inside == 0 && blend.wrong_outside == 0;
  })) << blend.wrong_inside
      << " pixels under the bar and " << blend.wrong_outside << " beside it are wrong";

  // Gone again: the pictures go to their own window.
  bar.move(0, 190);
  EXPECT_TRUE(WaitFor([&] { return f.widget->PresentsDirectly(); }));
  EXPECT_EQ(ScreenAgainstTheBackBuffer(f), 0);

  // A child of the video widget shown over it, as the verdict over a drag, does the same.
  QLabel verdict(f.widget.get());
  verdict.setGeometry(over);
  verdict.setStyleSheet("QLabel { background: rgba(0, 0, 255, 128); }");
  verdict.show();
  EXPECT_FALSE(f.widget->PresentsDirectly());
  EXPECT_TRUE(WaitFor([&] {
    blend = BlueOverTheBackBuffer(f, over);
    return blend.wrong_inside == 0 && blend.wrong_outside == 0;
  })) << blend.wrong_inside
      << " pixels under the label and " << blend.wrong_outside << " beside it are wrong";
  verdict.hide();
  EXPECT_TRUE(WaitFor([&] { return f.widget->PresentsDirectly(); }));
  f.Play(2);
  EXPECT_EQ(ScreenAgainstTheBackBuffer(f), 0);
}

}  // namespace
}  // namespace zel
