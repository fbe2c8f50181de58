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

// A module keeps its runner, and so its stack, from one run to the next: a stack cell the
// second run reads before writing must not show what the first run left there, however
// deep in the stack it lies and whether the first run ended normally or faulted.
TEST(RunnerBasics, AStackCellIsZeroInEachRunUntilTheRunWritesIt) {
  // g0 := g0 + cell; cell := cell + g4 (the cell far below the frame the run uses); then a
  // fault when g8 is set.
  for (const char* cell : {"fp(-400)", "fp(-16000)"}) {
    SCOPED_TRACE(cell);
    const std::string code = std::string(" pusha g(0)\n pusha ") + cell + "\n iadd\n pusha " +
                             cell +
                             "\n pusha g(4)\n iadd\n pusha g(8)\n test\n jnz Lend\n db 0\n"
                             "Lend:\n halt";
    auto module = CodeModule(code.c_str());
    for (const bool fault : {false, true, false}) {
      SetGlobalInt(*module, 0, 0);
      SetGlobalInt(*module, 4, 7);
      SetGlobalInt(*module, 8, fault ? 1 : 0);
      EXPECT_EQ(RunFault(*module).empty(), !fault);
      EXPECT_EQ(GlobalInt(*module, 0), 0) << "an earlier run's stack cell was read";
    }
  }
}

}  // namespace
}  // namespace lumo::test
