// The module byte format through listings: every field written back byte for byte, every
// prefix refused cleanly, types that cannot exist refused, identifiers and variables.
#include "ScriptFixture.h"
#include "platform/Extended.h"
#include "platform/Streams.h"

namespace lumo::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kFullModule = R"(
module 'Full'
  version 600 3
  timestamp $40E6A1C71C71C71C
  globals 32
  stack 4096
  entry Lmain
  positions Lmain 7
  imports
    'SYSFUNC'
    '+Page1'
    ''
  end
  types
    simple size 0 kind 5 low -2147483648 high 2147483647   ; 1 integer
    simple size 0 kind 11 low 0 high 0                       ; 2 string
    enum size 0 kind 1 high 3                                ; 3
    array size 0 kind 0 element (0,2)                        ; 4 array[1..3, 0..1] of string
      dim 1 3 index (0,1)
      dim 0 1 index (0,1)
    record size 0 kind 0                                     ; 5
      member 'Count' kind 0 type (0,1)
      member 'Name' kind 1 type (0,2) scope 2
      member 'Run' kind 2 type (0,6) scope 1
      member 'Size' kind 3 type (0,1) scope 3 read 1 write 2
    func size 0 kind 0 result (0,1)                          ; 6
      param 'Value' kind 1 type (0,2) extra 4 5
    class size 0 kind 0 parent (0,0) engine 'TLumoText' instance -1   ; 7
      member 'Text' kind 0 type (0,2)
    class size 0 kind 0 parent (0,7) engine 'TLumoMemo' instance 12   ; 8
  end
  identifiers
    var 'Total' type (0,1) offset 0 location 1
    var 'Title' type (0,2) offset 4 location 0
    var 'Rate' type (0,0) offset 8 location 0
    typeid 'TPair' type (0,5)
    const 'Answer' type (0,1) bytes #42#0#0#0
    func 'Main' type (0,6) label 3 at Lmain
    method 'TFoo.Bar' type (0,6) label 0 at Lmain
    op 'Plus' type (0,0) opkind 7
  end
  fixups
    'tbasereport.printxy' at 2
  end
  code
    db 0, 0, 0, 0, 0, 0
  Lmain:
    enter 8
    settext fp(-4), 'x'#0
    pop 4
    pusha g(0)
    pushdata #1#0#0#0
    iadd
  Lloop:
    pusha g(0)
    pusha g(28)
    lti g(24)
    test
    jz Lloop
    jnz Ldone
    call Lmain
    callimp 1, 300
    native 11, imp(1, 4), 'SysFunc.IntToStr'
    nativep 17
    conv 96, 106, sp(2)
    settextb g(100), ''
    pushdata ''
    release g(8), 0, 4
    argval fp(12), 7
    copyinl 10, g(1), g(2), 5
  Ldone:
    ret 0
  end
end
)";

Bytes FullBytes() {
  return BuildModuleListing(kFullModule);
}

TEST(ModuleFormat, EveryFieldIsKeptAndWrittenBackByteForByte) {
  const Bytes bytes = FullBytes();
  auto module = TLCPUModule::FromBytes(bytes);
  EXPECT_EQ(module->ModuleId(), "Full");
  EXPECT_EQ(module->Timestamp, 0x40E6A1C71C71C71Cu);
  EXPECT_EQ(module->StackBytes, 4096u);
  EXPECT_EQ(module->EntryPosition, 6u);
  EXPECT_EQ(module->StoredPosition3, 7u);
  EXPECT_EQ(module->Scope.Types.Count(), 8);
  EXPECT_EQ(module->Scope.IDs.Count(), 8);
  EXPECT_EQ(module->ImportNames, (std::vector<std::string>{"SYSFUNC", "+Page1", ""}));
  ASSERT_EQ(module->Fixups.size(), 2u);
  EXPECT_EQ(module->Fixups[0].Name, "SYSFUNC.INTTOSTR");
  EXPECT_EQ(module->Fixups[1].Name, "TBASEREPORT.PRINTXY");
  EXPECT_EQ(module->Fixups[1].Offset, 2u);
  EXPECT_EQ(module->ToBytes(), bytes);
  const auto listing = DumpModuleListing(bytes);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(BuildModuleListing(*listing), bytes);
  EXPECT_NE(listing->find("@6      enter 8"), std::string::npos) << *listing;
  EXPECT_NE(listing->find("jz L"), std::string::npos);

  // Sizes and member places follow from the types.
  const TBaseType* array = module->Scope.Types.Type(4);
  EXPECT_EQ(array->DataSize(*module), 24u);
  EXPECT_TRUE(array->NeedsRelease(*module));
  std::vector<uint32_t> strings;
  module->Scope.Types.Type(5)->StringOffsets(*module, 0, strings);
  EXPECT_EQ(strings, (std::vector<uint32_t>{4}));
  auto* record = dynamic_cast<const TRecordType*>(module->Scope.Types.Type(5));
  int position = -1;
  uint32_t offset = 0;
  ASSERT_TRUE(record->FindMember(*module, "size", position, offset));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(offset, 12u);
  auto* memo = dynamic_cast<const TClassType*>(module->Scope.Types.Type(8));
  EXPECT_TRUE(memo->FindMember(*module, "TEXT", position, offset));
  EXPECT_EQ(
      dynamic_cast<const TClassType*>(module->Scope.Types.Type(7))->ComputedInstanceSize(*module),
      4u);
}

TEST(ModuleFormat, EveryPrefixFailsCleanly) {
  const Bytes bytes = FullBytes();
  for (size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(TLCPUModule::FromBytes(prefix), Exception) << n;
    EXPECT_FALSE(DumpModuleListing(prefix).has_value()) << n;
  }
}

TEST(ModuleFormat, TypesThatCannotExistAreRefused) {
  const struct {
    const char* Types;
    const char* Message;
  } cases[] = {
      {"array size 0 kind 0 element (0,1)\n dim 0 1", "contains itself"},
      {"record size 0 kind 0\n member 'Self' kind 0 type (0,1)", "contains itself"},
      {"class size 0 kind 0 parent (0,2) instance -1\n"
       "class size 0 kind 0 parent (0,1) instance -1",
       "its own ancestor"},
      {"simple size 0 kind 8\n array size 0 kind 0 element (0,1)\n dim 0 536870911", "too large"},
      {"array size 0 kind 0 element (0,9)\n dim 0 1", "missing type"},
      {"simple size -4 kind 5", "negative size"},
  };
  for (const auto& c : cases) {
    const std::string listing = std::string("module 'T'\n types\n") + c.Types + "\n end\nend\n";
    try {
      TLCPUModule::FromBytes(BuildModuleListing(listing));
      ADD_FAILURE() << c.Types;
    } catch (const ELumoException& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos)
          << c.Types << ": " << e.what();
    }
  }
}

TEST(ModuleFormat, ASecondIdentifierOfTheSameNameIsDropped) {
  Bytes bytes = BuildModuleListing(
      "module 'T'\n identifiers\n var 'AA' offset 0\n var 'AB' offset 4\n end\nend\n");
  // Rename the second to the first name in the bytes.
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("AB");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = 'A';
  auto module = TLCPUModule::FromBytes(bytes);
  ASSERT_EQ(module->Scope.IDs.Count(), 1);
  EXPECT_EQ(dynamic_cast<TVarID*>(module->Scope.IDs.ID(0))->Offset, 0u);
}

TEST(ModuleFormat, ANestedModuleStateCannotBeSaved) {
  TLCPUModule module;
  TScopeManager outer;
  module.Scope.Enclosing = &outer;
  TMemoryStream out;
  EXPECT_THROW(module.WriteTo(out), ELumoCompiler);
}

TEST(ModuleFormat, JumpsToTheEndAndIntoOperandsKeepTheirBytes) {
  for (const char* code : {" jz Lend\n halt\n Lend:", " jmp rel(2)\n pusha g(1)\n halt",
                           " db 0, 142\n pushdata #0\n jmp rel(-9)"}) {
    const Bytes bytes =
        BuildModuleListing(std::string("module 'J'\n code\n") + code + "\n end\nend\n");
    const auto listing = DumpModuleListing(bytes);
    ASSERT_TRUE(listing.has_value()) << code;
    EXPECT_EQ(BuildModuleListing(*listing), bytes) << *listing;
  }
}

TEST(ModuleFormat, ListingFaultsNameLineAndColumn) {
  try {
    BuildModuleListing("module 'T'\n code\n   frobnicate\n end\nend\n", "t.lml");
    FAIL();
  } catch (const ELumoTextError& e) {
    EXPECT_STREQ(e.what(), "t.lml:3:4: unknown instruction 'frobnicate'");
  }
  EXPECT_THROW(BuildModuleListing("module 'T'\n code\n jmp Nowhere\n end\nend\n"), ELumoTextError);
  EXPECT_THROW(BuildModuleListing("module 'T'\n code\n L1:\n L1:\n end\nend\n"), ELumoTextError);
}

// ---- Identifiers and variables --------------------------------------------------------------

TEST(ModuleIdentifiers, UndottedNamesReachDirectImportsOnlyDottedOnesGoDeeper) {
  auto deep = Assemble("module 'Deep'\n identifiers\n var 'Hidden' offset 0\n end\nend\n");
  auto middle = Assemble(
      "module 'Middle'\n imports\n 'Deep'\n end\n identifiers\n var 'Shared' offset 0\n end\n"
      "end\n");
  middle->Imports[0] = deep.get();
  auto top = Assemble("module 'Top'\n imports\n 'Middle'\n end\nend\n");
  top->Imports[0] = middle.get();

  TBaseID* shared = top->FindIdentifier("shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->ImportIndex, 1u);
  EXPECT_EQ(top->FindIdentifier("Hidden"), nullptr);
  // A dotted name: the class member "Hidden.X" is not there, but a dotted lookup walks the
  // imports of imports and appends the module that holds the name.
  auto members = Assemble("module 'Members'\n identifiers\n var 'TFoo.Bar' offset 0\n end\nend\n");
  deep->Imports.push_back(members.get());
  deep->ImportNames.push_back("Members");
  TBaseID* member = top->FindIdentifier("TFoo.Bar");
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(top->Imports.size(), 2u);
  EXPECT_EQ(top->Imports[1], members.get());
  EXPECT_EQ(member->ImportIndex, 2u);
}

TEST(ModuleIdentifiers, VariablesAreCheckedAgainstTheGlobalData) {
  auto module = Assemble(R"(
module 'Vars'
  globals 16
  identifiers
    var 'Count' offset 0
    var 'Name' offset 4
    var 'Rate' offset 6
    var 'Outside' offset 14
    var 'Far' offset 4000000
    func 'Main' at 0
  end
end
)");
  module->SetIntegerVariable("count", -5);
  EXPECT_EQ(module->GetIntegerVariable("Count"), -5);
  module->SetStringVariable("Name", "text");
  EXPECT_EQ(module->GetStringVariable("NAME"), "text");
  module->SetFloatVariable("Rate", 2.5);
  EXPECT_EQ(module->GetFloatVariable("Rate"), 2.5);
  // Four bytes at 14 and anything at 4000000 lie outside 16 bytes: nothing happens.
  module->SetIntegerVariable("Outside", 1);
  module->SetIntegerVariable("Far", 1);
  EXPECT_EQ(module->GetIntegerVariable("Outside"), 0);
  EXPECT_EQ(module->GetIntegerVariable("Far"), 0);
  EXPECT_EQ(module->GetIntegerVariable("Main"), 0);
  EXPECT_EQ(module->GetStringVariable("Nothing"), "");
  EXPECT_EQ(module->GlobalData().size(), 16u);
}

TEST(ModuleIdentifiers, ZeroingTheGlobalsReleasesTheirStrings) {
  auto module = Assemble("module 'S'\n globals 8\n identifiers\n var 'A' offset 0\n end\nend\n");
  ScriptStrings().Collect();
  const size_t before = ScriptStrings().LiveCount();
  module->SetStringVariable("A", "held by a global");
  ScriptStrings().Collect();
  EXPECT_EQ(ScriptStrings().LiveCount(), before + 1);
  module->ZeroGlobals();
  EXPECT_EQ(ScriptStrings().LiveCount(), before);
}

}  // namespace
}  // namespace lumo::test
