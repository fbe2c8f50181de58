// The interpreter's main loop over the checked regions of the run. Code runs as steps
// (LcRunner_steps.cpp): the instructions plain code runs most take their operands decoded,
// and two address pushes with the operation that takes them (and a test and conditional
// jump after a comparison) run as one fused step, as do an address push, the native call
// whose result goes to that address and the pop after it; the other instructions read their
// operands from the code as they run. Each instruction has one handler here. Registers
// live in locals while the loop runs and are written back before anything that may look
// at them (natives, collections, suspension, module switches).
//
// The instruction budget counts every instruction, fused or not: a fused step of N
// instructions runs only when more than N are left before the next poll, else its
// instructions run one by one, so a run stops at the exact instruction its budget allows,
// and the cancel flag is polled every kPollInterval instructions.
#include <cmath>
#include <cstring>

#include "canvas/KwDefine.h"
#include "platform/Extended.h"
#include "project/LmClass.h"
#include "script/LcRunner.h"

namespace lumo {

namespace {

// The count is a power of two, 65536, and is also the size of the slices in which the budget is
// spent. A budget of 100000 is taken as 65536 first and 34464 after the first poll; the poll that
// follows finds budget_ at 0 and ends the run.
constexpr uint32_t kPollInterval = 1u << 16;

// __extension__ keeps pedantic builds quiet about the 128-bit type, which the currency operations
// need for their intermediate products.
__extension__ using int128 = __int128;

// The ten bytes are copied out because p may have any alignment. Script extended values are
// computed as double once loaded, so arithmetic on them has no more precision than a double has.
double ToExtended(const uint8_t* p) {
  TExtendedBytes bytes;
  std::memcpy(bytes.data(), p, 10);
  return DecodeExtended(bytes);
}

void FromExtended(uint8_t* p, double value) {
  const TExtendedBytes bytes = EncodeExtended(value);
  std::memcpy(p, bytes.data(), 10);
}

// Rounds num / den to the nearest integer, halves to even; den != 0.
int128 RoundedQuotient(int128 num, int128 den) {
  // Division truncates toward zero, so rem has the sign of num and q is corrected by one step away
  // from zero where needed. 8/3 gives q = 2, rem = 2, and 4 > 3 makes it 3. For a tie the parity
  // of q decides: 5/2 stays at 2, 7/2 goes from 3 to 4, and -7/2 goes from -3 to -4.
  int128 q = num / den;
  const int128 rem = num % den;
  const int128 twice = (rem < 0 ? -rem : rem) * 2;
  const int128 absden = den < 0 ? -den : den;
  const bool negative = (num < 0) != (den < 0);
  if (twice > absden || (twice == absden && (q % 2 != 0))) q += negative ? -1 : 1;
  return q;
}

// The six relations follow the order of the comparison opcodes, so a caller gets which from the
// distance to the first opcode of its group. The same code serves bytes, integers, doubles and
// strings; with a NaN only the second relation holds.
template <class T>
bool Relation(int which, const T& l, const T& r) {
  switch (which) {
    case 0:
      return l == r;
    case 1:
      return l != r;
    case 2:
      return l < r;
    case 3:
      return l > r;
    case 4:
      return l <= r;
    default:
      return l >= r;
  }
}

}  // namespace

// Every handler ends with its own dispatch of the next step, so that the branch to the
// next handler is predicted per instruction rather than at one place.
// Steps do not keep co or the instruction's position up to date: the position is that of
// step, and is written where something may fault.
#define STEP_TO(position)      \
  do {                         \
    step = steps + (position); \
    goto* forms[step->Form];   \
  } while (0)
#define STEP_DISPATCH STEP_TO(co)
// Steps are indexed by code position, one entry for each byte, so the distance from the start of
// the table is the position of the instruction in the code. This holds only while step and steps
// belong to the same module: after a module switch, or after a native that changed the code, HERE
// means nothing until the next dispatch.
#define HERE static_cast<uint32_t>(step - steps)
// After an instruction that read its operands from the code: co may be anywhere.
#define LUMO_DISPATCH                               \
  do {                                              \
    if (co >= code_size_) {                         \
      instruction_start_ = co;                      \
      fault_here("Code position outside the code"); \
    }                                               \
    STEP_DISPATCH;                                  \
  } while (0)
// The countdown comes after the work of the instruction, and co must already hold the position
// where the run goes on, since the poll writes it back and dispatches from it.
#define LUMO_NEXT               \
  do {                          \
    if (--poll == 0) goto poll; \
    LUMO_DISPATCH;              \
  } while (0)
// After a decoded instruction: position is one of the code or the one past its end. A
// poll that ends the run names the instruction that ran last.
#define STEP_NEXT_AT(position)   \
  do {                           \
    if (--poll == 0) {           \
      co = (position);           \
      instruction_start_ = HERE; \
      goto poll;                 \
    }                            \
    STEP_TO(position);           \
  } while (0)
// Next is the position after the instruction with its operands, so decoded handlers need not touch
// co at all.
#define STEP_NEXT STEP_NEXT_AT(step->Next)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

void TLCPURunner::Loop() {
  uint32_t sp = r_.SP;
  uint32_t bp = r_.BP;
  uint32_t co = static_cast<uint32_t>(r_.CO);
  // StackTop is read once and kept for the whole loop. The stack grows down from it: pushes are
  // limited by offset 0 and pops by top.
  const uint32_t top = r_.StackTop;
  uint8_t* const stack = stack_.data();
  const uint32_t stack_size = regions_[kRegionStack].Size;
  constexpr uint32_t stack_base = MakeAddress(kRegionStack, 0);
  // code and code_size serve the instructions that read their operands as they run.
  const uint8_t* code = code_;
  uint32_t code_size = code_size_;
  const TStep* steps = nullptr;
  const TStep* step = nullptr;
  uint8_t* globals = nullptr;
  uint32_t globals_size = 0;
  uint32_t globals_base = 0;
  // budget_ is charged for the whole slice in advance and holds only what lies beyond the current
  // one. The poll therefore takes a budget_ of 0 to mean that the slice just finished was the
  // last.
  const auto first_poll = static_cast<int64_t>(budget_ < kPollInterval ? budget_ : kPollInterval);
  budget_ -= static_cast<uint64_t>(first_poll);
  // Instructions left before the next poll. Every step counts down here, so the count is
  // kept in a callee-saved register on x86-64 (only where it lives changes, not what it
  // holds): spilled, each step would load and store it through memory.
#if defined(__x86_64__)
  register int64_t poll asm("r15") = first_poll;
#else
  int64_t poll = first_poll;
#endif
  uint8_t op = 0;

  // Faults leave the registers alone: the run ends, and Fault needs only the position.
  const auto fault_here = [this](const char* message) __attribute__((noinline, cold, noreturn)) {
    // The fault lambdas are kept out of line and marked cold so that the many checks cost the
    // handlers only a compare and a branch. This one leaves instruction_start_ as it is, so the
    // handler must have set it beforehand.
    Fault(message);
  };
  const auto fault_at = [this](uint32_t position, const char* message)
      __attribute__((noinline, cold, noreturn)) {
    instruction_start_ = position;
    Fault(message);
  };
    // A fault of the instruction that runs.
#define fault(message) fault_at(HERE, (message))
  // A fault of the part-th instruction of the fused group at position.
  const auto fault_part = [this](uint32_t position, int part, const char* message)
      __attribute__((noinline, cold, noreturn)) {
    // PartPosition turns the position of the group and the number of the instruction in it into
    // that instruction's own position, so a fault is reported where it would be if the
    // instructions ran one by one.
    instruction_start_ = PartPosition(position, part);
    Fault(message);
  };
    // The operations that read or change the registers are macros, not lambdas: a lambda
    // that captures a register by reference keeps it in memory for the whole loop.
#define sync()                        \
  do {                                \
    r_.SP = sp;                       \
    r_.BP = bp;                       \
    r_.CO = static_cast<int32_t>(co); \
  } while (0)
// Each module slot owns two neighbouring regions: globals at kRegionFirstModule + 2 * slot_ and
// code at the one after. Run this after anything that may change slot_, the region table or the
// steps, or the loop goes on with the globals and steps of the former module. It leaves step
// alone, which then still points into the old table.
#define module_locals()                                      \
  do {                                                       \
    const uint32_t region_ = kRegionFirstModule + 2 * slot_; \
    globals_base = MakeAddress(region_, 0);                  \
    globals = regions_[region_].Base;                        \
    globals_size = regions_[region_].Size;                   \
    steps = caches_[slot_].Steps.data();                     \
  } while (0)
    // ---- Operands read from the code as the instruction runs ----
#define byte()                                                         \
  ({                                                                   \
    if (co >= code_size) fault("The code ends inside an instruction"); \
    code[co++];                                                        \
  })
// Reading an operand moves co forward, so a handler must read its operands in the order in which
// the code holds them, each in its own statement where the order matters.
#define index()                                                                                \
  ({                                                                                           \
    uint32_t value_;                                                                           \
    if (!ReadIndex(code, code_size, co, value_)) fault("The code ends inside an instruction"); \
    value_;                                                                                    \
  })
// The address is resolved with sp as it is at this moment. Handlers that pop before calling this
// get a stack-relative place counted from the popped stack, so moving the call above a pop changes
// its meaning.
#define address() ResolveWide(ReadAddress(code, code_size, co), bp, sp)
    // ---- Decoded operands ----
    // An address operand word of a step: an offset in the module's globals as it stands, or
    // a frame or stack place resolved here; the rarer kinds go out of line.
#define operand(w)                                                            \
  ({                                                                          \
    const uint32_t w_ = (w);                                                  \
    uint32_t place_;                                                          \
    if (w_ < kMaxRegionSize) {                                                \
      place_ = globals_base | w_;                                             \
    } else if ((w_ >> kOperandKindShift) - kOperandFrame < 2u) {              \
      const int64_t offset_ = StackOperandOffset(w_, bp, sp);                 \
      if (offset_ < 0 || offset_ >= kMaxRegionSize) fault("Invalid address"); \
      place_ = stack_base | static_cast<uint32_t>(offset_);                   \
    } else {                                                                  \
      instruction_start_ = HERE;                                              \
      place_ = ResolveOperand(w_, bp, sp);                                    \
    }                                                                         \
    place_;                                                                   \
  })
    // The same for the part-th instruction of a fused group, with the stack at sp_now.
#define part_operand(w, part, sp_now)                  \
  ({                                                   \
    const uint32_t w_ = (w);                           \
    uint32_t a_;                                       \
    if (w_ < kMaxRegionSize) {                         \
      a_ = globals_base | w_;                          \
    } else {                                           \
      instruction_start_ = PartPosition(HERE, (part)); \
      a_ = ResolveOperand(w_, bp, (sp_now));           \
    }                                                  \
    a_;                                                \
  })
    // ---- Memory ----
    // A region's offsets are below 2^24, so a - base of another region is at least 2^24 (or
    // wraps to near 2^32): one unsigned comparison places an address in the globals or the
    // stack; other addresses go through the region table. part names the instruction of a
    // fused group that faults (0 outside groups).
#define at_part(a, n, writing, part)                                                \
  ({                                                                                \
    const uint32_t a_ = (a);                                                        \
    uint8_t* p_;                                                                    \
    if (uint64_t{a_ - globals_base} + (n) <= globals_size) {                        \
      p_ = globals + (a_ - globals_base);                                           \
    } else if (uint64_t{a_ - stack_base} + (n) <= stack_size) {                     \
      if (writing) NoteStackWrite(a_ - stack_base);                                 \
      p_ = stack + (a_ - stack_base);                                               \
    } else {                                                                        \
      instruction_start_ = PartPosition(HERE, (part));                              \
      p_ = (writing) ? Writable(a_, (n)) : const_cast<uint8_t*>(Readable(a_, (n))); \
    }                                                                               \
    p_;                                                                             \
  })
#define load32_part(a, part)                         \
  ({                                                 \
    uint32_t v_;                                     \
    std::memcpy(&v_, at_part(a, 4, false, part), 4); \
    v_;                                              \
  })
// The value is evaluated before the destination is looked up, so a fault in computing the value
// comes before one for the address.
#define store32_part(a, v, part)                    \
  do {                                              \
    const uint32_t v_ = (v);                        \
    std::memcpy(at_part(a, 4, true, part), &v_, 4); \
  } while (0)
#define load32(a) load32_part(a, 0)
#define store32(a, v) store32_part(a, v, 0)
#define load8(a) (*at_part(a, 1, false, 0))
#define store8_part(a, v, part) (*at_part(a, 1, true, part) = (v))
// These go through Readable and Writable without recording a position. Decoded handlers that use
// them must set instruction_start_ first; for handlers that read their operands from the code,
// byte_code has done it.
#define rd(a, n) static_cast<const uint8_t*>(Readable((a), (n)))
#define wr(a, n) Writable((a), (n))
#define ld8(a) (*rd(a, 1))
#define ld16(a)                    \
  ({                               \
    uint16_t v_;                   \
    std::memcpy(&v_, rd(a, 2), 2); \
    v_;                            \
  })
#define ld32(a) load32(a)
#define ld64(a)                    \
  ({                               \
    int64_t v_;                    \
    std::memcpy(&v_, rd(a, 8), 8); \
    v_;                            \
  })
#define ldx(a) ToExtended(rd(a, 10))
#define st8(a, v) (*wr(a, 1) = (v))
#define st16(a, v)                 \
  do {                             \
    const uint16_t v_ = (v);       \
    std::memcpy(wr(a, 2), &v_, 2); \
  } while (0)
#define st32(a, v) store32(a, v)
#define st64(a, v)                 \
  do {                             \
    const int64_t v_ = (v);        \
    std::memcpy(wr(a, 8), &v_, 8); \
  } while (0)
#define stx(a, v) FromExtended(wr(a, 10), (v))
// The word is checked against the string table before it is used or copied, because script code
// can put any number into a string variable.
#define handle_at(a)                                                \
  ({                                                                \
    const uint32_t h_ = ld32(a);                                    \
    if (!ScriptStrings().Valid(h_)) fault("Invalid string handle"); \
    h_;                                                             \
  })
#define text_at(a) ScriptStrings().Text(handle_at(a))
    // Making a string may collect: the stack must be seen as it is.
#define set_text(a, text)                          \
  do {                                             \
    sync();                                        \
    uint8_t* cell_ = wr((a), 4);                   \
    const uint32_t h_ = ScriptStrings().New(text); \
    std::memcpy(cell_, &h_, 4);                    \
  } while (0)
    // ---- Stack ----
#define push32(w)                        \
  do {                                   \
    const uint32_t w_ = (w);             \
    if (sp < 4) fault("Stack Overflow"); \
    sp -= 4;                             \
    NoteStackWrite(sp);                  \
    std::memcpy(stack + sp, &w_, 4);     \
  } while (0)
// The popped word stays in memory below sp. The fused groups write the same words there, so that
// memory is alike whichever way the instructions ran.
#define pop32()                                           \
  ({                                                      \
    if (uint64_t{sp} + 4 > top) fault("Stack Underflow"); \
    uint32_t w_;                                          \
    std::memcpy(&w_, stack + sp, 4);                      \
    sp += 4;                                              \
    w_;                                                   \
  })
// Space is only reserved here; the caller fills it. The noted place is the new, lowest offset.
#define push_bytes(n)                     \
  do {                                    \
    const uint32_t n_ = (n);              \
    if (n_ > sp) fault("Stack Overflow"); \
    sp -= n_;                             \
    NoteStackWrite(sp);                   \
  } while (0)
#define pop_bytes(n)                                       \
  do {                                                     \
    const uint32_t n_ = (n);                               \
    if (uint64_t{sp} + n_ > top) fault("Stack Underflow"); \
    sp += n_;                                              \
  } while (0)
// fault_here is used rather than fault because this runs right after a module switch, when step no
// longer belongs to steps. The size has to be that of the module the run goes to.
#define call_target(target, size)                               \
  do {                                                          \
    const uint32_t target_ = (target);                          \
    if (target_ >= (size)) fault_here("Jump outside the code"); \
    co = target_;                                               \
  } while (0)
// The registers are written back first because SwitchTo changes the running module. Afterwards co
// still holds the position in the old module, so every use must set it before the next dispatch.
// Save slot_ before this call if it is needed for a return.
#define switch_to(module)        \
  do {                           \
    TLCPUModule* to_ = (module); \
    sync();                      \
    SwitchTo(to_);               \
    code = code_;                \
    code_size = code_size_;      \
    module_locals();             \
  } while (0)
  const auto displaced = [&](uint32_t base, uint64_t delta) __attribute__((always_inline))
                             ->uint32_t {
    // An address is a region number in the top eight bits and an offset in the lower 24. The sum
    // is made on the offset alone, in 64 bits, and refused from kMaxRegionSize on, so a
    // displacement cannot carry into the region number and reach another region.
    const uint64_t offset = uint64_t{base & 0xFFFFFF} + delta;
    if (offset >= kMaxRegionSize) fault_here("Invalid address");
    return (base & 0xFF000000u) | static_cast<uint32_t>(offset);
  };
  const auto module_of_slot = [&](uint32_t word) __attribute__((always_inline))->TLCPUModule* {
    // The word comes from the script's stack, where the script may have written anything, so it is
    // checked before it selects a module.
    if (word >= modules_.size()) fault_here("Invalid module on the stack");
    return modules_[word];
  };
  const auto import_module = [&](uint32_t m) __attribute__((always_inline))->TLCPUModule* {
    TLCPUModule* module = r_.Module->Import(m);
    if (!module) fault_here("Invalid import index");
    return module;
  };

  // forms holds the handler of every step form; targets the handlers of the instructions
  // that read their operands as they run.
  static void* forms[kFormCount];
  static void* targets[256];
  static bool tables_ready = false;
  // Label addresses can be taken only inside the function that holds the labels, so the tables are
  // filled by the first call rather than by an initializer. The low entries of forms are indexed
  // by opcode, which is what lets a fused group fall back to forms[step->Single].
  if (!tables_ready) {
    // Every form starts out as byte_code, so an opcode without a decoded handler goes through
    // targets, and one missing there as well ends in op_default. A new instruction needs an entry
    // in one of the tables and has no effect without it.
    for (void*& form : forms) form = &&byte_code;
    forms[kFormUndecoded] = &&undecoded;
    forms[kFormOffEnd] = &&off_end;
    forms[kFormTruncated] = &&truncated;
    forms[1] = &&f_1;
    forms[3] = &&f_3;
    forms[8] = &&f_8;
    forms[9] = &&f_9;
    forms[10] = &&f_10;
    forms[15] = &&f_15;
    forms[17] = &&f_17;
    forms[19] = &&f_19;
    forms[20] = &&f_20;
    forms[21] = &&f_21;
    forms[22] = &&f_22;
    forms[23] = &&f_23;
    forms[25] = &&f_25;
    forms[26] = &&f_26;
    forms[27] = &&f_27;
    forms[28] = &&f_28;
    forms[29] = &&f_29;
    forms[30] = &&f_30;
    forms[31] = &&f_31;
    for (int compare = 33; compare <= 38; ++compare) forms[compare] = &&f_compare_bytes;
    for (int compare = 39; compare <= 44; ++compare) forms[compare] = &&f_compare_integers;
    for (int compare = 45; compare <= 50; ++compare) forms[compare] = &&f_compare_extended;
    for (int compare = 51; compare <= 56; ++compare) forms[compare] = &&f_compare_currency;
    for (int compare = 57; compare <= 62; ++compare) forms[compare] = &&f_compare_bytes;
    for (int compare = 63; compare <= 68; ++compare) forms[compare] = &&f_compare_strings;
    forms[72] = &&f_72;
    forms[73] = &&f_73;
    forms[74] = &&f_74;
    forms[75] = &&f_75;
    forms[76] = &&f_76;
    forms[77] = &&f_77;
    forms[78] = &&f_78;
    forms[79] = &&f_79;
    forms[80] = &&f_80;
    forms[81] = &&f_81;
    forms[125] = &&f_125;
    forms[126] = &&f_126;
    forms[127] = &&f_127;
    // Opcodes 136 and 141 share a handler that does nothing but count against the budget.
    forms[136] = &&f_141;
    forms[138] = &&f_138;
    forms[139] = &&f_139;
    forms[141] = &&f_141;
    forms[kFormPairCompare + 0] = &&pair_39;
    forms[kFormPairCompare + 1] = &&pair_40;
    forms[kFormPairCompare + 2] = &&pair_41;
    forms[kFormPairCompare + 3] = &&pair_42;
    forms[kFormPairCompare + 4] = &&pair_43;
    forms[kFormPairCompare + 5] = &&pair_44;
    forms[kFormPairAdd] = &&pair_72;
    forms[kFormPairSub] = &&pair_73;
    forms[kFormPairAddTo] = &&pair_125;
    forms[kFormPairSubFrom] = &&pair_126;
    forms[kFormShortAddTo] = &&short_add_to;
    forms[kFormShortSubFrom] = &&short_sub_from;
    forms[kFormShortAdd] = &&short_add;
    forms[kFormShortSub] = &&short_sub;
    forms[kFormShortCompare + 0] = &&short_39;
    forms[kFormShortCompare + 1] = &&short_40;
    forms[kFormShortCompare + 2] = &&short_41;
    forms[kFormShortCompare + 3] = &&short_42;
    forms[kFormShortCompare + 4] = &&short_43;
    forms[kFormShortCompare + 5] = &&short_44;
    forms[kFormCallNative] = &&call_native;
    forms[kFormPairBranchIf + 0] = &&branch_if_39;
    forms[kFormPairBranchIf + 1] = &&branch_if_40;
    forms[kFormPairBranchIf + 2] = &&branch_if_41;
    forms[kFormPairBranchIf + 3] = &&branch_if_42;
    forms[kFormPairBranchIf + 4] = &&branch_if_43;
    forms[kFormPairBranchIf + 5] = &&branch_if_44;
    forms[kFormPairBranchUnless + 0] = &&branch_unless_39;
    forms[kFormPairBranchUnless + 1] = &&branch_unless_40;
    forms[kFormPairBranchUnless + 2] = &&branch_unless_41;
    forms[kFormPairBranchUnless + 3] = &&branch_unless_42;
    forms[kFormPairBranchUnless + 4] = &&branch_unless_43;
    forms[kFormPairBranchUnless + 5] = &&branch_unless_44;
    for (void*& target : targets) target = &&op_default;
    targets[2] = &&op_2;
    targets[4] = &&op_4;
    targets[5] = &&op_5;
    targets[6] = &&op_6;
    targets[7] = &&op_7;
    targets[11] = &&op_11;
    targets[12] = &&op_12;
    targets[13] = &&op_13;
    targets[14] = &&op_14;
    targets[16] = &&op_16;
    targets[18] = &&op_18;
    targets[24] = &&op_24;
    targets[32] = &&op_32;
    targets[69] = &&op_69;
    targets[70] = &&op_70;
    targets[71] = &&op_71;
    targets[82] = &&op_82;
    targets[83] = &&op_83;
    targets[84] = &&op_84;
    targets[85] = &&op_85;
    targets[86] = &&op_86;
    targets[87] = &&op_87;
    targets[88] = &&op_88;
    targets[89] = &&op_89;
    targets[90] = &&op_90;
    targets[91] = &&op_91;
    targets[92] = &&op_92;
    targets[93] = &&op_93;
    targets[94] = &&op_94;
    targets[95] = &&op_95;
    targets[96] = &&op_96;
    targets[97] = &&op_97;
    targets[98] = &&op_98;
    targets[99] = &&op_99;
    targets[100] = &&op_100;
    targets[101] = &&op_101;
    targets[102] = &&op_102;
    targets[103] = &&op_103;
    targets[104] = &&op_104;
    targets[105] = &&op_105;
    targets[106] = &&op_106;
    targets[107] = &&op_107;
    targets[108] = &&op_108;
    targets[109] = &&op_109;
    targets[110] = &&op_110;
    targets[111] = &&op_111;
    targets[112] = &&op_112;
    targets[113] = &&op_113;
    targets[114] = &&op_114;
    targets[115] = &&op_115;
    targets[116] = &&op_116;
    targets[117] = &&op_117;
    targets[118] = &&op_118;
    targets[119] = &&op_119;
    targets[120] = &&op_120;
    targets[121] = &&op_121;
    targets[122] = &&op_122;
    targets[123] = &&op_123;
    targets[124] = &&op_124;
    targets[125] = &&op_125;
    targets[126] = &&op_126;
    targets[127] = &&op_127;
    targets[128] = &&op_128;
    targets[129] = &&op_129;
    targets[130] = &&op_130;
    targets[131] = &&op_131;
    targets[132] = &&op_132;
    targets[133] = &&op_133;
    targets[134] = &&op_134;
    targets[135] = &&op_135;
    targets[137] = &&op_137;
    targets[140] = &&op_140;
    tables_ready = true;
  }
  module_locals();
  // Entry goes through the same path as the end of an instruction, so the starting position is
  // checked against the code size like any jump.
  LUMO_NEXT;

// Reached with co at the next instruction and instruction_start_ at the last one. The registers
// are written back first since a collection looks at the stack. Cancellation is tested before the
// budget, so a cancelled run ends with EAbort even when its budget is used up too.
poll:
  sync();
  if (ScriptCancelRequested()) throw EAbort();
  ScriptStrings().MaybeCollect();
  if (budget_ == 0) {
    Fault("The script ran past its instruction budget (" +
          std::to_string(start_.InstructionBudget ? start_.InstructionBudget
                                                  : DefaultInstructionBudget()) +
          " instructions)");
  }
  poll = static_cast<int64_t>(budget_ < kPollInterval ? budget_ : kPollInterval);
  budget_ -= static_cast<uint64_t>(poll);
  LUMO_DISPATCH;

undecoded:
  // DecodeStep has to fill in this very entry and leave the table where it is, because step is
  // used again at once. The form is then read anew and the instruction runs; later visits go
  // straight to its handler.
  DecodeStep(HERE);
  goto* forms[step->Form];
off_end:
  fault("Code position outside the code");
truncated:
  fault("The code ends inside an instruction");
byte_code:
  // From here co runs ahead through the operands while step stays on the instruction, so fault
  // still names the start of it. code and code_size are loaded again because a native may have
  // replaced the code since they were last used.
  co = HERE;
  instruction_start_ = co;
  code = code_;
  code_size = code_size_;
  op = code[co++];
  goto* targets[op];

  // ---- Decoded instructions ----
  {
  f_1:
    // Pushes the address itself; the handler for 3 below pushes the word stored there.
    push32(operand(step->A));
    STEP_NEXT;
  f_3:
    push32(load32(operand(step->A)));
    STEP_NEXT;
  f_8:
    push32(0);
    STEP_NEXT;
  f_9:
    pop_bytes(step->A);
    STEP_NEXT;
  f_10 : {
    const uint32_t n = step->A;
    // The old bp is saved and bp then points at that saved word, with n zeroed bytes for locals
    // below it. Upwards from bp lie the saved bp, the return position, the caller's slot and the
    // arguments, which is the order in which the returns pop them. Zeroing matters because the
    // space may hold words of earlier calls, which would otherwise be taken for string handles.
    push32(bp);
    bp = sp;
    push_bytes(n);
    std::memset(stack + sp, 0, n);
    STEP_NEXT;
  }
  f_15:
    store32(operand(step->A), 0);
    STEP_NEXT;
  f_17 : {
    const uint32_t w = load32(operand(step->A));
    // Arguments collect in arguments_ over several instructions until a native is called; the
    // check comes before the store, so the array cannot be overrun.
    if (argument_count_ >= kMaxArgumentWords) fault("Too many native arguments");
    arguments_[argument_count_++] = w;
    STEP_NEXT;
  }
  // The returns: to the caller's module and position, or the end of the run.
  f_19 : {
    instruction_start_ = HERE;
    co = step->Next;
    const uint32_t n = step->A;
    // Setting sp to bp drops the locals whatever the body left on the stack. With nothing above
    // the saved bp there is no return position, so to stays -1 and the run ends. A negative
    // position also ends it, without looking at a module word.
    sp = bp;
    bp = pop32();
    int32_t to = -1;
    if (sp < top) {
      to = static_cast<int32_t>(pop32());
      if (to >= 0) {
        TLCPUModule* module = module_of_slot(pop32());
        pop_bytes(n);
        switch_to(module);
        co = static_cast<uint32_t>(to);
      }
    }
    // The run is over as well when the return has emptied the stack. step must not be used after
    // the switch above, which is why this handler ends in LUMO_NEXT and not in STEP_NEXT.
    if (to < 0 || sp >= top) goto done;
    LUMO_NEXT;
  }
  f_20 : {
    instruction_start_ = HERE;
    co = step->Next;
    const uint32_t n = step->A;
    sp = bp;
    bp = pop32();
    // Unlike the return above, this one takes the return position and the slot word as present and
    // faults on underflow when they are not. The slot word is checked only when there is a caller
    // to go back to.
    const auto to = static_cast<int32_t>(pop32());
    const uint32_t slot_word = pop32();
    pop_bytes(n);
    if (to < 0) goto done;
    switch_to(module_of_slot(slot_word));
    co = static_cast<uint32_t>(to);
    LUMO_NEXT;
  }
  f_21:
    // The slot goes first and the position on top of it, the order the returns expect. B tells
    // whether the target in A lies inside the code; testing it here, not when decoding, means a
    // bad call faults only if it is reached, and after the pushes have been checked.
    push32(slot_);
    push32(step->Next);
    if (!step->B) fault("Jump outside the code");
    STEP_NEXT_AT(step->A);
  f_22:
  f_23 : {
    instruction_start_ = HERE;
    const bool with_result = step->Single == 22;
    const int kind = with_result ? static_cast<int>(step->B) : -1;
    // The address for the result is loaded before the call, while sp is still that of the
    // instruction. Kind -1 tells CallNative that there is no result.
    const uint32_t result = with_result ? load32(operand(step->A)) : 0;
    if (!step->D) fault("The code ends inside an instruction");
    uint32_t native;
    std::memcpy(&native, code_ + step->C, 4);
    co = step->Next;
    // The native sees the registers with co already past the call. sp and bp are not read back
    // afterwards, so a change the native made to r_.SP or r_.BP would be overwritten by the next
    // sync.
    sync();
    CallNative(native, step->C, kind, result);
    // A native that replaced the running module's code leaves steps of the old code: the
    // run goes on in the new one, checked as any jump.
    if (r_.Module->Code.data() != code_ || r_.Module->Code.size() != code_size_) RefreshCode();
    module_locals();
    LUMO_NEXT;
  }
#define JUMP_IF(condition)                        \
  do {                                            \
    const int8_t f = r_.Flag;                     \
    if (!(condition)) STEP_NEXT;                  \
    if (!step->D) fault("Jump outside the code"); \
    STEP_NEXT_AT(step->C);                        \
  } while (0)
  f_25:
    JUMP_IF(f == 0);
  f_26:
    JUMP_IF(f != 0);
  f_27:
    JUMP_IF(f < 0);
  f_28:
    JUMP_IF(f <= 0);
  f_29:
    JUMP_IF(f > 0);
  f_30:
    JUMP_IF(f >= 0);
  f_31:
    JUMP_IF(((void)f, true));
#undef JUMP_IF
    // The comparisons pop two addresses and push the address of the boolean they write.
#define COMPARE(load, type)                                                             \
  do {                                                                                  \
    instruction_start_ = HERE;                                                          \
    const uint32_t right = pop32();                                                     \
    const uint32_t left = pop32();                                                      \
    const uint32_t d = operand(step->A);                                                \
    push32(d);                                                                          \
    const int which = (step->Single - 33) % 6;                                          \
    const bool holds =                                                                  \
        Relation(which, static_cast<type>(load(left)), static_cast<type>(load(right))); \
    store8_part(d, holds ? 1 : 0, 0);                                                   \
    STEP_NEXT;                                                                          \
  } while (0)
  f_compare_bytes:
    COMPARE(load8, uint8_t);
  f_compare_integers:
    COMPARE(load32, int32_t);
  f_compare_extended:
    COMPARE(ldx, double);
  f_compare_currency:
    COMPARE(ld64, int64_t);
  f_compare_strings : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = operand(step->A);
    push32(d);
    const bool holds = Relation(step->Single - 63, text_at(left), text_at(right));
    store8_part(d, holds ? 1 : 0, 0);
    STEP_NEXT;
  }
#undef COMPARE
  // The integer operations pop two addresses and push the address of the result.
#define BINARY(expression)               \
  do {                                   \
    const uint32_t right = pop32();      \
    const uint32_t left = pop32();       \
    const uint32_t d = operand(step->A); \
    push32(d);                           \
    const uint32_t l = load32(left);     \
    const uint32_t r = load32(right);    \
    store32(d, (expression));            \
    STEP_NEXT;                           \
  } while (0)
  f_72:
    // The integer arithmetic is done on unsigned words, so overflow wraps around instead of being
    // undefined; the low 32 bits are the same for signed operands.
    BINARY(l + r);
  f_73:
    BINARY(l - r);
  f_74:
    BINARY(l * r);
  f_75:
  f_76 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = operand(step->A);
    push32(d);
    const auto l = static_cast<int32_t>(load32(left));
    const auto r = static_cast<int32_t>(load32(right));
    if (r == 0) fault("Division by zero");
    uint32_t v = 0;
    // The lowest integer divided by -1 has no 32-bit result, and C++ leaves both / and % undefined
    // for it. The quotient is reported as an overflow, the remainder is 0. Otherwise both truncate
    // toward zero: -7 and 2 give -3 and -1.
    if (l == INT32_MIN && r == -1) {
      if (step->Single == 75) fault("Arithmetic overflow");
    } else {
      v = static_cast<uint32_t>(step->Single == 75 ? l / r : l % r);
    }
    store32(d, v);
    STEP_NEXT;
  }
  f_77:
    BINARY(l | r);
  f_78:
    BINARY(l ^ r);
  f_79:
    BINARY(l & r);
  f_80:
    // The mask keeps the count in 0 to 31, as C++ leaves larger shifts undefined; a count of 33
    // shifts by 1. The right shift below fills with zeros since l is unsigned.
    BINARY(l << (r & 31));
  f_81:
    BINARY(l >> (r & 31));
#undef BINARY
    // In place: pop the address of the right operand, then the target's.
#define IN_PLACE(expression)           \
  do {                                 \
    const uint32_t right = pop32();    \
    const uint32_t target = pop32();   \
    const uint32_t l = load32(target); \
    const uint32_t r = load32(right);  \
    store32(target, (expression));     \
    STEP_NEXT;                         \
  } while (0)
  f_125:
    IN_PLACE(l + r);
  f_126:
    IN_PLACE(l - r);
  f_127:
    IN_PLACE(l * r);
#undef IN_PLACE
  f_141:
    STEP_NEXT;
  f_138 : {
    instruction_start_ = HERE;
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = operand(step->A);
    push32(d);
    {  // the dispatch must not leave the scope of a string
      const std::string& l = text_at(left);
      const std::string& r = text_at(right);
      // The result is built in a string of its own before set_text, because l and r refer into the
      // string table and making a new string may collect or move what they refer to.
      if (l.size() + r.size() > kMaxScriptString) fault("String too long");
      std::string joined;
      joined.reserve(l.size() + r.size());
      joined.append(l).append(r);
      set_text(d, std::move(joined));
    }
    STEP_NEXT;
  }
  f_139:
    // The flag is 0 for true and 1 for false, so a jump on f == 0 is taken when the tested boolean
    // holds.
    r_.Flag = load8(pop32()) != 0 ? 0 : 1;
    STEP_NEXT;

    // ---- Fused groups ----
    // A group of N instructions runs as one only when more than N are left before the
    // poll; else its first instruction runs alone.
#define GROUP_BUDGET(count)     \
  if ((poll -= (count)) <= 0) { \
    poll += (count);            \
    goto* forms[step->Single];  \
  }
    // pusha; pusha: the two addresses, pushed as one by one (each push checked and written,
    // the second resolved with the stack the first left); the operation after them takes
    // them from these locals rather than from the stack, which holds the same words.
#define PAIR                                                \
  const uint32_t first = operand(step->A);                  \
  if (sp < 4) fault("Stack Overflow");                      \
  const uint32_t second = part_operand(step->B, 1, sp - 4); \
  if (sp < 8) fault_part(HERE, 1, "Stack Overflow");        \
  std::memcpy(stack + sp - 4, &first, 4);                   \
  std::memcpy(stack + sp - 8, &second, 4);                  \
  NoteStackWrite(sp - 8)
    // A group of globals that fit, with room on the stack: the same pushes and operation,
    // with the checks that cannot fail left out.
#define OF_GLOBALS if (step->Limit <= globals_size && sp >= 8)
// Pushes holds both addresses ready in memory order, the second at the lower place, so a single
// copy does the two pushes.
#define GLOBAL_PUSHES                           \
  std::memcpy(stack + sp - 8, step->Pushes, 8); \
  NoteStackWrite(sp - 8)
#define global32(offset)                     \
  ({                                         \
    uint32_t v_;                             \
    std::memcpy(&v_, globals + (offset), 4); \
    v_;                                      \
  })
    // ...; a comparison into d, pushed where the first address was.
#define PAIR_COMPARE(relation)                                   \
  PAIR;                                                          \
  const uint32_t d = part_operand(step->C, 2, sp);               \
  std::memcpy(stack + sp - 4, &d, 4);                            \
  const bool holds = static_cast<int32_t>(load32_part(first, 2)) \
      relation static_cast<int32_t>(load32_part(second, 2));     \
  store8_part(d, holds ? 1 : 0, 2)
#define GLOBALS_COMPARE(relation)                                                               \
  GLOBAL_PUSHES;                                                                                \
  const uint32_t d = globals_base | step->C;                                                    \
  std::memcpy(stack + sp - 4, &d, 4);                                                           \
  const bool holds =                                                                            \
      static_cast<int32_t>(global32(step->A)) relation static_cast<int32_t>(global32(step->B)); \
  globals[step->C] = holds ? 1 : 0
// advance has to be a jump, as it separates the globals path from the general one. On balance the
// group pushes one word, the address of the result, so sp goes down by 4.
#define PAIR_BINARY(expression, advance)             \
  do {                                               \
    GROUP_BUDGET(3);                                 \
    OF_GLOBALS {                                     \
      GLOBAL_PUSHES;                                 \
      const uint32_t d = globals_base | step->C;     \
      std::memcpy(stack + sp - 4, &d, 4);            \
      sp -= 4;                                       \
      const uint32_t l = global32(step->A);          \
      const uint32_t r = global32(step->B);          \
      const uint32_t v = (expression);               \
      std::memcpy(globals + step->C, &v, 4);         \
      advance;                                       \
    }                                                \
    PAIR;                                            \
    const uint32_t d = part_operand(step->C, 2, sp); \
    std::memcpy(stack + sp - 4, &d, 4);              \
    sp -= 4;                                         \
    const uint32_t l = load32_part(first, 2);        \
    const uint32_t r = load32_part(second, 2);       \
    store32_part(d, (expression), 2);                \
    advance;                                         \
  } while (0)
// Two pushes and two pops cancel out, so sp is left alone, though both address words are still
// written below it.
#define PAIR_IN_PLACE(expression, advance)     \
  do {                                         \
    GROUP_BUDGET(3);                           \
    OF_GLOBALS {                               \
      GLOBAL_PUSHES;                           \
      const uint32_t l = global32(step->A);    \
      const uint32_t r = global32(step->B);    \
      const uint32_t v = (expression);         \
      std::memcpy(globals + step->A, &v, 4);   \
      advance;                                 \
    }                                          \
    PAIR;                                      \
    const uint32_t l = load32_part(first, 2);  \
    const uint32_t r = load32_part(second, 2); \
    store32_part(first, (expression), 2);      \
    advance;                                   \
  } while (0)
    // The comparison's boolean is a global here, so test reads back what it wrote.
#define PAIR_BRANCH(relation, taken_when)                         \
  do {                                                            \
    GROUP_BUDGET(5);                                              \
    OF_GLOBALS {                                                  \
      GLOBALS_COMPARE(relation);                                  \
      r_.Flag = holds ? 0 : 1;                                    \
      STEP_TO(holds == (taken_when) ? step->D : step->GroupNext); \
    }                                                             \
    PAIR_COMPARE(relation);                                       \
    r_.Flag = holds ? 0 : 1;                                      \
    STEP_TO(holds == (taken_when) ? step->D : step->GroupNext);   \
  } while (0)
#define PAIR_COMPARE_ONLY(relation, advance) \
  do {                                       \
    GROUP_BUDGET(3);                         \
    OF_GLOBALS {                             \
      GLOBALS_COMPARE(relation);             \
      sp -= 4;                               \
      advance;                               \
    }                                        \
    PAIR_COMPARE(relation);                  \
    sp -= 4;                                 \
    advance;                                 \
  } while (0)
  pair_39:
    PAIR_COMPARE_ONLY(==, STEP_TO(step->GroupNext));
  pair_40:
    PAIR_COMPARE_ONLY(!=, STEP_TO(step->GroupNext));
  pair_41:
    PAIR_COMPARE_ONLY(<, STEP_TO(step->GroupNext));
  pair_42:
    PAIR_COMPARE_ONLY(>, STEP_TO(step->GroupNext));
  pair_43:
    PAIR_COMPARE_ONLY(<=, STEP_TO(step->GroupNext));
  pair_44:
    PAIR_COMPARE_ONLY(>=, STEP_TO(step->GroupNext));
  pair_72:
    PAIR_BINARY(l + r, STEP_TO(step->GroupNext));
  pair_73:
    PAIR_BINARY(l - r, STEP_TO(step->GroupNext));
  pair_125:
    PAIR_IN_PLACE(l + r, STEP_TO(step->GroupNext));
  pair_126:
    PAIR_IN_PLACE(l - r, STEP_TO(step->GroupNext));
    // The shortest encodings: the next step is a fixed number of positions on.
#define STEP_AHEAD(length)   \
  do {                       \
    step += (length);        \
    goto* forms[step->Form]; \
  } while (0)
  short_add_to:
    PAIR_IN_PLACE(l + r, STEP_AHEAD(5));
  short_sub_from:
    PAIR_IN_PLACE(l - r, STEP_AHEAD(5));
  short_add:
    PAIR_BINARY(l + r, STEP_AHEAD(6));
  short_sub:
    PAIR_BINARY(l - r, STEP_AHEAD(6));
  short_39:
    PAIR_COMPARE_ONLY(==, STEP_AHEAD(6));
  short_40:
    PAIR_COMPARE_ONLY(!=, STEP_AHEAD(6));
  short_41:
    PAIR_COMPARE_ONLY(<, STEP_AHEAD(6));
  short_42:
    PAIR_COMPARE_ONLY(>, STEP_AHEAD(6));
  short_43:
    PAIR_COMPARE_ONLY(<=, STEP_AHEAD(6));
  short_44:
    PAIR_COMPARE_ONLY(>=, STEP_AHEAD(6));
#undef STEP_AHEAD
  branch_if_39:
    PAIR_BRANCH(==, true);
  branch_if_40:
    PAIR_BRANCH(!=, true);
  branch_if_41:
    PAIR_BRANCH(<, true);
  branch_if_42:
    PAIR_BRANCH(>, true);
  branch_if_43:
    PAIR_BRANCH(<=, true);
  branch_if_44:
    PAIR_BRANCH(>=, true);
  branch_unless_39:
    PAIR_BRANCH(==, false);
  branch_unless_40:
    PAIR_BRANCH(!=, false);
  branch_unless_41:
    PAIR_BRANCH(<, false);
  branch_unless_42:
    PAIR_BRANCH(>, false);
  branch_unless_43:
    PAIR_BRANCH(<=, false);
  branch_unless_44:
    PAIR_BRANCH(>=, false);
    // pusha x; native; pop 4: x is pushed as by the push, and the native writes its result
  // to x itself rather than to the place read back from the stack, which holds x.
  call_native : {
    GROUP_BUDGET(3);
    const uint32_t place = operand(step->A);
    if (sp < 4) fault("Stack Overflow");
    sp -= 4;
    NoteStackWrite(sp);
    std::memcpy(stack + sp, &place, 4);
    // In this group Next is the position of the native call and D that of the pop, so a fault
    // inside the native names the call, and the registers it sees point at the pop.
    instruction_start_ = step->Next;
    uint32_t native;
    std::memcpy(&native, code_ + step->C, 4);
    co = step->D;
    sync();
    CallNative(native, step->C, static_cast<int>(step->B), place);
    if (r_.Module->Code.data() != code_ || r_.Module->Code.size() != code_size_) {
      // The pop is not run from the old code: the run goes on in the new one, with the
      // budget of the pop given back.
      RefreshCode();
      module_locals();
      // The group was charged for three instructions but only the push and the call have run. co
      // still holds the position of the pop, and LUMO_DISPATCH checks it against the size of the
      // new code.
      ++poll;
      LUMO_DISPATCH;
    }
    module_locals();
    // The pop's own check, reported at the pop's position. step may still be read here because the
    // test above has shown that the code is the same one.
    if (uint64_t{sp} + 4 > top) fault_at(step->D, "Stack Underflow");
    sp += 4;
    STEP_TO(step->GroupNext);
  }
#undef PAIR_COMPARE_ONLY
#undef PAIR_BRANCH
#undef PAIR_IN_PLACE
#undef PAIR_BINARY
#undef GLOBALS_COMPARE
#undef PAIR_COMPARE
#undef global32
#undef GLOBAL_PUSHES
#undef OF_GLOBALS
#undef PAIR
#undef GROUP_BUDGET
  }

  // ---- Instructions that read their operands as they run ----
  {
  op_2 : {
    // Slips an address in beneath the top word. The address is resolved while that word is off the
    // stack.
    const uint32_t w = pop32();
    push32(address());
    push32(w);
    LUMO_NEXT;
  }
  op_4 : {
    const uint32_t n = index();
    const uint8_t* from = rd(address(), n);
    // The source is checked before sp moves. memmove is needed because the source may itself be on
    // the stack and overlap the space just reserved.
    push_bytes(n);
    std::memmove(stack + sp, from, n);
    LUMO_NEXT;
  }
  op_5 : {
    const uint32_t n = index();
    if (uint64_t{co} + n > code_size) fault("The code ends inside an instruction");
    // The n bytes stay in the code, and the script gets their address in the module's code region.
    // co then skips them so they are not run as instructions.
    push32(MakeAddress(kRegionFirstModule + 2 * slot_ + 1, co));
    co += n;
    LUMO_NEXT;
  }
  op_6:
  op_7 : {
    const uint32_t w = op == 7 ? pop32() : 0;
    const uint32_t n = index();
    const uint32_t a = address();
    if (uint64_t{co} + n > code_size) fault("The code ends inside an instruction");
    const char* text = reinterpret_cast<const char*>(code + co);
    // The text ends at its first zero byte or after n bytes, whichever comes first, so it needs no
    // terminator. Opcode 7 lifts the top word off first and puts it back last, leaving the
    // string's address beneath it.
    set_text(a, std::string(text, strnlen(text, n)));
    push32(a);
    co += n;
    if (op == 7) push32(w);
    LUMO_NEXT;
  }
  op_11 : {
    const uint32_t n = index();
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    // a1 holds the address of the source, not the data, so it is followed once. Source and
    // destination are both checked for n bytes before anything is copied.
    const uint8_t* from = rd(ld32(a1), n);
    std::memmove(wr(a2, n), from, n);
    LUMO_NEXT;
  }
  op_12 : {
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    // Only the handle is copied, so both variables then name the same string.
    st32(a2, handle_at(ld32(a1)));
    LUMO_NEXT;
  }
  op_13 : {
    const uint32_t n = index();
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    const uint32_t k = index();
    const uint32_t p = ld32(a1);
    // A stored address of 0 selects the n bytes at position k of the module's own code as the
    // default value.
    const uint8_t* from =
        p != 0 ? rd(p, n) : rd(MakeAddress(kRegionFirstModule + 2 * slot_ + 1, k), n);
    std::memmove(wr(a2, n), from, n);
    LUMO_NEXT;
  }
  op_14 : {
    // Pushes four bytes, then assigns the string at a2 from the string at the address
    // stored at a1, or from the text at a3 when that address is nil.
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    const uint32_t a3 = address();
    push32(0);
    const uint32_t p = ld32(a1);
    if (p != 0) {
      st32(a2, handle_at(p));
    } else {
      // The length of the text is not known, so the search for its end is limited to what is left
      // of the region. A text without a zero byte ends with the region instead of reading past it.
      const TRegion& region = regions_[a3 >> 24];
      const uint32_t offset = a3 & 0xFFFFFF;
      if (!region.Base || offset >= region.Size) fault("Invalid address");
      const char* text = reinterpret_cast<const char*>(region.Base + offset);
      set_text(a2, std::string(text, strnlen(text, region.Size - offset)));
    }
    LUMO_NEXT;
  }
  op_16 : {
    const uint32_t a = address();
    const uint32_t m = index();
    const uint32_t t = index();
    TLCPUModule* module = import_module(m);
    const TBaseType* type = module->Scope.Types.Type(t);
    if (!type) fault("Invalid type");
    {  // the dispatch must not leave the scope of the vector
      std::vector<uint32_t> offsets;
      try {
        // The type lists where its string handles lie, and each one is set to 0. This lets a whole
        // record or array be prepared with one instruction. A failure to work out the offsets
        // becomes a fault of the script at this instruction.
        type->StringOffsets(*module, 0, offsets);
      } catch (const ELumoException& e) {
        sync();
        Fault(e.what());
      }
      for (uint32_t offset : offsets) st32(displaced(a, offset), 0);
    }
    LUMO_NEXT;
  }
  op_18 : {
    const uint32_t a = address();
    const uint32_t n = index();
    const uint32_t p = ld32(a);
    const uint32_t words = n / 4 + (n % 4 ? 1 : 0);
    if (argument_count_ + words > static_cast<uint32_t>(kMaxArgumentWords)) {
      fault("Too many native arguments");
    }
    // The whole source is checked before any word is added. Words then go in from the highest
    // address down: for n = 10 that makes three words, first the two bytes at p + 8 padded with
    // zeros, then the words at p + 4 and p.
    rd(p, n);
    if (n % 4) {
      uint32_t w = 0;
      std::memcpy(&w, rd(displaced(p, n - n % 4), n % 4), n % 4);
      arguments_[argument_count_++] = w;
    }
    for (uint32_t i = n / 4; i-- > 0;) arguments_[argument_count_++] = ld32(displaced(p, 4 * i));
    LUMO_NEXT;
  }
  op_24 : {
    const uint32_t m = index();
    const uint32_t n = index();
    TLCPUModule* module = import_module(m);
    // The caller's slot and return position must be pushed before the switch, which changes slot_.
    // The target is then checked against the size of the imported module's code.
    push32(slot_);
    push32(co);
    switch_to(module);
    call_target(n, code_size);
    LUMO_NEXT;
  }
  op_32 : {
    const uint32_t m = index();
    const uint32_t n = index();
    // A jump into another module without a return address: a return there goes back to whoever
    // called the current code.
    switch_to(import_module(m));
    call_target(n, code_size);
    LUMO_NEXT;
  }
  op_69:
  op_70:
  op_71 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = address();
    push32(d);
    const uint8_t l = ld8(left), r = ld8(right);
    st8(d, op == 69 ? (l || r) : op == 70 ? (l ^ r) : (l && r));
    LUMO_NEXT;
  }
  op_82:
  op_83:
  op_84:
  op_85 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = address();
    push32(d);
    const double l = ldx(left), r = ldx(right);
    // Division by zero is no fault here; it gives an infinity or a NaN as usual for doubles.
    stx(d, op == 82 ? l + r : op == 83 ? l - r : op == 84 ? l * r : l / r);
    LUMO_NEXT;
  }
  op_86:
  op_87:
  op_88:
  op_89 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = address();
    push32(d);
    const int64_t l = ld64(left), r = ld64(right);
    int128 v;
    if (op == 86) {
      v = static_cast<int128>(l) + r;
    } else if (op == 87) {
      v = static_cast<int128>(l) - r;
    } else if (op == 88) {
      // Currency is an integer scaled by 10000, so a product carries the scale twice and one is
      // divided out: 1.5 * 2.25 is 15000 * 22500 / 10000 = 33750, or 3.375. A quotient loses the
      // scale, so the left side is multiplied first: 1 / 3 gives 100000000 / 30000 = 3333. The
      // product of two 64-bit values fits in 128 bits, so only the final result needs a range
      // check.
      v = RoundedQuotient(static_cast<int128>(l) * r, 10000);
    } else {
      if (r == 0) fault("Division by zero");
      v = RoundedQuotient(static_cast<int128>(l) * 10000, r);
    }
    if (v > INT64_MAX || v < INT64_MIN) fault("Arithmetic overflow");
    st64(d, static_cast<int64_t>(v));
    LUMO_NEXT;
  }
  op_90:
  op_91:
  op_92:
  op_93:
  op_94 : {
    const uint32_t v = pop32();
    const uint32_t d = address();
    push32(d);
    switch (op) {
      case 90:
        st8(d, ld8(d) ^ 1);
        break;
      case 91:
        st32(d, ~ld32(v));
        break;
      case 92:
        // Negating as unsigned lets the lowest integer wrap to itself without undefined behaviour;
        // the currency negation below reports that case as an overflow instead.
        st32(d, 0u - ld32(v));
        break;
      case 93:
        stx(d, -ldx(v));
        break;
      default: {
        const int64_t x = ld64(v);
        if (x == INT64_MIN) fault("Arithmetic overflow");
        st64(d, -x);
        break;
      }
    }
    LUMO_NEXT;
  }
  op_95:
  op_96:
  op_97:
  op_98:
  op_99:
  op_100:
  op_101:
  op_102:
  op_103:
  op_104:
  op_105:
  op_106:
  op_107:
  op_108:
  op_109:
  op_110:
  op_111:
  op_112:
  op_113:
  op_114:
  op_115:
  op_116 : {
    const uint32_t v = pop32();
    const uint32_t d = address();
    push32(d);
    switch (op) {
      case 95:
        // The two casts extend the sign: a byte of 255 becomes -1 here and stays 255 in the next
        // case. The 16-bit pair after it works the same way.
        st32(d, static_cast<uint32_t>(int32_t{static_cast<int8_t>(ld8(v))}));
        break;
      case 96:
        st32(d, ld8(v));
        break;
      case 97:
        st32(d, static_cast<uint32_t>(int32_t{static_cast<int16_t>(ld16(v))}));
        break;
      case 98:
        st32(d, ld16(v));
        break;
      case 99:
      case 100:
        st8(d, ld8(v));
        break;
      case 101:
      case 102:
        st16(d, ld16(v));
        break;
      case 103: {
        const auto f = static_cast<float>(static_cast<int32_t>(ld32(v)));
        std::memcpy(wr(d, 4), &f, 4);
        break;
      }
      case 104: {
        const auto f = static_cast<double>(static_cast<int32_t>(ld32(v)));
        std::memcpy(wr(d, 8), &f, 8);
        break;
      }
      case 105:
        stx(d, static_cast<int32_t>(ld32(v)));
        break;
      case 106:
        // The product is made in 64 bits, where no 32-bit integer times 10000 can overflow, so no
        // check is needed.
        st64(d, int64_t{static_cast<int32_t>(ld32(v))} * 10000);
        break;
      case 107:
        stx(d, static_cast<int8_t>(ld8(v)));
        break;
      case 108:
        stx(d, ld8(v));
        break;
      case 109:
        stx(d, static_cast<int16_t>(ld16(v)));
        break;
      case 110:
        stx(d, ld16(v));
        break;
      case 111: {
        float f;
        std::memcpy(&f, rd(v, 4), 4);
        stx(d, f);
        break;
      }
      case 112: {
        double f;
        std::memcpy(&f, rd(v, 8), 8);
        stx(d, f);
        break;
      }
      case 113:
        stx(d, static_cast<double>(ld64(v)) / 10000);
        break;
      case 114: {
        const auto f = static_cast<float>(ldx(v));
        std::memcpy(wr(d, 4), &f, 4);
        break;
      }
      case 115: {
        const double f = ldx(v);
        std::memcpy(wr(d, 8), &f, 8);
        break;
      }
      default: {
        const double x = ldx(v) * 10000;
        // The bounds are 2 to the 63rd as a double. Written as a negated range, the test also
        // catches a NaN, for which both comparisons are false; llrint has no defined result for
        // such values. Otherwise 1.23456 becomes 12345.6 and is stored as 12346.
        if (!(x > -9.2233720368547758e18 && x < 9.2233720368547758e18)) {
          fault("Arithmetic overflow");
        }
        st64(d, std::llrint(x));
        break;
      }
    }
    LUMO_NEXT;
  }
  op_117 : {
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    const char c = static_cast<char>(ld8(ld32(a1)));
    set_text(a2, std::string(1, c));
    LUMO_NEXT;
  }
  op_118 : {
    const uint32_t v = pop32();
    const uint8_t from = byte();
    const uint8_t to = byte();
    const uint32_t d = address();
    push32(d);
    int32_t i = 0;
    double x = 0;
    // Two conversions in one, named by the opcodes that do them singly. The integer sources 95 to
    // 98 fill i, which targets 99 to 104 and 106 read; the sources 107 to 113 fill x, which
    // targets 114 to 116 read. The two codes must therefore come from the same half.
    switch (from) {
      case 95:
        i = static_cast<int8_t>(ld8(v));
        break;
      case 96:
        i = ld8(v);
        break;
      case 97:
        i = static_cast<int16_t>(ld16(v));
        break;
      case 98:
        i = ld16(v);
        break;
      case 107:
        x = static_cast<int8_t>(ld8(v));
        break;
      case 108:
        x = ld8(v);
        break;
      case 109:
        x = static_cast<int16_t>(ld16(v));
        break;
      case 110:
        x = ld16(v);
        break;
      case 111: {
        float f;
        std::memcpy(&f, rd(v, 4), 4);
        x = f;
        break;
      }
      case 112:
        std::memcpy(&x, rd(v, 8), 8);
        break;
      case 113:
        x = static_cast<double>(ld64(v)) / 10000;
        break;
      default:
        break;
    }
    switch (to) {
      case 99:
      case 100:
        st8(d, static_cast<uint8_t>(i));
        break;
      case 101:
      case 102:
        st16(d, static_cast<uint16_t>(i));
        break;
      case 103: {
        const auto f = static_cast<float>(i);
        std::memcpy(wr(d, 4), &f, 4);
        break;
      }
      case 104: {
        const auto f = static_cast<double>(i);
        std::memcpy(wr(d, 8), &f, 8);
        break;
      }
      case 106:
        st64(d, int64_t{i} * 10000);
        break;
      case 114: {
        const auto f = static_cast<float>(x);
        std::memcpy(wr(d, 4), &f, 4);
        break;
      }
      case 115:
        std::memcpy(wr(d, 8), &x, 8);
        break;
      case 116: {
        const double c = x * 10000;
        if (!(c > -9.2233720368547758e18 && c < 9.2233720368547758e18)) {
          fault("Arithmetic overflow");
        }
        st64(d, std::llrint(c));
        break;
      }
      default:
        break;
    }
    LUMO_NEXT;
  }
  op_119:
  op_120:
  op_121:
  op_122:
  op_123:
  op_124 : {
    const uint32_t first = pop32();
    const uint32_t second = pop32();
    // The source address is normally on top with the destination beneath it; 121 and 124 have them
    // the other way round. 119 to 121 copy n bytes, 122 to 124 a checked string handle, and all
    // but 119 and 122 leave the destination's address on the stack.
    const bool reversed = op == 121 || op == 124;
    const uint32_t source = reversed ? second : first;
    const uint32_t dest = reversed ? first : second;
    if (op <= 121) {
      const uint32_t n = index();
      const uint8_t* from = rd(source, n);
      std::memmove(wr(dest, n), from, n);
    } else {
      st32(dest, handle_at(source));
    }
    if (op != 119 && op != 122) push32(dest);
    LUMO_NEXT;
  }
  op_125:
  op_126:
  op_127:
  op_128:
  op_129:
  op_130:
  op_131:
  op_132:
  op_133:
  op_134:
  op_135 : {
    const uint32_t right = pop32();
    const uint32_t target = pop32();
    // The opcodes run in blocks by type: 32-bit integers up to 127, extended up to 131, then
    // currency, with the same scaling, rounding and range check as the operations that push a
    // result. The target is written only after the checks, so a fault leaves it unchanged.
    if (op <= 127) {
      const uint32_t l = ld32(target), r = ld32(right);
      st32(target, op == 125 ? l + r : op == 126 ? l - r : l * r);
    } else if (op <= 131) {
      const double l = ldx(target), r = ldx(right);
      stx(target, op == 128 ? l + r : op == 129 ? l - r : op == 130 ? l * r : l / r);
    } else {
      const int64_t l = ld64(target), r = ld64(right);
      int128 v;
      if (op == 132) {
        v = static_cast<int128>(l) + r;
      } else if (op == 133) {
        v = static_cast<int128>(l) - r;
      } else if (op == 134) {
        v = RoundedQuotient(static_cast<int128>(l) * r, 10000);
      } else {
        if (r == 0) fault("Division by zero");
        v = RoundedQuotient(static_cast<int128>(l) * 10000, r);
      }
      if (v > INT64_MAX || v < INT64_MIN) fault("Arithmetic overflow");
      st64(target, static_cast<int64_t>(v));
    }
    LUMO_NEXT;
  }
  op_137:
    goto done;
  op_140:
    // co is already past the instruction, so the saved position is the one to go on from. The
    // handler returns directly, as the sync at done would overwrite whatever Suspend did to the
    // registers.
    sync();
    Suspend();
    return;
  op_default : {
    static const char kHex[] = "0123456789ABCDEF";
    // The opcode is shown as two hexadecimal digits, high half first: 200 gives C8.
    const std::string code{kHex[op >> 4], kHex[op & 15]};
    sync();
    Fault(FormatMessage(Translate("Cannot execute command (%s)"), code));
  }
  }

done:
  // The normal end of a run leaves the final registers in r_, where later code can read them.
  sync();
}

#pragma GCC diagnostic pop
#undef sync
#undef fault
#undef HERE
#undef STEP_TO
#undef module_locals
#undef byte
#undef index
#undef address
#undef operand
#undef part_operand
#undef at_part
#undef load32_part
#undef store32_part
#undef load32
#undef store32
#undef load8
#undef store8_part
#undef rd
#undef wr
#undef ld8
#undef ld16
#undef ld32
#undef ld64
#undef ldx
#undef st8
#undef st16
#undef st32
#undef st64
#undef stx
#undef handle_at
#undef text_at
#undef set_text
#undef push32
#undef pop32
#undef push_bytes
#undef pop_bytes
#undef call_target
#undef switch_to
#undef STEP_NEXT
#undef STEP_NEXT_AT
#undef STEP_DISPATCH
#undef LUMO_NEXT
#undef LUMO_DISPATCH

}  // namespace lumo
