/*
 * Checks the conversion between file times, counted in 100-nanosecond ticks since 1601, and day
 * numbers counted from 1899-12-30. Known instants are converted both ways, then the special cases
 * follow: zero, values that cannot be represented, and years after 2100. The last group depends on
 * today's date, so its expected values are worked out at run time.
 */
#include "streams/file_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace zel {
namespace {

// 86,400 seconds of 10,000,000 ticks each.
constexpr uint64_t kTicksPerDay = 864000000000ULL;
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;  // 1970-01-01

int LocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

TEST(FileTime, KnownInstantsBothWays) {
  struct Case {
    // For negative day numbers the fraction still counts forward in time: -1.25 is day -1 plus six
    // hours, hence 25570 days before the epoch plus a quarter day.
    uint64_t ticks;
    double dateTime;
  } cases[] = {
      {kUnixEpochTicks, 25569.0},
      {kUnixEpochTicks + kTicksPerDay / 4, 25569.25},
      {kUnixEpochTicks - 25569 * kTicksPerDay, 0.0 + 1e-9},                // 1899-12-30 plus a hair
      {kUnixEpochTicks - 25570 * kTicksPerDay + kTicksPerDay / 4, -1.25},  // 1899-12-29 06:00
      {kTicksPerDay, -109204.0},                                           // 1601-01-02
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateTime);
    EXPECT_NEAR(FileTimeToDateTime(TFileTime::FromTicks(c.ticks)), c.dateTime, 1e-8);
    TFileTime ft{1, 1};
    ASSERT_TRUE(DateTimeToFileTime(ft, c.dateTime));
    // The 1e-9 day in the third case is 864 ticks, which the conversion drops. Plain 0.0 could not
    // be used there, as it maps to tick 0.
    EXPECT_EQ(ft.Ticks(), c.ticks);
  }
}

TEST(FileTime, ZeroMapsToZeroAndBadValuesAreRefused) {
  EXPECT_EQ(FileTimeToDateTime(TFileTime{}), 0.0);
  TFileTime ft{5, 6};
  ASSERT_TRUE(DateTimeToFileTime(ft, 0.0));
  EXPECT_EQ(ft.Ticks(), 0u);
  for (const double bad : {std::nan(""), double{INFINITY}, -200000.0, 1e12}) {
    TFileTime keep{7, 8};
    EXPECT_FALSE(DateTimeToFileTime(keep, bad)) << bad;
    // A refused value leaves the target as it was: 7 in the low half and 8 in the high half.
    EXPECT_EQ(keep.Ticks(), (uint64_t{8} << 32) | 7);
  }
}

TEST(FileTime, YearsAfter2100BecomeTheCurrentYear) {
  TFileTime ft;
  // 2200-03-15 13:30 as written by a disc with a broken clock.
  ASSERT_TRUE(DateTimeToFileTime(ft, 109648.5625));
  const double got = FileTimeToDateTime(ft);
  const std::tm want = [] {
    std::tm t{};
    t.tm_year = LocalYear() - 1900;
    t.tm_mon = 2;
    t.tm_mday = 15;
    return t;
  }();
  // Whole days since 1970 plus 25569 give the day number; the 0.5625 added below is 13:30.
  const double wantDays = static_cast<double>(timegm(const_cast<std::tm*>(&want)) / 86400 + 25569);
  EXPECT_DOUBLE_EQ(got, wantDays + 0.5625);

  // 29 February of such a year has no day in a common current year: then the time is now.
  const int y = LocalYear();
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  TFileTime feb29;
  ASSERT_TRUE(DateTimeToFileTime(feb29, 111094.0));  // 2204-02-29
  const double r = FileTimeToDateTime(feb29);
  if (leap) {
    EXPECT_EQ(std::floor(r), r);  // midnight of 29 February this year
  } else {
    EXPECT_NEAR(r, Now(), 1.0 / 1440);  // within a minute of now
  }
}

}  // namespace
}  // namespace zel
