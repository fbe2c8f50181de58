// Text services of the snapshot reader that need no drawing state: expansion of macro and
// variable placeholders, the page-selection test and the macro date and time texts. The
// embedded format codes of formatted text are read with the readers of canvas/KwFormat.h.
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

}  // namespace lumo::snp
