// Mirroring: compatible classes only, what is copied, reflection of later changes, cycles
// and the release of references.
#include <gtest/gtest.h>

#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

// Checks the link that SetMirror makes between two controls, using fixture controls on the first
// page of a fresh project. A test creates controls with Add, links them and then looks at both
// ends: Mirror() on the copy and, where it matters, MirrorUsers() on the source. The page owns the
// controls, so those a test does not delete go with the project.
struct Mirroring : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  TLumoPage* page = project->ReportItems().front()->FirstPage();

  template <class T>
  T* Add(const std::string& name) {
    auto* c = new T(page);
    c->SetParent(page);
    c->SetName(name);
    return c;
  }
};

TEST_F(Mirroring, IncompatibleClassesAreIgnored) {
  auto* circle = Add<TTestCircle>("Circle");
  auto* text = Add<TTestText>("Text");
  // Refusal is silent: nothing is thrown, Mirror() stays null and the source gains no entry in
  // MirrorUsers().
  circle->SetMirror(text);
  EXPECT_EQ(circle->Mirror(), nullptr);
  EXPECT_TRUE(text->MirrorUsers().empty());
  circle->SetMirror(circle);
  EXPECT_EQ(circle->Mirror(), nullptr);
}

TEST_F(Mirroring, CopiesEverythingButNameLocksPositionAndEvents) {
  auto* source = Add<TTestText>("Source");
  source->SetLeft(1.0);
  source->SetTop(2.0);
  source->SetWidth(3.0);
  source->SetHeight(0.5);
  source->SetText("Hello");
  source->SetForeColor(clRed);
  source->SetAnchor(0x23);
  source->SetDisplayOn(TDisplayOn::doPrinterOnly);
  source->SetLocked(true);
  source->Font()->SetSize(14);
  TLumoSimpleEvent e;
  e.SetBody("x");
  source->SetOnBeforePrint(&e);

  auto* copy = Add<TTestText>("Copy");
  // Set before the link is made, so the 5.0 found afterwards shows that linking leaves the
  // position alone. Top is never set and stays at 0.0 against the source's 2.0.
  copy->SetLeft(5.0);
  copy->SetMirror(source);
  EXPECT_EQ(copy->Name(), "Copy");
  EXPECT_DOUBLE_EQ(copy->Left(), 5.0);
  EXPECT_DOUBLE_EQ(copy->Top(), 0.0);
  EXPECT_DOUBLE_EQ(copy->Width(), 3.0);
  EXPECT_DOUBLE_EQ(copy->Height(), 0.5);
  EXPECT_EQ(copy->GetText(), "Hello");
  EXPECT_EQ(copy->GetForeColor(), clRed);
  EXPECT_EQ(copy->Anchor(), 0x23);
  EXPECT_EQ(copy->DisplayOn(), TDisplayOn::doPrinterOnly);
  EXPECT_FALSE(copy->Locked());
  EXPECT_EQ(copy->Font()->Size(), 14);
  // Only the font's content is copied. Each control holds its font in a unique_ptr, so a shared
  // pointer would be freed twice.
  EXPECT_NE(copy->Font(), source->Font());
  EXPECT_EQ(copy->OnBeforePrint(), nullptr);

  source->SetWidth(4.0);  // changes are reflected
  EXPECT_DOUBLE_EQ(copy->Width(), 4.0);
}

TEST_F(Mirroring, CyclesAreRefused) {
  auto* a = Add<TTestText>("A");
  auto* b = Add<TTestText>("B");
  auto* c = Add<TTestText>("C");
  b->SetMirror(a);
  c->SetMirror(b);
  // B mirrors A and C mirrors B, so this link would close a ring. It is dropped without an
  // exception, and the width set next still travels from A through B to C.
  a->SetMirror(c);
  EXPECT_EQ(a->Mirror(), nullptr);
  a->SetWidth(2.0);
  EXPECT_DOUBLE_EQ(c->Width(), 2.0);
}

TEST_F(Mirroring, FreeingEitherSideReleasesTheOther) {
  auto* source = Add<TTestText>("Source");
  auto* copy = Add<TTestText>("Copy");
  copy->SetMirror(source);
  // The copy outlives its source here, and the source outlives its copy below. The surviving end
  // must drop its pointer both times, or it would refer to a freed control.
  delete source;
  EXPECT_EQ(copy->Mirror(), nullptr);
  auto* source2 = Add<TTestText>("Source2");
  copy->SetMirror(source2);
  delete copy;
  EXPECT_TRUE(source2->MirrorUsers().empty());
}

TEST_F(Mirroring, ReplaceReferencesMovesToTheNewSource) {
  auto* source = Add<TTestText>("Source");
  auto* other = Add<TTestText>("Other");
  auto* copy = Add<TTestText>("Copy");
  copy->SetMirror(source);
  page->ReplaceReferences(source, other);
  EXPECT_EQ(copy->Mirror(), other);
  page->ReplaceReferences(other, nullptr);
  EXPECT_EQ(copy->Mirror(), nullptr);
}

TEST_F(Mirroring, AssignBetweenUnrelatedControlsFails) {
  auto* circle = Add<TTestCircle>("Circle");
  auto* text = Add<TTestText>("Text");
  EXPECT_THROW(text->Assign(circle), EConvertError);
}

}  // namespace
}  // namespace lumo::test
