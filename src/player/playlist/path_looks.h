#pragma once
// What paths are (a file, a folder, something else, nothing), looked at on a thread of their
// own, never the caller's: a path may lie on a share that answers late or never, and the
// window's thread must go on running its events meanwhile. The caller waits for the answers
// while its pump runs. A look that does not answer within kLookBound is left: the paths not
// answered yet are told unknown (their items are kept, and say they cannot be reached when
// played), and while that look has not returned, later looks answer unknown at once instead
// of queueing behind it. A look left (by the bound or by a pump that stopped) ends on its own,
// counted as work left running (TLeftWork), its answers dropped; it owns its copy of the paths.
//
// Threads: any; the stats run on a thread of the look's own.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "player/playlist/load_pump.h"

namespace zel {

// plSpecial: a FIFO, a socket or a device, which exists but cannot be read as a file.
enum EPathLook : uint8_t { plMissing, plFile, plFolder, plSpecial, plUnknown };

// A few seconds: a share that wakes (a disk spinning up, a NAS asleep) answers within them,
// and a list is not held longer than a user waits without thinking the player stuck.
inline constexpr std::chrono::seconds kLookBound{3};

struct TPathLooks {
  std::vector<EPathLook> Looks;  // one a path, in order
  bool Stopped = false;          // the pump stopped the wait: the window is closing
};

// Looks at every path, in order; pump (when given) runs all along with before + the paths
// answered, of total (before + the paths' number when 0).
TPathLooks LookAtPaths(std::vector<std::string> paths, const TLoadPump& pump = {}, int64_t before = 0,
                       int64_t total = 0);

// Whether a look left unanswered has not returned yet (later looks then answer unknown).
bool LookLeftUnanswered();

}  // namespace zel
