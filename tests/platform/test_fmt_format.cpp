// Tests of Format, the integer and float conversions and FormatFloat with the fixed
// English (United States) settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace lumo {
namespace {

TEST(FmtFormat, IntegersStringsAndWidths) {
  EXPECT_EQ(Format("%d", {42}), "42");
  EXPECT_EQ(Format("%d", {-42}), "-42");
  EXPECT_EQ(Format("[%5d]", {42}), "[   42]");
  EXPECT_EQ(Format("[%-5d]", {42}), "[42   ]");
  // For integers the precision is a minimum count of digits, filled with zeros and not counting
  // the sign, while the width covers the whole text. So 7 under "%8.3d" becomes "007" first and
  // then gets five spaces.
  EXPECT_EQ(Format("%.5d", {-12}), "-00012");
  EXPECT_EQ(Format("%8.3d", {7}), "     007");
  // The cross-reference offset form: precision 0 keeps a single 0 digit.
  EXPECT_EQ(Format("%10.0d", {0}), "         0");
  EXPECT_EQ(Format("%10.0d", {1234}), "      1234");
  // The minimum is built as -9223372036854775807 - 1 because 9223372036854775808 does not fit in a
  // signed 64-bit literal.
  EXPECT_EQ(Format("%d", {int64_t{-9223372036854775807LL - 1}}), "-9223372036854775808");
  EXPECT_EQ(Format("%d", {uint64_t{18446744073709551615ULL}}), "18446744073709551615");
  // A negative argument is reinterpreted at its own width: a 32-bit -1 gives 4294967295 or eight F
  // digits, and an int64_t -1 gives sixteen.
  EXPECT_EQ(Format("%u", {-1}), "4294967295");
  EXPECT_EQ(Format("%x %X %.4x", {255, 255, 10}), "FF FF 000A");
  EXPECT_EQ(Format("%x", {-1}), "FFFFFFFF");
  EXPECT_EQ(Format("%x", {int64_t{-1}}), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Format("%s-%s", {"ab", std::string("cd")}), "ab-cd");
  EXPECT_EQ(Format("%s", {'z'}), "z");
  EXPECT_EQ(Format("[%-4s][%4s][%.2s]", {"a", "b", "xyz"}), "[a   ][   b][xy]");
  EXPECT_EQ(Format("100%%", {}), "100%");
  EXPECT_EQ(Format("/%s %d 0 R ", {"F1", 7}), "/F1 7 0 R ");
}

TEST(FmtFormat, IndexAndStarArguments) {
  // An explicit index also moves the position for the specifiers after it. "%0:s" takes argument
  // 0, so the plain "%s" that follows takes argument 1, which is "b", and "c" stays unused.
  EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b", "c"}), "b a b");
  EXPECT_EQ(Format("[%*d]", {4, 7}), "[   7]");
  // Each star consumes an argument before the value does: 8 is the width, 1 the precision, and
  // 2.25 is written as "2.3". The minus sign puts the five padding spaces on the right.
  EXPECT_EQ(Format("[%-*.*f]", {8, 1, 2.25}), "[2.3     ]");
}

TEST(FmtFormat, Floats) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  // Precision means decimals for f, n and m, but significant digits for g and e: "%.3e" of 1234.5
  // keeps 1.23, two digits after the point. Without a precision, f, n and m use two decimals and e
  // writes 15 digits. Exponents written here have at least three digits. Rounding happens before
  // grouping, so 999.5 carries to 1000 and then gains its comma.
  const Case cases[] = {
      {"%.4f", 1.0, "1.0000"},
      {"%.4f", -792.0 / 7, "-113.1429"},
      {"%.2f", 0.125, "0.13"},  // halves round away from zero
      {"%.2f", -0.125, "-0.13"},
      {"%.0f", 2.5, "3"},
      {"%.0f", 595.2756, "595"},
      {"%.0f", 841.89, "842"},
      {"%f", 3.14159, "3.14"},
      {"%.4f", -0.00001, "0.0000"},  // no minus sign on a zero result
      {"%.4f", 0.00005, "0.0001"},
      {"%.3g", 1.0, "1"},
      {"%.3g", 128.0 / 255, "0.502"},
      {"%.3g", 1.0 / 255, "0.00392"},
      {"%.3g", 0.0, "0"},
      {"%g", 0.1, "0.1"},
      {"%g", 1e20, "1E020"},
      {"%g", 1.5e-7, "1.5E-007"},
      {"%e", 1.0, "1.00000000000000E+000"},
      {"%.3e", 1234.5, "1.23E+003"},
      {"%.3e", -0.000123456, "-1.23E-004"},
      {"%n", 1234567.891, "1,234,567.89"},
      {"%.0n", 999.5, "1,000"},
      {"%m", 1234.5, "$1,234.50"},
      {"%m", -2.0, "($2.00)"},
      {"%8.2f", 3.14159, "    3.14"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.format, {c.value}), c.expected) << c.format << " " << c.value;
  }
  EXPECT_EQ(Format("%.2f", {3}), "3.00");  // an integer is accepted for a float
  EXPECT_EQ(Format("%f", {std::numeric_limits<double>::infinity()}), "INF");
  EXPECT_EQ(Format("%f", {std::nan("")}), "NAN");
}

TEST(FmtFormat, ErrorsNameTheFormat) {
  struct Case {
    const char* format;
    const char* message;
  };
  // The single argument is 1.5, so "%d" fails on the type, "%q" on an unknown conversion and "50%"
  // on a percent sign with nothing after it. The message quotes the whole format string, not just
  // the bad specifier.
  const Case bad[] = {
      {"%d", "Format '%d' invalid or incompatible with argument"},
      {"%q", "Format '%q' invalid or incompatible with argument"},
      {"50%", "Format '50%' invalid or incompatible with argument"},
  };
  for (const Case& c : bad) {
    try {
      Format(c.format, {1.5});
      // Reached only when Format returns normally. Without it a call that failed to throw would
      // let the test pass.
      ADD_FAILURE() << c.format;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    // Running out of arguments has its own message, distinct from the one for a type mismatch.
    Format("%d %d", {1});
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "No argument for format '%d %d'");
  }
  EXPECT_THROW(Format("%s", {5}), EConvertError);
  EXPECT_THROW(Format("%x", {"a"}), EConvertError);
}

TEST(FmtIntegers, ToTextAndBack) {
  EXPECT_EQ(IntToStr(-123), "-123");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum, so a negative 32-bit value still prints all eight digits when
  // two are asked for.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-2}, 1), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(IntToHex(0x1A2B, 0), "1A2B");

  struct Case {
    const char* text;
    int32_t value;
  };
  // Hexadecimal text is taken as a 32-bit pattern, so "$FFFFFFFF" gives -1, while decimal text has
  // to lie within the signed range.
  const Case good[] = {{"0", 0},
                       {"123", 123},
                       {"-45", -45},
                       {"+7", 7},
                       {"  12", 12},
                       {"$FF", 255},
                       {"0x10", 16},
                       {"$FFFFFFFF", -1},
                       {"2147483647", 2147483647},
                       {"-2147483648", -2147483647 - 1}};
  for (const Case& c : good) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

  // Leading spaces are accepted, but a trailing space is an error, as is a prefix or sign with no
  // digits after it.
  const char* bad[] = {"", " ", "12 ", "1.5", "abc", "2147483648", "-2147483649", "--1", "$"};
  for (const char* text : bad) {
    // The value 99 is a marker: a failed parse must leave the caller's variable untouched.
    int32_t value = 99;
    EXPECT_FALSE(TryStrToInt(text, value)) << text;
    EXPECT_EQ(value, 99);
    EXPECT_EQ(StrToIntDef(text, -5), -5);
  }
  try {
    StrToInt("12x");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(FmtFloats, FloatToStrGeneral) {
  struct Case {
    double value;
    const char* expected;
  };
  // The text keeps 15 significant digits, which turns 0.30000000000000004 into "0.3". A value of
  // 16 whole digits no longer fits in fixed form and switches to an exponent, as does 0.00001,
  // whereas 0.0001 stays fixed. The exponent is not padded here, unlike the "1E020" that "%g"
  // gives.
  const Case cases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {-0.0, "0"},
      {100.0, "100"},
      {0.30000000000000004, "0.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << c.value;
  EXPECT_EQ(FloatToStrF(1234.5678, TFloatFormat::ffFixed, 15, 2), "1234.57");
  EXPECT_EQ(FloatToStrF(1234.5678, TFloatFormat::ffNumber, 15, 1), "1,234.6");
  // With ffExponent the 4 counts significant digits and the 2 is the minimum number of exponent
  // digits.
  EXPECT_EQ(FloatToStrF(1234.5678, TFloatFormat::ffExponent, 4, 2), "1.235E+03");
  EXPECT_EQ(FloatToStrF(-1234.5678, TFloatFormat::ffCurrency, 15, 2), "($1,234.57)");
  // The precision applies before the decimals: 99.99 cut to three significant digits is 100, which
  // is then written with two decimals.
  EXPECT_EQ(FloatToStrF(99.99, TFloatFormat::ffFixed, 3, 2), "100.00");
}

TEST(FmtFloats, StrToFloat) {
  struct Case {
    const char* text;
    double value;
  };
  // Spaces are allowed on both sides here, while StrToInt refuses trailing ones. Text too small
  // for a double reads as 0, but text too large, such as "1e999", is rejected.
  const Case good[] = {{"0", 0},
                       {"1.5", 1.5},
                       {" -2.25 ", -2.25},
                       {"+3", 3},
                       {".5", 0.5},
                       {"5.", 5},
                       {"1e3", 1000},
                       {"1.5E-2", 0.015},
                       {"-1e+2", -100},
                       {"1e-400", 0},
                       {"4.9e-324", std::numeric_limits<double>::denorm_min()}};
  for (const Case& c : good) EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  // The C library's strtod accepts "inf", "nan" and "0x1p3", so a parser built on it has to filter
  // these out itself.
  const char* bad[] = {"",    ".",   "1,5",   "1.2.3", "e5",  "1e",
                       "inf", "nan", "0x1p3", "1e999", "1 2", "- 1"};
  for (const char* text : bad) {
    double value = 7;
    EXPECT_FALSE(TryStrToFloat(text, value)) << text;
    EXPECT_EQ(value, 7);
  }
  try {
    StrToFloat("1,5");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
  }
  // Text written by FloatToStr reads back to the same double for 15-digit values.
  for (double v : {0.1, -123.456, 1e20, 1.5e-7, 6.02214076e23}) {
    EXPECT_EQ(StrToFloat(FloatToStr(v)), v);
  }
}

TEST(FmtFormatFloat, Patterns) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  // A 0 in the pattern forces a digit and a # shows one only when it is significant. Digits fill
  // from the right around literals, so 1234 under "00-00" gives "12-34". Sections apply to
  // positive, negative and zero values. The zero section is chosen after rounding: 0.001 with two
  // decimals is 0.00, hence "zero". An empty negative section falls back to the first one with a
  // minus sign.
  const Case cases[] = {
      {"0.00", 1234.567, "1234.57"},
      {"0.00", -0.005, "-0.01"},
      {"#.##", 0.5, ".5"},
      {"#.##", 1.0, "1"},
      {"0.##", 1.25, "1.25"},
      {"0.0#", 1.0, "1.0"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", 5.0, "5.00"},
      {"#,##0", 999.5, "1,000"},
      {"000", 7.0, "007"},
      {"#", 0.0, ""},
      {"0", -0.4, "0"},
      {"00-00", 1234.0, "12-34"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E-00", 1234.5, "1.23E03"},
      {"0.00E-00", 0.0012345, "1.23E-03"},
      {"0.0E+0", 0.0, "0.0E+0"},
      {"\"$\"#,##0.00", 12.3, "$12.30"},
      {"0.0 'kg'", 2.25, "2.3 kg"},
      {"0.00;(0.00)", -3.5, "(3.50)"},
      {"0.00;(0.00)", 3.5, "3.50"},
      {"0.00;;'zero'", 0.001, "zero"},
      {"0.00;;'zero'", -2.0, "-2.00"},
      {"0.00;", -2.0, "-2.00"},
      {"", 0.1, "0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.expected) << c.format << " " << c.value;
  }
}

}  // namespace
}  // namespace lumo
