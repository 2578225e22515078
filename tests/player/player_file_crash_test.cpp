// A writer killed at any moment leaves each of the player's files old or new, whole: a child
// process rewrites the file in a loop and is killed with SIGKILL. Where the kills land is
// arranged, not left to the machine's speed: the child reports each rename it is about to make
// and each one made through a pipe, so some kills come just before the new file replaces the
// old one (the old one must stand), some just after (the new one must), and the rest at random
// moments inside a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_playlist_file.h"
#include "support/state_wait.h"
#include "temp_tree.h"

namespace {

// Set in a forked writer only: the pipe it reports its renames to, and whether it stops for
// its kill just before the first one.
int gRenameReports = -1;
bool gStopBeforeRename = false;

}  // namespace

// Every rename of this program passes here; outside a forked writer it is the C library's.
extern "C" int rename(const char* from, const char* to) noexcept {
  if (gRenameReports >= 0) {
    (void)!write(gRenameReports, "R", 1);
    if (gStopBeforeRename)
      for (;;) pause();  // the temporary file is whole; the kill comes now
  }
  const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (gRenameReports >= 0 && result == 0) (void)!write(gRenameReports, "D", 1);
  return result;
}

namespace zel {
namespace {

struct TWriter {
  const char* name;
  std::string file;  // below the data folder
  std::function<bool(const std::string& dir, int version)> write;
};

// Versions differ in size too, so a torn file cannot pass for either.
std::vector<TWriter> Writers() {
  return {
      {"autoresume", "autoresume.xml",
       [](const std::string& dir, int v) {
         TqarAutoResumeList list;
         for (int i = 0; i < 40 + v * 300; ++i)
           list.Add("/films/" + std::to_string(v) + "/" + std::to_string(i), float(i));
         return list.SaveToIni(dir);
       }},
      {"lastFiles", "lastFiles.xml",
       [](const std::string& dir, int v) {
         return SaveLastFiles(
             dir, std::vector<std::string>(30 + v * 400, "/media/v" + std::to_string(v) + ".mkv"));
       }},
      {"playlist", "list.QarPlaylist",
       [](const std::string& dir, int v) {
         TqarSmplItmCollection list;
         for (int i = 0; i < 20 + v * 200; ++i)
           list.FastAdd("item " + std::to_string(i), "/m/" + std::to_string(i), v);
         std::string err;
         return SaveQarPlaylist(dir + "/list.QarPlaylist", list, {"Zel Media Player", "1.0"}, err);
       }},
  };
}

enum EKill { kAtRandom, kBeforeRename, kAfterRename };

// Waits until the child's reports hold letter, within the bound of a state wait (the child may
// start slowly on a loaded machine or under a sanitizer); whether it came.
bool ReportCame(int fd, char letter) {
  const auto end = std::chrono::steady_clock::now() + test::kStateDeadline;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(std::min<int64_t>(left, 1000))) == 1) {
      char c = 0;
      if (read(fd, &c, 1) != 1) return false;  // the child ended
      if (c == letter) return true;
    }
  }
}

TEST(PlayerFileCrash, KilledWritersLeaveTheOldOrTheNewFileWhole) {
  constexpr int kKills = 60;
  std::mt19937 rng(20261212);
  for (const TWriter& w : Writers()) {
    // In memory where the system has it: a kill tests the replacement, not the disk's sync
    // time, which would make the rounds slow.
    std::error_code ec;
    TTempTree t(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                              : std::filesystem::temp_directory_path());
    ASSERT_FALSE(t.Dir().empty());
    const std::string path = t.Path(w.file);
    ASSERT_TRUE(w.write(t.Dir(), 1));
    const std::string newText = ReadWhole(path);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.write(t.Dir(), 0));
    const std::string oldText = ReadWhole(path);
    const auto once =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_NE(oldText, newText);
    // Random kills spread over about three writes of the child.
    const int64_t oneWrite = std::max<int64_t>(once.count(), 200);
    std::uniform_int_distribution<int> delay(0, int(oneWrite * 3));
    int sawOld = 0, sawNew = 0;
    for (int k = 0; k < kKills; ++k) {
      // Of every three kills one comes at random, one waits for the child to stand before its
      // first rename, one for that rename to be made.
      const EKill when = EKill(k % 3);
      int reports[2];
      ASSERT_EQ(pipe2(reports, O_CLOEXEC), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(reports[0]);
        gRenameReports = reports[1];
        gStopBeforeRename = when == kBeforeRename;
        for (;;) w.write(t.Dir(), 1);
      }
      close(reports[1]);
      bool reported = true;
      if (when == kAtRandom)
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      else
        reported = ReportCame(reports[0], when == kBeforeRename ? 'R' : 'D');
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      close(reports[0]);
      ASSERT_TRUE(reported) << w.name << ": the child made no "
                            << (when == kBeforeRename ? "rename" : "whole write") << " before kill " << k;
      const std::string now = ReadWhole(path);
      ASSERT_TRUE(now == oldText || now == newText) << w.name << ": a torn file after kill " << k;
      if (when == kBeforeRename) {
        EXPECT_EQ(now, oldText) << w.name << ": replaced before its rename, kill " << k;
      } else if (when == kAfterRename) {
        EXPECT_EQ(now, newText) << w.name << ": not replaced by its rename, kill " << k;
      }
      if (now == oldText) {
        ++sawOld;
      } else {
        ++sawNew;
        ASSERT_TRUE(w.write(t.Dir(), 0));  // back to the old text for the next kill
      }
    }
    // Both outcomes occurred, so kills did land before and after a rename.
    EXPECT_GT(sawOld, 0) << w.name;
    EXPECT_GT(sawNew, 0) << w.name;
  }
}

}  // namespace
}  // namespace zel
