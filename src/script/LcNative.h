// The native registry: engine functions that script code calls, registered by group and
// name. A module named like a group has its fixups of that group bound when the module
// manager builds it: the four code bytes at the fixup's offset then hold the native's
// index in the native table plus one (0 stays "not bound").
//
// A native receives a TLCNativeCall: the argument words in the order the code appended
// them (for a member of an engine class the object handle first), typed readers for
// those words and for script memory, and the result the calling instruction stores.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"

namespace lumo {

class TLCPURunner;
class TLCPUModule;

class TLCNativeCall {
 public:
  TLCNativeCall(TLCPURunner& runner, const uint32_t* words, int count)
      : runner_(runner), words_(words), count_(count) {}

  int Count() const { return count_; }
  // The argument word at index; raises EKwentor when the code passed fewer.
  uint32_t Word(int index) const;
  int32_t Integer(int index) const { return static_cast<int32_t>(Word(index)); }
  // An argument word that is a string handle, an object handle.
  const std::string& String(int index) const;
  TObject* Object(int index) const;
  // An argument word that is a script address: the value stored there.
  int32_t IntegerAt(int index) const;
  double ExtendedAt(int index) const;
  const std::string& StringAt(int index) const;
  void SetIntegerAt(int index, int32_t value);
  void SetExtendedAt(int index, double value);
  void SetStringAt(int index, const std::string& value);

  // The result; which one is stored, and how, is the calling instruction's choice.
  void SetResult(int64_t value) { int_result_ = value, float_result_ = double(value); }
  void SetResult(double value) { float_result_ = value, int_result_ = int64_t(value); }
  void SetResult(const std::string& value) { string_result_ = value; }
  void SetResult(std::string&& value) { string_result_ = std::move(value); }
  void SetObjectResult(TObject* object);

  int64_t IntResult() const { return int_result_; }
  double FloatResult() const { return float_result_; }
  const std::string& StringResult() const { return string_result_; }
  std::string TakeStringResult() { return std::move(string_result_); }
  TLCPURunner& Runner() const { return runner_; }

 private:
  TLCPURunner& runner_;
  const uint32_t* words_;
  int count_;
  int64_t int_result_ = 0;
  double float_result_ = 0;
  std::string string_result_;
};

using TLCNative = std::function<void(TLCNativeCall& call)>;

// Registers (or replaces) the native Name of Group; names are kept upper case.
void RegisterNative(TLCNative function, std::string_view name, std::string_view group);
// Removes the native; a group that becomes empty is dropped. Code bound to it fails when
// it calls it.
void UnregisterNative(std::string_view name, std::string_view group);
// The index in the native table of a registered native, or -1.
int FindNative(std::string_view group, std::string_view name);
namespace detail {
// The functions of the native table by index (null where none is registered), kept in
// step with the table for the interpreter's call path.
extern const TLCNative* const* native_functions;
extern uint32_t native_function_count;
}  // namespace detail

// The native of a table index, or null when none is registered there.
inline const TLCNative* NativeAt(uint32_t index) {
  return index < detail::native_function_count ? detail::native_functions[index] : nullptr;
}
// The name "GROUP.NAME" of a table index ("" when none).
std::string NativeName(uint32_t index);
uint32_t NativeTableSize();
// Writes the index of every native of the group named like the module's ModuleId into
// the code at the module's fixups of that name.
void BindNatives(TLCPUModule& module);

}  // namespace lumo
