// Tests of the scaled-integer currency type: rounding from double, range and text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Currency.h"

namespace lumo {
namespace {

TEST(FmtCurrency, RoundsHalvesToEven) {
  struct Case {
    double value;
    int64_t scaled;
  };
  const Case cases[] = {
      // 1/32 and 3/32 scale to exact halves: 312.5 and 937.5.
      {1.0, 10000},   {-2.5, -25000},       {0.03125, 312},
      {0.09375, 938}, {-0.03125, -312},     {-0.09375, -938},
      {0.00006, 1},   {123.45678, 1234568}, {1e14, 1000000000000000000},
      {0.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TCurrency::FromDouble(c.value).Scaled(), c.scaled) << c.value;
  }
  EXPECT_EQ(TCurrency::FromScaled(25).ToDouble(), 0.0025);
  EXPECT_EQ(DoubleToCurr(19.99).ToDouble(), 19.99);
}

TEST(FmtCurrency, RejectsValuesOutOfRange) {
  // 1e15 scales to 1e19, past the 64-bit limit of about 9.22e18, so it must throw rather than
  // wrap. 9.2e14 scales to 9.2e18 and still fits.
  EXPECT_THROW(TCurrency::FromDouble(1e15), EConvertError);
  EXPECT_THROW(TCurrency::FromDouble(-1e15), EConvertError);
  // NaN compares false with every bound, so a range check that only asks whether the value is too
  // large or too small would let it through.
  EXPECT_THROW(TCurrency::FromDouble(std::nan("")), EConvertError);
  EXPECT_THROW(TCurrency::FromDouble(std::numeric_limits<double>::infinity()), EConvertError);
  EXPECT_NO_THROW(TCurrency::FromDouble(9.2e14));
}

TEST(FmtCurrency, Text) {
  struct Case {
    int64_t scaled;
    const char* text;
  };
  // Trailing zeros of the four-digit fraction are dropped: 125000 is 12 with remainder 5000,
  // written "12.5". For -1 the whole part is 0, so the sign has to come from the full value. The
  // int64 minimum has no positive counterpart, so the text cannot be made by simply negating it.
  const Case cases[] = {
      {0, "0"},
      {10000, "1"},
      {125000, "12.5"},
      {-1, "-0.0001"},
      {12345678, "1234.5678"},
      {-10100, "-1.01"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
      {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
  };
  for (const Case& c : cases) EXPECT_EQ(CurrToStr(TCurrency::FromScaled(c.scaled)), c.text);
  const TCurrency a = TCurrency::FromDouble(0.1);
  const TCurrency b = TCurrency::FromDouble(0.2);
  EXPECT_EQ(a + b, TCurrency::FromDouble(0.3));  // exact, unlike the doubles
  EXPECT_LT(-a, b - a);
}

}  // namespace
}  // namespace lumo
