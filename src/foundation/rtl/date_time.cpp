/*
 * Converts between calendar fields, Unix time and TDateTime, a double whose whole part counts days
 * from 30 December 1899 and whose fraction is the time of day. Below zero the fraction still
 * counts forward from midnight, so values are split by magnitude and not by floor, a rule the
 * encoders, the decoder and the parser share. Formatting decodes the value once and walks the
 * format string, expanding settings formats by recursion. Parsing reads one fixed month/day/year
 * layout and accepts a text only when nothing is left over.
 */
#include "foundation/rtl/date_time.h"

#include <time.h>

#include <cmath>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/unicode.h"

namespace zel {

// Days from 1 January 1970, negative before it. The year is taken to begin in March, which puts
// the leap day last and lets one formula give the start of each month. For 1 January 1970, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 to get the floor, which
  // keeps yoe in 0 .. 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, on the same March-based year. For z = 0 it finds era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which is 1 January; January and February belong to the next civil
// year, hence 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days passed so far are taken out before dividing by 365; otherwise the last day of a
  // leap year would count as the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

namespace {

constexpr int64_t kUnixDays = 25569;    // days from 30 December 1899 to 1 January 1970
constexpr double kMinDate = -693593.0;  // 1 January 0001
constexpr double kMaxDate = 2958466.0;  // 1 January 10000 (excluded)

}  // namespace

const TFormatSettings& EnUsFormatSettings() {
  static const TFormatSettings settings = {
      "M/d/yyyy",
      "dddd, MMMM d, yyyy",
      "h:mm AMPM",
      "h:mm:ss AMPM",
      '/',
      ':',
      "AM",
      "PM",
      {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
      {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
       "November", "December"},
      {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
      {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
  };
  return settings;
}

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // With 0 days, TryEncodeDate's day test fails for such a month too.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  // 1 January 1970 gives 0 + 25569. On failure date is left untouched.
  date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDays);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d = 0;
  if (!TryEncodeDate(year, month, day, d)) Raise<EConvertError>("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The result lies in 0 .. 1, with 1 excluded: 18:00 is 64800000 ms, or 0.75. The largest sum,
  // 86399999, fits an int.
  time = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t = 0;
  if (!TryEncodeTime(hour, min, sec, msec, t)) Raise<EConvertError>("Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  // 06:00 on 29 December 1899 is day -1 and time 0.25, stored as -1.25; adding them would give
  // -0.75, which decodes as 18:00 on 30 December.
  const TDateTime d = EncodeDate(year, month, day);
  const TDateTime t = EncodeTime(hour, min, sec, msec);
  // Before the epoch the day count is negative while the time still counts forward.
  return d < 0 ? d - t : d + t;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // The lower limit is one day below kMinDate because times on 1 January 0001 reach down toward
  // -693594. NaN and infinities must go before llround, which has no defined result for them.
  if (!std::isfinite(value) || value <= kMinDate - 1 || value >= kMaxDate)
    Raise<EConvertError>("Invalid date/time value");
  const int64_t ms = std::llround(value * kMSecsPerDay);
  // For -1.25 this gives day -1 and, from the magnitude, 06:00. Values between -1 and 0 therefore
  // decode like their positive twins.
  int64_t days = ms / kMSecsPerDay;  // toward zero, as the date part of the value
  int64_t time = (ms < 0 ? -ms : ms) % kMSecsPerDay;
  // Checked again because rounding to milliseconds can carry a value just inside the limits onto
  // the next day.
  if (days < static_cast<int64_t>(kMinDate) || days >= static_cast<int64_t>(kMaxDate))
    Raise<EConvertError>("Invalid date/time value");
  TDateTimeParts p;
  CivilFromDays(days - kUnixDays, p.Year, p.Month, p.Day);
  const int64_t unixDays = days - kUnixDays;
  // 1 is Sunday: day 0 gives (0 + 7 + 4) % 7 + 1 = 5, Thursday. The inner + 7 lifts the negative
  // remainder of days before 1970.
  p.DayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7) + 1;  // 1 January 1970 was a Thursday
  p.MSec = static_cast<int>(time % 1000);
  time /= 1000;
  p.Second = static_cast<int>(time % 60);
  time /= 60;
  p.Minute = static_cast<int>(time % 60);
  p.Hour = static_cast<int>(time / 60);
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TDateTimeParts p = DecodeDateTime(value);
  year = p.Year, month = p.Month, day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TDateTimeParts p = DecodeDateTime(value);
  hour = p.Hour, min = p.Minute, sec = p.Second, msec = p.MSec;
}

int DayOfWeek(TDateTime value) {
  return DecodeDateTime(value).DayOfWeek;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // Local time. tm_sec can be 60 in a leap second, which EncodeTime would refuse, so it is held at
  // 59.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// Before 30 December 1899 the day count is negative while the fraction counts forward, so the
// conversions go through a linear count of milliseconds instead of scaling the value.
int64_t DateTimeToUnixMs(TDateTime value) {
  const int64_t ms = std::llround(value * kMSecsPerDay);
  // -1.25 splits into day -1 and six hours, giving -25570 days plus six hours; scaling the value
  // directly would land twelve hours earlier.
  const int64_t days = ms / kMSecsPerDay;
  const int64_t time = (ms < 0 ? -ms : ms) % kMSecsPerDay;
  return (days - kUnixDays) * kMSecsPerDay + time;
}

TDateTime UnixMsToDateTime(int64_t milliseconds) {
  const int64_t linear = milliseconds + kUnixDays * kMSecsPerDay;
  int64_t days = linear / kMSecsPerDay;
  int64_t time = linear % kMSecsPerDay;
  // Turns truncation into floor so that time counts forward from midnight: 18 hours before the
  // epoch becomes day -1 and six hours, stored as -1.25.
  if (time < 0) time += kMSecsPerDay, --days;
  const double fraction = static_cast<double>(time) / kMSecsPerDay;
  return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

int64_t DateTimeToUnix(TDateTime value) {
  const int64_t ms = DateTimeToUnixMs(value);
  // Rounds to the nearest second, with halves going to the later one on both sides of zero: 1500
  // gives 2, -1500 gives -1 and -1501 gives -2.
  return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 499) / 1000);
}

TDateTime UnixToDateTime(int64_t seconds) {
  return UnixMsToDateTime(seconds * 1000);
}

namespace {

// Ignores ASCII case. pos must not exceed s.size(), or the unsigned subtraction wraps.
bool StartsWithText(std::string_view s, size_t pos, std::string_view what) {
  return s.size() - pos >= what.size() && SameTextAscii(s.substr(pos, what.size()), what);
}

// Decoding happens in the constructor, so an invalid value raises before any text is built. The
// settings are held by reference and must outlive the formatter.
class TDateFormatter {
 public:
  TDateFormatter(TDateTime value, const TFormatSettings& settings)
      : FParts(DecodeDateTime(value)), FSettings(settings) {}

  // Nested calls append to the same FOut but start with their own lastToken and use12Hour, so the
  // 12-hour choice does not pass between a format and one it names.
  void Append(std::string_view fmt) {
    if (FLevel >= 2) return;  // a settings format naming another one stops here
    ++FLevel;
    char lastToken = ' ';
    bool use12Hour = false;
    size_t i = 0;
    while (i < fmt.size()) {
      const char starter = fmt[i++];
      char token = AsciiUpper(starter);
      if (token >= 'A' && token <= 'Z') {
        // In "h:mm" the m means minutes, since separators do not change lastToken. It then becomes
        // N, so a later m run is the month again.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      // Consumes the rest of a run of the same character and returns its length. The comparison is
      // exact, so "Mm" is two tokens.
      auto count = [&] {
        int n = 1;
        while (i < fmt.size() && fmt[i] == starter) ++n, ++i;
        return n;
      };
      switch (token) {
        case 'Y': {
          const int n = count();
          if (n <= 2) {
            Number(FParts.Year % 100, 2);
          } else {
            Number(FParts.Year, 4);
          }
          break;
        }
        case 'M': {
          const int n = count();
          if (n <= 2) {
            Number(FParts.Month, n);
          } else {
            FOut += (n == 3 ? FSettings.ShortMonthNames : FSettings.LongMonthNames)[FParts.Month - 1];
          }
          break;
        }
        case 'D': {
          const int n = count();
          if (n <= 2) {
            Number(FParts.Day, n);
          } else if (n == 3) {
            FOut += FSettings.ShortDayNames[FParts.DayOfWeek - 1];
          } else if (n == 4) {
            FOut += FSettings.LongDayNames[FParts.DayOfWeek - 1];
          } else {
            Append(n == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat);
          }
          break;
        }
        case 'H': {
          const int n = count();
          // The 12-hour clock applies when an am/pm token follows before the next hour.
          bool quoted = false;
          // Quoted letters are skipped. The first unquoted a ends the search whether or not it
          // starts a marker; in "h:mm AMPM" it does, so hour 13 prints as 1 and hour 0 as 12.
          for (size_t j = i; j < fmt.size(); ++j) {
            const char c = fmt[j];
            if (c == '\'' || c == '"') {
              quoted = !quoted;
            } else if (!quoted && (c == 'a' || c == 'A')) {
              if (StartsWithText(fmt, j, "AM/PM") || StartsWithText(fmt, j, "A/P") ||
                  StartsWithText(fmt, j, "AMPM"))
                use12Hour = true;
              break;
            } else if (!quoted && (c == 'h' || c == 'H')) {
              break;
            }
          }
          int h = FParts.Hour;
          if (use12Hour) {
            if (h == 0) {
              h = 12;
            } else if (h > 12) {
              h -= 12;
            }
          }
          Number(h, std::min(n, 2));
          break;
        }
        case 'N':
          Number(FParts.Minute, std::min(count(), 2));
          break;
        case 'S':
          Number(FParts.Second, std::min(count(), 2));
          break;
        case 'Z':
          Number(FParts.MSec, std::min(count(), 3));
          break;
        case 'T':
          Append(count() == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat);
          break;
        case 'C':
          // The run length has no meaning here; the call only moves past repeated letters.
          count();
          Append(FSettings.ShortDateFormat);
          // Midnight prints the date alone, and milliseconds by themselves do not bring the time
          // in.
          if (FParts.Hour != 0 || FParts.Minute != 0 || FParts.Second != 0) {
            FOut.push_back(' ');
            Append(FSettings.LongTimeFormat);
          }
          break;
        case 'A': {
          // count() is not used here, so the marker starts at i - 1 and each branch sets i past
          // what it matched.
          const size_t at = i - 1;
          const bool pm = FParts.Hour >= 12;
          if (StartsWithText(fmt, at, "AM/PM")) {
            FOut.append(fmt.substr(at + (pm ? 3 : 0), 2));  // in the case the format gives
            i = at + 5;
            // Hours later in this format are 12-hour too, which the forward search at H could not
            // find out.
            use12Hour = true;
          } else if (StartsWithText(fmt, at, "A/P")) {
            FOut.push_back(fmt[at + (pm ? 2 : 0)]);
            i = at + 3;
            use12Hour = true;
          } else if (StartsWithText(fmt, at, "AMPM")) {
            FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
            i = at + 4;
            use12Hour = true;
          } else if (StartsWithText(fmt, at, "AAAA")) {
            // The longer run is tested first, since "AAAA" also starts with "AAA".
            FOut += FSettings.LongDayNames[FParts.DayOfWeek - 1];
            i = at + 4;
          } else if (StartsWithText(fmt, at, "AAA")) {
            FOut += FSettings.ShortDayNames[FParts.DayOfWeek - 1];
            i = at + 3;
          } else {
            FOut.push_back(starter);
          }
          break;
        }
        case '/':
          FOut.push_back(FSettings.DateSeparator);
          break;
        case ':':
          FOut.push_back(FSettings.TimeSeparator);
          break;
        case '\'':
        case '"': {
          const size_t close = fmt.find(starter, i);
          // An unclosed quote takes the rest of the format as literal text.
          const size_t end = close == std::string_view::npos ? fmt.size() : close;
          FOut.append(fmt.substr(i, end - i));
          i = close == std::string_view::npos ? end : end + 1;
          break;
        }
        default:
          FOut.push_back(starter);
      }
    }
    --FLevel;
  }

  std::string& Out() { return FOut; }

 private:
  // digits is a minimum width: 5 with three digits gives "005", while a longer number is written
  // whole.
  void Number(int v, int digits) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < digits) FOut.append(digits - s.size(), '0');
    FOut += s;
  }

  TDateTimeParts FParts;
  const TFormatSettings& FSettings;
  std::string FOut;
  int FLevel = 0;
};

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  TDateFormatter f(value, settings);
  f.Append(format);
  return std::move(f.Out());
}

std::string DateTimeToStr(TDateTime value) {
  return FormatDateTime("c", value);
}

namespace {

class TDateReader {
 public:
  explicit TDateReader(std::string_view s) : FText(s) {}

  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos;
  }
  // Stops after maxDigits, leaving further digits for the next read, which then fails on them:
  // "123/" read with two digits leaves "3/". v is reset to 0 even when no digit is found.
  bool Number(int maxDigits, int& v, int* digits = nullptr) {
    const size_t start = FPos;
    v = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9' &&
           FPos - start < static_cast<size_t>(maxDigits))
      v = v * 10 + (FText[FPos++] - '0');
    if (digits) *digits = static_cast<int>(FPos - start);
    return FPos > start;
  }
  bool Char(char c) {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    if (!StartsWithText(FText, FPos, w)) return false;
    FPos += w.size();
    return true;
  }
  bool AtEnd() const { return FPos >= FText.size(); }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

}  // namespace

// Reads month/day/year with an optional time; value is written only on success. The year is taken
// as written, so "1/5/99" means the year 99.
bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  TDateReader r(text);
  int month = 0, day = 0, year = 0;
  r.SkipBlanks();
  if (!r.Number(2, month) || !r.Char('/') || !r.Number(2, day) || !r.Char('/') || !r.Number(4, year))
    return false;
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;
  r.SkipBlanks();
  int hour = 0, min = 0, sec = 0, msec = 0;
  if (!r.AtEnd()) {
    // Minutes are required even with a marker: "5 PM" is refused.
    if (!r.Number(2, hour) || !r.Char(':') || !r.Number(2, min)) return false;
    if (r.Char(':')) {
      if (!r.Number(2, sec)) return false;
      if (r.Char('.')) {
        int digits = 0;
        if (!r.Number(3, msec, &digits)) return false;
        // The digits read are scaled to milliseconds: ".25" reads 25 with two digits and becomes
        // 250.
        for (; digits < 3; ++digits) msec *= 10;  // ".5" is half a second
      }
    }
    r.SkipBlanks();
    const bool am = r.Word("AM");
    const bool pm = !am && r.Word("PM");
    if (am || pm) {
      if (hour < 1 || hour > 12) return false;
      // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. Without a marker the hour goes
      // unchanged to TryEncodeTime, which refuses anything above 23.
      hour = (hour % 12) + (pm ? 12 : 0);
    }
    r.SkipBlanks();
    if (!r.AtEnd()) return false;
  }
  TDateTime time = 0;
  if (!TryEncodeTime(hour, min, sec, msec, time)) return false;
  // Same sign rule as EncodeDateTime, needed for dates before 30 December 1899.
  value = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace zel
