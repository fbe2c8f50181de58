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
  // One instruction of a module's code, decoded the first time the run reaches its
  // position: which handler runs it and its operands, read and checked once. Form 0 marks
  // a position not decoded yet. A fused step (two address pushes and the operation that
  // takes them, perhaps with the test and conditional jump after it) runs a group of
  // instructions as one; Single is the form of its first instruction alone. A fused native
  // call keeps in B the result kind, in C the place of the native's word in the code and
  // in D the position of its pop.
  struct TStep {
    uint16_t Form = 0;
    uint16_t Single = 0;
    uint32_t Next = 0;       // position of the next instruction
    uint32_t GroupNext = 0;  // position after a fused group
    uint32_t A = 0, B = 0, C = 0, D = 0;
    // For a fused group whose addresses are all globals: the end of the farthest of them.
    // The group runs without further checks while the globals reach that far and the
    // stack has room for the pushes.
    uint32_t Limit = UINT32_MAX;
    // For such a group: the words its pushes leave below the stack pointer (the second
    // address, then the first); steps are kept per run slot, which fixes the region.
    uint32_t Pushes[2] = {};
  };
  // An address operand that does not fit a step's word: an imported module's globals, or
  // a frame or stack displacement too far for the packed form.
  struct TWideOperand {
    uint32_t Mode = 0;
    uint32_t Base = 0;
    uint32_t Offset = 0;
  };
  // The decoded steps of one module's code, kept from run to run while the module and its
  // code stay the same; the copy of the code tells.
  struct TStepCache {
    const TLCPUModule* Module = nullptr;
    std::vector<uint8_t> CodeCopy;
    std::vector<TStep> Steps;  // one per code position, and one past the end
    std::vector<TWideOperand> Wide;
  };
  // Step forms: the opcode for the instructions that run decoded, then these.
  enum : uint16_t {
    kFormUndecoded = 0,
    kFormByteCode = 142,  // an instruction that reads its operands as it runs
    kFormOffEnd,          // the position past the code
    kFormTruncated,       // the code ends inside the instruction's first operand
    kFormPairCompare,     // + 0..5: pusha; pusha; one of the integer comparisons
    kFormPairAdd = kFormPairCompare + 6,
    kFormPairSub,
    kFormPairAddTo,
    kFormPairSubFrom,
    kFormPairBranchIf,                              // + 0..5: ...; the comparison; test; jz
    kFormPairBranchUnless = kFormPairBranchIf + 6,  // + 0..5: ...; test; jnz
    // The same groups in their shortest encoding (pushes of globals below 63, 5 bytes for
    // an in-place operation, 6 with a third address): the next step is a fixed distance
    // away, so that finding it waits for no load.
    kFormShortAddTo = kFormPairBranchUnless + 6,
    kFormShortSubFrom,
    kFormShortAdd,
    kFormShortSub,
    kFormShortCompare,  // + 0..5
    // pusha x; native kind, sp(0), name; pop 4: the native's result goes to x.
    kFormCallNative = kFormShortCompare + 6,
    kFormCount
  };
  // Operand words of address operands: an offset in the module's globals as it stands,
  // else the kind in the top bits.
  static constexpr uint32_t kOperandKindShift = 29;
  static constexpr uint32_t kOperandFrame = 1, kOperandStack = 2, kOperandWide = 3,
                            kOperandInvalid = 4, kOperandTruncated = 5;
  static constexpr int64_t kOperandBias = int64_t{1} << 25;
  static constexpr uint32_t kModeTruncated = 4;  // a TWideOperand whose code ended

  // Reads an index operand at position (advanced past it); false when the code ends
  // inside it.
  static bool ReadIndex(const uint8_t* code, uint32_t size, uint32_t& position, uint32_t& value) {
    if (position >= size) return false;
    const uint8_t first = code[position++];
    value = first;
    if (first >= 0x80) {
      const uint32_t more = first < 0xC0 ? 1 : first < 0xE0 ? 2 : 3;
      value = first - (first < 0xC0 ? 0x80u : first < 0xE0 ? 0xC0u : 0xE0u);
      if (uint64_t{position} + more > size) return false;
      for (uint32_t i = 0; i < more; ++i) value = value << 8 | code[position++];
    }
    return true;
  }
  // Reads an address operand: its mode (0 frame, 1 stack, 2 globals, 3 an import's
  // globals, kModeTruncated), its base and the offset of an import's.
  static TWideOperand ReadAddress(const uint8_t* code, uint32_t size, uint32_t& position) {
    TWideOperand operand;
    operand.Mode = kModeTruncated;
    if (position >= size) return operand;
    const uint8_t mode = code[position++];
    uint32_t base = mode & 63;
    if (base == 63 && !ReadIndex(code, size, position, base)) return operand;
    uint32_t offset = 0;
    if ((mode >> 6) == 3 && !ReadIndex(code, size, position, offset)) return operand;
    return {static_cast<uint32_t>(mode >> 6), base, offset};
  }
  // The address an operand names now; faults as the operand's instruction.
  uint32_t ResolveWide(const TWideOperand& operand, uint32_t bp, uint32_t sp);
  uint32_t ResolveOperand(uint32_t word, uint32_t bp, uint32_t sp);
  // For a frame or stack operand word: the stack offset it names with these registers; it
  // is outside the stack's region when negative or not below kMaxRegionSize.
  static int64_t StackOperandOffset(uint32_t word, uint32_t bp, uint32_t sp) {
    return int64_t{(word >> kOperandKindShift) == kOperandFrame ? bp : sp} +
           (word & ((1u << kOperandKindShift) - 1)) - kOperandBias;
  }

  void PrepareSteps(uint32_t slot, TLCPUModule* module);
  // Takes the running module's code as it now stands.
  void RefreshCode();
  // Decodes the instruction at position of the running module, and fuses it with those
  // after it where it can.
  void DecodeStep(uint32_t position);
  uint32_t PackAddress(const TWideOperand& operand);
  // The position of the part-th instruction of the group that starts at position.
  uint32_t PartPosition(uint32_t position, int part) const;
  void DecodeSingle(uint32_t position);
  void TryFuse(uint32_t position);
  void TryFuseCall(uint32_t position);
  // Every write to the stack goes through here (pushes and frames with the new SP), so
  // that the next run clears only the part of the stack this one may have written.
  void NoteStackWrite(uint32_t offset) {
    if (offset < stack_low_) stack_low_ = offset;
  }
  uint32_t SlotOf(TLCPUModule* module);
  void SwitchTo(TLCPUModule* module);
  void Loop();
  // The native call of the call instructions, inline in the loop; the rare result kinds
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
  uint32_t slot_ = 0;               // run slot of r_.Module
  std::vector<TStepCache> caches_;  // by run slot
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
