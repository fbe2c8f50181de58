// Code runs as decoded steps, two address pushes and the operation after them fused into
// one, and so a push, the native call that writes its result there and the pop after it:
// the faults, the stack, jumps into a group, the budget and code that changes between runs
// must come out as when every instruction runs alone.
#include <cstdio>

#include "ScriptFixture.h"
#include "script/LcNative.h"

namespace lumo::test {
namespace {

// Positions: pusha, a comparison or addi take 2 bytes, iadd and test 1, a jump 2.
TEST(RunnerSteps, AFaultInAFusedGroupNamesTheInstructionThatFails) {
  const TFaultCase cases[] = {
      {"comparison into a boolean past the globals",
       " L0:\n pusha g(0)\n pusha g(4)\n lei g(64)\n test\n jz L0",
       "Invalid address at code position 4"},
      {"comparison of a word past the globals",
       " L0:\n pusha g(0)\n pusha g(62)\n lti g(8)\n test\n jz L0",
       "Invalid address at code position 4"},
      {"addition into a word past the globals", " pusha g(0)\n pusha g(4)\n addi g(61)",
       "Invalid address at code position 4"},
      {"subtraction from a word past the globals", " pusha g(62)\n pusha g(0)\n isub",
       "Invalid address at code position 4"},
      {"second address of a group past every region", " pusha g(0)\n pusha fp(-20000)\n lei g(8)",
       "Invalid address at code position 2"},
      {"comparison into a frame place below zero", " pusha g(0)\n pusha g(4)\n eqi fp(-20000)",
       "Invalid address at code position 4"},
      {"conditional jump past the code after a group",
       " pusha g(0)\n pusha g(4)\n eqi g(8)\n test\n jz rel(100)",
       "Jump outside the code at code position 7"},
  };
  ExpectFaults(cases);
}

// The pushes of a group leave their words below the stack pointer, as one by one: byte
// code can read them back there.
TEST(RunnerSteps, AFusedGroupWritesTheWordsItsPushesWrite) {
  // g(20) = g(0) + g(4), then the word at sp is the address of g(20) (pushed over the first
  // address) and the one below it the address of g(4).
  auto binary = CodeModule(
      " pusha g(0)\n pusha g(4)\n addi g(20)\n copyind 4, sp(0), g(24)\n"
      " copyind 4, sp(-4), g(28)\n halt");
  SetGlobalInt(*binary, 0, 7);
  SetGlobalInt(*binary, 4, 5);
  EXPECT_EQ(RunFault(*binary), "");
  EXPECT_EQ(GlobalInt(*binary, 20), 12);
  EXPECT_EQ(GlobalInt(*binary, 24), 12);
  EXPECT_EQ(GlobalInt(*binary, 28), 5);

  // g(0) += g(4): below sp the address of g(0), then that of g(4).
  auto in_place = CodeModule(
      " pusha g(0)\n pusha g(4)\n iadd\n copyind 4, sp(-4), g(24)\n copyind 4, sp(-8), g(28)\n"
      " halt");
  SetGlobalInt(*in_place, 0, 7);
  SetGlobalInt(*in_place, 4, 5);
  EXPECT_EQ(RunFault(*in_place), "");
  EXPECT_EQ(GlobalInt(*in_place, 0), 12);
  EXPECT_EQ(GlobalInt(*in_place, 24), 12);
  EXPECT_EQ(GlobalInt(*in_place, 28), 5);
}

TEST(RunnerSteps, AJumpIntoAFusedGroupRunsFromThatInstruction) {
  // Round 1 runs the group at 0 (g(0) += g(4)); round 2 jumps to its second push with the
  // address of g(8) pushed (g(8) += g(4)). g(12) counts the rounds up to g(20) = 2.
  auto module = CodeModule(
      " pusha g(0)\n L1:\n pusha g(4)\n iadd\n"
      " pusha g(12)\n pusha g(16)\n iadd\n"
      " pusha g(12)\n pusha g(20)\n lti g(24)\n test\n jnz Lend\n"
      " pusha g(8)\n jmp L1\n Lend:\n halt");
  SetGlobalInt(*module, 4, 5);
  SetGlobalInt(*module, 16, 1);
  SetGlobalInt(*module, 20, 2);
  EXPECT_EQ(RunFault(*module), "");
  EXPECT_EQ(GlobalInt(*module, 0), 5);
  EXPECT_EQ(GlobalInt(*module, 8), 5);
  EXPECT_EQ(GlobalInt(*module, 12), 2);
}

// A budget of B instructions runs B - 1 of them, also when the budget ends inside a fused
// group: the group then runs one instruction after the other.
TEST(RunnerSteps, TheBudgetEndsAtTheExactInstructionInsideFusedGroups) {
  // Eight instructions a round: g(0) += g(4), then g(8) < g(12) (always) jumps back.
  const char* loop =
      " L0:\n pusha g(0)\n pusha g(4)\n iadd\n pusha g(8)\n pusha g(12)\n lti g(16)\n test\n"
      " jz L0";
  const uint32_t positions[] = {0, 2, 4, 5, 7, 9, 11, 12};
  for (const uint64_t budget :
       {uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{5}, uint64_t{6}, uint64_t{7}, uint64_t{8},
        uint64_t{9}, uint64_t{10}, uint64_t{13}, uint64_t{65536}, uint64_t{65537}, uint64_t{65539},
        uint64_t{2 * 65536 + 5}}) {
    auto module = CodeModule(loop, 64);
    module->InstructionBudget = budget;
    SetGlobalInt(*module, 4, 3);
    SetGlobalInt(*module, 12, 1);
    const uint64_t run = budget - 1;
    const std::string expected = BudgetFault(budget, positions[(run - 1) % 8]);
    const std::string fault = RunFault(*module);
    EXPECT_EQ(fault.rfind(expected, 0), 0u) << budget << ": " << fault;
    const uint64_t adds = run / 8 + (run % 8 >= 3 ? 1 : 0);
    EXPECT_EQ(GlobalInt(*module, 0), static_cast<int32_t>(3 * adds)) << budget;
  }
}

TEST(RunnerSteps, CodeChangedBetweenRunsIsDecodedAfresh) {
  auto module = CodeModule(" pusha g(0)\n pusha g(4)\n iadd\n halt");
  SetGlobalInt(*module, 0, 10);
  SetGlobalInt(*module, 4, 3);
  EXPECT_EQ(RunFault(*module), "");
  EXPECT_EQ(GlobalInt(*module, 0), 13);
  const auto subtracting = CodeModule(" pusha g(0)\n pusha g(4)\n isub\n halt");
  ASSERT_EQ(subtracting->Code.size(), module->Code.size());
  module->Code = subtracting->Code;
  EXPECT_EQ(RunFault(*module), "");
  EXPECT_EQ(GlobalInt(*module, 0), 10);
  // A shorter code: the old steps past its end must not be reached.
  module->Code = CodeModule(" nop")->Code;
  EXPECT_EQ(RunFault(*module).rfind("Code position outside the code at code position 1", 0), 0u);
}

// Globals past offset 62 take longer operands: the groups are found the same way and go on
// at the instruction after them.
TEST(RunnerSteps, FusedGroupsOfLongOperandsComputeAsShortOnes) {
  struct TCase {
    const char* Operation;  // on g(a) = 7 and g(b) = 5, into g(a) or g(d)
    int32_t Result;
    bool IntoFirst;
  };
  const TCase cases[] = {{"iadd", 12, true},      {"isub", 2, true},      {"addi g(d)", 12, false},
                         {"subi g(d)", 2, false}, {"gti g(d)", 1, false}, {"lei g(d)", 0, false}};
  for (const char* places : {"a=0 b=4 d=8", "a=100 b=200 d=240"}) {
    uint32_t a = 0, b = 0, d = 0;
    ASSERT_EQ(std::sscanf(places, "a=%u b=%u d=%u", &a, &b, &d), 3);
    for (const TCase& c : cases) {
      std::string operation = c.Operation;
      const size_t at = operation.find("g(d)");
      if (at != std::string::npos) operation.replace(at, 4, "g(" + std::to_string(d) + ")");
      // The group, then another that must run after it: g(252) += g(248).
      auto module =
          CodeModule(" pusha g(" + std::to_string(a) + ")\n pusha g(" + std::to_string(b) + ")\n " +
                         operation + "\n pusha g(252)\n pusha g(248)\n iadd\n halt",
                     256);
      SetGlobalInt(*module, a, 7);
      SetGlobalInt(*module, b, 5);
      SetGlobalInt(*module, 248, 1);
      EXPECT_EQ(RunFault(*module), "") << places << " " << c.Operation;
      const int32_t result = c.IntoFirst ? GlobalInt(*module, a) : GlobalInt(*module, d);
      EXPECT_EQ(result, c.Result) << places << " " << c.Operation;
      EXPECT_EQ(GlobalInt(*module, 252), 1) << places << " " << c.Operation;
    }
  }
}

// The steps of the old code are not run once a native replaced the code of the running
// module: the run goes on in the new code, here past its end.
TEST(RunnerSteps, ANativeThatReplacesTheRunningCodeLeavesNoOldStepsToRun) {
  static TLCPUModule* running = nullptr;
  RegisterNative([](TLCNativeCall&) { running->Code = {141}; }, "Replace", "TestSteps");
  auto module = Assemble(R"(
module 'TestSteps'
  globals 8
  code
    nativep 'REPLACE'
    pusha g(0)
    pusha g(4)
    iadd
    halt
  end
end
)");
  BindNatives(*module);
  running = module.get();
  EXPECT_EQ(RunFault(*module).rfind("Code position outside the code at code position 5", 0), 0u)
      << RunFault(*module);
  UnregisterNative("Replace", "TestSteps");
}

// Natives of the fused call tests, in the group of CodeModule's module: SEVEN answers 7,
// WORD a text, COUNT how often it was called.
class RunnerNativeCall : public testing::Test {
 protected:
  static inline int calls = 0;
  void SetUp() override {
    calls = 0;
    RegisterNative([](TLCNativeCall& call) { call.SetResult(int64_t{7}); }, "Seven", "Test");
    RegisterNative([](TLCNativeCall& call) { call.SetResult(std::string("word")); }, "Word",
                   "Test");
    RegisterNative([](TLCNativeCall& call) { call.SetResult(int64_t{++calls}); }, "Count", "Test");
  }
  void TearDown() override {
    UnregisterNative("Seven", "Test");
    UnregisterNative("Word", "Test");
    UnregisterNative("Count", "Test");
  }
  static std::unique_ptr<TLCPUModule> Bound(const std::string& code, uint64_t budget = 100000) {
    auto module = CodeModule(code, 64);
    module->StackBytes = 1024;
    module->InstructionBudget = budget;
    BindNatives(*module);
    return module;
  }
};

// pusha x; native; pop 4 writes the result to x, wherever x is, and leaves the address of x
// below the stack pointer, where the push wrote it: g(24) is read back through that word.
TEST_F(RunnerNativeCall, AFusedCallWritesItsResultToThePushedPlace) {
  struct TCase {
    const char* Place;  // the pushed place, after "enter 8" (a frame of 8 bytes)
    const char* Native;
  };
  const TCase cases[] = {
      {"g(16)", "native 5, sp(0), 'SEVEN'"},  {"g(200)", "native 5, sp(0), 'SEVEN'"},
      {"fp(-4)", "native 5, sp(0), 'SEVEN'"}, {"sp(4)", "native 5, sp(0), 'SEVEN'"},
      {"g(16)", "native 11, sp(0), 'WORD'"},  {"fp(-8)", "native 11, sp(0), 'WORD'"}};
  for (const TCase& c : cases) {
    const bool text = std::string(c.Native).find("WORD") != std::string::npos;
    auto module = CodeModule(std::string(" enter 8\n pusha ") + c.Place + "\n " + c.Native +
                                 "\n pop 4\n copyind 4, sp(-4), g(24)\n halt",
                             256);
    BindNatives(*module);
    SetGlobalInt(*module, 24, -1);
    ASSERT_EQ(RunFault(*module), "") << c.Place << " " << c.Native;
    if (text) {
      EXPECT_EQ(GlobalString(*module, 24), "word") << c.Place;
    } else {
      EXPECT_EQ(GlobalInt(*module, 24), 7) << c.Place;
    }
  }
}

// Positions: pusha takes 2 bytes, native 7, pop 2.
TEST_F(RunnerNativeCall, AFaultInAFusedCallNamesTheInstructionThatFails) {
  const TFaultCase cases[] = {
      {"pushed place past every region", " pusha fp(-20000)\n native 5, sp(0), 'SEVEN'\n pop 4",
       "Invalid address at code position 0"},
      {"result place past the globals", " pusha g(62)\n native 5, sp(0), 'SEVEN'\n pop 4",
       "Invalid address at code position 2"},
      {"text result place past the globals", " pusha g(62)\n native 11, sp(0), 'WORD'\n pop 4",
       "Invalid address at code position 2"},
      {"unbound native", " pusha g(0)\n native 5, sp(0), 'NOSUCH'\n pop 4",
       "The native is not bound: NOSUCH at code position 2"},
      {"code past the group", " pusha g(0)\n native 5, sp(0), 'SEVEN'\n pop 4\n jmp rel(100)",
       "Jump outside the code at code position 11"},
      {"no room for the push", " enter 1010\n pusha g(0)\n native 5, sp(0), 'SEVEN'\n pop 4",
       "Stack Overflow at code position 3"},
  };
  for (const TFaultCase& c : cases) {
    auto module = Bound(c.Code);
    const std::string fault = RunFault(*module);
    EXPECT_EQ(fault.rfind(c.Message, 0), 0u) << c.Name << ": " << fault;
  }
}

// A budget of B instructions runs B - 1 of them, also when it ends inside a fused call.
TEST_F(RunnerNativeCall, TheBudgetEndsAtTheExactInstructionInsideAFusedCall) {
  // Four instructions a round: the call (positions 0, 2, 9), then jmp at 11.
  const char* loop = " L0:\n pusha g(16)\n native 5, sp(0), 'COUNT'\n pop 4\n jmp L0";
  const uint32_t positions[] = {0, 2, 9, 11};
  for (const uint64_t budget :
       {uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{5}, uint64_t{6}, uint64_t{7},
        uint64_t{65536}, uint64_t{65537}, uint64_t{65538}, uint64_t{65539}, uint64_t{65540}}) {
    calls = 0;
    auto module = Bound(loop, budget);
    const uint64_t run = budget - 1;
    const std::string expected = BudgetFault(budget, positions[(run - 1) % 4]);
    const std::string fault = RunFault(*module);
    EXPECT_EQ(fault.rfind(expected, 0), 0u) << budget << ": " << fault;
    const auto expected_calls = static_cast<int>(run / 4 + (run % 4 >= 2 ? 1 : 0));
    EXPECT_EQ(calls, expected_calls) << budget;
    EXPECT_EQ(GlobalInt(*module, 16), expected_calls) << budget;
  }
}

TEST_F(RunnerNativeCall, AJumpIntoAFusedCallRunsFromThatInstruction) {
  // Round 1 runs the call with g(16) pushed; round 2 jumps to the native with g(20) pushed
  // and ends once g(12) = 1 < g(20).
  auto module = Bound(
      " pusha g(16)\n L1:\n native 5, sp(0), 'COUNT'\n pop 4\n"
      " pusha g(12)\n pusha g(20)\n lti g(8)\n test\n jz Lend\n"
      " pusha g(20)\n jmp L1\n Lend:\n halt");
  SetGlobalInt(*module, 12, 1);
  EXPECT_EQ(RunFault(*module), "");
  EXPECT_EQ(GlobalInt(*module, 16), 1);
  EXPECT_EQ(GlobalInt(*module, 20), 2);
  EXPECT_EQ(calls, 2);
}

// A native of a fused call that replaces the running code: its result is stored, and the
// run goes on at the pop's position in the new code, here past its end.
TEST_F(RunnerNativeCall, ANativeThatReplacesTheCodeInAFusedCallLeavesNoOldStepsToRun) {
  static TLCPUModule* running = nullptr;
  RegisterNative(
      [](TLCNativeCall& call) {
        running->Code = {141};
        call.SetResult(int64_t{3});
      },
      "Replace", "Test");
  auto module = Bound(" pusha g(0)\n native 5, sp(0), 'REPLACE'\n pop 4\n halt");
  running = module.get();
  SetGlobalInt(*module, 0, 5);
  const std::string fault = RunFault(*module);
  EXPECT_EQ(fault.rfind("Code position outside the code at code position 9", 0), 0u) << fault;
  EXPECT_EQ(GlobalInt(*module, 0), 3);
  UnregisterNative("Replace", "Test");
}

}  // namespace
}  // namespace lumo::test
