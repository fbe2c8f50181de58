// The string and object tables of scripts.
#include "script/LcHeap.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "canvas/KwDefine.h"

namespace lumo {

namespace {

// The capacity of a std::string that needs no memory of its own.
const size_t kKeptCapacity = std::string().capacity();

std::vector<TLCRootSource*>& RootSources() {
  static std::vector<TLCRootSource*> sources;
  return sources;
}

uint32_t NextGeneration(uint32_t generation) {
  const uint32_t next = (generation + 1) & ((1u << (32 - kHandleIndexBits)) - 1);
  return next == 0 ? 1 : next;
}

}  // namespace

TLCRootSource::TLCRootSource() {
  RootSources().push_back(this);
}

TLCRootSource::~TLCRootSource() {
  auto& sources = RootSources();
  sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
}

// ---- Strings --------------------------------------------------------------------------------

uint32_t TLCStringTable::New(std::string&& text) {
  if (text.empty()) return 0;
  if (text.size() > kMaxScriptString) RaiseError(Translate("String too long"));
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (entries_.size() > kHandleIndexMask) {
      Collect();
      if (free_.empty()) RaiseError(Translate("Too many strings"));
      return New(std::move(text));
    }
    index = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  TEntry& entry = entries_[index];
  entry.Text = std::move(text);
  entry.Live = true;
  ++live_;
  return entry.Generation << kHandleIndexBits | index;
}

void TLCStringTable::Mark(const uint8_t* data, size_t size, void* context) {
  auto& table = *static_cast<TLCStringTable*>(context);
  if (size < 4) return;
  for (size_t i = 0; i + 4 <= size; ++i) {
    uint32_t word;
    std::memcpy(&word, data + i, 4);
    if (word != 0 && table.Valid(word)) table.entries_[word & kHandleIndexMask].Marked = true;
  }
}

void TLCStringTable::Collect() {
  for (const TLCRootSource* source : RootSources()) source->Roots(&Mark, this);
  for (uint32_t i = 1; i < entries_.size(); ++i) {
    TEntry& entry = entries_[i];
    if (entry.Live && !entry.Marked) {
      entry.Live = false;
      // A short text lives inside the entry; only a longer one has memory to give back.
      if (entry.Text.capacity() > kKeptCapacity) {
        std::string().swap(entry.Text);
      } else {
        entry.Text.clear();
      }
      entry.Generation = NextGeneration(entry.Generation);
      free_.push_back(i);
      --live_;
    }
    entry.Marked = false;
  }
  next_collect_ = std::max<size_t>(4096, live_ * 2);
}

namespace detail {

TLCStringTable* script_strings = nullptr;
TLCObjectTable* script_objects = nullptr;

TLCStringTable& MakeScriptStrings() {
  static TLCStringTable table;
  script_strings = &table;
  return table;
}

TLCObjectTable& MakeScriptObjects() {
  static TLCObjectTable table;
  script_objects = &table;
  return table;
}

}  // namespace detail

// ---- Objects --------------------------------------------------------------------------------

// Told when a component that has a handle is freed.
class TLCObjectTable::TWatcher : public TComponent {
 public:
  explicit TWatcher(TLCObjectTable& table) : TComponent(nullptr), table_(table) {}
  std::unordered_map<TObject*, uint32_t> Index;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) table_.Forget(component);
  }

 private:
  TLCObjectTable& table_;
};

TLCObjectTable::TLCObjectTable() : watcher_(std::make_unique<TWatcher>(*this)) {}

TLCObjectTable::~TLCObjectTable() {
  for (const TEntry& entry : entries_) {
    if (auto* component = dynamic_cast<TComponent*>(entry.Object)) {
      watcher_->RemoveFreeNotification(component);
    }
  }
}

uint32_t TLCObjectTable::Handle(TObject* object) {
  if (!object) return 0;
  if (auto found = watcher_->Index.find(object); found != watcher_->Index.end()) {
    return found->second;
  }
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (entries_.size() > kHandleIndexMask) RaiseError(Translate("Too many objects"));
    index = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
    entry_count_ = static_cast<uint32_t>(entries_.size());
  }
  entries_[index].Object = object;
  entries_[index].PassedClass = nullptr;
  const uint32_t handle = entries_[index].Generation << kHandleIndexBits | index;
  watcher_->Index[object] = handle;
  if (auto* component = dynamic_cast<TComponent*>(object)) watcher_->FreeNotification(component);
  return handle;
}

// A handle whose entry has not passed this class yet (or is nil, freed or foreign).
TLCObjectTable::TChecked TLCObjectTable::CheckFirstPass(uint32_t handle,
                                                        const TClassInfo& expected) {
  if (!Valid(handle)) return {TCheck::Invalid, nullptr};
  if (handle == 0) return {TCheck::Fits, nullptr};
  TEntry& entry = entries_[handle & kHandleIndexMask];
  if (entry.PassedClass == &expected) return {TCheck::Fits, entry.Object};
  if (!entry.Object->ClassType().InheritsFrom(expected)) {
    return {TCheck::WrongClass, entry.Object};
  }
  entry.PassedClass = &expected;
  return {TCheck::Fits, entry.Object};
}

TObject* TLCObjectTable::Object(uint32_t handle) const {
  if (!Valid(handle)) RaiseError(Translate("Invalid object handle"));
  return handle == 0 ? nullptr : entries_[handle & kHandleIndexMask].Object;
}

void TLCObjectTable::Forget(TObject* object) {
  auto found = watcher_->Index.find(object);
  if (found == watcher_->Index.end()) return;
  const uint32_t index = found->second & kHandleIndexMask;
  watcher_->Index.erase(found);
  entries_[index].Object = nullptr;
  entries_[index].PassedClass = nullptr;
  entries_[index].Generation = NextGeneration(entries_[index].Generation);
  free_.push_back(index);
}

}  // namespace lumo
