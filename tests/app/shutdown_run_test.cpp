// How the player ends when the desktop, not the user, ends it: a termination signal as at a
// logout closes it as its close button does, and a main window destroyed from outside ends the
// process instead of leaving an invisible player behind. And how a close keeps what the user
// keeps on the disks of an unlucky user (preload/unlucky_disks.cpp): a share that stops
// answering, a slow home, a disk that does not answer.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/termination_request.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string AppData() {
  return LogFolder() + "/ZelMediaPlayer/0";
}

// The settings of a first run, the last files remembered, and film's resume point at seconds,
// after those of others films that played before; null (the failure reported) when the first
// run failed.
std::unique_ptr<TStoredYes> SettingsWithAResumePoint(const std::string& film, float seconds, int others = 0) {
  fs::remove_all(LogFolder());
  TRun settings = StartHeld({}, kNoBuses);
  if (settings.pid == -1 || Wait(settings) != 0) {
    ADD_FAILURE() << "the first run did not store its settings";
    return nullptr;
  }
  auto remember = std::make_unique<TStoredYes>("RememberLastOpenedFiles");
  TqarAutoResumeList seeded;
  for (int i = 0; i < others; ++i)
    seeded.Add(
        TAutoResumeData{"/films/seen before/a film seen before, part " + std::to_string(i) + ".mkv", 90});
  seeded.Add(film, seconds);
  EXPECT_TRUE(seeded.SaveToIni(AppData()));
  return remember;
}

// What the close kept of the film resumed at seconds: its resume point as it was when the close
// came before the seek, else written at the close from where the film then was; never lost, nor
// set back to the film's start. And the film as the last file.
// Its resume point within [from, to] seconds.
void ExpectKeptAtTheClose(const std::string& film, double from, double to) {
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  const TAutoResumeData* point = stored.GetItemByFileName(film);
  ASSERT_NE(point, nullptr);
  EXPECT_GE(point->Position, from);
  EXPECT_LE(point->Position, to);
  EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{film});
}
void ExpectKeptAtTheClose(const std::string& film, float seconds) {
  ExpectKeptAtTheClose(film, double(seconds) - 5, double(seconds) + 5);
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

// A number property of the player's media controls ("x 100000000"); -1 when there is none.
long long NumberProperty(const TOwnSessionBus& bus, const std::string& name) {
  const std::string text = bus.Property(name);
  return text.rfind("x ", 0) == 0 ? std::atoll(text.c_str() + 2) : -1;
}

// The close's bound in seconds, as the test measures the end.
double CloseBoundSeconds() {
  return std::chrono::duration<double>(kCloseBound).count();
}

// A film plays from a share that then stops answering (sshfs, a desktop's SMB mount, a NAS gone
// to sleep: every look at it and every read waits), and the player is asked to close, by a
// termination signal or by the desktop's Quit. What the user keeps lives on the local disk and
// is written all the same: the settings, the resume point where the film stood and the last
// files. The stop of playback leaves the engine's read that waits for good: the close ends
// within its bound, its log written and saying so, and no crash log or temporary file left.
TEST(ShutdownRun, AShareThatStoppedAnsweringLosesNothingOfWhatLivesOnTheLocalDisk) {
  const fs::path share = RunFolder("dead_share");
  fs::create_directories(share);
  const std::string film = (share / "film.mkv").string();
  fs::copy_file(Clip("long.mkv"), film, fs::copy_options::overwrite_existing);
  const std::string dead = share.string() + ".dead", readHeld = share.string() + ".read-held";
  constexpr float kSeeded = 100;
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "the desktop's Quit" : "a termination signal");
    fs::remove(dead);
    fs::remove(readHeld);
    const auto remember = SettingsWithAResumePoint(film, kSeeded);
    ASSERT_NE(remember, nullptr);
    const TOwnSessionBus bus;
    ASSERT_FALSE(bus.address.empty()) << "no session bus of the test's own";
    std::vector<std::string> env = Preloading(ZEL_UNLUCKY_DISKS, bus.Environment());
    env.push_back("ZEL_TEST_DEAD_SHARE=" + share.string());
    TRun run = StartHeld({film}, env);
    ASSERT_NE(run.pid, -1);
    ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
    // Resumed at its point, then moved 200 s on, far from it: the close stores where it stands.
    ASSERT_TRUE(WaitUntil([&] { return NumberProperty(bus, "Position") >= 95'000'000; }, milliseconds(20)));
    ASSERT_TRUE(bus.Call("org.mpris.MediaPlayer2.Player", "Seek", "x 200000000"));
    ASSERT_TRUE(WaitUntil([&] { return NumberProperty(bus, "Position") >= 295'000'000; }, milliseconds(20)));
    const ino_t settingsBefore = Inode(remember->registry);
    const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");

    std::ofstream(dead) << "the share stops answering";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(readHeld); }, milliseconds(20)))
        << "no read of the film waits";
    const double heldAt = double(NumberProperty(bus, "Position")) / 1e6;
    const TSignalledEnd end =
        EndAsAsked(run, [&] { return quit ? bus.Quit() : kill(run.pid, SIGTERM) == 0; });
    fs::remove(dead);
    ASSERT_TRUE(end.ended) << "the player did not end";
    ASSERT_TRUE(WIFEXITED(end.status))
        << "ended by signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    EXPECT_LT(end.seconds, CloseBoundSeconds());

    EXPECT_NE(Inode(remember->registry), settingsBefore) << "the settings were not saved";
    EXPECT_NE(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were not saved";
    // Where it stood once the share stopped answering, less the resume point's few seconds back;
    // the pictures read before play on a little.
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAtTheClose(film, heldAt - 5, heldAt + 30));
    EXPECT_EQ(TemporaryFiles(LogFolder()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
    const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
    EXPECT_NE(LineOf(lines, "Playing file: '" + film + "'"), -1);
    // The stop did not wait for the read: the window's end was not cut; the read was left, and
    // the log says so. A signal's line is the window's own.
    EXPECT_EQ(LineOf(lines, "Closing: the rest of the close did not end in time"), -1);
    EXPECT_NE(
        LineOf(lines,
               "Closing: work left running (a read or an open that has not returned) did not end in time"),
        -1);
    long signalLines = 0;
    for (const std::string& line : lines) signalLines += line.find("Closing on signal") != std::string::npos;
    EXPECT_EQ(signalLines, quit ? 0 : 1);
    std::printf("%s on a dead share: ended %.2f s after it was asked\n", quit ? "Quit" : "SIGTERM",
                end.seconds);
  }
}

// A list on the local disk names a film there, then a song on a share that does not answer from
// the start: the song's tags wait for the share for good. The window answers all the same: the
// film plays (resumed at its point, its position read over MPRIS) and a termination signal
// closes the player as a clean close does, within its bound: the settings, the film's resume
// point and the last files are written, and the tag read left waiting is told in the log.
TEST(ShutdownRun, ATagReadOnADeadShareHoldsNeitherThePlayNorTheClose) {
  const fs::path local = RunFolder("dead_tags_local"), share = RunFolder("dead_tags_share");
  fs::create_directories(local);
  fs::create_directories(share);
  const std::string film = (local / "film.mkv").string(), song = (share / "song.mp3").string();
  fs::copy_file(Clip("long.mkv"), film, fs::copy_options::overwrite_existing);
  std::ofstream(song) << "ID3 never read";
  const std::string list = (local / "list.m3u").string();
  std::ofstream(list) << film << "\n" << song << "\n";
  const std::string dead = share.string() + ".dead";
  constexpr float kSeeded = 100;
  const auto remember = SettingsWithAResumePoint(film, kSeeded);
  ASSERT_NE(remember, nullptr);
  const TOwnSessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << "no session bus of the test's own";
  std::vector<std::string> env = Preloading(ZEL_UNLUCKY_DISKS, bus.Environment());
  env.push_back("ZEL_TEST_DEAD_SHARE=" + share.string());
  std::ofstream(dead) << "the share does not answer";
  struct TRevive {
    std::string dead;
    ~TRevive() { fs::remove(dead); }
  } revive{dead};
  TRun run = StartHeld({list}, env);
  ASSERT_NE(run.pid, -1);
  // A player held for good by the share is not left behind by a failed case.
  struct TKillLeft {
    pid_t pid;
    bool ended = false;
    ~TKillLeft() {
      if (ended) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } killLeft{run.pid};
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'")) << "the film did not play";
  ASSERT_TRUE(WaitUntil([&] { return NumberProperty(bus, "Position") >= 95'000'000; }, milliseconds(20)));
  const ino_t settingsBefore = Inode(remember->registry);
  const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");
  const double at = double(NumberProperty(bus, "Position")) / 1e6;

  const TSignalledEnd end = EndBySignal(run);
  killLeft.ended = end.ended;
  ASSERT_TRUE(end.ended) << "the player did not end";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal "
                                     << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_LT(end.seconds, CloseBoundSeconds());
  EXPECT_NE(Inode(remember->registry), settingsBefore) << "the settings were not saved";
  EXPECT_NE(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were not saved";
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  const TAutoResumeData* point = stored.GetItemByFileName(film);
  ASSERT_NE(point, nullptr);
  EXPECT_GE(point->Position, at - 5);
  EXPECT_LE(point->Position, at + 30);
  // The list stands for its files.
  EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{list});
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(
      LineOf(lines,
             "Closing: work left running (a read or an open that has not returned) did not end in time"),
      -1);
  std::printf("SIGTERM with a tag read on a dead share: ended %.2f s after it was asked\n", end.seconds);
}

// A slow home (a user-space file system, a failing or busy disk): every write of the close takes
// the time bytes at 600 kB/s take, and the resume points of thirty thousand films seen before
// make megabytes to write. The close moves on, however slowly, and is not cut: every file is
// whole, none is left half-way, the log is written and the process ends cleanly within the
// close's bound.
TEST(ShutdownRun, ASlowHomeGetsEveryFileWholeBeforeTheEnd) {
  const std::string film = Clip("long.mkv");
  constexpr float kSeeded = 100;
  constexpr int kSeenBefore = 30000;
  const auto remember = SettingsWithAResumePoint(film, kSeeded, kSeenBefore);
  ASSERT_NE(remember, nullptr);
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel";
  const ino_t settingsBefore = Inode(remember->registry);
  const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");
  std::vector<std::string> env = Preloading(ZEL_UNLUCKY_DISKS, kNoBuses);
  env.push_back("ZEL_TEST_SLOW_FOLDERS=" + config + ":" + LogFolder());
  env.push_back("ZEL_TEST_SLOW_RATE=600000");

  TRun run = StartHeld({film}, env);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  const TSignalledEnd end = EndBySignal(run);
  ASSERT_TRUE(end.ended) << "the player did not end";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal "
                                     << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_LT(end.seconds, CloseBoundSeconds());

  EXPECT_NE(Inode(remember->registry), settingsBefore) << "the settings were not saved";
  EXPECT_NE(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were not saved";
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  EXPECT_EQ(stored.Count(), kSeenBefore + 1);
  ExpectKeptAtTheClose(film, kSeeded);
  EXPECT_EQ(TemporaryFiles(config), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFiles(LogFolder()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Playing file: '" + film + "'"), -1);
  std::printf("the close on a slow home took %.1f s for %ju bytes of resume points\n", end.seconds,
              uintmax_t(fs::file_size(AppData() + "/autoresume.xml")));
}

// A disk that does not answer (a hard network mount whose server is gone): the close's write of
// the resume points, its first, waits in the kernel for good. The close ends within a few
// seconds all the same, cleanly, its log written and naming the save it cut: what it could not
// write is as it was (the resume points, the settings and the last files after them), and no
// temporary file is left beside them.
TEST(ShutdownRun, ADiskThatDoesNotAnswerEndsTheCloseWithinAFewSeconds) {
  const std::string film = Clip("long.mkv");
  constexpr float kSeeded = 100;
  const auto remember = SettingsWithAResumePoint(film, kSeeded);
  ASSERT_NE(remember, nullptr);
  const fs::path folder = RunFolder("held_writes");
  fs::create_directories(folder);
  const std::string gate = (folder / "gate").string();
  fs::remove(gate);
  struct TOpenAtTheEnd {
    const std::string& gate;
    ~TOpenAtTheEnd() { std::ofstream(gate) << "the disk answers"; }
  } openAtTheEnd{gate};
  std::vector<std::string> env = Preloading(ZEL_UNLUCKY_DISKS, kNoBuses);
  env.push_back("ZEL_TEST_HELD_WRITES=autoresume.xml.tmp");
  env.push_back("ZEL_TEST_HELD_GATE=" + gate);
  // The held write is a child that shares the player's memory (clone with CLONE_VM): a
  // ThreadSanitizer build takes it for a fork and would end the player at its next thread.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + " die_after_fork=0");

  TRun run = StartHeld({film}, env);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  // As the start left them.
  const ino_t settingsBefore = Inode(remember->registry);
  const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");
  const TSignalledEnd end = EndBySignal(run);
  ASSERT_TRUE(end.ended) << "the player did not end";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal "
                                     << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_LT(end.seconds, CloseBoundSeconds());

  EXPECT_FALSE(fs::exists(AppData() + "/lastFiles.xml")) << "the last files were written after a save stuck";
  EXPECT_EQ(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were replaced";
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  ASSERT_NE(stored.GetItemByFileName(film), nullptr);
  EXPECT_EQ(stored.GetItemByFileName(film)->Position, kSeeded);
  EXPECT_EQ(Inode(remember->registry), settingsBefore) << "the settings were replaced";
  EXPECT_EQ(TemporaryFiles(AppData()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Playing file: '" + film + "'"), -1);
  EXPECT_NE(LineOf(lines, "Closing: the save of \"" + AppData() +
                              "/autoresume.xml\" did not end in time; the old "
                              "file was kept"),
            -1);
  std::printf("the close on a disk that does not answer ended %.1f s after the signal\n", end.seconds);
}

// A text list of film, then count lines naming one clip beside it, made once.
std::string LongList(const std::string& film, int count) {
  const fs::path folder = RunFolder("long_list");
  fs::create_directories(folder);
  const fs::path clip = folder / "a.mp4", list = folder / ("many" + std::to_string(count) + ".txtqar");
  if (!fs::exists(clip)) fs::copy_file(Clip("a.mkv"), clip);
  if (!fs::exists(list)) {
    std::ofstream out(list, std::ios::binary);
    out << film << "\n";
    for (int i = 0; i < count; ++i) out << "a.mp4\n";
  }
  return list.string();
}

// A slow home (150 kB/s) and a film played from a long list and again after it: its last files
// make megabytes,
// more than the close's bound lets such a disk take. The small saves come first and are whole
// (the settings, the film's resume point); the last files' save is cut at the bound, the log
// names it and says the old file was kept, which it is, whole; the log is written, and neither a
// temporary file nor a crash log is left. The process ends cleanly within the bound.
TEST(ShutdownRun, ASlowHomeKeepsTheSmallSavesWhenTheCloseCutsALongListsLastFiles) {
  const std::string film = Clip("long.mkv");
  const std::string list = LongList(film, 100000);
  constexpr float kSeeded = 100;
  const auto remember = SettingsWithAResumePoint(film, kSeeded);
  ASSERT_NE(remember, nullptr);
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel";
  const std::string lastFiles = AppData() + "/lastFiles.xml";
  ASSERT_TRUE(SaveLastFiles(AppData(), {"/films/the list of the day before.txtqar"}));
  const ino_t lastFilesBefore = Inode(lastFiles);
  std::vector<std::string> env = Preloading(ZEL_UNLUCKY_DISKS, kNoBuses);
  env.push_back("ZEL_TEST_SLOW_FOLDERS=" + config + ":" + LogFolder());
  env.push_back("ZEL_TEST_SLOW_RATE=150000");
  // The start logs a line for each of the list's files: the home is slow from the close on.
  const std::string slow = RunFolder("long_list").string() + "/slow from now on";
  fs::remove(slow);
  env.push_back("ZEL_TEST_SLOW_FROM=" + slow);

  TRun run = StartHeld({list, film}, env);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  // As the start left them.
  const ino_t settingsBefore = Inode(remember->registry);
  const ino_t resumeBefore = Inode(AppData() + "/autoresume.xml");
  std::ofstream(slow) << "slow";
  const TSignalledEnd end = EndBySignal(run);
  ASSERT_TRUE(end.ended) << "the player did not end";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal "
                                     << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_LT(end.seconds, CloseBoundSeconds());

  EXPECT_NE(Inode(remember->registry), settingsBefore) << "the settings were not saved";
  EXPECT_NE(Inode(AppData() + "/autoresume.xml"), resumeBefore) << "the resume points were not saved";
  TqarAutoResumeList stored;
  ASSERT_TRUE(stored.LoadFromIni(AppData()));
  const TAutoResumeData* point = stored.GetItemByFileName(film);
  ASSERT_NE(point, nullptr);
  EXPECT_NEAR(point->Position, kSeeded, 5);
  EXPECT_EQ(Inode(lastFiles), lastFilesBefore) << "the last files were replaced";
  EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{"/films/the list of the day before.txtqar"});
  EXPECT_EQ(TemporaryFiles(config), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFiles(LogFolder()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Playing file: '" + film + "'"), -1);
  EXPECT_NE(
      LineOf(lines, "Closing: the save of \"" + lastFiles + "\" did not end in time; the old file was kept"),
      -1);
  long signalLines = 0;
  for (const std::string& line : lines) signalLines += line.find("Closing on signal") != std::string::npos;
  EXPECT_EQ(signalLines, 1) << "the signal's line once, the window's";
  std::printf("the close of a long list on a slow home ended %.1f s after the signal\n", end.seconds);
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
