// The one application object of the install test program, made by the first test that needs
// it. Each test file asking for its own would make a second one over the first.
#pragma once

#include <QApplication>

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "test_install";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
