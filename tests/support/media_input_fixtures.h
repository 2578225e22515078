#pragma once
// The clips of the media-input tests, made once per test suite by scripts/make-fixtures
// media-input into a private folder, and FFmpeg's own readings of them through ffprobe.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>

#include "ffmpeg/loader.h"
#include "media/own_components.h"
#include "support/media_test_support.h"

namespace zel::test {

class MediaInputFixtures {
 public:
  static void Make(const std::string& name) {
    EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components();
    Dir() = TempDir(name);
    int status = 0;
    Log() = RunCommand(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " media-input " +
                           Quote((Dir() / "made").string()) + " 2>&1",
                       &status);
    Made() = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Missing() = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  static void Remove() { std::filesystem::remove_all(Dir()); }
  static std::string Path(const std::string& file) { return (Dir() / "made" / file).string(); }
  // A copy in the test's own folder (so sections files and damage stay apart).
  static std::string Copy(const std::string& file, const std::string& as) {
    const auto to = Dir() / as;
    std::filesystem::copy_file(Path(file), to, std::filesystem::copy_options::overwrite_existing);
    return to.string();
  }
  static std::filesystem::path& Dir() {
    static std::filesystem::path d;
    return d;
  }
  static std::string& Log() {
    static std::string l;
    return l;
  }
  static bool& Made() {
    static bool m = false;
    return m;
  }
  static bool& Missing() {
    static bool m = false;
    return m;
  }
};

#define ZEL_NEED_MEDIA_FIXTURES()                                                                   \
  do {                                                                                              \
    if (::zel::test::MediaInputFixtures::Missing())                                                 \
      GTEST_SKIP() << "outside tools missing: " << ::zel::test::MediaInputFixtures::Log();          \
    ASSERT_TRUE(::zel::test::MediaInputFixtures::Made()) << ::zel::test::MediaInputFixtures::Log(); \
  } while (0)

// ffprobe's count of decoded frames (or packets, with what = "packets") per stream index.
inline std::map<int, int> FfprobeCounts(const std::string& file, const std::string& what = "frames") {
  std::map<int, int> out;
  const std::string entry = what == "frames" ? "nb_read_frames" : "nb_read_packets";
  for (const std::string& line :
       KeptFfprobe("-count_" + what + " -show_entries stream=index," + entry, file)) {
    const auto f = CsvFields(line);
    if (f.size() >= 2 && !f[1].empty() && f[1] != "N/A") out[std::stoi(f[0])] = std::stoi(f[1]);
  }
  return out;
}

}  // namespace zel::test
