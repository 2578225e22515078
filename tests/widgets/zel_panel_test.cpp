/*
 * Drives a panel widget and an image button with real Qt mouse events and direct setter calls,
 * then compares geometry, hit codes and pictures with exact expected values. Every test makes its
 * own widgets after calling TestApp(), since Qt needs an application object before a widget
 * exists. Within a test the steps build on each other: sizes, caption visibility, hover and
 * checked state carry over, so moving a step changes what later expectations see.
 */
#include "widgets/zel_panel.h"

#include <gtest/gtest.h>

#include <QTest>

#include "widgets/zel_image_button.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

TEST(ZelPanel, BorderSizeIsEvenAndTheCaptionCollapsesAndComesBack) {
  TestApp();
  QWidget parent;
  parent.resize(600, 400);
  TZELPanel panel(&parent);
  EXPECT_EQ(panel.size(), QSize(250, 150));
  panel.SetBorderSize(5);
  // An odd border size goes down to the even number below it, here 5 to 4.
  EXPECT_EQ(panel.BorderSize(), 4);
  panel.SetBorderSize(2);
  panel.Caption().SetHeight(16);
  panel.Caption().SetVisible(true);
  // The border is 2 on each side and the bar 16, so the client area starts at y = 2 + 16 = 18 and
  // measures 250 - 4 = 246 by 150 - 18 - 2 = 130.
  EXPECT_EQ(panel.contentsRect(), QRect(2, 18, 246, 130));
  int expands = 0;
  panel.OnExpand = [&](TZELPanel*) { ++expands; };
  parent.show();

  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(250 - 2 - 6, 2 + 8));  // the collapse button
  EXPECT_TRUE(panel.Collapsed());
  // What stays when collapsed is bar plus both borders: 16 + 2 + 2 = 20. The earlier height of 150
  // must return on expanding.
  EXPECT_EQ(panel.height(), 20);
  panel.SetCollapsed(false);
  EXPECT_FALSE(panel.Collapsed());
  EXPECT_EQ(panel.height(), 150);
  // OnExpand runs on collapsing too: the click and SetCollapsed(false) make two calls.
  EXPECT_EQ(expands, 2);
  // Growing a collapsed panel by code expands it; it never gets smaller than its frame and bar.
  panel.SetCollapsed(true);
  panel.resize(250, 90);
  EXPECT_FALSE(panel.Collapsed());
  panel.resize(250, 5);
  EXPECT_EQ(panel.height(), 20);

  // A 12-point caption font raises the bar to 24.
  QFont f = panel.Caption().Font();
  f.setPointSize(12);
  panel.Caption().SetFont(f);
  EXPECT_EQ(panel.Caption().Height(), 24);

  // With the caption hidden there is no button and a click on the frame toggles nothing.
  panel.Caption().SetVisible(false);
  EXPECT_TRUE(panel.ExpandButtonRect().isEmpty());
  panel.resize(250, 150);
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(250 - 2 - 6, 1));
  EXPECT_FALSE(panel.Collapsed());
}

TEST(ZelPanel, HitTestTable) {
  TestApp();
  // HitTest counts from the client area's corner, below border and bar, so y = -16 is the top row
  // of the bar and x = 246 the first column of the right border.
  TZELPanel panel;  // 250 x 150, border 2
  panel.Caption().SetHeight(16);
  panel.Caption().SetVisible(true);
  const QSize client = panel.contentsRect().size();  // 246 x 130
  struct TCase {
    bool canSize, canMove, up, down, left, right;
    QPoint p;  // client coordinates
    EPanelHit hit;
  };
  // The point stays valid for the whole table because size and caption don't change in the loop.
  const QPoint button = panel.ExpandButtonRect().center();
  const TCase cases[] = {
      // The player's side bar: only the right edge sizes.
      {true, true, false, false, false, true, {client.width(), 50}, phRight},
      {true, true, false, false, false, true, {client.width() - 1, 50}, phClient},
      {true, true, false, false, false, true, {0, 50}, phClient},
      {true, true, false, false, false, true, {100, -5}, phCaption},
      {true, false, false, false, false, true, {100, -5}, phClient},  // CanMove off: the bar does not move it
      {true, true, false, false, false, true, button, phMinButton},
      {true, true, true, false, false, false, {100, -16}, phTop},
      {true, true, false, false, false, false, {100, -16}, phCaption},
      {true, true, false, true, false, false, {100, client.height()}, phBottom},
      {true, true, false, false, false, false, {100, client.height()}, phCaption},
      {false, false, false, true, false, false, {100, client.height()}, phClient},
      {true, true, false, false, true, false, {-1, 50}, phLeft},
      {false, true, false, false, true, true, {-1, 50}, phClient},  // CanSize off
  };
  // The rows share one panel, so each sets all six switches and inherits nothing from the row
  // before.
  for (const TCase& c : cases) {
    panel.SetCanSize(c.canSize);
    panel.SetCanMove(c.canMove);
    panel.SizeableDirections().SetSdUp(c.up);
    panel.SizeableDirections().SetSdDown(c.down);
    panel.SizeableDirections().SetSdLeft(c.left);
    panel.SizeableDirections().SetSdRight(c.right);
    EXPECT_EQ(panel.HitTest(c.p), c.hit) << c.p.x() << "," << c.p.y();
  }
  // Caption hidden: the top edge sizes at y <= 0 when allowed.
  panel.Caption().SetVisible(false);
  panel.SetCanSize(true);
  panel.SizeableDirections().SetSdUp(true);
  EXPECT_EQ(panel.HitTest({100, 0}), phTop);
}

TEST(ZelPanel, DraggingTheRightEdgeSizesThePanel) {
  TestApp();
  QWidget parent;
  parent.resize(600, 400);
  TZELPanel panel(&parent);
  panel.SizeableDirections().SetSdRight(true);
  parent.show();
  // x = 249 is the last column of the 250 wide panel, inside its right border. Dragging 40 pixels
  // to 289 gives 290.
  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(249, 50));
  EXPECT_TRUE(panel.IsResizing());
  QTest::mouseMove(&panel, QPoint(289, 50));
  QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(289, 50));
  EXPECT_EQ(panel.width(), 290);
}

TEST(ZelImageButton, StateToPictureTable) {
  TestApp();
  TZelImageButton button;
  using P = EImageButtonPicture;
  for (P p : {P::Disabled, P::Checked, P::Unchecked, P::CheckedOver, P::UncheckedOver}) {
    QPixmap pix(32, 32);
    // Each picture has its own hue, so a single pixel tells which one was painted.
    pix.fill(QColor::fromHsv(static_cast<int>(p) * 60, 255, 255));
    button.SetPicture(p, pix);
  }
  button.show();
  int clicks = 0;
  button.OnClick = [&](TZelImageButton*) { ++clicks; };
  EXPECT_EQ(button.CurrentPicture(), P::Unchecked);
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(button.CurrentPicture(), P::CheckedOver);  // looks pressed
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(button.CurrentPicture(), P::UncheckedOver);
  EXPECT_EQ(clicks, 1);
  // Leaving is sent by hand to end the hover that the press began.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(button.CurrentPicture(), P::Unchecked);

  button.SetChecked(true);
  EXPECT_EQ(button.CurrentPicture(), P::Checked);
  QTest::mouseMove(&button, QPoint(5, 5));
  EXPECT_EQ(button.CurrentPicture(), P::CheckedOver);
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentPicture(), P::Disabled);
  button.SetChecked(false);
  EXPECT_EQ(button.CurrentPicture(), P::Disabled);
  button.setEnabled(true);
  // The uncheck made while disabled was kept, and so was the hover, so enabling shows both without
  // another mouse event.
  EXPECT_EQ(button.CurrentPicture(), P::UncheckedOver);
  // What is painted is the picture of the state.
  EXPECT_EQ(button.grab().toImage().pixelColor(16, 16),
            button.Picture(P::UncheckedOver).toImage().pixelColor(16, 16));
}

}  // namespace
}  // namespace zel
