// Ownership, naming and free notification of the component root classes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Classes.h"

namespace lumo {
namespace {

// Records destruction order and the notifications it receives.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string label, std::vector<std::string>* log, bool listen = true)
      : TComponent(owner), label_(std::move(label)), log_(log) {
    if (listen) ListenToSiblings();
  }
  void ListenFromNowOn() { ListenToSiblings(); }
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

TEST(ComponentNames, LookupFollowsRenamesMovesAndRemovals) {
  TComponent root(nullptr);
  TComponent other(nullptr);
  auto* a = new TComponent(&root);
  a->SetName("Alpha");
  auto* b = new TComponent(&root);
  b->SetName("Beta");

  a->SetName("ALPHA");  // only the case changes
  EXPECT_EQ(root.FindComponent("alpha"), a);
  a->SetName("Gamma");
  EXPECT_EQ(root.FindComponent("Alpha"), nullptr);
  EXPECT_EQ(root.FindComponent("GAMMA"), a);
  b->SetName("Alpha");  // the old name is free again
  EXPECT_EQ(root.FindComponent("alpha"), b);
  b->SetName("");
  EXPECT_EQ(root.FindComponent("Alpha"), nullptr);
  EXPECT_EQ(root.FindComponent(""), nullptr);

  other.InsertComponent(a);  // the name moves with the component
  EXPECT_EQ(root.FindComponent("Gamma"), nullptr);
  EXPECT_EQ(other.FindComponent("gamma"), a);
  auto* c = new TComponent(&root);
  c->SetName("Gamma");
  EXPECT_THROW(root.InsertComponent(a), EComponentError);
  EXPECT_EQ(a->Owner(), &other);
  EXPECT_EQ(root.FindComponent("Gamma"), c);

  other.RemoveComponent(a);
  EXPECT_EQ(other.FindComponent("Gamma"), nullptr);
  auto* d = new TComponent(&other);
  d->SetName("Gamma");
  EXPECT_EQ(other.FindComponent("gamma"), d);
  delete d;
  EXPECT_EQ(other.FindComponent("Gamma"), nullptr);
  delete a;
}

TEST(ComponentNames, LookupStaysRightAmongManySiblings) {
  TComponent root(nullptr);
  std::vector<TComponent*> made;
  for (int i = 0; i < 500; ++i) {
    made.push_back(new TComponent(&root));
    made.back()->SetName("Item" + std::to_string(i));
  }
  for (int i = 0; i < 500; i += 2) delete made[static_cast<size_t>(i)];
  for (int i = 0; i < 500; ++i) {
    TComponent* found = root.FindComponent("ITEM" + std::to_string(i));
    EXPECT_EQ(found, i % 2 ? made[static_cast<size_t>(i)] : nullptr) << i;
  }
  EXPECT_EQ(root.ComponentCount(), 250);
  EXPECT_EQ(root.Components(0), made[1]);
  EXPECT_EQ(root.Components(249), made[499]);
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

// Two components that refer to each other: when one drops its reference, the other still
// refers and must still hear of its peer's destruction (links are counted, not shared).
TEST(FreeNotification, AMutualReferenceOutlivesOneSideLettingGo) {
  std::vector<std::string> log;
  auto* a = new TProbe(nullptr, "a", &log);
  auto* b = new TProbe(nullptr, "b", &log);
  a->SetName("A");
  b->SetName("B");
  a->referenced = b;
  b->FreeNotification(a);
  b->referenced = a;
  a->FreeNotification(b);
  b->referenced = nullptr;  // b lets go of a
  a->RemoveFreeNotification(b);
  delete b;
  EXPECT_EQ(a->referenced, nullptr);
  delete a;
  EXPECT_EQ(log, (std::vector<std::string>{"free b", "a forgets B", "free a"}));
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

// Only the siblings that listen are told: an owner of many components stays linear.
TEST(FreeNotification, OnlyListeningSiblingsAreTold) {
  std::vector<std::string> log;
  TComponent root(nullptr);
  auto* quiet = new TProbe(&root, "quiet", &log, false);
  auto* listener = new TProbe(&root, "listener", &log);
  auto* a = new TComponent(&root);
  a->SetName("A");
  quiet->referenced = a;
  listener->referenced = a;
  delete a;
  EXPECT_EQ(log, std::vector<std::string>{"listener forgets A"});
  EXPECT_EQ(quiet->referenced, a);  // it never asked
  quiet->referenced = nullptr;
  // A component may start listening after it was inserted, between older siblings.
  auto* b = new TComponent(&root);
  b->SetName("B");
  quiet->referenced = b;
  log.clear();
  quiet->ListenFromNowOn();
  delete b;
  EXPECT_EQ(log, std::vector<std::string>{"quiet forgets B"});
}

// Acts on the notifications of its siblings: frees one, or makes a new one.
class TActor : public TComponent {
 public:
  TActor(TComponent* owner, std::string label, std::vector<std::string>* log)
      : TComponent(owner), label_(std::move(label)), log_(log) {
    ListenToSiblings();
  }

  TComponent* free_on_remove = nullptr;
  bool insert_on_remove = false;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    if (operation != TOperation::opRemove) return;
    log_->push_back(label_ + ":" + component->Name());
    if (free_on_remove) delete std::exchange(free_on_remove, nullptr);
    if (insert_on_remove) {
      insert_on_remove = false;
      new TActor(Owner(), "new", log_);
    }
  }

 private:
  std::string label_;
  std::vector<std::string>* log_;
};

TEST(FreeNotification, SiblingsFreedOrMadeDuringTheWalk) {
  std::vector<std::string> log;
  TComponent root(nullptr);
  auto* gone = new TComponent(&root);
  gone->SetName("G");
  auto* a = new TActor(&root, "a", &log);
  auto* b = new TActor(&root, "b", &log);
  auto* c = new TActor(&root, "c", &log);
  c->SetName("C");
  new TActor(&root, "d", &log);
  b->insert_on_remove = true;  // the new sibling is not told of this removal
  delete gone;
  EXPECT_EQ(log, (std::vector<std::string>{"a:G", "b:G", "c:G", "d:G"}));
  ASSERT_EQ(root.ComponentCount(), 5);

  log.clear();
  auto* gone2 = new TComponent(&root);
  gone2->SetName("G2");
  a->free_on_remove = c;  // c leaves before its turn and is skipped; the others still hear
  delete gone2;
  EXPECT_EQ(log, (std::vector<std::string>{"a:G2", "a:C", "b:C", "d:C", "new:C", "b:G2", "d:G2",
                                           "new:G2"}));
  EXPECT_EQ(root.ComponentCount(), 4);
  EXPECT_EQ(root.FindComponent("C"), nullptr);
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
