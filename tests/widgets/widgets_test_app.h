#pragma once
// The one application of the widget tests (offscreen platform) and small event helpers.

#include <QApplication>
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

}  // namespace zel
