#include "engine/pulse_clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace zel {

double TMonotonicPulseClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool TMonotonicPulseClock::WaitUntil(double deadline) {
  std::unique_lock g(FLock);
  for (;;) {
    if (FWoken) {
      FWoken = false;
      return false;
    }
    if (std::isinf(deadline)) {  // only a wake ends this sleep
      FCond.wait(g);
      continue;
    }
    const double left = deadline - Now();
    if (left <= 0) return true;
    FCond.wait_for(g, std::chrono::duration<double>(left));
  }
}

void TMonotonicPulseClock::Wake() {
  {
    std::lock_guard g(FLock);
    FWoken = true;
  }
  FCond.notify_all();
}

double TManualPulseClock::Now() {
  std::lock_guard g(FLock);
  return FNow;
}

bool TManualPulseClock::WaitUntil(double deadline) {
  std::unique_lock g(FLock);
  ++FWaits;
  for (;;) {
    if (FWoken) {
      FWoken = false;
      FSleeping = false;
      FCond.notify_all();
      return false;
    }
    if (FNow >= deadline) {
      FSleeping = false;
      FCond.notify_all();
      return true;
    }
    FSleeping = true;
    FDeadline = deadline;
    FCond.notify_all();
    FCond.wait(g);
  }
}

void TManualPulseClock::Wake() {
  {
    std::lock_guard g(FLock);
    FWoken = true;
  }
  FCond.notify_all();
}

bool TManualPulseClock::Advance(double seconds, uint32_t timeoutMs) {
  std::unique_lock g(FLock);
  FNow += seconds;
  FCond.notify_all();
  // Asleep again with a deadline ahead: every pulse due by now has run. A thread woken and not
  // yet back from its wait is not asleep: a test stepping on would keep it from its lock.
  return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                        [&] { return FSleeping && !FWoken && FDeadline > FNow; });
}

int TManualPulseClock::Waits() {
  std::lock_guard g(FLock);
  return FWaits;
}

bool TManualPulseClock::WaitForSleeper(uint32_t timeoutMs) {
  std::unique_lock g(FLock);
  return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                        [&] { return FSleeping && !FWoken && FDeadline > FNow; });
}

}  // namespace zel
