#include "widgets_test_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "widgets/generic_dialog.h"

namespace zel {

namespace {

QApplication* app = nullptr;

// Ends the application before the static destructors run: Qt's thread data is gone by then.
class TWidgetsEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    if (!app) return;
    delete &GenericDialog();
    delete app;
    app = nullptr;
  }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new TWidgetsEnvironment);

}  // namespace

QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_widgets";
  static char* argv[] = {name, nullptr};
  if (!app) app = new QApplication(argc, argv);
  return *app;
}

QImage Render(QWidget& w, qreal scale) {
  QImage image((QSizeF(w.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  w.render(&image);
  image.setDevicePixelRatio(1);
  return image.convertToFormat(QImage::Format_RGB32);
}

double DifferingShare(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1.0;
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max(
          {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      if (d > 40) ++differing;
    }
  return double(differing) / (a.width() * a.height());
}

void ExpectMatchesReference(const QImage& image, const QString& name) {
  const QString refDir = QString::fromStdString(ZEL_TEST_DATA + "/widgets");
  if (std::getenv("ZEL_WRITE_WIDGET_REFERENCES")) {
    ASSERT_TRUE(image.save(refDir + "/" + name));
    return;
  }
  const QImage reference(refDir + "/" + name);
  ASSERT_FALSE(reference.isNull()) << "missing reference " << name.toStdString();
  const double share = DifferingShare(image, reference.convertToFormat(QImage::Format_RGB32));
  const QString outDir = QDir::tempPath() + "/widgets-look";
  if (share > 0.01) {
    QDir().mkpath(outDir);
    image.save(outDir + "/" + name);
  }
  EXPECT_LE(share, 0.01) << name.toStdString() << " differs from its reference; this run's is in "
                         << outDir.toStdString();
}

}  // namespace zel
