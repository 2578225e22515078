/*
 * Checks events and the semaphore: zero timeouts probe the state without blocking, while waits
 * that depend on another thread use a long deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/rtl/sync.h"
#include "support/state_wait.h"

namespace zel {
namespace {

TEST(Event, ManualResetStaysSignalledAutoResetIsConsumed) {
  // The first flag selects manual reset, the second the initial state.
  TEvent manual(true, false), automatic(false, false);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
  manual.SetEvent();
  automatic.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout);
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());
}

TEST(Event, WaitForAnyWakesOnTheEventSetFromAnotherThread) {
  TEvent a(false), b(false);
  std::thread setter([&] {
    // The delay lets the wait usually begin first, but the result does not depend on it: b stays
    // set until a wait consumes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.SetEvent();
  });
  EXPECT_EQ(TEvent::WaitForAny({&a, &b}, test::kStateDeadlineMs), 1);
  setter.join();
  EXPECT_FALSE(b.IsSet());  // auto reset: consumed by the wait
  EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 10), -1);
}

TEST(Semaphore, CountsReleasesAndRespectsItsMaximum) {
  TSemaphore s(0, 2);
  EXPECT_EQ(s.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_TRUE(s.Release(2));
  // The count is already at its maximum of 2, so this is refused and leaves the count as it was.
  EXPECT_FALSE(s.Release(1));
  EXPECT_EQ(s.Count(), 2);
  std::atomic<int> taken{0};
  std::thread t1([&] {
    if (s.WaitFor(test::kStateDeadlineMs) == TWaitResult::wrSignaled) ++taken;
  });
  std::thread t2([&] {
    if (s.WaitFor(test::kStateDeadlineMs) == TWaitResult::wrSignaled) ++taken;
  });
  t1.join();
  t2.join();
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(s.Count(), 0);
}

}  // namespace
}  // namespace zel
