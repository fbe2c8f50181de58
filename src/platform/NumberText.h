// Locale-independent number text for file formats such as PDF: "." as decimal separator,
// no exponent, no thousands separators, whatever the process locale says.
#pragma once

#include <string>

namespace lumo {

// value rounded to at most max_decimals decimals (0..17; the nearest decimal, ties to
// the even neighbour of the exact binary value), trailing zeros and a trailing "." removed.
// A result that rounds to zero is "0", never "-0". NaN is written as "0" and infinities as
// the largest finite double with the infinity's sign, so the output is always a number.
std::string FormatNumberFixed(double value, int max_decimals);

}  // namespace lumo
