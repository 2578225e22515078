#include "player/playlist/path_looks.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/rtl/log_base.h"
#include "foundation/termination_request.h"

namespace zel {
namespace {

// The looks left unanswered that have not returned yet.
std::atomic<int> gLeft{0};

struct TLook {
  std::mutex Lock;
  std::condition_variable Ended;
  std::vector<std::string> Paths;  // the look's own copy
  std::vector<EPathLook> Looks;    // under Lock
  size_t Done = 0;                 // under Lock: the paths answered
  bool Over = false;               // under Lock: the thread answered them all, or stopped
  bool Left = false;               // under Lock: the caller went; counted in gLeft
  std::atomic<bool> Stop = false;
};

EPathLook LookAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return plMissing;
  if (S_ISREG(st.st_mode)) return plFile;
  if (S_ISDIR(st.st_mode)) return plFolder;
  return plSpecial;
}

// How often the pump runs and the progress is looked at while the look runs.
constexpr auto kWaitStep = std::chrono::milliseconds(10);
// A look answered within this runs no pump: the load's pump counts its items, and a look of a
// local disk is over before the window would run its events anyway.
constexpr auto kPumpAfter = std::chrono::milliseconds(50);

}  // namespace

bool LookLeftUnanswered() {
  return gLeft.load() > 0;
}

TPathLooks LookAtPaths(std::vector<std::string> paths, const TLoadPump& pump, int64_t before, int64_t total) {
  TPathLooks r;
  const size_t count = paths.size();
  r.Looks.assign(count, plUnknown);
  if (total == 0) total = before + int64_t(count);
  if (count == 0) return r;
  if (LookLeftUnanswered()) {
    AddLogFormatted(LK_WARNING, "No answer in time from %s: it and the paths after it are kept unlooked",
                    {paths.front()});
    return r;
  }
  auto look = std::make_shared<TLook>();
  look->Paths = std::move(paths);
  look->Looks.assign(count, plUnknown);
  std::thread([look]() mutable {
    const TLeftWork left;
    for (size_t i = 0; i < look->Paths.size() && !look->Stop; ++i) {
      const EPathLook answer = LookAt(look->Paths[i]);
      std::lock_guard lock(look->Lock);
      look->Looks[i] = answer;
      look->Done = i + 1;
    }
    {
      std::lock_guard lock(look->Lock);
      look->Over = true;
      if (look->Left) --gLeft;
    }
    look->Ended.notify_all();
    look.reset();  // a look left behind is freed here, while counted
  }).detach();

  // Leaves the look: what it answered so far is kept, the rest stays unknown.
  const auto leave = [&] {  // under the look's lock
    std::copy(look->Looks.begin(), look->Looks.begin() + std::ptrdiff_t(look->Done), r.Looks.begin());
    if (look->Over) return;
    look->Left = true;
    look->Stop = true;
    ++gLeft;
  };
  size_t seen = 0;
  const auto start = std::chrono::steady_clock::now();
  auto still = start;
  std::unique_lock lock(look->Lock);
  for (;;) {
    if (look->Over) {
      r.Looks = std::move(look->Looks);
      return r;
    }
    const auto now = std::chrono::steady_clock::now();
    if (look->Done != seen) {
      seen = look->Done;
      still = now;
    } else if (now - still >= kLookBound) {
      AddLogFormatted(LK_WARNING, "No answer in time from %s: it and the paths after it are kept unlooked",
                      {look->Paths[seen]});
      leave();
      return r;
    }
    lock.unlock();
    const bool goOn = !pump || now - start < kPumpAfter || pump(before + int64_t(seen), total);
    lock.lock();
    if (!goOn) {
      leave();
      r.Stopped = true;
      return r;
    }
    look->Ended.wait_for(lock, kWaitStep, [&] { return look->Over; });
  }
}

}  // namespace zel
