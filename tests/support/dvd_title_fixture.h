#pragma once
// The DVD-Video discs of scripts/make-fixtures dvd-video, made once per test program into a
// temporary folder, with helpers to copy the folder and patch its files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg/loader.h"

namespace zel::test {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs `scripts/make-fixtures target` into a new temporary folder named after prefix and the
// process; its output goes to log. Made: it succeeded; missing: an outside tool is missing.
inline std::string MakeFixtures(const std::string& target, const std::string& prefix, std::string& log,
                                bool& made, bool& missing) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))).string();
  const std::string command =
      "'" + std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures' " + target + " '" + folder + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  const int status = p ? ::pclose(p) : -1;
  made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  return folder;
}

// The discs of scripts/make-fixtures dvd-titles, made once per test program for every suite
// that reads them.
struct TDvdTitleDiscs {
  std::string folder, log;
  bool made = false, missing = false;
  static const TDvdTitleDiscs& Get() {
    static const TDvdTitleDiscs discs;
    return discs;
  }
  // Made at the first Get, removed with the program's statics.
  TDvdTitleDiscs() { folder = MakeFixtures("dvd-titles", "zel-dvd-title-discs", log, made, missing); }
  ~TDvdTitleDiscs() {
    std::error_code ec;
    if (made) std::filesystem::remove_all(folder, ec);
  }
  TDvdTitleDiscs(const TDvdTitleDiscs&) = delete;
  TDvdTitleDiscs& operator=(const TDvdTitleDiscs&) = delete;
};

class TDvdDiscs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Made || Missing) return;
    Folder = MakeFixtures("dvd-video", "zel-dvd-titles", Log, Made, Missing);
    if (Made) std::atexit([] { std::filesystem::remove_all(Folder); });
  }
  void SetUp() override {
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
  }

  static std::string VideoTs() { return Folder + "/dvd/VIDEO_TS"; }
  static std::string Iso() { return Folder + "/dvd.iso"; }
  static std::string Lower() { return Folder + "/lower/video_ts"; }

  // A fresh copy of the disc's folder, for patching.
  static std::string CopyOfVideoTs(const std::string& name) {
    const std::string to = Folder + "/" + name;
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    std::filesystem::copy(VideoTs(), to, std::filesystem::copy_options::recursive);
    return to;
  }

  static std::vector<uint8_t> ReadFile(const std::string& path) { return ReadBytes(path); }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteBytes(path, bytes);
  }

  // FFmpeg loaded for the tests that read or decode through it; false when it is absent.
  static bool LoadFfmpeg() {
    if (!ffmpeg_loaded()) load_ffmpeg(true, false);
    return avformat().avformat_alloc_context != nullptr;
  }

  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false;
};

}  // namespace zel::test
