#pragma once
// Helpers of the FFmpeg binding's tests: the loaded libraries, a log that keeps its lines, and
// the reference readings of FFmpeg's command-line tools.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/loader.h"
#include "foundation/rtl/log_base.h"

namespace zel::test {

inline std::string FixturePath(const std::string& name) {
  return std::string(ZEL_TEST_DATA) + "/ffmpeg/" + name;
}

// Loads the libraries once for the suite (tests that unload them load them again).
inline void EnsureFFmpeg() {
  if (!ffmpeg_loaded() || !ffmpeg_lib_loaded(TFFmpegLib::avformat)) {
    ASSERT_TRUE(load_ffmpeg(true, true)) << "FFmpeg 5.1 libraries must be installed";
  }
}

class TCaptureLog : public ILogTarget {
 public:
  TCaptureLog() { SetProcessLog(this); }
  ~TCaptureLog() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override {
    std::lock_guard g(FLock);
    lines.push_back({kind, text});
  }
  void AddException(const std::exception& e) override { AddLog(LK_ERROR, e.what()); }
  int Count(TLog_Kind kind) {
    std::lock_guard g(FLock);
    int n = 0;
    for (auto& l : lines) n += l.first == kind;
    return n;
  }
  bool Contains(const std::string& part) {
    std::lock_guard g(FLock);
    for (auto& l : lines)
      if (l.second.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<TLog_Kind, std::string>> lines;

 private:
  std::mutex FLock;
};

// Standard output of a shell command; the exit status in *status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st;
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The lines of ffprobe's csv output for a file.
inline std::vector<std::string> Ffprobe(const std::string& args, const std::string& file) {
  std::string out = RunCommand("ffprobe -v error " + args + " -of csv=p=0 " + Quote(file) + " 2>/dev/null");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(start, nl - start);
    // Side data sections leave empty fields at the end.
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

inline bool HaveFfprobe() {
  return RunCommand("command -v ffprobe >/dev/null 2>&1 && echo yes") == "yes\n";
}

// A private folder for files a test makes.
inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("zel_ffmpeg_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace zel::test
