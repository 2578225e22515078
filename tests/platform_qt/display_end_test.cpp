// Qt's warning of the display's end runs the program's answer on the window thread, before Qt
// ends the process; on any other thread it asks for the close as a termination signal does and
// never returns to Qt, which would end the process there in the middle of the window's work.
#include "platform/qt/display_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/state_wait.h"

namespace zel {
namespace {

TEST(DisplayEnd, QtsWarningsOfTheDisplaysEndAreKnownAndNoOthers) {
  const struct {
    const char* Text;
    bool End;
  } cases[] = {
      {"The X11 connection broke (error 1). Did the X11 server die?", true},  // the event loop's
      {"The X11 connection broke: I/O error (code 1)", true},                 // a driver's call on Xlib
      {"The Wayland connection broke. Did the Wayland compositor die?", true},
      {"The Wayland connection experienced a fatal error: Broken pipe", true},
      {"QXcbConnection: XCB error: 3 (BadWindow), sequence: 1, resource id: 2", false},
      {"qt.qpa.xcb: could not connect to display :99", false},
      {"Warning: The X11 connection broke", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDisplayEndWarning(c.Text), c.End) << c.Text;
}

TEST(DisplayEnd, TheWarningOnTheWindowThreadRunsTheAnswerAndNoOtherMessageDoes) {
  int answered = 0;
  AnswerTheDisplaysEnd([&answered] { ++answered; });
  qWarning("QXcbConnection: XCB error: 3 (BadWindow), sequence: 1, resource id: 2");
  EXPECT_EQ(answered, 0);
  qWarning("The X11 connection broke (error %d). Did the X11 server die?", 1);
  EXPECT_EQ(answered, 1);
  AnswerTheDisplaysEnd(nullptr);
  qWarning("The X11 connection broke (error %d). Did the X11 server die?", 1);
  EXPECT_EQ(answered, 1);
}

// In a process of its own: the close is asked for by a signal, which ends it.
TEST(DisplayEnd, TheWarningOnAnotherThreadAsksForTheCloseAndNeverReturnsToQt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        AnswerTheDisplaysEnd([] { std::_Exit(3); });  // the answer runs on the window thread only
        std::thread driver([] {
          qWarning("The X11 connection broke: I/O error (code %d)", 1);
          std::_Exit(4);  // Qt would end the process here
        });
        // The signal ends the process long before this.
        test::WaitUntil([] { return false; }, std::chrono::milliseconds(20));
        std::_Exit(5);
      },
      ::testing::KilledBySignal(SIGTERM), "The X11 connection broke: I/O error");
}

}  // namespace
}  // namespace zel
