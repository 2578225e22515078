#pragma once
// The time source of the pulse thread: what the engine reads as "now" and how the pulse thread
// sleeps until its next pulse. The monotonic clock is the real one; the manual clock moves only
// when a test moves it, so that a run of the engine repeats exactly without a sound card or a
// display.
//
// Threads: Now from any thread; WaitUntil from the pulse thread only; Wake and the manual
// clock's Advance from any thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zel {

class IPulseClock {
 public:
  virtual ~IPulseClock() = default;
  // Seconds on a monotonic time line.
  virtual double Now() = 0;
  // Sleeps until Now() reaches deadline (seconds) or Wake is called; true when the deadline
  // came, false when woken. A pending Wake is consumed: one that came before the call ends it
  // at once. An infinite deadline sleeps until a Wake.
  virtual bool WaitUntil(double deadline) = 0;
  virtual void Wake() = 0;
};

// CLOCK_MONOTONIC.
class TMonotonicPulseClock : public IPulseClock {
 public:
  double Now() override;
  bool WaitUntil(double deadline) override;
  void Wake() override;

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FWoken = false;
};

// A clock that stands still until Advance moves it.
class TManualPulseClock : public IPulseClock {
 public:
  // The bound of a test's wait for a state (the tests' own one, checked there to be the same).
  static constexpr uint32_t kStateBoundMs = 120000;

  explicit TManualPulseClock(double start = 0) : FNow(start) {}
  double Now() override;
  bool WaitUntil(double deadline) override;
  void Wake() override;

  // Moves the clock on by seconds and returns once the waiting thread, if its deadline came,
  // has run and is asleep again (or up to timeoutMs); false on timeout. Tests step
  // this clock on loaded machines and in the sanitizers' builds, where a pulse can take seconds.
  bool Advance(double seconds, uint32_t timeoutMs = kStateBoundMs);
  // Waits until a thread sleeps in WaitUntil with a deadline still ahead; false on timeout.
  bool WaitForSleeper(uint32_t timeoutMs = kStateBoundMs);
  // How many times WaitUntil has been entered (a pulse thread: once per pulse).
  int Waits();

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  double FNow;             // seconds
  double FDeadline = 0;    // of the sleeping thread
  bool FSleeping = false;  // a thread waits with a deadline ahead of FNow
  bool FWoken = false;
  int FWaits = 0;
};

}  // namespace zel
