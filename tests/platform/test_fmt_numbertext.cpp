// Tests of the locale-independent fixed-point number writer used for PDF output.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "platform/NumberText.h"

namespace lumo {
namespace {

TEST(FmtNumberText, WritesShortestFixedText) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  // Halves go to the even digit, so 2.5 gives "2" and 3.5 gives "4", unlike Format. The sign is
  // decided after rounding: -0.00001 becomes plain "0", but -0.00006 keeps its minus. NaN is
  // written as "0", so the output is still a number.
  const Case cases[] = {
      {0.0, 4, "0"},
      {-0.0, 4, "0"},
      {1.0, 4, "1"},
      {1.5, 4, "1.5"},
      {-1.25, 4, "-1.25"},
      {612.0, 4, "612"},
      {0.123456, 4, "0.1235"},
      {-0.00001, 4, "0"},
      {-0.00006, 4, "-0.0001"},
      {1e20, 2, "100000000000000000000"},
      {1e-7, 4, "0"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {72.0 * 8.5, 3, "612"},
      {0.1, 17, "0.10000000000000001"},
      {10.0, 0, "10"},
      {std::nan(""), 3, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumberFixed(c.value, c.decimals), c.expected) << c.value;
  }
  const std::string big = FormatNumberFixed(std::numeric_limits<double>::infinity(), 2);
  // The largest finite double has 309 digits before the point, and infinity is written as a number
  // of that length, not as a word.
  EXPECT_EQ(big.size(), 309u);
  EXPECT_EQ(FormatNumberFixed(-std::numeric_limits<double>::infinity(), 2)[0], '-');
}

TEST(FmtNumberText, IgnoresTheProcessLocale) {
  // A locale with a comma decimal separator, when the system has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a comma separator installed";
  }
  EXPECT_EQ(FormatNumberFixed(1.5, 2), "1.5");
  // The locale belongs to the whole process, so it is put back for the tests that follow. The
  // check above is an EXPECT so that a failure still reaches this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace lumo
