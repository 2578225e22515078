// Later starts handing their files to a running player, as a desktop does when the user opens
// files one after the other: at any moment of the first player's launch, and many in quick
// succession. Each start that ends with 0 must find its files in the playlist, in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSysInfo>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::this_thread::sleep_for;

// count links to a.mkv named stem0.mkv, stem1.mkv, ... in dir.
std::vector<std::string> ClipCopies(const fs::path& dir, const std::string& stem, int count) {
  fs::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path p = dir / (stem + std::to_string(i) + ".mkv");
    if (!fs::exists(p)) fs::create_hard_link(Clip("a.mkv"), p);
    files.push_back(p.string());
  }
  return files;
}

std::string LockFile() {
  return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/zel-media-player.lock";
}

// Waits until the player holds the single-instance lock: its lock file then names its process.
// The file exists a moment earlier, still empty and not yet locked: a start that comes then may
// lock it first and be the first instance itself. A player that ends first ends the wait.
::testing::AssertionResult HoldsTheLock(TRun& run) {
  const std::string named = std::to_string(run.pid) + "\n";
  int status = 0;
  bool ended = false;
  const bool held = WaitUntil(
      [&] {
        if (ReadText(LockFile()).rfind(named, 0) == 0) return true;
        ended = waitpid(run.pid, &status, WNOHANG) == run.pid;
        return ended;
      },
      milliseconds(10));
  if (held && !ended) return ::testing::AssertionSuccess();
  if (!ended)
    return ::testing::AssertionFailure() << "the player runs but its lock file does not name it; it reads \""
                                         << ReadText(LockFile()) << "\"";
  if (WIFSIGNALED(status))
    return ::testing::AssertionFailure() << "the player ended by signal " << WTERMSIG(status)
                                         << " before it held the lock";
  return ::testing::AssertionFailure() << "the player ended with " << WEXITSTATUS(status)
                                       << " before it held the lock";
}

bool ExitedZero(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the held player's "ready", said once its first activation took the command line.
bool WaitForReady(const TRun& run) {
  pollfd p{run.out, POLLIN, 0};
  char ready[6] = {};
  return poll(&p, 1, kStateDeadlineMs) == 1 && read(run.out, ready, 6) == 6 &&
         std::string(ready, 6) == "ready\n";
}

// A last start with "-forceplay" once the first player is active (lines that come before
// join its command line, whose switches do not count): once its file plays, every line handed
// over before it has been loaded (lines are loaded in arrival order).
void HandOverMarkerAndWait(const TRun& first, const std::string& marker) {
  TRun last = Start({"-forceplay", marker}, "", kNoBuses);
  EXPECT_TRUE(ExitedZero(WaitAtMost(last)));
  EXPECT_TRUE(WaitForLogLine(first, "Playing file: '" + marker + "'")) << marker;
}

class HandOverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(LogFolder());
    // A first short run stores the settings; the playlist is then remembered at the close.
    TRun settings = StartHeld({}, kNoBuses);
    ASSERT_NE(settings.pid, -1);
    ASSERT_EQ(Wait(settings), 0);
    FRemember = std::make_unique<TStoredYes>("RememberLastOpenedFiles");
  }
  void TearDown() override { FRemember.reset(); }

  std::unique_ptr<TStoredYes> FRemember;
};

// A first player slow to launch (hundreds of files on its own command line) gets a second
// start at several moments of its launch: before its window exists, while it takes its
// command line, and after. The handed-over file joins the playlist after the player's own.
TEST_F(HandOverRun, AFileHandedOverAtAnyMomentOfTheLaunchJoinsThePlaylist) {
  const fs::path dir = RunFolder("hand_over_launch");
  const std::vector<std::string> own = ClipCopies(dir, "own", 300);
  const std::string marker = ClipCopies(dir, "marker", 1).front();
  for (const int delayMs : {0, 100, 250, 500, 1000, 2000}) {
    SCOPED_TRACE("second start " + std::to_string(delayMs) + " ms after the first");
    fs::remove(LogFolder() + "/ZelMediaPlayer/0/lastFiles.xml");
    const std::string handed = ClipCopies(dir, "handed" + std::to_string(delayMs) + "_", 1).front();
    std::vector<std::string> args = own;
    args.insert(args.begin(), "--zel-test-hold");
    TRun first = Start(args, "", kNoBuses);
    ASSERT_NE(first.pid, -1);
    // A second start that came before the first holds the lock would be first itself.
    ASSERT_TRUE(HoldsTheLock(first));
    sleep_for(milliseconds(delayMs));
    TRun second = Start({handed}, "", kNoBuses);
    EXPECT_TRUE(ExitedZero(WaitAtMost(second)));
    ASSERT_TRUE(WaitForReady(first));
    HandOverMarkerAndWait(first, marker);
    ASSERT_EQ(Wait(first), 0);
    std::vector<std::string> expected = own;
    expected.push_back(handed);
    expected.push_back(marker);
    EXPECT_EQ(LastOpenedFiles(), expected);
  }
}

// Sixty starts 50 ms apart, each with a file of its own, against a running player: every one
// of them is in the playlist and in the remembered files after a clean close.
TEST_F(HandOverRun, SixtyStartsInQuickSuccessionLoseNoFile) {
  const fs::path dir = RunFolder("hand_over_burst");
  const std::vector<std::string> files = ClipCopies(dir, "burst", 60);
  const std::string marker = ClipCopies(dir, "marker", 1).front();
  const std::string film = Clip("long.mkv");
  TRun first = StartHeld({film}, kNoBuses);
  ASSERT_NE(first.pid, -1);
  ASSERT_TRUE(WaitForLogLine(first, "Playing file: '" + film + "'"));
  std::vector<TRun> starts;
  for (const std::string& f : files) {
    starts.push_back(Start({f}, "", kNoBuses));
    sleep_for(milliseconds(50));
  }
  for (TRun& s : starts) EXPECT_TRUE(ExitedZero(WaitAtMost(s)));
  HandOverMarkerAndWait(first, marker);
  ASSERT_EQ(Wait(first), 0);
  const std::vector<std::string> remembered = LastOpenedFiles();
  ASSERT_GE(remembered.size(), 2u);
  EXPECT_EQ(remembered.front(), film);
  EXPECT_EQ(remembered.back(), marker);
  std::vector<std::string> handed(remembered.begin() + 1, remembered.end() - 1);
  std::sort(handed.begin(), handed.end());
  std::vector<std::string> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(handed, sorted);
}

// A lock file left behind, however it reads, does not keep the next start from playing.
// Two clips play; the user selects both rows (a click, Shift+Down) and a second start hands
// over a text list whose unknown files come first. Delete pressed while the list loads leaves
// the user's rows alone (only the load changes the playlist until it ends): the player lives
// on, the list ends as the user's two clips with the list's files after them, and a
// termination signal right after the Delete ends the player cleanly keeping the user's clips
// first. Real X input through xdotool.
TEST(HandOverDuringLoadRun, DeleteDuringAHandedOverListsLoadLeavesThePlayerAliveWithTheUsersList) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "delete during load";
  const std::vector<std::string> clips = ClipCopies(dir, "clip", 3);
  const std::string& b = clips[0];
  const std::string& c = clips[1];
  const std::string list = (dir / "mixed.txtqar").string();
  constexpr int kUnknown = 35000, kFiles = 30000;
  {
    std::ofstream out(list);
    for (int i = 0; i < kUnknown; ++i) out << "x.zzz\n";
    for (int i = 0; i < kFiles; ++i) out << fs::path(clips[2]).filename().string() << "\n";
  }
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "Delete, then a termination signal" : "Delete, then the load's end");
    fs::remove_all(LogFolder());
    TRun settings = StartHeld({}, kNoBuses);
    ASSERT_NE(settings.pid, -1);
    ASSERT_EQ(Wait(settings), 0);
    const TStoredYes remember("RememberLastOpenedFiles");

    TRun run = StartHeld({b, c}, kNoBuses);
    ASSERT_NE(run.pid, -1);
    ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + b + "'"));
    const std::string window = RunCommand("xdotool search --onlyvisible --pid " + std::to_string(run.pid) +
                                          " --name '^Zel Media Player' | head -1");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    // The first row of the side bar's tree, then the next one with Shift+Down.
    RunCommand("xdotool mousemove --window " + id + " 70 29 click 1 sleep 0.3 key shift+Down");
    TRun second = Start({list}, "", kNoBuses);
    ASSERT_EQ(Wait(second), 0);
    // Its unknown files are logged while the load runs, the user's rows still the only ones.
    ASSERT_TRUE(WaitForLogLine(run, "Unknown file: '"));
    RunCommand("xdotool key Delete");
    int status = 0;
    if (signalled) {
      ASSERT_EQ(kill(run.pid, SIGTERM), 0);
      status = StatusOnceEnded(run);
    } else {
      // The load's end: the sum of its unknown files is logged once it added the last file.
      bool ended = false;
      const bool loaded = WaitUntil(
          [&] {
            if (waitpid(run.pid, &status, WNOHANG) == run.pid) return ended = true;
            return Holds(LogLines(CrashLog(run)), "more like: Unknown file");
          },
          milliseconds(20));
      ASSERT_FALSE(ended) << "the player died during the load, status " << status;
      ASSERT_TRUE(loaded) << "the load never ended";
      status = WaitAtMost(run);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
    const std::vector<std::string> last = LastOpenedFiles();
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(last.begin(), last.begin() + 2), (std::vector<std::string>{b, c}));
    if (!signalled) {
      EXPECT_EQ(last.size(), size_t(2 + kFiles));
      EXPECT_EQ(last.back(), clips[2]);
    }
  }
}

TEST(LeftLockRun, TheNextStartWithAFilePlaysIt) {
  fs::remove_all(LogFolder());
  const std::string lockFile = LockFile();
  const std::string a = Clip("a.mkv");
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"garbled", "\x7F\x01 not a lock at all"},
      {"of a process that is gone",
       "999999999\nzel-media-player\n" + QSysInfo::machineHostName().toStdString() + "\n"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(lockFile, std::ios::binary | std::ios::trunc) << content;
    TRun run = StartHeld({a}, kNoBuses);
    ASSERT_NE(run.pid, -1);
    EXPECT_TRUE(WaitForLogLine(run, "Playing file: '" + a + "'"));
    EXPECT_EQ(Wait(run), 0);
  }
}

}  // namespace
}  // namespace zel::test
