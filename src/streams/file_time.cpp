/*
 * Turns 64-bit counts of 100-nanosecond ticks since 1601 into day-based doubles and back. Both
 * directions go through whole days plus milliseconds of the day and use the civil calendar to
 * check the year, so precision is limited to the millisecond. The day offsets below link the two
 * epochs through 1970.
 */
#include "streams/file_time.h"

#include <cmath>
#include <ctime>

namespace zel {

namespace {
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kDays1899To1970 = 25569;

// Date part (days since 1899-12-30) and time of day in milliseconds as a date-time value.
double Combine(int64_t days, int64_t msOfDay) {
  // Before 1899-12-30 the fraction is subtracted so that it still counts forward within the day:
  // days -1 with 21600000 ms gives -1.25, which is 06:00 on 29 December 1899.
  const double frac = static_cast<double>(msOfDay) / kMsPerDay;
  return days < 0 ? static_cast<double>(days) - frac : static_cast<double>(days) + frac;
}

int CurrentLocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}
}  // namespace

TDateTime FileTimeToDateTime(const TFileTime& FileTime) {
  const uint64_t ticks = FileTime.Ticks();
  if (ticks == 0) return 0;
  if (ticks > static_cast<uint64_t>(INT64_MAX)) return Now();
  const int64_t ms = static_cast<int64_t>(ticks) / kTicksPerMs;
  const int64_t days1601 = ms / kMsPerDay;
  const int64_t msOfDay = ms % kMsPerDay;
  int y, m, d;
  CivilFromDays(days1601 - kDays1601To1970, y, m, d);
  if (y > 2100) {
    y = CurrentLocalYear();
    if (d > DaysInMonth(y, m)) return Now();  // 29 February in a common year
  }
  return Combine(DaysFromCivil(y, m, d) + kDays1899To1970, msOfDay);
}

bool DateTimeToFileTime(TFileTime& FileTime, TDateTime Value) {
  if (Value == 0) {
    FileTime = {};
    return true;
  }
  // Beyond about 30000 years either way there is no file time.
  if (!std::isfinite(Value) || std::fabs(Value) > 1.2e7) return false;
  int64_t days = static_cast<int64_t>(std::trunc(Value));
  int64_t ms = std::llround(std::fabs(Value - static_cast<double>(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {
    // A fraction such as 0.9999999999 rounds to 86400000 ms, so it is carried into the next day.
    ms -= kMsPerDay;
    ++days;
  }
  int y, m, d;
  const int64_t unixDays = days - kDays1899To1970;
  CivilFromDays(unixDays, y, m, d);
  if (y < 1601 || y > 30827) return false;
  // Year 30827 is the last whole year whose ticks still fit a signed 64-bit value.
  const int64_t ticks = ((unixDays + kDays1601To1970) * kMsPerDay + ms) * kTicksPerMs;
  FileTime = TFileTime::FromTicks(static_cast<uint64_t>(ticks));
  return true;
}

}  // namespace zel
