/*
 * Blocks threads until an event is signalled or a semaphore has a unit, with timeouts turned into
 * one steady-clock deadline. A thread waiting on a single event sleeps on that event's condition.
 * WaitForAny instead attaches its own waiter to each event, scans the flags, sleeps and scans
 * again, and detaches before it returns. SetEvent serves both kinds of sleeper.
 */
#include "foundation/rtl/sync.h"

#include <algorithm>

namespace zel {

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineOf(uint32_t timeoutMs) {
  // The maximum time point marks an endless wait. Callers test for it and use an untimed wait
  // rather than pass it to wait_until.
  return timeoutMs == INFINITE_WAIT ? Clock::time_point::max()
                                    : Clock::now() + std::chrono::milliseconds(timeoutMs);
}
}  // namespace

// One per WaitForAny call. Lock order: an event's lock, then a waiter's lock.
struct TEvent::Waiter {
  std::mutex lock;
  std::condition_variable cond;
  uint64_t generation = 0;
};

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}

void TEvent::SetEvent() {
  std::lock_guard g(FLock);
  FSignaled = true;
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
  for (Waiter* w : FWaiters) {
    // The event's lock is still held here. Detach needs that lock too, so the waiter on the other
    // thread's stack can't end while this loop uses it.
    std::lock_guard wg(w->lock);
    ++w->generation;
    w->cond.notify_all();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard g(FLock);
  FSignaled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard g(FLock);
  return FSignaled;
}

bool TEvent::TryConsumeLocked() {
  if (!FSignaled) return false;
  if (!FManualReset) FSignaled = false;
  return true;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock g(FLock);
  const auto deadline = DeadlineOf(timeoutMs);
  while (!FSignaled) {
    if (deadline == Clock::time_point::max()) {
      // Wake-ups may be spurious, or another thread may have consumed an auto-reset signal first,
      // so the flag decides and not the wake-up.
      FCond.wait(g);
    } else if (FCond.wait_until(g, deadline) == std::cv_status::timeout && !FSignaled) {
      return TWaitResult::wrTimeout;
    }
  }
  TryConsumeLocked();
  return TWaitResult::wrSignaled;
}

void TEvent::Attach(Waiter* w) {
  std::lock_guard g(FLock);
  FWaiters.push_back(w);
}

void TEvent::Detach(Waiter* w) {
  std::lock_guard g(FLock);
  FWaiters.erase(std::remove(FWaiters.begin(), FWaiters.end(), w), FWaiters.end());
}

int TEvent::WaitForAny(const std::vector<TEvent*>& events, uint32_t timeoutMs) {
  Waiter waiter;
  for (TEvent* e : events) e->Attach(&waiter);
  const auto deadline = DeadlineOf(timeoutMs);
  int found = -1;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard wg(waiter.lock);
      // Read before the scan: an event set after its flag was checked changes the generation, so
      // the wait below returns at once and the signal isn't missed.
      seen = waiter.generation;
    }
    for (size_t i = 0; i < events.size() && found < 0; ++i) {
      std::lock_guard g(events[i]->FLock);
      // The lowest index wins, and the scan stops there so that no second auto-reset event is
      // consumed.
      if (events[i]->TryConsumeLocked()) found = static_cast<int>(i);
    }
    if (found >= 0) break;
    std::unique_lock wg(waiter.lock);
    if (deadline == Clock::time_point::max()) {
      waiter.cond.wait(wg, [&] { return waiter.generation != seen; });
    } else if (!waiter.cond.wait_until(wg, deadline, [&] { return waiter.generation != seen; })) {
      break;
    }
  }
  for (TEvent* e : events) e->Detach(&waiter);
  return found;
}

TSemaphore::TSemaphore(int32_t initialCount, int32_t maximumCount)
    : FCount(initialCount), FMaximum(maximumCount) {}

bool TSemaphore::Release(int32_t count) {
  std::lock_guard g(FLock);
  bool ok = true;
  // Subtracting avoids the overflow that FCount + count could cause. With a maximum of 5 and a
  // count of 3, releasing 4 adds 2 and returns false.
  if (count > FMaximum - FCount) {
    count = FMaximum - FCount;
    ok = false;
  }
  FCount += count;
  for (int32_t i = 0; i < count; ++i) FCond.notify_one();
  return ok;
}

TWaitResult TSemaphore::WaitFor(uint32_t timeoutMs) {
  std::unique_lock g(FLock);
  const auto deadline = DeadlineOf(timeoutMs);
  auto ready = [&] { return FCount > 0; };
  if (deadline == Clock::time_point::max()) {
    FCond.wait(g, ready);
  } else if (!FCond.wait_until(g, deadline, ready)) {
    return TWaitResult::wrTimeout;
  }
  --FCount;
  return TWaitResult::wrSignaled;
}

int32_t TSemaphore::Count() const {
  std::lock_guard g(FLock);
  return FCount;
}

}  // namespace zel
