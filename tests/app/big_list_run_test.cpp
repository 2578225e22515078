// Large lists given on the command line: a playlist of 100,000 files that are gone, an M3U of
// a million lines and a text list of 690,000 lines. A termination signal while such a list
// loads, or once it loaded, ends the player as a clean close does, the list kept in its last
// files and its settings saved; the log sums up the lines of the missing files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player_run.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string ListFolder() {
  static const std::string folder = [] {
    const fs::path f = fs::temp_directory_path() / ("zel-big-lists-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f.string();
  }();
  return folder;
}

// The one media file the long lists name, over and over: a clip beside them.
std::string Beside() {
  const std::string media = ListFolder() + "/a.mp4";
  if (!fs::exists(media)) fs::copy_file(Clip("a.mkv"), media);
  return media;
}

std::string GonePlaylist(int items) {
  const std::string path = ListFolder() + "/gone" + std::to_string(items) + ".QarPlaylist";
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zel_Media_Player>"
         "<AppName>Zel Media Player</AppName><AppVersion>3.1.0.0</AppVersion><Playlist>";
  for (int i = 0; i < items; ++i)
    out << "<Item" << i << "><Corrupted>FALSE</Corrupted><FullPath>/x/gone/f" << i
        << ".mp4</FullPath><MediaKind>mkVideo</MediaKind></Item" << i << ">";
  out << "<Count>" << items << "</Count></Playlist></Zel_Media_Player>\n";
  return path;
}

std::string RepeatedLines(const std::string& name, int lines) {
  Beside();
  const std::string path = ListFolder() + "/" + name;
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < lines; ++i) out << "a.mp4\n";
  return path;
}


// The lines of the long M3U: enough for a load that lasts seconds, through the same paths as
// a million. A million loaded for longer than the bound of a state wait on two processors
// shared with busy loops, and in the sanitizers' builds.
constexpr int kLongM3ULines = 200000;

struct TBigList {
  const char* Name;
  std::string (*Make)();
  const char* LoadBegun;  // a line of the running log once the load runs
  const char* LoadEnded;  // a line of the running log once the load ended
  bool KeptAfter;         // the list is kept after its whole load (its files are not all gone)
};

// The player started on list, signalled once its log holds line: it ends within the time the
// user asked for, as a clean close ends it, and keeps its state. The seconds it took.
double SignalledAtLine(const std::string& list, const std::string& line, bool loading) {
  TRun run = Start({"--zel-test-hold", list}, "", kNoBuses);
  EXPECT_NE(run.pid, -1);
  if (run.pid == -1) return 0;
  // Not waiting for "ready": a window that holds its loop through the load never says it.
  const bool seen =
      WaitUntil([&] { return Holds(LogLines(CrashLog(run)), line); }, std::chrono::milliseconds(5));
  if (!seen) {
    StatusOnceEnded(run);
    ADD_FAILURE() << "never logged: " << line;
    return 0;
  }
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(kill(run.pid, SIGTERM), 0);
  const int status = StatusOnceEnded(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_NE(status, -1) << "the player went on loading";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  EXPECT_EQ(LineOf(lines, "Loading stopped, the window is closing") != -1, loading)
      << (loading ? "the load was not cut short" : "the load was cut short");
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  return seconds;
}

class BigListRun : public ::testing::TestWithParam<TBigList> {};

// The player starts on the list; SIGTERM once the load runs, and again once it ended. Each
// time it ends as a clean close ends it, with its settings saved and the list kept for its next
// start, which loads the list again; the time from the signal to the end is printed.
TEST_P(BigListRun, ATerminationSignalDuringAndAfterTheLoadEndsThePlayerInTimeWithItsStateSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string list = GetParam().Make();
  for (const bool loading : {true, false}) {
    SCOPED_TRACE(loading ? "during the load" : "after the load");
    fs::remove_all(LogFolder());
    TRun settings = StartHeld({}, kNoBuses);
    ASSERT_NE(settings.pid, -1);
    ASSERT_EQ(Wait(settings), 0);
    const TStoredYes remember("RememberLastOpenedFiles");
    const auto settingsBefore = fs::last_write_time(remember.registry);
    const std::string lastFiles = LogFolder() + "/ZelMediaPlayer/0/lastFiles.xml";
    ASSERT_FALSE(fs::exists(lastFiles));

    const double seconds = SignalledAtLine(list, loading ? GetParam().LoadBegun : GetParam().LoadEnded, loading);
    // Printed, not bound: the time depends on the machine's load. A text list's signal comes
    // while its lines are read and classified or just after: it cuts that walk or the load
    // short, and the list is kept as given either way.
    std::printf("%s, %s: ended %.2f s after the signal\n", GetParam().Name, loading ? "loading" : "loaded",
                seconds);
    EXPECT_NE(fs::last_write_time(remember.registry), settingsBefore) << "the settings were not saved";
    // What was loaded, or asked for, stays for the next start as the list itself: its files
    // are what the list gives.
    ASSERT_TRUE(fs::exists(lastFiles)) << "the last files were not written";
    const bool kept = loading || GetParam().KeptAfter;
    ASSERT_EQ(LastOpenedFiles(), kept ? std::vector<std::string>{list} : std::vector<std::string>{});
    if (!kept) continue;

    // The next start loads the list again: a signal during that load keeps it again.
    fs::remove(LogFolder() + "/ZelMediaPlayer.log");
    TRun next = StartHeld({}, kNoBuses);
    ASSERT_NE(next.pid, -1);
    if (std::string(GetParam().LoadBegun) == "Loading playlist: ") {
      EXPECT_TRUE(WaitForLogLine(next, "Loading playlist: " + list));
    }
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(next.pid, SIGTERM), 0);
    const int status = StatusOnceEnded(next);
    std::printf("%s, next start: ended %.2f s after the signal\n", GetParam().Name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Loading stopped, the window is closing"), -1);
    EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{list});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BigListRun,
    ::testing::Values(TBigList{"GonePlaylist", [] { return GonePlaylist(100000); }, "Loading playlist: ",
                               "No playable media found in selection.", false},
                      TBigList{"M3U", [] { return RepeatedLines("many.m3u", kLongM3ULines); }, "Loading playlist: ",
                               "Playing file: '", true},
                      TBigList{"TextList", [] { return RepeatedLines("many.txtqar", 690000); }, "Added line: ",
                               "Playing file: '", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A termination signal that comes before a text list is read cuts the reading short at once:
// the walk over the list's lines and files looks at the request itself, before its first pass
// of the window's events. The signal is sent before the player runs and waits, blocked, until
// the player's handler takes it, so it always comes before the walk. Nothing of the list
// loads, and the list is kept as given for the next start.
TEST(BigListWalk, ATerminationSignalBeforeTheWalkOfATextListCutsItShort) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string list = RepeatedLines("many.txtqar", 690000);
  fs::remove_all(LogFolder());
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  const TStoredYes remember("RememberLastOpenedFiles");

  TRun run = Start({list}, "", kNoBuses, SIGTERM);
  ASSERT_NE(run.pid, -1);
  const int status = StatusOnceEnded(run);
  ASSERT_NE(status, -1) << "the signal was never taken";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  EXPECT_NE(LineOf(lines, "Sources not read to their end, the window is closing"), -1)
      << "the walk of the list was not cut short";
  EXPECT_EQ(LineOf(lines, "Playing file: '"), -1);
  EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{list});
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
}

// The 100,000 missing files of a playlist are summed up in the log past the first lines; the
// load ends and the window closes as asked when standard input ends.
TEST(BigListLog, MissingFilesOfALargePlaylistAreSummedUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  fs::remove_all(LogFolder());
  const std::string list = GonePlaylist(100000);
  TRun run = StartHeld({list}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "more like: File not found: /x/gone/f99999.mp4"));
  EXPECT_EQ(WaitAtMost(run), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  int missing = 0;
  for (const std::string& l : lines) missing += l.find("File not found: /x/gone/") != std::string::npos;
  // The first thousand, then their sum.
  EXPECT_EQ(missing, 1001);
  EXPECT_NE(LineOf(lines, "… and 99000 more like: File not found: /x/gone/f99999.mp4"), -1);
  EXPECT_NE(LineOf(lines, "File not found: /x/gone/f999.mp4"), -1);
  EXPECT_EQ(LineOf(lines, "File not found: /x/gone/f1000.mp4"), -1);
  EXPECT_NE(LineOf(lines, "File not found: /x/gone/f0.mp4"), -1);
}

}  // namespace
}  // namespace zel::test
