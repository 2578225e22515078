#pragma once
// A stopwatch on the monotonic clock, used to time the stages of the disc structure loaders.
// Each stopwatch is used by one thread at a time.

#include <cstdint>

namespace zel {

// Where the stopwatch reads time: counts and counts per second.
class IPerformanceCounter {
 public:
  virtual ~IPerformanceCounter() = default;
  // False when there is no usable counter.
  virtual bool QueryFrequency(int64_t& countsPerSecond) = 0;
  virtual int64_t QueryCounter() = 0;
};

// CLOCK_MONOTONIC in nanoseconds.
IPerformanceCounter& MonotonicPerformanceCounter();

class TZelQueryPerformanceCounter {
 public:
  // Raises EZelException "Pas de compteur hautes performances." without a usable counter.
  explicit TZelQueryPerformanceCounter(IPerformanceCounter& counter = MonotonicPerformanceCounter());

  void Start();
  void Stop();
  // Seconds between the last start and stop, rounded to Round decimal places, halves away
  // from zero; 0 when the stop is not after the start.
  long double GetChronoResult(int Round);
  long double Elapsed() const { return FElapsed; }  // unrounded seconds of the last result

 private:
  IPerformanceCounter& FCounter;
  int64_t FFrequency = 0;    // counts per second
  int64_t FStart = 0;        // counts
  int64_t FStop = 0;         // counts
  long double FElapsed = 0;  // seconds
};

}  // namespace zel
