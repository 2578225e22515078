// A screen smaller than the window's least size, in device-independent pixels: a 1600 by 1000
// screen at a scale factor of 2 is 800 by 500. The window, maximised too, keeps its control bar
// and its side bar's buttons on the screen. The player_window_small_screen entry runs these on
// such a screen (the offscreen platform's configuration in tests/data); on a larger one they
// have nothing to show and skip.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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

}  // namespace
}  // namespace zel::test
