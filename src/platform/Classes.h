// The object roots of the class library stand-in: TObject (class identity), TPersistent
// (assignment and defined properties) and TComponent (names, ownership and free
// notification).
//
// Ownership follows the platform's owner rule: an owner frees what it owns (the last
// inserted first), and a component that is freed leaves its owner. Components that asked
// for free notification are told, through Notification(.., opRemove), when a component
// they refer to goes away.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StrUtils.h"
#include "platform/TypeInfo.h"

namespace lumo {

class TStream;
class TReader;
class TWriter;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const { return StaticClass(); }
  const std::string& ClassName() const { return ClassType().Name(); }
  bool InheritsFrom(const TClassInfo& ancestor) const { return ClassType().InheritsFrom(ancestor); }
};

// The checked cast of the platform ("as"): null stays null, a wrong class raises
// EInvalidCast.
template <class T>
T* As(TObject* object) {
  if (!object) return nullptr;
  T* result = dynamic_cast<T*>(object);
  if (!result) RaiseInvalidCast();
  return result;
}

// Lets a persistent object store values that are not published properties.
class TFiler {
 public:
  virtual ~TFiler() = default;
  // A property read and written through the platform's value reader and writer.
  virtual void DefineProperty(const std::string& name, std::function<void(TReader&)> read,
                              std::function<void(TWriter&)> write, bool has_data) = 0;
  // A property read and written as raw bytes.
  virtual void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                                    std::function<void(TStream&)> write, bool has_data) = 0;
};

class TPersistent : public TObject {
  LUMO_CLASS(TPersistent)
 public:
  TPersistent() = default;

  // Copies source into this object; a source that cannot be assigned raises
  // EConvertError "Cannot assign a SOURCE to a DEST.".
  virtual void Assign(const TPersistent* source);
  virtual void DefineProperties(TFiler&) {}
  // The name under which this object is shown in messages.
  virtual std::string GetNamePath() const { return ClassName(); }

 protected:
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum class TOperation : uint8_t { opInsert, opRemove };

enum class TComponentStateFlag : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
};
using TComponentState = TSet<TComponentStateFlag>;

class TComponent : public TPersistent {
  LUMO_CLASS(TComponent)
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at index (0-based); raises EListError outside the list.
  TComponent* Components(int index) const;
  int ComponentIndex() const;

  const std::string& Name() const { return name_; }
  // Checks that the name is a valid identifier (or empty) and unique among the owner's
  // components, ignoring case.
  virtual void SetName(const std::string& name);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }

  // Takes ownership of component (which leaves its previous owner).
  void InsertComponent(TComponent* component);
  // Gives up ownership of component without freeing it.
  void RemoveComponent(TComponent* component);
  // The owned component of that name (case-insensitive), or null.
  TComponent* FindComponent(std::string_view name) const;
  // Frees every owned component, the last first.
  void DestroyComponents();

  // Asks to be told through Notification when component is freed; mutual.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  void SetState(TComponentStateFlag flag, bool on);
  bool IsDestroying() const { return state_.Contains(TComponentStateFlag::csDestroying); }

  std::string GetNamePath() const override { return name_; }

 protected:
  // Called on the owner, and on the owned components that listen to their siblings, when a
  // component is inserted or removed; and on free-notification peers when a component is
  // freed.
  virtual void Notification(TComponent* component, TOperation operation);
  // Asks to be told of the components inserted into and removed from this component's
  // owner. Only listeners are told, so that an owner of many components inserts and frees
  // them in linear time; a component that refers to others uses FreeNotification instead.
  void ListenToSiblings();
  // Called after all properties of a loaded component are read.
  virtual void Loaded() { SetState(TComponentStateFlag::csLoading, false); }
  // Marks the start of destruction; subclasses that must act before their members go away
  // call it first thing in their destructor.
  void Destroying();

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void NotifyAll(TComponent* component, TOperation operation);
  void ValidateRename(const std::string& new_name) const;
  void IndexName(TComponent* component);
  void UnindexName(const TComponent* component);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  // The components of components_ that listen to their siblings, in the same order.
  std::vector<TComponent*> listeners_;
  bool listens_to_siblings_ = false;
  // The named components of components_ by name (case-insensitive), so that finding a
  // component and checking a new name cost the same however many components there are.
  std::unordered_map<std::string, TComponent*, CaseInsensitiveHash, CaseInsensitiveEqual>
      name_index_;
  // Counts insertions into and removals from components_.
  uint64_t list_changes_ = 0;
  // Numbers the insertions; components_ is in rising order of insert_number_.
  uint64_t insertions_ = 0;
  uint64_t insert_number_ = 0;  // given by the owner
  std::vector<TComponent*> free_notifies_;
  std::string name_;
  int32_t tag_ = 0;
  TComponentState state_;
};

// An identifier of the platform: a letter or underscore, then letters, digits, underscores.
bool IsValidIdent(std::string_view text);

template <class T>
template <class C>
C* TClassBuilder<T>::CastForSetter(TObject* value) {
  return As<C>(value);
}

}  // namespace lumo
