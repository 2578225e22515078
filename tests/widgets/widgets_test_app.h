#pragma once
// The one application of the widget tests (offscreen platform) and small event helpers.

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWheelEvent>
#include <QWidget>

namespace zel {

// Made on first use; ended, with the shared dialog window, when the tests are done.
QApplication& TestApp();

// One wheel message of the given vertical angle delta over the middle of w.
inline void SendWheel(QWidget& w, int delta) {
  const QPointF pos(w.width() / 2.0, w.height() / 2.0);
  QWheelEvent e(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&w, &e);
}

// The widget as drawn at a device pixel ratio, in RGB32 of scale times its size.
QImage Render(QWidget& w, qreal scale);

// Share of pixels whose channels differ by more than a rounding of antialiased edges.
double DifferingShare(const QImage& a, const QImage& b);

// Compares image with the committed reference tests/data/widgets/<name> (share of differing
// pixels at most 1 %), or writes it there when ZEL_WRITE_WIDGET_REFERENCES is set. A differing
// picture is saved in the temporary folder's widgets-look for a look.
void ExpectMatchesReference(const QImage& image, const QString& name);

}  // namespace zel
