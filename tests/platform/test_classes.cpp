// Ownership, naming and free notification of the component root classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Classes.h"

namespace lumo {
namespace {

// Records destruction order and the notifications it receives.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string label, std::vector<std::string>* log)
      : TComponent(owner), label_(std::move(label)), log_(log) {}
  ~TProbe() override { log_->push_back("free " + label_); }

  TComponent* referenced = nullptr;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == TOperation::opRemove && component == referenced) {
      log_->push_back(label_ + " forgets " + component->Name());
      referenced = nullptr;
    }
  }

 private:
  std::string label_;
  std::vector<std::string>* log_;
};

TEST(ComponentOwnership, OwnerFreesOwnedInReverseOrder) {
  std::vector<std::string> log;
  auto* root = new TComponent(nullptr);
  new TProbe(root, "a", &log);
  auto* b = new TProbe(root, "b", &log);
  new TProbe(b, "b1", &log);
  new TProbe(root, "c", &log);
  EXPECT_EQ(root->ComponentCount(), 3);
  delete root;
  EXPECT_EQ(log, (std::vector<std::string>{"free c", "free b", "free b1", "free a"}));
}

TEST(ComponentOwnership, FreedComponentLeavesItsOwner) {
  std::vector<std::string> log;
  TComponent root(nullptr);
  auto* a = new TProbe(&root, "a", &log);
  auto* b = new TProbe(&root, "b", &log);
  delete a;
  ASSERT_EQ(root.ComponentCount(), 1);
  EXPECT_EQ(root.Components(0), b);
  EXPECT_EQ(b->ComponentIndex(), 0);
  EXPECT_THROW(root.Components(1), EListError);
}

TEST(ComponentOwnership, InsertMovesBetweenOwners) {
  TComponent first(nullptr);
  TComponent second(nullptr);
  auto* child = new TComponent(&first);
  second.InsertComponent(child);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(child->Owner(), &second);
}

TEST(ComponentNames, UniqueAmongSiblingsIgnoringCase) {
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  auto* b = new TComponent(&root);
  a->SetName("Text1");
  EXPECT_THROW(b->SetName("TEXT1"), EComponentError);
  try {
    b->SetName("text1");
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named text1 already exists");
  }
  b->SetName("Text2");
  EXPECT_EQ(root.FindComponent("tExT2"), b);
  a->SetName("TEXT1");  // renaming itself is fine
  EXPECT_EQ(a->Name(), "TEXT1");
}

TEST(ComponentNames, InvalidIdentifiersAreRefused) {
  TComponent c(nullptr);
  for (const char* bad : {"1abc", "a b", "a-b", "ä"}) {
    EXPECT_THROW(c.SetName(bad), EComponentError) << bad;
  }
  c.SetName("_ok9");
  c.SetName("");
  EXPECT_EQ(c.Name(), "");
}

TEST(FreeNotification, PeersAreToldWhenAReferenceGoesAway) {
  std::vector<std::string> log;
  auto* target = new TComponent(nullptr);
  target->SetName("Target");
  TProbe watcher(nullptr, "w", &log);
  watcher.referenced = target;
  watcher.FreeNotification(target);
  delete target;
  EXPECT_EQ(watcher.referenced, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"w forgets Target"});
}

TEST(FreeNotification, WatcherFreedFirstLeavesNoDanglingLink) {
  std::vector<std::string> log;
  auto* target = new TComponent(nullptr);
  auto* watcher = new TProbe(nullptr, "w", &log);
  watcher->referenced = target;
  watcher->FreeNotification(target);
  delete watcher;
  delete target;  // must not notify the freed watcher
  EXPECT_EQ(log, std::vector<std::string>{"free w"});
}

TEST(FreeNotification, SiblingsHearOfARemovedSibling) {
  std::vector<std::string> log;
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  a->SetName("A");
  auto* watcher = new TProbe(&root, "w", &log);
  watcher->referenced = a;
  delete a;
  EXPECT_EQ(watcher->referenced, nullptr);
}

TEST(Persistent, AssignWithoutSupportRaisesConvertError) {
  TComponent a(nullptr);
  TComponent b(nullptr);
  try {
    a.Assign(&b);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TComponent.");
  }
}

TEST(Cast, AsRaisesInvalidCast) {
  TComponent c(nullptr);
  EXPECT_EQ(As<TComponent>(static_cast<TObject*>(&c)), &c);
  EXPECT_EQ(As<TComponent>(nullptr), nullptr);
  struct TOther : TObject {
  } other;
  EXPECT_THROW(As<TComponent>(&other), EInvalidCast);
}

}  // namespace
}  // namespace lumo
