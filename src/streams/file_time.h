#pragma once
// Conversions between disc file times (100-nanosecond ticks since 1 January 1601) and the
// date-time values of the file-system interfaces (days since 30 December 1899 as a double, the
// time of day as the fraction; before that day the integral part counts back and the fraction
// still counts forward). No time-zone change is made. Any thread.

#include <cstdint>

#include "foundation/rtl/date_time.h"

namespace zel {

struct TFileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;

  uint64_t Ticks() const { return (static_cast<uint64_t>(dwHighDateTime) << 32) | dwLowDateTime; }
  static TFileTime FromTicks(uint64_t ticks) {
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
  }
};

// Zero gives 0. A year after 2100 becomes the current year (the rest kept). A value that is
// no valid date (also after that replacement) gives the current local date-time.
TDateTime FileTimeToDateTime(const TFileTime& FileTime);
// 0 gives a zero file time. False, and FileTime untouched, for a value outside the years
// 1601 to 30827 or not a number. Rounds to the millisecond.
bool DateTimeToFileTime(TFileTime& FileTime, TDateTime Value);

}  // namespace zel
