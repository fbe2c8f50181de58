// The native registry: groups of named natives over one table of functions, and the
// binding of a module's fixups to table indexes.
#include "script/LcNative.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "platform/StrUtils.h"
#include "script/LcModule.h"

namespace lumo {

namespace detail {
const TLCNativeSlot* native_slots = nullptr;
uint32_t native_slot_count = 0;
}  // namespace detail

namespace {

struct TNativeEntry {
  std::string Name;  // "GROUP.NAME"
  TLCNative Function;
};

struct TRegistry {
  // Group -> native name -> table index; both upper case, so std::map keeps them sorted.
  std::map<std::string, std::map<std::string, uint32_t>> Groups;
  // Indexes stay valid for the life of the process: code bound to an index that was
  // unregistered finds an empty entry. The slots point at the states the table owns.
  std::deque<TNativeEntry> Table;
  std::vector<TLCNativeSlot> Slots;

  void Publish(uint32_t index) {
    Slots.resize(Table.size());
    const TLCNative& native = Table[index].Function;
    Slots[index] = {native.Entry(), native.State()};
    detail::native_slots = Slots.data();
    detail::native_slot_count = static_cast<uint32_t>(Slots.size());
  }
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

void RegisterNative(TLCNative function, std::string_view name, std::string_view group) {
  TRegistry& registry = Registry();
  const std::string group_name = UpperCase(group);
  const std::string native_name = UpperCase(name);
  auto& natives = registry.Groups[group_name];
  auto found = natives.find(native_name);
  if (found != natives.end()) {
    registry.Table[found->second].Function = std::move(function);
    registry.Publish(found->second);
    return;
  }
  const auto index = static_cast<uint32_t>(registry.Table.size());
  natives[native_name] = index;
  registry.Table.push_back({group_name + "." + native_name, std::move(function)});
  registry.Publish(index);
}

void UnregisterNative(std::string_view name, std::string_view group) {
  TRegistry& registry = Registry();
  auto found_group = registry.Groups.find(UpperCase(group));
  if (found_group == registry.Groups.end()) return;
  auto found = found_group->second.find(UpperCase(name));
  if (found == found_group->second.end()) return;
  registry.Table[found->second].Function = nullptr;
  registry.Publish(found->second);
  found_group->second.erase(found);
  if (found_group->second.empty()) registry.Groups.erase(found_group);
}

int FindNative(std::string_view group, std::string_view name) {
  const TRegistry& registry = Registry();
  auto found_group = registry.Groups.find(UpperCase(group));
  if (found_group == registry.Groups.end()) return -1;
  auto found = found_group->second.find(UpperCase(name));
  return found == found_group->second.end() ? -1 : static_cast<int>(found->second);
}

std::string NativeName(uint32_t index) {
  const TRegistry& registry = Registry();
  return index < registry.Table.size() ? registry.Table[index].Name : std::string();
}

uint32_t NativeTableSize() {
  return static_cast<uint32_t>(Registry().Table.size());
}

void BindNatives(TLCPUModule& module) {
  const TRegistry& registry = Registry();
  auto group = registry.Groups.find(UpperCase(module.ModuleId()));
  if (group == registry.Groups.end()) return;
  for (const TFixup& fixup : module.Fixups) {
    auto found = group->second.find(fixup.Name);
    if (found == group->second.end()) continue;
    if (uint64_t{fixup.Offset} + 4 > module.Code.size()) continue;
    const uint32_t word = found->second + 1;
    std::memcpy(module.Code.data() + fixup.Offset, &word, 4);
  }
}

}  // namespace lumo
