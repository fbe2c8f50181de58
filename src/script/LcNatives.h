// The engine's native table: the 728 natives in their ten groups, registered once at
// start-up. Each name resolves to a hand-written operation, to a property of its class read
// or written through the property registry (GETx / SETx), or to a stop "not available in
// this version: NAME" for engine classes this system does not have (docs/natives.md).
//
// Argument convention of the engine natives (words in the order the code appends them):
// an object, an integer, a boolean, a colour or an enumeration is one word (`arg a`); a
// string is its handle (`arg a`); a float is an extended passed by value (`argval a, 10`,
// three words); a place the native writes to (a record result) is its address. Class
// members take the object first; it is checked for class on every call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "script/LcNative.h"

namespace lumo {

class TClassInfo;

struct TNativeGroup {
  std::string_view Name;
  std::vector<std::string_view> Natives;  // "NAME" for SYSFUNC, "CLASS.MEMBER" elsewhere
};

// The ten groups of the native table, in table order.
const std::vector<TNativeGroup>& EngineNativeTable();

enum class TNativeResolution { Missing, Operation, Property, NotAvailable };
// How a name of the native table is served once RegisterEngineNatives ran.
TNativeResolution ResolutionOf(std::string_view group, std::string_view name);

// The engine class a native's name starts with, registered or the ancestor of one; or null.
const TClassInfo* EngineClass(std::string_view name);

// Registers every native of the table (once per process; later calls do nothing).
void RegisterEngineNatives();

// A hand-written operation of the table, registered before the table is resolved (the
// component units add theirs from their class registration).
void AddNativeOperation(std::string_view group, std::string_view name, TLCNative function);

// Reads the arguments of a native call in order, with the conventions above.
class TNativeArgs {
 public:
  explicit TNativeArgs(TLCNativeCall& call) : call_(call) {}
  int32_t Integer() { return call_.Integer(next_++); }
  bool Boolean() { return Integer() != 0; }
  const std::string& String() { return call_.String(next_++); }
  double Float();
  uint32_t Address() { return call_.Word(next_++); }
  // An object handle that may be nil; a live object of the class, or the run stops.
  TObject* ObjectOrNil(const TClassInfo& expected) {
    const auto checked = ScriptObjects().Check(call_.Word(next_++), expected);
    if (checked.Result != TLCObjectTable::TCheck::Fits) [[unlikely]]
      Refuse(call_, checked.Result, checked.Object, expected);
    return checked.Object;
  }
  TObject& Object(const TClassInfo& expected) {
    TObject* object = ObjectOrNil(expected);
    if (!object) [[unlikely]]
      RefuseNil(call_, expected);
    return *object;
  }
  template <class T>
  T& Object() {
    return static_cast<T&>(Object(T::StaticClass()));
  }
  TLCNativeCall& Call() { return call_; }

 private:
  // The faults take the call rather than the reader, which then stays in registers.
  [[noreturn]] static void Refuse(TLCNativeCall& call, TLCObjectTable::TCheck check,
                                  const TObject* object, const TClassInfo& expected);
  [[noreturn]] static void RefuseNil(TLCNativeCall& call, const TClassInfo& expected);

  TLCNativeCall& call_;
  int next_ = 0;
};

// Stops the running code with message.
[[noreturn]] void NativeFault(TLCNativeCall& call, const std::string& message);

// The sources of the hand-written operations, one per family.
void AddSysFuncOperations();
void AddCanvasOperations();
void AddProjectOperations();

}  // namespace lumo
