// The 10-byte extended-precision float of the x87 unit (64-bit significand with explicit
// integer bit, 15-bit exponent biased by 16383, sign bit), little-endian, as stored in
// files. Encoding a double is exact; decoding rounds to the nearest double (values beyond
// the double range become infinities, tiny values denormals or zero).
//
// EncodeExtended and DecodeExtended handle zero and the normal doubles inline, with a few
// bit operations, and leave every other value to the general codec below; the two give the
// same bytes and values (tests compare them).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace lumo {

using TExtendedBytes = std::array<uint8_t, 10>;

TExtendedBytes EncodeExtendedGeneral(double value);
double DecodeExtendedGeneral(const TExtendedBytes& bytes);

namespace extended_detail {

inline constexpr uint64_t kIntegerBit = 1ull << 63;
// The extended exponent of a double's biased exponent is 16383 - 1023 more.
inline constexpr uint32_t kBiasDifference = 16383 - 1023;

inline TExtendedBytes Pack(uint64_t significand, uint16_t top) {
  TExtendedBytes bytes;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes.data(), &significand, 8);
    std::memcpy(bytes.data() + 8, &top, 2);
  } else {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
    bytes[8] = static_cast<uint8_t>(top);
    bytes[9] = static_cast<uint8_t>(top >> 8);
  }
  return bytes;
}

inline void Unpack(const TExtendedBytes& bytes, uint64_t& significand, uint16_t& top) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&significand, bytes.data(), 8);
    std::memcpy(&top, bytes.data() + 8, 2);
  } else {
    significand = 0;
    for (int i = 7; i >= 0; --i) significand = (significand << 8) | bytes[i];
    top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  }
}

}  // namespace extended_detail

inline TExtendedBytes EncodeExtended(double value) {
  using namespace extended_detail;
  const auto bits = std::bit_cast<uint64_t>(value);
  const auto sign = static_cast<uint16_t>((bits >> 48) & 0x8000);
  const auto exponent = static_cast<uint32_t>((bits >> 52) & 0x7FF);
  if (exponent - 1 < 0x7FE) {
    // A normal double: the integer bit is made explicit, the fraction moves to the top.
    return Pack(kIntegerBit | (bits << 11),
                static_cast<uint16_t>(sign | (exponent + kBiasDifference)));
  }
  if ((bits << 1) == 0) return Pack(0, sign);
  return EncodeExtendedGeneral(value);
}

inline double DecodeExtended(const TExtendedBytes& bytes) {
  using namespace extended_detail;
  uint64_t significand = 0;
  uint16_t top = 0;
  Unpack(bytes, significand, top);
  const uint32_t exponent = top & 0x7FFFu;
  const uint64_t sign = static_cast<uint64_t>(top & 0x8000u) << 48;
  // The integer bit set, nothing below the double's 52 fraction bits and an exponent of the
  // double's normal range: the value is a double as it stands.
  if ((significand & (kIntegerBit | 0x7FF)) == kIntegerBit &&
      exponent - (kBiasDifference + 1) < 0x7FE) {
    const uint64_t biased = exponent - kBiasDifference;
    return std::bit_cast<double>(sign | (biased << 52) | ((significand << 1) >> 12));
  }
  if ((significand | exponent) == 0) return std::bit_cast<double>(sign);
  return DecodeExtendedGeneral(bytes);
}

}  // namespace lumo
