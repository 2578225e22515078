/*
 * Times an interval by storing two counter readings and dividing their difference by the counter's
 * frequency. The frequency is read once, in the constructor. Start and Stop must both precede
 * GetChronoResult, which also refreshes the value that Elapsed returns.
 */
#include "foundation/zel_query_performance_counter.h"

#include <cmath>
#include <ctime>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {

class TMonotonicCounter final : public IPerformanceCounter {
 public:
  bool QueryFrequency(int64_t& countsPerSecond) override {
    timespec ts;
    // The resolution itself is not used; the call only tests that the clock exists. The frequency
    // is fixed because QueryCounter returns nanoseconds.
    if (clock_getres(CLOCK_MONOTONIC, &ts) != 0) return false;
    countsPerSecond = 1000000000;
    return true;
  }
  int64_t QueryCounter() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
};

}  // namespace

IPerformanceCounter& MonotonicPerformanceCounter() {
  static TMonotonicCounter counter;
  return counter;
}

TZelQueryPerformanceCounter::TZelQueryPerformanceCounter(IPerformanceCounter& counter) : FCounter(counter) {
  if (!FCounter.QueryFrequency(FFrequency)) Raise<EZelException>("Pas de compteur hautes performances.");
}

void TZelQueryPerformanceCounter::Start() {
  FStart = FCounter.QueryCounter();
}

void TZelQueryPerformanceCounter::Stop() {
  FStop = FCounter.QueryCounter();
}

long double TZelQueryPerformanceCounter::GetChronoResult(int Round) {
  // After a new Start without a Stop, the old stop lies before the start and the result is 0.
  if (FStop <= FStart || FFrequency <= 0) {
    FElapsed = 0;
  } else {
    FElapsed = static_cast<long double>(FStop - FStart) / static_cast<long double>(FFrequency);
  }
  // Scaling by a power of ten and dividing back keeps 1234.567 -> 1.235 exact where a
  // multiplication by 0.001 would not be.
  const long double scale = std::pow(10.0L, Round);
  const long double scaled = FElapsed * scale;
  return std::trunc(scaled + (scaled < 0 ? -0.5L : 0.5L)) / scale;
}

}  // namespace zel
