#include "streams/file_time.h"

#include <cmath>
#include <ctime>

namespace zel {

namespace {
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kDays1899To1970 = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool ValidDate(int64_t y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1u : 0u);
}

// Date part (days since 1899-12-30) and time of day in milliseconds as a date-time value.
double Combine(int64_t days, int64_t msOfDay) {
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
  int64_t y;
  unsigned m, d;
  CivilFromDays(days1601 - kDays1601To1970, y, m, d);
  if (y > 2100) {
    y = CurrentLocalYear();
    if (!ValidDate(y, m, d)) return Now();  // 29 February in a common year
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
    ms -= kMsPerDay;
    ++days;
  }
  int64_t y;
  unsigned m, d;
  const int64_t unixDays = days - kDays1899To1970;
  CivilFromDays(unixDays, y, m, d);
  if (y < 1601 || y > 30827) return false;
  const int64_t ticks = ((unixDays + kDays1601To1970) * kMsPerDay + ms) * kTicksPerMs;
  FileTime = TFileTime::FromTicks(static_cast<uint64_t>(ticks));
  return true;
}

}  // namespace zel
