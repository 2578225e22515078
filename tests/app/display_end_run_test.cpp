// A logout ends the session's display together with the player: the X server goes at the
// instant the player is signalled, once the player's close has begun or saved, or alone while a
// clip plays. The display's end is a close: what the user keeps is written (the settings, the
// resume point, the last files), the session's lines reach the main log, and no crash log is
// left for the next start to report a crash that never happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/playlist/qar_auto_resume_list.h"
#include "player_run.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An X server of the test's own, which the test ends as a logout ends the session's.
class TOwnDisplay {
 public:
  TOwnDisplay() {
    int number[2];
    if (pipe2(number, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(number[1], 3);  // not closed at the exec: Xvfb writes its number there once it takes clients
      // Its notes on the numbers it tried first are of no use to the test.
      if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) dup2(quiet, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(number[1]);
    std::string digits;
    for (char c; read(number[0], &c, 1) == 1 && c != '\n';) digits += c;
    close(number[0]);
    if (!digits.empty()) FName = ":" + digits;
  }
  ~TOwnDisplay() {
    End();
    if (FPid > 0) waitpid(FPid, nullptr, 0);
  }
  const std::string& Name() const { return FName; }
  // Ends the server as the end of a session does: it closes its clients' connections.
  void End() {
    if (FPid > 0 && !FEnded) kill(FPid, SIGTERM);
    FEnded = true;
  }

 private:
  pid_t FPid = -1;
  std::string FName;
  bool FEnded = false;
};

// When the display ends.
enum class EDisplayEnd {
  AtTheSignal,     // at the instant the player is signalled, as a logout ends both
  InTheClose,      // once the player logged the signal: its close has begun
  AfterTheSaves,   // once the close replaced the settings: the rest of the close runs
  WithoutASignal,  // alone, while a clip plays
};

struct TDisplayEndCase {
  const char* Name;
  EDisplayEnd When;
  bool LongList;  // the last files are the 650,000 items of a list rather than one clip
};

ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string AppData() {
  return LogFolder() + "/ZelMediaPlayer/0";
}

std::string Registry() {
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
}

// A list of 650,000 lines beside the clip it names, once per test process.
std::string LongList() {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "display end";
  const fs::path list = dir / "long.txtqar";
  if (fs::exists(list)) return list.string();
  fs::create_directories(dir);
  fs::create_hard_link(Clip("a.mkv"), dir / "l.mp4");
  std::ofstream out(list);
  for (int i = 0; i < 650000; ++i) out << "l.mp4\n";  // short lines: a list of more than 4 MiB is not read
  return list.string();
}

class DisplayEndRun : public ::testing::TestWithParam<TDisplayEndCase> {};

TEST_P(DisplayEndRun, TheDisplaysEndIsACloseThatSavesAndClosesItsLog) {
  const TDisplayEndCase& c = GetParam();
  const std::string film = Clip("long.mkv");
  constexpr float kSeeded = 100;
  fs::remove_all(LogFolder());
  TOwnDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "no X server of the test's own";
  std::vector<std::string> env = kNoBuses;
  env.push_back("DISPLAY=" + display.Name());

  // The settings of a first run, with the last files remembered and the film's resume point.
  TRun first = StartHeld({}, env);
  ASSERT_NE(first.pid, -1);
  ASSERT_EQ(Wait(first), 0);
  const TStoredYes remember("RememberLastOpenedFiles");
  TqarAutoResumeList seeded;
  seeded.Add(film, kSeeded);
  ASSERT_TRUE(seeded.SaveToIni(AppData()));
  fs::remove(LogFolder() + "/ZelMediaPlayer.log");
  const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");

  // The list loads whole before anything plays, and the list's clip plays first.
  std::vector<std::string> args = {"--zel-test-hold", film};
  if (c.LongList) args.insert(args.end(), {LongList(), Clip("a.mkv")});
  const std::string playing = c.LongList ? (fs::path(LongList()).parent_path() / "l.mp4").string() : film;
  TRun run = Start(args, "", env);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + playing + "'"));
  // The start stores the settings too: the close's store is the one after the play began.
  const ino_t settingsBefore = Inode(Registry());
  ASSERT_NE(settingsBefore, 0u);

  int status = 0;
  bool ended = false;
  const auto endedNow = [&] { return ended || (ended = waitpid(run.pid, &status, WNOHANG) == run.pid); };
  if (c.When != EDisplayEnd::WithoutASignal) {
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  }
  if (c.When == EDisplayEnd::InTheClose) {
    ASSERT_TRUE(
        WaitUntil([&] { return Holds(LogLines(CrashLog(run)), "Closing on signal 15") || endedNow(); },
                  milliseconds(1)));
  }
  if (c.When == EDisplayEnd::AfterTheSaves) {
    ASSERT_TRUE(
        WaitUntil([&] { return Inode(Registry()) != settingsBefore || endedNow(); }, milliseconds(1)));
  }
  display.End();
  ended = WaitUntil(endedNow, milliseconds(20));
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  close(run.in);
  close(run.out);
  ASSERT_TRUE(ended) << "the player went on without its display";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::printf("%s: exit status %d\n", c.Name, WEXITSTATUS(status));

  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Playing file: '" + playing + "'"), -1)
      << "the session's lines are not in the main log";
  EXPECT_NE(LineOf(lines, "Log session stop"), -1);
  // Alone, the display's end is what closed the player, and the log says so.
  if (c.When == EDisplayEnd::WithoutASignal) {
    EXPECT_NE(LineOf(lines, "The X11 connection broke"), -1);
  }
  EXPECT_NE(Inode(Registry()), settingsBefore) << "the settings were not saved";
  EXPECT_NE(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were not saved";
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  const TAutoResumeData* point = stored.GetItemByFileName(film);
  ASSERT_NE(point, nullptr) << "the film's resume point was lost";
  EXPECT_GE(point->Position, kSeeded - 5);
  EXPECT_LE(point->Position, kSeeded + 5);
  const std::vector<std::string> last = LastOpenedFiles();
  if (c.LongList) {
    EXPECT_EQ(std::count(last.begin(), last.end(), playing), 650000)
        << "the last files were not written whole";
  } else {
    EXPECT_EQ(last, std::vector<std::string>{film});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DisplayEndRun,
    ::testing::Values(TDisplayEndCase{"AtTheSignal", EDisplayEnd::AtTheSignal, false},
                      TDisplayEndCase{"InTheClose", EDisplayEnd::InTheClose, false},
                      TDisplayEndCase{"AfterTheSaves", EDisplayEnd::AfterTheSaves, false},
                      TDisplayEndCase{"WithoutASignal", EDisplayEnd::WithoutASignal, false},
                      TDisplayEndCase{"AtTheSignalWithALongList", EDisplayEnd::AtTheSignal, true},
                      TDisplayEndCase{"WithoutASignalWithALongList", EDisplayEnd::WithoutASignal, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zel::test
