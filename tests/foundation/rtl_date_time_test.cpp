/*
 * Checks conversion between calendar dates, TDateTime values, Unix times and text. A TDateTime
 * counts days from 30 December 1899 with the time of day as fraction, and much of the testing aims
 * at where that gets awkward: negative values, rounding near midnight and the limits of the year
 * range. Most tests run a table of known pairs, often in both directions, so an error shared by
 * encoder and decoder still shows against the fixed numbers. The text tests use en-US settings
 * unless they pass their own.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <array>
#include <cmath>
#include <limits>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception.h"

namespace zel {
namespace {

// Days of the week run from 1 for Sunday to 7 for Saturday; day 0, 30 December 1899, was a
// Saturday. The rows include both ends of the supported years, 1 and 9999.
TEST(DateTime, EncodesAndDecodesAcrossTheWholeRange) {
  const struct {
    int y, m, d;
    double value;
    int dayOfWeek;
  } dates[] = {
      {1899, 12, 30, 0, 7},    {1900, 1, 1, 2, 2},    {1970, 1, 1, 25569, 5},     {2000, 1, 1, 36526, 7},
      {2024, 2, 29, 45351, 5}, {1, 1, 1, -693593, 2}, {9999, 12, 31, 2958465, 6}, {1800, 3, 1, -36463, 7},
  };
  for (const auto& c : dates) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    const TDateTimeParts p = DecodeDateTime(c.value);
    EXPECT_EQ(p.Year, c.y);
    EXPECT_EQ(p.Month, c.m);
    EXPECT_EQ(p.Day, c.d);
    EXPECT_EQ(p.DayOfWeek, c.dayOfWeek) << c.y;
  }

  // Before the epoch the fraction still counts forward from midnight: -1.75 is 29 December
  // 1899 at 18:00.
  const TDateTimeParts before = DecodeDateTime(-1.75);
  EXPECT_EQ(before.Day, 29);
  EXPECT_EQ(before.Hour, 18);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 18, 0, 0, 0), -1.75);

  // A value a hair below midnight rounds to the next day, never to hour 24.
  const TDateTimeParts edge = DecodeDateTime(EncodeDate(2024, 3, 5) + 1 - 1e-10);
  // 1e-10 of a day is under 9 microseconds, less than the millisecond resolution, so the value
  // rounds up and the date has to carry along with the time.
  EXPECT_EQ(edge.Day, 6);
  EXPECT_EQ(edge.Hour, 0);

  const TDateTimeParts t = DecodeDateTime(EncodeDateTime(2024, 3, 5, 23, 59, 59, 999));
  // Folding the parts into one number checks them together: 23:59:59.999 is one millisecond short
  // of the 86400000 in a day.
  EXPECT_EQ(t.Hour * 3600000 + t.Minute * 60000 + t.Second * 1000 + t.MSec, 86399999);
}

// These counts are the TDateTime day numbers less 25569, the value of 1 January 1970: 31 December
// 9999 is 2958465 there and 2932896 here.
TEST(DateTime, CivilDaysCountFromTheUnixEpochBothWays) {
  struct Case {
    int year, month, day;
    int64_t days;
  } const cases[] = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},     {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {1601, 1, 1, -134774}, {1899, 12, 30, -25569}, {1, 1, 1, -719162},   {9999, 12, 31, 2932896},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    int y = 0, m = 0, d = 0;
    CivilFromDays(c.days, y, m, d);
    EXPECT_EQ((std::array{y, m, d}), (std::array{c.year, c.month, c.day})) << c.days;
  }
  // File times reach past the years of TDateTime: the round trip holds there too.
  for (const int64_t days : {int64_t{10'500'000}, int64_t{-800'000}}) {
    // These lie around the year 30700 and more than two centuries before year 0, so only the way
    // there and back is compared.
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    EXPECT_EQ(DaysFromCivil(y, m, d), days);
  }
}

TEST(DateTime, RejectsInvalidPartsAndValues) {
  TDateTime d = 0;
  // Covers a 29 February in a common year, months 13 and 0, a 31 April, and the years just outside
  // 1 to 9999.
  const int bad[][3] = {{2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31}, {0, 1, 1}, {10000, 1, 1}};
  for (const auto& b : bad)
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], d)) << b[0] << "-" << b[1] << "-" << b[2];
  EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);  // 1900 was no leap year
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
  // 2958466 is the day after the last supported one. Converting NaN or 1e300 to an integer is
  // undefined in C++, so the range has to be tested before any such cast.
  for (double v : {std::nan(""), double(INFINITY), 1e300, -693595.0, 2958466.0})
    EXPECT_THROW(DecodeDateTime(v), EConvertError) << v;
}

TEST(DateTime, ConvertsUnixTime) {
  // 36526 - 25569 is 10957 days, times 86400 seconds.
  EXPECT_EQ(DateTimeToUnix(EncodeDate(2000, 1, 1)), 946684800);
  EXPECT_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(-86400 * 365)), -86400 * 365);
  // Before the epoch of TDateTime the value is not linear: 1850-06-01 12:00 is -18109.5.
  const TDateTime old = EncodeDateTime(1850, 6, 1, 12, 0, 0, 0);
  // The fraction counts forward from midnight although the number is negative. Simply adding 25569
  // to the Unix days, -43677.5, would give -18108.5, which is a day off.
  EXPECT_EQ(old, -18109.5);
  EXPECT_EQ(UnixToDateTime(-3773736000), old);
  EXPECT_EQ(DateTimeToUnix(old), -3773736000);
  // This moment is -1.75 as a TDateTime: whole day -1, then 18 hours added, not taken away.
  EXPECT_EQ(DateTimeToUnixMs(EncodeDateTime(1899, 12, 29, 18, 0, 0, 0)),
            (-25569 - 1) * kMSecsPerDay + 18 * 3600000);
  const int64_t ms = 1709647629045;  // 2024-03-05 14:07:09.045 UTC
  // Near 45000 a double resolves steps of less than a microsecond, so milliseconds survive the
  // round trip.
  EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(ms)), ms);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", UnixMsToDateTime(ms)), "2024-03-05 14:07:09.045");
}

TEST(DateTime, NowIsTheLocalTime) {
  // Turns a Unix time into local time through the C library. tm_year counts from 1900 and tm_mon
  // from 0, hence the two corrections.
  auto local = [](time_t t) {
    tm parts{};
    localtime_r(&t, &parts);
    return EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                          parts.tm_sec, 0);
  };
  // The seconds of the clock Now reads: time() reads a coarser clock, which can still show the
  // last second while Now already reads the next one.
  auto seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  // The clock is read on both sides of Now, so the result is bracketed however long the calls
  // take.
  const time_t before = seconds();
  const TDateTime now = Now();
  const time_t after = seconds();
  EXPECT_GE(now, local(before));
  // after has lost its fraction: with Now at 5.7 s it may read 5, so the bound is the start of the
  // next second, 6.
  EXPECT_LT(now, local(after) + 1.0 / 86400);
}

TEST(DateTime, FormatsTheTokensOfTheClassLibrary) {
  const TDateTime afternoon = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);  // a Tuesday
  // Half past midnight, for the 12-hour clock, where hour 0 is written as 12.
  const TDateTime night = EncodeDateTime(2024, 3, 5, 0, 30, 0, 0);
  // No time part, which makes "c" print the date alone.
  const TDateTime midnight = EncodeDate(2024, 3, 5);
  // Tokens ignore case, and a run longer than a token's longest form acts like that form: five y
  // print a four-digit year. An am/pm marker also changes the hour written before it, so 14
  // becomes 2, and its own spelling sets the case of the output.
  const struct {
    const char* format;
    TDateTime value;
    const char* expected;
  } cases[] = {
      // Formats the system writes into logs, files and messages.
      {"yyyy-mm-dd hh:nn:ss", afternoon, "2024-03-05 14:07:09"},
      {"yyyy-mm-dd hh:nn:ss.zzz", afternoon, "2024-03-05 14:07:09.045"},
      {"hh:nn:ss", afternoon, "14:07:09"},
      {"hh:nn:ss.zzz", afternoon, "14:07:09.045"},
      {"dd-mmm hh:nn:ss.zzz", afternoon, "05-Mar 14:07:09.045"},
      {"dddddd tt", afternoon, "Tuesday, March 5, 2024 2:07:09 PM"},
      {"yyyyyMMddHHmmss", afternoon, "20240305140709"},
      {"dddd d mmmm yyyy", afternoon, "Tuesday 5 March 2024"},
      {"YYYY/MM/DD HH:NN:SS", afternoon, "2024/03/05 14:07:09"},
      // Each token on its own.
      {"c", afternoon, "3/5/2024 2:07:09 PM"},
      {"c", midnight, "3/5/2024"},
      {"ddddd|t", afternoon, "3/5/2024|2:07 PM"},
      {"yy m d|ddd", afternoon, "24 3 5|Tue"},
      {"z|zz|zzz|zzzz", afternoon, "45|45|045|045"},
      {"h:n:s", EncodeTime(3, 4, 5, 0), "3:4:5"},
      {"hh:mm|mm/dd", afternoon, "14:07|03/05"},  // "m" right after an hour is the minute
      {"h:nn am/pm|h:nn a/p|hh AMPM", afternoon, "2:07 pm|2:07 p|02 PM"},
      {"h:nn AM/PM", night, "12:30 AM"},
      {"h:nn A/P", EncodeTime(12, 5, 0, 0), "12:05 P"},
      {"hh 'h' nn", afternoon, "14 h 07"},  // quoted literals, and "n" for minutes
      {"'Date:' yyyy \"at\" h", afternoon, "Date: 2024 at 14"},
      {"yyyy 'unclosed", afternoon, "2024 unclosed"},
      {"aaaa aaa", afternoon, "Tuesday Tue"},
      {"x#\xC3\xA9", afternoon, "x#\xC3\xA9"},  // other characters pass through
      {"", afternoon, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
}

TEST(DateTime, OtherSettingsChangeNamesAndSeparators) {
  TFormatSettings fr = EnUsFormatSettings();
  // The "/" and ":" in a format are placeholders that print these separators, so "dd/mm/yyyy"
  // comes out with dots.
  fr.DateSeparator = '.';
  fr.TimeSeparator = 'h';
  // Month names are indexed from 0, so 2 is March.
  fr.LongMonthNames[2] = "mars";
  fr.ShortDateFormat = "dd/mm/yyyy";
  const TDateTime t = EncodeDateTime(2024, 3, 5, 14, 7, 0, 0);
  EXPECT_EQ(FormatDateTime("d mmmm yyyy hh:nn", t, fr), "5 mars 2024 14h07");
  EXPECT_EQ(FormatDateTime("ddddd", t, fr), "05.03.2024");
  // A settings format that names itself again stops instead of recursing for ever.
  fr.ShortDateFormat = "ddddd";
  // "ddddd" stands for ShortDateFormat, which here is "ddddd" again. The inner one yields nothing,
  // and the bar shows that the rest of the format is still written.
  EXPECT_EQ(FormatDateTime("ddddd|", t, fr), "|");
}

TEST(DateTime, EnUsTextsReadBack) {
  // Includes a bare date, whose text has no time, and noon, which reads 12 PM and must not become
  // midnight or 24.
  for (const TDateTime t : {EncodeDateTime(2024, 3, 5, 14, 7, 9, 0), EncodeDateTime(1999, 12, 31, 0, 0, 1, 0),
                            EncodeDate(2024, 3, 5), EncodeDateTime(2024, 7, 4, 12, 0, 0, 0)}) {
    TDateTime back = -1;
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(t), back)) << DateTimeToStr(t);
    // 1e-9 of a day is about 86 microseconds, which allows for rounding but not for a lost
    // millisecond.
    EXPECT_NEAR(back, t, 1e-9) << DateTimeToStr(t);
  }
  // Accepted texts may have blanks around them, leave out seconds or carry a fraction. Refused
  // ones include hour 13 with PM, an hour without minutes, and dashes where en-US has slashes.
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"3/5/2024 14:07", true, EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
      {" 12/31/1999 11:59:59.5 pm ", true, EncodeDateTime(1999, 12, 31, 23, 59, 59, 500)},
      {"3/5/2024 12:00:00 AM", true, EncodeDate(2024, 3, 5)},
      {"2/30/2024", false, 0},
      {"3/5/2024 13:00 PM", false, 0},
      {"3/5/2024 1:00 XM", false, 0},
      {"3-5-2024", false, 0},
      {"3/5/2024 10", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok) << c.text;
    // The value is compared only after success; what a failed parse leaves in v is not tested.
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    }
  }
}

}  // namespace
}  // namespace zel
