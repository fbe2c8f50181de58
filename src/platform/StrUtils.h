// Case rules of the platform's identifier and text comparisons: ASCII letters compare
// without regard to case, every other byte compares by value.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

char UpCase(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// <0, 0 or >0 as a is before, equal to or after b, ignoring ASCII case.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
std::string Trim(std::string_view text);

// A hasher and equality for case-insensitive maps keyed by names.
struct CaseInsensitiveHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const;
};
struct CaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};

}  // namespace lumo
