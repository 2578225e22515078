#pragma once
// The one application of the widget tests (offscreen platform) and small event helpers.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace zel {

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_widgets";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the shared dialog window outlives every test, and a QApplication torn
  // down among the static destructors would destroy it after Qt's thread data is gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// One wheel message of the given vertical angle delta over the middle of w.
inline void SendWheel(QWidget& w, int delta) {
  const QPointF pos(w.width() / 2.0, w.height() / 2.0);
  QWheelEvent e(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&w, &e);
}

}  // namespace zel
