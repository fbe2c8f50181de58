// Hostile byte code: every fault stops the run with its message and the code position,
// and nothing reads or writes outside the run's regions.
#include "ScriptFixture.h"

namespace lumo::test {
namespace {

struct TFaultCase {
  const char* Name;
  const char* Code;
  const char* Message;  // the start of the fault message, position included
};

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
  for (const TFaultCase& c : cases) {
    auto module = CodeModule(c.Code, 64);
    module->StackBytes = 1024;
    module->InstructionBudget = 100000;
    const std::string fault = RunFault(*module);
    EXPECT_EQ(fault.rfind(c.Message, 0), 0u) << c.Name << ": " << fault;
  }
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

TEST(RunnerFaults, ArgumentsAreEmptiedAlsoWhenTheRunFails) {
  auto module = CodeModule(" db 0");
  module->PushArgument(1);
  EXPECT_NE(RunFault(*module), "");
  EXPECT_TRUE(module->Arguments.empty());
}

}  // namespace
}  // namespace lumo::test
