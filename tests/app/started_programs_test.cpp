// The programs the player starts (the desktop's opener for its log and the log's folder, the
// browser of the product pages, update-mime-database, a sibling program) begin with the default
// signals, whichever way and from whichever thread they are started: a logout's SIGTERM, Ctrl+C
// and a hang-up end them as they end any program, and a write to a pipe whose reader left ends
// them too. Started from a process that takes the termination signals as the player does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "foundation/termination_request.h"
#include "support/fixture_clips.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// What is wrong with the signals of process pid, as its status shows them: a signal of the
// desktop's or of a pipe blocked or ignored. Empty when nothing is.
std::string SignalFaults(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string faults;
  int fields = 0;
  for (std::string line; std::getline(status, line);) {
    for (const char* field : {"SigBlk:", "SigIgn:"}) {
      if (line.rfind(field, 0) != 0) continue;
      ++fields;
      const unsigned long long mask = std::stoull(line.substr(std::strlen(field)), nullptr, 16);
      for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        if ((mask >> (sig - 1)) & 1) faults += std::string(" SIG") + sigabbrev_np(sig) + " in " + line;
    }
  }
  return fields == 2 ? faults : " no status of process " + std::to_string(pid);
}

// Process pid ended: gone, or a zombie left for its parent.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t p = text.rfind(')');
  return p != std::string::npos && p + 2 < text.size() && text[p + 2] == 'Z';
}

// The process id a started program wrote into note; 0 until it did.
pid_t NotedPid(const fs::path& note) {
  std::ifstream in(note);
  pid_t pid = 0;
  return in >> pid ? pid : 0;
}

// From a process that takes the termination signals as the player does, starts the program
// each way the player starts one, reads its signals and ends it by SIGTERM; what was wrong is
// written to the standard error. The process's exit status: 0 when nothing was.
int StartEachWay(const fs::path& dir) {
  TakeTerminationSignals();
  // The desktop's opener that QDesktopServices::openUrl looks for on the path and starts through
  // Qt's own detached start.
  setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  int argc = 1;
  char name[] = "test_app";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const QString program = ZEL_STARTED_PROGRAM;
  std::string faults;
  const auto check = [&](const std::string& way, const std::function<bool(const QString& note)>& start) {
    const fs::path note = dir / way;
    if (!start(QString::fromStdString(note.string()))) {
      faults += way + ": not started\n";
      return;
    }
    pid_t pid = 0;
    if (!WaitUntil([&] { return (pid = NotedPid(note)) > 0; }, milliseconds(5))) {
      faults += way + ": the program never ran\n";
      return;
    }
    std::string fault = SignalFaults(pid);
    if (fault.empty()) {
      kill(pid, SIGTERM);
      if (!WaitUntil([&] { return Ended(pid); }, milliseconds(5))) fault = " SIGTERM did not end it";
    }
    if (!fault.empty()) {
      faults += way + ":" + fault + "\n";
      kill(pid, SIGKILL);
    }
  };
  QProcess process;
  check("start", [&](const QString& note) {
    process.start(program, {note});
    return process.waitForStarted(kStateDeadlineMs);
  });
  check("startDetached", [&](const QString& note) { return QProcess::startDetached(program, {note}); });
  // From a thread of its own, as a worker would.
  std::thread executing;
  check("execute", [&](const QString& note) {
    executing = std::thread([&program, note] { QProcess::execute(program, {note}); });
    return true;
  });
  executing.join();
  check("openUrl", [](const QString& note) { return QDesktopServices::openUrl(QUrl::fromLocalFile(note)); });
  std::fputs(faults.c_str(), stderr);
  return faults.empty() ? 0 : 1;
}

TEST(StartedPrograms, BeginWithTheDefaultSignalsWhicheverWayTheyAreStarted) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = RunFolder("started_programs");
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::create_symlink(ZEL_STARTED_PROGRAM, dir / "bin/xdg-open");
  // The signals are the process's: in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(StartEachWay(dir)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zel::test
