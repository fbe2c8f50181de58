// Data-view navigation and field values from byte code: a loop in a module that walks a view
// with FIRST, EOF and NEXT, finds its field with FIELDBYNAME and joins the field's values.
#include <gtest/gtest.h>

#include "data/DataFixture.h"
#include "script/NativeCaller.h"

namespace lumo::test {
namespace {

// g0 the view, g4 the field, g8 Eof, g12 the comparison, g16 the constant 1, g20 the value,
// g24 the joined values, g28 the field's name.
constexpr const char* kWalk = R"(
module 'LMDATA'
  globals 40
  code
    arg g(0)
    settext g(28), 'name'#0
    pop 4
    arg g(28)
    pusha g(4)
    native 5, sp(0), 'TLUMOBASEDATAVIEW.FIELDBYNAME'
    pop 4
    arg g(0)
    nativep 'TLUMOBASEDATAVIEW.FIRST'
  Lloop:
    arg g(0)
    pusha g(8)
    native 5, sp(0), 'TLUMOBASEDATAVIEW.EOF'
    pop 4
    pusha g(8)
    pusha g(16)
    eqi g(12)
    test
    jz Ldone
    arg g(4)
    pusha g(20)
    native 11, sp(0), 'TLUMODATAFIELD.ASSTRING'
    pop 4
    pusha g(24)
    pusha g(20)
    concat g(24)
    pop 4
    arg g(0)
    nativep 'TLUMOBASEDATAVIEW.NEXT'
    jmp Lloop
  Ldone:
    halt
  end
end
)";

TEST(DataNatives, CodeWalksAViewAndReadsItsField) {
  RegisterEngineNatives();
  TDataFixture f(MakeSmallTable());
  f.AddField<TLumoStringField>("name");
  f.view->Activate();
  auto module = Assemble(kWalk);
  BindNatives(*module);
  SetGlobalInt(*module, 0, static_cast<int32_t>(ScriptObjects().Handle(f.view)));
  SetGlobalInt(*module, 16, 1);
  ASSERT_EQ(RunFault(*module), "");
  EXPECT_EQ(GlobalString(*module, 24), "AnnBobCy");
  EXPECT_TRUE(f.view->Eof());
}

TEST(DataNatives, FieldValuesInTheirTypesAndAMissingColumn) {
  RegisterEngineNatives();
  TDataFixture f(MakeSmallTable());
  auto* amount = f.AddField<TLumoFloatField>("amount");
  auto* note = f.AddField<TLumoStringField>("note");
  f.view->Activate();
  f.view->First();
  f.view->Next();  // Bob: amount 10, note null
  TNativeCaller caller;
  ASSERT_EQ(caller.Call("LMDATA", "TLUMODATAFIELD.ASFLOAT", {ObjArg(amount)}, kFloatResult), "");
  EXPECT_DOUBLE_EQ(caller.Float(), 10);
  ASSERT_EQ(caller.Call("LMDATA", "TLUMODATAFIELD.ASINTEGER", {ObjArg(amount)}, kIntResult), "");
  EXPECT_EQ(caller.Int(), 10);
  ASSERT_EQ(caller.Call("LMDATA", "TLUMODATAFIELD.ISNULL", {ObjArg(note)}, kIntResult), "");
  EXPECT_EQ(caller.Int(), 1);
  ASSERT_EQ(caller.Call("LMDATA", "TLUMOBASEDATAVIEW.FIELDBYNAME",
                        {ObjArg(f.view), StrArg("no such column")}, kIntResult),
            "");
  EXPECT_EQ(caller.Int(), 0);
  // A field where a view is expected stops the run.
  EXPECT_NE(caller.Call("LMDATA", "TLUMOBASEDATAVIEW.NEXT", {ObjArg(note)}, kNoResult)
                .find("where a TLumoBaseDataView is expected"),
            std::string::npos);
  ASSERT_EQ(caller.Call("LMDATA", "TLUMOBASEDATAVIEW.PEEK", {ObjArg(f.view), IntArg(-1)}, kNoResult)
                .rfind("Peek count below 0", 0),
            0u);
}

}  // namespace
}  // namespace lumo::test
