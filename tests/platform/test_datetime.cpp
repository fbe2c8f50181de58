// Tests of TDateTime: calendar encoding and decoding, the sign rule of dates before
// 1899-12-30, and FormatDateTime with the US English patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace lumo {
namespace {

TEST(DateTime, EncodesKnownDays) {
  struct Case {
    int y, m, d;
    double value;
  };
  const Case cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},       {1900, 1, 1, 2},       {1900, 3, 1, 61},
      {1970, 1, 1, 25569}, {2000, 2, 29, 36585},    {2024, 12, 31, 45657}, {1899, 12, 29, -1},
      {1, 1, 1, -693593},  {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    const TDateParts p = DecodeDate(c.value);
    EXPECT_EQ(p.Year, c.y);
    EXPECT_EQ(p.Month, c.m);
    EXPECT_EQ(p.Day, c.d);
  }
}

TEST(DateTime, RoundTripsEveryDayOfSomeCenturies) {
  for (int day = -40000; day <= 80000; ++day) {
    const TDateParts p = DecodeDate(day);
    ASSERT_EQ(EncodeDate(p.Year, p.Month, p.Day), day);
  }
}

TEST(DateTime, RejectsInvalidParts) {
  const int bad_dates[][3] = {{0, 1, 1},     {10000, 1, 1}, {2023, 2, 29}, {1900, 2, 29},
                              {2024, 13, 1}, {2024, 0, 1},  {2024, 4, 31}, {2024, 1, 0}};
  for (const auto& d : bad_dates) {
    try {
      EncodeDate(d[0], d[1], d[2]);
      ADD_FAILURE() << d[0] << "-" << d[1] << "-" << d[2];
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585);
  const int bad_times[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : bad_times) {
    try {
      EncodeTime(t[0], t[1], t[2], t[3]);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
  }
  EXPECT_THROW(DecodeDate(std::nan("")), EConvertError);
  EXPECT_THROW(DecodeDate(1e10), EConvertError);
  EXPECT_THROW(FormatDateTime("yyyy", -1e9), EConvertError);
}

TEST(DateTime, TimeOfDayAndSignRule) {
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  const TTimeParts t = DecodeTime(EncodeTime(23, 59, 59, 999));
  EXPECT_EQ(t.Hour, 23);
  EXPECT_EQ(t.Minute, 59);
  EXPECT_EQ(t.Second, 59);
  EXPECT_EQ(t.Millisecond, 999);
  // -1.25: day -1 (1899-12-29), the fraction is the time of day.
  const TDateParts d = DecodeDate(-1.25);
  EXPECT_EQ(d.Day, 29);
  EXPECT_EQ(DecodeTime(-1.25).Hour, 6);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(EncodeDateTime(1899, 12, 31, 18, 0, 0, 0), 1.75);
  // A time that rounds to midnight moves to the following day (backwards when negative).
  const double almost = 1.0 + 0.9999999999;
  EXPECT_EQ(DecodeDate(almost).Day, 1);  // 1900-01-01
  EXPECT_EQ(DecodeTime(almost).Hour, 0);
  EXPECT_EQ(DecodeDate(-1.9999999999).Day, 28);
}

TEST(DateTime, DayOfWeekAndLeapYears) {
  EXPECT_EQ(DayOfWeek(0), 7);                         // Saturday 1899-12-30
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);    // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1776, 7, 4)), 5);    // Thursday
  EXPECT_EQ(DayOfWeek(EncodeDate(2023, 12, 31)), 1);  // Sunday
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
}

TEST(DateTime, ClockIsPlausible) {
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_EQ(Date(), std::trunc(Date()));
  EXPECT_GE(Time(), 0.0);
  EXPECT_LT(Time(), 1.0);
}

// Sets or clears SOURCE_DATE_EPOCH for the test's lifetime.
class TEpochVariable {
 public:
  explicit TEpochVariable(const char* value) {
    if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) old_ = old;
    had_ = std::getenv("SOURCE_DATE_EPOCH") != nullptr;
    if (value)
      setenv("SOURCE_DATE_EPOCH", value, 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }
  ~TEpochVariable() {
    if (had_)
      setenv("SOURCE_DATE_EPOCH", old_.c_str(), 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(DateTime, TheRunsMomentComesFromSourceDateEpochWhenItIsSet) {
  {
    const TEpochVariable epoch("1797928988");
    const TRunMoment moment = RunMoment();
    EXPECT_TRUE(moment.FromEnvironment);
    EXPECT_EQ(moment.Seconds, 1797928988);
    EXPECT_EQ(RunNow(), EncodeDateTime(2026, 12, 22, 8, 43, 8, 0));  // UTC
  }
  {
    const TEpochVariable epoch("0");
    EXPECT_EQ(RunNow(), EncodeDate(1970, 1, 1));
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const TEpochVariable epoch(unset);
    EXPECT_FALSE(RunMoment().FromEnvironment);
    EXPECT_NEAR(RunNow(), Now(), 1.0 / 86400 * 5);
  }
  for (const char* bad :
       {"yesterday", "-5", "12abc", " 12", "99999999999999999999", "253402300800"}) {
    const TEpochVariable epoch(bad);
    EXPECT_THROW(RunMoment(), EConvertError) << bad;
  }
}

TEST(DateTime, FormatsThePatterns) {
  // Wednesday, March 5, 2008, 14:07:09.045 and Sunday, December 9, 2001, 09:03:04.
  const TDateTime afternoon = EncodeDateTime(2008, 3, 5, 14, 7, 9, 45);
  const TDateTime morning = EncodeDateTime(2001, 12, 9, 9, 3, 4, 0);
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  };
  const Case cases[] = {
      {"ddddd", afternoon, "3/5/2008"},
      {"dddddd", afternoon, "Wednesday, March 5, 2008"},
      {"mm/dd/yy", afternoon, "03/05/08"},
      {"dd/mm/yy", afternoon, "05/03/08"},
      {"mm/dd/yy", morning, "12/09/01"},
      {"dd/mm/yy", morning, "09/12/01"},
      {"t", afternoon, "2:07 PM"},
      {"tt", afternoon, "2:07:09 PM"},
      {"t", morning, "9:03 AM"},
      {"tt", morning, "9:03:04 AM"},
      {"hh:nn ampm", afternoon, "02:07 PM"},
      {"hh:nn ampm", morning, "09:03 AM"},
      {"hh:nn", afternoon, "14:07"},
      {"hh:nn", morning, "09:03"},
      {"d/m/yyyy", morning, "9/12/2001"},
      {"ddd dddd", afternoon, "Wed Wednesday"},
      {"mmm mmmm", morning, "Dec December"},
      {"yy yyyy y", morning, "01 2001 01"},
      {"h:m:s", morning, "9:3:4"},
      {"hh:mm:ss", morning, "09:03:04"},
      {"h:mm", afternoon, "14:07"},
      {"mm", afternoon, "03"},
      {"z zzz", afternoon, "45 045"},
      {"hh:nn:ss.zzz", afternoon, "14:07:09.045"},
      {"h am/pm", afternoon, "2 pm"},
      {"h AM/PM", morning, "9 AM"},
      {"h a/p", afternoon, "2 p"},
      {"h A/P", morning, "9 A"},
      {"c", afternoon, "3/5/2008 2:07:09 PM"},
      {"c", EncodeDate(2008, 3, 5), "3/5/2008"},
      {"", morning, "12/9/2001 9:03:04 AM"},
      {"yyyy-mm-dd\"T\"hh:nn", afternoon, "2008-03-05T14:07"},
      {"'at' h 'o''clock'", morning, "at 9 oclock"},
      {"\"dd\" dd", morning, "dd 09"},
      {"DDDDD", morning, "12/9/2001"},
      {"HH:NN", morning, "09:03"},
      {"h:nn x", morning, "9:03 x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
  }
}

TEST(DateTime, AmPmAtMidnightAndNoon) {
  struct Case {
    int hour, minute;
    const char* hhnn_ampm;
    const char* t;
  };
  const Case cases[] = {
      {0, 0, "12:00 AM", "12:00 AM"},   {0, 30, "12:30 AM", "12:30 AM"},
      {11, 59, "11:59 AM", "11:59 AM"}, {12, 0, "12:00 PM", "12:00 PM"},
      {12, 1, "12:01 PM", "12:01 PM"},  {13, 0, "01:00 PM", "1:00 PM"},
      {23, 59, "11:59 PM", "11:59 PM"},
  };
  for (const Case& c : cases) {
    const TDateTime value = EncodeDate(2020, 6, 1) + EncodeTime(c.hour, c.minute, 0, 0);
    EXPECT_EQ(FormatDateTime("hh:nn ampm", value), c.hhnn_ampm) << c.hour;
    EXPECT_EQ(FormatDateTime("t", value), c.t) << c.hour;
    // Without a 12-hour marker the 24-hour clock is used.
    EXPECT_EQ(FormatDateTime("h", value), std::to_string(c.hour));
  }
}

TEST(DateTime, DateTimeToStrAndNegativeDates) {
  EXPECT_EQ(DateToStr(0), "12/30/1899");
  EXPECT_EQ(TimeToStr(0.75), "6:00:00 PM");
  EXPECT_EQ(DateTimeToStr(-1.25), "12/29/1899 6:00:00 AM");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -693593.5), "0001-01-01 12:00");
}

}  // namespace
}  // namespace lumo
