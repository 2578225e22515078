// Large lists given on the command line: a playlist of 100,000 files that are gone, an M3U of
// a million lines and a text list of 690,000 lines. A termination signal while such a list
// loads ends the load and the player as a clean close does, what it was asked to open kept in
// its last files and its settings saved; the log sums up the lines of the missing files.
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


struct TBigList {
  const char* Name;
  std::string (*Make)();
  const char* LoadBegun;  // a line of the running log once the load runs
};

class BigListRun : public ::testing::TestWithParam<TBigList> {};

// The player starts on the list; once the load runs, SIGTERM. It ends as a clean close ends
// it, the load left unfinished, and keeps the list for its next start.
TEST_P(BigListRun, ATerminationSignalMidLoadEndsLoadAndPlayerWithTheirStateSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string list = GetParam().Make();
  fs::remove_all(LogFolder());
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  const TStoredYes remember("RememberLastOpenedFiles");
  const std::string registry = remember.registry;
  const auto settingsBefore = fs::last_write_time(registry);
  const std::string lastFiles = LogFolder() + "/ZelMediaPlayer/0/lastFiles.xml";
  ASSERT_FALSE(fs::exists(lastFiles));

  // Not waiting for "ready": a window that holds its loop through the load never says it.
  TRun run = Start({"--zel-test-hold", list}, "", kNoBuses);
  ASSERT_NE(run.pid, -1);
  const bool loading =
      WaitUntil([&] { return Holds(LogLines(CrashLog(run)), GetParam().LoadBegun); }, std::chrono::milliseconds(5));
  if (!loading) StatusOnceEnded(run);
  ASSERT_TRUE(loading) << "the load never began";
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  const int status = StatusOnceEnded(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("%s: ended %.2f s after the signal\n", GetParam().Name, seconds);
  ASSERT_NE(status, -1) << "the player went on loading";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  EXPECT_NE(LineOf(lines, "Loading stopped, the window is closing"), -1) << "the load was not cut short";
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  EXPECT_NE(fs::last_write_time(registry), settingsBefore) << "the settings were not saved";
  // What the load was asked for stays for the next start: the list itself, or its files.
  const std::vector<std::string> last = LastOpenedFiles();
  ASSERT_FALSE(last.empty()) << "the last files were not written";
  if (std::string(GetParam().Name) == "TextList")
    EXPECT_EQ(last, std::vector<std::string>(690000, Beside()));
  else
    EXPECT_EQ(last, std::vector<std::string>{list});
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BigListRun,
    ::testing::Values(TBigList{"GonePlaylist", [] { return GonePlaylist(100000); }, "Loading playlist: "},
                      TBigList{"M3U", [] { return RepeatedLines("many.m3u", 1000000); }, "Loading playlist: "},
                      TBigList{"TextList", [] { return RepeatedLines("many.txtqar", 690000); },
                               "Added line: "}),
    [](const auto& info) { return std::string(info.param.Name); });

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
