#pragma once
// The one Qt application object of these tests.
#include <QApplication>

namespace zel {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "test_platform_qt";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

}  // namespace zel
