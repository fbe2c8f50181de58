// Placeholder expansion, page selection and macro dates.
#include "snapshot/SnpText.h"

#include <charconv>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"
#include "snapshot/SnpFormat.h"

namespace lumo::snp {

namespace {

// Replaces the first macro placeholder; false when there is none.
bool ReplaceFirstMacro(std::string& text, const TMacroResolver& macro, bool strip) {
  const size_t at = text.find(kMacroTag);
  if (at == std::string::npos) return false;
  const size_t digits_at = at + kMacroTag.size();
  const size_t digit_count = std::min<size_t>(2, text.size() - digits_at);
  int code = -1;
  const char* first = text.data() + digits_at;
  auto [end, ec] = std::from_chars(first, first + digit_count, code);
  if (ec != std::errc() || end != first + digit_count) code = -1;
  const std::string value = strip || !macro ? std::string() : macro(code);
  text.replace(at, kMacroTag.size() + digit_count, value);
  return true;
}

// Replaces the first variable placeholder; false when there is none. The tag, the byte
// after it (0xFC in a sound stream), the name and the closing 0xFB go; a missing 0xFB
// lets the name run to the end of the text.
bool ReplaceFirstVariable(std::string& text, const TVariableResolver& variable, bool strip) {
  const size_t at = text.find(kVariableTag);
  if (at == std::string::npos) return false;
  const size_t name_at = std::min(text.size(), at + kVariableTag.size() + 1);
  size_t close = text.find(kVariableClose, name_at);
  const size_t name_end = close == std::string::npos ? text.size() : close;
  const size_t erase_end = close == std::string::npos ? text.size() : close + 1;
  const std::string_view name(text.data() + name_at, name_end - name_at);
  const std::string value = strip || !variable ? std::string() : variable(name);
  text.replace(at, erase_end - at, value);
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view token) {
  throw EConvertError("'" + std::string(token) + "' is not a valid integer value");
}

int ParseWholeNumber(std::string_view token) {
  int value = 0;
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) RaiseNotInteger(token);
  return value;
}

// Judges one item of a selection: token (already trimmed) with an optional range start.
bool ItemAccepts(const std::string& token, bool has_start, int start, int page) {
  const std::string upper = UpperCase(token);
  if (upper == "E" || upper == "EVEN") return page % 2 == 0;
  if (upper == "O" || upper == "ODD") return page % 2 != 0;
  if (upper == "A" || upper == "ALL") return true;
  if (upper == "R") return false;
  if (has_start && token.empty()) return page >= start;
  const int n = ParseWholeNumber(token);
  return has_start ? (page >= start && page <= n) : page == n;
}

}  // namespace

std::string ExpandPlaceholders(std::string text, const TMacroResolver& macro,
                               const TVariableResolver& variable) {
  if (text.find(kPlaceholderStart) == std::string::npos) return text;
  int substitutions = 0;
  for (;;) {
    const bool strip = substitutions >= kMaxSubstitutions || text.size() > kMaxExpandedSize;
    const bool had_macro = ReplaceFirstMacro(text, macro, strip);
    const bool had_variable = ReplaceFirstVariable(text, variable, strip);
    if (!had_macro && !had_variable) return text;
    substitutions += int(had_macro) + int(had_variable);
  }
}

bool SelectionAccepts(std::string_view selection, int page) {
  std::string token;
  bool has_start = false;
  int start = 1;
  // The page is accepted by the first item that matches; later items are not judged.
  for (size_t i = 0; i <= selection.size(); ++i) {
    const char c = i < selection.size() ? selection[i] : ',';
    if (c == '-') {
      const std::string start_token = Trim(token);
      start = start_token.empty() ? 1 : ParseWholeNumber(start_token);
      has_start = true;
      token.clear();
    } else if (c == ',') {
      if (ItemAccepts(Trim(token), has_start, start, page)) return true;
      token.clear();
      has_start = false;
      start = 1;
    } else {
      token += c;
    }
  }
  return false;
}

std::string MacroDateText(int code, double moment) {
  static const char* const kPatterns[] = {"ddddd", "dddddd", "mm/dd/yy",   "dd/mm/yy",
                                          "t",     "tt",     "hh:nn ampm", "hh:nn"};
  if (code < 0 || code > 7) return std::string();
  return FormatDateTime(kPatterns[code], moment);
}

}  // namespace lumo::snp
