// The platform's currency type: a 64-bit integer count of ten-thousandths, so that sums of
// money are exact. Conversions from double round to the nearest ten-thousandth with halves
// to the even neighbour.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <string>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace lumo {

class TCurrency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr TCurrency() = default;
  static constexpr TCurrency FromScaled(int64_t scaled) {
    TCurrency c;
    c.scaled_ = scaled;
    return c;
  }
  // Raises EConvertError for NaN, infinities and values beyond the currency range.
  static TCurrency FromDouble(double value) {
    const double scaled = std::nearbyint(value * kScale);
    // 2^63 is exactly representable; every double below it converts safely.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
      throw EConvertError("'" + FloatToStr(value) + "' is not a valid currency value");
    }
    return FromScaled(static_cast<int64_t>(scaled));
  }

  constexpr int64_t Scaled() const { return scaled_; }
  double ToDouble() const { return static_cast<double>(scaled_) / kScale; }

  // Plain decimal text with "." and up to four decimals, trailing zeros removed
  // ("12.5", "-0.0001", "3").
  std::string ToString() const {
    const bool negative = scaled_ < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(scaled_) : static_cast<uint64_t>(scaled_);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / kScale);
    std::string fraction = std::to_string(magnitude % kScale + kScale).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += FormatSettings().DecimalSeparator + fraction;
    return text;
  }

  constexpr auto operator<=>(const TCurrency&) const = default;
  constexpr TCurrency operator+(TCurrency o) const { return FromScaled(scaled_ + o.scaled_); }
  constexpr TCurrency operator-(TCurrency o) const { return FromScaled(scaled_ - o.scaled_); }
  constexpr TCurrency operator-() const { return FromScaled(-scaled_); }

 private:
  int64_t scaled_ = 0;
};

inline std::string CurrToStr(TCurrency value) {
  return value.ToString();
}
inline TCurrency DoubleToCurr(double value) {
  return TCurrency::FromDouble(value);
}
inline double CurrToDouble(TCurrency value) {
  return value.ToDouble();
}

}  // namespace lumo
