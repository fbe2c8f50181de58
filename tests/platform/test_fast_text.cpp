// The shortcuts of the number and date conversions (the shortest round-trip digits of a
// float, the general text of short decimals, integer digits, the short date written at
// once) against the general routines they stand in for: edge values and sweeps of values
// must give byte-identical text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/NumberText.h"
#include "platform/SysUtils.h"

namespace lumo {
namespace {

struct TFloatCall {
  TFloatFormat Format;
  int Precision;
  int Digits;
};

const TFloatCall kCalls[] = {
    {TFloatFormat::ffGeneral, 15, 0},  {TFloatFormat::ffGeneral, 7, 2},
    {TFloatFormat::ffGeneral, 1, 0},   {TFloatFormat::ffGeneral, 18, 0},
    {TFloatFormat::ffExponent, 15, 3}, {TFloatFormat::ffFixed, 15, 2},
    {TFloatFormat::ffFixed, 15, 0},    {TFloatFormat::ffNumber, 15, 4},
    {TFloatFormat::ffCurrency, 15, 2}, {TFloatFormat::ffFixed, 4, 6},
};

void ExpectSameFloatText(double value) {
  for (const TFloatCall& call : kCalls) {
    EXPECT_EQ(FloatToStrF(value, call.Format, call.Precision, call.Digits),
              FloatToStrFGeneral(value, call.Format, call.Precision, call.Digits))
        << "value " << std::hexfloat << value << " format " << static_cast<int>(call.Format)
        << " precision " << call.Precision << " digits " << call.Digits;
  }
}

TEST(FastText, FloatEdgeValuesMatchTheGeneralRoute) {
  const double denormal_min = std::numeric_limits<double>::denorm_min();
  const double normal_min = std::numeric_limits<double>::min();
  const std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 0.1, 0.25, -0.25, 1.0 / 3, 2.0 / 3, 0.5, 1.5, 2.5, 0.05, 0.15, 0.35,
      0.125, 1.005, 2.675, 1e14, 999999999999999.0, 1e15, 1e15 + 1, 9999999999999998.0, 1e16,
      1e16 + 2, 123456789012345.6, 1234567890123456.7, 0.1 + 0.2, 1e-4, 1.5e-4, 9.9999e-5, 1e-5,
      0.001, 0.00123, 1e-300, 1e300, std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::max(), normal_min, -normal_min, std::nextafter(normal_min, 1),
      std::nextafter(normal_min, 0), denormal_min, -denormal_min, denormal_min * 12345, 9.5, 0.95,
      99.95, 999999.5, 0.4999999999999999, 4.35, 4.45, 1234.5678, 5e-324 * 7,
      // Values whose shortest digits are 15, 16 and 17 long.
      0.123456789012345, 0.1234567890123456, 0.12345678901234568, 3.141592653589793,
      std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 7.0e22, 1.7976931348623157e308,
      // Whole numbers of ten-thousandths around the limits of fixed notation.
      0.0001, 0.00015, 0.00012345, 123.4567, 123.45678, 99999999999999.9, 999999999999999.9,
      99999999999.9999, 1200.0, 1234567890.0, 100000000000000.0, 0.0010, 12.3, 7.1};
  for (double value : values) {
    ExpectSameFloatText(value);
    ExpectSameFloatText(-value);
  }
  EXPECT_EQ(FloatToStr(-0.0), "0");
  EXPECT_EQ(FloatToStr(1e15), "1E15");
  EXPECT_EQ(FloatToStr(999999999999999.0), "999999999999999");
  EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToStr(1e-4), "0.0001");
  EXPECT_EQ(FloatToStr(1e-5), "1E-5");
  EXPECT_EQ(FloatToStr(0.00015), "0.00015");
  EXPECT_EQ(FloatToStr(-1234.25), "-1234.25");
  EXPECT_EQ(FloatToStrF(1200, TFloatFormat::ffGeneral, 4, 0), "1200");
  EXPECT_EQ(FloatToStrF(1250, TFloatFormat::ffGeneral, 2, 0), "1.3E3");
}

TEST(FastText, RandomFloatsMatchTheGeneralRoute) {
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<int> cents(-10000000, 10000000);
  for (int i = 0; i < 20000; ++i) {
    // Any bit pattern (every magnitude), and short decimals as data holds them.
    const double any = std::bit_cast<double>(random());
    if (std::isfinite(any)) ExpectSameFloatText(any);
    ExpectSameFloatText(cents(random) / 100.0);
    ExpectSameFloatText(cents(random) * 0.25);
  }
}

// The general text of FloatToStr and of FloatToStrF's general format at every precision,
// against the route that rounds the 18-digit expansion.
void ExpectSameGeneralText(double value) {
  ASSERT_EQ(FloatToStr(value), FloatToStrFGeneral(value, TFloatFormat::ffGeneral, 15, 0))
      << "value " << std::hexfloat << value;
}

void ExpectSameGeneralTextAtEveryPrecision(double value) {
  for (int precision = 1; precision <= 15; ++precision) {
    ASSERT_EQ(FloatToStrF(value, TFloatFormat::ffGeneral, precision, 0),
              FloatToStrFGeneral(value, TFloatFormat::ffGeneral, precision, 0))
        << "value " << std::hexfloat << value << " precision " << precision;
  }
}

// Short decimals (at most four places) take the shortcut, and so do their neighbours one
// step of the last bit away, which must not: they are not the double nearest to a short
// decimal.
TEST(FastText, ShortDecimalsAndTheirNeighboursMatchTheGeneralRoute) {
  const struct {
    double Value;
    const char* Text;
  } kCases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.25, "0.25"},
      {-0.25, "-0.25"},
      {12345.5, "12345.5"},
      {249999.75, "249999.75"},
      {1e-4, "0.0001"},
      {-1e-4, "-0.0001"},
      {0.0999, "0.0999"},
      {1.0001, "1.0001"},
      {0.1 + 0.2, "0.3"},
      {100.0, "100"},
      {1e14, "100000000000000"},
      {99999999999.9999, "99999999999.9999"},
      {100000000000.001, "100000000000.001"},
      {999999999999.99, "999999999999.99"},
      {9999999999999.9, "9999999999999.9"},
      {99999999999999.9, "99999999999999.9"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1e15 - 0.125, "1E15"},
      {123456789012345.6, "123456789012346"},
      {0.99999999999999994, "1"},
      {9.9999999999999995, "10"},
      {99999.999999999985, "100000"},
      {0.00009999, "9.999E-5"},
      {4294967296.5, "4294967296.5"},
      {4294967295.25, "4294967295.25"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FloatToStr(c.Value), c.Text) << std::hexfloat << c.Value;
    ExpectSameGeneralTextAtEveryPrecision(c.Value);
  }
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffGeneral, 4, 0), "1235");
  EXPECT_EQ(FloatToStrF(12345.25, TFloatFormat::ffGeneral, 4, 0), "1.235E4");
  EXPECT_EQ(FloatToStrF(0.0125, TFloatFormat::ffGeneral, 2, 0), "0.013");

  std::mt19937_64 random(20261223);
  for (int places = 0; places <= 4; ++places) {
    const double scale = std::pow(10.0, places);
    for (int exponent = 0; exponent <= 15; ++exponent) {
      // Whole numbers of units of the last place around every power of ten.
      const double unit_count = std::pow(10.0, exponent) * scale;
      for (double offset : {-2.0, -1.0, 0.0, 1.0, 3.0}) {
        for (double value : {(unit_count + offset) / scale, -(unit_count + offset) / scale}) {
          ExpectSameGeneralTextAtEveryPrecision(value);
          ExpectSameGeneralText(std::nextafter(value, 0.0));
          ExpectSameGeneralText(std::nextafter(value, 2 * value));
        }
      }
    }
    std::uniform_int_distribution<int64_t> units(1, 999999999999999);
    for (int i = 0; i < 800; ++i) {
      const double value = static_cast<double>(units(random) >> (random() % 50)) / scale;
      ExpectSameGeneralText(value);
      ExpectSameGeneralText(-value);
      ExpectSameGeneralText(std::nextafter(value, 0.0));
      ExpectSameGeneralText(std::nextafter(value, 1e300));
    }
  }
}

TEST(FastText, SweepsOfDataValuesMatchTheGeneralRoute) {
  for (int i = -4000; i <= 4000; ++i) {
    ExpectSameGeneralText(i * 0.25);
    ExpectSameGeneralText(i / 7.0);
    ExpectSameGeneralText(i / 100.0);
    ExpectSameGeneralText(i * 1.0001);
    ExpectSameGeneralText(i * 123456789.0 + 0.5);
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 4000; ++i) {
    ExpectSameGeneralText(std::bit_cast<double>(random()));
    // Every exponent of the range where the shortcut applies, and a step beyond it.
    const double value = std::ldexp(1.0 + static_cast<double>(random() >> 11) * 0x1p-53,
                                    static_cast<int>(random() % 70) - 17);
    ExpectSameGeneralText(value);
    ExpectSameGeneralText(std::round(value * 1e4) / 1e4);
  }
}

TEST(FastText, IntegerTextIsTheDecimalOfTheValue) {
  std::vector<int64_t> values = {0,
                                 -1,
                                 9,
                                 10,
                                 99,
                                 100,
                                 4294967295,
                                 4294967296,
                                 -4294967296,
                                 std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max()};
  int64_t power = 1;
  for (int digits = 1; digits <= 18; ++digits) {
    power *= 10;
    for (int64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<int64_t>(random()) >> (random() % 64));
  }
  for (int64_t value : values) EXPECT_EQ(IntToStr(value), std::to_string(value));
}

// Every value below 10^6 takes the multiply-and-shift digit pairs; the sweep runs a little
// beyond, into the division loop.
TEST(FastText, IntegerTextOfEverySmallValue) {
  for (int64_t value = 0; value <= 1100000; ++value) {
    ASSERT_EQ(IntToStr(value), std::to_string(value)) << value;
  }
  for (int64_t value = 4294967295 - 1000; value <= 4294967296 + 1000; ++value) {
    ASSERT_EQ(IntToStr(value), std::to_string(value)) << value;
  }
}

// A text of any length up to past the short-string limit, from a buffer padded as the
// number texts pad theirs, against a plain copy.
TEST(FastText, PaddedTextIsThePlainCopy) {
  char buffer[64];
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<char>('A' + i % 26);
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t start : {size_t{0}, size_t{7}, size_t{9}}) {
      const std::string text = TextOfPadded(buffer + start, size);
      EXPECT_EQ(text, std::string(buffer + start, size)) << "size " << size;
      EXPECT_EQ(text.size(), size);
      EXPECT_EQ(text.c_str()[size], '\0') << "size " << size;
    }
  }
}

TEST(FastText, ShortDatesMatchThePatternInterpreter) {
  const std::vector<double> values = {0.0,
                                      -1.0,
                                      1.0,
                                      -0.5,
                                      0.5,
                                      2.0,
                                      -693593.0,
                                      2958465.0,
                                      2958465.5,
                                      -693593.75,
                                      36526.0,
                                      36526.999999,
                                      36526.9999999999,
                                      36525.00000001,
                                      -36526.0,
                                      -36526.25,
                                      1.0 / 86400000,
                                      45000.0,
                                      73051.0,
                                      -2.0,
                                      -1.9999999999,
                                      60.0,
                                      61.0,
                                      59.0};
  for (double value : values) {
    for (const char* format : {"c", "", "M/d/yyyy"}) {
      EXPECT_EQ(FormatDateTime(format, value), FormatDateTimeGeneral(format, value))
          << "value " << value << " format \"" << format << "\"";
    }
    EXPECT_EQ(DateTimeToStr(value), FormatDateTimeGeneral("c", value)) << "value " << value;
  }
  for (int day = -693593; day <= 2958465; day += 97) {
    EXPECT_EQ(FormatDateTime("c", day), FormatDateTimeGeneral("c", day)) << day;
    EXPECT_EQ(DateTimeToStr(day), FormatDateTimeGeneral("c", day)) << day;
  }
  EXPECT_EQ(FormatDateTime("c", 0.0), "12/30/1899");
  EXPECT_EQ(FormatDateTime("c", -693593.0), "1/1/0001");
  EXPECT_EQ(FormatDateTime("c", 36526.0), "1/1/2000");
}

// The short date against the date parts of the general splitting, and the encoding of
// those parts back, day by day where the calendar turns (the first and last years,
// centuries, leap days) and in steps elsewhere.
TEST(FastText, ShortDatesOfEveryRegionOfTheCalendar) {
  auto expected = [](double value) {
    const TDateParts date = DecodeDate(value);
    const std::string year = std::to_string(date.Year);
    return std::to_string(date.Month) + "/" + std::to_string(date.Day) + "/" +
           std::string(4 - year.size(), '0') + year;
  };
  std::vector<std::pair<int, int>> ranges = {{-693593, -693593 + 1500}, {2958465 - 1500, 2958465}};
  for (int year : {100, 400, 1600, 1700, 1800, 1900, 2000, 2100, 2400, 9600}) {
    const int day = static_cast<int>(EncodeDate(year, 3, 1));
    ranges.emplace_back(day - 400, day + 400);
  }
  for (const auto& [first, last] : ranges) {
    for (int day = first; day <= last; ++day) {
      ASSERT_EQ(FormatDateTime("c", day), expected(day)) << day;
      const TDateParts date = DecodeDate(day);
      ASSERT_EQ(EncodeDate(date.Year, date.Month, date.Day), day) << day;
    }
  }
  for (int day = -693593; day <= 2958465; day += 89) {
    ASSERT_EQ(FormatDateTime("M/d/yyyy", day + 0.75), expected(day + 0.75)) << day;
    ASSERT_EQ(FormatDateTime("", day), expected(day)) << day;
  }
  EXPECT_EQ(FormatDateTime("c", 2958465.0), "12/31/9999");
  EXPECT_EQ(FormatDateTime("M/d/yyyy", -0.25), "12/30/1899");
  EXPECT_EQ(FormatDateTime("M/d/yyyy", -1.75), "12/29/1899");
  EXPECT_EQ(FormatDateTime("c", 60.0), "2/28/1900");
  EXPECT_EQ(FormatDateTime("c", 36585.0), "2/29/2000");
  EXPECT_EQ(FormatDateTime("c", 36526.25), "1/1/2000 6:00:00 AM");
  // Other patterns and values outside the calendar are the interpreter's.
  EXPECT_EQ(FormatDateTime("m/d/yyyy", 36526.0), "1/1/2000");
  EXPECT_EQ(FormatDateTime("M/d/yy", 36526.0), "1/1/00");
  EXPECT_THROW(FormatDateTime("c", 2958466.0), EConvertError);
  EXPECT_THROW(FormatDateTime("c", std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToStr(2958466.0), EConvertError);
  EXPECT_THROW(DateTimeToStr(-693595.0), EConvertError);
  EXPECT_THROW(DateTimeToStr(std::nan("")), EConvertError);
}

// The day's text against the general text of the truncated value, at the ends of the
// calendar, around day zero from both sides, and in steps with every kind of fraction;
// values whose day is outside the calendar fail as the general text does.
TEST(FastText, DayTextIsTheTextOfTheTruncatedValue) {
  std::vector<double> values = {-693594.0, -693593.5,       -693593.0, -693592.999, -1.5,
                                -1.0,      -0.9999999999,   -0.5,      -0.0,        0.0,
                                0.25,      0.9999999999,    1.0,       36526.75,    2958465.0,
                                2958465.5, 2958465.9999999, 2958466.0, 2958466.5,   -693594.5,
                                1e300,     -1e300};
  for (int day = -693593; day <= 2958465; day += 101) {
    for (double fraction : {0.0, 0.5, 0.999999, -0.25}) values.push_back(day + fraction);
  }
  for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) values.push_back(value);
  for (double value : values) {
    std::string general;
    bool general_fails = false;
    try {
      general = DateTimeToStr(std::trunc(value));
    } catch (const EConvertError&) {
      general_fails = true;
    }
    if (general_fails) {
      EXPECT_THROW(DayToStr(value), EConvertError) << "value " << value;
    } else {
      EXPECT_EQ(DayToStr(value), general) << "value " << value;
    }
  }
}

}  // namespace
}  // namespace lumo
