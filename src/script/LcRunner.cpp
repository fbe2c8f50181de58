// The interpreter's run: start and resumption, regions and checked memory, native calls,
// suspension. The instructions themselves are in LcRunner_loop.cpp.
#include "script/LcRunner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "canvas/KwDefine.h"
#include "platform/Extended.h"
#include "script/LcNative.h"

namespace lumo {

namespace {

// Execute reads this as a run starts, so a change reaches later runs, not one under way.
uint64_t default_budget = kDefaultInstructionBudget;
std::atomic<bool> cancel_requested{false};

}  // namespace

void SetDefaultInstructionBudget(uint64_t instructions) {
  default_budget = instructions == 0 ? 1 : instructions;
}
uint64_t DefaultInstructionBudget() {
  return default_budget;
}
void CancelScripts() {
  cancel_requested = true;
}
void ClearScriptCancel() {
  cancel_requested = false;
}
bool ScriptCancelRequested() {
  return cancel_requested;
}

TLCPURunner::TLCPURunner(TLCPUModule& module) : start_(module) {}

TLCPURunner::~TLCPURunner() = default;

void TLCPURunner::Roots(void (*mark)(const uint8_t*, size_t, void*), void* context) const {
  // The stack grows down, so its live part runs from SP to the end, and handles left in popped
  // bytes keep no string alive. After EndRun SP equals the stack's size, and after Suspend the
  // stack is empty; in both cases nothing is marked.
  if (r_.SP < stack_.size()) mark(stack_.data() + r_.SP, stack_.size() - r_.SP, context);
  mark(cells_.data(), cells_.size(), context);
  // CallNative sets argument_count_ to 0 before it enters the native and keeps the number in
  // native_words_. The larger of the two covers words still being gathered as well as words a
  // native is reading: during a call with 3 words, max(0, 3) marks 12 bytes.
  mark(reinterpret_cast<const uint8_t*>(arguments_),
       static_cast<size_t>(std::max(argument_count_, native_words_)) * sizeof(uint32_t), context);
}

void TLCPURunner::Fault(const std::string& message) const {
  std::string where = " at code position " + std::to_string(instruction_start_);
  if (r_.Module) where += " of module " + r_.Module->ModuleId();
  RaiseError(Translate(message) + where);
}

// ---- Modules and regions -----------------------------------------------------------------

uint32_t TLCPURunner::SlotOf(TLCPUModule* module) {
  // A module must keep its slot for the whole run, because addresses already stored in memory
  // carry the region number: slot 1 owns region 18 for its globals and 19 for its code.
  for (uint32_t i = 0; i < modules_.size(); ++i) {
    if (modules_[i] == module) return i;
  }
  if (modules_.size() >= kMaxRunModules) Fault("Too many modules in one run");
  const auto slot = static_cast<uint32_t>(modules_.size());
  modules_.push_back(module);
  // The region keeps a raw pointer into this vector, so the global data must not be reallocated
  // while the module takes part in the run.
  std::vector<uint8_t>& globals = module->GlobalData();
  regions_[kRegionFirstModule + 2 * slot] = {globals.data(), static_cast<uint32_t>(globals.size()),
                                             true};
  regions_[kRegionFirstModule + 2 * slot + 1] = {module->Code.data(),
                                                 static_cast<uint32_t>(module->Code.size()), false};
  PrepareSteps(slot, module);
  return slot;
}

void TLCPURunner::RefreshCode() {
  // The code vector may have moved or changed, so the region, the decoded steps and code_ are
  // renewed together; one left behind would still refer to the old bytes.
  regions_[kRegionFirstModule + 2 * slot_ + 1] = {
      r_.Module->Code.data(), static_cast<uint32_t>(r_.Module->Code.size()), false};
  PrepareSteps(slot_, r_.Module);
  code_ = r_.Module->Code.data();
  code_size_ = static_cast<uint32_t>(r_.Module->Code.size());
}

void TLCPURunner::SwitchTo(TLCPUModule* module) {
  slot_ = SlotOf(module);
  r_.Module = module;
  code_ = module->Code.data();
  code_size_ = static_cast<uint32_t>(module->Code.size());
}

const std::string& TLCPURunner::StringOf(uint32_t handle) {
  const TLCStringTable& strings = ScriptStrings();
  if (!strings.Valid(handle)) Fault("Invalid string handle");
  return strings.Text(handle);
}

const std::string& TLCPURunner::StringAt(uint32_t address) {
  uint32_t handle;
  std::memcpy(&handle, Readable(address, 4), 4);
  return StringOf(handle);
}

void TLCPURunner::SetStringAt(uint32_t address, std::string&& value) {
  // The address is checked before the string is made, so a bad one faults without leaving a new
  // string behind. The old handle is just overwritten; its string is not freed here.
  uint8_t* cell = Writable(address, 4);
  const uint32_t handle = ScriptStrings().New(std::move(value));
  std::memcpy(cell, &handle, 4);
}

uint32_t TLCPURunner::LendCell(uint32_t size) {
  const auto offset = static_cast<uint32_t>(cells_.size());
  cells_.resize(cells_.size() + size);
  // The resize may move the bytes, so the region is renewed on each call. Addresses handed out
  // earlier stay good because they hold offsets: a 10-byte cell and then another cell get
  // 0x02000000 and 0x0200000A.
  regions_[kRegionHostCells] = {cells_.data(), static_cast<uint32_t>(cells_.size()), true};
  return MakeAddress(kRegionHostCells, offset);
}

// ---- A run ------------------------------------------------------------------------------------

namespace {

void WriteBackCells(const std::vector<THostCell>& cells, const std::vector<uint32_t>& addresses,
                    const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < cells.size() && i < addresses.size(); ++i) {
    const uint8_t* cell = bytes.data() + (addresses[i] & 0xFFFFFF);
    if (cells[i].Kind == THostCell::TKind::String && cells[i].String) {
      uint32_t handle;
      std::memcpy(&handle, cell, 4);
      // An invalid handle gives the host "" instead of a fault. This code also runs while an error
      // passes through Execute, and a second error would replace the first.
      const TLCStringTable& strings = ScriptStrings();
      *cells[i].String = strings.Valid(handle) ? strings.Text(handle) : std::string();
    } else if (cells[i].Kind == THostCell::TKind::Float && cells[i].Float) {
      TExtendedBytes value;
      std::memcpy(value.data(), cell, value.size());
      *cells[i].Float = DecodeExtended(value);
    }
  }
}

}  // namespace

std::unique_ptr<TLCSuspendState> TLCPURunner::Execute(
    const std::vector<TArgumentWord>* arguments, std::unique_ptr<TLCSuspendState> suspend_state,
    const std::vector<THostCell>& cells) {
  // A module budget of 0 means the default. The budget is set before the two cases part, so a
  // resumed run starts with a full one again.
  budget_ = start_.InstructionBudget ? start_.InstructionBudget : default_budget;
  std::vector<uint32_t> cell_addresses;
  if (suspend_state) {
    ForgetModules();
    const auto& live = TLCPUModule::LiveModules();
    // The state holds plain module pointers, so they are looked up among the live modules before
    // one is followed.
    for (TLCPUModule* module : suspend_state->Modules) {
      if (std::find(live.begin(), live.end(), module) == live.end()) {
        RaiseError(Translate("A module of the suspended run no longer exists"));
      }
    }
    r_ = suspend_state->Registers;
    stack_ = std::move(suspend_state->Stack);
    stack_low_ = 0;  // what the suspended run wrote is not known here
    cells_ = std::move(suspend_state->Cells);
    // Registering in the saved order on an emptied list gives each module its former slot, so
    // addresses kept in the stack and the cells name the same regions as before.
    for (TLCPUModule* module : suspend_state->Modules) SlotOf(module);
    suspend_state.reset();
    regions_[kRegionStack] = {stack_.data(), static_cast<uint32_t>(stack_.size()), true};
    if (!cells_.empty()) {
      regions_[kRegionHostCells] = {cells_.data(), static_cast<uint32_t>(cells_.size()), true};
    }
    SwitchTo(r_.Module);
  } else {
    ResetForFreshRun();
    r_.Flag = 0;
    SwitchTo(&start_);
    r_.CO = static_cast<int32_t>(start_.EntryPosition);
    r_.SP = r_.BP = r_.StackTop = start_.StackBytes;
    for (const THostCell& cell : cells) {
      const uint32_t address = LendCell(cell.Kind == THostCell::TKind::Float ? 10 : 4);
      cell_addresses.push_back(address);
      // Taken after LendCell, which may have moved cells_; a pointer kept from an earlier cell
      // could be stale.
      uint8_t* at = cells_.data() + (address & 0xFFFFFF);
      if (cell.Kind == THostCell::TKind::Object) {
        const uint32_t handle = ScriptObjects().Handle(cell.Object);
        std::memcpy(at, &handle, 4);
      } else if (cell.Kind == THostCell::TKind::String) {
        const uint32_t handle = ScriptStrings().New(cell.String ? *cell.String : std::string());
        std::memcpy(at, &handle, 4);
      } else {
        const TExtendedBytes value = EncodeExtended(cell.Float ? *cell.Float : 0);
        std::memcpy(at, value.data(), value.size());
      }
    }
    if (arguments) {
      const auto push = [&](uint32_t word) {
        // Tested before the subtraction because SP is unsigned and would wrap to a huge offset.
        if (r_.SP < 4) Fault("Stack Overflow");
        r_.SP -= 4;
        // The copy below does not go through Writable, so the write is noted by hand; otherwise
        // the next fresh run could leave these bytes uncleared.
        NoteStackWrite(r_.SP);
        std::memcpy(stack_.data() + r_.SP, &word, 4);
      };
      for (const TArgumentWord& argument : *arguments) {
        // An argument that names a lent cell passes the cell's address; one with a negative or too
        // large cell number passes its own word.
        const bool lent = argument.Cell >= 0 && static_cast<size_t>(argument.Cell) < cells.size();
        push(lent ? cell_addresses[static_cast<size_t>(argument.Cell)] : argument.Word);
      }
      // Pushed last, these two words leave the last argument 8 bytes above SP at entry: with two
      // arguments SP starts at StackBytes - 16. An empty argument list still gets them, a null one
      // does not.
      push(0xFFFFFFFF);
      push(0xFFFFFFFF);
    }
  }
  try {
    Loop();
  } catch (...) {
    // This has to come before EndRun, which clears cells_. The host thus receives what the script
    // had stored up to the error.
    WriteBackCells(cells, cell_addresses, cells_);
    EndRun();
    throw;
  }
  WriteBackCells(cells, cell_addresses, cells_);
  // A suspended run skips EndRun because its stack and cells have already moved into the state.
  // The move below leaves suspended_ null for the next run.
  if (!suspended_) EndRun();
  return std::move(suspended_);
}

// A runner serves one run after the other: what a run leaves (the modules it knew, the
// cells lent to it, its stack) is dropped or cleared before the next starts.
void TLCPURunner::ForgetModules() {
  // An emptied region has a null base, so an old address into it faults. The step caches are left
  // alone for a later run of the same code.
  for (uint32_t slot = 0; slot < modules_.size(); ++slot) {
    regions_[kRegionFirstModule + 2 * slot] = {};
    regions_[kRegionFirstModule + 2 * slot + 1] = {};
  }
  modules_.clear();
}

void TLCPURunner::ResetForFreshRun() {
  ForgetModules();
  cells_.clear();
  regions_[kRegionHostCells] = {};
  // A fresh run sees a zero-filled stack, whatever an earlier run left in it: below the
  // lowest place the last run may have written, the stack is zero still.
  if (stack_.size() != start_.StackBytes) {
    // A run after a suspension takes this branch as well, because Suspend moved the stack away and
    // left its size 0.
    stack_.assign(start_.StackBytes, 0);
  } else if (stack_low_ < stack_.size()) {
    std::memset(stack_.data() + stack_low_, 0, stack_.size() - stack_low_);
  }
  // This must follow the clearing, which needs the last run's value. The end of the stack means
  // that nothing has been written yet.
  stack_low_ = start_.StackBytes;
  regions_[kRegionStack] = {stack_.data(), static_cast<uint32_t>(stack_.size()), true};
}

// With SP at the end of the stack, no argument words and no cells, Roots has nothing to mark for
// this runner, so the collection comes last. The stack keeps its bytes and stack_low_ until the
// next fresh run clears them.
void TLCPURunner::EndRun() {
  r_.SP = static_cast<uint32_t>(stack_.size());
  argument_count_ = 0;
  native_words_ = 0;
  regions_[kRegionArguments] = {};
  // The cells were written back: no handle in them needs to stay alive.
  cells_.clear();
  regions_[kRegionHostCells] = {};
  ScriptStrings().MaybeCollect();
}

void TLCPURunner::Suspend() {
  auto state = std::make_unique<TLCSuspendState>();
  state->Registers = r_;
  state->Stack = std::move(stack_);
  state->Cells = std::move(cells_);
  state->Modules = modules_;
  stack_.clear();
  cells_.clear();
  r_.SP = 0;
  regions_[kRegionStack] = {};
  regions_[kRegionHostCells] = {};
  suspended_ = std::move(state);
}

// ---- Native calls ------------------------------------------------------------------------------

void TLCPURunner::Unbound(uint32_t code_offset) const {
  const TFixup* fixup = r_.Module->FixupAt(code_offset);
  Fault(Translate("The native is not bound") + ": " +
        (fixup ? fixup->Name : std::string("(no fixup at this place)")));
}

// A native's word is its table index plus one, and 0 means unbound. The causes are tested in turn
// for the message that fits, and each path ends in a Fault.
void TLCPURunner::NoNative(uint32_t native_word, uint32_t code_offset) const {
  if (native_word == 0) Unbound(code_offset);
  const uint32_t index = native_word - 1;
  if (index >= NativeTableSize()) Fault("Native index out of range");
  Fault(Translate("The native is not registered") + ": " + NativeName(index));
}

// The results of kinds other than an integer word and a string.
void TLCPURunner::StoreNativeResult(TLCNativeCall& call, int kind, uint32_t result) {
  const int64_t i = call.IntResult();
  const double f = call.FloatResult();
  // A case writes just the width of its kind, so the bytes next to the result stay as they are.
  // Integers keep their low bits: 300 stored as one byte becomes 44.
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 10: {
      const auto v = static_cast<uint8_t>(i);
      std::memcpy(Writable(result, 1), &v, 1);
      break;
    }
    case 3:
    case 4: {
      const auto v = static_cast<uint16_t>(i);
      std::memcpy(Writable(result, 2), &v, 2);
      break;
    }
    case 5:
    case 12:
    case 13: {
      const auto v = static_cast<uint32_t>(i);
      std::memcpy(Writable(result, 4), &v, 4);
      break;
    }
    case 6: {
      const auto v = static_cast<float>(f);
      std::memcpy(Writable(result, 4), &v, 4);
      break;
    }
    case 7:
      std::memcpy(Writable(result, 8), &f, 8);
      break;
    case 8: {
      const TExtendedBytes v = EncodeExtended(f);
      std::memcpy(Writable(result, 10), v.data(), 10);
      break;
    }
    case 9: {
      // NaN fails both comparisons and faults too. llround then takes halves away from zero, so
      // 2.5 becomes 3, unlike the script's ROUND.
      if (!(f > -9.2233720368547758e18 && f < 9.2233720368547758e18)) Fault("Arithmetic overflow");
      const int64_t v = std::llround(f);
      std::memcpy(Writable(result, 8), &v, 8);
      break;
    }
    default:
      Fault("Unknown result kind " + std::to_string(kind));
  }
}

// ---- Native call helpers -----------------------------------------------------------------------

void TLCNativeCall::MissingArgument(int index) const {
  runner_.Fault("The native expects more arguments (" + std::to_string(index + 1) + ")");
}

void TLCNativeCall::InvalidString() const {
  runner_.Fault("Invalid string handle");
}

TObject* TLCNativeCall::Object(int index) const {
  const uint32_t handle = Word(index);
  const TLCObjectTable& objects = ScriptObjects();
  if (!objects.Valid(handle)) runner_.Fault("Invalid object handle");
  return objects.Object(handle);
}

int32_t TLCNativeCall::IntegerAt(int index) const {
  int32_t value;
  // The argument word is itself an address here, and Readable faults unless all 4 bytes lie in its
  // region.
  std::memcpy(&value, runner_.Readable(Word(index), 4), 4);
  return value;
}

double TLCNativeCall::ExtendedAt(int index) const {
  TExtendedBytes value;
  std::memcpy(value.data(), runner_.Readable(Word(index), 10), 10);
  return DecodeExtended(value);
}

const std::string& TLCNativeCall::StringAt(int index) const {
  return runner_.StringAt(Word(index));
}

void TLCNativeCall::SetIntegerAt(int index, int32_t value) {
  std::memcpy(runner_.Writable(Word(index), 4), &value, 4);
}

void TLCNativeCall::SetExtendedAt(int index, double value) {
  const TExtendedBytes bytes = EncodeExtended(value);
  std::memcpy(runner_.Writable(Word(index), 10), bytes.data(), 10);
}

void TLCNativeCall::SetStringAt(int index, const std::string& value) {
  runner_.SetStringAt(Word(index), value);
}

void TLCNativeCall::SetObjectResult(TObject* object) {
  // The script receives a table handle instead of the pointer; Object turns such a handle back and
  // faults on an invalid one.
  SetResult(static_cast<int64_t>(ScriptObjects().Handle(object)));
}

}  // namespace lumo
