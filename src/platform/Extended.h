// The 10-byte extended-precision float of the x87 unit (64-bit significand with explicit
// integer bit, 15-bit exponent biased by 16383, sign bit), little-endian, as stored in
// files. Encoding a double is exact; decoding rounds to the nearest double (values beyond
// the double range become infinities, tiny values denormals or zero).
#pragma once

#include <array>
#include <cstdint>

namespace lumo {

using TExtendedBytes = std::array<uint8_t, 10>;

TExtendedBytes EncodeExtended(double value);
double DecodeExtended(const TExtendedBytes& bytes);

}  // namespace lumo
