// A player started with paths typed relative to the folder of its shell: it remembers them
// whole, and the next start from another folder plays them again.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// A held player started in folder cwd, once it said "ready"; pid -1 when it never did.
TRun StartHeldIn(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "--zel-test-hold");
  TRun run = Start(args, cwd, kNoBuses);
  pollfd p{run.out, POLLIN, 0};
  char ready[6] = {};
  if (run.pid > 0 && (poll(&p, 1, kStateDeadlineMs) != 1 || read(run.out, ready, 6) != 6)) {
    ADD_FAILURE() << "the player started in " << cwd << " never said ready";
    kill(run.pid, SIGKILL);
    Wait(run);
    run.pid = -1;
  }
  return run;
}

TEST(RelativePathRun, PathsTypedInOneFolderAreRememberedWholeAndPlayFromAnother) {
  fs::remove_all(LogFolder());
  // A first short run stores the settings; the playlist is then remembered at the close.
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  TStoredYes remember("RememberLastOpenedFiles");

  const fs::path root = RunFolder("relative_paths");
  fs::remove_all(root);
  fs::create_directories(root / "media" / "short");
  const std::vector<std::string> whole = {(root / "media" / "clipA.mkv").string(),
                                          (root / "media" / "clipB.mkv").string()};
  for (const std::string& f : whole) fs::create_hard_link(Clip("a.mkv"), f);

  TRun first = StartHeldIn((root / "media" / "short").string(), {"../../media/clipA.mkv", "../short/../clipB.mkv"});
  ASSERT_NE(first.pid, -1);
  EXPECT_TRUE(WaitForLogLine(first, "Playing file: '" + whole[0] + "'"));
  ASSERT_EQ(Wait(first), 0);
  EXPECT_EQ(LastOpenedFiles(), whole);

  TRun next = StartHeldIn("/", {});
  ASSERT_NE(next.pid, -1);
  EXPECT_TRUE(WaitForLogLine(next, "Playing file: '" + whole[0] + "'"));
  const std::vector<std::string> log = LogLines(CrashLog(next));
  EXPECT_FALSE(Holds(log, "Unable to find")) << whole[0];
  EXPECT_FALSE(Holds(log, "Unable to load last opened files"));
  ASSERT_EQ(Wait(next), 0);
  EXPECT_EQ(LastOpenedFiles(), whole);
}

// From a folder holding "link -> ../real/deep", "link/../x.mkv" names real/x.mkv, as the shell
// and every other program open it: ".." leaves the folder the link leads to, not the link's
// own folder. The player plays it, from its own command line and handed over to a running one.
TEST(RelativePathRun, APathThroughALinkedFolderPlaysWhereTheLinkLeads) {
  fs::remove_all(LogFolder());
  const fs::path root = RunFolder("linked_folder_paths");
  fs::remove_all(root);
  fs::create_directories(root / "real" / "deep");
  fs::create_directories(root / "here");
  fs::create_directory_symlink("../real/deep", root / "here" / "link");
  const std::string x = (root / "real" / "x.mkv").string(), y = (root / "real" / "y.mkv").string();
  fs::create_hard_link(Clip("a.mkv"), x);
  fs::create_hard_link(Clip("a.mkv"), y);
  const std::string typedIn = (root / "here").string();

  TRun first = StartHeldIn(typedIn, {"link/../x.mkv"});
  ASSERT_NE(first.pid, -1);
  EXPECT_TRUE(WaitForLogLine(first, "Playing file: '" + x + "'"));
  // Handed over by a second start typed in the same folder.
  TRun second = Start({"-forceplay", "link/../y.mkv"}, typedIn, kNoBuses);
  EXPECT_EQ(WaitAtMost(second), 0);
  EXPECT_TRUE(WaitForLogLine(first, "Playing file: '" + y + "'"));
  const std::vector<std::string> log = LogLines(CrashLog(first));
  EXPECT_FALSE(Holds(log, "Unable to find"));
  EXPECT_FALSE(Holds(log, "Removed line"));
  ASSERT_EQ(Wait(first), 0);
}

}  // namespace
}  // namespace zel::test
