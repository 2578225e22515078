#pragma once
// What the install tests share: the build tree beside the test program, the player installed
// by the build's install rule into a folder of the run's private tree (once per process), the
// player started from any folder with its standard input and output as pipes, and its logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_clips.h"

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
// input ends), without the desktop's buses.
struct TPlayer {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};
inline TPlayer StartHeld(const std::string& exe, const std::vector<std::string>& args) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  TPlayer p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--zel-test-hold")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  p.in = toChild[1];
  p.out = fromChild[0];
  char ready[6] = {};
  if (read(p.out, ready, 6) != 6) {
    ADD_FAILURE() << exe << " never said ready";
    kill(p.pid, SIGKILL);
  }
  return p;
}

// Ends standard input, so that the player closes its window, and waits at most ms for it to
// end; one still running then is killed. Its exit status, -1 when it had to be killed.
inline int CloseAndWait(TPlayer& p, int ms = 120000) {
  close(p.in);
  int status = 0;
  for (int waited = 0; waited < ms; waited += 20) {
    if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
      close(p.out);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(p.pid, SIGKILL);
  waitpid(p.pid, &status, 0);
  close(p.out);
  ADD_FAILURE() << "the player did not end within " << ms << " ms";
  return -1;
}

inline fs::path DataFolder() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "zel";
}

// The lines of a log file (UTF-8 with a byte-order mark, CR LF).
inline std::vector<std::string> LogLines(const fs::path& path) {
  const std::string bytes = ReadText(path);
  std::vector<std::string> lines;
  if (bytes.rfind("\xEF\xBB\xBF", 0) != 0) return lines;
  size_t start = 3;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  return lines;
}

// Polls the running player's crash log (rewritten with every record) for text.
inline bool WaitForLogLine(const TPlayer& p, const std::string& text, int ms = 60000) {
  const fs::path log = DataFolder() / ("ZelMediaPlayer.crash_PID" + std::to_string(p.pid) + ".log");
  for (int waited = 0; waited < ms; waited += 50) {
    for (const std::string& line : LogLines(log))
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zel::test
