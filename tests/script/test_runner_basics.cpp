// The interpreter on small hand-written modules: loops, halting, unknown opcodes.
#include "ScriptFixture.h"
#include "script/LcNatives.h"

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
// deep in the stack it lies, whichever way it was written, and whether the first run ended
// normally or faulted.
TEST(RunnerBasics, AStackCellIsZeroInEachRunUntilTheRunWritesIt) {
  struct TWriter {
    const char* name;
    const char* cell;
    const char* code;  // writes CELL
  };
  const TWriter writers[] = {
      {"an integer operation", "fp(-15996)", " pusha CELL\n pusha g(4)\n iadd"},
      {"a string set by the main loop", "fp(-400)", " settext CELL, 'x'#0"},
      {"a native's result", "fp(-8000)", " pusha CELL\n native 5, sp(0), 'PI'\n pop 4"},
      // Below the two words a run starts with, the frame's link and the frame itself.
      {"a push in a deep frame", "fp(-16008)", " enter 15992\n pushw g(4)"},
  };
  RegisterEngineNatives();
  for (const TWriter& writer : writers) {
    const std::string cell = writer.cell;
    {
      SCOPED_TRACE(std::string(writer.name) + " at " + cell);
      // g0 := g0 + cell; the writer; a fault when g8 is set.
      std::string code = std::string(" pusha g(0)\n pusha CELL\n iadd\n") + writer.code +
                         "\n pusha g(8)\n test\n jnz Lend\n db 0\nLend:\n halt";
      for (size_t at; (at = code.find("CELL")) != std::string::npos;) code.replace(at, 4, cell);
      auto module = Assemble("module 'SYSFUNC'\n globals 64\n code\n" + code + "\n end\nend\n");
      BindNatives(*module);
      for (const bool fault : {false, true, false}) {
        SetGlobalInt(*module, 0, 0);
        SetGlobalInt(*module, 4, 7);
        SetGlobalInt(*module, 8, fault ? 1 : 0);
        const std::string message = RunFault(*module);
        EXPECT_EQ(message.empty(), !fault) << message;
        EXPECT_EQ(GlobalInt(*module, 0), 0) << "an earlier run's stack cell was read";
      }
    }
  }
}

}  // namespace
}  // namespace lumo::test
