// Date and time values: civil-calendar arithmetic (proleptic Gregorian), the clock and the
// FormatDateTime pattern interpreter.
#include "platform/DateTime.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/NumberText.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

// Days of 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochOffset = 25569;
// Days of 1899-12-30 counted from 0000-03-01.
constexpr int32_t kDaysFromMarchZero = 719468 - kEpochOffset;
// Days of 0001-01-01 and of 9999-12-31 (the range of valid dates).
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// The day number of a proleptic Gregorian date of the years 1..9999, by the usual
// civil-to-days steps in unsigned 32-bit arithmetic: the year is taken to start in March
// (so that leap days come last), which keeps every count of the range positive.
int32_t DayNumberFromCivil(int year, int month, int day) {
  const auto y = static_cast<uint32_t>(year - (month <= 2));
  const uint32_t era = y / 400;
  const uint32_t year_of_era = y - era * 400;
  const auto march_month = static_cast<uint32_t>(month > 2 ? month - 3 : month + 9);
  const uint32_t day_of_year = (153 * march_month + 2) / 5 + static_cast<uint32_t>(day) - 1;
  const uint32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<int32_t>(era * 146097 + day_of_era) - kDaysFromMarchZero;
}

TDateParts CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return {static_cast<int>(y), m, d};
}

// The day number and the millisecond of the day of a value.
struct TDayTime {
  int64_t Day;
  int64_t MSec;
};

TDayTime Split(TDateTime value) {
  if (!std::isfinite(value) || value < kMinDay - 1.0 || value > kMaxDay + 1.0) {
    throw EConvertError("Invalid date/time value " + FloatToStr(value));
  }
  int64_t day = static_cast<int64_t>(std::trunc(value));
  int64_t msec =
      static_cast<int64_t>(std::nearbyint(std::fabs(value - std::trunc(value)) * kMSecsPerDay));
  if (msec >= static_cast<int64_t>(kMSecsPerDay)) {
    msec -= static_cast<int64_t>(kMSecsPerDay);
    day += value < 0 ? -1 : 1;
  }
  if (day < kMinDay || day > kMaxDay) {
    throw EConvertError("Invalid date/time value " + FloatToStr(value));
  }
  return {day, msec};
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  result = DayNumberFromCivil(year, month, day);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  const int64_t msec = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  result = static_cast<double>(msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const TDateTime date = EncodeDate(year, month, day);
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  return date < 0 ? date - time : date + time;
}

TDateParts DecodeDate(TDateTime value) {
  return CivilFromDays(Split(value).Day - kEpochOffset);
}

TTimeParts DecodeTime(TDateTime value) {
  int64_t msec = Split(value).MSec;
  TTimeParts parts;
  parts.Millisecond = static_cast<int>(msec % 1000);
  msec /= 1000;
  parts.Second = static_cast<int>(msec % 60);
  msec /= 60;
  parts.Minute = static_cast<int>(msec % 60);
  parts.Hour = static_cast<int>(msec / 60);
  return parts;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TDateParts parts = DecodeDate(value);
  year = parts.Year;
  month = parts.Month;
  day = parts.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const TTimeParts parts = DecodeTime(value);
  hour = parts.Hour;
  minute = parts.Minute;
  second = parts.Second;
  millisecond = parts.Millisecond;
}

int DayOfWeek(TDateTime value) {
  const int64_t day = Split(value).Day;
  // Day 0 (1899-12-30) was a Saturday.
  return static_cast<int>(((day % 7) + 13) % 7) + 1;
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                        static_cast<int>(now.tv_nsec / 1000000));
}

TRunMoment RunMoment() {
  const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
  if (fixed == nullptr || *fixed == '\0') return {std::time(nullptr), false};
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(fixed, &end, 10);
  // 253402300799 is 9999-12-31 23:59:59, the last moment a date can hold.
  if (*end != '\0' || errno != 0 || *fixed < '0' || *fixed > '9' || seconds > 253402300799LL)
    throw EConvertError("SOURCE_DATE_EPOCH: \"" + std::string(fixed) +
                        "\" is not a number of seconds since 1970-01-01");
  return {static_cast<std::time_t>(seconds), true};
}

TDateTime RunNow() {
  const TRunMoment moment = RunMoment();
  if (!moment.FromEnvironment) return Now();
  tm utc{};
  gmtime_r(&moment.Seconds, &utc);
  return EncodeDateTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                        utc.tm_sec > 59 ? 59 : utc.tm_sec, 0);
}

TDateTime Date() {
  return std::trunc(Now());
}

TDateTime Time() {
  const TDateTime now = Now();
  return now - std::trunc(now);
}

// ---- FormatDateTime ---------------------------------------------------------------------

namespace {

class TDateTimeFormatter {
 public:
  explicit TDateTimeFormatter(TDateTime value)
      : value_(value), split_(Split(value)), date_(DecodeDate(value)), time_(DecodeTime(value)) {}

  std::string Run(std::string_view format) {
    Append(format.empty() ? std::string_view("c") : format, 0);
    return out_;
  }

 private:
  void Number(int64_t value, int min_digits) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < min_digits) {
      digits.insert(0, static_cast<size_t>(min_digits) - digits.size(), '0');
    }
    out_ += digits;
  }

  static int Count(std::string_view f, size_t& i, char letter) {
    int count = 1;
    while (i < f.size() && UpCase(f[i]) == letter) {
      ++i;
      ++count;
    }
    return count;
  }

  // Whether the hour at this place is shown on the 12-hour clock: the first "a" after it
  // (outside quotes and before the next hour) starts am/pm, a/p or ampm.
  static bool TwelveHourClock(std::string_view f, size_t i) {
    bool quoted = false;
    char quote = 0;
    for (; i < f.size(); ++i) {
      const char c = f[i];
      if (quoted) {
        if (c == quote) quoted = false;
        continue;
      }
      if (c == '"' || c == '\'') {
        quoted = true;
        quote = c;
      } else if (c == 'a' || c == 'A') {
        const std::string_view rest = f.substr(i);
        return StartsWithText(rest, "am/pm") || StartsWithText(rest, "a/p") ||
               StartsWithText(rest, "ampm");
      } else if (c == 'h' || c == 'H') {
        return false;
      }
    }
    return false;
  }

  static bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
  }

  void Append(std::string_view f, int level) {
    if (level >= 2) return;  // a named format inside a named format is not expanded again
    const TFormatSettings& fs = FormatSettings();
    char last_token = 0;
    size_t i = 0;
    while (i < f.size()) {
      const char starter = f[i++];
      char token = UpCase(starter);
      if (token >= 'A' && token <= 'Z') {
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      switch (token) {
        case 'Y': {
          const int count = Count(f, i, 'Y');
          if (count <= 2) {
            Number(date_.Year % 100, 2);
          } else {
            Number(date_.Year, 4);
          }
          break;
        }
        case 'M': {
          const int count = Count(f, i, 'M');
          if (count <= 2) {
            Number(date_.Month, count);
          } else if (count == 3) {
            out_ += fs.ShortMonthNames[date_.Month - 1];
          } else {
            out_ += fs.LongMonthNames[date_.Month - 1];
          }
          break;
        }
        case 'D': {
          const int count = Count(f, i, 'D');
          const int weekday = DayOfWeek(value_) - 1;
          switch (count) {
            case 1:
            case 2:
              Number(date_.Day, count);
              break;
            case 3:
              out_ += fs.ShortDayNames[weekday];
              break;
            case 4:
              out_ += fs.LongDayNames[weekday];
              break;
            case 5:
              Append(fs.ShortDateFormat, level + 1);
              break;
            default:
              Append(fs.LongDateFormat, level + 1);
              break;
          }
          break;
        }
        case 'H': {
          const int count = Count(f, i, 'H');
          int hour = time_.Hour;
          if (TwelveHourClock(f, i)) {
            if (hour == 0) {
              hour = 12;
            } else if (hour > 12) {
              hour -= 12;
            }
          }
          Number(hour, count > 2 ? 2 : count);
          break;
        }
        case 'N': {
          const int count = Count(f, i, UpCase(starter));
          Number(time_.Minute, count > 2 ? 2 : count);
          break;
        }
        case 'S': {
          const int count = Count(f, i, 'S');
          Number(time_.Second, count > 2 ? 2 : count);
          break;
        }
        case 'Z': {
          const int count = Count(f, i, 'Z');
          Number(time_.Millisecond, count > 2 ? 3 : count);
          break;
        }
        case 'T': {
          const int count = Count(f, i, 'T');
          Append(count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, level + 1);
          break;
        }
        case 'C': {
          Count(f, i, 'C');
          Append(fs.ShortDateFormat, level + 1);
          if (split_.MSec != 0) {
            out_ += ' ';
            Append(fs.LongTimeFormat, level + 1);
          }
          break;
        }
        case 'A': {
          const std::string_view rest = f.substr(i - 1);
          const bool pm = time_.Hour >= 12;
          if (StartsWithText(rest, "am/pm")) {
            // Written in the letter case of the pattern.
            out_ += pm ? rest.substr(3, 2) : rest.substr(0, 2);
            i += 4;
          } else if (StartsWithText(rest, "a/p")) {
            out_ += pm ? rest[2] : rest[0];
            i += 2;
          } else if (StartsWithText(rest, "ampm")) {
            out_ += pm ? fs.TimePMString : fs.TimeAMString;
            i += 3;
          } else {
            out_ += starter;
          }
          break;
        }
        case '/':
          out_ += fs.DateSeparator;
          break;
        case ':':
          out_ += fs.TimeSeparator;
          break;
        case '"':
        case '\'': {
          const size_t close = f.find(starter, i);
          const size_t end = close == std::string_view::npos ? f.size() : close;
          out_ += f.substr(i, end - i);
          i = close == std::string_view::npos ? f.size() : close + 1;
          break;
        }
        default:
          out_ += starter;
          break;
      }
    }
  }

  TDateTime value_;
  TDayTime split_;
  TDateParts date_;
  TTimeParts time_;
  std::string out_;
};

// The date of a day number of the valid range (1..9999), by the days-to-civil steps of Neri
// and Schneider in unsigned 32-bit arithmetic: counted from 0000-03-01 every such day is a
// positive number, and the year is taken to start in March so that leap days come last.
TDateParts CivilFromDayNumber(int32_t day) {
  const uint32_t n = static_cast<uint32_t>(day + kDaysFromMarchZero);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = n1 % 146097 | 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<uint32_t>(p2 >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * day_of_year + 197913;
  const uint32_t month = n3 >> 16;
  const uint32_t day_of_month = (n3 & 0xFFFF) / 2141 + 1;
  const bool january_or_february = day_of_year >= 306;
  const uint32_t year = 100 * century + year_of_century + january_or_february;
  return {static_cast<int>(year), static_cast<int>(january_or_february ? month - 12 : month),
          static_cast<int>(day_of_month)};
}

bool SameChars(std::string_view text, std::string_view expected) {
  return text.size() == expected.size() &&
         std::memcmp(text.data(), expected.data(), expected.size()) == 0;
}

// Whether the settings' short date is "M/d/yyyy" with "/" between its parts, the form the
// short date text below writes.
bool PlainShortDateSettings(const TFormatSettings& fs) {
  return fs.DateSeparator == '/' && SameChars(fs.ShortDateFormat, "M/d/yyyy");
}

// The settings never change, so they are looked at once, when the program starts (after the
// settings object, which is built first). Static objects built before this flag see it false
// and take the general route, which writes the same text.
const bool kPlainShortDate = PlainShortDateSettings(FormatSettings());

// The day number of a value that is a whole day of the valid range; otherwise the value
// split at the nearest millisecond (which raises EConvertError out of the range).
TDayTime SplitDay(TDateTime value) {
  if (value >= kMinDay && value <= kMaxDay) {
    const auto day = static_cast<int32_t>(value);
    if (day == value) return {day, 0};
  }
  return Split(value);
}

// The short date "M/d/yyyy" of a day number of the valid range, written backwards so that
// it ends just before `end` (10 characters at most); returns where it begins.
[[gnu::always_inline]] inline char* WriteShortDate(int32_t day, char* end) {
  const TDateParts date = CivilFromDayNumber(day);
  WriteFourDigits(static_cast<uint32_t>(date.Year), end);
  char* begin = end - 4;
  *--begin = '/';
  begin = WriteDigitsBelowHundred(static_cast<uint32_t>(date.Day), begin);
  *--begin = '/';
  return WriteDigitsBelowHundred(static_cast<uint32_t>(date.Month), begin);
}

// The short date of the fixed settings for the short date format itself and for "c" (or no
// format) on a value without time of day: the text of nearly every date a report prints,
// written backwards so that it ends just before `end`. nullptr when the general interpreter
// must run.
const char* ShortDateText(std::string_view format, TDateTime value, char* end) {
  const bool whole = format.empty() || SameChars(format, "c");
  if (!whole && !SameChars(format, "M/d/yyyy")) return nullptr;
  if (!kPlainShortDate) return nullptr;
  const TDayTime split = SplitDay(value);
  if (whole && split.MSec != 0) return nullptr;
  return WriteShortDate(static_cast<int32_t>(split.Day), end);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  TBackwardText buffer;
  char* const end = buffer.End();
  if (const char* text = ShortDateText(format, value, end)) return TBackwardText::Text(text, end);
  return FormatDateTimeGeneral(format, value);
}

std::string FormatDateTimeGeneral(std::string_view format, TDateTime value) {
  return TDateTimeFormatter(value).Run(format);
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().ShortDateFormat, value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().LongTimeFormat, value);
}

// The "c" format without looking at a pattern: a whole day of the valid range is its short
// date; any other value goes to the interpreter.
std::string DateTimeToStr(TDateTime value) {
  if (kPlainShortDate && value >= kMinDay && value <= kMaxDay) {
    const auto day = static_cast<int32_t>(value);
    if (day == value) {
      TBackwardText buffer;
      char* const end = buffer.End();
      return TBackwardText::Text(WriteShortDate(day, end), end);
    }
  }
  return FormatDateTimeGeneral("c", value);
}

// Every value from the first day up to the end of the last one truncates to a day of the
// valid range, which a cast towards zero gives; the rest goes the general way.
std::string DayToStr(TDateTime value) {
  if (kPlainShortDate && value >= kMinDay && value < kMaxDay + 1) {
    TBackwardText buffer;
    char* const end = buffer.End();
    return TBackwardText::Text(WriteShortDate(static_cast<int32_t>(value), end), end);
  }
  return DateTimeToStr(std::trunc(value));
}

}  // namespace lumo
