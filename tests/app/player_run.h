#pragma once
// What the app tests that run the player on clips share: the clips made by ffmpeg, the
// running and the closing log, the stored settings and pictures of the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player_process.h"
#include "support/fixture_clips.h"
#include "support/memory_bound.h"
#include "support/state_wait.h"

namespace zel::test {

// A clip of `make-fixtures player-clips`, made once per test process.
inline std::string Clip(const char* name) {
  if (!PlayerClips().Made()) ADD_FAILURE() << PlayerClips().Log();
  return PlayerClips().Path(name);
}

// The running player's log: its crash log, which takes every record as it is added.
inline std::string CrashLog(const TRun& run) {
  return LogFolder() + "/ZelMediaPlayer.crash_PID" + std::to_string(run.pid) + ".log";
}

// Polls the running player's crash log for text, within the bound of a state wait.
inline bool WaitForLogLine(const TRun& run, const std::string& text) {
  return WaitUntil([&] { return Holds(LogLines(CrashLog(run)), text); }, std::chrono::milliseconds(20));
}

// Index of the first line holding text (the main log is newest first); -1 when none does.
inline long LineOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return long(i);
  return -1;
}

// A whole-number value of the stored settings; -1 when there is none.
inline int StoredValue(const char* name) {
  std::ifstream in(std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml");
  const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::smatch m;
  const std::regex pattern(std::string("\"") + name + "\" type=\"dword\" data=\"(-?[0-9]+)\"");
  return std::regex_search(xml, m, pattern) ? std::stoi(m[1]) : -1;
}

// A picture of the whole X screen, without the pointer unless asked, taken by ffmpeg into
// file; a null image when it failed (the failure is reported).
inline QImage ScreenPicture(const std::string& display, const std::string& file, bool pointer = false) {
  int status = 0;
  const std::string out =
      RunCommand("timeout 60 ffmpeg -hide_banner -loglevel error -y -f x11grab -draw_mouse " +
                     std::string(pointer ? "1" : "0") + " -i " + Quote(display) + " -frames:v 1 " +
                     Quote(file) + " 2>&1",
                 &status);
  if (status != 0) {
    ADD_FAILURE() << "no picture of the screen: " << out;
    return {};
  }
  return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a yes-or-no setting on in the settings an earlier run stored; the settings file goes
// when the object does, so that the next run starts from the defaults again.
struct TStoredYes {
  const std::string registry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
  explicit TStoredYes(const std::string& name) {
    const std::string before = "\"" + name + "\" type=\"string\" data=\"FALSE\"";
    std::string xml = ReadText(registry);
    const size_t at = xml.find(before);
    if (at == std::string::npos) {
      ADD_FAILURE() << name << " is not stored as no in " << registry;
      return;
    }
    xml.replace(at, before.size(), "\"" + name + "\" type=\"string\" data=\"TRUE\"");
    std::ofstream(registry, std::ios::trunc) << xml;
  }
  ~TStoredYes() { std::filesystem::remove(registry); }
};

// A player ended by a signal as a clean close ends it: within the bound, status 0, its own
// peak under boundMiB (as the sanitizers' builds allow it).
inline void ExpectCleanEndWithin(const TSignalledEnd& end, long boundMiB) {
  ASSERT_TRUE(end.ended) << "the player did not answer the signal";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal "
                                     << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_GT(end.peak_kib, 0) << "the player's peak was not read";
  EXPECT_LT(end.peak_kib, MemoryBoundKiB(boundMiB * 1024)) << "peak memory in KiB";
}

// A session bus of the test's own, for the desktop's Quit: its daemon ends with the object.
struct TOwnSessionBus {
  std::string address;
  pid_t pid = -1;
  TOwnSessionBus() {
    std::istringstream out(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    std::getline(out, address);
    std::string p;
    if (std::getline(out, p) && !p.empty()) pid = pid_t(std::stol(p));
  }
  ~TOwnSessionBus() {
    if (pid > 0) kill(pid, SIGTERM);
  }
  std::vector<std::string> Environment() const {
    return {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system", "DBUS_SESSION_BUS_ADDRESS=" + address};
  }
  // Asks the player on the bus to quit, as the desktop's media controls do; whether it was heard.
  bool Quit() const { return Call("org.mpris.MediaPlayer2", "Quit"); }
  // Calls method of the player's interface iface on the bus, with busctl's signature and
  // arguments ("x 200000000"); whether it was heard.
  bool Call(const std::string& iface, const std::string& method, const std::string& args = {}) const {
    int status = 0;
    RunCommand("busctl --address=" + Quote(address) + " call org.mpris.MediaPlayer2.zel_media_player " +
                   "/org/mpris/MediaPlayer2 " + iface + " " + method + " " + args + " 2>&1",
               &status);
    return status == 0;
  }
  // A property of the player's media controls as busctl prints it ("s \"Paused\"", "x 1000").
  std::string Property(const std::string& name) const {
    std::string out =
        RunCommand("busctl --address=" + Quote(address) +
                   " get-property org.mpris.MediaPlayer2.zel_media_player /org/mpris/MediaPlayer2 "
                   "org.mpris.MediaPlayer2.Player " +
                   name + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

// The environment env with library preloaded into the player.
inline std::vector<std::string> Preloading(const std::string& library, std::vector<std::string> env) {
  env.push_back("LD_PRELOAD=" + library);
  // The sanitizers' runtime would refuse to come after the preloaded library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  return env;
}

// The files the player remembered at its close, in playlist order.
inline std::vector<std::string> LastOpenedFiles() {
  std::vector<std::string> files;
  const std::string xml = ReadText(LogFolder() + "/ZelMediaPlayer/0/lastFiles.xml");
  const std::regex item("<Item([0-9]+)>([^<]*)</Item[0-9]+>");
  for (std::sregex_iterator i(xml.begin(), xml.end(), item), end; i != end; ++i) files.push_back((*i)[2]);
  return files;
}

}  // namespace zel::test
