// Conversion of RTF into text with embedded format codes. The reader takes what word
// processors write: nested groups, font and colour tables, character and paragraph
// formatting, Unicode escapes with their fallback text, hexadecimal escapes, binary data,
// and destinations it does not show (skipped whole, "\*" groups included). It never
// recurses, so deep nesting costs only the state stack, and numbers in control words are
// clamped to the 32-bit range.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas/KwFormat.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace lumo {

namespace {

// Groups whose contents are never shown.
constexpr std::string_view kSkippedDestinations[] = {
    // the classic destinations
    "author", "buptim", "comment", "creatim", "doccomm", "footer", "footerf", "footerl", "footerr",
    "footnote", "ftncn", "ftnsep", "ftnsepc", "header", "headerf", "headerl", "headerr", "info",
    "keywords", "operator", "pict", "printim", "private1", "revtim", "rxe", "stylesheet", "subject",
    "tc", "title", "txe", "xe",
    // what newer word processors add in front of the text
    "fldinst", "themedata", "colorschememapping", "datastore", "latentstyles", "listtable",
    "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "pgdsctbl", "revtbl", "filetbl",
    "objdata", "nonshppict", "shpinst", "userprops", "docvar", "mmathPr", "listtext", "pntxta",
    "pntxtb", "bkmkstart", "bkmkend", "wgrffmtfilter", "fchars", "lchars"};

bool IsSkippedDestination(std::string_view word) {
  return std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
         std::end(kSkippedDestinations);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Table : uint8_t { kNone, kFonts, kColors };

struct Group {
  TFormatState state;
  bool hidden = false;
  Table table = Table::kNone;
  int unicode_skip = 1;  // \ucN: fallback characters after each \u
};

class RtfConverter {
 public:
  RtfConverter(std::string_view rtf, std::string& out) : rtf_(rtf), out_(out) {
    groups_.push_back(Group{});
  }

  void Run() {
    while (pos_ < rtf_.size()) {
      const char c = rtf_[pos_];
      if (c == '{') {
        ++pos_;
        OpenGroup();
      } else if (c == '}') {
        ++pos_;
        CloseGroup();
      } else if (c == '\\' && pos_ + 1 < rtf_.size() && IsLetter(rtf_[pos_ + 1])) {
        ControlWord();
      } else if (c == '\\' && pos_ + 1 < rtf_.size() && !IsTextEscape(rtf_[pos_ + 1])) {
        ControlSymbol();
      } else {
        TextRun();
      }
    }
  }

 private:
  static bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }
  static bool IsTextEscape(char c) { return c == '\\' || c == '{' || c == '}' || c == '\''; }

  Group& Current() { return groups_.back(); }

  void OpenGroup() {
    groups_.push_back(groups_.back());
    // A group that starts with a destination the output does not show is skipped whole.
    std::string_view word = PeekControlWord();
    if (word == "*" || IsSkippedDestination(word)) {
      groups_.pop_back();
      SkipGroup();
    }
  }

  void CloseGroup() {
    if (groups_.size() <= 1) return;  // an unbalanced brace keeps the outermost state
    const Table table = Current().table;
    groups_.pop_back();
    if (table == Table::kFonts && Current().table != Table::kFonts) {
      if (fonts_.empty()) fonts_.push_back("Arial");
      Current().state.FaceName = FontName(default_font_);
    }
  }

  // The control word (or "*" symbol) at pos_, without consuming it.
  std::string_view PeekControlWord() const {
    size_t p = pos_;
    while (p < rtf_.size() && (rtf_[p] == '\r' || rtf_[p] == '\n')) ++p;
    if (p + 1 >= rtf_.size() || rtf_[p] != '\\') return {};
    if (rtf_[p + 1] == '*') return "*";
    size_t end = p + 1;
    while (end < rtf_.size() && IsLetter(rtf_[end])) ++end;
    return rtf_.substr(p + 1, end - p - 1);
  }

  // Skips from just after a "{" to just after its matching "}".
  void SkipGroup() {
    size_t depth = 1;
    while (pos_ < rtf_.size() && depth > 0) {
      const char c = rtf_[pos_++];
      if (c == '\\' && pos_ < rtf_.size()) {
        if (IsLetter(rtf_[pos_])) {
          size_t start = pos_;
          while (pos_ < rtf_.size() && IsLetter(rtf_[pos_])) ++pos_;
          const std::string_view word = rtf_.substr(start, pos_ - start);
          const int64_t parameter = ReadParameter(nullptr);
          if (word == "bin") SkipBinary(parameter);
        } else {
          ++pos_;  // an escaped brace or backslash does not count
        }
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    }
  }

  void SkipBinary(int64_t count) {
    if (count <= 0) return;
    pos_ = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(rtf_.size()), static_cast<int64_t>(pos_) + count));
  }

  // Reads the optional numeric parameter and the one space after a control word.
  int64_t ReadParameter(bool* present) {
    bool negative = false;
    if (pos_ < rtf_.size() && rtf_[pos_] == '-' && pos_ + 1 < rtf_.size() &&
        rtf_[pos_ + 1] >= '0' && rtf_[pos_ + 1] <= '9') {
      negative = true;
      ++pos_;
    }
    int64_t value = 0;
    bool digits = false;
    while (pos_ < rtf_.size() && rtf_[pos_] >= '0' && rtf_[pos_] <= '9') {
      value = std::min<int64_t>(value * 10 + (rtf_[pos_] - '0'), INT32_MAX);
      digits = true;
      ++pos_;
    }
    if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;
    if (present) *present = digits;
    return negative ? -value : value;
  }

  void ControlWord() {
    const size_t start = ++pos_;
    while (pos_ < rtf_.size() && IsLetter(rtf_[pos_])) ++pos_;
    const std::string word(rtf_.substr(start, pos_ - start));
    bool has_parameter = false;
    const int64_t n = ReadParameter(&has_parameter);
    Apply(word, has_parameter, n);
  }

  void ControlSymbol() {
    const char symbol = rtf_[pos_ + 1];
    pos_ += 2;
    switch (symbol) {
      case '~':
        EmitChar('\xA0');
        break;  // non-breaking space
      case '_':
        EmitChar('-');
        break;  // non-breaking hyphen
      case '\r':
      case '\n':
        Emit("\r\n");
        break;  // the old form of \par
      case '\t':
        Emit("\t");
        break;
      default:
        break;  // "-" optional hyphen, "|", ":" and others show nothing
    }
  }

  void Apply(const std::string& w, bool has_parameter, int64_t n) {
    TFormatState& s = Current().state;
    const bool on = !has_parameter || n != 0;
    if (Current().table == Table::kFonts && w == "f") {
      font_entry_ = static_cast<int>(std::clamp<int64_t>(n, 0, 32767));
      font_name_.clear();
      return;
    }
    if (Current().table == Table::kColors) {
      if (w == "red") red_ = static_cast<int>(n) & 0xFF;
      if (w == "green") green_ = static_cast<int>(n) & 0xFF;
      if (w == "blue") blue_ = static_cast<int>(n) & 0xFF;
      return;
    }
    if (w == "fonttbl") {
      Current().table = Table::kFonts;
      fonts_.clear();
    } else if (w == "colortbl") {
      Current().table = Table::kColors;
      colors_.clear();
    } else if (w == "b") {
      s.Bold = on;
    } else if (w == "i") {
      s.Italic = on;
    } else if (w == "ul") {
      s.Underline = on;
    } else if (w == "strike") {
      s.Strikeout = on;
    } else if (w == "v") {
      Current().hidden = on;
    } else if (w == "ulnone") {
      s.Underline = false;
    } else if (w == "sub") {
      s.Subscript = true;
      s.Superscript = false;
    } else if (w == "super") {
      s.Superscript = true;
      s.Subscript = false;
    } else if (w == "nosupersub") {
      s.Subscript = s.Superscript = false;
    } else if (w == "f") {
      s.FaceName = FontName(n);
    } else if (w == "fs") {
      s.PointSize = static_cast<double>(n) / 2.0;
    } else if (w == "cf") {
      s.Color = n >= 0 && n < static_cast<int64_t>(colors_.size()) ? colors_[n] : 0;
    } else if (w == "plain" || w == "pntext") {
      const TFormatState d;
      const double size = s.PointSize;
      s.Bold = s.Italic = s.Underline = s.Strikeout = s.Subscript = s.Superscript = false;
      s.Pitch = d.Pitch;
      s.Color = d.Color;
      s.PointSize = w == "plain" ? d.PointSize : size;
      s.FaceName = fonts_.empty() ? d.FaceName : FontName(0);
    } else if (w == "deff") {
      default_font_ = static_cast<int>(std::clamp<int64_t>(n, 0, 32767));
    } else if (w == "ql") {
      s.ParaAlign = TPrintJustify::pjLeft;
    } else if (w == "qc") {
      s.ParaAlign = TPrintJustify::pjCenter;
    } else if (w == "qr") {
      s.ParaAlign = TPrintJustify::pjRight;
    } else if (w == "qj") {
      s.ParaAlign = TPrintJustify::pjBlock;
    } else if (w == "pard") {
      const TFormatState d;
      s.ParaAlign = d.ParaAlign;
      s.IndentFirst = s.IndentLeft = s.IndentRight = 0;
    } else if (w == "fi") {
      s.IndentFirst = static_cast<double>(n) / 1440.0;
    } else if (w == "li") {
      s.IndentLeft = static_cast<double>(n) / 1440.0;
    } else if (w == "ri") {
      s.IndentRight = static_cast<double>(n) / 1440.0;
    } else if (w == "par" || w == "line" || w == "row") {
      Emit("\r\n");
    } else if (w == "tab" || w == "cell") {
      Emit("\t");
    } else if (w == "bullet") {
      EmitChar('\x95');
    } else if (w == "endash") {
      EmitChar('\x96');
    } else if (w == "emdash") {
      EmitChar('\x97');
    } else if (w == "lquote") {
      EmitChar('\x91');
    } else if (w == "rquote") {
      EmitChar('\x92');
    } else if (w == "ldblquote") {
      EmitChar('\x93');
    } else if (w == "rdblquote") {
      EmitChar('\x94');
    } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
      EmitChar(' ');
    } else if (w == "uc") {
      Current().unicode_skip = static_cast<int>(std::clamp<int64_t>(n, 0, 16));
    } else if (w == "u") {
      UnicodeChar(n);
    } else if (w == "bin") {
      SkipBinary(n);
    }
  }

  // \uN: the character itself when the code page has it, else the fallback that follows.
  void UnicodeChar(int64_t n) {
    if (n < 0) n += 65536;
    std::string utf8;
    AppendUtf8(utf8, static_cast<char32_t>(std::clamp<int64_t>(n, 0, 0x10FFFF)));
    const std::string ansi = Utf8ToAnsi(utf8);
    if (ansi == "?" && n != '?') return;  // keep the fallback characters
    Emit(ansi);
    SkipFallback(Current().unicode_skip);
  }

  // Skips count fallback characters; a hexadecimal escape counts as one character.
  void SkipFallback(int count) {
    while (count > 0 && pos_ < rtf_.size()) {
      const char c = rtf_[pos_];
      if (c == '{' || c == '}') return;
      if (c == '\\') {
        if (pos_ + 1 < rtf_.size() && rtf_[pos_ + 1] == '\'') {
          pos_ = std::min(rtf_.size(), pos_ + 4);
        } else {
          return;  // a control word ends the fallback
        }
      } else if (c == '\r' || c == '\n') {
        ++pos_;
        continue;
      } else {
        ++pos_;
      }
      --count;
    }
  }

  void TextRun() {
    std::string text;
    while (pos_ < rtf_.size()) {
      const char c = rtf_[pos_];
      if (c == '{' || c == '}') break;
      if (c == '\\') {
        if (pos_ + 1 >= rtf_.size()) {
          ++pos_;  // a lone backslash at the end
          break;
        }
        const char next = rtf_[pos_ + 1];
        if (next == '\\' || next == '{' || next == '}') {
          text += next;
          pos_ += 2;
          continue;
        }
        if (next == '\'') {
          const int high = pos_ + 2 < rtf_.size() ? HexValue(rtf_[pos_ + 2]) : -1;
          const int low = pos_ + 3 < rtf_.size() ? HexValue(rtf_[pos_ + 3]) : -1;
          if (high < 0 || low < 0) {  // a truncated escape shows nothing
            pos_ = std::min(rtf_.size(), pos_ + 2 + (high >= 0 ? 1 : 0));
            continue;
          }
          text += static_cast<char>(high * 16 + low);
          pos_ += 4;
          continue;
        }
        break;  // a control word or symbol ends the run
      }
      if (static_cast<unsigned char>(c) >= 0x20) text += c;
      ++pos_;
    }
    if (!text.empty()) Text(text);
  }

  void Text(const std::string& text) {
    switch (Current().table) {
      case Table::kFonts:
        FontText(text);
        return;
      case Table::kColors:
        for (char c : text) {
          if (c == ';')
            colors_.push_back(red_ | (green_ << 8) | (blue_ << 16)), red_ = green_ = blue_ = 0;
        }
        return;
      case Table::kNone:
        Emit(text);
        return;
    }
  }

  void FontText(const std::string& text) {
    for (char c : text) {
      if (c == ';') {
        SetFont(font_entry_, font_name_);
        font_name_.clear();
      } else {
        font_name_ += c;
      }
    }
  }

  void SetFont(int number, const std::string& name) {
    if (number >= static_cast<int>(fonts_.size())) fonts_.resize(static_cast<size_t>(number) + 1);
    fonts_[static_cast<size_t>(number)] = name;
  }

  std::string FontName(int64_t number) const {
    if (number < 0 || number >= static_cast<int64_t>(fonts_.size())) {
      RaiseListIndexError(number);
    }
    return fonts_[static_cast<size_t>(number)].substr(0, kMaxFormatFaceName);
  }

  void EmitChar(char c) { Emit(std::string(1, c)); }

  void Emit(const std::string& text) {
    if (Current().hidden || Current().table != Table::kNone) return;
    const TFormatState& state = Current().state;
    if (!written_any_ || !(state == last_written_)) {
      const std::string description = StateDescription(state);
      const std::string changes = written_any_ ? StateChanges(last_written_, state) + kCodeEnd : "";
      if (!written_any_ || description.size() < changes.size()) {
        out_ += description;
      } else if (changes.size() > 1) {
        out_ += changes;
      }
      last_written_ = state;
      written_any_ = true;
    }
    out_ += text;
  }

  std::string_view rtf_;
  std::string& out_;
  size_t pos_ = 0;
  std::vector<Group> groups_;
  std::vector<std::string> fonts_;
  std::vector<TColor> colors_;
  int default_font_ = 0;
  int font_entry_ = 0;
  std::string font_name_;
  int red_ = 0, green_ = 0, blue_ = 0;
  TFormatState last_written_;
  bool written_any_ = false;
};

}  // namespace

std::string RtfToKWTF(std::string_view rtf) {
  std::string out;
  RtfConverter(rtf, out).Run();
  return out;
}

void RtfToKWTF(std::string_view rtf, TStream& output) {
  output.WriteString(RtfToKWTF(rtf));
}

}  // namespace lumo
