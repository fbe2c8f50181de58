// Arithmetic, comparisons and conversions at every width with their edge values: each case
// puts its operands in the globals, runs one instruction and reads the result.
#include <algorithm>
#include <climits>
#include <cmath>

#include "ScriptFixture.h"
#include "platform/Extended.h"

namespace lumo::test {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes Of(T value) {
  Bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}
Bytes Ext(double value) {
  const TExtendedBytes e = EncodeExtended(value);
  return Bytes(e.begin(), e.end());
}

// Runs "pusha g(0); pusha g(16); MNEMONIC g(32); halt" (binary) or "pusha g(0); MNEMONIC
// g(32); halt" (unary) and answers the bytes at g(32), or the fault.
struct TRun {
  Bytes Result;
  std::string Fault;
};

TRun RunOne(const std::string& mnemonic, const Bytes& left, const Bytes& right, size_t size) {
  const std::string code =
      (right.empty() ? std::string(" pusha g(0)\n") : std::string(" pusha g(0)\n pusha g(16)\n")) +
      " " + mnemonic + " g(32)\n halt";
  auto module = CodeModule(code, 48);
  std::copy(left.begin(), left.end(), module->GlobalData().begin());
  std::copy(right.begin(), right.end(), module->GlobalData().begin() + 16);
  TRun run;
  run.Fault = RunFault(*module);
  run.Result.assign(module->GlobalData().begin() + 32, module->GlobalData().begin() + 32 + size);
  return run;
}

struct TCase {
  const char* Op;
  Bytes Left, Right, Expected;
  const char* Fault = nullptr;
};

void Check(const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    const TRun run = RunOne(c.Op, c.Left, c.Right, c.Expected.empty() ? 1 : c.Expected.size());
    if (c.Fault) {
      EXPECT_EQ(run.Fault.rfind(c.Fault, 0), 0u) << c.Op << ": " << run.Fault;
    } else {
      EXPECT_EQ(run.Fault, "") << c.Op;
      EXPECT_EQ(run.Result, c.Expected) << c.Op;
    }
  }
}

TEST(RunnerOps, IntegerArithmeticWrapsAndRefusesDivisionFaults) {
  Check({
      {"addi", Of(INT32_MAX), Of(1), Of(INT32_MIN)},
      {"subi", Of(INT32_MIN), Of(1), Of(INT32_MAX)},
      {"muli", Of(65536), Of(65536), Of(0)},
      {"muli", Of(-7), Of(6), Of(-42)},
      {"divi", Of(-7), Of(2), Of(-3)},
      {"modi", Of(-7), Of(2), Of(-1)},
      {"modi", Of(INT32_MIN), Of(-1), Of(0)},
      {"divi", Of(1), Of(0), {}, "Division by zero"},
      {"modi", Of(1), Of(0), {}, "Division by zero"},
      {"divi", Of(INT32_MIN), Of(-1), {}, "Arithmetic overflow"},
      {"ori", Of(0x0F0), Of(0x00F), Of(0x0FF)},
      {"xori", Of(0xFF), Of(0x0F), Of(0xF0)},
      {"andi", Of(0xFF), Of(0x0F), Of(0x0F)},
      {"shli", Of(1), Of(33), Of(2)},
      {"shri", Of(-1), Of(28), Of(15)},
  });
}

TEST(RunnerOps, BooleansAndBytes) {
  Check({
      {"orb", Of<uint8_t>(0), Of<uint8_t>(5), Of<uint8_t>(1)},
      {"andb", Of<uint8_t>(3), Of<uint8_t>(0), Of<uint8_t>(0)},
      {"xorb", Of<uint8_t>(3), Of<uint8_t>(1), Of<uint8_t>(2)},
      {"ltb", Of<uint8_t>(1), Of<uint8_t>(200), Of<uint8_t>(1)},  // unsigned
      {"gey", Of<uint8_t>(200), Of<uint8_t>(1), Of<uint8_t>(1)},
  });
}

TEST(RunnerOps, CurrencyRoundsAndRefusesOverflow) {
  Check({
      {"mulc", Of<int64_t>(25000), Of<int64_t>(20000), Of<int64_t>(50000)},
      {"divc", Of<int64_t>(10000), Of<int64_t>(30000), Of<int64_t>(3333)},
      {"divc", Of<int64_t>(50000), Of<int64_t>(20000), Of<int64_t>(25000)},
      {"mulc", Of<int64_t>(5), Of<int64_t>(10000), Of<int64_t>(5)},
      {"mulc", Of<int64_t>(15000), Of<int64_t>(1), Of<int64_t>(2)},  // 1.5 to even
      {"addc", Of<int64_t>(INT64_MAX), Of<int64_t>(1), {}, "Arithmetic overflow"},
      {"subc", Of<int64_t>(INT64_MIN), Of<int64_t>(1), {}, "Arithmetic overflow"},
      {"mulc", Of<int64_t>(INT64_MAX), Of<int64_t>(20000), {}, "Arithmetic overflow"},
      {"divc", Of<int64_t>(1), Of<int64_t>(0), {}, "Division by zero"},
      {"negc", Of<int64_t>(INT64_MIN), {}, {}, "Arithmetic overflow"},
  });
}

TEST(RunnerOps, ExtendedArithmetic) {
  Check({
      {"addx", Ext(1.5), Ext(2.25), Ext(3.75)},
      {"subx", Ext(1.5), Ext(2.25), Ext(-0.75)},
      {"mulx", Ext(1.5), Ext(-2), Ext(-3)},
      {"divx", Ext(1), Ext(4), Ext(0.25)},
      {"divx", Ext(1), Ext(0), Ext(INFINITY)},
      {"negx", Ext(2.5), {}, Ext(-2.5)},
  });
}

TEST(RunnerOps, ComparisonsOfEveryKind) {
  const auto t = Of<uint8_t>(1), f = Of<uint8_t>(0);
  Check({
      {"eqi", Of(-1), Of(-1), t},
      {"lti", Of(-1), Of(0), t},
      {"gti", Of(INT32_MIN), Of(0), f},
      {"lei", Of(5), Of(5), t},
      {"nei", Of(5), Of(5), f},
      {"gei", Of(4), Of(5), f},
      {"ltx", Ext(-0.5), Ext(0.25), t},
      {"eqx", Ext(0.1), Ext(0.1), t},
      {"gtc", Of<int64_t>(INT64_MAX), Of<int64_t>(INT64_MAX - 1), t},
      {"lec", Of<int64_t>(-1), Of<int64_t>(-2), f},
      {"neb", Of<uint8_t>(1), Of<uint8_t>(1), f},
  });
}

TEST(RunnerOps, UnaryAndConversions) {
  Check({
      {"noti", Of(0), {}, Of(-1)},
      {"negi", Of(INT32_MIN), {}, Of(INT32_MIN)},
      {"sb2i", Of<uint8_t>(0xFF), {}, Of(-1)},
      {"ub2i", Of<uint8_t>(0xFF), {}, Of(255)},
      {"sw2i", Of<uint16_t>(0x8000), {}, Of(-32768)},
      {"uw2i", Of<uint16_t>(0x8000), {}, Of(32768)},
      {"i2c", Of(-3), {}, Of<int64_t>(-30000)},
      {"i2d", Of(7), {}, Of(7.0)},
      {"i2s", Of(7), {}, Of(7.0f)},
      {"i2x", Of(INT32_MIN), {}, Ext(-2147483648.0)},
      {"c2x", Of<int64_t>(12345), {}, Ext(1.2345)},
      {"x2c", Ext(1.23455), {}, Of<int64_t>(12346)},
      {"x2c", Ext(1e30), {}, {}, "Arithmetic overflow"},
      {"x2d", Ext(0.5), {}, Of(0.5)},
      {"d2x", Of(0.5), {}, Ext(0.5)},
      {"sw2x", Of<int16_t>(-2), {}, Ext(-2)},
  });
}

TEST(RunnerOps, NotbFlipsTheDestinationItself) {
  auto module = CodeModule(" pusha g(0)\n notb g(4)\n halt", 8);
  module->GlobalData()[4] = 1;
  RunAt(*module);
  EXPECT_EQ(module->GlobalData()[4], 0);
}

TEST(RunnerOps, CompoundAssignments) {
  auto module = CodeModule(
      " pusha g(0)\n pusha g(4)\n isub\n"    // g0 -= g4
      " pusha g(8)\n pusha g(16)\n cmul\n"   // g8 *= g16 (currency)
      " pusha g(24)\n pusha g(16)\n cdiv\n"  // g24 /= g16
      " halt",
      40);
  SetGlobalInt(*module, 0, 10);
  SetGlobalInt(*module, 4, 3);
  SetGlobalInt64(*module, 8, 25000);
  SetGlobalInt64(*module, 16, 20000);
  SetGlobalInt64(*module, 24, 50000);
  RunAt(*module);
  EXPECT_EQ(GlobalInt(*module, 0), 7);
  EXPECT_EQ(GlobalInt64(*module, 8), 50000);
  EXPECT_EQ(GlobalInt64(*module, 24), 25000);

  auto zero = CodeModule(" pusha g(0)\n pusha g(8)\n cdiv\n halt", 16);
  EXPECT_EQ(RunFault(*zero).rfind("Division by zero at code position 4", 0), 0u) << RunFault(*zero);
}

TEST(RunnerOps, GenericConversionStages) {
  // conv F T: source stage F (96: unsigned byte into i; 112: double into x), target T.
  auto module = CodeModule(
      " pusha g(0)\n conv 96, 106, g(8)\n"     // byte 200 -> currency 200
      " pusha g(16)\n conv 112, 116, g(24)\n"  // double 2.5 -> currency 2.5
      " pusha g(0)\n conv 1, 101, g(32)\n"     // unknown source: 0
      " halt",
      40);
  module->GlobalData()[0] = 200;
  const double d = 2.5;
  std::memcpy(module->GlobalData().data() + 16, &d, 8);
  SetGlobalInt(*module, 32, -1);
  RunAt(*module);
  EXPECT_EQ(GlobalInt64(*module, 8), 2000000);
  EXPECT_EQ(GlobalInt64(*module, 24), 25000);
  EXPECT_EQ(GlobalInt(*module, 32) & 0xFFFF, 0);
}

}  // namespace
}  // namespace lumo::test
