#include "foundation/termination_request.h"

#include <atomic>

namespace zel {
namespace {

// Lock-free, so that a signal handler may store into it.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void NoteTerminationRequest() {
  gTerminationRequested.store(true, std::memory_order_relaxed);
}

bool TerminationRequested() {
  return gTerminationRequested.load(std::memory_order_relaxed);
}

}  // namespace zel
