// Shared pieces of the project text form: the error type, literal forms of names, strings,
// floats and bytes, and the defined properties of a class.
#include "project/LmText.h"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/StrUtils.h"
#include "platform/StringList.h"
#include "project/LmClass.h"
#include "project/LmText_internal.h"

namespace lumo {

TModuleListingHooks ModuleListingHooks;

ELumoTextError::ELumoTextError(const std::string& source, int line, int column,
                               const std::string& what)
    : ELumoException(source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                     what),
      line_(line),
      column_(column),
      what_(what) {}

namespace lmtext {

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string Pad(int indent) {
  return std::string(static_cast<size_t>(indent > 0 ? indent : 0) * 2, ' ');
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The UTF-8 form of one character of 8-bit text (one byte, or a lead and a trail byte in
// the double-byte code pages) when it converts back to exactly the same bytes.
std::optional<std::string> PrintableForm(std::string_view chunk) {
  const std::string utf8 = AnsiToUtf8(chunk);
  if (utf8.empty() || utf8 == "\xEF\xBF\xBD" || Utf8ToAnsi(utf8) != chunk) return std::nullopt;
  size_t pos = 0;
  const char32_t code = NextUtf8(utf8, pos);
  if (pos != utf8.size() || code < 0xA0) return std::nullopt;  // one character, no control
  return utf8;
}

}  // namespace

bool IsKeyword(std::string_view word) {
  static const char* const kWords[] = {
      "project", "end",    "object", "record",     "raw",      "nil",    "ident",  "extended",
      "items",   "item",   "base64", "module",     "picture",  "stored", "method", "lzw",
      "kind",    "report", "page",   "dataobject", "dataview", "rest",   "listing"};
  for (const char* w : kWords) {
    if (SameText(word, w)) return true;
  }
  return false;
}

bool IsPlainIdentifier(std::string_view text) {
  if (text.empty() || !IsLetter(text[0])) return false;
  for (char c : text) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return true;
}

bool IsReferenceWord(std::string_view text) {
  if (!text.empty() && text[0] == '*') text.remove_prefix(1);
  for (;;) {
    const size_t dot = text.find('.');
    if (!IsPlainIdentifier(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

std::string StringLiteral(const std::string& bytes, int indent) {
  if (bytes.empty()) return "''";
  std::string out;
  bool quoted = false;
  const auto open = [&] {
    if (!quoted) out += '\'';
    quoted = true;
  };
  const auto close = [&] {
    if (quoted) out += '\'';
    quoted = false;
  };
  const uint16_t code_page = GetACP();
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b >= 0x20 && b < 0x7F) {
      open();
      out += bytes[i];
      if (b == '\'') out += '\'';
      ++i;
      continue;
    }
    if (b >= 0x80) {
      size_t length = IsLeadByte(b, code_page) && i + 1 < bytes.size() ? 2 : 1;
      std::optional<std::string> form = PrintableForm(std::string_view(bytes).substr(i, length));
      if (!form && length == 2) {
        length = 1;
        form = PrintableForm(std::string_view(bytes).substr(i, 1));
      }
      if (form) {
        open();
        out += *form;
        i += length;
        continue;
      }
    }
    close();
    out += '#' + std::to_string(b);
    ++i;
    if (b == '\n' && i < bytes.size() && indent >= 0) out += " +\n" + Pad(indent);
  }
  close();
  return out;
}

std::string NameLiteral(const std::string& name) {
  // Names stand where the syntax expects a name; only the words that end a list or open a
  // record could be taken for something else.
  const bool reserved =
      SameText(name, "end") || SameText(name, "object") || SameText(name, "record");
  if (IsPlainIdentifier(name) && !reserved) return name;
  return StringLiteral(name);
}

std::string IdentLiteral(const std::string& text, bool allow_reference) {
  const bool word = allow_reference ? IsReferenceWord(text) : IsPlainIdentifier(text);
  if (word && !IsKeyword(text)) return text;
  return "ident " + StringLiteral(text);
}

std::string FloatLiteral(const TExtendedBytes& bytes) {
  const double value = DecodeExtended(bytes);
  if (!std::isfinite(value) || EncodeExtended(value) != bytes) {
    return "extended " + HexText(bytes.data(), bytes.size());
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string HexText(const uint8_t* data, size_t size) {
  std::string out = "{";
  for (size_t i = 0; i < size; ++i) {
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 15];
  }
  return out + "}";
}

std::string Base64Text(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t n = (uint32_t{data[i]} << 16) | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                       (i + 2 < size ? uint32_t{data[i + 2]} : 0);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < size ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64Alphabet[n & 63] : '=';
  }
  return out;
}

std::string BinaryLiteral(const uint8_t* data, size_t size, int indent) {
  constexpr size_t kShort = 48;
  constexpr size_t kLine = 76;
  if (size <= kShort) return HexText(data, size);
  const std::string text = Base64Text(data, size);
  std::string out = "base64 {\n";
  for (size_t at = 0; at < text.size(); at += kLine) {
    out += Pad(indent + 1) + text.substr(at, kLine) + "\n";
  }
  return out + Pad(indent) + "}";
}

std::optional<std::vector<uint8_t>> DecodeHex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits += c;
  }
  if (digits.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 4) {
    uint32_t n = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = digits[i + k];
      uint32_t v = 0;
      if (c == '=') {
        // padding only at the very end, in the last two places
        if (i + 4 != digits.size() || k < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding) return std::nullopt;
        const char* at = std::char_traits<char>::find(kBase64Alphabet, 64, c);
        if (!at) return std::nullopt;
        v = static_cast<uint32_t>(at - kBase64Alphabet);
      }
      n = (n << 6) | v;
    }
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

namespace {

// Collects the names of the defined properties a project reader would hand to a class.
class TProbeFiler : public TFiler {
 public:
  explicit TProbeFiler(std::vector<std::string>& names) : names_(names) {}
  // The project reader never reads these (see TLumoFiler).
  void DefineProperty(const std::string&, std::function<void(TReader&)>,
                      std::function<void(TWriter&)>, bool) override {}
  void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                            std::function<void(TStream&)>, bool) override {
    if (read) names_.push_back(name);
  }

 private:
  std::vector<std::string>& names_;
};

}  // namespace

const std::vector<std::string>& DefinedPropertyNames(const TClassInfo& info) {
  static std::map<const TClassInfo*, std::vector<std::string>> cache;
  if (auto found = cache.find(&info); found != cache.end()) return found->second;
  std::vector<std::string> names;
  if (!info.CanCreate()) {
    // An abstract class stands for the object of some descendant: the well-known defined
    // properties are what a reader expects there.
    names = {"Module", "Params", "Strings", "Data"};
  } else {
    try {
      std::unique_ptr<TObject> instance(info.Create(nullptr));
      if (auto* persistent = dynamic_cast<TPersistent*>(instance.get())) {
        TProbeFiler probe(names);
        persistent->DefineProperties(probe);
        // the project filer defines the lines of every string list itself
        if (auto* lines = dynamic_cast<TStrings*>(persistent)) DefineStringsProperty(probe, *lines);
      }
    } catch (const std::exception&) {
      names.clear();
    }
  }
  return cache.emplace(&info, std::move(names)).first->second;
}

bool IsDefinedProperty(const TClassInfo& info, const std::string& name) {
  if (name == "Left" || name == "Top") return false;
  for (const auto& defined : DefinedPropertyNames(info)) {
    if (SameText(defined, name)) return true;
  }
  return false;
}

bool IsKnownDefinedName(std::string_view name) {
  for (const char* known : {"Module", "Params", "Strings", "Data"}) {
    if (SameText(name, known)) return true;
  }
  return false;
}

const TClassInfo* RecordClass(std::string_view name) {
  EnsureLumoClassesRegistered();
  const TClassInfo* info = GetClass(name);
  if (!info || !info->InheritsFrom(TLumoComponent::StaticClass()) || !info->CanCreate()) {
    return nullptr;
  }
  return info;
}

}  // namespace lmtext
}  // namespace lumo
