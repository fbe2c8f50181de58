// The native registry: engine functions that script code calls, registered by group and
// name. A module named like a group has its fixups of that group bound when the module
// manager builds it: the four code bytes at the fixup's offset then hold the native's
// index in the native table plus one (0 stays "not bound").
//
// A native receives a TLCNativeCall: the argument words in the order the code appended
// them (for a member of an engine class the object handle first), typed readers for
// those words and for script memory, and the result the calling instruction stores.
//
// A native is a plain entry point taking the call. One that keeps state of its own (the
// property it reads, the body it wraps) has that state beside its entry in the table; the
// entry reaches it through TLCNativeCall::State, so a call costs one indirect jump.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "script/LcHeap.h"

namespace lumo {

class TLCPURunner;
class TLCPUModule;

class TLCNativeCall {
 public:
  // text is where a string result is built: the runner's, emptied before a call whose
  // result is a string.
  TLCNativeCall(TLCPURunner& runner, const uint32_t* words, int count, void* state,
                std::string& text)
      : runner_(runner), words_(words), count_(count), state_(state), string_result_(&text) {}

  int Count() const { return count_; }
  // The argument word at index; stops the run when the code passed fewer.
  uint32_t Word(int index) const {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(count_)) [[unlikely]] {
      MissingArgument(index);
    }
    return words_[index];
  }
  int32_t Integer(int index) const { return static_cast<int32_t>(Word(index)); }
  // An argument word that is a string handle, an object handle.
  const std::string& String(int index) const {
    const uint32_t handle = Word(index);
    const TLCStringTable& strings = ScriptStrings();
    if (!strings.Valid(handle)) [[unlikely]]
      InvalidString();
    return strings.Text(handle);
  }
  TObject* Object(int index) const;
  // The state the native was registered with (null for a plain function).
  void* State() const { return state_; }
  // An argument word that is a script address: the value stored there.
  int32_t IntegerAt(int index) const;
  double ExtendedAt(int index) const;
  const std::string& StringAt(int index) const;
  void SetIntegerAt(int index, int32_t value);
  void SetExtendedAt(int index, double value);
  void SetStringAt(int index, const std::string& value);

  // The result; which one is stored, and how, is the calling instruction's choice.
  void SetResult(int64_t value) { int_result_ = value, float_set_ = false; }
  void SetResult(double value) {
    float_result_ = value, int_result_ = int64_t(value), float_set_ = true;
  }
  void SetResult(const std::string& value) { *string_result_ = value; }
  void SetResult(std::string&& value) { *string_result_ = std::move(value); }
  // The string result, to be built in place.
  std::string& StringResult() { return *string_result_; }
  void SetObjectResult(TObject* object);

  int64_t IntResult() const { return int_result_; }
  double FloatResult() const { return float_set_ ? float_result_ : double(int_result_); }
  const std::string& StringResult() const { return *string_result_; }
  std::string TakeStringResult() { return std::move(*string_result_); }
  TLCPURunner& Runner() const { return runner_; }

 private:
  [[noreturn]] void MissingArgument(int index) const;
  [[noreturn]] void InvalidString() const;

  TLCPURunner& runner_;
  const uint32_t* words_;
  int count_;
  void* state_;
  int64_t int_result_ = 0;
  double float_result_ = 0;
  bool float_set_ = false;  // else the float result is the integer one
  std::string* string_result_;
};

// The entry point of a native.
using TLCNativeEntry = void (*)(TLCNativeCall& call);

// A native as it is registered: a plain function, a lambda without captures, or any other
// callable on a call (its copy is kept as the state its entry reads).
class TLCNative {
 public:
  TLCNative() = default;
  TLCNative(std::nullptr_t) {}
  template <class F>
  requires std::convertible_to<F, TLCNativeEntry> TLCNative(F function)
      : entry_(static_cast<TLCNativeEntry>(function)) {}
  template <class F>
  requires(!std::convertible_to<F, TLCNativeEntry> &&
           !std::same_as<std::remove_cvref_t<F>, TLCNative> &&
           std::is_invocable_v<std::remove_cvref_t<F>&, TLCNativeCall&>) TLCNative(F&& function)
      : state_(std::make_shared<std::remove_cvref_t<F>>(std::forward<F>(function))),
        entry_(&Invoke<std::remove_cvref_t<F>>) {}
  // An entry with a state of the entry's own making.
  TLCNative(TLCNativeEntry entry, std::shared_ptr<void> state)
      : state_(std::move(state)), entry_(entry) {}

  explicit operator bool() const { return entry_ != nullptr; }
  TLCNativeEntry Entry() const { return entry_; }
  void* State() const { return state_.get(); }

 private:
  template <class F>
  static void Invoke(TLCNativeCall& call) {
    (*static_cast<F*>(call.State()))(call);
  }

  std::shared_ptr<void> state_;
  TLCNativeEntry entry_ = nullptr;
};

// What the interpreter calls for a table index: the entry and its state.
struct TLCNativeSlot {
  TLCNativeEntry Entry = nullptr;
  void* State = nullptr;
};

// Registers (or replaces) the native Name of Group; names are kept upper case.
void RegisterNative(TLCNative function, std::string_view name, std::string_view group);
// Removes the native; a group that becomes empty is dropped. Code bound to it fails when
// it calls it.
void UnregisterNative(std::string_view name, std::string_view group);
// The index in the native table of a registered native, or -1.
int FindNative(std::string_view group, std::string_view name);
namespace detail {
// The entries of the native table by index (a null entry where none is registered), kept
// in step with the table for the interpreter's call path.
extern const TLCNativeSlot* native_slots;
extern uint32_t native_slot_count;
}  // namespace detail

// The entry of a table index, or null when none is registered there.
inline const TLCNativeSlot* NativeAt(uint32_t index) {
  if (index >= detail::native_slot_count) return nullptr;
  const TLCNativeSlot* slot = detail::native_slots + index;
  return slot->Entry ? slot : nullptr;
}
// The name "GROUP.NAME" of a table index ("" when none).
std::string NativeName(uint32_t index);
uint32_t NativeTableSize();
// Writes the index of every native of the group named like the module's ModuleId into
// the code at the module's fixups of that name.
void BindNatives(TLCPUModule& module);

}  // namespace lumo
