// TDateTime of the class library stand-in: days since 1899-12-30 as a double, with date and
// time encoding, the clock and FormatDateTime with the platform's patterns in fixed
// English (United States) settings.
//
// The integer part counts days (negative before 1899-12-30); the fractional part is the
// time of day whatever the sign, so -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace lumo {

using TDateTime = double;

inline constexpr double kMSecsPerDay = 86400000.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day 1..days of the month; otherwise EConvertError
// "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Hour 0..23, minute and second 0..59, millisecond 0..999; otherwise EConvertError
// "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
// A date plus a time of day, following the sign rule above.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);

struct TDateParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};
struct TTimeParts {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};
// Both split at the nearest millisecond: a time that rounds to 24:00 belongs to the next
// day. Values outside the years 1..9999 (and NaN) raise EConvertError.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
TDateParts DecodeDate(TDateTime value);
TTimeParts DecodeTime(TDateTime value);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The local date and time from the system clock.
TDateTime Now();

// The moment a run of the engine takes as "now": the creation date of what it writes and
// the date and time of its replays. When the environment sets SOURCE_DATE_EPOCH (seconds
// since 1970-01-01 UTC) that moment is used, read as UTC, so that two runs give the same
// bytes; otherwise the system clock in local time. A SOURCE_DATE_EPOCH that is not a
// whole number of seconds raises EConvertError.
struct TRunMoment {
  std::time_t Seconds = 0;
  bool FromEnvironment = false;  // SOURCE_DATE_EPOCH: shown as UTC
};
TRunMoment RunMoment();
// RunMoment as a date and time (UTC when it comes from the environment).
TDateTime RunNow();
TDateTime Date();
TDateTime Time();

// Patterns: c, d, dd, ddd, dddd, ddddd (short date), dddddd (long date), m, mm, mmm, mmmm
// (minutes right after an hour), yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t (short time),
// tt (long time), am/pm, a/p, ampm, / (date separator), : (time separator) and quoted
// literals "..." and '...'; letters are case-insensitive; anything else is copied. An
// empty pattern means "c".
std::string FormatDateTime(std::string_view format, TDateTime value);
// FormatDateTime through the pattern interpreter alone, without the shortcut for the short
// date; the two give the same text (tests compare them).
std::string FormatDateTimeGeneral(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
// DateTimeToStr of the whole day of value (its fraction cut off towards zero).
std::string DayToStr(TDateTime value);

}  // namespace lumo
