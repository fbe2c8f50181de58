// Decoding a module's code into steps: each instruction's handler and operands, read and
// checked once when the run first reaches it, and kept with the runner while the module's
// code stays the same. Address operands are packed into one word; their checks that
// depend on the run (frame and stack displacements, the size of a region, imports) stay
// with the run, in ResolveOperand.
#include <algorithm>
#include <cstring>

#include "script/LcRunner.h"

namespace lumo {

namespace {

// Unfolds an unsigned word into a signed displacement: 0, 1, 2, 3 become 0, -1, 1, -2. The sum is
// done in 64 bits because v + 1 would wrap to 0 for the largest odd word, which has to give -2^31.
int64_t ZigZag(uint32_t v) {
  return (v & 1) ? -((int64_t{v} + 1) / 2) : int64_t{v} / 2;
}

bool IsIntegerCompare(uint8_t op) {
  return op >= 39 && op <= 44;
}

}  // namespace

// Keeps the slot's steps only while both the module pointer and a full copy of its code match, so
// code changed in place also discards them. Growing caches_ can move its elements, so a TStepCache
// reference must not be held across this call.
void TLCPURunner::PrepareSteps(uint32_t slot, TLCPUModule* module) {
  if (caches_.size() <= slot) caches_.resize(slot + 1);
  TStepCache& cache = caches_[slot];
  if (cache.Module == module && cache.CodeCopy == module->Code) return;
  cache.Module = module;
  cache.CodeCopy = module->Code;
  // The one extra step stands at position Code.size(), so running past the last instruction lands
  // on kFormOffEnd instead of outside the vector.
  cache.Steps.assign(module->Code.size() + 1, TStep{});
  cache.Steps.back().Form = kFormOffEnd;
  // Wide operands are found by index from the steps just dropped, so both lists have to be emptied
  // together.
  cache.Wide.clear();
}

// Never faults: a bad address becomes a kind that faults in ResolveOperand, so code that is
// decoded but not run does no harm. A small offset in the module's own region is stored as itself
// with kind 0, which lets TryFuse recognise globals by a plain comparison.
uint32_t TLCPURunner::PackAddress(const TWideOperand& operand) {
  if (operand.Mode == kModeTruncated) return kOperandTruncated << kOperandKindShift;
  if (operand.Mode == 2) {
    return operand.Base < kMaxRegionSize ? operand.Base : kOperandInvalid << kOperandKindShift;
  }
  if (operand.Mode < 2) {
    const int64_t delta = ZigZag(operand.Base);
    // The bias keeps the stored displacement non-negative: Base 3 unfolds to -2 and is stored as
    // kOperandBias - 2. Displacements outside this range go to the wide list with the import
    // addresses.
    if (delta >= -kOperandBias && delta < kOperandBias) {
      const uint32_t kind = operand.Mode == 0 ? kOperandFrame : kOperandStack;
      return kind << kOperandKindShift | static_cast<uint32_t>(delta + kOperandBias);
    }
  }
  std::vector<TWideOperand>& wide = caches_[slot_].Wide;
  wide.push_back(operand);
  return kOperandWide << kOperandKindShift | static_cast<uint32_t>(wide.size() - 1);
}

uint32_t TLCPURunner::ResolveWide(const TWideOperand& operand, uint32_t bp, uint32_t sp) {
  switch (operand.Mode) {
    case 0:
    case 1: {
      // The sum is taken in 64 bits, so a large displacement either way shows up as out of range
      // instead of wrapping to a valid offset.
      const int64_t offset = int64_t{operand.Mode == 0 ? bp : sp} + ZigZag(operand.Base);
      if (offset < 0 || offset >= kMaxRegionSize) Fault("Invalid address");
      return MakeAddress(kRegionStack, static_cast<uint32_t>(offset));
    }
    case 2:
      if (operand.Base >= kMaxRegionSize) Fault("Invalid address");
      return MakeAddress(kRegionFirstModule + 2 * slot_, operand.Base);
    case 3: {
      TLCPUModule* module = r_.Module->Import(operand.Base);
      if (!module) Fault("Invalid import index");
      // Each slot owns two consecutive region numbers, hence the factor 2. The import is looked up
      // on each resolve, as the wide operand keeps only its index.
      const uint32_t region = kRegionFirstModule + 2 * SlotOf(module);
      if (operand.Offset >= kMaxRegionSize) Fault("Invalid address");
      return MakeAddress(region, operand.Offset);
    }
    default:
      Fault("The code ends inside an instruction");
  }
}

uint32_t TLCPURunner::ResolveOperand(uint32_t word, uint32_t bp, uint32_t sp) {
  const uint32_t value = word & ((1u << kOperandKindShift) - 1);
  switch (word >> kOperandKindShift) {
    case 0:
      // Kind 0 has no kind bits set, so the whole word is already the offset.
      return MakeAddress(kRegionFirstModule + 2 * slot_, word);
    case kOperandFrame:
    case kOperandStack: {
      const int64_t offset = StackOperandOffset(word, bp, sp);
      if (offset < 0 || offset >= kMaxRegionSize) Fault("Invalid address");
      return MakeAddress(kRegionStack, static_cast<uint32_t>(offset));
    }
    case kOperandWide:
      return ResolveWide(caches_[slot_].Wide[value], bp, sp);
    case kOperandInvalid:
      Fault("Invalid address");
    default:
      Fault("The code ends inside an instruction");
  }
}

// Finds the position of one instruction inside a fused group; part 0 is the group's start. It
// follows Next, which fusing leaves alone, and not GroupNext, which skips the whole group.
uint32_t TLCPURunner::PartPosition(uint32_t position, int part) const {
  const std::vector<TStep>& steps = caches_[slot_].Steps;
  for (int i = 0; i < part; ++i) position = steps[position].Next;
  return position;
}

// Decodes one instruction without looking at its neighbours. Form may later be replaced by a fused
// form, while Single keeps the plain one, so fusing tests Single. The position must be inside the
// code.
void TLCPURunner::DecodeSingle(uint32_t position) {
  const uint8_t* code = r_.Module->Code.data();
  const auto size = static_cast<uint32_t>(r_.Module->Code.size());
  const uint8_t op = code[position];
  uint32_t at = position + 1;
  TStep step;
  step.Form = op;
  switch (op) {
    case 1:
    case 3:
    case 15:
    case 17:
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 79:
    case 80:
    case 81:
    case 138:
      step.A = PackAddress(ReadAddress(code, size, at));
      break;
    case 8:
    case 125:
    case 126:
    case 127:
    case 136:
    case 139:
    case 141:
      break;
    case 9:
    case 10:
    case 19:
    case 20:
      if (!ReadIndex(code, size, at, step.A)) step.Form = kFormTruncated;
      break;
    case 21:
      if (!ReadIndex(code, size, at, step.A)) step.Form = kFormTruncated;
      // B records whether the index in A lies inside the code, so the check is made once here.
      step.B = step.A < size;
      break;
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31: {
      // Displacements count from the byte after the opcode, not from the end of the instruction:
      // at position 10 an operand of 3 means 11 - 2 = 9. A target outside the code, including one
      // exactly at its end, leaves D at 0.
      const uint32_t base = at;
      uint32_t delta = 0;
      if (!ReadIndex(code, size, at, delta)) step.Form = kFormTruncated;
      const int64_t target = int64_t{base} + ZigZag(delta);
      step.D = target >= 0 && target < size;
      step.C = step.D ? static_cast<uint32_t>(target) : 0;
      break;
    }
    case 22:
      if (at >= size) {
        step.Form = kFormTruncated;
        break;
      }
      step.B = code[at++];
      step.A = PackAddress(ReadAddress(code, size, at));
      [[fallthrough]];
    case 23:
      // The native's word stays in the code, where binding writes it; only its place is
      // decoded.
      step.C = at;
      step.D = uint64_t{at} + 4 <= size;
      if (step.D) at += 4;
      break;
    default:
      if (op >= 33 && op <= 68) {
        step.A = PackAddress(ReadAddress(code, size, at));
      } else {
        // Operands are not read for these opcodes, so Next is merely the byte after the opcode.
        step.Form = kFormByteCode;
      }
      break;
  }
  step.Next = step.GroupNext = at;
  step.Single = step.Form;
  caches_[slot_].Steps[position] = step;
}

// pusha a; pusha b; then an integer comparison, addition or subtraction into a third
// address, or an addition or subtraction into a; a comparison into a global may go on
// with test and jz or jnz. Each instruction keeps its own step, where jumps land.
void TLCPURunner::TryFuse(uint32_t position) {
  const uint8_t* code = r_.Module->Code.data();
  const auto size = static_cast<uint32_t>(r_.Module->Code.size());
  std::vector<TStep>& steps = caches_[slot_].Steps;
  // Neighbours are decoded singly and not fused in turn. The returned pointers stay valid because
  // DecodeSingle overwrites elements of Steps but never resizes it.
  const auto decoded = [&](uint32_t at) -> const TStep* {
    if (at >= size) return nullptr;
    if (steps[at].Form == kFormUndecoded) DecodeSingle(at);
    return &steps[at];
  };
  const TStep* second = decoded(steps[position].Next);
  if (second && second->Single == 22) return TryFuseCall(position);
  if (!second || second->Single != 1) return;
  const uint32_t b = second->A;
  const TStep* third = decoded(second->Next);
  if (!third) return;
  const uint8_t op = code[second->Next];
  // Works on a copy, so any early return leaves the plain step in place. A, Next and Single carry
  // over, which is why a step that is already fused can still serve as the second push of another
  // group.
  TStep fused = steps[position];
  fused.B = b;
  fused.C = third->A;
  fused.GroupNext = third->Next;
  if (IsIntegerCompare(op)) {
    fused.Form = static_cast<uint16_t>(kFormPairCompare + (op - 39));
    // The compare is joined with test and jump only if its result goes to a global and the jump
    // target is inside the code; otherwise the group ends after the compare.
    const TStep* test = fused.C < kMaxRegionSize ? decoded(third->Next) : nullptr;
    const TStep* jump = test && test->Single == 139 ? decoded(test->Next) : nullptr;
    if (jump && (jump->Single == 25 || jump->Single == 26) && jump->D) {
      fused.Form = static_cast<uint16_t>(
          (jump->Single == 25 ? kFormPairBranchIf : kFormPairBranchUnless) + (op - 39));
      fused.D = jump->C;
      fused.GroupNext = jump->Next;
    }
  } else if (op == 72 || op == 73) {
    fused.Form = op == 72 ? kFormPairAdd : kFormPairSub;
  } else if (op == 125 || op == 126) {
    fused.Form = op == 125 ? kFormPairAddTo : kFormPairSubFrom;
  } else {
    return;
  }
  // Short forms are told by length: three opcodes in 5 bytes leave two bytes for two addresses,
  // and in 6 bytes three for three addresses. Op 41 gives kFormPairCompare + 2 and then
  // kFormShortCompare + 2.
  const uint32_t length = fused.GroupNext - position;
  if (fused.Form == kFormPairAddTo || fused.Form == kFormPairSubFrom) {
    if (length == 5)
      fused.Form = fused.Form == kFormPairAddTo ? kFormShortAddTo : kFormShortSubFrom;
  } else if (length == 6 && (fused.Form == kFormPairAdd || fused.Form == kFormPairSub)) {
    fused.Form = fused.Form == kFormPairAdd ? kFormShortAdd : kFormShortSub;
  } else if (length == 6 && fused.Form < kFormPairCompare + 6) {
    fused.Form = static_cast<uint16_t>(kFormShortCompare + (fused.Form - kFormPairCompare));
  }
  // The forms that add or subtract into a have no third address, so C must not count towards the
  // limit.
  const bool writes_third = fused.Form != kFormPairAddTo && fused.Form != kFormPairSubFrom &&
                            fused.Form != kFormShortAddTo && fused.Form != kFormShortSubFrom;
  // Any operand that is not a plain global has kind bits set and so exceeds kMaxRegionSize, which
  // lets one maximum test them all. With A 8, B 20 and C 12, Limit is 24, the end of the farthest
  // word. Pushes lists the second push first.
  const uint32_t farthest = std::max({fused.A, fused.B, writes_third ? fused.C : 0});
  if (farthest < kMaxRegionSize) {
    fused.Limit = farthest + 4;
    const uint32_t globals = MakeAddress(kRegionFirstModule + 2 * slot_, 0);
    fused.Pushes[0] = globals | fused.B;
    fused.Pushes[1] = globals | fused.A;
  }
  steps[position] = fused;
}

// pusha x; native kind, sp(0), name; pop 4: the native's result place is the word the
// push left at the top of the stack, which is x. Each instruction keeps its own step.
void TLCPURunner::TryFuseCall(uint32_t position) {
  std::vector<TStep>& steps = caches_[slot_].Steps;
  const TStep& native = steps[steps[position].Next];
  // This is the packed form of a zero displacement from sp, so comparing one word checks both kind
  // and offset.
  const uint32_t top_of_stack =
      kOperandStack << kOperandKindShift | static_cast<uint32_t>(kOperandBias);
  if (native.A != top_of_stack || !native.D) return;
  const uint32_t pop = native.Next;
  if (pop >= r_.Module->Code.size()) return;
  if (steps[pop].Form == kFormUndecoded) DecodeSingle(pop);
  if (steps[pop].Single != 9 || steps[pop].A != 4) return;
  // A still holds x from the push. D keeps the position of the pop and GroupNext goes past it.
  // Nothing is written until every check has passed.
  TStep& fused = steps[position];
  fused.Form = kFormCallNative;
  fused.B = native.B;
  fused.C = native.C;
  fused.D = pop;
  fused.GroupNext = steps[pop].Next;
}

// Decodes the instruction and, if it is a pusha, tries to fuse it with what follows. Only the
// first step of a group changes, so a jump into the middle still finds a plain step.
void TLCPURunner::DecodeStep(uint32_t position) {
  DecodeSingle(position);
  if (caches_[slot_].Steps[position].Form == 1) TryFuse(position);
}

}  // namespace lumo
