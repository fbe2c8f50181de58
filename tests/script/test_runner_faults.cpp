// Hostile byte code: every fault stops the run with its message and the code position,
// and nothing reads or writes outside the run's regions.
#include <chrono>
#include <thread>

#include "ScriptFixture.h"

namespace lumo::test {
namespace {

TEST(RunnerFaults, EachStopsTheRunWithItsMessageAndPosition) {
  const TFaultCase cases[] = {
      {"global beyond the data", " pushw g(62)", "Invalid address at code position 0"},
      {"frame above the stack", " pushw fp(4)", "Invalid address at code position 0"},
      {"frame below zero", " pushw fp(-20000)", "Invalid address at code position 0"},
      {"import that does not exist", " pushw imp(3, 0)", "Invalid import index at code position 0"},
      {"nil address", " push0\n test", "Invalid address at code position 1"},
      {"writing into the code", " pusha g(0)\n pushdata #1#0#0#0\n movr 4",
       "Invalid address at code position 8"},
      {"an address of no region", " pushdata #0#0#0#9\n copyind 4, sp(0), g(0)\n pushw g(0)\n test",
       "Invalid address at code position 12"},
      {"jump before the code", " jmp rel(-5)", "Jump outside the code at code position 0"},
      {"jump past the code", " jmp rel(100)", "Jump outside the code at code position 0"},
      {"call past the code", " call 1000", "Jump outside the code at code position 0"},
      {"running off the end", " nop", "Code position outside the code at code position 1"},
      {"truncated operand", " db 9, 200", "The code ends inside an instruction at code position 0"},
      {"stack underflow", " pop 12", "Stack Underflow at code position 0"},
      {"stack overflow", " L0:\n push0\n jmp L0", "Stack Overflow at code position 0"},
      {"frame larger than the stack", " enter 20000", "Stack Overflow at code position 0"},
      {"unknown opcode", " nop\n db 200", "Cannot execute command (C8) at code position 1"},
      {"too many native arguments", " L0:\n arg g(0)\n jmp L0",
       "Too many native arguments at code position 0"},
  };
  ExpectFaults(cases);
}

TEST(RunnerFaults, AForgedModuleSlotOnTheStackIsRefused) {
  // ret finds return position 0 and module slot 5, which the run does not have.
  auto module = CodeModule(" pushdata #5#0#0#0\n pushw sp(0)\n push0\n enter 0\n ret 0");
  EXPECT_EQ(RunFault(*module).rfind("Invalid module on the stack at code position 11", 0), 0u)
      << RunFault(*module);
}

TEST(RunnerFaults, AFreedStringHandleIsRefused) {
  auto module = CodeModule(" pusha g(4)\n pusha g(0)\n movs\n halt");
  const uint32_t handle = ScriptStrings().New("gone");
  ScriptStrings().Collect();  // nothing holds it
  ASSERT_FALSE(ScriptStrings().Valid(handle));
  SetGlobalInt(*module, 0, static_cast<int32_t>(handle));
  EXPECT_EQ(RunFault(*module).rfind("Invalid string handle at code position 4", 0), 0u);
  const uint32_t reused = ScriptStrings().New("new");  // the entry again, a new generation
  EXPECT_NE(reused, handle);
  EXPECT_FALSE(ScriptStrings().Valid(handle));
}

TEST(RunnerFaults, ARunawayLoopEndsAtItsBudget) {
  auto module = CodeModule(" L0:\n jmp L0");
  module->InstructionBudget = 200000;
  EXPECT_EQ(RunFault(*module),
            "The script ran past its instruction budget (200000 instructions) at code position 0 "
            "of module Test");
}

TEST(RunnerFaults, CancellingStopsARunningScript) {
  auto module = CodeModule(" L0:\n jmp L0");
  CancelScripts();
  EXPECT_THROW(RunAt(*module), EAbort);
  ClearScriptCancel();
}

// Integer loops run in the interpreter's fast loop; its checks must stop the same faults.
TEST(RunnerFaults, TheFastLoopChecksEveryAddress) {
  const TFaultCase cases[] = {
      {"in-place add past the globals", " pusha g(61)\n pusha g(0)\n iadd",
       "Invalid address at code position 4"},
      {"in-place add into the code", " pushdata #1#0#0#0\n pusha g(0)\n iadd",
       "Invalid address at code position 8"},
      {"the last bytes of the region below the globals",
       " pushdata #252#255#255#15\n copyind 4, sp(0), g(0)\n pushw g(0)\n pusha g(4)\n iadd",
       "Invalid address at code position 14"},
      {"the last bytes of the region below the stack",
       " pushdata #252#255#255#0\n copyind 4, sp(0), g(0)\n pushw g(0)\n pusha g(4)\n iadd",
       "Invalid address at code position 14"},
      {"a globals offset far past the data",
       " pushdata #254#255#255#16\n copyind 4, sp(0), g(0)\n pushw g(0)\n pusha g(4)\n iadd",
       "Invalid address at code position 14"},
      {"comparing a word above the stack", " pusha fp(4)\n pusha g(0)\n lei g(8)",
       "Invalid address at code position 4"},
      {"testing a byte past the globals", " pusha g(64)\n test",
       "Invalid address at code position 3"},
      {"adding into a nil address", " push0\n pusha g(0)\n addi g(4)",
       "Invalid address at code position 3"},
      {"a bad second push of a pair", " pusha g(0)\n pusha fp(-20000)\n iadd",
       "Invalid address at code position 2"},
      {"popping the empty stack", " pop 8\n pusha g(0)\n iadd",
       "Stack Underflow at code position 4"},
  };
  ExpectFaults(cases);
}

// A budget of B instructions runs B - 1 of them and stops after the last, also when the
// budget spans several polls.
TEST(RunnerFaults, ATightLoopStopsAtTheExactInstructionOfItsBudget) {
  // Four instructions a round, at positions 0, 2, 4 and 5; g(0) += g(4) in each round.
  const char* loop = " L0:\n pusha g(0)\n pusha g(4)\n iadd\n jmp L0";
  const uint32_t positions[] = {0, 2, 4, 5};
  for (const uint64_t budget : {uint64_t{2}, uint64_t{10}, uint64_t{11}, uint64_t{12}, uint64_t{13},
                                uint64_t{65536}, uint64_t{65537}, uint64_t{3 * 65536 + 7}}) {
    auto module = CodeModule(loop, 64);
    module->InstructionBudget = budget;
    SetGlobalInt(*module, 4, 3);
    const uint64_t run = budget - 1;
    const std::string expected = BudgetFault(budget, positions[(run - 1) % 4]);
    const std::string fault = RunFault(*module);
    EXPECT_EQ(fault.rfind(expected, 0), 0u) << budget << ": " << fault;
    const uint64_t adds = run / 4 + (run % 4 >= 3 ? 1 : 0);
    EXPECT_EQ(GlobalInt(*module, 0), static_cast<int32_t>(3 * adds)) << budget;
  }
}

TEST(RunnerFaults, AFreedStringHandleIsRefusedByTheStringOperationsOfTheFastLoop) {
  const char* uses[] = {" pusha g(0)\n pusha g(4)\n concat g(8)",
                        " pusha g(0)\n pusha g(4)\n eqs g(8)"};
  for (const char* code : uses) {
    auto module = CodeModule(code);
    const uint32_t handle = ScriptStrings().New("gone");
    ScriptStrings().Collect();
    SetGlobalInt(*module, 0, static_cast<int32_t>(handle));
    SetGlobalInt(*module, 4, static_cast<int32_t>(handle));
    EXPECT_EQ(RunFault(*module).rfind("Invalid string handle at code position 4", 0), 0u)
        << code << ": " << RunFault(*module);
  }
}

TEST(RunnerFaults, TheSecondPushOfAPairCanOverflowTheStack) {
  // The run starts with two words on the stack: 1028 - 8 leaves room for 255 pushes.
  auto module = CodeModule(" L0:\n pusha g(0)\n pusha g(4)\n jmp L0");
  module->StackBytes = 1028;
  module->InstructionBudget = 100000;
  EXPECT_EQ(RunFault(*module).rfind("Stack Overflow at code position 2", 0), 0u)
      << RunFault(*module);
}

TEST(RunnerFaults, CancellingStopsATightLoopWhileItRuns) {
  auto module = CodeModule(" L0:\n pusha g(0)\n pusha g(4)\n iadd\n jmp L0");
  module->InstructionBudget = uint64_t{1} << 40;
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CancelScripts();
  });
  EXPECT_THROW(RunAt(*module), EAbort);
  canceller.join();
  ClearScriptCancel();
}

TEST(RunnerFaults, ArgumentsAreEmptiedAlsoWhenTheRunFails) {
  auto module = CodeModule(" db 0");
  module->PushArgument(1);
  EXPECT_NE(RunFault(*module), "");
  EXPECT_TRUE(module->Arguments.empty());
}

}  // namespace
}  // namespace lumo::test
