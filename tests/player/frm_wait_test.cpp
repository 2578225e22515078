/*
 * Pins where two waiting windows stand over the main window, how the progress bar follows its
 * records, and how both windows look. Placement is measured against the main window's frame, not
 * its client area. The progress test is one sequence on one window: its steps build on the state
 * left by earlier calls, so they cannot be freely reordered. The picture test shows neither
 * window; it fills, sizes and renders them.
 */
#include "player/windows/frm_wait.h"

#include <gtest/gtest.h>

#include <QImage>

#include "support/look_reference.h"
#include "qt_test_app.h"
#include "widgets/zel_track_bar.h"

namespace zel {
namespace {

TEST(FrmWait, CentredOnTheMainWindow) {
  // Half the spare space goes to each side: (801 - 203) / 2 = 299 and (601 - 69) / 2 = 266.
  EXPECT_EQ(CentredTopLeft(QRect(100, 50, 801, 601), QSize(203, 69)), QPoint(100 + 299, 50 + 266));
  // A window larger than its owner gives negative space: (100 - 201) / 2 is -50 and (100 - 101) /
  // 2 is 0.
  EXPECT_EQ(CentredTopLeft(QRect(0, 0, 100, 100), QSize(201, 101)), QPoint(-50, 0));  // toward zero

  TestApp();
  QWidget main;
  main.setGeometry(200, 100, 800, 600);
  main.show();
  TfrmWaitWhileLoading wait(&main);
  EXPECT_TRUE(wait.windowFlags() & Qt::FramelessWindowHint);
  wait.ShowCentred();
  EXPECT_TRUE(wait.isVisible());
  EXPECT_EQ(wait.Caption()->text(), "Please wait ...");
  const QRect f = main.frameGeometry();
  EXPECT_EQ(wait.pos(),
            QPoint(f.left() + (f.width() - wait.width()) / 2, f.top() + (f.height() - wait.height()) / 2));
}

TEST(FrmWait, SimpleProgressFollowsItsRecords) {
  TestApp();
  QWidget main;
  main.setGeometry(200, 100, 800, 600);
  main.show();
  TfrmSimpleProgress p(&main);
  p.ShowAbove("Adding files to playlist, please wait ...", 70);
  const QRect f = main.frameGeometry();
  // The window's bottom edge, not its top, lies 70 pixels above the frame's.
  EXPECT_EQ(p.y() + p.height(), f.top() + f.height() - 70);
  EXPECT_EQ(p.x(), f.left() + (f.width() - p.width()) / 2);
  EXPECT_EQ(p.Label1()->text(), "Adding files to playlist, please wait ...");
  EXPECT_EQ(p.Bar()->Max(), 1);
  EXPECT_EQ(p.Bar()->Position(), 0);

  p.Progress(0, 0, 30, 120);
  EXPECT_EQ(p.Bar()->Max(), 120);
  EXPECT_EQ(p.Bar()->Position(), 30);
  EXPECT_FALSE(p.ErrorState());
  p.Progress(7, 0, 90, 100);  // another stage: nothing changes
  EXPECT_EQ(p.Bar()->Max(), 120);
  EXPECT_EQ(p.Bar()->Position(), 30);
  p.Progress(0, 1, 31, 120);
  EXPECT_TRUE(p.ErrorState());
  p.Progress(0, 0, 5, 0);  // nothing to measure: an empty bar
  EXPECT_EQ(p.Bar()->Position(), 0);
  EXPECT_GT(p.Bar()->Max(), 0);
  (void)p.grab().toImage();  // paints without dividing by zero
  // A position past the maximum is held at it: 3 of 2 shows as 2.
  p.Progress(0, 0, 3, 2);
  EXPECT_EQ(p.Bar()->Position(), 2);
  p.HideProgress();
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(p.Bar()->Position(), 0);
}

// Both windows at scale factors 1 and 2 against committed pictures; their texts are not cut.
TEST(FrmWait, Looks) {
  TestApp();
  QWidget main;
  main.setGeometry(0, 0, 800, 600);
  TfrmWaitWhileLoading wait(&main);
  TfrmSimpleProgress progress(&main);
  progress.Label1()->setText("Adding files to playlist, please wait ...");
  progress.Progress(0, 0, 30, 120);
  for (QWidget* w : {static_cast<QWidget*>(&wait), static_cast<QWidget*>(&progress)}) {
    // The windows are never shown, so style and size must be settled here before labels are
    // measured.
    w->ensurePolished();
    w->adjustSize();
    for (QLabel* l : w->findChildren<QLabel*>())
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    for (const int scale : {1, 2}) {
      const QString file = QStringLiteral("%1@%2x.png").arg(w->objectName()).arg(scale);
      SCOPED_TRACE(file.toStdString());
      const QImage image = RenderAtScale(*w, scale);
      ASSERT_EQ(image.size(), w->size() * scale);
      ExpectMatchesReferenceIn(image, QStringLiteral("player"), file);
    }
  }
}

}  // namespace
}  // namespace zel
