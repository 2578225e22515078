// How the player ends when the desktop, not the user, ends it: a termination signal as at a
// logout closes it as its close button does, and a main window destroyed from outside ends the
// process instead of leaving an invisible player behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "player/playlist/qar_auto_resume_list.h"
#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string AppData() {
  return LogFolder() + "/ZelMediaPlayer/0";
}

TEST(ShutdownRun, ATerminationSignalClosesThePlayerAsItsCloseButtonDoes) {
  const std::string film = Clip("long.mkv");
  constexpr float kSeeded = 100;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove_all(LogFolder());
    TRun settings = StartHeld({}, kNoBuses);
    ASSERT_NE(settings.pid, -1);
    ASSERT_EQ(Wait(settings), 0);
    const TStoredYes remember("RememberLastOpenedFiles");
    // The film resumes at its stored point, so a stop now stores one again.
    TqarAutoResumeList seeded;
    seeded.Add(film, kSeeded);
    ASSERT_TRUE(seeded.SaveToIni(AppData()));

    TRun run = StartHeld({film}, kNoBuses);
    ASSERT_NE(run.pid, -1);
    // At once: the close may come before or after the seek to the resume point went in.
    ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
    ASSERT_EQ(kill(run.pid, sig), 0);
    const int status = WaitAtMost(run);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    TqarAutoResumeList stored;
    ASSERT_TRUE(stored.LoadFromIni(AppData()));
    const TAutoResumeData* point = stored.GetItemByFileName(film);
    ASSERT_NE(point, nullptr);
    // Kept as it was when the close came before the seek, else written at the close from where
    // the film then was; never lost, nor set back to the film's start.
    EXPECT_GE(point->Position, kSeeded - 5);
    EXPECT_LE(point->Position, kSeeded + 5);
    EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{film});
    EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
    const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
    EXPECT_NE(LineOf(lines, "Playing file: '" + film + "'"), -1);  // the session was closed into the log
  }
}

std::string RunText(const std::string& command) {
  int status = 0;
  std::string out = RunCommand(command, &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// xdotool destroys the main window as a broken desktop or a user's tool may: the process ends
// by itself, cleanly, and the next start opens a window of its own.
TEST(ShutdownRun, AMainWindowDestroyedFromOutsideEndsTheProcess) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  fs::remove_all(LogFolder());
  const std::string film = Clip("long.mkv");
  TRun run = StartHeld({film}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  const std::string window = RunText("xdotool search --all --onlyvisible --pid " + std::to_string(run.pid) +
                                     " --name 'Zel Media Player' | head -1");
  ASSERT_FALSE(window.empty());
  RunText("xdotool windowclose " + window);
  // Ends on its own: standard input stays open, so the test's close is not what ends it.
  int status = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, milliseconds(20));
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  close(run.in);
  close(run.out);
  ASSERT_TRUE(ended) << "the player went on without its window";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(CrashLog(run)));

  TRun next = StartHeld({}, kNoBuses);
  ASSERT_NE(next.pid, -1);
  EXPECT_FALSE(RunText("xdotool search --all --onlyvisible --pid " + std::to_string(next.pid) +
                       " --name 'Zel Media Player'")
                   .empty());
  EXPECT_EQ(Wait(next), 0);
}

}  // namespace
}  // namespace zel::test
