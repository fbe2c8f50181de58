// The builder of the project text form: a tokenizer with line and column positions and a
// recursive-descent parser that writes the project file while it reads the text. Names are
// checked against the class and property registry, values against the kinds of their
// properties; the first fault raises ELumoTextError and nothing is returned.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/CodePage.h"
#include "platform/Extended.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmClass.h"
#include "project/LmText.h"
#include "project/LmText_internal.h"
#include "project/LmUtil.h"

namespace lumo {
namespace lmtext {
namespace {

enum class TTokenKind { Word, Integer, Float, String, Binary, Punct, End };

struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;   // word, punctuation, binary content, or the number as written
  std::string Bytes;  // string value (code page bytes)
  int64_t Integer = 0;
  double Float = 0;
  int Line = 1;
  int Column = 1;
};

std::string Describe(const TToken& t) {
  switch (t.Kind) {
    case TTokenKind::End:
      return "the end of the text";
    case TTokenKind::String:
      return "a string";
    case TTokenKind::Binary:
      return "'{'";
    default:
      return "'" + t.Text + "'";
  }
}

class TLexer {
 public:
  TLexer(std::string_view text, const std::string& source) : text_(text), source_(source) {}

  TToken Next() {
    SkipSpace();
    TToken t;
    t.Line = line_;
    t.Column = column_;
    if (pos_ >= text_.size()) return t;
    const char c = text_[pos_];
    if (IsLetter(c) || (c == '*' && pos_ + 1 < text_.size() && IsLetter(text_[pos_ + 1]))) {
      t.Kind = TTokenKind::Word;
      t.Text += Take();
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (IsLetter(d) || IsDigit(d) ||
            (d == '.' && pos_ + 1 < text_.size() && IsLetter(text_[pos_ + 1]))) {
          t.Text += Take();
        } else {
          break;
        }
      }
      return t;
    }
    if (IsDigit(c) || c == '$' ||
        ((c == '-' || c == '+') && pos_ + 1 < text_.size() &&
         (IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == '$'))) {
      return Number(t);
    }
    if (c == '\'' || c == '#') return String(t);
    if (c == '{') {
      Take();
      t.Kind = TTokenKind::Binary;
      while (pos_ < text_.size() && text_[pos_] != '}') t.Text += Take();
      if (pos_ >= text_.size()) Fail(t, "the binary data opened here has no closing '}'");
      Take();
      return t;
    }
    if (std::string_view("=:()[]<>,").find(c) != std::string_view::npos) {
      t.Kind = TTokenKind::Punct;
      t.Text = std::string(1, Take());
      return t;
    }
    Fail(t, "unexpected character '" + std::string(1, c) + "'");
  }

  [[noreturn]] void Fail(const TToken& at, const std::string& what) const {
    throw ELumoTextError(source_, at.Line, at.Column, what);
  }

 private:
  static bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  }

  char Take() {
    const char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
      ++column_;  // columns count characters, not UTF-8 continuation bytes
    }
    return c;
  }

  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Take();
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Take();
      } else {
        break;
      }
    }
  }

  TToken Number(TToken& t) {
    std::string digits;
    if (text_[pos_] == '-' || text_[pos_] == '+') digits += Take();
    if (pos_ < text_.size() && text_[pos_] == '$') {
      Take();
      std::string hex;
      while (pos_ < text_.size() && IsHexDigit(text_[pos_])) hex += Take();
      t.Text = digits + "$" + hex;
      uint64_t v = 0;
      const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
      if (hex.empty() || r.ec != std::errc() || v > 0xFFFFFFFFull) {
        Fail(t, "the number " + t.Text + " is not a valid 32-bit hexadecimal number");
      }
      t.Kind = TTokenKind::Integer;
      t.Integer = digits == "-" ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
      return t;
    }
    bool is_float = false;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) digits += Take();
    if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
      is_float = true;
      digits += Take();
      while (pos_ < text_.size() && IsDigit(text_[pos_])) digits += Take();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      digits += Take();
      if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) digits += Take();
      if (pos_ >= text_.size() || !IsDigit(text_[pos_]))
        Fail(t, "an exponent is missing its digits");
      while (pos_ < text_.size() && IsDigit(text_[pos_])) digits += Take();
    }
    t.Text = digits;
    const char* first = digits.data() + (digits[0] == '+' ? 1 : 0);
    const char* last = digits.data() + digits.size();
    if (is_float) {
      t.Kind = TTokenKind::Float;
      const auto r = std::from_chars(first, last, t.Float);
      if (r.ec != std::errc() || r.ptr != last)
        Fail(t, "the number " + digits + " is out of range");
    } else {
      t.Kind = TTokenKind::Integer;
      const auto r = std::from_chars(first, last, t.Integer);
      if (r.ec != std::errc() || r.ptr != last)
        Fail(t, "the number " + digits + " is out of range");
    }
    return t;
  }

  // Quoted runs ('' for a quote) and #n bytes, adjacent or joined by "+".
  TToken String(TToken& t) {
    t.Kind = TTokenKind::String;
    t.Text = "string";
    for (;;) {
      TToken piece;
      piece.Line = line_;
      piece.Column = column_;
      if (text_[pos_] == '\'') {
        Take();
        std::string utf8;
        for (;;) {
          if (pos_ >= text_.size() || text_[pos_] == '\n') {
            Fail(piece, "the string opened here is not closed on its line");
          }
          const char c = Take();
          if (c == '\'') {
            if (pos_ < text_.size() && text_[pos_] == '\'') {
              Take();
            } else {
              break;
            }
          }
          utf8 += c;
        }
        const std::string ansi = Utf8ToAnsi(utf8);
        if (AnsiToUtf8(ansi) != utf8) {
          Fail(piece, "the string holds a character that code page " + std::to_string(GetACP()) +
                          " cannot represent (or is not valid UTF-8); write it as #n bytes");
        }
        t.Bytes += ansi;
      } else {
        Take();
        std::string digits;
        int base = 10;
        if (pos_ < text_.size() && text_[pos_] == '$') {
          Take();
          base = 16;
        }
        while (pos_ < text_.size() &&
               (base == 16 ? IsHexDigit(text_[pos_]) : IsDigit(text_[pos_]))) {
          digits += Take();
        }
        unsigned v = 256;
        std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        if (digits.empty() || v > 255) Fail(piece, "a #n character needs a byte value 0 to 255");
        t.Bytes += static_cast<char>(v);
      }
      if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) continue;
      // "+" joins the next piece, possibly on the next line
      const size_t saved_pos = pos_;
      const int saved_line = line_;
      const int saved_column = column_;
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == '+') {
        Take();
        SkipSpace();
        if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) continue;
        TToken here;
        here.Line = line_;
        here.Column = column_;
        Fail(here, "a string is expected after '+'");
      }
      pos_ = saved_pos;
      line_ = saved_line;
      column_ = saved_column;
      return t;
    }
  }

  std::string_view text_;
  const std::string& source_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

std::string KindName(const TPropInfo& p) {
  switch (p.Kind) {
    case TTypeKind::tkInteger:
      return "an integer";
    case TTypeKind::tkChar:
      return "a character (#n or a one-character string)";
    case TTypeKind::tkFloat:
      return "a number";
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
      return "a string";
    case TTypeKind::tkEnumeration:
      return "an identifier of " + (p.EnumType ? p.EnumType->Name : std::string("the enumeration"));
    case TTypeKind::tkSet:
      return "a set [...]";
    case TTypeKind::tkClass:
      switch (p.Role) {
        case TObjectRole::orComponent:
          return "a component name or nil";
        case TObjectRole::orComponentList:
          return "a component list <...>";
        case TObjectRole::orPersistentList:
          return "an item list (items ... end)";
        case TObjectRole::orPersistent:
          return "an object (...) or nil";
      }
      break;
    default:
      break;
  }
  return "a value";
}

class TParser {
 public:
  TParser(std::string_view text, const std::string& source, bool force_lzw)
      : lexer_(text, source), force_lzw_(force_lzw) {
    EnsureLumoClassesRegistered();
    Advance();
  }

  void Project(TStreamHelper& out) {
    ExpectWord("project");
    out.PutBuffer(kSignature.data(), static_cast<int64_t>(kSignature.size()));
    if (Rest(out)) return;
    ExpectWord("Version");
    ExpectPunct("=");
    version_ = Int32Value("the version");
    out.PutInt32(version_);
    uint8_t header_code = 0;
    if (IsWord("HeaderCode")) {
      Advance();
      ExpectPunct("=");
      header_code = ByteValue("the header code");
    }
    out.PutByte(header_code);
    if (version_ > kVersionWithModules) {
      if (Rest(out)) return;
      TMemoryStream modules;
      TStreamHelper module_out(&modules);
      uint32_t count = 0;
      while (IsWord("module")) {
        Module(module_out);
        ++count;
      }
      out.PutIndex(count);
      out.PutBuffer(modules.Memory(), modules.Size());
    } else if (IsWord("module")) {
      Fail(tok_, "a module section needs a Version above " + std::to_string(kVersionWithModules));
    }
    if (Rest(out)) return;
    ExpectWord("ActiveReport");
    ExpectPunct("=");
    out.PutText(NameToken("the active report name"));
    if (Rest(out)) return;
    Record(out);
    while (!IsWord("end")) {
      if (Rest(out)) return;
      Item(out);
    }
    ExpectWord("end");
    ExpectEnd();
  }

  void Fragment(TStreamHelper& out, TFragment kind, const TClassInfo* info, int32_t version) {
    version_ = version;
    switch (kind) {
      case TFragment::Entry:
        Entry(out, *info);
        break;
      case TFragment::Record:
        Record(out);
        break;
      case TFragment::Module:
        Module(out);
        break;
      case TFragment::Item:
        Item(out);
        break;
      case TFragment::PageBlock: {
        ExpectWord("page");
        NameToken("a page name");
        PageContent(out);
        break;
      }
    }
    ExpectEnd();
  }

 private:
  struct TBlockAttr {
    uint8_t Method = kCompressionNone;
    TToken At;
  };

  // ---- Tokens --------------------------------------------------------------------------

  void Advance() { tok_ = lexer_.Next(); }
  [[noreturn]] void Fail(const TToken& at, const std::string& what) const { lexer_.Fail(at, what); }
  bool IsWord(std::string_view word) const {
    return tok_.Kind == TTokenKind::Word && SameText(tok_.Text, word);
  }
  bool IsPunct(std::string_view p) const {
    return tok_.Kind == TTokenKind::Punct && tok_.Text == p;
  }
  void ExpectWord(std::string_view word) {
    if (!IsWord(word)) Fail(tok_, "'" + std::string(word) + "' expected, found " + Describe(tok_));
    Advance();
  }
  void ExpectPunct(std::string_view p) {
    if (!IsPunct(p)) Fail(tok_, "'" + std::string(p) + "' expected, found " + Describe(tok_));
    Advance();
  }
  void ExpectEnd() {
    if (tok_.Kind != TTokenKind::End)
      Fail(tok_, "the end of the text expected, found " + Describe(tok_));
  }

  struct TDepth {
    TDepth(TParser& p, const TToken& at) : parser(p) {
      if (++parser.depth_ > kMaxDepth) parser.Fail(at, "objects nest too deeply");
    }
    ~TDepth() { --parser.depth_; }
    TParser& parser;
  };

  // A name: a plain identifier or a string.
  std::string NameToken(const std::string& what) {
    if (tok_.Kind == TTokenKind::String) {
      std::string name = tok_.Bytes;
      Advance();
      return name;
    }
    if (tok_.Kind != TTokenKind::Word || !IsPlainIdentifier(tok_.Text)) {
      Fail(tok_, what + " expected, found " + Describe(tok_));
    }
    std::string name = tok_.Text;
    Advance();
    return name;
  }

  int64_t IntegerToken(const std::string& what) {
    if (tok_.Kind != TTokenKind::Integer) Fail(tok_, what + " expected, found " + Describe(tok_));
    const int64_t v = tok_.Integer;
    return v;
  }
  int32_t Int32Value(const std::string& what) {
    const int64_t v = IntegerToken(what);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      Fail(tok_, what + " " + tok_.Text + " is out of the 32-bit range");
    }
    Advance();
    return static_cast<int32_t>(v);
  }
  uint8_t ByteValue(const std::string& what) {
    const int64_t v = IntegerToken(what);
    if (v < 0 || v > 255) Fail(tok_, what + " " + tok_.Text + " is not a byte value 0 to 255");
    Advance();
    return static_cast<uint8_t>(v);
  }

  // "{hex}" or "base64 {...}".
  std::vector<uint8_t> BinaryValue(const std::string& what) {
    bool base64 = false;
    if (IsWord("base64")) {
      base64 = true;
      Advance();
    }
    if (tok_.Kind != TTokenKind::Binary)
      Fail(tok_, what + " expected ({hex} or base64 {...}), found " + Describe(tok_));
    auto bytes = base64 ? DecodeBase64(tok_.Text) : DecodeHex(tok_.Text);
    if (!bytes) {
      Fail(tok_, base64 ? "the base64 data is not valid (alphabet A-Z a-z 0-9 + / with = padding)"
                        : "the hexadecimal data is not valid (pairs of 0-9 A-F)");
    }
    Advance();
    return std::move(*bytes);
  }

  // Module bytes: {hex}, base64 {...}, or "listing {...}" in the listing form of modules.
  std::vector<uint8_t> ModuleBytes() {
    if (!IsWord("listing")) return BinaryValue("the module's bytes");
    Advance();
    if (tok_.Kind != TTokenKind::Binary) {
      Fail(tok_, "the module listing in braces expected, found " + Describe(tok_));
    }
    if (!ModuleListingHooks.Build) Fail(tok_, "module listings cannot be read by this program");
    std::vector<uint8_t> bytes;
    try {
      bytes = ModuleListingHooks.Build(tok_.Text);
    } catch (const ELumoTextError& e) {
      TToken at = tok_;
      at.Column = e.Line() == 1 ? tok_.Column + e.Column() : e.Column();
      at.Line = tok_.Line + e.Line() - 1;
      Fail(at, e.What());
    }
    Advance();
    return bytes;
  }

  bool Rest(TStreamHelper& out) {
    if (!IsWord("rest")) return false;
    Advance();
    const std::vector<uint8_t> bytes = BinaryValue("the remaining bytes");
    out.PutBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ExpectWord("end");
    ExpectEnd();
    return true;
  }

  // ---- Blocks --------------------------------------------------------------------------

  TBlockAttr BlockAttributes() {
    TBlockAttr attr;
    attr.At = tok_;
    if (IsWord("lzw")) {
      attr.Method = kCompressionLzw;
      Advance();
    } else if (IsWord("method")) {
      Advance();
      attr.At = tok_;
      attr.Method = ByteValue("a compression method");
    }
    return attr;
  }

  // A block: "stored {bytes}" (as stored, after the method), "raw {bytes}" (the content),
  // or the structured content that `content` writes.
  template <class Content>
  void Block(TStreamHelper& out, const TBlockAttr& attr, Content content) {
    if (IsWord("stored")) {
      Advance();
      const std::vector<uint8_t> stored = BinaryValue("the stored block bytes");
      if (!(force_lzw_ && attr.Method == kCompressionNone)) {
        out.PutByte(attr.Method);
        out.PutInt32(static_cast<int32_t>(stored.size()));
        out.PutBuffer(stored.data(), static_cast<int64_t>(stored.size()));
        return;
      }
      WriteBlock(out, attr, [&](TStreamHelper& h) {
        h.PutBuffer(stored.data(), static_cast<int64_t>(stored.size()));
      });
      return;
    }
    if (IsWord("raw")) {
      Advance();
      const std::vector<uint8_t> bytes = BinaryValue("the block content");
      WriteBlock(out, attr, [&](TStreamHelper& h) {
        h.PutBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      });
      return;
    }
    WriteBlock(out, attr, content);
  }

  template <class Content>
  void WriteBlock(TStreamHelper& out, const TBlockAttr& attr, Content content) {
    const uint8_t method = force_lzw_ ? kCompressionLzw : attr.Method;
    if (method != kCompressionNone && method != kCompressionLzw) {
      Fail(attr.At, "compression method " + std::to_string(method) +
                        " is unknown; such a block can only be given as stored bytes");
    }
    out.BeginWriteBlock();
    content(out);
    out.SetCompression(method);
    out.EndWriteBlock();
  }

  // ---- Modules and items ---------------------------------------------------------------

  void Module(TStreamHelper& out) {
    ExpectWord("module");
    out.PutText(NameToken("a module name"));
    const TBlockAttr attr = BlockAttributes();
    if (IsWord("stored") || IsWord("raw")) {
      Block(out, attr, [](TStreamHelper&) {});
      return;
    }
    const std::vector<uint8_t> bytes = ModuleBytes();
    WriteBlock(out, attr, [&](TStreamHelper& h) {
      h.PutBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    });
  }

  void Item(TStreamHelper& out) {
    const TToken at = tok_;
    if (IsWord("report")) {
      Advance();
      const std::string name = NameToken("a report name");
      uint8_t kind = kItemReport;
      if (IsWord("kind")) {
        Advance();
        const TToken kind_at = tok_;
        kind = ByteValue("an item kind");
        if (kind == kItemDirectDataView || kind == kItemGlobalPage || kind == kItemDataObject) {
          Fail(kind_at, "item kind " + std::to_string(kind) + " is not a report kind");
        }
      }
      out.PutByte(kind);
      out.PutText(name);
      const TBlockAttr attr = BlockAttributes();
      Block(out, attr, [&](TStreamHelper& h) { ReportContent(h); });
    } else if (IsWord("page") || IsWord("dataview")) {
      const uint8_t kind = IsWord("page") ? kItemGlobalPage : kItemDirectDataView;
      Advance();
      out.PutByte(kind);
      out.PutText(NameToken("an item name"));
      const TBlockAttr attr = BlockAttributes();
      Block(out, attr, [&](TStreamHelper& h) { Record(h); });
    } else if (IsWord("dataobject")) {
      Advance();
      out.PutByte(kItemDataObject);
      out.PutText(NameToken("a data object name"));
      ExpectPunct(":");
      if (tok_.Kind == TTokenKind::String) {
        out.PutText(tok_.Bytes);  // a quoted class name is not checked
        Advance();
      } else {
        const TToken class_at = tok_;
        const std::string class_name = NameToken("a class name");
        if (!GetClass(class_name)) Fail(class_at, "unknown class '" + class_name + "'");
        out.PutText(class_name);
      }
      const TBlockAttr attr = BlockAttributes();
      Block(out, attr, [&](TStreamHelper& h) { Record(h); });
    } else {
      Fail(at, "an item (report, page, dataobject, dataview) expected, found " + Describe(at));
    }
    ExpectWord("end");
  }

  void ReportContent(TStreamHelper& out) {
    std::string active_page;
    const TToken active_at = tok_;
    const bool has_active = IsWord("ActivePage");
    if (has_active) {
      Advance();
      ExpectPunct("=");
      active_page = NameToken("the active page name");
      if (version_ <= kVersionWithActivePage) {
        Fail(active_at,
             "ActivePage needs a Version above " + std::to_string(kVersionWithActivePage));
      }
    }
    std::vector<std::string> loaded;
    if (IsWord("LoadedPages")) {
      Advance();
      ExpectPunct("=");
      ExpectPunct("(");
      while (!IsPunct(")")) {
        loaded.push_back(NameToken("a page name"));
        if (!IsPunct(")")) ExpectPunct(",");
      }
      Advance();
    }
    TMemoryStream rest;
    TStreamHelper rest_out(&rest);
    Record(rest_out);
    std::vector<std::string> pages;
    while (IsWord("page")) {
      Advance();
      pages.push_back(NameToken("a page name"));
      PageContent(rest_out);
    }
    if (version_ > kVersionWithActivePage) out.PutText(active_page);
    out.PutIndex(static_cast<uint32_t>(pages.size()));
    for (const auto& page : pages) {
      out.PutByte(0);
      out.PutText(page);
    }
    out.PutIndex(static_cast<uint32_t>(loaded.size()));
    for (const auto& name : loaded) out.PutText(name);
    out.PutBuffer(rest.Memory(), rest.Size());
  }

  // After a page section's name: its block and "end".
  void PageContent(TStreamHelper& out) {
    const TBlockAttr attr = BlockAttributes();
    Block(out, attr, [&](TStreamHelper& h) { Record(h); });
    ExpectWord("end");
  }

  // ---- Records and property lists ------------------------------------------------------

  void Record(TStreamHelper& out) {
    const TDepth depth(*this, tok_);
    if (IsWord("record")) {
      Advance();
      const std::vector<uint8_t> bytes = BinaryValue("the record's bytes");
      out.PutBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      return;
    }
    ExpectWord("object");
    std::string name;
    if (!IsPunct(":")) name = NameToken("a component name");
    ExpectPunct(":");
    const TToken class_at = tok_;
    const std::string class_name = NameToken("a class name");
    const TClassInfo* info = GetClass(class_name);
    if (!info) Fail(class_at, "unknown class '" + class_name + "'");
    out.PutByte(0);
    out.PutText(class_name);
    out.PutText(name);
    out.PutByte(kTagList);
    while (!IsWord("end") && !IsWord("object") && !IsWord("record")) Entry(out, *info);
    out.PutText("");
    TMemoryStream children;
    TStreamHelper child_out(&children);
    uint32_t count = 0;
    while (IsWord("object") || IsWord("record")) {
      Record(child_out);
      ++count;
    }
    ExpectWord("end");
    out.PutIndex(count);
    out.PutBuffer(children.Memory(), children.Size());
  }

  void Entry(TStreamHelper& out, const TClassInfo& info) {
    const TDepth depth(*this, tok_);
    const TToken name_at = tok_;
    if (tok_.Kind == TTokenKind::Word && !IsPlainIdentifier(tok_.Text)) {
      Fail(tok_, "a property name expected, found " + Describe(tok_));
    }
    const std::string name = NameToken("a property name, object or end");
    if (name.empty()) Fail(name_at, "a property name cannot be empty");
    ExpectPunct("=");
    if (IsWord("raw")) {
      Advance();
      const std::vector<uint8_t> bytes = BinaryValue("the entry's bytes");
      out.PutText(name);
      out.PutBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      return;
    }
    if (IsDefinedProperty(info, name)) {
      const std::vector<uint8_t> payload = Payload(name);
      out.PutText(name);
      out.PutIndex(static_cast<uint32_t>(payload.size()));
      out.PutBuffer(payload.data(), static_cast<int64_t>(payload.size()));
      return;
    }
    const TPropInfo* p = info.FindProperty(name);
    if (!p) Fail(name_at, "unknown property '" + name + "' of class " + info.Name());
    out.PutText(name);
    Value(out, *p, info);
  }

  [[noreturn]] void WrongKind(const TPropInfo& p, const TClassInfo& info) {
    Fail(tok_, "wrong kind of value for property '" + p.Name + "' of " + info.Name() + ": " +
                   KindName(p) + " expected, found " + Describe(tok_));
  }

  // The text of an identifier value: a word or `ident 'text'`.
  bool IdentToken(std::string& text, bool allow_reference) {
    if (IsWord("ident")) {
      Advance();
      if (tok_.Kind != TTokenKind::String)
        Fail(tok_, "a string expected after 'ident', found " + Describe(tok_));
      text = tok_.Bytes;
      Advance();
      return true;
    }
    if (tok_.Kind != TTokenKind::Word || IsKeyword(tok_.Text)) return false;
    if (!(allow_reference ? IsReferenceWord(tok_.Text) : IsPlainIdentifier(tok_.Text)))
      return false;
    text = tok_.Text;
    Advance();
    return true;
  }

  void Value(TStreamHelper& out, const TPropInfo& p, const TClassInfo& info) {
    if (IsWord("nil")) {
      if (p.Kind != TTypeKind::tkClass) WrongKind(p, info);
      Advance();
      out.PutByte(kTagPositive);
      out.PutIndex(0);
      return;
    }
    switch (p.Kind) {
      case TTypeKind::tkInteger: {
        if (tok_.Kind != TTokenKind::Integer) WrongKind(p, info);
        const int32_t v = Int32Value("an integer");
        if (v >= 0 && v < 0x10000000) {
          out.PutByte(kTagPositive);
          out.PutIndex(static_cast<uint32_t>(v));
        } else if (v < 0 && v > -0x10000000) {
          out.PutByte(kTagNegative);
          out.PutIndex(static_cast<uint32_t>(-v));
        } else {
          out.PutByte(kTagInt32);
          out.PutInt32(v);
        }
        return;
      }
      case TTypeKind::tkChar:
        if (tok_.Kind != TTokenKind::String || tok_.Bytes.size() != 1) WrongKind(p, info);
        out.PutByte(kTagChar);
        out.PutByte(static_cast<uint8_t>(tok_.Bytes[0]));
        Advance();
        return;
      case TTypeKind::tkFloat: {
        out.PutByte(kTagFloat);
        if (IsWord("extended")) {
          Advance();
          const TToken at = tok_;
          const std::vector<uint8_t> bytes = BinaryValue("the 10 bytes of an extended float");
          if (bytes.size() != 10) Fail(at, "an extended float has exactly 10 bytes");
          out.PutBuffer(bytes.data(), 10);
          return;
        }
        double v;
        if (tok_.Kind == TTokenKind::Float) {
          v = tok_.Float;
        } else if (tok_.Kind == TTokenKind::Integer) {
          v = static_cast<double>(tok_.Integer);
        } else {
          WrongKind(p, info);
        }
        const TExtendedBytes bytes = EncodeExtended(v);
        out.PutBuffer(bytes.data(), 10);
        Advance();
        return;
      }
      case TTypeKind::tkString:
      case TTypeKind::tkLString:
        if (tok_.Kind != TTokenKind::String) WrongKind(p, info);
        out.PutByte(kTagString);
        out.PutText(tok_.Bytes);
        Advance();
        return;
      case TTypeKind::tkEnumeration: {
        const TToken at = tok_;
        std::string ident;
        if (!IdentToken(ident, false)) WrongKind(p, info);
        if (p.EnumType && p.EnumType->Ordinal(ident) < 0) {
          Fail(at, "unknown identifier '" + ident + "' for property '" + p.Name + "' (" +
                       p.EnumType->Name + ")");
        }
        out.PutByte(kTagIdent);
        out.PutText(ident);
        return;
      }
      case TTypeKind::tkSet: {
        if (!IsPunct("[")) WrongKind(p, info);
        Advance();
        out.PutByte(kTagSet);
        while (!IsPunct("]")) {
          const TToken at = tok_;
          std::string element;
          if (tok_.Kind == TTokenKind::String) {
            element = tok_.Bytes;
            Advance();
          } else if (!IdentToken(element, false)) {
            Fail(at, "a set element expected, found " + Describe(at));
          }
          const int ordinal = p.EnumType ? p.EnumType->Ordinal(element) : -1;
          if (ordinal < 0 || ordinal > 31) {
            Fail(at, "unknown identifier '" + element + "' for property '" + p.Name + "' (" +
                         (p.EnumType ? p.EnumType->Name : std::string("set")) + ")");
          }
          if (element.empty()) Fail(at, "a set element cannot be empty");
          out.PutText(element);
          if (!IsPunct("]")) ExpectPunct(",");
        }
        Advance();
        out.PutText("");
        return;
      }
      case TTypeKind::tkClass:
        ObjectValue(out, p, info);
        return;
      default:
        Fail(tok_, "property '" + p.Name + "' of " + info.Name() +
                       " has a kind that a project file cannot store");
    }
  }

  void ObjectValue(TStreamHelper& out, const TPropInfo& p, const TClassInfo& info) {
    switch (p.Role) {
      case TObjectRole::orComponent: {
        std::string ref;
        if (!IdentToken(ref, true)) WrongKind(p, info);
        out.PutByte(kTagIdent);
        out.PutText(ref);
        return;
      }
      case TObjectRole::orPersistent: {
        const TClassInfo* cls = p.PropClass();
        if (!IsPunct("(") || !cls) WrongKind(p, info);
        Advance();
        out.PutByte(kTagList);
        while (!IsPunct(")")) Entry(out, *cls);
        Advance();
        out.PutText("");
        return;
      }
      case TObjectRole::orComponentList: {
        if (!IsPunct("<")) WrongKind(p, info);
        Advance();
        out.PutByte(kTagComponentList);
        while (!IsPunct(">")) {
          const TToken at = tok_;
          std::string element;
          if (IsWord("nil")) {
            element = std::string(kNilElementName);
            Advance();
          } else if (tok_.Kind == TTokenKind::String) {
            element = tok_.Bytes;
            Advance();
          } else if (!IdentToken(element, true)) {
            Fail(at, "a component name expected, found " + Describe(at));
          }
          if (element.empty()) Fail(at, "a component list element cannot be empty");
          out.PutText(element);
          if (!IsPunct(">")) ExpectPunct(",");
        }
        Advance();
        out.PutText("");
        return;
      }
      case TObjectRole::orPersistentList: {
        if (!IsWord("items")) WrongKind(p, info);
        Advance();
        out.PutByte(kTagPersistentList);
        while (IsWord("item")) {
          Advance();
          const TToken class_at = tok_;
          const std::string class_name = NameToken("an item class name");
          const TClassInfo* cls = GetClass(class_name);
          if (!cls) Fail(class_at, "unknown class '" + class_name + "'");
          out.PutText(class_name);
          out.PutByte(kTagList);
          while (!IsWord("end")) Entry(out, *cls);
          Advance();
          out.PutText("");
        }
        ExpectWord("end");
        out.PutText("");
        return;
      }
    }
  }

  // A defined property's payload.
  std::vector<uint8_t> Payload(const std::string& name) {
    TMemoryStream payload;
    if (tok_.Kind == TTokenKind::Binary || IsWord("base64")) {
      return BinaryValue("the bytes of '" + name + "'");
    }
    if (IsPunct("(")) {  // a string list
      Advance();
      payload.WriteValue<uint8_t>(1);
      while (!IsPunct(")")) {
        if (tok_.Kind != TTokenKind::String)
          Fail(tok_, "a line (string) expected, found " + Describe(tok_));
        WritePlatformString(payload, tok_.Bytes);
        Advance();
      }
      Advance();
      payload.WriteValue<uint8_t>(0);
    } else if (tok_.Kind == TTokenKind::String) {
      WritePlatformString(payload, tok_.Bytes);
      Advance();
    } else if (IsWord("module") || IsWord("sized")) {
      const bool module = IsWord("module");
      Advance();
      const std::vector<uint8_t> bytes =
          module ? ModuleBytes() : BinaryValue("the graphic's bytes");
      payload.WriteValue<int32_t>(static_cast<int32_t>(bytes.size()));
      payload.WriteBytes(bytes);
    } else if (IsWord("picture")) {
      Advance();
      const TToken class_at = tok_;
      const std::string class_name = NameToken("a picture class name");
      const std::vector<uint8_t> bytes = BinaryValue("the picture's file bytes");
      int32_t stored_size;
      if (SameText(class_name, "TBitmap")) {
        stored_size = static_cast<int32_t>(bytes.size());
      } else if (SameText(class_name, "TMetafile")) {
        stored_size = static_cast<int32_t>(bytes.size() + 4);
      } else {
        Fail(class_at, "unknown picture class '" + class_name + "' (TBitmap or TMetafile)");
      }
      payload.WriteValue<uint8_t>(static_cast<uint8_t>(class_name.size()));
      payload.WriteString(class_name);
      payload.WriteValue<int32_t>(stored_size);
      payload.WriteBytes(bytes);
    } else {
      Fail(tok_, "the defined property '" + name +
                     "' takes data: {hex}, base64 {...}, ('line' ...), 'text', module {...}, "
                     "sized {...} or picture CLASS {...}; found " +
                     Describe(tok_));
    }
    return payload.TakeBytes();
  }

  TLexer lexer_;
  TToken tok_;
  bool force_lzw_;
  int32_t version_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<std::vector<uint8_t>> BuildFragment(std::string_view text, TFragment kind,
                                                  const TClassInfo* info, int32_t version) {
  try {
    TMemoryStream stream;
    TStreamHelper out(&stream);
    TParser parser(text, "fragment", false);
    parser.Fragment(out, kind, info, version);
    return stream.TakeBytes();
  } catch (const Exception&) {
    return std::nullopt;
  }
}

}  // namespace lmtext

std::vector<uint8_t> BuildProjectText(std::string_view text, const std::string& source,
                                      const TProjectBuildOptions& options) {
  TMemoryStream stream;
  TStreamHelper out(&stream);
  lmtext::TParser parser(text, source, options.ForceLzw);
  parser.Project(out);
  return stream.TakeBytes();
}

}  // namespace lumo
