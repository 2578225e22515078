#pragma once
// The player of this build tree as a real process for the app tests (see
// support/player_process.h), and the folder of its logs.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/player_process.h"

namespace zel::test {

// The player of this build tree: app/ beside tests/ of the test executable's tree.
inline const std::string& AppExe() {
  static const std::string exe =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../app/zel-media-player")
          .lexically_normal()
          .string();
  return exe;
}

inline std::string LogFolder() {
  return std::string(std::getenv("XDG_DATA_HOME")) + "/zel";
}

using TRun = TPlayerRun;

inline TRun Start(const std::vector<std::string>& args, const std::string& cwd = "",
                  const std::vector<std::string>& env = {}, int pendingSignal = 0) {
  return StartPlayer(AppExe(), args, cwd, env, pendingSignal);
}

inline TRun StartHeld(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  return StartHeldPlayer(AppExe(), std::move(args), env);
}

}  // namespace zel::test
