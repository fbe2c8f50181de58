// Pending references: filled by key whatever the case, list elements at their index, dropped
// with their holder, kept findable after many have been filled, and the final pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

class ForwardRefs : public ::testing::Test {
 protected:
  ForwardRefs() : project(NewProject()), page(project->ReportItems().front()->FirstPage()) {}

  // The name set here is the second part of the key under which a component is found: "Later" on
  // the first page is "Page1.Later".
  TTestRefs* MakeRefs(const std::string& name) {
    auto* refs = new TTestRefs(page);
    refs->SetParent(page);
    refs->SetName(name);
    return refs;
  }
  TTestText* MakeText(const std::string& name) {
    auto* text = new TTestText(page);
    text->SetParent(page);
    text->SetName(name);
    return text;
  }
  static const TPropInfo* Prop(const char* name) {
    return TTestRefs::StaticClass().FindProperty(name);
  }

  // Members are initialized in this order, and page is read out of project, so project has to stay
  // before it. The pending references come last and are therefore destroyed before the components
  // they point to.
  std::unique_ptr<TLumoProjectManager> project;
  TLumoPage* page;
  TLumoForwardRefs refs;
};

TEST_F(ForwardRefs, FillAppliesEveryReferenceOfTheKeyIgnoringCase) {
  TTestRefs* one = MakeRefs("One");
  TTestRefs* two = MakeRefs("Two");
  TLumoComponentList targets;
  // Two empty entries give the list a place at index 1, which the pending element reference below
  // is to fill.
  targets.Add(nullptr);
  targets.Add(nullptr);
  two->SetTargets(&targets);
  refs.Add({"Page1.Later", one, Prop("Source")});
  // The fourth value is the index of the list element to fill; the references that set a plain
  // property leave it out or pass -1.
  refs.Add({"PAGE1.LATER", two, Prop("Targets"), 1});
  refs.Add({"Page1.Other", two, Prop("Source")});
  TTestText* later = MakeText("Later");

  refs.Fill("page1.later", later);
  EXPECT_EQ(one->Source(), later);
  EXPECT_EQ(two->Targets()->Items(0), nullptr);
  EXPECT_EQ(two->Targets()->Items(1), later);
  EXPECT_EQ(two->Source(), nullptr);
  EXPECT_EQ(refs.Count(), 1);
  refs.Fill("Page1.Later", later);  // nothing left under that key
  EXPECT_EQ(refs.Count(), 1);
}

TEST_F(ForwardRefs, DroppedHolderIsNeverFilled) {
  TTestRefs* kept = MakeRefs("Kept");
  TTestRefs* dropped = MakeRefs("Dropped");
  // The last value names the holder, and DropHolder finds the references to remove by it.
  refs.Add({"Page1.Target", dropped, Prop("Source"), -1, dropped});
  refs.Add({"Page1.Target", kept, Prop("Source"), -1, kept});
  refs.DropHolder(dropped);
  EXPECT_EQ(refs.Count(), 1);
  TTestText* target = MakeText("Target");
  refs.Fill("Page1.Target", target);
  EXPECT_EQ(kept->Source(), target);
  EXPECT_EQ(dropped->Source(), nullptr);
  EXPECT_TRUE(refs.Empty());
}

TEST_F(ForwardRefs, ManyReferencesStayFindableAsTheyAreFilled) {
  constexpr int kCount = 300;
  std::vector<TTestRefs*> holders;
  for (int i = 0; i < kCount; ++i) {
    holders.push_back(MakeRefs("Refs" + std::to_string(i)));
    refs.Add(
        {"Page1.Target" + std::to_string(i), holders.back(), Prop("Source"), -1, holders.back()});
  }
  std::vector<TTestText*> targets;
  for (int i = 0; i < kCount; ++i) targets.push_back(MakeText("Target" + std::to_string(i)));
  // Filling most of them drops their slots; the rest must still be found by key.
  for (int i = 0; i < kCount; i += 3) refs.Fill("Page1.Target" + std::to_string(i), targets[i]);
  // Target 1 is not among the 100 already filled, since 1 is no multiple of 3, so this reference
  // is still pending when it is dropped. The later fill for that key finds nothing, and this
  // holder alone ends without a source.
  refs.DropHolder(holders[1]);
  for (int i = kCount - 1; i >= 0; --i) {
    if (i % 3 != 0) refs.Fill("PAGE1.TARGET" + std::to_string(i), targets[i]);
  }
  EXPECT_TRUE(refs.Empty());
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(holders[i]->Source(), i == 1 ? nullptr : targets[i]) << i;
  }
}

TEST_F(ForwardRefs, FinalPassLooksUpWhatIsLeftInOrderAndDropsAll) {
  TTestRefs* holder = MakeRefs("Holder");
  refs.Add({"Page1.First", holder, Prop("Source")});
  refs.Add({"Page1.Filled", holder, Prop("View")});
  refs.Add({"Page1.Missing", holder, Prop("Source")});
  refs.Add({"Page1.Second", holder, Prop("Source")});
  // Filling with null still uses up the reference, so this key is not asked for in the final pass.
  refs.Fill("Page1.Filled", nullptr);
  TTestText* first = MakeText("First");
  TTestText* second = MakeText("Second");
  std::vector<std::string> asked;
  refs.ResolveAll([&](const TLumoForwardRef& ref) -> TComponent* {
    asked.push_back(ref.Key);
    // The lookup finds no "Page1.Missing" and returns null, yet that reference is dropped like the
    // others.
    return project->FindLumoComponent(ref.Key, nullptr);
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"Page1.First", "Page1.Missing", "Page1.Second"}));
  EXPECT_EQ(holder->Source(), second);  // the later reference is applied last
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(refs.Empty());
  // Nothing is pending under this key any more, so the call leaves the source as it was.
  refs.Fill("Page1.Missing", first);
  EXPECT_EQ(holder->Source(), second);
}

}  // namespace
}  // namespace lumo::test
