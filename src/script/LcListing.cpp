// Module listings: the instruction table, the dumper (bytes to text) and the assembler
// (text to bytes), which together give the same bytes back for every module our writer
// produces.
#include "script/LcListing.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "script/LcModule.h"

namespace lumo {

namespace {

// ---- The instruction table ---------------------------------------------------------------
//
// Operand letters: n varint, r relative jump (a label), c code position in this module (a
// label), x code position in an import (a number), a address, k byte, p native (4 bytes,
// a fixup name or a number), d inline data (its length n, then n bytes), s inline text of the
// n bytes that come after the address operand.
struct TOpInfo {
  const char* Mnemonic;
  const char* Operands;
};

const TOpInfo kOps[142] = {
    {"", ""},           {"pusha", "a"},      {"pushab", "a"},   {"pushw", "a"},
    {"pushn", "na"},    {"pushdata", "d"},   {"settext", "s"},  {"settextb", "s"},
    {"push0", ""},      {"pop", "n"},        {"enter", "n"},    {"copyind", "naa"},
    {"strind", "aa"},   {"copyinl", "naan"}, {"strinl", "aaa"}, {"strclr", "a"},
    {"release", "ann"}, {"arg", "a"},        {"argval", "an"},  {"ret", "n"},
    {"retfar", "n"},    {"call", "c"},       {"native", "kap"}, {"nativep", "p"},
    {"callimp", "nx"},  {"jz", "r"},         {"jnz", "r"},      {"jlt", "r"},
    {"jle", "r"},       {"jgt", "r"},        {"jge", "r"},      {"jmp", "r"},
    {"jmpimp", "nx"},   {"eqb", "a"},        {"neb", "a"},      {"ltb", "a"},
    {"gtb", "a"},       {"leb", "a"},        {"geb", "a"},      {"eqi", "a"},
    {"nei", "a"},       {"lti", "a"},        {"gti", "a"},      {"lei", "a"},
    {"gei", "a"},       {"eqx", "a"},        {"nex", "a"},      {"ltx", "a"},
    {"gtx", "a"},       {"lex", "a"},        {"gex", "a"},      {"eqc", "a"},
    {"nec", "a"},       {"ltc", "a"},        {"gtc", "a"},      {"lec", "a"},
    {"gec", "a"},       {"eqy", "a"},        {"ney", "a"},      {"lty", "a"},
    {"gty", "a"},       {"ley", "a"},        {"gey", "a"},      {"eqs", "a"},
    {"nes", "a"},       {"lts", "a"},        {"gts", "a"},      {"les", "a"},
    {"ges", "a"},       {"orb", "a"},        {"xorb", "a"},     {"andb", "a"},
    {"addi", "a"},      {"subi", "a"},       {"muli", "a"},     {"divi", "a"},
    {"modi", "a"},      {"ori", "a"},        {"xori", "a"},     {"andi", "a"},
    {"shli", "a"},      {"shri", "a"},       {"addx", "a"},     {"subx", "a"},
    {"mulx", "a"},      {"divx", "a"},       {"addc", "a"},     {"subc", "a"},
    {"mulc", "a"},      {"divc", "a"},       {"notb", "a"},     {"noti", "a"},
    {"negi", "a"},      {"negx", "a"},       {"negc", "a"},     {"sb2i", "a"},
    {"ub2i", "a"},      {"sw2i", "a"},       {"uw2i", "a"},     {"b2b", "a"},
    {"b2bu", "a"},      {"w2w", "a"},        {"w2wu", "a"},     {"i2s", "a"},
    {"i2d", "a"},       {"i2x", "a"},        {"i2c", "a"},      {"sb2x", "a"},
    {"ub2x", "a"},      {"sw2x", "a"},       {"uw2x", "a"},     {"s2x", "a"},
    {"d2x", "a"},       {"c2x", "a"},        {"x2s", "a"},      {"x2d", "a"},
    {"x2c", "a"},       {"chr", "aa"},       {"conv", "kka"},   {"mov", "n"},
    {"movp", "n"},      {"movr", "n"},       {"movs", ""},      {"movsp", ""},
    {"movsr", ""},      {"iadd", ""},        {"isub", ""},      {"imul", ""},
    {"xadd", ""},       {"xsub", ""},        {"xmul", ""},      {"xdiv", ""},
    {"cadd", ""},       {"csub", ""},        {"cmul", ""},      {"cdiv", ""},
    {"skip", ""},       {"halt", ""},        {"concat", "a"},   {"test", ""},
    {"suspend", ""},    {"nop", ""},
};

int OpcodeOf(std::string_view mnemonic) {
  for (int i = 1; i < 142; ++i) {
    if (SameText(kOps[i].Mnemonic, mnemonic)) return i;
  }
  return -1;
}

uint32_t ZigEncode(int64_t v) {
  return static_cast<uint32_t>(v >= 0 ? 2 * v : -2 * v - 1);
}
int64_t ZigDecode(uint32_t v) {
  return (v & 1) ? -((int64_t{v} + 1) / 2) : int64_t{v} / 2;
}

int IndexSize(uint32_t v) {
  return v <= 0x7F ? 1 : v <= 0x3FFF ? 2 : v <= 0x1FFFFF ? 3 : 4;
}

void PutIndex(std::vector<uint8_t>& out, uint32_t v) {
  if (v > kMaxIndexValue) {
    throw ELumoException("The value " + std::to_string(v) + " is too large for a compact integer");
  }
  const int size = IndexSize(v);
  static constexpr uint8_t kLead[] = {0, 0x80, 0xC0, 0xE0};
  out.push_back(static_cast<uint8_t>(kLead[size - 1] + (v >> (8 * (size - 1)))));
  for (int i = size - 2; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Text literal: printable characters between quotes, others as #code.
std::string Literal(std::string_view bytes) {
  std::string out;
  bool open = false;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = c >= 32 && c < 127 && c != '\'' && c != '{' && c != '}';
    if (plain || c == '\'') {
      if (!open) out += '\'', open = true;
      out += c == '\'' ? std::string("''") : std::string(1, ch);
    } else {
      if (open) out += '\'', open = false;
      out += '#' + std::to_string(c);
    }
  }
  if (open) out += '\'';
  return out.empty() ? "''" : out;
}

std::string Ref(const TTypeRef& ref) {
  return "(" + std::to_string(ref.Module) + "," + std::to_string(ref.Index) + ")";
}

// ---- Dumping ---------------------------------------------------------------------------------

struct TDecoded {
  uint32_t Position = 0;
  uint32_t Size = 0;
  int Opcode = -1;  // -1: a raw byte
};

class TCodeReader {
 public:
  TCodeReader(const std::vector<uint8_t>& code, uint32_t at) : code_(code), at_(at) {}
  bool Ok() const { return ok_; }
  uint32_t At() const { return at_; }
  uint8_t Byte() {
    if (at_ >= code_.size()) return ok_ = false, 0;
    return code_[at_++];
  }
  uint32_t Index() {
    const uint8_t first = Byte();
    if (!ok_ || first < 0x80) return first;
    int more = first < 0xC0 ? 1 : first < 0xE0 ? 2 : 3;
    uint32_t value = first - (first < 0xC0 ? 0x80u : first < 0xE0 ? 0xC0u : 0xE0u);
    for (int i = 0; i < more; ++i) value = value << 8 | Byte();
    return value;
  }
  void Skip(uint32_t n) {
    if (uint64_t{at_} + n > code_.size()) {
      ok_ = false;
      return;
    }
    at_ += n;
  }

 private:
  const std::vector<uint8_t>& code_;
  uint32_t at_;
  bool ok_ = true;
};

class TDumper {
 public:
  TDumper(TLCPUModule& module, int indent) : m_(module), pad_(2 * indent, ' ') {}

  std::string Text() {
    Decode();
    std::string out;
    Line(out, 0, "module " + Literal(m_.ModuleId()));
    Line(out, 1,
         "version " + std::to_string(m_.FormatVersion) + " " + std::to_string(m_.FormatRevision));
    Line(out, 1, "timestamp " + Hex64(m_.Timestamp));
    Line(out, 1, "globals " + std::to_string(m_.GlobalSize));
    Line(out, 1, "stack " + std::to_string(m_.StackBytes));
    Line(out, 1, "entry " + Target(m_.EntryPosition));
    Line(out, 1, "positions " + Target(m_.StoredPosition2) + " " + Target(m_.StoredPosition3));
    Imports(out);
    Types(out);
    Identifiers(out);
    Fixups(out);
    Code(out);
    Line(out, 0, "end");
    return out;
  }

 private:
  void Line(std::string& out, int level, const std::string& text) {
    out += pad_ + std::string(2 * level, ' ') + text + "\n";
  }
  static std::string Hex64(uint64_t v) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "$";
    for (int i = 60; i >= 0; i -= 4) s += kHex[(v >> i) & 15];
    return s;
  }

  void Decode() {
    const std::vector<uint8_t>& code = m_.Code;
    uint32_t at = 0;
    while (at < code.size()) {
      TDecoded d{at, 1, -1};
      const uint8_t op = code[at];
      if (op >= 1 && op <= 141) {
        TCodeReader r(code, at + 1);
        uint32_t n = 0;
        for (const char* o = kOps[op].Operands; *o && r.Ok(); ++o) {
          switch (*o) {
            case 'n':
              n = r.Index();
              break;
            case 'r': {
              const int64_t target = int64_t{at} + 1 + ZigDecode(r.Index());
              if (target >= 0 && target <= static_cast<int64_t>(code.size())) {
                targets_.insert(static_cast<uint32_t>(target));
              }
              break;
            }
            case 'c':
              targets_.insert(r.Index());
              break;
            case 'x':
              r.Index();
              break;
            case 'a':
              Address(r);
              break;
            case 'k':
              r.Byte();
              break;
            case 'p':
              r.Skip(4);
              break;
            case 'd':
              r.Skip(r.Index());
              break;
            case 's':
              n = r.Index();
              Address(r);
              r.Skip(n);
              break;
          }
        }
        if (r.Ok()) d = {at, r.At() - at, op};
      }
      decoded_.push_back(d);
      starts_.insert(at);
      at += d.Size;
    }
    targets_.insert(m_.EntryPosition);
    targets_.insert(m_.StoredPosition2);
    targets_.insert(m_.StoredPosition3);
    for (int i = 0; i < m_.Scope.IDs.Count(); ++i) {
      if (auto* f = dynamic_cast<TFuncID*>(m_.Scope.IDs.ID(i))) targets_.insert(f->CodePosition);
    }
    for (const TFixup& fixup : m_.Fixups) {
      if (IsNativeOperand(fixup.Offset)) {
        inline_fixups_.insert(fixup.Offset);
      } else {
        targets_.insert(fixup.Offset);
      }
    }
  }

  std::string AddressText(TCodeReader& r) {
    const uint8_t first = r.Byte();
    uint32_t b = first & 63;
    if (b == 63) b = r.Index();
    switch (first >> 6) {
      case 0:
        return "fp(" + std::to_string(ZigDecode(b)) + ")";
      case 1:
        return "sp(" + std::to_string(ZigDecode(b)) + ")";
      case 2:
        return "g(" + std::to_string(b) + ")";
      default: {
        const uint32_t o = r.Index();
        return "imp(" + std::to_string(b) + "," + std::to_string(o) + ")";
      }
    }
  }
  void Address(TCodeReader& r) { AddressText(r); }

  bool IsNativeOperand(uint32_t offset) const {
    for (const TDecoded& d : decoded_) {
      if (d.Opcode == 22 || d.Opcode == 23) {
        if (d.Position + d.Size - 4 == offset) {
          uint32_t word;
          std::memcpy(&word, m_.Code.data() + offset, 4);
          return word == 0;
        }
      }
    }
    return false;
  }

  bool IsLabel(uint32_t position) const {
    return starts_.count(position) != 0 || position == m_.Code.size();
  }
  std::string Target(uint32_t position) const {
    return IsLabel(position) ? "L" + std::to_string(position) : std::to_string(position);
  }

  void Imports(std::string& out) {
    if (m_.ImportNames.empty()) return;
    Line(out, 1, "imports");
    for (const std::string& name : m_.ImportNames) Line(out, 2, Literal(name));
    Line(out, 1, "end");
  }

  void Members(std::string& out, const TStructureType& type) {
    for (const TStructureMember& member : type.Members) {
      std::string text = "member " + Literal(member.Name) + " kind " + std::to_string(member.Kind) +
                         " type " + Ref(member.Type);
      if (member.Kind >= 1 && member.Kind <= 3) text += " scope " + std::to_string(member.Scope);
      if (member.Kind == 3) {
        text += " read " + std::to_string(member.ReadIndex) + " write " +
                std::to_string(member.WriteIndex);
      }
      Line(out, 3, text);
    }
  }

  void Types(std::string& out) {
    if (m_.Scope.Types.Count() == 0) return;
    Line(out, 1, "types");
    for (int i = 1; i <= m_.Scope.Types.Count(); ++i) {
      const TBaseType* type = m_.Scope.Types.Type(static_cast<uint32_t>(i));
      const std::string common =
          " size " + std::to_string(type->Size) + " kind " + std::to_string(type->TypeKind);
      const std::string number = "; " + std::to_string(i);
      if (auto* t = dynamic_cast<const TSimpleType*>(type)) {
        Line(out, 2,
             "simple" + common + " low " + std::to_string(t->Low) + " high " +
                 std::to_string(t->High) + "  " + number);
      } else if (auto* t = dynamic_cast<const TEnumeratedType*>(type)) {
        Line(out, 2, "enum" + common + " high " + std::to_string(t->High) + "  " + number);
      } else if (auto* t = dynamic_cast<const TArrayType*>(type)) {
        Line(out, 2, "array" + common + " element " + Ref(t->ElementType) + "  " + number);
        for (const TRange& range : t->Dimensions) {
          Line(out, 3,
               "dim " + std::to_string(range.Low) + " " + std::to_string(range.High) + " index " +
                   Ref(range.IndexType));
        }
      } else if (auto* t = dynamic_cast<const TClassType*>(type)) {
        Line(out, 2,
             "class" + common + " parent " + Ref(t->Parent) + " engine " + Literal(t->EngineClass) +
                 " instance " + std::to_string(t->InstanceSize) + "  " + number);
        Members(out, *t);
      } else if (auto* t = dynamic_cast<const TRecordType*>(type)) {
        Line(out, 2, "record" + common + "  " + number);
        Members(out, *t);
      } else if (auto* t = dynamic_cast<const TFuncType*>(type)) {
        Line(out, 2, "func" + common + " result " + Ref(t->ResultType) + "  " + number);
        for (const TFuncParam& p : t->Params) {
          Line(out, 3,
               "param " + Literal(p.Name) + " kind " + std::to_string(p.Kind) + " type " +
                   Ref(p.Type) + " extra " + std::to_string(p.Extra1) + " " +
                   std::to_string(p.Extra2));
        }
      }
    }
    Line(out, 1, "end");
  }

  void Identifiers(std::string& out) {
    if (m_.Scope.IDs.Count() == 0) return;
    Line(out, 1, "identifiers");
    static const char* const kKinds[] = {"var", "typeid", "const", "func", "method", "op"};
    for (int i = 0; i < m_.Scope.IDs.Count(); ++i) {
      const TBaseID* id = m_.Scope.IDs.ID(i);
      std::string text =
          std::string(kKinds[id->Kind]) + " " + Literal(id->Name) + " type " + Ref(id->Type);
      if (auto* v = dynamic_cast<const TVarID*>(id)) {
        text += " offset " + std::to_string(v->Offset) + " location " + std::to_string(v->Location);
      } else if (auto* c = dynamic_cast<const TConstID*>(id)) {
        text += " bytes " + Literal(std::string_view(reinterpret_cast<const char*>(c->Bytes.data()),
                                                     c->Bytes.size()));
      } else if (auto* f = dynamic_cast<const TFuncID*>(id)) {
        text += " label " + std::to_string(f->CodeLabel) + " at " + Target(f->CodePosition);
      } else if (auto* o = dynamic_cast<const TOpID*>(id)) {
        text += " opkind " + std::to_string(o->OpKind);
      }
      Line(out, 2, text);
    }
    Line(out, 1, "end");
  }

  void Fixups(std::string& out) {
    bool any = false;
    for (const TFixup& fixup : m_.Fixups) {
      if (inline_fixups_.count(fixup.Offset)) continue;
      if (!any) Line(out, 1, "fixups");
      any = true;
      Line(out, 2, Literal(fixup.Name) + " at " + Target(fixup.Offset));
    }
    if (any) Line(out, 1, "end");
  }

  std::string Instruction(const TDecoded& d) {
    const std::vector<uint8_t>& code = m_.Code;
    if (d.Opcode < 0) return "db " + std::to_string(code[d.Position]);
    TCodeReader r(code, d.Position + 1);
    std::string text = kOps[d.Opcode].Mnemonic;
    std::vector<std::string> operands;
    uint32_t n = 0;
    const auto bytes = [&](uint32_t at, uint32_t count) {
      return Literal(std::string_view(reinterpret_cast<const char*>(code.data() + at), count));
    };
    for (const char* o = kOps[d.Opcode].Operands; *o; ++o) {
      switch (*o) {
        case 'n':
          n = r.Index();
          operands.push_back(std::to_string(n));
          break;
        case 'r': {
          const uint32_t raw = r.Index();
          const int64_t target = int64_t{d.Position} + 1 + ZigDecode(raw);
          if (target >= 0 && target <= static_cast<int64_t>(code.size()) &&
              IsLabel(static_cast<uint32_t>(target))) {
            operands.push_back("L" + std::to_string(target));
          } else {
            operands.push_back("rel(" + std::to_string(ZigDecode(raw)) + ")");
          }
          break;
        }
        case 'c':
          operands.push_back(Target(r.Index()));
          break;
        case 'x':
          operands.push_back(std::to_string(r.Index()));
          break;
        case 'a':
          operands.push_back(AddressText(r));
          break;
        case 'k':
          operands.push_back(std::to_string(r.Byte()));
          break;
        case 'p': {
          const uint32_t at = r.At();
          r.Skip(4);
          const TFixup* fixup = inline_fixups_.count(at) ? m_.FixupAt(at) : nullptr;
          if (fixup) {
            operands.push_back(Literal(fixup->Name));
          } else {
            uint32_t word;
            std::memcpy(&word, code.data() + at, 4);
            operands.push_back(std::to_string(word));
          }
          break;
        }
        case 'd': {
          n = r.Index();
          operands.push_back(n == 0 ? "''" : bytes(r.At(), n));
          r.Skip(n);
          break;
        }
        case 's': {
          n = r.Index();
          operands.push_back(AddressText(r));
          operands.push_back(n == 0 ? "''" : bytes(r.At(), n));
          r.Skip(n);
          break;
        }
      }
    }
    for (size_t i = 0; i < operands.size(); ++i) text += (i ? ", " : " ") + operands[i];
    return text;
  }

  void Code(std::string& out) {
    Line(out, 1, "code");
    for (const TDecoded& d : decoded_) {
      if (targets_.count(d.Position)) Line(out, 1, "L" + std::to_string(d.Position) + ":");
      std::string position = "@" + std::to_string(d.Position);
      position.append(position.size() < 8 ? 8 - position.size() : 1, ' ');
      Line(out, 2, position + Instruction(d));
    }
    if (targets_.count(static_cast<uint32_t>(m_.Code.size()))) {
      Line(out, 1, "L" + std::to_string(m_.Code.size()) + ":");
    }
    Line(out, 1, "end");
  }

  TLCPUModule& m_;
  std::string pad_;
  std::vector<TDecoded> decoded_;
  std::set<uint32_t> starts_;
  std::set<uint32_t> targets_;
  std::set<uint32_t> inline_fixups_;
};

// ---- Assembling ------------------------------------------------------------------------------

enum class TTok { Word, Number, String, Punct, Label, Position, End };

struct TToken {
  TTok Kind = TTok::End;
  std::string Text;   // word, punctuation, string bytes
  int64_t Value = 0;  // number
  int Line = 1;
  int Column = 1;
};

class TLexer {
 public:
  TLexer(std::string_view text, const std::string& source) : text_(text), source_(source) {}

  [[noreturn]] void Fail(const TToken& at, const std::string& what) const {
    throw ELumoTextError(source_, at.Line, at.Column, what);
  }

  TToken Next() {
    SkipBlanks();
    TToken t;
    t.Line = line_;
    t.Column = column_;
    if (pos_ >= text_.size()) return t;
    const char c = text_[pos_];
    if (IsLetter(c)) {
      t.Kind = TTok::Word;
      while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) {
        t.Text += Take();
      }
      if (pos_ < text_.size() && text_[pos_] == ':') {
        Take();
        t.Kind = TTok::Label;
      }
      return t;
    }
    if (c == '@') {
      Take();
      t.Kind = TTok::Position;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) Take();
      return t;
    }
    if (IsDigit(c) || c == '$' ||
        (c == '-' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
      return Number(t);
    }
    if (c == '\'' || c == '#') return String(t);
    if (std::string_view("(),").find(c) != std::string_view::npos) {
      t.Kind = TTok::Punct;
      t.Text = std::string(1, Take());
      return t;
    }
    Fail(t, "unexpected character '" + std::string(1, c) + "'");
  }

 private:
  static bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  char Take() {
    const char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ';') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Take();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Take();
      } else {
        break;
      }
    }
  }
  TToken Number(TToken& t) {
    t.Kind = TTok::Number;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      Take();
    }
    uint64_t value = 0;
    bool any = false;
    if (text_[pos_] == '$') {
      Take();
      while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
        const char h = Take();
        const int digit = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
        if (value >> 60) Fail(t, "the number is too large");
        value = value << 4 | static_cast<uint64_t>(digit);
        any = true;
      }
    } else {
      while (pos_ < text_.size() && IsDigit(text_[pos_])) {
        const auto digit = static_cast<uint64_t>(Take() - '0');
        if (value > (UINT64_MAX - digit) / 10) Fail(t, "the number is too large");
        value = value * 10 + digit;
        any = true;
      }
    }
    if (!any) Fail(t, "a number expected");
    if (negative && value > uint64_t{1} << 63) Fail(t, "the number is too large");
    t.Value = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    t.Text = std::to_string(value);
    return t;
  }
  TToken String(TToken& t) {
    t.Kind = TTok::String;
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (Take() == '\'') {
        for (;;) {
          if (pos_ >= text_.size() || text_[pos_] == '\n') Fail(t, "the text has no closing quote");
          const char ch = Take();
          if (ch == '\'') {
            if (pos_ < text_.size() && text_[pos_] == '\'') {
              Take();
              t.Text += '\'';
              continue;
            }
            break;
          }
          t.Text += ch;
        }
      } else {
        int code = 0;
        bool any = false;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) {
          code = code * 10 + (Take() - '0');
          if (code > 255) Fail(t, "a character code is 0 to 255");
          any = true;
        }
        if (!any) Fail(t, "a character code expected after '#'");
        t.Text += static_cast<char>(code);
      }
    }
    return t;
  }

  std::string_view text_;
  const std::string& source_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// One operand of an instruction: a fixed encoding, or one that depends on a label.
struct TOperand {
  enum class TKind { Bytes, Relative, Position, Fixup } Kind = TKind::Bytes;
  std::vector<uint8_t> Bytes;
  std::string Label;
  TToken At;
  int Size = 1;  // current size of a label-dependent varint
};

struct TInstruction {
  std::vector<TOperand> Operands;
  uint8_t Opcode = 0;
  bool Raw = false;
};

class TAssembler {
 public:
  TAssembler(std::string_view text, const std::string& source) : lex_(text, source) { Advance(); }

  std::vector<uint8_t> Build() {
    ExpectWord("module");
    module_.SetModuleId(StringToken("the module name"));
    module_.Timestamp = 0;
    while (!IsWord("end")) Section();
    Advance();
    if (tok_.Kind != TTok::End) Fail("the listing goes on after its final 'end'");
    Layout();
    return module_.ToBytes();
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { lex_.Fail(tok_, what); }
  [[noreturn]] void FailAt(const TToken& at, const std::string& what) const { lex_.Fail(at, what); }
  void Advance() { tok_ = lex_.Next(); }
  bool IsWord(const char* word) const {
    return tok_.Kind == TTok::Word && SameText(tok_.Text, word);
  }
  bool IsPunct(char c) const { return tok_.Kind == TTok::Punct && tok_.Text[0] == c; }
  std::string Describe() const {
    switch (tok_.Kind) {
      case TTok::End:
        return "the end of the listing";
      case TTok::String:
        return "a text";
      case TTok::Number:
        return "the number " + tok_.Text;
      case TTok::Label:
        return "the label " + tok_.Text;
      default:
        return "'" + tok_.Text + "'";
    }
  }
  void ExpectWord(const char* word) {
    if (!IsWord(word)) Fail(std::string("'") + word + "' expected, found " + Describe());
    Advance();
  }
  void ExpectPunct(char c) {
    if (!IsPunct(c)) Fail(std::string("'") + c + "' expected, found " + Describe());
    Advance();
  }
  std::string StringToken(const std::string& what) {
    if (tok_.Kind != TTok::String) Fail(what + " (a quoted text) expected, found " + Describe());
    std::string s = tok_.Text;
    Advance();
    return s;
  }
  int64_t Number(const std::string& what, int64_t low, int64_t high) {
    if (tok_.Kind != TTok::Number) Fail(what + " (a number) expected, found " + Describe());
    if (tok_.Value < low || tok_.Value > high) {
      Fail(what + " must lie between " + std::to_string(low) + " and " + std::to_string(high));
    }
    const int64_t v = tok_.Value;
    Advance();
    return v;
  }
  uint32_t Index(const std::string& what) {
    return static_cast<uint32_t>(Number(what, 0, kMaxIndexValue));
  }
  uint8_t Byte(const std::string& what) { return static_cast<uint8_t>(Number(what, 0, 255)); }
  TTypeRef TypeRef() {
    ExpectPunct('(');
    TTypeRef ref;
    ref.Module = Index("a module index");
    ExpectPunct(',');
    ref.Index = Index("a type index");
    ExpectPunct(')');
    return ref;
  }
  // A code position: a label or a number; labels are resolved after the code is laid out.
  void Position(uint32_t* slot) {
    if (tok_.Kind == TTok::Word) {
      pending_positions_.push_back({slot, tok_.Text, tok_});
      Advance();
      return;
    }
    *slot = Index("a code position");
  }

  void Section() {
    if (IsWord("version")) {
      Advance();
      module_.FormatVersion = static_cast<uint16_t>(Number("the format version", 0, 65535));
      module_.FormatRevision = static_cast<uint16_t>(Number("the format revision", 0, 65535));
    } else if (IsWord("timestamp")) {
      Advance();
      if (tok_.Kind != TTok::Number) Fail("a timestamp ($ and 16 hexadecimal digits) expected");
      module_.Timestamp = static_cast<uint64_t>(tok_.Value);
      Advance();
    } else if (IsWord("globals")) {
      Advance();
      module_.GlobalSize = static_cast<uint32_t>(Number("the global data size", 0, kMaxRegionSize));
    } else if (IsWord("stack")) {
      Advance();
      module_.StackBytes = static_cast<uint32_t>(Number("the stack size", 0, kMaxRegionSize));
    } else if (IsWord("entry")) {
      Advance();
      Position(&module_.EntryPosition);
    } else if (IsWord("positions")) {
      Advance();
      Position(&module_.StoredPosition2);
      Position(&module_.StoredPosition3);
    } else if (IsWord("imports")) {
      Advance();
      while (tok_.Kind == TTok::String) {
        module_.ImportNames.push_back(tok_.Text);
        module_.Imports.push_back(nullptr);
        Advance();
      }
      ExpectWord("end");
    } else if (IsWord("types")) {
      Advance();
      while (!IsWord("end")) Type();
      Advance();
    } else if (IsWord("identifiers")) {
      Advance();
      while (!IsWord("end")) Identifier();
      Advance();
    } else if (IsWord("fixups")) {
      Advance();
      while (tok_.Kind == TTok::String) {
        TFixup fixup;
        fixup.Name = UpperCase(tok_.Text);
        Advance();
        ExpectWord("at");
        if (tok_.Kind == TTok::Word) {
          pending_positions_.push_back({nullptr, tok_.Text, tok_, fixups_.size()});
          Advance();
        } else {
          fixup.Offset = Index("a code offset");
        }
        fixups_.push_back(fixup);
      }
      ExpectWord("end");
    } else if (IsWord("code")) {
      Advance();
      CodeSection();
    } else {
      Fail(
          "a section (version, timestamp, globals, stack, entry, positions, imports, types, "
          "identifiers, fixups, code) or 'end' expected, found " +
          Describe());
    }
  }

  void Common(TBaseType& type, TStructKind kind) {
    Advance();
    type.StructKind = static_cast<uint8_t>(kind);
    if (IsWord("size")) {
      Advance();
      type.Size = static_cast<int32_t>(Number("a size", INT32_MIN, INT32_MAX));
    }
    if (IsWord("kind")) {
      Advance();
      type.TypeKind = Byte("a type kind");
    }
  }

  void Members(TStructureType& type) {
    while (IsWord("member")) {
      Advance();
      TStructureMember member;
      member.Name = StringToken("a member name");
      ExpectWord("kind");
      member.Kind = Byte("a member kind");
      if (member.Kind > 3) Fail("a member kind is 0 to 3");
      ExpectWord("type");
      member.Type = TypeRef();
      if (member.Kind >= 1) {
        ExpectWord("scope");
        member.Scope = Byte("a member scope");
      }
      if (member.Kind == 3) {
        ExpectWord("read");
        member.ReadIndex = Index("a read index");
        ExpectWord("write");
        member.WriteIndex = Index("a write index");
      }
      type.Members.push_back(member);
    }
  }

  void Type() {
    std::unique_ptr<TBaseType> result;
    if (IsWord("simple")) {
      auto type = std::make_unique<TSimpleType>();
      Common(*type, TStructKind::Simple);
      if (IsWord("low"))
        Advance(), type->Low = static_cast<int32_t>(Number("low", INT32_MIN, INT32_MAX));
      if (IsWord("high"))
        Advance(), type->High = static_cast<int32_t>(Number("high", INT32_MIN, INT32_MAX));
      result = std::move(type);
    } else if (IsWord("enum")) {
      auto type = std::make_unique<TEnumeratedType>();
      Common(*type, TStructKind::Enumerated);
      if (IsWord("high")) Advance(), type->High = Byte("high");
      result = std::move(type);
    } else if (IsWord("array")) {
      auto type = std::make_unique<TArrayType>();
      Common(*type, TStructKind::Array);
      ExpectWord("element");
      type->ElementType = TypeRef();
      while (IsWord("dim")) {
        Advance();
        TRange range;
        range.Low = Index("a low bound");
        range.High = Index("a high bound");
        if (IsWord("index")) Advance(), range.IndexType = TypeRef();
        type->Dimensions.push_back(range);
      }
      result = std::move(type);
    } else if (IsWord("record")) {
      auto type = std::make_unique<TRecordType>();
      Common(*type, TStructKind::Record);
      Members(*type);
      result = std::move(type);
    } else if (IsWord("func")) {
      auto type = std::make_unique<TFuncType>();
      Common(*type, TStructKind::Func);
      if (IsWord("result")) Advance(), type->ResultType = TypeRef();
      while (IsWord("param")) {
        Advance();
        TFuncParam param;
        param.Name = StringToken("a parameter name");
        ExpectWord("kind");
        param.Kind = Byte("a parameter kind");
        ExpectWord("type");
        param.Type = TypeRef();
        if (IsWord("extra")) {
          Advance();
          param.Extra1 = Index("a number");
          param.Extra2 = Index("a number");
        }
        type->Params.push_back(param);
      }
      result = std::move(type);
    } else if (IsWord("class")) {
      auto type = std::make_unique<TClassType>();
      Common(*type, TStructKind::Class);
      if (IsWord("parent")) Advance(), type->Parent = TypeRef();
      if (IsWord("engine")) Advance(), type->EngineClass = StringToken("an engine class name");
      if (IsWord("instance")) {
        Advance();
        type->InstanceSize =
            static_cast<int32_t>(Number("an instance size", -1, kMaxIndexValue - 1));
      }
      Members(*type);
      result = std::move(type);
    } else {
      Fail("a type (simple, enum, array, record, func, class) or 'end' expected, found " +
           Describe());
    }
    module_.Scope.Types.Add(std::move(result));
  }

  void Identifier() {
    static const char* const kKinds[] = {"var", "typeid", "const", "func", "method", "op"};
    int kind = -1;
    for (int i = 0; i < 6; ++i) {
      if (IsWord(kKinds[i])) kind = i;
    }
    if (kind < 0) {
      Fail("an identifier (var, typeid, const, func, method, op) or 'end' expected, found " +
           Describe());
    }
    const TToken at = tok_;
    Advance();
    std::unique_ptr<TBaseID> id = NewIdentifier(static_cast<uint8_t>(kind));
    id->Name = StringToken("an identifier name");
    if (IsWord("type")) Advance(), id->Type = TypeRef();
    if (auto* v = dynamic_cast<TVarID*>(id.get())) {
      ExpectWord("offset");
      v->Offset = Index("an offset");
      if (IsWord("location")) Advance(), v->Location = Byte("a location");
    } else if (auto* c = dynamic_cast<TConstID*>(id.get())) {
      ExpectWord("bytes");
      const std::string bytes = StringToken("the constant's bytes");
      c->Bytes.assign(bytes.begin(), bytes.end());
    } else if (auto* f = dynamic_cast<TFuncID*>(id.get())) {
      if (IsWord("label")) Advance(), f->CodeLabel = Index("a code label");
      ExpectWord("at");
      Position(&f->CodePosition);
    } else if (auto* o = dynamic_cast<TOpID*>(id.get())) {
      ExpectWord("opkind");
      o->OpKind = Byte("an operator kind");
    }
    const std::string name = id->Name;
    if (!module_.Scope.IDs.Add(std::move(id))) {
      FailAt(at, "the identifier '" + name + "' is declared twice");
    }
  }

  // ---- Code ----

  std::vector<uint8_t> AddressBytes() {
    if (tok_.Kind != TTok::Word) Fail("an address (fp(N), sp(N), g(N), imp(M,N)) expected");
    const std::string mode = LowerCase(tok_.Text);
    Advance();
    ExpectPunct('(');
    std::vector<uint8_t> out;
    uint8_t top;
    uint32_t b;
    uint32_t second = 0;
    if (mode == "fp" || mode == "sp") {
      top = mode == "fp" ? 0 : 1;
      b = ZigEncode(Number("an offset", -(int64_t{kMaxIndexValue} / 2), kMaxIndexValue / 2));
    } else if (mode == "g") {
      top = 2;
      b = Index("an offset");
    } else if (mode == "imp") {
      top = 3;
      b = Index("an import index");
      ExpectPunct(',');
      second = Index("an offset");
    } else {
      Fail("an address mode fp, sp, g or imp expected");
    }
    ExpectPunct(')');
    if (b < 63) {
      out.push_back(static_cast<uint8_t>(top << 6 | b));
    } else {
      out.push_back(static_cast<uint8_t>(top << 6 | 63));
      PutIndex(out, b);
    }
    if (top == 3) PutIndex(out, second);
    return out;
  }

  void Comma(bool& first) {
    if (!first) ExpectPunct(',');
    first = false;
  }

  void CodeSection() {
    while (!IsWord("end")) {
      if (tok_.Kind == TTok::Label) {
        if (labels_.count(LowerCase(tok_.Text)))
          Fail("the label " + tok_.Text + " is defined twice");
        labels_[LowerCase(tok_.Text)] = instructions_.size();
        Advance();
        continue;
      }
      if (tok_.Kind == TTok::Position) {
        Advance();
        continue;
      }
      if (tok_.Kind != TTok::Word) Fail("an instruction or 'end' expected, found " + Describe());
      Instruction();
    }
    Advance();
  }

  void Instruction() {
    TInstruction ins;
    if (IsWord("db")) {
      Advance();
      ins.Raw = true;
      TOperand raw;
      raw.Bytes.push_back(Byte("a byte"));
      while (IsPunct(',')) {
        Advance();
        raw.Bytes.push_back(Byte("a byte"));
      }
      ins.Operands.push_back(raw);
      instructions_.push_back(std::move(ins));
      return;
    }
    const int op = OpcodeOf(tok_.Text);
    if (op < 0) Fail("unknown instruction '" + tok_.Text + "'");
    Advance();
    ins.Opcode = static_cast<uint8_t>(op);
    bool first = true;
    for (const char* o = kOps[op].Operands; *o; ++o) {
      TOperand operand;
      operand.At = tok_;
      Comma(first);
      switch (*o) {
        case 'n':
        case 'x':
          PutIndex(operand.Bytes, Index("a number"));
          break;
        case 'k':
          operand.Bytes.push_back(Byte("a byte"));
          break;
        case 'a':
          operand.Bytes = AddressBytes();
          break;
        case 'r':
          if (IsWord("rel")) {
            Advance();
            ExpectPunct('(');
            PutIndex(operand.Bytes,
                     ZigEncode(Number("a relative jump", -(int64_t{kMaxIndexValue} / 2),
                                      kMaxIndexValue / 2)));
            ExpectPunct(')');
          } else {
            if (tok_.Kind != TTok::Word) Fail("a jump target (a label) expected");
            operand.Kind = TOperand::TKind::Relative;
            operand.Label = tok_.Text;
            Advance();
          }
          break;
        case 'c':
          if (tok_.Kind == TTok::Word) {
            operand.Kind = TOperand::TKind::Position;
            operand.Label = tok_.Text;
            Advance();
          } else {
            PutIndex(operand.Bytes, Index("a code position"));
          }
          break;
        case 'p':
          if (tok_.Kind == TTok::String) {
            operand.Kind = TOperand::TKind::Fixup;
            operand.Label = UpperCase(tok_.Text);
            operand.Bytes.assign(4, 0);
            Advance();
          } else {
            const auto word = static_cast<uint32_t>(Number("a native word", 0, UINT32_MAX));
            operand.Bytes.resize(4);
            std::memcpy(operand.Bytes.data(), &word, 4);
          }
          break;
        case 'd': {
          const std::string data = StringToken("the inline data");
          PutIndex(operand.Bytes, static_cast<uint32_t>(data.size()));
          operand.Bytes.insert(operand.Bytes.end(), data.begin(), data.end());
          break;
        }
        case 's': {
          const std::vector<uint8_t> address = AddressBytes();
          ExpectPunct(',');
          const std::string data = StringToken("the inline text");
          PutIndex(operand.Bytes, static_cast<uint32_t>(data.size()));
          operand.Bytes.insert(operand.Bytes.end(), address.begin(), address.end());
          operand.Bytes.insert(operand.Bytes.end(), data.begin(), data.end());
          break;
        }
      }
      ins.Operands.push_back(std::move(operand));
    }
    instructions_.push_back(std::move(ins));
  }

  uint32_t LabelPosition(const std::string& label, const TToken& at,
                         const std::vector<uint32_t>& starts) const {
    auto found = labels_.find(LowerCase(label));
    if (found == labels_.end()) FailAt(at, "the label " + label + " is not defined");
    return starts[found->second];
  }

  // Lays the code out: label-dependent varints grow until every one fits.
  void Layout() {
    std::vector<uint32_t> starts;
    for (int pass = 0;; ++pass) {
      starts.assign(instructions_.size() + 1, 0);
      uint64_t at = 0;
      for (size_t i = 0; i < instructions_.size(); ++i) {
        starts[i] = static_cast<uint32_t>(at);
        const TInstruction& ins = instructions_[i];
        at += ins.Raw ? 0 : 1;
        for (const TOperand& o : ins.Operands) {
          at += (o.Kind == TOperand::TKind::Relative || o.Kind == TOperand::TKind::Position)
                    ? static_cast<uint64_t>(o.Size)
                    : o.Bytes.size();
        }
        if (at > kMaxRegionSize) Fail("the code is too large");
      }
      starts[instructions_.size()] = static_cast<uint32_t>(at);
      bool changed = false;
      for (size_t i = 0; i < instructions_.size(); ++i) {
        for (TOperand& o : instructions_[i].Operands) {
          if (o.Kind == TOperand::TKind::Relative) {
            const int64_t delta =
                int64_t{LabelPosition(o.Label, o.At, starts)} - (int64_t{starts[i]} + 1);
            const int size = IndexSize(ZigEncode(delta));
            if (size > o.Size || (pass < 8 && size != o.Size)) o.Size = size, changed = true;
          } else if (o.Kind == TOperand::TKind::Position) {
            const int size = IndexSize(LabelPosition(o.Label, o.At, starts));
            if (size > o.Size || (pass < 8 && size != o.Size)) o.Size = size, changed = true;
          }
        }
      }
      if (!changed) break;
      if (pass > 40) Fail("the code cannot be laid out");
    }
    Emit(starts);
  }

  void Emit(const std::vector<uint32_t>& starts) {
    std::vector<uint8_t>& code = module_.Code;
    for (size_t i = 0; i < instructions_.size(); ++i) {
      const TInstruction& ins = instructions_[i];
      if (!ins.Raw) code.push_back(ins.Opcode);
      for (const TOperand& o : ins.Operands) {
        if (o.Kind == TOperand::TKind::Relative) {
          const int64_t delta =
              int64_t{LabelPosition(o.Label, o.At, starts)} - (int64_t{starts[i]} + 1);
          PutPadded(code, ZigEncode(delta), o.Size);
        } else if (o.Kind == TOperand::TKind::Position) {
          PutPadded(code, LabelPosition(o.Label, o.At, starts), o.Size);
        } else {
          if (o.Kind == TOperand::TKind::Fixup) {
            fixups_.push_back({o.Label, static_cast<uint32_t>(code.size())});
          }
          code.insert(code.end(), o.Bytes.begin(), o.Bytes.end());
        }
      }
    }
    for (const TPendingPosition& p : pending_positions_) {
      const uint32_t position = LabelPosition(p.Label, p.At, starts);
      if (p.Slot) {
        *p.Slot = position;
      } else {
        fixups_[p.FixupIndex].Offset = position;
      }
    }
    for (const TFixup& fixup : fixups_) {
      if (uint64_t{fixup.Offset} + 4 > code.size()) {
        Fail("the fixup " + fixup.Name + " lies outside the code");
      }
    }
    module_.Fixups = fixups_;
    std::stable_sort(module_.Fixups.begin(), module_.Fixups.end(),
                     [](const TFixup& a, const TFixup& b) {
                       return a.Name != b.Name ? a.Name < b.Name : a.Offset < b.Offset;
                     });
  }

  // A varint in exactly size bytes (a longer form than needed only while laying out).
  static void PutPadded(std::vector<uint8_t>& out, uint32_t v, int size) {
    static constexpr uint8_t kLead[] = {0, 0x80, 0xC0, 0xE0};
    out.push_back(static_cast<uint8_t>(kLead[size - 1] + (v >> (8 * (size - 1)))));
    for (int i = size - 2; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  struct TPendingPosition {
    uint32_t* Slot;
    std::string Label;
    TToken At;
    size_t FixupIndex = 0;
  };

  TLexer lex_;
  TToken tok_;
  TLCPUModule module_;
  std::vector<TInstruction> instructions_;
  std::map<std::string, size_t> labels_;
  std::vector<TPendingPosition> pending_positions_;
  std::vector<TFixup> fixups_;
};

}  // namespace

std::string_view OpcodeMnemonic(uint8_t opcode) {
  return opcode < 142 ? kOps[opcode].Mnemonic : "";
}

std::optional<std::string> DumpModuleListing(const std::vector<uint8_t>& bytes, int indent) {
  std::unique_ptr<TLCPUModule> module;
  try {
    TMemoryStream stream(bytes);
    module = std::make_unique<TLCPUModule>(stream, nullptr, nullptr);
    if (stream.Position() != stream.Size()) return std::nullopt;
  } catch (const Exception&) {
    return std::nullopt;
  }
  std::string text = TDumper(*module, indent).Text();
  try {
    if (BuildModuleListing(text) != bytes) {
      if (getenv("LISTDBG")) fprintf(stderr, "%s\nDIFF\n", text.c_str());
      return std::nullopt;
    }
  } catch (const Exception& e) {
    if (getenv("LISTDBG")) fprintf(stderr, "%s\n%s\n", text.c_str(), e.what());
    return std::nullopt;
  }
  return text;
}

std::vector<uint8_t> BuildModuleListing(std::string_view listing, const std::string& source) {
  return TAssembler(listing, source).Build();
}

}  // namespace lumo

namespace lumo {

std::string ModuleFileListing(const std::vector<uint8_t>& bytes) {
  if (auto listing = DumpModuleListing(bytes)) return *listing;
  TLCPUModule::FromBytes(bytes);  // raises what is wrong with the bytes
  throw ELumoException(
      Translate("The module has no listing that builds the same bytes (it was not written by "
                "this program)"));
}

bool IsModuleListing(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ';') {
      while (at < text.size() && text[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(text[at]))) {
      ++at;
    } else {
      break;
    }
  }
  return text.size() - at >= 6 && SameText(text.substr(at, 6), "module") &&
         (text.size() - at == 6 || !std::isalnum(static_cast<unsigned char>(text[at + 6])));
}

void InstallModuleListing() {
  ModuleListingHooks.Dump = [](const std::vector<uint8_t>& bytes, int indent) {
    return DumpModuleListing(bytes, indent);
  };
  ModuleListingHooks.Build = [](std::string_view listing) {
    return BuildModuleListing(listing, "listing");
  };
}

}  // namespace lumo
