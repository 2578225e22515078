// A screen smaller than the window's least size, in device-independent pixels: a 1600 by 1000
// screen at a scale factor of 2 is 800 by 500. The window, maximised too, keeps its control bar
// and its side bar's buttons on the screen. The player_window_small_screen entry runs these on
// such a screen (the offscreen platform's configuration in tests/data), the
// player_window_short_screen entries on X servers of 1366 by 768 and 1280 by 720 at a scale
// factor of 2 under a window manager's frame; on a larger screen they have nothing to show and
// skip.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <string>

#include "player/windows/frm_settings.h"

#include "window_test_support.h"

namespace zel::test {
namespace {

// The widget's bounds on the screen.
QRect OnScreen(const QWidget& w) {
  return QRect(w.mapToGlobal(QPoint(0, 0)), w.size());
}

TEST(FrmMainSmallScreen, TheWindowAndItsBarsFitTheScreen) {
  TestApp();
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  if (available.width() >= TfrmMain::kMinWidth && available.height() >= TfrmMain::kMinHeight)
    GTEST_SKIP() << "the screen holds the window's least size";
  FreshStore();
  TWindow w;
  EXPECT_TRUE(available.contains(w->frameGeometry())) << "placed at its start";
  EXPECT_LE(w->minimumWidth() + w->frameGeometry().width() - w->width(), available.width());
  EXPECT_LE(w->minimumHeight() + w->frameGeometry().height() - w->height(), available.height());

  w->showMaximized();
  ASSERT_TRUE(WaitFor([&] { return w->isMaximized() && w->frameGeometry().height() <= available.height(); }))
      << "maximised to " << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " on "
      << available.width() << "x" << available.height();
  auto* bar = w->findChild<QWidget*>("pnlTimeControl");
  auto* play = w->findChild<QWidget*>("btnPlay");
  ASSERT_TRUE(bar && play);
  EXPECT_TRUE(available.contains(OnScreen(*bar)));
  EXPECT_TRUE(available.contains(OnScreen(*play)));

  // The side bar's buttons, the side bar shown and pinned.
  w->actShowSidePanelExecute(true);
  auto* sideButtons = w->findChild<QWidget*>("pnlSideBarButtons");
  ASSERT_TRUE(sideButtons);
  ASSERT_TRUE(WaitFor([&] { return sideButtons->isVisible(); }));
  EXPECT_TRUE(available.contains(OnScreen(*sideButtons)));
}

// What a command prints, or nothing when it fails.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

std::string XId(const QWidget& w) {
  return "0x" + QString::number(w.winId(), 16).toStdString();
}

// Tells a frame of top screen pixels above a window, as a window manager does once it has
// framed the window.
void TellFrame(const QWidget& w, int top) {
  ASSERT_EQ(std::system(("xprop -id " + XId(w) + " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS '0, 0, " +
                         std::to_string(top) + ", 0'")
                            .c_str()),
            0);
}

// The least size the window manager reads (WM_NORMAL_HINTS), in the screen's pixels.
QSize HintedLeast(const QWidget& w) {
  const QString hints = QString::fromStdString(Output("xprop -id " + XId(w) + " WM_NORMAL_HINTS"));
  const auto m = QRegularExpression(QStringLiteral("minimum size: (\\d+) by (\\d+)")).match(hints);
  return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// A window manager's title bar of 20 screen pixels on an X screen too short for the window's
// least size at a scale factor of 2 (683 by 384 on 1366 by 768): the window's least size and
// its size leave the frame room on the screen, and the settings window's buttons are in reach.
TEST(FrmMainSmallScreen, UnderAFrameTheWindowAndTheSettingsWindowFitTheScreen) {
  TestApp();
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "the frame is told on X11";
  QScreen& screen = *QGuiApplication::primaryScreen();
  const QRect available = screen.availableGeometry();
  if (available.width() >= TfrmMain::kMinWidth && available.height() >= TfrmMain::kMinHeight)
    GTEST_SKIP() << "the screen holds the window's least size";
  const qreal ratio = screen.devicePixelRatio();
  const QSize pixels = (QSizeF(screen.geometry().size()) * ratio).toSize();
  constexpr int kTitleBar = 20;  // screen pixels
  // The window manager tells frames in a property of each window.
  ASSERT_EQ(std::system("xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _NET_FRAME_EXTENTS"), 0);
  FreshStore();
  TWindow w;
  ASSERT_TRUE(WaitFor([&] { return w->isVisible() && HintedLeast(*w.w).isValid(); }));
  TellFrame(*w.w, kTitleBar);
  ASSERT_TRUE(WaitFor([&] { return w->windowHandle()->frameMargins().top() * ratio >= kTitleBar; }))
      << "Qt reads the frame";
  const int frame = w->windowHandle()->frameMargins().top();
  EXPECT_TRUE(WaitFor([&] { return HintedLeast(*w.w).height() + kTitleBar <= pixels.height(); }))
      << "least size " << HintedLeast(*w.w).width() << "x" << HintedLeast(*w.w).height() << " on a screen of "
      << pixels.width() << "x" << pixels.height();
  EXPECT_LE(w->minimumHeight() + frame, available.height());
  EXPECT_LE(w->height() + frame, available.height());
  EXPECT_LE(w->width(), available.width());
  // The window sits below its title bar, the frame on the screen.
  EXPECT_TRUE(WaitFor([&] { return available.contains(w->geometry().marginsAdded(w->windowHandle()->frameMargins())); }))
      << "window at " << w->geometry().y() << " under a frame of " << frame;

  // The settings window opened from the menu: it and the frame fit the screen, and its buttons
  // show within it.
  QSize settings;
  QRect inside, ok, cancel;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* s = dynamic_cast<TfrmSettings*>(QApplication::activeModalWidget());
    if (!s || !s->isVisible()) return;
    poll.stop();
    settings = s->size();
    inside = s->rect();
    for (auto [name, place] : {std::pair{"btOk", &ok}, std::pair{"btCancel", &cancel}})
      if (auto* b = s->findChild<QPushButton*>(QLatin1String(name)); b && b->isVisible())
        *place = QRect(b->mapTo(s, QPoint(0, 0)), b->size());
    s->reject();
  });
  poll.start();
  w.w->findChild<QAction*>(QStringLiteral("mnSettings"), Qt::FindDirectChildrenOnly)->trigger();
  ASSERT_TRUE(settings.isValid()) << "the settings window did not show";
  EXPECT_LE(settings.height() + frame, available.height())
      << "settings window " << settings.width() << "x" << settings.height() << " on " << available.width() << "x"
      << available.height();
  EXPECT_LE(settings.width(), available.width());
  EXPECT_TRUE(ok.isValid() && inside.contains(ok)) << "OK at " << ok.y() << ", " << ok.height() << " high";
  EXPECT_TRUE(cancel.isValid() && inside.contains(cancel));
}

}  // namespace
}  // namespace zel::test
