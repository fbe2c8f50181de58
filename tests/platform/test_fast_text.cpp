// The shortcuts of the number and date conversions (the shortest round-trip digits of a
// float, the short date written at once) against the general routines they stand in for:
// edge values and a sweep of random values must give byte-identical text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/DateTime.h"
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
  }
  for (int day = -693593; day <= 2958465; day += 97) {
    EXPECT_EQ(FormatDateTime("c", day), FormatDateTimeGeneral("c", day)) << day;
  }
  EXPECT_EQ(FormatDateTime("c", 0.0), "12/30/1899");
  EXPECT_EQ(FormatDateTime("c", -693593.0), "1/1/0001");
  EXPECT_EQ(FormatDateTime("c", 36526.0), "1/1/2000");
}

}  // namespace
}  // namespace lumo
