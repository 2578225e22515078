#pragma once
// Helpers of the FFmpeg binding's tests: the loaded libraries, a log that keeps its lines, and
// the reference readings of FFmpeg's command-line tools.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// ffprobe's standard output for a file that stands alone (ffprobe reads nothing beside it),
// kept in the build tree (beside the test program, in ffprobe-cache/) under a key of the
// arguments, the file's bytes and ffprobe's version: the clips the tests make are made again
// each run, byte for byte the same, and asking ffprobe about each again cost most of the
// comparisons' time. A file of other bytes, other arguments or another ffprobe is asked afresh.
inline std::string KeptFfprobeOutput(const std::string& args, const std::string& file) {
  const std::string command = "ffprobe -v error " + args + " " + Quote(file) + " 2>/dev/null";
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (ec || bytes.empty()) return RunCommand(command);
  static const std::string version = RunCommand("ffprobe -version 2>/dev/null");
  uint64_t key = 14695981039346656037ull;  // FNV-1a
  for (const std::string* part : {&version, &args, &bytes}) {
    for (char c : *part) key = (key ^ uint8_t(c)) * 1099511628211ull;
    key *= 1099511628211ull;  // a zero byte between the parts
  }
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
  const std::filesystem::path dir = exe.parent_path() / "ffprobe-cache", kept = dir / name;
  if (std::ifstream cached{kept, std::ios::binary}) {
    // The first line repeats the size, so a file cut short is never taken.
    std::string size;
    std::getline(cached, size);
    std::string out{std::istreambuf_iterator<char>(cached), std::istreambuf_iterator<char>()};
    if (size == std::to_string(out.size())) {
      std::filesystem::last_write_time(kept, std::filesystem::file_time_type::clock::now(), ec);
      return out;
    }
  }
  int status = 0;
  std::string out = RunCommand(command, &status);
  if (status != 0) return out;
  std::filesystem::create_directories(dir, ec);
  // Written beside and renamed: programs running in parallel may keep the same answer.
  const std::filesystem::path temp = dir / (std::string(name) + "." + std::to_string(getpid()));
  {
    std::ofstream keep(temp, std::ios::binary);
    keep << out.size() << '\n' << out;
  }
  std::filesystem::rename(temp, kept, ec);
  if (ec) std::filesystem::remove(temp, ec);
  // Bounded: answers about files made differently each run are never asked for again, so the
  // ones used longest ago go.
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> all;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    all.emplace_back(e.last_write_time(ec), e.path());
  constexpr size_t kKept = 1000;
  if (all.size() > kKept) {
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size() - kKept; ++i) std::filesystem::remove(all[i].second, ec);
  }
  return out;
}

// The lines of ffprobe's csv output.
inline std::vector<std::string> CsvLines(const std::string& out) {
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

// The lines of ffprobe's csv output for a file.
inline std::vector<std::string> Ffprobe(const std::string& args, const std::string& file) {
  return CsvLines(RunCommand("ffprobe -v error " + args + " -of csv=p=0 " + Quote(file) + " 2>/dev/null"));
}

// The same for a file that stands alone, through the kept answers.
inline std::vector<std::string> KeptFfprobe(const std::string& args, const std::string& file) {
  return CsvLines(KeptFfprobeOutput(args + " -of csv=p=0", file));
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
