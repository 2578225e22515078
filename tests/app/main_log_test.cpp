/*
 * Runs the real player as a child process and checks what it leaves on disk: the main log, the
 * crash logs and the stored window geometry. A session writes to a crash log named after its
 * process while it runs, and its lines are in the main log only after a clean stop. The tests
 * therefore wait for the player's "ready", end it cleanly or with SIGKILL, and read the files once
 * it is gone. The log folder and the settings file are shared by the tests, so each test empties
 * the log folder first, and two tests must not run at once on the same folders.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "player_process.h"

namespace {

namespace fs = std::filesystem;
using namespace zel::test;

// The folder must exist, since the directory iterator throws otherwise, so a player has to have
// run before. The order of the names is unspecified; callers compare only with an empty list or a
// single name.
std::vector<std::string> CrashLogs() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(LogFolder())) {
    const std::string n = e.path().filename().string();
    // A reported log ends in ".log.old" and so does not count here.
    if (n.rfind("ZelMediaPlayer.crash_PID", 0) == 0 && n.ends_with(".log")) names.push_back(n);
  }
  return names;
}

// The player closes its window when its standard input ends.
int RunToEnd(std::vector<std::string> args = {}, const std::string& cwd = "") {
  // The switch goes before the caller's arguments, which keep their order.
  args.insert(args.begin(), "--zel-test-hold");
  TRun run = Start(args, cwd);
  char ready[6] = {};
  // A non-fatal failure, so that the player is still waited for below. The result is the raw wait
  // status, not the exit code: it is 0 only for a normal exit with code 0.
  if (read(run.out, ready, 6) != 6) ADD_FAILURE() << "the player never said ready";
  return Wait(run);
}

TEST(MainLog, TwoRunsGiveTwoSessionsNewestFirstAndTheStartUpLines) {
  fs::remove_all(LogFolder());
  for (int i = 0; i < 2; ++i) {
    const int status = RunToEnd();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  ASSERT_GT(lines.size(), 10u);
  std::vector<size_t> starts, stops;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Log session start ") != std::string::npos) starts.push_back(i);
    if (lines[i].find("Log session stop  ") != std::string::npos) stops.push_back(i);
  }
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(stops.size(), 2u);
  // Newest first: each block opens with its stop line and ends with its start line.
  EXPECT_EQ(stops[0], 0u);
  EXPECT_LT(starts[0], stops[1]);
  // Two lines of a single space part the newer block from the older one.
  EXPECT_EQ(lines[starts[0] + 1], " ");
  EXPECT_EQ(lines[starts[0] + 2], " ");
  // Only the newest session, without its start line, so a text found in the older block alone does
  // not pass.
  const std::vector<std::string> session(lines.begin(), lines.begin() + long(starts[0]));
  for (const char* text : {"\tInfo        \tOS : ", "\tInfo        \tExeName : ", "Tuning Performances for ",
                           "Maximum number of threads detected: ", "Supported instruction set: ",
                           "Total Physical Memory : ", "Paramstr #00 : \""})
    EXPECT_TRUE(Holds(session, text)) << text;
  // The build's one version.
  EXPECT_TRUE(Holds(session, "\tInfo        \tVersion : " ZEL_VERSION_TEXT));
  EXPECT_TRUE(CrashLogs().empty());
}

// The first number after text on the first line holding it; -1 when none does.
long long NumberAfter(const std::vector<std::string>& lines, const std::string& text) {
  // The main log is newest first, so the first match belongs to the latest session. atoll skips
  // blanks before the number, stops at the first character after it, and gives 0 when no digits
  // follow.
  for (const std::string& l : lines)
    if (const size_t at = l.find(text); at != std::string::npos)
      return std::atoll(l.c_str() + at + text.size());
  return -1;
}

// kB of a /proc/meminfo field.
long long MemInfoKb(const std::string& field) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kb = 0;
  std::string unit;
  // The key is read with its colon, hence the comparison with field + ":". The getline takes the
  // rest of the line, the unit or nothing, so that the next read starts at a key.
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == field + ":") return kb;
  }
  return -1;
}

// The session header counts the machine's processors and its memory with swap.
TEST(MainLog, TheHeaderCountsTheMachinesProcessorsAndMemory) {
  fs::remove_all(LogFolder());
  const int status = RunToEnd();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  // Counts the processors online now, not those merely configured.
  EXPECT_EQ(NumberAfter(lines, "Maximum number of threads detected: "), sysconf(_SC_NPROCESSORS_ONLN));
  const long long physical = NumberAfter(lines, "Total Physical Memory : ");
  EXPECT_EQ(physical, MemInfoKb("MemTotal") / 1024);
  // Rounding each part first can lose a megabyte: 1000.6 and 500.6 give 1000 + 500 = 1500, while
  // their sum of 1501.2 gives 1501. Hence the tolerance of 1 below. A missing field gives -1 /
  // 1024, which is 0.
  const long long swap = MemInfoKb("SwapTotal") / 1024;
  // Whole megabytes of each, rounded down before the sum.
  EXPECT_NEAR(NumberAfter(lines, "Total Memory : "), physical + swap, 1);
  EXPECT_GE(NumberAfter(lines, "Total Memory : "), physical) << "the physical memory is part of it";
}

TEST(MainLog, AKilledRunLeavesACrashLogThatTheNextStartReports) {
  fs::remove_all(LogFolder());
  TRun run = Start({"--zel-test-hold"});
  char ready[6] = {};
  // The kill must come after "ready": earlier, the crash log might not exist yet.
  ASSERT_EQ(read(run.out, ready, 6), 6);
  ASSERT_EQ(std::string(ready, 6), "ready\n");
  const std::string crash = "ZelMediaPlayer.crash_PID" + std::to_string(run.pid) + ".log";
  EXPECT_EQ(CrashLogs(), std::vector<std::string>{crash});
  EXPECT_TRUE(Holds(LogLines(LogFolder() + "/" + crash), "Supported instruction set: "));
  // SIGKILL cannot be caught, so the player gets no chance to move its lines or remove its crash
  // log.
  kill(run.pid, SIGKILL);
  const int status = Wait(run);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(CrashLogs(), std::vector<std::string>{crash});
  EXPECT_FALSE(fs::exists(LogFolder() + "/ZelMediaPlayer.log"));  // written only at a clean stop

  ASSERT_EQ(RunToEnd(), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  // The warning names the file as it is after the rename, so the path in the log can be opened.
  EXPECT_TRUE(Holds(lines, "\tWarning     \tThe previous session ended abnormally; its crash log is " +
                               LogFolder() + "/" + crash + ".old"));
  EXPECT_TRUE(CrashLogs().empty());
  EXPECT_TRUE(fs::exists(LogFolder() + "/" + crash + ".old"));

  // Reported once: the next start finds nothing.
  ASSERT_EQ(RunToEnd(), 0);
  // The main log holds both clean sessions by now, so a single warning in all of it shows that the
  // second start added none.
  size_t warnings = 0;
  for (const auto& l : LogLines(LogFolder() + "/ZelMediaPlayer.log"))
    if (l.find("ended abnormally") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1u);
}

// Reported crash logs are kept, but only the newest few: killed runs never fill the folder.
TEST(MainLog, OnlyTheNewestReportedCrashLogsAreKept) {
  fs::remove_all(LogFolder());
  fs::create_directories(LogFolder());
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::string> old;
  // The ages run from 8 days for old[0] down to 1 day for old[7]. They are set explicitly because
  // files written in one go would hardly differ in time.
  for (int i = 0; i < 8; ++i) {
    const std::string name = "ZelMediaPlayer.crash_PID9000" + std::to_string(i) + ".log.old";
    std::ofstream(LogFolder() + "/" + name) << "old";
    fs::last_write_time(LogFolder() + "/" + name, now - std::chrono::hours(24 * (8 - i)));  // 7 newest
    old.push_back(name);
  }
  // Newer than the eight and with the same ending, but without the player's prefix: were it
  // counted among the crash logs, it would push out old[4].
  std::ofstream(LogFolder() + "/notes.log.old") << "not ours";
  TRun run = Start({"--zel-test-hold"});
  char ready[6] = {};
  ASSERT_EQ(read(run.out, ready, 6), 6);
  const std::string crash = "ZelMediaPlayer.crash_PID" + std::to_string(run.pid) + ".log";
  kill(run.pid, SIGKILL);
  Wait(run);
  // This start renames the killed run's log, which becomes the newest of nine. Five stay: that one
  // and old[4] to old[7], aged 4 days to 1.
  ASSERT_EQ(RunToEnd(), 0);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(LogFolder())) {
    const std::string n = e.path().filename().string();
    if (n.ends_with(".log.old")) kept.push_back(n);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected = {crash + ".old", old[4], old[5], old[6], old[7], "notes.log.old"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

TEST(MainLog, NothingIsWrittenIntoTheWorkingFolder) {
  // No machine-wide install record names this player; its files still go to the user's folders.
  fs::remove_all(LogFolder());
  const fs::path work = fs::path(std::getenv("ZEL_TEST_ROOT")) / "work";
  fs::create_directories(work);
  TRun run = Start({"--zel-test-hold"}, work.string());
  char ready[6] = {};
  ASSERT_EQ(read(run.out, ready, 6), 6);
  // Checked while the player runs: the crash log is in the user's folder from the start, not only
  // after the close.
  EXPECT_FALSE(CrashLogs().empty());
  const int status = Wait(run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(LogFolder() + "/ZelMediaPlayer.log"));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(work)) left.push_back(e.path().string());
  // Comparing with an empty list, rather than asking whether it is empty, prints the stray paths
  // on a failure.
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The player's exit code after a run to its first activation; -1 when it did not exit.
int RunUntilReady(const std::vector<std::string>& args = {}) {
  // Waits for the end of the process, so the settings and the main log can be read after it. Exit
  // codes are 0 to 255, so -1 cannot be mistaken for one.
  const int status = RunToEnd(args);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TGeometry {
  int left, top, width, height;
  bool operator==(const TGeometry&) const = default;
};
// Lets the test library print a geometry readably in a failure, such as 20,30 820x600.
std::ostream& operator<<(std::ostream& o, const TGeometry& g) {
  return o << g.left << "," << g.top << " " << g.width << "x" << g.height;
}
// The stored window values, read from and written into the settings file itself: the
// player is another process, so nothing may be cached on this side.
std::string RegistryFile() {
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
}
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Group 2 is the number with its sign, groups 1 and 3 the text around it that a rewrite must keep.
// For FrmTop with data="-40", group 2 is -40. The quote before the name keeps a longer name with
// the same ending from matching.
std::regex ValuePattern(const char* name) {
  return std::regex(std::string("(\"") + name + "\" type=\"dword\" data=\")(-?[0-9]+)(\")");
}
// In the order of TGeometry's fields; the readers and writers below pair the two by index.
const char* const kGeometryNames[] = {"FrmLeft", "FrmTop", "FrmWidth", "FrmHeight"};
TGeometry StoredGeometry() {
  const std::string xml = ReadAll(RegistryFile());
  int v[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::smatch m;
    // ASSERT cannot be used in a function that returns a value, so a missing entry is reported
    // here and its value stays 0.
    EXPECT_TRUE(std::regex_search(xml, m, ValuePattern(kGeometryNames[i]))) << kGeometryNames[i];
    if (!m.empty()) v[i] = std::stoi(m[2]);
  }
  return {v[0], v[1], v[2], v[3]};
}
// Replaces values that are already there and adds none, so a player must have stored its settings
// before. It must also have ended, or its close would overwrite these values.
void StoreGeometry(const TGeometry& g) {
  std::string xml = ReadAll(RegistryFile());
  const int v[4] = {g.left, g.top, g.width, g.height};
  for (int i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, ValuePattern(kGeometryNames[i]))) << kGeometryNames[i];
    // The match points into xml, so the new text is built whole before it is assigned, and each
    // round searches the changed text anew.
    xml = m.prefix().str() + m[1].str() + std::to_string(v[i]) + m[3].str() + m.suffix().str();
  }
  std::ofstream(RegistryFile(), std::ios::binary | std::ios::trunc) << xml;
}

TEST(MainWindowRun, TheCloseStoresTheGeometryWhichTheNextStartRestoresUnlessOffScreen) {
  fs::remove_all(LogFolder());
  // Without stored settings the first run opens at its default size and place, which the
  // off-screen cases below must come back to.
  fs::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml");
  ASSERT_EQ(RunUntilReady(), 0);
  const TGeometry first = StoredGeometry();
  EXPECT_EQ(first.width, 800);
  EXPECT_EQ(first.height, 565);
  EXPECT_GE(first.left, 0);
  EXPECT_GE(first.top, 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Log session stop  "), std::string::npos);  // newest first
  EXPECT_TRUE(Holds(lines, "\tInfo        \tProgram started"));
  EXPECT_TRUE(CrashLogs().empty());

  const struct {
    TGeometry stored, after;
  } cases[] = {
      {{20, 30, 820, 600}, {20, 30, 820, 600}},  // restored as stored
      {{5000, 30, 820, 600}, first},             // off the screen: 800 x 565 centred again
      {{20, -40, 820, 600}, first},
  };
  // The player reads the stored values at its start and writes its own at the close, so the second
  // reading shows where the window really was.
  for (const auto& c : cases) {
    StoreGeometry(c.stored);
    ASSERT_EQ(RunUntilReady(), 0);
    EXPECT_EQ(StoredGeometry(), c.after) << c.stored;
    EXPECT_TRUE(CrashLogs().empty());
  }
}

TEST(MainWindowRun, TheCommandLineLogsEachEntryAsGiven) {
  fs::remove_all(LogFolder());
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "args";
  fs::create_directories(dir / "a folder");
  const std::string clip = (dir / "clip, one.mkv").string();
  // The file only has to exist; its content is no film. The comma and the spaces in the names show
  // that an entry is not split at them.
  std::ofstream(clip) << "x";
  const std::string missing = (dir / "missing.mkv").string();
  const std::string folder = (dir / "a folder").string();
  ASSERT_EQ(RunUntilReady({missing, folder, clip}), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  std::vector<std::string> entries;
  // Each line is cut at its label, which drops the columns before it that change from run to run.
  for (const auto& l : lines)
    for (const char* label : {"Removed line: ", "Added line: ", "Executing command line: "})
      if (const size_t at = l.find(label); at != std::string::npos) entries.push_back(l.substr(at));
  // Newest first in the file. A folder is kept: its disc or media files are looked for.
  EXPECT_EQ(entries,
            (std::vector<std::string>{"Added line: \"" + clip + "\"", "Added line: \"" + folder + "\"",
                                      "Removed line: \"" + missing + "\"",
                                      "Executing command line: \"" + missing + "\""}));
}

}  // namespace
