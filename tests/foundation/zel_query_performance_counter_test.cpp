/*
 * Tests a stopwatch that turns two counter readings and a frequency into seconds, plain or
 * rounded. A scripted counter supplies the numbers, so those cases are exact and take no time; the
 * last test runs on the default clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/rtl/exception.h"
#include "foundation/zel_query_performance_counter.h"

namespace zel {
namespace {

// Answers the counter readings it is given, in order.
class TScriptedCounter final : public IPerformanceCounter {
 public:
  TScriptedCounter(int64_t frequency, std::vector<int64_t> readings)
      : frequency_(frequency), readings_(std::move(readings)) {}
  // Only 0 reports failure. A negative frequency passes as available, so the stopwatch itself has
  // to cope with it.
  bool QueryFrequency(int64_t& countsPerSecond) override {
    countsPerSecond = frequency_;
    return frequency_ != 0;
  }
  // at() throws once the script runs out, so a stopwatch that takes more than the two readings
  // given fails the test.
  int64_t QueryCounter() override { return readings_.at(next_++); }

 private:
  int64_t frequency_;
  std::vector<int64_t> readings_;
  size_t next_ = 0;
};

TEST(Stopwatch, RoundsHalvesAwayFromZero) {
  struct TCase {
    int64_t start, stop, frequency;
    int round;
    double result, elapsed;
  };
  // round is the number of decimals: 1234567 counts at 1000000 per second give 1.235 for 3, and -1
  // rounds 12345 to tens, 12350. A stop before the start or a negative frequency gives 0.
  const TCase cases[] = {
      {0, 1234567, 1000000, 3, 1.235, 1.234567},
      {500, 1234567 + 500, 1000000, 0, 1.0, 1.234567},
      {0, 1234567, 1000000, 6, 1.234567, 1.234567},
      {0, 1500, 1000, 0, 2.0, 1.5},
      {0, 1250, 1000, 1, 1.3, 1.25},
      {0, 12345000, 1000, -1, 12350.0, 12345.0},
      {700, 700, 1000000, 3, 0.0, 0.0},
      {800, 700, 1000000, 3, 0.0, 0.0},
      {0, 700, -5, 3, 0.0, 0.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stop - c.start << " counts, round " << c.round);
    TScriptedCounter counter(c.frequency, {c.start, c.stop});
    TZelQueryPerformanceCounter watch(counter);
    watch.Start();
    watch.Stop();
    EXPECT_DOUBLE_EQ(static_cast<double>(watch.GetChronoResult(c.round)), c.result);
    EXPECT_DOUBLE_EQ(static_cast<double>(watch.Elapsed()), c.elapsed);
  }
}

TEST(Stopwatch, WithoutCounterTheConstructorRaises) {
  TScriptedCounter none(0, {});
  try {
    TZelQueryPerformanceCounter watch(none);
    FAIL() << "no exception";
  } catch (const EZelException& e) {
    EXPECT_STREQ(e.what(), "Pas de compteur hautes performances.");
  }
}

TEST(Stopwatch, UsesTheLastStartAndStopOnTheMonotonicClock) {
  TZelQueryPerformanceCounter watch;
  watch.Start();
  watch.Stop();
  watch.Start();
  // The pause lies in the second run alone, so a stopwatch that kept the first pair would fall
  // short of 0.003.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  watch.Stop();
  const long double seconds = watch.GetChronoResult(9);
  EXPECT_GE(seconds, 0.003L);
  EXPECT_LT(seconds, 5.0L);
}

}  // namespace
}  // namespace zel
