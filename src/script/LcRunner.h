// The byte-code interpreter of script modules: a stack machine over checked memory.
//
// A 32-bit address of byte code is a region (top 8 bits) and an offset (low 24 bits):
// region 1 is the run's stack, 2 the cells the host lent to the run, 3 the argument
// buffer, and each module that takes part in the run has two regions, its global data
// (16 + 2k) and its read-only code (17 + 2k). Every access is checked against its region;
// a bad address stops the run with "Invalid address" and the code position.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/LcHeap.h"
#include "script/LcModule.h"
#include "script/LcNative.h"

namespace lumo {

inline constexpr uint32_t kRegionStack = 1;
inline constexpr uint32_t kRegionHostCells = 2;
inline constexpr uint32_t kRegionArguments = 3;
inline constexpr uint32_t kRegionFirstModule = 16;
inline constexpr uint32_t kMaxRunModules = (256 - kRegionFirstModule) / 2;
inline constexpr int kMaxArgumentWords = 256;

inline constexpr uint32_t MakeAddress(uint32_t region, uint32_t offset) {
  return region << 24 | offset;
}

// Instructions a run executes at most, unless its module sets its own budget; the default
// is far beyond what an event does, so that only a runaway loop meets it.
inline constexpr uint64_t kDefaultInstructionBudget = 1'000'000'000;
void SetDefaultInstructionBudget(uint64_t instructions);
uint64_t DefaultInstructionBudget();
// Asks every running script to stop (the run ends with EAbort); ClearScriptCancel
// allows runs again.
void CancelScripts();
void ClearScriptCancel();
bool ScriptCancelRequested();

struct TLCRegisters {
  uint32_t SP = 0;
  uint32_t BP = 0;
  TLCPUModule* Module = nullptr;
  int32_t CO = 0;
  uint32_t StackTop = 0;
  int8_t Flag = 0;
};

// A suspended run: its registers, its stack and the modules it knew.
class TLCSuspendState : public TLCRootSource {
 public:
  TLCRegisters Registers;
  std::vector<uint8_t> Stack;
  std::vector<TLCPUModule*> Modules;
  std::vector<uint8_t> Cells;
  void Roots(void (*mark)(const uint8_t*, size_t, void*), void* context) const override {
    mark(Stack.data() + Registers.SP, Stack.size() - Registers.SP, context);
    mark(Cells.data(), Cells.size(), context);
  }
};

class TLCPURunner : public TLCRootSource {
 public:
  explicit TLCPURunner(TLCPUModule& module);
  ~TLCPURunner() override;

  // One run: fresh when suspend_state is null, else resumed from it (and it is freed).
  // Returns the new suspend state when the code suspended, else null.
  // cells are the host cells that arguments refer to; strings and floats among them are
  // written back when the run ends.
  std::unique_ptr<TLCSuspendState> Execute(const std::vector<TArgumentWord>* arguments,
                                           std::unique_ptr<TLCSuspendState> suspend_state,
                                           const std::vector<THostCell>& cells = {});

  // Checked memory of the run, for natives.
  uint8_t* Readable(uint32_t address, uint32_t size) {
    const TRegion& region = regions_[address >> 24];
    const uint32_t offset = address & 0xFFFFFF;
    if (!region.Base || uint64_t{offset} + size > region.Size) Fault("Invalid address");
    return region.Base + offset;
  }
  uint8_t* Writable(uint32_t address, uint32_t size) {
    const TRegion& region = regions_[address >> 24];
    const uint32_t offset = address & 0xFFFFFF;
    if (!region.Base || !region.Writable || uint64_t{offset} + size > region.Size) {
      Fault("Invalid address");
    }
    if ((address >> 24) == kRegionStack) NoteStackWrite(offset);
    return region.Base + offset;
  }
  const std::string& StringAt(uint32_t address);
  void SetStringAt(uint32_t address, std::string&& value);
  void SetStringAt(uint32_t address, const std::string& value) {
    SetStringAt(address, std::string(value));
  }
  const std::string& StringOf(uint32_t handle);
  // Lends a host cell to the run; returns its address.
  uint32_t LendCell(uint32_t size);
  // Stops the run with message, adding the code position.
  [[noreturn]] void Fault(const std::string& message) const;

  void Roots(void (*mark)(const uint8_t*, size_t, void*), void* context) const override;

 private:
  struct TRegion {
    uint8_t* Base = nullptr;
    uint32_t Size = 0;
    bool Writable = false;
  };
  // Every write to the stack goes through here (pushes and frames with the new SP), so
  // that the next run clears only the part of the stack this one may have written.
  void NoteStackWrite(uint32_t offset) {
    if (offset < stack_low_) stack_low_ = offset;
  }
  uint32_t SlotOf(TLCPUModule* module);
  void SwitchTo(TLCPUModule* module);
  void Loop();
  uint64_t FastLoop(uint64_t poll);
  // The native call of the call instructions, inline in both loops; the rare result kinds
  // and the faults are out of line.
  [[gnu::always_inline]] inline void CallNative(uint32_t native_word, uint32_t code_offset,
                                                int kind, uint32_t result);
  [[noreturn]] void NoNative(uint32_t native_word, uint32_t code_offset) const;
  void StoreNativeResult(TLCNativeCall& call, int kind, uint32_t result);
  void Suspend();
  void ForgetModules();
  void ResetForFreshRun();
  void EndRun();
  [[noreturn]] void Unbound(uint32_t code_offset) const;

  TLCPUModule& start_;
  TRegion regions_[256];
  std::vector<TLCPUModule*> modules_;
  std::vector<uint8_t> stack_;
  // The lowest stack offset the run may have written; below it the stack is zero.
  uint32_t stack_low_ = 0;
  std::vector<uint8_t> cells_;
  uint32_t arguments_[kMaxArgumentWords] = {};
  int argument_count_ = 0;
  int native_words_ = 0;     // argument words of the native being called
  std::string native_text_;  // the string result of the native being called
  TLCRegisters r_;
  uint32_t slot_ = 0;  // run slot of r_.Module
  const uint8_t* code_ = nullptr;
  uint32_t code_size_ = 0;
  uint32_t instruction_start_ = 0;  // code position of the instruction being run
  uint64_t budget_ = 0;
  std::unique_ptr<TLCSuspendState> suspended_;
};

void TLCPURunner::CallNative(uint32_t native_word, uint32_t code_offset, int kind,
                             uint32_t result) {
  const TLCNativeSlot* native = NativeAt(native_word - 1);
  if (!native) [[unlikely]]
    NoNative(native_word, code_offset);
  // The native reads the words where the code appended them: a run it starts has a runner
  // of its own, and this one appends no more until the native returns.
  const int count = argument_count_;
  argument_count_ = 0;
  native_words_ = count;
  regions_[kRegionArguments] = {reinterpret_cast<uint8_t*>(arguments_),
                                static_cast<uint32_t>(count * 4), false};
  TLCNativeCall call(*this, arguments_, count, native->State, native_text_);
  if (kind == 11) {
    native_text_.clear();  // a native that answers no text answers ""
    std::memcpy(Writable(result, 4), "\0\0\0\0", 4);
  }
  native->Entry(call);
  native_words_ = 0;
  regions_[kRegionArguments] = {};
  if (kind == 5) [[likely]] {
    const auto v = static_cast<uint32_t>(call.IntResult());
    std::memcpy(Writable(result, 4), &v, 4);
  } else if (kind == 11) {
    uint8_t* cell = Writable(result, 4);
    const uint32_t handle = ScriptStrings().New(std::move(call.StringResult()));
    std::memcpy(cell, &handle, 4);
  } else if (kind >= 0) {
    StoreNativeResult(call, kind, result);
  }
}

}  // namespace lumo
