// Calls one engine native from byte code: a module named like the native's group whose
// code appends the arguments from its globals and stores the result, as event code does.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "platform/Extended.h"
#include "script/LcHeap.h"
#include "script/LcNatives.h"

namespace lumo::test {

// One argument: an object, an integer, a string, an extended by value, or the address of a
// global slot (for var parameters).
struct TNativeArg {
  enum class TKind { Object, Integer, String, Float, Address } Kind;
  TObject* Object = nullptr;
  int32_t Integer = 0;
  std::string String;
  double Float = 0;
};

inline TNativeArg ObjArg(TObject* o) {
  return {TNativeArg::TKind::Object, o, 0, {}, 0};
}
inline TNativeArg IntArg(int32_t v) {
  return {TNativeArg::TKind::Integer, nullptr, v, {}, 0};
}
inline TNativeArg StrArg(std::string v) {
  return {TNativeArg::TKind::String, nullptr, 0, std::move(v), 0};
}
inline TNativeArg FloatArg(double v) {
  return {TNativeArg::TKind::Float, nullptr, 0, {}, v};
}
// The address of the out slot (kOutSlot) holding an initial string or integer value.
inline TNativeArg PlaceArg(std::string initial = {}) {
  return {TNativeArg::TKind::Address, nullptr, 0, std::move(initial), 0};
}

// Result kinds of the calling instruction.
inline constexpr int kNoResult = -1, kIntResult = 5, kFloatResult = 8, kStringResult = 11;

class TNativeCaller {
 public:
  static constexpr uint32_t kResultSlot = 0;     // 16 bytes
  static constexpr uint32_t kOutSlot = 16;       // 48 bytes
  static constexpr uint32_t kFirstArgSlot = 64;  // 16 bytes per argument

  // Runs GROUP.NAME with args; "" or the message the run stopped with.
  std::string Call(const std::string& group, const std::string& name,
                   const std::vector<TNativeArg>& args, int kind) {
    std::string code;
    for (size_t i = 0; i < args.size(); ++i) {
      const uint32_t slot = kFirstArgSlot + 16 * static_cast<uint32_t>(i);
      if (args[i].Kind == TNativeArg::TKind::Float) {
        code += " pusha g(" + std::to_string(slot) + ")\n argval sp(0), 10\n pop 4\n";
      } else {
        code += " arg g(" + std::to_string(slot) + ")\n";
      }
    }
    if (kind == kNoResult) {
      code += " nativep '" + name + "'\n";
    } else {
      code += " pusha g(0)\n native " + std::to_string(kind) + ", sp(0), '" + name + "'\n pop 4\n";
    }
    module_ = Assemble("module '" + group + "'\n globals " +
                       std::to_string(kFirstArgSlot + 16 * args.size()) + "\n code\n" + code +
                       " halt\n end\nend\n");
    BindNatives(*module_);
    std::vector<uint8_t>& g = module_->GlobalData();
    for (size_t i = 0; i < args.size(); ++i) {
      uint8_t* slot = g.data() + kFirstArgSlot + 16 * i;
      const TNativeArg& a = args[i];
      uint32_t word = 0;
      switch (a.Kind) {
        case TNativeArg::TKind::Object:
          word = ScriptObjects().Handle(a.Object);
          break;
        case TNativeArg::TKind::Integer:
          word = static_cast<uint32_t>(a.Integer);
          break;
        case TNativeArg::TKind::String:
          word = ScriptStrings().New(a.String);
          break;
        case TNativeArg::TKind::Float: {
          const TExtendedBytes bytes = EncodeExtended(a.Float);
          std::memcpy(slot, bytes.data(), 10);
          continue;
        }
        case TNativeArg::TKind::Address: {
          const uint32_t handle = ScriptStrings().New(a.String);
          std::memcpy(g.data() + kOutSlot, &handle, 4);
          word = MakeAddress(kRegionFirstModule, kOutSlot);
          break;
        }
      }
      std::memcpy(slot, &word, 4);
    }
    return RunFault(*module_);
  }

  int64_t Int() const { return GlobalInt(*module_, kResultSlot); }
  double Float() const {
    TExtendedBytes bytes;
    std::memcpy(bytes.data(), module_->GlobalData().data() + kResultSlot, 10);
    return DecodeExtended(bytes);
  }
  std::string String() const { return GlobalString(*module_, kResultSlot); }
  TObject* Object() const { return ScriptObjects().Object(static_cast<uint32_t>(Int())); }
  std::string OutString() const { return GlobalString(*module_, kOutSlot); }
  uint16_t OutWord(int index) const {
    uint16_t v;
    std::memcpy(&v, module_->GlobalData().data() + kOutSlot + 2 * index, 2);
    return v;
  }
  TLCPUModule& Module() { return *module_; }

 private:
  std::unique_ptr<TLCPUModule> module_;
};

}  // namespace lumo::test
