// Locale-independent fixed-point number text (std::to_chars never consults the locale).
#include "platform/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace lumo {

std::string FormatNumberFixed(double value, int max_decimals) {
  if (std::isnan(value)) return "0";
  if (std::isinf(value)) {
    value = std::copysign(std::numeric_limits<double>::max(), value);
  }
  max_decimals = std::clamp(max_decimals, 0, 17);
  // 309 integer digits, a sign, a point and 17 decimals fit.
  char buffer[340];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, max_decimals)
          .ptr;
  std::string text(buffer, end);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") return "0";
  return text;
}

}  // namespace lumo
