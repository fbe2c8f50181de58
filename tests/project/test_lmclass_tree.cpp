// The component tree: owner versus parent, relations set at construction, names, children
// order, page positions and the unit conversions.
#include <gtest/gtest.h>

#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

// Builds component trees on the first page of a new project and checks how they hold together. Two
// relations run side by side: the page owns each control and frees it, while the parent is the
// container that orders and positions it. Add sets the owner in the constructor and the parent
// afterwards, so the tests can change one and see that the other stays. The last tests need no
// page and check the registered classes and their property order.
struct PageFixture : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* page = report->FirstPage();

  template <class T>
  T* Add(TLumoComponent* parent, const std::string& name) {
    auto* c = new T(page);
    c->SetParent(parent);
    c->SetName(name);
    return c;
  }
};

TEST_F(PageFixture, PageOwnsEverythingWhileTheBandIsTheParent) {
  auto* region = Add<TTestRegion>(page, "Region1");
  auto* band = Add<TTestBand>(region, "Band1");
  auto* text = Add<TTestText>(band, "Text1");
  EXPECT_EQ(text->Owner(), page);
  EXPECT_EQ(text->Parent(), band);
  EXPECT_EQ(band->GetChild(0), text);
  EXPECT_EQ(text->Page(), page);
  EXPECT_EQ(text->Report(), report);
  EXPECT_EQ(text->Project(), project.get());
  EXPECT_EQ(page->Page(), page);
  EXPECT_EQ(report->Report(), report);
  EXPECT_EQ(project->Project(), project.get());

  // The page owns the region, the band and the text. Deleting the band takes the text with it, so
  // the count falls by two and the region is left without children.
  const int owned = page->ComponentCount();
  delete band;  // frees its design-tree children too
  EXPECT_EQ(page->ComponentCount(), owned - 2);
  EXPECT_EQ(region->ChildCount(), 0);
}

TEST_F(PageFixture, SetParentMovesBetweenContainersAndNilDetaches) {
  auto* a = Add<TTestBox>(page, "A");
  auto* b = Add<TTestBox>(page, "B");
  auto* text = Add<TTestText>(a, "T");
  text->SetParent(b);
  EXPECT_EQ(a->ChildCount(), 0);
  EXPECT_EQ(b->ChildCount(), 1);
  // Detaching ends only the parent relation. The page is still the owner, so a control without a
  // parent is freed with the page and does not leak.
  text->SetParent(nullptr);
  EXPECT_EQ(b->ChildCount(), 0);
  EXPECT_EQ(text->Parent(), nullptr);
  EXPECT_EQ(text->Owner(), page);
}

TEST_F(PageFixture, OnlyContainersAcceptChildren) {
  auto* text = Add<TTestText>(page, "Text1");
  // Made without Add, because SetParent is the call that has to throw and it must do so inside the
  // try block.
  auto* other = new TTestText(page);
  try {
    other->SetParent(text);
    FAIL() << "a text accepted a child";
  } catch (const ELumoClass& e) {
    EXPECT_STREQ(e.what(), "Class cannot accept children classes: \"TTestText\"");
  }
  // The check comes before any link is made, so a refused control is left without a parent instead
  // of half attached.
  EXPECT_EQ(other->Parent(), nullptr);
  EXPECT_FALSE(text->AcceptChild(TTestText::StaticClass()));
  EXPECT_TRUE(page->AcceptChild(TTestText::StaticClass()));
}

TEST_F(PageFixture, ReservedWordsAreRefusedSilently) {
  auto* text = Add<TTestText>(page, "Text1");
  // The mixed spellings show that case is ignored. The second list shows that only whole words
  // count: "EndPage" starts with a reserved word and is accepted.
  for (const char* reserved : {"End", "creation", "VAR", "Function", "implementation"}) {
    text->SetName(reserved);
    EXPECT_EQ(text->Name(), "Text1") << reserved;
  }
  for (const char* allowed : {"EndPage", "Variable", "Ending"}) {
    text->SetName(allowed);
    EXPECT_EQ(text->Name(), allowed);
  }
  Add<TTestText>(page, "Other");
  // Unlike reserved words, these names throw. "other" collides with the sibling "Other" because
  // names are compared without regard to case, and "1abc" starts with a digit.
  EXPECT_THROW(text->SetName("other"), EComponentError);
  EXPECT_THROW(text->SetName("1abc"), Exception);
}

TEST_F(PageFixture, ReorderChildMoves) {
  const struct {
    int child;
    // 1 moves the child to the start of the list, 2 one place earlier, 3 one place later and 4 to
    // the end. A move beyond either end changes nothing, as with child 0 and move 2.
    int move;
    const char* order;
  } cases[] = {
      {0, 2, "ABC"}, {2, 3, "ABC"}, {2, 4, "ABC"}, {0, 1, "ABC"}, {2, 1, "CAB"},
      {0, 4, "BCA"}, {0, 3, "BAC"}, {1, 2, "BAC"}, {1, 3, "ACB"}, {1, 7, "ACB"},
  };
  for (const auto& c : cases) {
    auto* box = Add<TTestBox>(page, "");
    TLumoComponent* kids[3];
    for (int i = 0; i < 3; ++i) {
      kids[i] = new TTestText(page);
      kids[i]->SetParent(box);
    }
    box->ReorderChild(kids[c.child], c.move);
    // Turns the child list back into letters, A being the child created first. For child 0 and
    // move 4 the list holds kids 1, 2 and 0, which reads "BCA".
    std::string order;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        if (box->GetChild(i) == kids[k]) order += static_cast<char>('A' + k);
      }
    }
    EXPECT_EQ(order, c.order) << "child " << c.child << " move " << c.move;
    delete box;
  }
}

TEST_F(PageFixture, BringToFrontAndFriendsAskTheParent) {
  auto* a = Add<TTestText>(page, "A");
  auto* b = Add<TTestText>(page, "B");
  // The front is the end of the child list, so with two children the front one has index 1 and the
  // back one index 0.
  a->BringToFront();
  EXPECT_EQ(a->IndexInParent(), 1);
  a->SendToBack();
  EXPECT_EQ(a->IndexInParent(), 0);
  a->MoveForward();
  EXPECT_EQ(b->IndexInParent(), 0);
  auto* loose = new TTestText(page);
  loose->BringToFront();  // no parent: nothing
  // A control without a parent reports 0 as well, so an index of 0 does not prove that it is a
  // first child.
  EXPECT_EQ(loose->IndexInParent(), 0);
  EXPECT_EQ(page->GetChild(99), nullptr);
}

TEST_F(PageFixture, PagePositionSumsTheParentChain) {
  auto* region = Add<TTestRegion>(page, "Region1");
  auto* band = Add<TTestBand>(region, "Band1");
  auto* text = Add<TTestText>(band, "Text1");
  region->SetLeft(1.0);
  band->SetLeft(0.25);
  text->SetLeft(0.5);
  region->SetTop(2.0);
  text->SetTop(0.125);
  text->SetWidth(1.0);
  text->SetHeight(0.5);
  // Left adds up as 1.0 + 0.25 + 0.5 = 1.75, and the width of 1.0 gives the right edge at 2.75.
  // The band's Top was never set and counts as zero, so the top is 2.0 + 0.125 = 2.125.
  EXPECT_DOUBLE_EQ(text->PageLeft(), 1.75);
  EXPECT_DOUBLE_EQ(text->PageTop(), 2.125);
  EXPECT_DOUBLE_EQ(text->PageRight(), 2.75);
  EXPECT_DOUBLE_EQ(text->PageBottom(), 2.625);
  EXPECT_DOUBLE_EQ(page->PageLeft(), 0.0);
}

TEST_F(PageFixture, UnitConversionsFollowTheProjectFactor) {
  auto* text = Add<TTestText>(page, "Text1");
  // With millimetres the factor is 25.4 per inch, so 2.0 inches become 50.8 and 25.4 mm become 1.0
  // inch. The orphan below has no project to ask and returns its value unchanged.
  project->SetUnits(TPrintUnits::unMM);
  EXPECT_DOUBLE_EQ(text->XI2U(2.0), 50.8);
  EXPECT_DOUBLE_EQ(text->YU2I(25.4), 1.0);
  TTestText orphan(nullptr);
  EXPECT_DOUBLE_EQ(orphan.XI2U(2.0), 2.0);
}

TEST_F(PageFixture, VisibilityGoesThroughShowAndHide) {
  auto* text = Add<TTestText>(page, "Text1");
  EXPECT_TRUE(text->Visible());
  text->SetVisible(false);
  EXPECT_FALSE(text->PrintVisible());
  text->SetVisible(true);
  EXPECT_TRUE(text->Visible());
}

TEST(ComponentRegistry, BaseAndFixtureClassesAreFoundByName) {
  // GetClass finds only registered classes, so this has to run before the first lookup.
  EnsureLumoClassesRegistered();
  for (const char* name : {"TLumoPage", "TLumoReport", "TLumoProjectManager", "TLumoControl",
                           "TLumoComponent", "TTestText", "TLumoFont"}) {
    EXPECT_NE(GetClass(name), nullptr) << name;
  }
}

TEST(ComponentRegistry, StoredOrderOfTheBaseProperties) {
  std::vector<std::string> names;
  // The comparison is exact, so a property added to, removed from or moved within the base classes
  // makes this test fail.
  for (const auto& p : TLumoControl::StaticClass().Properties()) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Tag", "Locked", "DevLocked", "Visible",
                                             "OnBeforeReport", "OnAfterReport", "OnBeforePrint",
                                             "OnAfterPrint", "Anchor", "Mirror", "DisplayOn"}));
  names.clear();
  for (const auto& p : TLumoPage::StaticClass().Properties()) names.push_back(p->Name);
  // Skips the first nine entries, which in the control's list above run from Name to OnAfterPrint.
  // A base property added before that point shifts the cut and needs a new number here.
  const std::vector<std::string> tail(names.begin() + 9, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"CompileNeeded", "Description", "FullName", "Bin",
                                            "BinCustom", "GotoMode", "GotoPage", "GridLines",
                                            "GridSpacing", "Orientation", "PageHeight", "PageWidth",
                                            "PaperSize", "Parameters", "PIVars", "WasteFit"}));
}

}  // namespace
}  // namespace lumo::test
