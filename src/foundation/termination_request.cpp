#include "foundation/termination_request.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zel {
namespace {

// Lock-free, so that a signal handler may store into it.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct TLeftWorkCount {
  std::mutex Lock;
  std::condition_variable Ended;
  int Count = 0;  // under Lock
};

// Never destroyed: work left running may end while the process's destructors run.
TLeftWorkCount& LeftWorkCount() {
  static auto* count = new TLeftWorkCount;
  return *count;
}

}  // namespace

void NoteTerminationRequest() {
  gTerminationRequested.store(true, std::memory_order_relaxed);
}

bool TerminationRequested() {
  return gTerminationRequested.load(std::memory_order_relaxed);
}

TLeftWork::TLeftWork() {
  TLeftWorkCount& c = LeftWorkCount();
  std::lock_guard lock(c.Lock);
  ++c.Count;
}

TLeftWork::~TLeftWork() {
  TLeftWorkCount& c = LeftWorkCount();
  std::lock_guard lock(c.Lock);
  if (--c.Count == 0) c.Ended.notify_all();
}

bool WaitForLeftWork(std::chrono::milliseconds bound) {
  TLeftWorkCount& c = LeftWorkCount();
  std::unique_lock lock(c.Lock);
  return c.Ended.wait_for(lock, bound, [&] { return c.Count == 0; });
}

}  // namespace zel
