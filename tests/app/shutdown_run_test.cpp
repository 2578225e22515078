// How the player ends when the desktop, not the user, ends it: a termination signal as at a
// logout closes it as its close button does, and a main window destroyed from outside ends the
// process instead of leaving an invisible player behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/playlist/qar_auto_resume_list.h"
#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string AppData() {
  return LogFolder() + "/ZelMediaPlayer/0";
}

// The settings of a first run, the last files remembered, and film's resume point at seconds;
// null (the failure reported) when the first run failed.
std::unique_ptr<TStoredYes> SettingsWithAResumePoint(const std::string& film, float seconds) {
  fs::remove_all(LogFolder());
  TRun settings = StartHeld({}, kNoBuses);
  if (settings.pid == -1 || Wait(settings) != 0) {
    ADD_FAILURE() << "the first run did not store its settings";
    return nullptr;
  }
  auto remember = std::make_unique<TStoredYes>("RememberLastOpenedFiles");
  TqarAutoResumeList seeded;
  seeded.Add(film, seconds);
  EXPECT_TRUE(seeded.SaveToIni(AppData()));
  return remember;
}

// What the close kept of the film resumed at seconds: its resume point as it was when the close
// came before the seek, else written at the close from where the film then was; never lost, nor
// set back to the film's start. And the film as the last file.
void ExpectKeptAtTheClose(const std::string& film, float seconds) {
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  const TAutoResumeData* point = stored.GetItemByFileName(film);
  ASSERT_NE(point, nullptr);
  EXPECT_GE(point->Position, seconds - 5);
  EXPECT_LE(point->Position, seconds + 5);
  EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{film});
}

TEST(ShutdownRun, ATerminationSignalClosesThePlayerAsItsCloseButtonDoes) {
  const std::string film = Clip("long.mkv");
  constexpr float kSeeded = 100;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // The film resumes at its stored point, so a stop now stores one again.
    const auto remember = SettingsWithAResumePoint(film, kSeeded);
    ASSERT_NE(remember, nullptr);

    TRun run = StartHeld({film}, kNoBuses);
    ASSERT_NE(run.pid, -1);
    // At once: the close may come before or after the seek to the resume point went in.
    ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
    ASSERT_EQ(kill(run.pid, sig), 0);
    const int status = WaitAtMost(run);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ExpectKeptAtTheClose(film, kSeeded);
    EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
    const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
    EXPECT_NE(LineOf(lines, "Playing file: '" + film + "'"), -1);  // the session was closed into the log
  }
}

// Every thread of the process pid, and those it starts later, on the one processor cpu at the
// lowest priority.
void Starve(pid_t pid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const pid_t tid = pid_t(std::stol(task.path().filename().string()));
    sched_setaffinity(tid, sizeof one, &one);
    setpriority(PRIO_PROCESS, id_t(tid), 19);
  }
}

// Processes that spin on processor cpu until the object goes.
struct TBusyLoops {
  std::vector<pid_t> loops;
  TBusyLoops(int count, int cpu) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        for (;;) {
        }
      }
      loops.push_back(pid);
    }
  }
  ~TBusyLoops() {
    for (const pid_t pid : loops) kill(pid, SIGKILL);
    for (const pid_t pid : loops) waitpid(pid, nullptr, 0);
  }
};

ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Files a save left half-way in folder and below.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().string());
  return left;
}

// A logout on a busy machine: the player's processor is taken by three busy loops and the
// player runs at the lowest priority, so its close takes many seconds. What it keeps is saved
// all the same, each file whole: the settings rewritten, the resume point and the last files
// written, no file left half-way, and the process ends cleanly.
TEST(ShutdownRun, ASlowCloseSavesWhatTheUserKeepsBeforeItEnds) {
  const std::string film = Clip("long.mkv");
  constexpr float kSeeded = 100;
  const auto remember = SettingsWithAResumePoint(film, kSeeded);
  ASSERT_NE(remember, nullptr);
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel";
  const ino_t settingsBefore = Inode(remember->registry);
  const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");
  ASSERT_NE(settingsBefore, 0u);

  TRun run = StartHeld({film}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  const int cpu = std::max(0, sched_getcpu());
  Starve(run.pid, cpu);
  TSignalledEnd end;
  {
    const TBusyLoops busy(3, cpu);
    end = EndBySignal(run);
  }
  ASSERT_TRUE(end.ended) << "the player did not end";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal "
                                     << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);

  EXPECT_NE(Inode(remember->registry), settingsBefore) << "the settings were not saved";
  EXPECT_NE(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were not saved";
  ExpectKeptAtTheClose(film, kSeeded);
  EXPECT_EQ(TemporaryFiles(config), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFiles(LogFolder()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  std::printf("the slow close took %.1f s\n", end.seconds);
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
