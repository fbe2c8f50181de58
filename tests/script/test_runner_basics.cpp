// The interpreter on small hand-written modules: loops, halting, unknown opcodes.
#include "ScriptFixture.h"

namespace lumo::test {
namespace {

constexpr const char* kSumLoop = R"(
  loop:
    pusha g(4)
    pusha g(0)
    iadd
    pusha g(0)
    pushdata #1#0#0#0
    iadd
    pusha g(0)
    pusha g(8)
    lei g(12)
    test
    jz loop
    halt
)";

TEST(RunnerBasics, SumLoopAddsOneToN) {
  auto module = CodeModule(kSumLoop);
  SetGlobalInt(*module, 0, 1);
  SetGlobalInt(*module, 8, 100);
  RunAt(*module);
  EXPECT_EQ(GlobalInt(*module, 4), 5050);
  EXPECT_EQ(GlobalInt(*module, 0), 101);
}

TEST(RunnerBasics, UnknownOpcodesAreRefusedWithTheirHexCode) {
  auto zero = CodeModule("db 0");
  EXPECT_EQ(RunFault(*zero).rfind("Cannot execute command (00) at code position 0", 0), 0u)
      << RunFault(*zero);
  auto high = CodeModule("nop\n db 142");
  EXPECT_EQ(RunFault(*high).rfind("Cannot execute command (8E) at code position 1", 0), 0u);
  auto halt = CodeModule("halt\n db 0");
  EXPECT_EQ(RunFault(*halt), "");
}

}  // namespace
}  // namespace lumo::test
