// The SYSFUNC natives called from byte code, against their definitions and at their edges.
#include <gtest/gtest.h>

#include <cmath>

#include "NativeCaller.h"
#include "platform/DateTime.h"

namespace lumo::test {
namespace {

class SysFunc : public ::testing::Test {
 protected:
  void SetUp() override { RegisterEngineNatives(); }
  std::string Run(const std::string& name, const std::vector<TNativeArg>& args, int kind) {
    return caller.Call("SYSFUNC", name, args, kind);
  }
  TNativeCaller caller;
};

struct TStringCase {
  const char* Name;
  std::vector<TNativeArg> Args;
  const char* Expected;
};

TEST_F(SysFunc, StringResults) {
  const TStringCase cases[] = {
      {"COPY", {StrArg("abcdef"), IntArg(2), IntArg(3)}, "bcd"},
      {"COPY", {StrArg("abc"), IntArg(-1), IntArg(2)}, "ab"},  // a position below 1 is 1
      {"COPY", {StrArg("abc"), IntArg(2), IntArg(100)}, "bc"},
      {"COPY", {StrArg("abc"), IntArg(4), IntArg(1)}, ""},
      {"COPY", {StrArg("abc"), IntArg(2), IntArg(-5)}, ""},
      {"COPY", {StrArg(""), IntArg(1), IntArg(1)}, ""},
      {"COPY", {StrArg("abc"), IntArg(2147483647), IntArg(2147483647)}, ""},
      {"TRIM", {StrArg(" \t a b \r\n")}, "a b"},
      {"TRIMLEFT", {StrArg("  a ")}, "a "},
      {"TRIMRIGHT", {StrArg("  a ")}, "  a"},
      {"TRIM", {StrArg("")}, ""},
      {"UPPERCASE", {StrArg("MiXed 1")}, "MIXED 1"},
      {"LOWERCASE", {StrArg("MiXed 1")}, "mixed 1"},
      {"MAKESTR", {IntArg('x'), IntArg(3)}, "xxx"},
      {"MAKESTR", {IntArg('x'), IntArg(-3)}, ""},
      {"CHR", {IntArg(65)}, "A"},
      {"QUOTEDSTR", {StrArg("it's")}, "'it''s'"},
      {"INTTOSTR", {IntArg(-2147483647 - 1)}, "-2147483648"},
      {"FLOATTOSTR", {FloatArg(0.1)}, "0.1"},
      {"FORMATFLOAT", {StrArg("#,##0.00"), FloatArg(1234.5)}, "1,234.50"},
      {"CURRTOSTR", {IntArg(0), IntArg(12345)}, "1.2345"},
      {"DATETOSTR", {FloatArg(EncodeDate(2024, 2, 29))}, "2/29/2024"},
      {"TIMETOSTR", {FloatArg(EncodeTime(13, 5, 9, 0))}, "1:05:09 PM"},
  };
  for (const TStringCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Run(c.Name, c.Args, kStringResult), "");
    EXPECT_EQ(caller.String(), c.Expected);
  }
}

struct TIntCase {
  const char* Name;
  std::vector<TNativeArg> Args;
  int64_t Expected;
};

TEST_F(SysFunc, IntegerResults) {
  const TIntCase cases[] = {
      {"LENGTH", {StrArg("")}, 0},
      {"LENGTH", {StrArg("abc")}, 3},
      {"POS", {StrArg("c"), StrArg("abcabc")}, 3},
      {"POS", {StrArg(""), StrArg("abc")}, 0},
      {"POS", {StrArg("x"), StrArg("")}, 0},
      {"COMPARE", {StrArg("abc"), StrArg("ABC")}, 0},
      {"COMPARECASE", {StrArg("abc"), StrArg("ABC")}, 1},
      {"COMPARECASE", {StrArg("a"), StrArg("b")}, -1},
      {"STRTOINT", {StrArg(" -42")}, -42},
      {"STRTOINT", {StrArg("$1F")}, 31},
      {"STRTOINTDEF", {StrArg("12x"), IntArg(7)}, 7},
      {"STRTOINTDEF", {StrArg(""), IntArg(-1)}, -1},
      {"ABS", {IntArg(-5)}, 5},
      {"ODD", {IntArg(-3)}, 1},
      {"ODD", {IntArg(4)}, 0},
      {"ROUND", {FloatArg(2.5)}, 2},  // halves to even
      {"ROUND", {FloatArg(3.5)}, 4},
      {"ROUND", {FloatArg(-2.5)}, -2},
      {"TRUNC", {FloatArg(-2.7)}, -2},
      {"DAYOFWEEK", {FloatArg(EncodeDate(2024, 1, 7))}, 1},  // a Sunday
      {"STRTOCURR", {StrArg("1.5")}, 15000},
  };
  for (const TIntCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Run(c.Name, c.Args, c.Expected == 15000 ? 9 : kIntResult), "");
    if (c.Expected == 15000) {
      EXPECT_EQ(GlobalInt64(caller.Module(), TNativeCaller::kResultSlot), c.Expected);
    } else {
      EXPECT_EQ(static_cast<int32_t>(caller.Int()), c.Expected);
    }
  }
}

struct TFloatCase {
  const char* Name;
  std::vector<TNativeArg> Args;
  double Expected;
};

TEST_F(SysFunc, FloatResults) {
  const TFloatCase cases[] = {
      {"STRTOFLOAT", {StrArg(" 1.5e2 ")}, 150},
      {"ABSEXT", {FloatArg(-0.25)}, 0.25},
      {"FRAC", {FloatArg(-2.75)}, -0.75},
      {"SQR", {FloatArg(-3)}, 9},
      {"SQRT", {FloatArg(2.25)}, 1.5},
      {"LN", {FloatArg(std::exp(2.0))}, 2},
      {"EXP", {FloatArg(0)}, 1},
      {"SIN", {FloatArg(0)}, 0},
      {"COS", {FloatArg(0)}, 1},
      {"ARCTAN", {FloatArg(1)}, std::atan(1.0)},
      {"PI", {}, 3.14159265358979323846},
      {"CREATEDATE", {IntArg(2024), IntArg(2), IntArg(29)}, EncodeDate(2024, 2, 29)},
      {"CREATETIME",
       {IntArg(23), IntArg(59), IntArg(59), IntArg(999)},
       EncodeTime(23, 59, 59, 999)},
      {"STRTODATE", {StrArg("2/29/2024")}, EncodeDate(2024, 2, 29)},
      {"STRTOTIME", {StrArg("12:30 AM")}, EncodeTime(0, 30, 0, 0)},
      {"STRTODATETIME",
       {StrArg("1/2/2000 1:02:03 PM")},
       EncodeDate(2000, 1, 2) + EncodeTime(13, 2, 3, 0)},
  };
  for (const TFloatCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Run(c.Name, c.Args, kFloatResult), "");
    EXPECT_NEAR(caller.Float(), c.Expected, 1e-12);
  }
}

TEST_F(SysFunc, BadInputStopsTheRunWithItsMessage) {
  const std::pair<TStringCase, const char*> cases[] = {
      {{"STRTOINT", {StrArg("12x")}, ""}, "'12x' is not a valid integer value"},
      {{"STRTOINT", {StrArg("")}, ""}, "'' is not a valid integer value"},
      {{"STRTOINT", {StrArg("2147483648")}, ""}, "'2147483648' is not a valid integer value"},
      {{"STRTOFLOAT", {StrArg("1,5")}, ""}, "'1,5' is not a valid floating point value"},
      {{"STRTOCURR", {StrArg("1e300")}, ""}, "'1e300' is not a valid currency value"},
      {{"STRTODATE", {StrArg("2/29/2023")}, ""}, "'2/29/2023' is not a valid date"},
      {{"STRTODATE", {StrArg("1/2")}, ""}, "'1/2' is not a valid date"},
      {{"STRTOTIME", {StrArg("13:00 PM")}, ""}, "'13:00 PM' is not a valid time"},
      {{"CREATEDATE", {IntArg(2023), IntArg(2), IntArg(29)}, ""},
       "Invalid argument to date encode"},
      {{"LN", {FloatArg(0)}, ""}, "Invalid floating point operation"},
      {{"SQRT", {FloatArg(-1)}, ""}, "Invalid floating point operation"},
      {{"TRUNC", {FloatArg(1e300)}, ""}, "Arithmetic overflow"},
      {{"CHR", {IntArg(256)}, ""}, "Character code out of range: 256"},
      {{"COPY", {StrArg("abc")}, ""}, "The native expects more arguments (2)"},
  };
  for (const auto& [c, message] : cases) {
    SCOPED_TRACE(c.Name);
    const std::string fault = Run(c.Name, c.Args, kFloatResult);
    EXPECT_EQ(fault.rfind(message, 0), 0u) << fault;
    EXPECT_NE(fault.find("at code position"), std::string::npos) << fault;
  }
}

TEST_F(SysFunc, DeleteAndInsertChangeTheVariableTheyAreGiven) {
  struct TCase {
    const char* Name;
    std::vector<TNativeArg> Args;
    const char* Expected;
  };
  const TCase cases[] = {
      {"DELETE", {PlaceArg("abcdef"), IntArg(2), IntArg(3)}, "aef"},
      {"DELETE", {PlaceArg("abc"), IntArg(0), IntArg(1)}, "abc"},  // outside: unchanged
      {"DELETE", {PlaceArg("abc"), IntArg(4), IntArg(1)}, "abc"},
      {"DELETE", {PlaceArg("abc"), IntArg(2), IntArg(99)}, "a"},
      {"DELETE", {PlaceArg("abc"), IntArg(1), IntArg(-1)}, "abc"},
      {"INSERT", {StrArg("XY"), PlaceArg("abc"), IntArg(2)}, "aXYbc"},
      {"INSERT", {StrArg("XY"), PlaceArg("abc"), IntArg(-7)}, "XYabc"},
      {"INSERT", {StrArg("XY"), PlaceArg("abc"), IntArg(99)}, "abcXY"},
      {"INSERT", {StrArg("XY"), PlaceArg(""), IntArg(1)}, "XY"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " -> " + c.Expected);
    ASSERT_EQ(Run(c.Name, c.Args, kNoResult), "");
    EXPECT_EQ(caller.OutString(), c.Expected);
  }
  // A wild address is refused by the machine, not written.
  EXPECT_NE(
      Run("DELETE", {IntArg(0x7F000000), IntArg(1), IntArg(1)}, kNoResult).find("Invalid address"),
      std::string::npos);
}

TEST_F(SysFunc, BreakUpDateAndTimeWriteWords) {
  const uint32_t out = MakeAddress(kRegionFirstModule, TNativeCaller::kOutSlot);
  ASSERT_EQ(Run("BREAKUPDATE",
                {FloatArg(EncodeDate(1999, 12, 31)), IntArg(static_cast<int32_t>(out)),
                 IntArg(static_cast<int32_t>(out + 2)), IntArg(static_cast<int32_t>(out + 4))},
                kNoResult),
            "");
  EXPECT_EQ(caller.OutWord(0), 1999);
  EXPECT_EQ(caller.OutWord(1), 12);
  EXPECT_EQ(caller.OutWord(2), 31);
  ASSERT_EQ(Run("BREAKUPTIME",
                {FloatArg(EncodeTime(7, 8, 9, 10)), IntArg(static_cast<int32_t>(out)),
                 IntArg(static_cast<int32_t>(out + 2)), IntArg(static_cast<int32_t>(out + 4)),
                 IntArg(static_cast<int32_t>(out + 6))},
                kNoResult),
            "");
  EXPECT_EQ(caller.OutWord(0), 7);
  EXPECT_EQ(caller.OutWord(3), 10);
}

TEST_F(SysFunc, RandomStaysInItsRange) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Run("RANDOM", {IntArg(3)}, kIntResult), "");
    EXPECT_GE(caller.Int(), 0);
    EXPECT_LT(caller.Int(), 3);
  }
  ASSERT_EQ(Run("RANDOM", {IntArg(0)}, kIntResult), "");
  EXPECT_EQ(caller.Int(), 0);
}

}  // namespace
}  // namespace lumo::test
