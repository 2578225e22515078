// The user's stop, pause or close while the end of a clip waits for a long list's load, in the
// real player under X. The player plays first.mp4 and second.mp4; a second start hands over a
// text list of 650,000 lines; once the load runs, first.mp4 is sent to its last seconds and ends
// during the load, and the player reads "Stopped". Then the desktop's media controls (bus calls
// on a private session bus) stop or pause it, or the window closes. Once the load has ended,
// second.mp4 has not started by itself: the player stays as the user left it, and Play starts
// the item that was current, first.mp4, again. The close ends the player during the load, with
// nothing more played.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "player_run.h"
#include "support/desktop_controls.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The bus tools run through QProcess, which wants an application.
void BusApp() {
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// The lines of the list handed over. The sanitizers' builds run the player several times slower,
// and the whole list loaded there for longer than the bound of a state wait: a third of it still
// loads for as long as the steps below take there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kListLines = 200000;
#else
constexpr int kListLines = 650000;
#endif

TEST(UserDuringLoadRun, AStopPauseOrCloseWhileAClipsEndWaitsForTheLoadStartsNoNextItem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  BusApp();
  TDesktopControls desktop;
  ASSERT_TRUE(desktop.buses.Ok());
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "user during load";
  fs::create_directories(dir);
  // A clip of ten minutes, sent to its end once the load runs; two of two seconds.
  const std::pair<const char*, const char*> clips[] = {
      {"first.mp4", "long.mkv"}, {"second.mp4", "a.mkv"}, {"l.mp4", "a.mkv"}};
  for (const auto& [name, clip] : clips)
    if (!fs::exists(dir / name)) fs::create_hard_link(Clip(clip), dir / name);
  const std::string first = (dir / "first.mp4").string(), second = (dir / "second.mp4").string();
  const std::string list = (dir / "long.txtqar").string();
  {
    std::ofstream out(list);
    for (int i = 0; i < kListLines; ++i) out << "l.mp4\n";  // short lines: a list of more than 4 MiB is not read
  }
  const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system",
                                        "DBUS_SESSION_BUS_ADDRESS=" + desktop.address.toStdString()};
  const auto property = [&](const char* name) { return desktop.Property(name); };
  for (const char* command : {"Stop", "Pause", "Close"}) {
    SCOPED_TRACE(command);
    fs::remove_all(LogFolder());
    TRun run = StartHeld({first, second}, env);
    ASSERT_NE(run.pid, -1);
    ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + first + "'"));
    TRun handing = Start({list}, "", kNoBuses);
    ASSERT_NE(handing.pid, -1);
    EXPECT_EQ(Wait(handing), 0);
    // The load runs (the desktop may not start a play meanwhile): first.mp4 ends during it, its
    // end waits, and the player reads "Stopped".
    ASSERT_TRUE(WaitUntil([&] { return property("CanPlay") == "b false"; }, milliseconds(100)));
    desktop.Playerctl({"position", "597"});
    ASSERT_TRUE(WaitUntil([&] { return property("PlaybackStatus") == "s \"Stopped\""; }, milliseconds(100)));
    ASSERT_EQ(property("CanPlay"), "b false") << "the load had ended before the clip";
    ASSERT_FALSE(Holds(LogLines(CrashLog(run)), "Playing file: '" + second + "'"));

    if (std::string(command) == "Close") {
      const int status = WaitAtMost(run);  // a held player closes its window when its input ends
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0);
      const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
      EXPECT_TRUE(Holds(lines, "Loading stopped, the window is closing") ||
                  Holds(lines, "Sources not read to their end, the window is closing"))
          << "the close did not come during the load";
      EXPECT_FALSE(Holds(lines, "Playing file: '" + second + "'")) << "the next item started";
      EXPECT_EQ(Count(lines, "Playing file: '" + first + "'"), 1);
      continue;
    }
    desktop.Call(command, {});
    EXPECT_EQ(desktop.LastExitCode, 0) << desktop.LastError;
    ASSERT_EQ(property("CanPlay"), "b false") << "the load had ended before the " << command;
    ASSERT_TRUE(WaitUntil([&] { return property("CanPlay") == "b true"; }, milliseconds(100)))
        << "the load never ended";
    EXPECT_EQ(property("PlaybackStatus"), "s \"Stopped\"");
    // Play: what plays is the item that was current, not the one after it.
    desktop.Call("Play", {});
    const std::string played = "Playing file: '" + first + "'", next = "Playing file: '" + second + "'";
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto lines = LogLines(CrashLog(run));
          return Count(lines, played) == 2 || Holds(lines, next);
        },
        milliseconds(20)));
    EXPECT_FALSE(Holds(LogLines(CrashLog(run)), next)) << "the next item started by itself";
    const int status = WaitAtMost(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace zel::test
