// The interpreter's main loop: operand decoding and every instruction, over the checked
// regions of the run. Registers live in locals while the loop runs and are written back
// before anything that may look at them (natives, collections, suspension, faults).
#include <cmath>
#include <cstring>

#include "canvas/KwDefine.h"
#include "platform/Extended.h"
#include "project/LmClass.h"
#include "script/LcRunner.h"

namespace lumo {

namespace {

constexpr uint32_t kPollInterval = 1u << 16;

// The instructions TLCPURunner::FastLoop runs.
constexpr uint8_t kFastOps[] = {1,  3,  8,  9,  10, 15, 21,  25,  26,  27,  28,  29,  30, 31,
                                33, 34, 35, 36, 37, 38, 39,  40,  41,  42,  43,  44,  57, 58,
                                59, 60, 61, 62, 63, 64, 65,  66,  67,  68,  72,  73,  74, 75,
                                76, 77, 78, 79, 80, 81, 125, 126, 127, 136, 138, 139, 141,
                                // native calls and their arguments
                                17, 22, 23};

__extension__ using int128 = __int128;

inline int64_t ZigZag(uint32_t v) {
  return (v & 1) ? -((int64_t{v} + 1) / 2) : int64_t{v} / 2;
}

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
  int128 q = num / den;
  const int128 rem = num % den;
  const int128 twice = (rem < 0 ? -rem : rem) * 2;
  const int128 absden = den < 0 ? -den : den;
  const bool negative = (num < 0) != (den < 0);
  if (twice > absden || (twice == absden && (q % 2 != 0))) q += negative ? -1 : 1;
  return q;
}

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

// Every handler ends with its own dispatch of the next instruction (LUMO_NEXT), so that
// the branch to the next handler is predicted per instruction rather than at one place.
#define LUMO_DISPATCH                  \
  do {                                 \
    instruction_start_ = co;           \
    if (co >= code_size) goto off_end; \
    op = code[co++];                   \
    goto* entry[op];                   \
  } while (0)
#define LUMO_NEXT               \
  do {                          \
    if (--poll == 0) goto poll; \
    LUMO_DISPATCH;              \
  } while (0)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

void TLCPURunner::Loop() {
  uint32_t sp = r_.SP;
  uint32_t bp = r_.BP;
  uint32_t co = static_cast<uint32_t>(r_.CO);
  const uint32_t top = r_.StackTop;
  uint8_t* const stack = stack_.data();
  const uint8_t* code = code_;
  uint32_t code_size = code_size_;
  uint64_t poll = budget_ < kPollInterval ? budget_ : kPollInterval;
  budget_ -= poll;

  // Faults leave the registers alone: the run ends, and Fault needs only the position.
  const auto fault = [this](const char* message) __attribute__((noinline, cold, noreturn)) {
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
#define byte()                                                         \
  ({                                                                   \
    if (co >= code_size) fault("The code ends inside an instruction"); \
    code[co++];                                                        \
  })
#define index()                                                                  \
  ({                                                                             \
    const uint8_t first_ = byte();                                               \
    uint32_t value_ = first_;                                                    \
    if (first_ >= 0x80) {                                                        \
      const int more_ = first_ < 0xC0 ? 1 : first_ < 0xE0 ? 2 : 3;               \
      value_ = first_ - (first_ < 0xC0 ? 0x80u : first_ < 0xE0 ? 0xC0u : 0xE0u); \
      if (co + static_cast<uint32_t>(more_) > code_size) {                       \
        fault("The code ends inside an instruction");                            \
      }                                                                          \
      for (int i_ = 0; i_ < more_; ++i_) value_ = value_ << 8 | code[co++];      \
    }                                                                            \
    value_;                                                                      \
  })
#define address()                                                              \
  ({                                                                           \
    const uint8_t mode_ = byte();                                              \
    uint32_t b_ = mode_ & 63;                                                  \
    if (b_ == 63) b_ = index();                                                \
    uint32_t address_;                                                         \
    if ((mode_ >> 6) == 2) {                                                   \
      address_ = in_region(kRegionFirstModule + 2 * slot_, b_);                \
    } else if ((mode_ >> 6) == 0) {                                            \
      address_ = in_region(kRegionStack, int64_t{bp} + ZigZag(b_));            \
    } else if ((mode_ >> 6) == 1) {                                            \
      address_ = in_region(kRegionStack, int64_t{sp} + ZigZag(b_));            \
    } else {                                                                   \
      const uint32_t offset_ = index();                                        \
      TLCPUModule* module_ = r_.Module->Import(b_);                            \
      if (!module_) fault("Invalid import index");                             \
      address_ = in_region(kRegionFirstModule + 2 * SlotOf(module_), offset_); \
    }                                                                          \
    address_;                                                                  \
  })
    // Making a string may collect: the stack must be seen as it is.
#define set_text(a, text)                          \
  do {                                             \
    sync();                                        \
    uint8_t* cell_ = wr((a), 4);                   \
    const uint32_t h_ = ScriptStrings().New(text); \
    std::memcpy(cell_, &h_, 4);                    \
  } while (0)
#define push32(w)                        \
  do {                                   \
    const uint32_t w_ = (w);             \
    if (sp < 4) fault("Stack Overflow"); \
    sp -= 4;                             \
    NoteStackWrite(sp);                \
    std::memcpy(stack + sp, &w_, 4);     \
  } while (0)
#define pop32()                                           \
  ({                                                      \
    if (uint64_t{sp} + 4 > top) fault("Stack Underflow"); \
    uint32_t w_;                                          \
    std::memcpy(&w_, stack + sp, 4);                      \
    sp += 4;                                              \
    w_;                                                   \
  })
#define push_bytes(n)                     \
  do {                                    \
    const uint32_t n_ = (n);              \
    if (n_ > sp) fault("Stack Overflow"); \
    sp -= n_;                             \
    NoteStackWrite(sp);                 \
  } while (0)
#define pop_bytes(n)                                       \
  do {                                                     \
    const uint32_t n_ = (n);                               \
    if (uint64_t{sp} + n_ > top) fault("Stack Underflow"); \
    sp += n_;                                              \
  } while (0)
#define jump(base, delta)                                                    \
  do {                                                                       \
    const int64_t target_ = int64_t{base} + (delta);                         \
    if (target_ < 0 || target_ >= code_size) fault("Jump outside the code"); \
    co = static_cast<uint32_t>(target_);                                     \
  } while (0)
#define call_target(target, size)                          \
  do {                                                     \
    const uint32_t target_ = (target);                     \
    if (target_ >= (size)) fault("Jump outside the code"); \
    co = target_;                                          \
  } while (0)
#define switch_to(module)        \
  do {                           \
    TLCPUModule* to_ = (module); \
    sync();                      \
    SwitchTo(to_);               \
    code = code_;                \
    code_size = code_size_;      \
  } while (0)
  // ---- Operands ----
  const auto in_region = [&](uint32_t region, int64_t offset) __attribute__((always_inline))
                             ->uint32_t {
    if (offset < 0 || offset >= kMaxRegionSize) fault("Invalid address");
    return MakeAddress(region, static_cast<uint32_t>(offset));
  };
  const auto displaced = [&](uint32_t base, uint64_t delta) __attribute__((always_inline))
                             ->uint32_t {
    const uint64_t offset = uint64_t{base & 0xFFFFFF} + delta;
    if (offset >= kMaxRegionSize) fault("Invalid address");
    return (base & 0xFF000000u) | static_cast<uint32_t>(offset);
  };
  // ---- Memory ----
  const auto rd = [&](uint32_t a, uint32_t n) __attribute__((always_inline))->const uint8_t* {
    const TRegion& region = regions_[a >> 24];
    const uint32_t offset = a & 0xFFFFFF;
    if (!region.Base || uint64_t{offset} + n > region.Size) fault("Invalid address");
    return region.Base + offset;
  };
  const auto wr = [&](uint32_t a, uint32_t n) __attribute__((always_inline))->uint8_t* {
    const TRegion& region = regions_[a >> 24];
    const uint32_t offset = a & 0xFFFFFF;
    if (!region.Base || !region.Writable || uint64_t{offset} + n > region.Size) {
      fault("Invalid address");
    }
    if ((a >> 24) == kRegionStack) NoteStackWrite(offset);
    return region.Base + offset;
  };
  const auto ld8 = [&](uint32_t a) __attribute__((always_inline)) {
    return *rd(a, 1);
  };
  const auto ld16 = [&](uint32_t a) __attribute__((always_inline)) {
    uint16_t v;
    std::memcpy(&v, rd(a, 2), 2);
    return v;
  };
  const auto ld32 = [&](uint32_t a) __attribute__((always_inline)) {
    uint32_t v;
    std::memcpy(&v, rd(a, 4), 4);
    return v;
  };
  const auto ld64 = [&](uint32_t a) __attribute__((always_inline)) {
    int64_t v;
    std::memcpy(&v, rd(a, 8), 8);
    return v;
  };
  const auto ldx = [&](uint32_t a) __attribute__((always_inline)) {
    return ToExtended(rd(a, 10));
  };
  const auto st8 = [&](uint32_t a, uint8_t v) __attribute__((always_inline)) {
    *wr(a, 1) = v;
  };
  const auto st16 = [&](uint32_t a, uint16_t v) __attribute__((always_inline)) {
    std::memcpy(wr(a, 2), &v, 2);
  };
  const auto st32 = [&](uint32_t a, uint32_t v) __attribute__((always_inline)) {
    std::memcpy(wr(a, 4), &v, 4);
  };
  const auto st64 = [&](uint32_t a, int64_t v) __attribute__((always_inline)) {
    std::memcpy(wr(a, 8), &v, 8);
  };
  const auto stx = [&](uint32_t a, double v) __attribute__((always_inline)) {
    FromExtended(wr(a, 10), v);
  };
  const auto handle_at = [&](uint32_t a) __attribute__((always_inline)) {
    const uint32_t h = ld32(a);
    if (!ScriptStrings().Valid(h)) fault("Invalid string handle");
    return h;
  };
  const auto text_at = [&](uint32_t a) __attribute__((always_inline))->const std::string& {
    return ScriptStrings().Text(handle_at(a));
  };
  // ---- Stack ----
  const auto module_of_slot = [&](uint32_t word) __attribute__((always_inline))->TLCPUModule* {
    if (word >= modules_.size()) fault("Invalid module on the stack");
    return modules_[word];
  };
  const auto import_module = [&](uint32_t m) __attribute__((always_inline))->TLCPUModule* {
    TLCPUModule* module = r_.Module->Import(m);
    if (!module) fault("Invalid import index");
    return module;
  };

  // targets holds every handler; entry, which dispatch uses, sends the instructions of
  // the fast loop there.
  static void* targets[256];
  static void* entry[256];
  static bool targets_ready = false;
  if (!targets_ready) {
    for (void*& target : targets) target = &&op_default;
    targets[1] = &&op_1;
    targets[2] = &&op_2;
    targets[3] = &&op_3;
    targets[4] = &&op_4;
    targets[5] = &&op_5;
    targets[6] = &&op_6;
    targets[7] = &&op_7;
    targets[8] = &&op_8;
    targets[9] = &&op_9;
    targets[10] = &&op_10;
    targets[11] = &&op_11;
    targets[12] = &&op_12;
    targets[13] = &&op_13;
    targets[14] = &&op_14;
    targets[15] = &&op_15;
    targets[16] = &&op_16;
    targets[17] = &&op_17;
    targets[18] = &&op_18;
    targets[19] = &&op_19;
    targets[20] = &&op_20;
    targets[21] = &&op_21;
    targets[22] = &&op_22;
    targets[23] = &&op_23;
    targets[24] = &&op_24;
    targets[25] = &&op_25;
    targets[26] = &&op_26;
    targets[27] = &&op_27;
    targets[28] = &&op_28;
    targets[29] = &&op_29;
    targets[30] = &&op_30;
    targets[31] = &&op_31;
    targets[32] = &&op_32;
    targets[33] = &&op_33;
    targets[34] = &&op_34;
    targets[35] = &&op_35;
    targets[36] = &&op_36;
    targets[37] = &&op_37;
    targets[38] = &&op_38;
    targets[39] = &&op_39;
    targets[40] = &&op_40;
    targets[41] = &&op_41;
    targets[42] = &&op_42;
    targets[43] = &&op_43;
    targets[44] = &&op_44;
    targets[45] = &&op_45;
    targets[46] = &&op_46;
    targets[47] = &&op_47;
    targets[48] = &&op_48;
    targets[49] = &&op_49;
    targets[50] = &&op_50;
    targets[51] = &&op_51;
    targets[52] = &&op_52;
    targets[53] = &&op_53;
    targets[54] = &&op_54;
    targets[55] = &&op_55;
    targets[56] = &&op_56;
    targets[57] = &&op_57;
    targets[58] = &&op_58;
    targets[59] = &&op_59;
    targets[60] = &&op_60;
    targets[61] = &&op_61;
    targets[62] = &&op_62;
    targets[63] = &&op_63;
    targets[64] = &&op_64;
    targets[65] = &&op_65;
    targets[66] = &&op_66;
    targets[67] = &&op_67;
    targets[68] = &&op_68;
    targets[69] = &&op_69;
    targets[70] = &&op_70;
    targets[71] = &&op_71;
    targets[72] = &&op_72;
    targets[73] = &&op_73;
    targets[74] = &&op_74;
    targets[75] = &&op_75;
    targets[76] = &&op_76;
    targets[77] = &&op_77;
    targets[78] = &&op_78;
    targets[79] = &&op_79;
    targets[80] = &&op_80;
    targets[81] = &&op_81;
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
    targets[136] = &&op_136;
    targets[141] = &&op_141;
    targets[137] = &&op_137;
    targets[138] = &&op_138;
    targets[139] = &&op_139;
    targets[140] = &&op_140;
    std::copy(std::begin(targets), std::end(targets), std::begin(entry));
    for (const uint8_t fast : kFastOps) entry[fast] = &&to_fast;
    targets_ready = true;
  }
  uint8_t op;
  LUMO_NEXT;

  // The fast loop runs from this instruction on; it stops before the first instruction
  // it does not run, which runs here.
to_fast:
  sync();
  r_.CO = static_cast<int32_t>(instruction_start_);
  poll = FastLoop(poll);
  sp = r_.SP;
  bp = r_.BP;
  co = static_cast<uint32_t>(r_.CO);
  if (poll == 0) goto poll;
  instruction_start_ = co;
  if (co >= code_size) goto off_end;
  op = code[co++];
  goto* targets[op];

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
  poll = budget_ < kPollInterval ? budget_ : kPollInterval;
  budget_ -= poll;
  LUMO_DISPATCH;

off_end:
  fault("Code position outside the code");

  {
  op_1:
    push32(address());
    LUMO_NEXT;
  op_2 : {
    const uint32_t w = pop32();
    push32(address());
    push32(w);
    LUMO_NEXT;
  }
  op_3:
    push32(ld32(address()));
    LUMO_NEXT;
  op_4 : {
    const uint32_t n = index();
    const uint8_t* from = rd(address(), n);
    push_bytes(n);
    std::memmove(stack + sp, from, n);
    LUMO_NEXT;
  }
  op_5 : {
    const uint32_t n = index();
    if (uint64_t{co} + n > code_size) fault("The code ends inside an instruction");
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
    set_text(a, std::string(text, strnlen(text, n)));
    push32(a);
    co += n;
    if (op == 7) push32(w);
    LUMO_NEXT;
  }
  op_8:
    push32(0);
    LUMO_NEXT;
  op_9:
    pop_bytes(index());
    LUMO_NEXT;
  op_10 : {
    const uint32_t n = index();
    push32(bp);
    bp = sp;
    push_bytes(n);
    std::memset(stack + sp, 0, n);
    LUMO_NEXT;
  }
  op_11 : {
    const uint32_t n = index();
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    const uint8_t* from = rd(ld32(a1), n);
    std::memmove(wr(a2, n), from, n);
    LUMO_NEXT;
  }
  op_12 : {
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    st32(a2, handle_at(ld32(a1)));
    LUMO_NEXT;
  }
  op_13 : {
    const uint32_t n = index();
    const uint32_t a1 = address();
    const uint32_t a2 = address();
    const uint32_t k = index();
    const uint32_t p = ld32(a1);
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
      const TRegion& region = regions_[a3 >> 24];
      const uint32_t offset = a3 & 0xFFFFFF;
      if (!region.Base || offset >= region.Size) fault("Invalid address");
      const char* text = reinterpret_cast<const char*>(region.Base + offset);
      set_text(a2, std::string(text, strnlen(text, region.Size - offset)));
    }
    LUMO_NEXT;
  }
  op_15:
    st32(address(), 0);
    LUMO_NEXT;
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
        type->StringOffsets(*module, 0, offsets);
      } catch (const ELumoException& e) {
        sync();
        Fault(e.what());
      }
      for (uint32_t offset : offsets) st32(displaced(a, offset), 0);
    }
    LUMO_NEXT;
  }
  op_17 : {
    const uint32_t w = ld32(address());
    if (argument_count_ >= kMaxArgumentWords) fault("Too many native arguments");
    arguments_[argument_count_++] = w;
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
    rd(p, n);
    if (n % 4) {
      uint32_t w = 0;
      std::memcpy(&w, rd(displaced(p, n - n % 4), n % 4), n % 4);
      arguments_[argument_count_++] = w;
    }
    for (uint32_t i = n / 4; i-- > 0;) arguments_[argument_count_++] = ld32(displaced(p, 4 * i));
    LUMO_NEXT;
  }
  op_19 : {
    const uint32_t n = index();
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
    if (to < 0 || sp >= top) goto done;
    LUMO_NEXT;
  }
  op_20 : {
    const uint32_t n = index();
    sp = bp;
    bp = pop32();
    const auto to = static_cast<int32_t>(pop32());
    const uint32_t slot_word = pop32();
    pop_bytes(n);
    if (to < 0) goto done;
    switch_to(module_of_slot(slot_word));
    co = static_cast<uint32_t>(to);
    LUMO_NEXT;
  }
  op_21 : {
    const uint32_t n = index();
    push32(slot_);
    push32(co);
    call_target(n, code_size);
    LUMO_NEXT;
  }
  op_22:
  op_23 : {
    const int kind = op == 22 ? byte() : -1;
    const uint32_t result = op == 22 ? ld32(address()) : 0;
    if (uint64_t{co} + 4 > code_size) fault("The code ends inside an instruction");
    const uint32_t p_offset = co;
    uint32_t native;
    std::memcpy(&native, code + co, 4);
    co += 4;
    sync();
    CallNative(native, p_offset, kind, result);
    LUMO_NEXT;
  }
  op_24 : {
    const uint32_t m = index();
    const uint32_t n = index();
    TLCPUModule* module = import_module(m);
    push32(slot_);
    push32(co);
    switch_to(module);
    call_target(n, code_size);
    LUMO_NEXT;
  }
  op_25:
  op_26:
  op_27:
  op_28:
  op_29:
  op_30:
  op_31 : {
    const uint32_t base = co;
    const int64_t delta = ZigZag(index());
    const int8_t f = r_.Flag;
    const bool taken = op == 25   ? f == 0
                       : op == 26 ? f != 0
                       : op == 27 ? f < 0
                       : op == 28 ? f <= 0
                       : op == 29 ? f > 0
                       : op == 30 ? f >= 0
                                  : true;
    if (taken) jump(base, delta);
    LUMO_NEXT;
  }
  op_32 : {
    const uint32_t m = index();
    const uint32_t n = index();
    switch_to(import_module(m));
    call_target(n, code_size);
    LUMO_NEXT;
  }
  op_33:
  op_34:
  op_35:
  op_36:
  op_37:
  op_38:
  op_39:
  op_40:
  op_41:
  op_42:
  op_43:
  op_44:
  op_45:
  op_46:
  op_47:
  op_48:
  op_49:
  op_50:
  op_51:
  op_52:
  op_53:
  op_54:
  op_55:
  op_56:
  op_57:
  op_58:
  op_59:
  op_60:
  op_61:
  op_62:
  op_63:
  op_64:
  op_65:
  op_66:
  op_67:
  op_68 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = address();
    push32(d);
    const int group = (op - 33) / 6;
    const int which = (op - 33) % 6;
    bool holds;
    switch (group) {
      case 1:
        holds =
            Relation(which, static_cast<int32_t>(ld32(left)), static_cast<int32_t>(ld32(right)));
        break;
      case 2:
        holds = Relation(which, ldx(left), ldx(right));
        break;
      case 3:
        holds = Relation(which, ld64(left), ld64(right));
        break;
      case 5:
        holds = Relation(which, text_at(left), text_at(right));
        break;
      default:
        holds = Relation(which, ld8(left), ld8(right));
        break;
    }
    st8(d, holds ? 1 : 0);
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
  op_72:
  op_73:
  op_74:
  op_75:
  op_76:
  op_77:
  op_78:
  op_79:
  op_80:
  op_81 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = address();
    push32(d);
    const uint32_t l = ld32(left), r = ld32(right);
    const auto sl = static_cast<int32_t>(l), sr = static_cast<int32_t>(r);
    uint32_t v = 0;
    switch (op) {
      case 72:
        v = l + r;
        break;
      case 73:
        v = l - r;
        break;
      case 74:
        v = l * r;
        break;
      case 75:
      case 76:
        if (sr == 0) fault("Division by zero");
        if (sl == INT32_MIN && sr == -1) {
          if (op == 75) fault("Arithmetic overflow");
          v = 0;
        } else {
          v = static_cast<uint32_t>(op == 75 ? sl / sr : sl % sr);
        }
        break;
      case 77:
        v = l | r;
        break;
      case 78:
        v = l ^ r;
        break;
      case 79:
        v = l & r;
        break;
      case 80:
        v = l << (r & 31);
        break;
      default:
        v = l >> (r & 31);
        break;
    }
    st32(d, v);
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
  op_136:
  op_141:
    LUMO_NEXT;
  op_137:
    goto done;
  op_138 : {
    const uint32_t right = pop32();
    const uint32_t left = pop32();
    const uint32_t d = address();
    push32(d);
    const std::string& l = text_at(left);
    const std::string& r = text_at(right);
    if (l.size() + r.size() > kMaxScriptString) fault("String too long");
    {  // the dispatch must not leave the scope of a string
      std::string joined;
      joined.reserve(l.size() + r.size());
      joined.append(l).append(r);
      set_text(d, std::move(joined));
    }
    LUMO_NEXT;
  }
  op_139:
    r_.Flag = ld8(pop32()) != 0 ? 0 : 1;
    LUMO_NEXT;
  op_140:
    sync();
    Suspend();
    return;
  op_default : {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string code{kHex[op >> 4], kHex[op & 15]};
    sync();
    Fault(FormatMessage(Translate("Cannot execute command (%s)"), code));
  }
  }

done:
  sync();
}

// The fast loop: the instructions plain integer code runs most (pushing addresses and
// words, integer and byte arithmetic and comparisons, tests, jumps, calls within the
// module) and the string comparisons and concatenation, with the registers, the flag and
// the bounds of the module's globals and of the stack in locals. Every access is checked
// as in the main loop, and the budget is counted the same way. It returns before the first
// instruction it does not run, with the registers written back, and answers what is left
// of poll (0: the poll is due).
uint64_t TLCPURunner::FastLoop(uint64_t poll) {
  uint32_t sp = r_.SP;
  uint32_t bp = r_.BP;
  uint32_t co = static_cast<uint32_t>(r_.CO);
  int8_t flag = r_.Flag;
  const uint32_t top = r_.StackTop;
  uint8_t* const stack = stack_.data();
  const uint32_t stack_size = regions_[kRegionStack].Size;
  const uint8_t* const code = code_;
  const uint32_t code_size = code_size_;
  const uint32_t globals_region = kRegionFirstModule + 2 * slot_;
  uint8_t* const globals = regions_[globals_region].Base;
  const uint32_t globals_size = regions_[globals_region].Size;
  const uint32_t globals_base = MakeAddress(globals_region, 0);
  constexpr uint32_t stack_base = MakeAddress(kRegionStack, 0);

  const auto fault = [this](const char* message) __attribute__((noinline, cold, noreturn)) {
    Fault(message);
  };
  // Addresses outside the globals and the stack, and those of imported modules.
  const auto elsewhere = [this](uint32_t a, uint32_t n, bool writing) __attribute__((noinline))
                             ->uint8_t* {
    const TRegion& region = regions_[a >> 24];
    const uint32_t offset = a & 0xFFFFFF;
    if (!region.Base || (writing && !region.Writable) || uint64_t{offset} + n > region.Size) {
      Fault("Invalid address");
    }
    return region.Base + offset;
  };
  const auto imported = [this](uint32_t m, uint32_t offset) __attribute__((noinline)) {
    TLCPUModule* module = r_.Module->Import(m);
    if (!module) Fault("Invalid import index");
    if (offset >= kMaxRegionSize) Fault("Invalid address");
    return MakeAddress(kRegionFirstModule + 2 * SlotOf(module), offset);
  };
#define fast_address()                                                           \
  ({                                                                             \
    const uint8_t mode_ = byte();                                                \
    uint32_t b_ = mode_ & 63;                                                    \
    if (b_ == 63) b_ = index();                                                  \
    uint32_t address_;                                                           \
    if ((mode_ >> 6) == 2) {                                                     \
      if (b_ >= kMaxRegionSize) fault("Invalid address");                        \
      address_ = MakeAddress(globals_region, b_);                                \
    } else if ((mode_ >> 6) < 2) {                                               \
      const int64_t offset_ = int64_t{(mode_ >> 6) == 0 ? bp : sp} + ZigZag(b_); \
      if (offset_ < 0 || offset_ >= kMaxRegionSize) fault("Invalid address");    \
      address_ = MakeAddress(kRegionStack, static_cast<uint32_t>(offset_));      \
    } else {                                                                     \
      address_ = imported(b_, index());                                          \
    }                                                                            \
    address_;                                                                    \
  })
// A region's offsets are below 2^24, so a - base of another region is at least 2^24 (or
// wraps to near 2^32): one unsigned comparison places an address in the globals or stack.
#define at(a, n, writing)                                       \
  ({                                                            \
    const uint32_t a_ = (a);                                    \
    uint8_t* p_;                                                \
    if (uint64_t{a_ - globals_base} + (n) <= globals_size) {    \
      p_ = globals + (a_ - globals_base);                       \
    } else if (uint64_t{a_ - stack_base} + (n) <= stack_size) { \
      if (writing) NoteStackWrite(a_ - stack_base);           \
      p_ = stack + (a_ - stack_base);                           \
    } else {                                                    \
      p_ = elsewhere(a_, (n), (writing));                       \
    }                                                           \
    p_;                                                         \
  })
#define load32(a)                         \
  ({                                      \
    uint32_t v_;                          \
    std::memcpy(&v_, at(a, 4, false), 4); \
    v_;                                   \
  })
#define store32(a, v)                    \
  do {                                   \
    const uint32_t v_ = (v);             \
    std::memcpy(at(a, 4, true), &v_, 4); \
  } while (0)
#define FAST_NEXT                         \
  do {                                    \
    if (--poll == 0) goto leave_for_poll; \
    instruction_start_ = co;              \
    if (co >= code_size) goto leave;      \
    op = code[co++];                      \
    goto* targets[op];                    \
  } while (0)
#define FAST_JUMP_IF(condition)             \
  do {                                      \
    const uint32_t base_ = co;              \
    const int64_t delta_ = ZigZag(index()); \
    if (condition) jump(base_, delta_);     \
    FAST_NEXT;                              \
  } while (0)
// The operations on two addresses popped from the stack, or (the _ON forms) on the two
// that a fused pair of pushes would have left there.
#define FAST_COMPARE_ON(left, right, load, type, relation) \
  do {                                                     \
    const uint32_t d_ = fast_address();                    \
    push32(d_);                                            \
    const auto lv_ = static_cast<type>(load(left));        \
    const auto rv_ = static_cast<type>(load(right));       \
    *at(d_, 1, true) = (lv_ relation rv_) ? 1 : 0;         \
    FAST_NEXT;                                             \
  } while (0)
#define FAST_BINARY_ON(left, right, expression) \
  do {                                          \
    const uint32_t d_ = fast_address();         \
    push32(d_);                                 \
    const uint32_t l = load32(left);            \
    const uint32_t r = load32(right);           \
    store32(d_, (expression));                  \
    FAST_NEXT;                                  \
  } while (0)
#define FAST_IN_PLACE_ON(target, right, expression) \
  do {                                              \
    const uint32_t l = load32(target);              \
    const uint32_t r = load32(right);               \
    store32(target, (expression));                  \
    FAST_NEXT;                                      \
  } while (0)
#define POPPING(form, ...)            \
  do {                                \
    const uint32_t right_ = pop32();  \
    const uint32_t left_ = pop32();   \
    form(left_, right_, __VA_ARGS__); \
  } while (0)
#define FAST_COMPARE(...) POPPING(FAST_COMPARE_ON, __VA_ARGS__)
#define FAST_BINARY(...) POPPING(FAST_BINARY_ON, __VA_ARGS__)
#define FAST_IN_PLACE(...) POPPING(FAST_IN_PLACE_ON, __VA_ARGS__)
#define load8(a) (*at(a, 1, false))
#define text_at(a)                                                  \
  ({                                                                \
    const uint32_t h_ = load32(a);                                  \
    if (!ScriptStrings().Valid(h_)) fault("Invalid string handle"); \
    &ScriptStrings().Text(h_);                                      \
  })
  static void* targets[256];
  static bool targets_ready = false;
  static bool after_pair_ready = false;
  if (!targets_ready) {
    for (void*& target : targets) target = &&leave;
    targets[1] = &&op_1;
    targets[3] = &&op_3;
    targets[8] = &&op_8;
    targets[9] = &&op_9;
    targets[10] = &&op_10;
    targets[15] = &&op_15;
    targets[21] = &&op_21;
    targets[25] = &&op_25;
    targets[26] = &&op_26;
    targets[27] = &&op_27;
    targets[28] = &&op_28;
    targets[29] = &&op_29;
    targets[30] = &&op_30;
    targets[31] = &&op_31;
    targets[33] = targets[57] = &&op_33;
    targets[34] = targets[58] = &&op_34;
    targets[35] = targets[59] = &&op_35;
    targets[36] = targets[60] = &&op_36;
    targets[37] = targets[61] = &&op_37;
    targets[38] = targets[62] = &&op_38;
    targets[39] = &&op_39;
    targets[40] = &&op_40;
    targets[41] = &&op_41;
    targets[42] = &&op_42;
    targets[43] = &&op_43;
    targets[44] = &&op_44;
    targets[72] = &&op_72;
    targets[73] = &&op_73;
    targets[74] = &&op_74;
    targets[75] = &&op_75;
    targets[76] = &&op_76;
    targets[77] = &&op_77;
    targets[78] = &&op_78;
    targets[79] = &&op_79;
    targets[80] = &&op_80;
    targets[81] = &&op_81;
    targets[125] = &&op_125;
    targets[126] = &&op_126;
    targets[127] = &&op_127;
    targets[136] = targets[141] = &&op_141;
    targets[139] = &&op_139;
    for (int string_compare = 63; string_compare <= 68; ++string_compare) {
      targets[string_compare] = &&op_63;
    }
    targets[138] = &&op_138;
    targets[17] = &&op_17;
    targets[22] = targets[23] = &&op_22;
    targets_ready = true;
  }
  static void* after_pair[256];
  if (!after_pair_ready) {
    std::copy(std::begin(targets), std::end(targets), std::begin(after_pair));
    after_pair[39] = &&pair_39;
    after_pair[40] = &&pair_40;
    after_pair[41] = &&pair_41;
    after_pair[42] = &&pair_42;
    after_pair[43] = &&pair_43;
    after_pair[44] = &&pair_44;
    after_pair[72] = &&pair_72;
    after_pair[73] = &&pair_73;
    after_pair[125] = &&pair_125;
    after_pair[126] = &&pair_126;
    after_pair_ready = true;
  }
  uint8_t op;
  uint32_t first = 0;   // the address of the first of two pushes
  uint32_t pushed = 0;  // the address pushed last
  // The main loop has counted this instruction already.
  instruction_start_ = co;
  if (co >= code_size) goto leave;
  op = code[co++];
  goto* targets[op];

op_1:
  pushed = fast_address();
  push32(pushed);
  // pusha a; pusha b; and an integer operation on a and b: the operation takes its
  // operands from the pushes rather than from the stack, which holds the same words.
  // Positions, checks and the budget are as one by one.
  if (poll <= 2 || co >= code_size || code[co] != 1) FAST_NEXT;
  --poll;
  instruction_start_ = co++;
  first = pushed;
  pushed = fast_address();
  push32(pushed);
  --poll;
  instruction_start_ = co;
  if (co >= code_size) goto leave;
  op = code[co++];
  goto* after_pair[op];
pair_39:
  sp += 8;
  FAST_COMPARE_ON(first, pushed, load32, int32_t, ==);
pair_40:
  sp += 8;
  FAST_COMPARE_ON(first, pushed, load32, int32_t, !=);
pair_41:
  sp += 8;
  FAST_COMPARE_ON(first, pushed, load32, int32_t, <);
pair_42:
  sp += 8;
  FAST_COMPARE_ON(first, pushed, load32, int32_t, >);
pair_43:
  sp += 8;
  FAST_COMPARE_ON(first, pushed, load32, int32_t, <=);
pair_44:
  sp += 8;
  FAST_COMPARE_ON(first, pushed, load32, int32_t, >=);
pair_72:
  sp += 8;
  FAST_BINARY_ON(first, pushed, l + r);
pair_73:
  sp += 8;
  FAST_BINARY_ON(first, pushed, l - r);
pair_125:
  sp += 8;
  FAST_IN_PLACE_ON(first, pushed, l + r);
pair_126:
  sp += 8;
  FAST_IN_PLACE_ON(first, pushed, l - r);
op_3:
  push32(load32(fast_address()));
  FAST_NEXT;
op_8:
  push32(0);
  FAST_NEXT;
op_9:
  pop_bytes(index());
  FAST_NEXT;
op_10 : {
  const uint32_t n = index();
  push32(bp);
  bp = sp;
  push_bytes(n);
  std::memset(stack + sp, 0, n);
  FAST_NEXT;
}
op_15:
  store32(fast_address(), 0);
  FAST_NEXT;
op_21 : {
  const uint32_t n = index();
  push32(slot_);
  push32(co);
  call_target(n, code_size);
  FAST_NEXT;
}
op_25:
  FAST_JUMP_IF(flag == 0);
op_26:
  FAST_JUMP_IF(flag != 0);
op_27:
  FAST_JUMP_IF(flag < 0);
op_28:
  FAST_JUMP_IF(flag <= 0);
op_29:
  FAST_JUMP_IF(flag > 0);
op_30:
  FAST_JUMP_IF(flag >= 0);
op_31:
  FAST_JUMP_IF(true);
op_33:
  FAST_COMPARE(load8, uint8_t, ==);
op_34:
  FAST_COMPARE(load8, uint8_t, !=);
op_35:
  FAST_COMPARE(load8, uint8_t, <);
op_36:
  FAST_COMPARE(load8, uint8_t, >);
op_37:
  FAST_COMPARE(load8, uint8_t, <=);
op_38:
  FAST_COMPARE(load8, uint8_t, >=);
op_39:
  FAST_COMPARE(load32, int32_t, ==);
op_40:
  FAST_COMPARE(load32, int32_t, !=);
op_41:
  FAST_COMPARE(load32, int32_t, <);
op_42:
  FAST_COMPARE(load32, int32_t, >);
op_43:
  FAST_COMPARE(load32, int32_t, <=);
op_44:
  FAST_COMPARE(load32, int32_t, >=);
op_72:
  FAST_BINARY(l + r);
op_73:
  FAST_BINARY(l - r);
op_74:
  FAST_BINARY(l * r);
op_75:
op_76 : {
  const uint32_t right = pop32();
  const uint32_t left = pop32();
  const uint32_t d = fast_address();
  push32(d);
  const auto l = static_cast<int32_t>(load32(left));
  const auto r = static_cast<int32_t>(load32(right));
  if (r == 0) fault("Division by zero");
  uint32_t v = 0;
  if (l == INT32_MIN && r == -1) {
    if (op == 75) fault("Arithmetic overflow");
  } else {
    v = static_cast<uint32_t>(op == 75 ? l / r : l % r);
  }
  store32(d, v);
  FAST_NEXT;
}
op_77:
  FAST_BINARY(l | r);
op_78:
  FAST_BINARY(l ^ r);
op_79:
  FAST_BINARY(l & r);
op_80:
  FAST_BINARY(l << (r & 31));
op_81:
  FAST_BINARY(l >> (r & 31));
op_125:
  FAST_IN_PLACE(l + r);
op_126:
  FAST_IN_PLACE(l - r);
op_127:
  FAST_IN_PLACE(l * r);
op_139:
  flag = load8(pop32()) != 0 ? 0 : 1;
  FAST_NEXT;
  // The string comparisons and concatenation, so that string loops stay here too.
op_63 : {
  const uint32_t right = pop32();
  const uint32_t left = pop32();
  const uint32_t d = fast_address();
  push32(d);
  const bool holds = Relation(op - 63, *text_at(left), *text_at(right));
  *at(d, 1, true) = holds ? 1 : 0;
  FAST_NEXT;
}
op_138 : {
  const uint32_t right = pop32();
  const uint32_t left = pop32();
  const uint32_t d = fast_address();
  push32(d);
  {  // the dispatch must not leave the scope of a string
    const std::string& l = *text_at(left);
    const std::string& r = *text_at(right);
    if (l.size() + r.size() > kMaxScriptString) fault("String too long");
    std::string joined;
    joined.reserve(l.size() + r.size());
    joined.append(l).append(r);
    // Making a string may collect: the stack must be seen as it is.
    sync();
    uint8_t* cell = at(d, 4, true);
    const uint32_t handle = ScriptStrings().New(std::move(joined));
    std::memcpy(cell, &handle, 4);
  }
  FAST_NEXT;
}
op_141:
  FAST_NEXT;

  // A native call and the words it takes, as in the main loop.
op_17 : {
  const uint32_t w = load32(fast_address());
  if (argument_count_ >= kMaxArgumentWords) fault("Too many native arguments");
  arguments_[argument_count_++] = w;
  FAST_NEXT;
}
op_22 : {
  int kind = -1;
  uint32_t result = 0;
  if (op == 22) {
    // The result's place is most often the word on top of the stack: operand sp(0), whose
    // mode byte is 0x40, read straight from the stack.
    if (uint64_t{co} + 2 <= code_size && code[co + 1] == 0x40 && uint64_t{sp} + 4 <= stack_size) {
      kind = code[co];
      co += 2;
      std::memcpy(&result, stack + sp, 4);
    } else {
      kind = byte();
      result = load32(fast_address());
    }
  }
  if (uint64_t{co} + 4 > code_size) fault("The code ends inside an instruction");
  const uint32_t p_offset = co;
  uint32_t native;
  std::memcpy(&native, code + co, 4);
  co += 4;
  // The native sees the registers as they are (a collection marks the stack from SP).
  r_.SP = sp;
  r_.BP = bp;
  r_.CO = static_cast<int32_t>(co);
  r_.Flag = flag;
  CallNative(native, p_offset, kind, result);
  // A native that moved the memory this loop keeps in locals sends the run back to the
  // main loop, which reads it afresh.
  if (stack_.data() != stack || regions_[kRegionStack].Size != stack_size ||
      regions_[globals_region].Base != globals || regions_[globals_region].Size != globals_size ||
      r_.Module->Code.data() != code || r_.Module->Code.size() != code_size) {
    if (--poll == 0) goto leave_for_poll;
    instruction_start_ = co;
    goto leave;
  }
  FAST_NEXT;
}

leave:
  co = instruction_start_;
leave_for_poll:
  r_.SP = sp;
  r_.BP = bp;
  r_.CO = static_cast<int32_t>(co);
  r_.Flag = flag;
  return poll;
}

#undef fast_address
#undef at
#undef load8
#undef text_at
#undef load32
#undef store32
#undef FAST_NEXT
#undef FAST_JUMP_IF
#undef FAST_COMPARE
#undef FAST_BINARY
#undef FAST_IN_PLACE
#undef FAST_COMPARE_ON
#undef FAST_BINARY_ON
#undef FAST_IN_PLACE_ON
#undef POPPING

#pragma GCC diagnostic pop
#undef sync
#undef byte
#undef index
#undef address
#undef set_text
#undef push32
#undef pop32
#undef push_bytes
#undef pop_bytes
#undef jump
#undef call_target
#undef switch_to
#undef LUMO_NEXT
#undef LUMO_DISPATCH

}  // namespace lumo
