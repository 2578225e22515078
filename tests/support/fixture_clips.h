#pragma once
// Clips made at run time by one target of scripts/make-fixtures (`make-fixtures TARGET DIR`)
// into a folder of the test's private tree. Keep one per process in a function-local static:
//
//   const TFixtureClips& Clips() {
//     static const TFixtureClips c("player-clips", RunFolder("clips"));
//     return c;
//   }
//
// and skip the tests when Missing() (the script found an outside tool missing, exit 77).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/ffmpeg_test_support.h"

namespace zel::test {

// A folder of the test run's private tree (scripts/run-test sets ZEL_TEST_ROOT).
inline std::filesystem::path RunFolder(const std::string& name) {
  return std::filesystem::path(std::getenv("ZEL_TEST_ROOT")) / name;
}

// Writes 64 KiB of seeded random bytes to `path`: a file named like media that no demuxer takes.
inline void WriteNoiseFile(const std::filesystem::path& path, unsigned seed) {
  std::string noise(64 * 1024, '\0');
  std::mt19937 gen(seed);
  for (char& c : noise) c = char(gen());
  std::ofstream(path, std::ios::binary) << noise;
}

class TFixtureClips {
 public:
  TFixtureClips(const std::string& target, std::filesystem::path dir) : FDir(std::move(dir)) {
    int status = 0;
    FLog = RunCommand(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " " + target + " " +
                          Quote(FDir.string()) + " 2>&1",
                      &status);
    FMade = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    FMissing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  const std::filesystem::path& Dir() const { return FDir; }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  const std::string& Log() const { return FLog; }  // the script's output
  bool Made() const { return FMade; }
  bool Missing() const { return FMissing; }

 private:
  std::filesystem::path FDir;
  std::string FLog;
  bool FMade = false;
  bool FMissing = false;
};

// The player's clips: a.mkv, b.mkv, bars.mkv, long.mkv and tone.mka (make-fixtures says what
// each holds), made once per process.
inline const TFixtureClips& PlayerClips() {
  static const TFixtureClips c("player-clips", RunFolder("clips"));
  return c;
}

}  // namespace zel::test
