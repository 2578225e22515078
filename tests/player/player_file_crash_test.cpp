// A writer killed at any moment leaves each of the player's files old or new, whole: the
// child process rewrites the file in a loop and is killed with SIGKILL at random times.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_playlist_file.h"
#include "temp_tree.h"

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

TEST(PlayerFileCrash, KilledWritersLeaveTheOldOrTheNewFileWhole) {
  constexpr int kKills = 100;
  std::mt19937 rng(20261212);
  for (const TWriter& w : Writers()) {
    // In memory where the system has it: a kill tests the replacement, not the disk's sync
    // time, which would make the hundred rounds slow.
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
    // Kills spread over about three writes, so some land inside one and some after it; every
    // tenth waits long enough for whole writes to have been made however slowly the child starts
    // on a loaded machine, so both outcomes come up.
    const int64_t oneWrite = std::max<int64_t>(once.count(), 200);
    std::uniform_int_distribution<int> delay(0, int(oneWrite * 3));
    int sawOld = 0, sawNew = 0;
    for (int k = 0; k < kKills; ++k) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        for (;;) w.write(t.Dir(), 1);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(k % 10 == 9 ? oneWrite * 20 + 5000 : delay(rng)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const std::string now = ReadWhole(path);
      ASSERT_TRUE(now == oldText || now == newText) << w.name << ": a torn file after kill " << k;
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
