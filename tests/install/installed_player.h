#pragma once
// What the install tests share: the build tree beside the test program, the player installed
// by the build's install rule into a folder of the run's private tree (once per process), the
// player started from any folder with its standard input and output as pipes, and its logs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_clips.h"
#include "support/player_process.h"
#include "support/state_wait.h"

namespace zel::test {

namespace fs = std::filesystem;

// The build tree of this program: tests/install/ lies two folders below it.
inline fs::path BuildTree() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

// The installed tree: cmake --install of the build tree into a prefix of the private tree.
struct TInstall {
  fs::path Prefix;
  std::string Log;  // cmake's output
  bool Done = false;
};
inline const TInstall& Installed() {
  static const TInstall install = [] {
    TInstall i;
    i.Prefix = RunFolder("prefix");
    int status = 0;
    i.Log = RunCommand("cmake --install " + Quote(BuildTree().string()) + " --strip --prefix " +
                           Quote(i.Prefix.string()) + " 2>&1",
                       &status);
    i.Done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return i;
  }();
  return install;
}

// Every file below root, as paths relative to it, sorted.
inline std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A player started from exe, held (it says "ready" once active and closes when its standard
// input ends; see support/player_process.h), without the desktop's buses.
using TPlayer = TPlayerRun;
inline TPlayer StartHeld(const std::string& exe, const std::vector<std::string>& args) {
  return StartHeldPlayer(exe, args, kNoBuses);
}

// Ends standard input, so that the player closes its window, and waits for it to end; one
// still running at the bound of a state wait is killed. Its exit status, -1 when it had to be
// killed.
inline int CloseAndWait(TPlayer& p) {
  return WaitAtMost(p);
}

inline fs::path DataFolder() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "zel";
}

// Polls the running player's crash log (which takes every record as it is added) for text.
inline bool WaitForLogLine(const TPlayer& p, const std::string& text) {
  const fs::path log = DataFolder() / ("ZelMediaPlayer.crash_PID" + std::to_string(p.pid) + ".log");
  return WaitUntil(
      [&] {
        for (const std::string& line : LogLines(log))
          if (line.find(text) != std::string::npos) return true;
        return false;
      },
      std::chrono::milliseconds(50));
}

}  // namespace zel::test
