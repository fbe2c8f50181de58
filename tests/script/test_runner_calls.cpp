// Strings, calls within a module and across imports, native calls, suspension.
#include "ScriptFixture.h"
#include "platform/StrUtils.h"
#include "script/LcNative.h"

#include <memory>

namespace lumo::test {
namespace {

TEST(RunnerStrings, TextsConcatenateCompareAndConvert) {
  auto module = CodeModule(R"(
    settext g(0), 'Hello'#0
    pop 4
    settext g(4), ', world'#0
    pop 4
    pusha g(0)
    pusha g(4)
    concat g(8)          ; g8 := g0 + g4
    pop 4
    pusha g(8)
    pusha g(0)
    gts g(12)            ; 'Hello, world' > 'Hello'
    pop 4
    pusha g(0)
    pusha g(4)
    lts g(13)            ; 'Hello' < ', world' is false (',' < 'H')
    pop 4
    pusha g(16)
    pusha g(8)
    movs                 ; g16 := g8
    chr g(20), g(24)     ; g24 := the character at the address stored at g20
    strclr g(0)
    halt
  )");
  SetGlobalInt(*module, 20, static_cast<int32_t>(MakeAddress(kRegionFirstModule, 28)));
  module->GlobalData()[28] = 'Z';
  RunAt(*module);
  EXPECT_EQ(GlobalString(*module, 8), "Hello, world");
  EXPECT_EQ(module->GlobalData()[12], 1);
  EXPECT_EQ(module->GlobalData()[13], 0);
  EXPECT_EQ(GlobalString(*module, 16), "Hello, world");
  EXPECT_EQ(GlobalString(*module, 24), "Z");
  EXPECT_EQ(GlobalInt(*module, 0), 0);
}

TEST(RunnerStrings, ReleaseClearsTheStringsOfARecord) {
  auto module = CodeModule(R"(
    settext g(4), 'in a record'#0
    pop 4
    settext g(8), 'after it'#0
    pop 4
    release g(0), 0, 2
    halt
  )",
                           16, R"( types
    simple size 0 kind 11
    record size 0 kind 0
      member 'Count' kind 0 type (0,3)
      member 'Name' kind 0 type (0,1)
    simple size 0 kind 5
  end
)");
  RunAt(*module);
  EXPECT_EQ(GlobalInt(*module, 4), 0);
  EXPECT_EQ(GlobalString(*module, 8), "after it");
  auto bad = CodeModule(" release g(0), 0, 9\n halt", 16);
  EXPECT_EQ(RunFault(*bad).rfind("Invalid type at code position 0", 0), 0u);
}

// A function of two integer arguments that leaves their sum in g(8).
constexpr const char* kAddFunction = R"(
  Ladd:
    enter 0
    pusha g(8)
    pusha fp(16)
    mov 4                ; g8 := first argument
    pusha g(8)
    pusha fp(12)
    iadd                 ; g8 += second argument
    ret 8
)";

TEST(RunnerCalls, CallWithArgumentsAndResult) {
  auto module = CodeModule(std::string(kAddFunction) + R"(
  Lmain:
    pushw g(0)
    pushw g(4)
    call Ladd
    pusha g(12)
    pusha g(8)
    mov 4                ; g12 := the result, after the return
    halt
  )",
                           16, " entry Lmain\n");
  SetGlobalInt(*module, 0, 40);
  SetGlobalInt(*module, 4, 2);
  RunAt(*module, static_cast<int32_t>(module->EntryPosition));
  EXPECT_EQ(GlobalInt(*module, 12), 42);
}

TEST(RunnerCalls, CallsAcrossAnImportUseTheImportsGlobals) {
  auto library =
      Assemble("module 'Lib'\n globals 16\n code\n" + std::string(kAddFunction) + " end\nend\n");
  auto main = Assemble(R"(
module 'Main'
  globals 16
  imports
    'Lib'
  end
  code
    pushw g(0)
    pushw g(4)
    callimp 1, 0
    pusha g(12)
    pusha imp(1, 8)      ; the import's global g8
    mov 4
    halt
  end
end
)");
  main->Imports[0] = library.get();
  SetGlobalInt(*main, 0, 1000);
  SetGlobalInt(*main, 4, -1);
  RunAt(*main);
  EXPECT_EQ(GlobalInt(*library, 8), 999);
  EXPECT_EQ(GlobalInt(*main, 12), 999);
  EXPECT_EQ(GlobalInt(*main, 8), 0);
}

TEST(RunnerCalls, ReturnFromTheOutermostFrameEndsTheRun) {
  auto module = CodeModule(" enter 0\n ret 0\n db 0");
  EXPECT_EQ(RunFault(*module), "");
}

TEST(RunnerCalls, ArgumentsOfTheHostReachTheFrame) {
  auto module = CodeModule(" enter 0\n pusha g(0)\n pusha fp(12)\n mov 4\n ret 0");
  module->PushArgument(77);
  RunAt(*module);
  EXPECT_EQ(GlobalInt(*module, 0), 77);
  EXPECT_TRUE(module->Arguments.empty());
}

TEST(RunnerCalls, LentStringIsWrittenBack) {
  // var Value: string: the code receives the cell's address and appends to the text.
  auto module = CodeModule(R"(
    enter 0
    settext g(0), '!'#0
    pop 4
    pushw fp(12)         ; the address of the lent cell
    pushw fp(12)
    pusha g(0)
    concat g(4)          ; g4 := cell + '!'
    pop 4
    pusha g(4)
    movs                 ; cell := g4
    ret 0
  )");
  std::string value = "Hi";
  module->LendString(&value);
  RunAt(*module);
  EXPECT_EQ(value, "Hi!");
}

TEST(RunnerNatives, NativeWithAStringResultThroughItsFixup) {
  RegisterNative([](TLCNativeCall& call) { call.SetResult(UpperCase(call.String(0)) + "!"); },
                 "Shout", "TestNat");
  auto module = Assemble(R"(
module 'TESTNAT'
  globals 8
  code
    settext g(0), 'abc'#0
    pop 4
    arg g(0)
    pusha g(4)
    native 11, sp(0), 'SHOUT'
    pop 4
    halt
  end
end
)");
  ASSERT_EQ(module->Fixups.size(), 1u);
  EXPECT_EQ(module->Fixups[0].Name, "SHOUT");
  BindNatives(*module);
  RunAt(*module);
  EXPECT_EQ(GlobalString(*module, 4), "ABC!");
  // Written back, the fixup's bytes are zeros again.
  const std::vector<uint8_t> bytes = module->ToBytes();
  const auto listing = DumpModuleListing(bytes);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(BuildModuleListing(*listing), bytes);

  UnregisterNative("shout", "testnat");
  EXPECT_EQ(FindNative("TESTNAT", "SHOUT"), -1);
  EXPECT_NE(RunFault(*module).find("The native is not registered: TESTNAT.SHOUT"),
            std::string::npos);
}

TEST(RunnerNatives, UnboundAndOutOfRangeNativesStopTheRun) {
  auto unbound = Assemble(R"(
module 'Other'
  code
    nativep 'PRINTXY'
    halt
  end
end
)");
  BindNatives(*unbound);  // no group of that name: nothing bound
  EXPECT_EQ(RunFault(*unbound),
            "The native is not bound: PRINTXY at code position 0 of module Other");
  auto wild = CodeModule(" nativep 4000000000\n halt");
  EXPECT_EQ(RunFault(*wild).rfind("Native index out of range at code position 0", 0), 0u);
}

TEST(RunnerNatives, NativesReadAndWriteThroughCheckedAddresses) {
  RegisterNative(
      [](TLCNativeCall& call) {
        call.SetIntegerAt(0, call.IntegerAt(0) * 2);
        call.SetResult(int64_t{call.Count()});
      },
      "Twice", "TestNat2");
  auto module = Assemble(R"(
module 'TestNat2'
  globals 16
  code
    pusha g(0)
    arg sp(0)            ; the address of g0
    arg sp(0)
    pusha g(4)
    native 5, sp(0), 'TWICE'
    pop 8
    halt
  end
end
)");
  BindNatives(*module);
  SetGlobalInt(*module, 0, 21);
  RunAt(*module);
  EXPECT_EQ(GlobalInt(*module, 0), 42);
  EXPECT_EQ(GlobalInt(*module, 4), 2);
  UnregisterNative("Twice", "TestNat2");
}

// A native may be a plain function or a callable with state of its own: each native of the
// table reaches its own state, and one registered again under its name drops the old state.
TEST(RunnerNatives, EachNativeCallsWithItsOwnState) {
  auto scaled = [](int32_t factor, std::shared_ptr<int> keep = nullptr) {
    return
        [factor, keep](TLCNativeCall& call) { call.SetResult(int64_t{call.Integer(0)} * factor); };
  };
  auto kept = std::make_shared<int>(0);
  RegisterNative(scaled(2, kept), "ByTwo", "TestState");
  RegisterNative(scaled(3), "ByThree", "TestState");
  RegisterNative([](TLCNativeCall& call) { call.SetResult(int64_t{call.Integer(0)} + 1); }, "Plain",
                 "TestState");
  auto module = Assemble(R"(
module 'TestState'
  globals 16
  code
    arg g(0)
    pusha g(4)
    native 5, sp(0), 'BYTWO'
    pop 4
    arg g(0)
    pusha g(8)
    native 5, sp(0), 'BYTHREE'
    pop 4
    arg g(0)
    pusha g(12)
    native 5, sp(0), 'PLAIN'
    pop 4
    halt
  end
end
)");
  BindNatives(*module);
  const struct { int32_t By2, By3, Plain; } expected[] = {{14, 21, 8}, {70, 21, 8}};
  for (const auto& want : expected) {
    SetGlobalInt(*module, 0, 7);
    RunAt(*module);
    EXPECT_EQ(GlobalInt(*module, 4), want.By2);
    EXPECT_EQ(GlobalInt(*module, 8), want.By3);
    EXPECT_EQ(GlobalInt(*module, 12), want.Plain);
    // Registered again: the same table place with a new state, the old one released.
    RegisterNative(scaled(10), "ByTwo", "TestState");
  }
  EXPECT_EQ(kept.use_count(), 1) << "the replaced native's state is still held";
  for (const char* name : {"ByTwo", "ByThree", "Plain"}) UnregisterNative(name, "TestState");
}

// The result's place of a native call is read through its operand like any address: from
// the top of the stack, from deeper in it, and checked when it is no place of the run.
TEST(RunnerNatives, TheResultGoesWhereItsOperandSays) {
  RegisterNative([](TLCNativeCall& call) { call.SetResult(int64_t{7}); }, "Seven", "TestResult");
  const struct {
    const char* Code;
    const char* Fault;  // "" when the run ends with 7 in g4
  } cases[] = {
      {"pusha g(4)\n native 5, sp(0), 'SEVEN'\n pop 4", ""},
      {"pusha g(4)\n pusha g(8)\n native 5, sp(4), 'SEVEN'\n pop 8", ""},
      {"pushdata #0#0#0#9\n native 5, sp(0), 'SEVEN'\n pop 4", "Invalid address"},
      {"native 5, sp(0), 'SEVEN'", "Invalid address"},  // nothing on the stack
  };
  for (const auto& c : cases) {
    auto module = Assemble(std::string("module 'TestResult'\n globals 16\n code\n ") + c.Code +
                           "\n halt\n end\nend\n");
    BindNatives(*module);
    if (*c.Fault) {
      EXPECT_EQ(RunFault(*module).rfind(c.Fault, 0), 0u) << c.Code << ": " << RunFault(*module);
    } else {
      RunAt(*module);
      EXPECT_EQ(GlobalInt(*module, 4), 7) << c.Code;
      EXPECT_EQ(GlobalInt(*module, 8), 0) << c.Code;
    }
  }
  UnregisterNative("Seven", "TestResult");
}

TEST(RunnerSuspend, ResumingContinuesWithTheSameStack) {
  auto module = CodeModule(R"(
    pushn 4, g(0)        ; a copy of g0 on the stack
    suspend
    pusha g(4)
    pusha sp(4)
    mov 4                ; g4 := the copy made before suspending
    pop 4
    halt
  )");
  SetGlobalInt(*module, 0, 7);
  void* state = RunAt(*module);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(GlobalInt(*module, 4), 0);
  SetGlobalInt(*module, 0, 9);
  module->Run(0, state);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(GlobalInt(*module, 4), 7);
}

TEST(RunnerSuspend, ADroppedSuspendedRunReleasesItsStrings) {
  auto module = CodeModule(" push0\n settext sp(0), 'kept while suspended'#0\n suspend\n halt");
  void* state = RunAt(*module);
  ASSERT_NE(state, nullptr);
  ScriptStrings().Collect();
  const size_t live = ScriptStrings().LiveCount();
  module->DropSuspendState(state);
  EXPECT_EQ(ScriptStrings().LiveCount(), live - 1);
}

}  // namespace
}  // namespace lumo::test
