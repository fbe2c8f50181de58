// Text services of the snapshot reader that need no drawing state: expansion of macro and
// variable placeholders, the page-selection test, the macro date and time texts, and the
// split of formatted text into segments and code items. The reader applies the code items
// to its font; keeping the decoding here lets a fuller decoder of the embedded format codes
// replace it without touching the replay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snp {

using TMacroResolver = std::function<std::string(int code)>;
using TVariableResolver = std::function<std::string(std::string_view name)>;

// Most placeholder substitutions in one string. A value that holds its own placeholder
// would otherwise expand without end; past this many substitutions (or once the text has
// grown past kMaxExpandedSize) the remaining placeholders are removed instead of replaced.
inline constexpr int kMaxSubstitutions = 1000;
inline constexpr size_t kMaxExpandedSize = 1 << 16;

// Replaces every macro and variable placeholder of text, first macro then first variable
// placeholder on each round, until none is left.
std::string ExpandPlaceholders(std::string text, const TMacroResolver& macro,
                               const TVariableResolver& variable);

// Whether a page-selection expression ("1,3-4", "odd", "2-", "-2", "R", ...) accepts page.
// A token that is neither a keyword nor a whole number raises EConvertError.
bool SelectionAccepts(std::string_view selection, int page);

// The macro texts of codes 0 to 7 for a moment (days since 1899-12-30).
std::string MacroDateText(int code, double moment);

// One segment of formatted text: the code block's contents (between byte 0x01 and byte
// 0x04, empty when the segment has none) and the plain text that follows.
struct TTextSegment {
  bool HasBlock = false;
  std::string Block;
  std::string Text;
};
std::vector<TTextSegment> SplitFormattedText(std::string_view text);

// One item of a code block: a letter and its value (bytes 0x03 removed).
struct TFormatItem {
  char Letter = 0;
  std::string Value;
};
std::vector<TFormatItem> ParseCodeBlock(std::string_view block);

inline bool HasFormatCodes(std::string_view text) {
  return text.find('\x01') != std::string_view::npos;
}

}  // namespace lumo::snp
