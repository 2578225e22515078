#pragma once
// Pictures of widgets compared with committed references: the widget drawn at a device pixel
// ratio, and the share of pixels that differ by more than the rounding of antialiased edges.
// Setting ZEL_WRITE_WIDGET_REFERENCES writes this run's pictures as the references instead.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace zel {

// The widget as drawn at a device pixel ratio, in RGB32 of scale times its size.
inline QImage RenderAtScale(QWidget& w, qreal scale) {
  QImage image((QSizeF(w.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  w.render(&image);
  image.setDevicePixelRatio(1);
  return image.convertToFormat(QImage::Format_RGB32);
}

inline double DifferingPixelShare(const QImage& a, const QImage& b) {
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

// Compares image with tests/data/<folder>/<name> (at most 1 % of the pixels differing). A
// differing picture is saved in the temporary folder's <folder>-look for a look.
inline void ExpectMatchesReferenceIn(const QImage& image, const QString& folder, const QString& name) {
  const QString refDir = QString::fromStdString(ZEL_TEST_DATA) + "/" + folder;
  if (std::getenv("ZEL_WRITE_WIDGET_REFERENCES")) {
    QDir().mkpath(refDir);
    ASSERT_TRUE(image.save(refDir + "/" + name));
    return;
  }
  const QImage reference(refDir + "/" + name);
  ASSERT_FALSE(reference.isNull()) << "missing reference " << name.toStdString();
  const double share = DifferingPixelShare(image, reference.convertToFormat(QImage::Format_RGB32));
  const QString outDir = QDir::tempPath() + "/" + folder + "-look";
  if (share > 0.01) {
    QDir().mkpath(outDir);
    image.save(outDir + "/" + name);
  }
  EXPECT_LE(share, 0.01) << name.toStdString() << " differs from its reference; this run's is in "
                         << outDir.toStdString();
}

}  // namespace zel
