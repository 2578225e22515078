#pragma once
// The one Qt application object of the player tests (widgets run on the offscreen platform).
#include <QApplication>

namespace zel {

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_player";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's font caches outlive a static application object's destructor and
  // would show up as leaks under the sanitizer.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace zel
