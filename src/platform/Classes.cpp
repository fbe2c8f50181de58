#include "platform/Classes.h"

#include <algorithm>
#include <iterator>

#include "platform/StrUtils.h"

namespace lumo {

const TClassInfo& TObject::StaticClass() {
  static const TClassInfo info("TObject", nullptr, nullptr);
  return info;
}

LUMO_DEFINE_CLASS(TPersistent, TObject, kNoProperties)

void TPersistent::Assign(const TPersistent* source) {
  if (source) {
    source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const {
  dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string source_name = source ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + source_name + " to a " + ClassName() + ".");
}

// ---- TComponent ---------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TComponent, TPersistent, [](auto& c) {
  c.Prop("Name", &TComponent::Name, &TComponent::SetName).NotStored();
  c.Prop("Tag", &TComponent::Tag, &TComponent::SetTag).Default(0);
})

bool IsValidIdent(std::string_view text) {
  if (text.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

void TComponent::Destroying() {
  state_.Include(TComponentStateFlag::csDestroying);
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone who refers to this component that it goes away.
  while (!free_notifies_.empty()) {
    TComponent* peer = free_notifies_.back();
    free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), peer),
                         free_notifies_.end());
    auto& back = peer->free_notifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    peer->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) RaiseListIndexError(index);
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  const auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::ValidateRename(const std::string& new_name) const {
  if (!new_name.empty() && !IsValidIdent(new_name)) {
    throw EComponentError("'" + new_name + "' is not a valid component name");
  }
  if (owner_ && !new_name.empty()) {
    TComponent* other = owner_->FindComponent(new_name);
    if (other && other != this) {
      throw EComponentError("A component named " + new_name + " already exists");
    }
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  ValidateRename(name);
  if (owner_) owner_->UnindexName(this);
  name_ = name;
  if (owner_) owner_->IndexName(this);
}

void TComponent::IndexName(TComponent* component) {
  if (!component->name_.empty()) name_index_[component->name_] = component;
}

void TComponent::UnindexName(const TComponent* component) {
  if (component->name_.empty()) return;
  auto it = name_index_.find(component->name_);
  if (it != name_index_.end() && it->second == component) name_index_.erase(it);
}

void TComponent::SetState(TComponentStateFlag flag, bool on) {
  if (on) {
    state_.Include(flag);
  } else {
    state_.Exclude(flag);
  }
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->owner_ == this) return;
  if (!component->name_.empty()) {
    TComponent* other = FindComponent(component->name_);
    if (other) throw EComponentError("A component named " + component->name_ + " already exists");
  }
  if (component->owner_) component->owner_->RemoveComponent(component);
  Insert(component);
  NotifyAll(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->owner_ != this) return;
  NotifyAll(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->insert_number_ = ++insertions_;
  IndexName(component);
  if (component->listens_to_siblings_) listeners_.push_back(component);
  ++list_changes_;
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  // Owners free the last first, so the search starts at the end.
  auto it = std::find(components_.rbegin(), components_.rend(), component);
  if (it != components_.rend()) {
    components_.erase(std::next(it).base());
    UnindexName(component);
    if (component->listens_to_siblings_) {
      auto listener = std::find(listeners_.rbegin(), listeners_.rend(), component);
      if (listener != listeners_.rend()) listeners_.erase(std::next(listener).base());
    }
    ++list_changes_;
  }
  component->owner_ = nullptr;
}

void TComponent::NotifyAll(TComponent* component, TOperation operation) {
  Notification(component, operation);
  // Tells the listeners owned at this point, in order. A notification may insert or free
  // components: the list stays in insertion order, so after a change the walk goes on with
  // the first listener inserted after the last one told, and stops at those inserted since.
  if (listeners_.empty()) return;
  const uint64_t last = listeners_.back()->insert_number_;
  uint64_t told = 0;
  uint64_t changes = list_changes_;
  for (size_t i = 0;; ++i) {
    if (list_changes_ != changes) {
      changes = list_changes_;
      i = static_cast<size_t>(
          std::partition_point(listeners_.begin(), listeners_.end(),
                               [told](const TComponent* c) { return c->insert_number_ <= told; }) -
          listeners_.begin());
    }
    if (i >= listeners_.size()) return;
    TComponent* peer = listeners_[i];
    if (peer->insert_number_ > last) return;
    told = peer->insert_number_;
    if (peer != component) peer->Notification(component, operation);
  }
}

void TComponent::ListenToSiblings() {
  if (listens_to_siblings_) return;
  listens_to_siblings_ = true;
  if (!owner_) return;
  auto& list = owner_->listeners_;
  const uint64_t number = insert_number_;
  list.insert(
      std::partition_point(list.begin(), list.end(),
                           [number](const TComponent* c) { return c->insert_number_ < number; }),
      this);
  ++owner_->list_changes_;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  auto it = name_index_.find(name);
  return it == name_index_.end() ? nullptr : it->second;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    Remove(last);
    delete last;
  }
}

// A link between two components is counted: every FreeNotification adds one entry on both
// sides and every RemoveFreeNotification takes one away. Two components that refer to each
// other, or one that refers to another from two places, keep their link until the last
// reference is dropped, so neither misses the other's destruction.
void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  free_notifies_.push_back(component);
  component->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  auto drop_one = [](std::vector<TComponent*>& list, TComponent* c) {
    auto it = std::find(list.begin(), list.end(), c);
    if (it != list.end()) list.erase(it);
  };
  drop_one(free_notifies_, component);
  drop_one(component->free_notifies_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace lumo
