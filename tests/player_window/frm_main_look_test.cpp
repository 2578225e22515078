// The main window's look at the running scale factor (1, and 2 in a second run): a grab of the
// whole window compared with the committed reference, and no text cut short.
// ZEL_UPDATE_REFERENCES=1 writes the references instead (look at them before committing).

#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>
#include <cstdlib>
#include <string>

#include "player/main_window/frm_main.h"
#include "window_test_support.h"

namespace zel {
namespace {

using namespace test;

// Pixels whose colour differs by more than 48 in a channel; font hinting moves a few.
int DifferingPixels(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      n += std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
           std::abs(qBlue(p) - qBlue(q)) > 48;
    }
  return n;
}

TEST(FrmMainLook, TheWindowMatchesItsReferenceWithNoTextCutShort) {
  FreshStore();
  TWindow w;
  QTest::qWait(50);
  const QImage grab = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int scale = qRound(w->devicePixelRatioF());
  ASSERT_EQ(grab.size(), QSize(800, 565) * scale);

  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width())
        << l->objectName().toStdString();
  }
  for (QToolButton* b : w->findChildren<QToolButton*>()) {
    if (!b->isVisible()) continue;
    EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();  // every button has artwork
    EXPECT_GE(b->width(), b->iconSize().width()) << b->objectName().toStdString();
  }
  // The video area is black between the bars, around the central button.
  const QPoint beside = w->VideoWidget()->mapTo(w.w.get(), QPoint(8, w->VideoWidget()->height() / 2)) * scale;
  EXPECT_EQ(grab.pixel(beside) & 0xFFFFFF, 0u);

  const std::string reference =
      std::string(ZEL_SOURCE_DIR) + "/tests/data/player/main_window_scale" + std::to_string(scale) + ".png";
  if (std::getenv("ZEL_UPDATE_REFERENCES")) {
    ASSERT_TRUE(grab.save(QString::fromStdString(reference)));
    GTEST_SKIP() << "reference written: " << reference;
  }
  QImage expected(QString::fromStdString(reference));
  ASSERT_FALSE(expected.isNull()) << reference;
  expected = expected.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(expected.size(), grab.size());
  const int differing = DifferingPixels(grab, expected);
  EXPECT_LE(differing, grab.width() * grab.height() / 100)
      << differing << " pixels differ from " << reference;
  if (differing > grab.width() * grab.height() / 100)
    grab.save(
        QString::fromStdString(std::string(std::getenv("ZEL_TEST_ROOT")) + "/../main_window_actual.png"));
}

}  // namespace
}  // namespace zel
