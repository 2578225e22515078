#pragma once
// A player executable as a real process for the tests that run it whole: started with
// arguments, its standard input and output as pipes kept by the test, and its log files read
// back. With "--zel-test-hold" a player says "ready" once activated and closes its window when
// its standard input ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/state_wait.h"

namespace zel::test {

// The desktop's buses are not the test's: with these in its environment the player finds none.
inline const std::vector<std::string> kNoBuses = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system",
                                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session"};

struct TPlayerRun {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output
};

// Starts exe with args. The child works in folder cwd when one is given; env: "NAME=value"
// entries added to its environment. pendingSignal (0: none) is sent to the child before it runs
// exe, blocked: it waits in the process until the player unblocks it, so it comes before
// anything the player does after that, whatever the machine's speed.
inline TPlayerRun StartPlayer(const std::string& exe, const std::vector<std::string>& args,
                              const std::string& cwd = "", const std::vector<std::string>& env = {},
                              int pendingSignal = 0) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  TPlayerRun run;
  run.pid = fork();
  if (run.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    if (pendingSignal != 0) {
      // Blocked signals stay blocked and pending across exec.
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, pendingSignal);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      kill(getpid(), pendingSignal);
    }
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  run.in = toChild[1];
  run.out = fromChild[0];
  return run;
}

// Closes both pipes and waits for the player's end within the bound of a state wait; its exit
// status, or -1 when it still ran then and had to be killed.
inline int Wait(TPlayerRun& run) {
  close(run.in);
  close(run.out);
  int status = 0;
  if (WaitUntil([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, std::chrono::milliseconds(20)))
    return status;
  kill(run.pid, SIGKILL);
  waitpid(run.pid, &status, 0);
  ADD_FAILURE() << "the player did not end within " << kStateDeadline.count() << " s";
  return -1;
}

// Ends standard input (a held player then closes its window) and waits for the player to end
// within the bound of a state wait; one still running then is killed. Its exit status; -1
// when it had to be killed.
inline int WaitAtMost(TPlayerRun& run) {
  close(run.in);
  int status = 0;
  if (WaitUntil([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; },
                std::chrono::milliseconds(20))) {
    close(run.out);
    return status;
  }
  kill(run.pid, SIGKILL);
  waitpid(run.pid, &status, 0);
  close(run.out);
  ADD_FAILURE() << "the player did not end within " << kStateDeadline.count() << " s";
  return -1;
}

// The exit status once the player ends by itself, its standard input left open (so a held
// player's own close is not what ends it); -1 when it had to be killed at the bound.
inline int StatusOnceEnded(TPlayerRun& run) {
  int status = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, std::chrono::milliseconds(20));
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  close(run.in);
  close(run.out);
  return ended ? status : -1;
}

// The player's own peak resident size so far, in KiB, from its status; -1 once it has ended.
// The peak that wait4 reports is no measure of the player: it also holds what the test process
// had resident when it forked the player, kept across the exec.
inline long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct TSignalledEnd {
  bool ended = false;  // within the bound of a state wait; killed after it otherwise
  int status = 0;      // as waitpid gives it
  double seconds = 0;  // from the signal to the end seen
  long peak_kib = -1;  // the player's own peak resident size up to its end
};

// Asks the player to end (ask: whether it was heard), waits for its end within the bound of a
// state wait (a player still running then is killed) and closes both pipes. The peak is read
// all along, up to the last moment the player's status shows it.
inline TSignalledEnd EndAsAsked(TPlayerRun& run, const std::function<bool()>& ask) {
  TSignalledEnd end;
  end.peak_kib = PeakResidentKiB(run.pid);
  const auto signalled = std::chrono::steady_clock::now();
  if (!ask()) ADD_FAILURE() << "the player was not asked to end";
  end.ended = WaitUntil(
      [&] {
        end.peak_kib = std::max(end.peak_kib, PeakResidentKiB(run.pid));
        return waitpid(run.pid, &end.status, WNOHANG) == run.pid;
      },
      std::chrono::milliseconds(20));
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  if (!end.ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &end.status, 0);
  }
  close(run.in);
  close(run.out);
  return end;
}

// Sends sig to the player and waits for its end as EndAsAsked does.
inline TSignalledEnd EndBySignal(TPlayerRun& run, int sig = SIGTERM) {
  return EndAsAsked(run, [&] { return kill(run.pid, sig) == 0; });
}

// Starts exe held and waits for its "ready"; pid -1 (the player killed and reaped) when it
// never said so.
inline TPlayerRun StartHeldPlayer(const std::string& exe, std::vector<std::string> args,
                                  const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), "--zel-test-hold");
  TPlayerRun run = StartPlayer(exe, args, "", env);
  char ready[6] = {};
  if (run.pid > 0 && read(run.out, ready, 6) != 6) {
    ADD_FAILURE() << exe << " never said ready";
    kill(run.pid, SIGKILL);
    Wait(run);
    run.pid = -1;
  }
  return run;
}

// The lines of a log file (UTF-8 with a byte-order mark, CR LF); none without the mark.
inline std::vector<std::string> LogLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  std::vector<std::string> lines;
  if (bytes.rfind("\xEF\xBB\xBF", 0) != 0) return lines;
  size_t start = 3;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  return lines;
}

inline bool Holds(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace zel::test
