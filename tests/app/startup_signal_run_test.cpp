// A termination signal while the player starts (a logout right after the login that started it,
// a kill from a shell): at every moment of the start the player ends as a clean close ends it,
// status 0, what it keeps saved, its session closed into the log and no crash log left for the
// next start to report as a session that ended abnormally.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "player_run.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string Registry() {
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
}

// Crash logs of any run in the log folder.
std::vector<std::string> CrashLogsLeft() {
  std::vector<std::string> left;
  std::error_code ec;
  for (fs::directory_iterator it(LogFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".crash_PID") != std::string::npos) left.push_back(name);
  }
  return left;
}

// The player holds the termination signals: blocked as it loads, then taken by the handler of
// its main's first line. Before that the process is the program loading, whose signals are the
// system's to answer.
bool HoldsTheSignals(const TRun& run) {
  std::error_code ec;
  if (fs::read_symlink("/proc/" + std::to_string(run.pid) + "/exe", ec).string() != AppExe()) return false;
  std::ifstream status("/proc/" + std::to_string(run.pid) + "/status");
  bool held = false;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0)
      held = held || ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1);
  return held;
}

// Some thread of the process waits in the open of a named pipe for a writer.
bool WaitsForAPipesWriter(const TRun& run) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(run.pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec))
    if (ReadText((it->path() / "wchan").string()) == "wait_for_partner") return true;
  return false;
}

// Sends SIGTERM once reached says the moment came, and checks the end: status 0, no crash log,
// the session closed into the main log; with lastFiles, the files the window's close remembered.
void SignalAt(TRun& run, const std::function<bool(TRun&)>& reached,
              const std::vector<std::string>* lastFiles = nullptr) {
  ASSERT_NE(run.pid, -1);
  const bool came = WaitUntil([&] { return reached(run); }, std::chrono::milliseconds(5));
  if (!came) StatusOnceEnded(run);
  ASSERT_TRUE(came) << "the moment never came";
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  const int status = StatusOnceEnded(run);
  ASSERT_NE(status, -1) << "the player did not answer the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CrashLogsLeft(), std::vector<std::string>{}) << "a crash log was left";
  if (lastFiles) {
    EXPECT_EQ(LastOpenedFiles(), *lastFiles) << "the window's close did not save what it keeps";
  }
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  EXPECT_NE(LineOf(lines, "Log session stop"), -1);
}

// The moments of a start on a film, from the first line of main to the film playing. The player
// remembers its last files, which only the window's close writes: each run starts without them.
TEST(StartupSignalRun, ASignalAtAnyMomentOfTheStartClosesThePlayerCleanly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string film = Clip("long.mkv");
  fs::remove_all(LogFolder());
  fs::remove(Registry());
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  const TStoredYes remember("RememberLastOpenedFiles");
  const std::vector<std::string> kept{film};
  const struct {
    const char* moment;
    std::function<bool(TRun&)> reached;
  } moments[] = {
      {"as its main starts", HoldsTheSignals},
      {"once its log runs", [](TRun& run) { return HoldsTheSignals(run) && fs::exists(CrashLog(run)); }},
      {"once its start-up lines are logged",
       [](TRun& run) { return Holds(LogLines(CrashLog(run)), "Supported instruction set"); }},
      {"once it plays",
       [&film](TRun& run) { return Holds(LogLines(CrashLog(run)), "Playing file: '" + film); }},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.moment);
    fs::remove_all(LogFolder());
    TRun run = Start({film}, "", kNoBuses);
    SignalAt(run, m.reached, &kept);
  }
}

// The signal comes while the program loads its libraries (one preloaded sends it from its
// constructor), before any line of main: it waits for main's answer instead of ending the
// process by the signal, and the start closes cleanly.
TEST(StartupSignalRun, ASignalWhileTheLibrariesLoadWaitsForTheWindowsClose) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string film = Clip("long.mkv");
  fs::remove_all(LogFolder());
  TRun run = Start({film}, "", Preloading(ZEL_SIGNAL_AT_LOAD, kNoBuses));
  ASSERT_NE(run.pid, -1);
  const int status = StatusOnceEnded(run);
  ASSERT_NE(status, -1) << "the player did not answer the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CrashLogsLeft(), std::vector<std::string>{}) << "a crash log was left";
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  EXPECT_NE(LineOf(lines, "Log session stop"), -1);
}

// A named pipe in the user's font folder: fontconfig opens it for Qt's font list and waits for a
// writer that never comes, so the window thread never reaches its event loop. The signal ends the
// player all the same, status 0, its log closed and no crash log left.
TEST(StartupSignalRun, ASignalEndsAStartHeldByAPipeInTheFontFolder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  fs::remove_all(LogFolder());
  const fs::path home = RunFolder("pipe in the font folder");
  fs::remove_all(home);
  fs::create_directories(home / ".fonts");
  ASSERT_EQ(mkfifo((home / ".fonts/evil.otf").c_str(), 0600), 0);
  std::vector<std::string> env = kNoBuses;
  env.push_back("HOME=" + home.string());
  // The forced end leaves the threads of the start it cuts short unjoined, as it must: a
  // ThreadSanitizer build would take them for leaks and end with its own status.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + " report_thread_leaks=0");
  TRun run = Start({}, "", env);
  SignalAt(run, WaitsForAPipesWriter);
}

}  // namespace
}  // namespace zel::test
