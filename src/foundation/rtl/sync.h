#pragma once
// Events and semaphores with the semantics the engine code was written for:
// manual or auto reset, timed waits, and waiting for any of several events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zel {

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Timeout in milliseconds; INFINITE_WAIT waits for ever.
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);
  bool IsSet() const;

  // Index of the first signalled event (auto-reset ones are consumed), or -1 on timeout.
  static int WaitForAny(const std::vector<TEvent*>& events, uint32_t timeoutMs);

 private:
  struct Waiter;
  bool TryConsumeLocked();
  void Attach(Waiter* w);
  void Detach(Waiter* w);

  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
  std::vector<Waiter*> FWaiters;  // WaitForAny callers; borrowed
};

class TSemaphore {
 public:
  explicit TSemaphore(int32_t initialCount = 0, int32_t maximumCount = INT32_MAX);
  // Adds count (capped at the maximum); returns false when the cap was hit.
  bool Release(int32_t count = 1);
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);
  int32_t Count() const;

 private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  int32_t FCount;
  int32_t FMaximum;
};

}  // namespace zel
