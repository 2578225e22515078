#pragma once
// Dates and times as the class library counts them: a double of days since 30 December 1899
// (the fraction is the time of day; before that day the fraction still counts forward from
// midnight). FormatDateTime takes the class library's format tokens; texts for files use the
// en-US settings. Any thread may call.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

using TDateTime = double;

constexpr double kUnixDateDelta = 25569.0;  // 1 January 1970 as a TDateTime
constexpr int64_t kMSecsPerDay = 86400000;

// Names and formats used by FormatDateTime ("M" month, "d" day, "y" year, "h" hour,
// "n" or "m" after "h" minute, "s" second, "z" millisecond, "AMPM" the AM/PM texts).
struct TFormatSettings {
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  char DateSeparator;  // written for "/"
  char TimeSeparator;  // written for ":"
  std::string TimeAMString;
  std::string TimePMString;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
};

// The en-US settings: "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm AMPM", "h:mm:ss AMPM".
const TFormatSettings& EnUsFormatSettings();

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Days from 1 January 1970 of a proleptic Gregorian date, and back; any year an int holds.
// Integer arithmetic only, so safe in a signal handler.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

// Years 1 to 9999. The Encode forms raise EConvertError on invalid parts.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayOfWeek = 0;  // 1 = Sunday ... 7 = Saturday
};
// Rounds to the nearest millisecond. Raises EConvertError for a value outside the years
// 1 to 9999 (or not a number), so garbage read from a file never becomes a date.
TDateTimeParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime value);  // 1 = Sunday

// The local time now (the C library's time zone).
TDateTime Now();

// Between TDateTime (taken as UTC) and Unix time, rounded to whole seconds or milliseconds.
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t seconds);
int64_t DateTimeToUnixMs(TDateTime value);
TDateTime UnixMsToDateTime(int64_t milliseconds);

// The class library's date format: y yy yyyy, m mm mmm mmmm (minutes right after an hour),
// d dd ddd dddd ddddd dddddd, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, "/" and ":"
// for the separators, text in single or double quotes as it stands.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = EnUsFormatSettings());
// "c" in the en-US settings, e.g. "3/5/2024 2:07:09 PM"; the en-US date-and-time text of files.
std::string DateTimeToStr(TDateTime value);
// Reads en-US date-and-time texts: "M/d/yyyy", optionally followed by "h:mm", "h:mm:ss" or
// "h:mm:ss.zzz" and optionally "AM" or "PM"; false when the text is not one.
bool TryStrToDateTime(std::string_view text, TDateTime& value);

}  // namespace zel
