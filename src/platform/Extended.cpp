// The general codec of the 10-byte x87 extended float, for every value the inline codec
// leaves to it: bit-exact encoding of doubles and decoding with round-to-nearest-even,
// written with integer arithmetic only so that the result does not depend on the host's
// long double.
#include "platform/Extended.h"

#include <bit>

namespace lumo {

namespace {

constexpr uint64_t kIntegerBit = 1ull << 63;
constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint16_t kExtendedMaxExponent = 0x7FFF;
constexpr uint64_t kDoubleFractionMask = (1ull << 52) - 1;
constexpr uint64_t kDoubleSignBit = 1ull << 63;
constexpr uint64_t kDoubleInfinity = 0x7FFull << 52;

TExtendedBytes Pack(bool negative, uint16_t exponent, uint64_t significand) {
  TExtendedBytes bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
  const uint16_t top = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
  bytes[8] = static_cast<uint8_t>(top);
  bytes[9] = static_cast<uint8_t>(top >> 8);
  return bytes;
}

// value >> shift rounded to nearest, ties to even; shift in 1..64.
uint64_t ShiftRoundEven(uint64_t value, int shift) {
  if (shift == 64) {
    return value > kIntegerBit ? 1 : 0;  // exactly half rounds to the even 0
  }
  const uint64_t quotient = value >> shift;
  const uint64_t remainder = value & ((1ull << shift) - 1);
  const uint64_t half = 1ull << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1))) return quotient + 1;
  return quotient;
}

double FromBits(bool negative, uint64_t bits) {
  return std::bit_cast<double>(bits | (negative ? kDoubleSignBit : 0));
}

double DecodeNaN(bool negative, uint64_t significand) {
  uint64_t fraction = (significand >> 11) & kDoubleFractionMask;
  // A signalling NaN whose payload lies only in the bits a double cannot keep must stay
  // a NaN (a zero fraction would make it an infinity).
  if (fraction == 0) fraction = 1;
  return FromBits(negative, kDoubleInfinity | fraction);
}

}  // namespace

TExtendedBytes EncodeExtendedGeneral(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits & kDoubleSignBit) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kDoubleFractionMask;

  if (exponent == 0x7FF) {
    // Infinity or NaN: the payload (with the quiet bit) moves to the top of the fraction.
    return Pack(negative, kExtendedMaxExponent, kIntegerBit | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return Pack(negative, 0, 0);
    // A double denormal is a normal extended: normalise the fraction.
    const int shift = std::countl_zero(fraction);
    const int extended_exponent = kExtendedBias - kDoubleBias + 12 - shift;
    return Pack(negative, static_cast<uint16_t>(extended_exponent), fraction << shift);
  }
  const int extended_exponent = exponent - kDoubleBias + kExtendedBias;
  return Pack(negative, static_cast<uint16_t>(extended_exponent), kIntegerBit | (fraction << 11));
}

double DecodeExtendedGeneral(const TExtendedBytes& bytes) {
  uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | bytes[i];
  const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  const bool negative = (top & 0x8000) != 0;
  const int exponent = top & 0x7FFF;

  if (exponent == kExtendedMaxExponent) {
    // The integer bit is ignored here: a pseudo-infinity reads as infinity and a
    // pseudo-NaN as a NaN.
    if ((significand & ~kIntegerBit) == 0) return FromBits(negative, kDoubleInfinity);
    return DecodeNaN(negative, significand);
  }
  if (significand == 0) return FromBits(negative, 0);  // zero and pseudo-zero

  // value = significand * 2^(e - bias - 63), where denormals and pseudo-denormals
  // (exponent 0) use e = 1. Unnormals (integer bit clear, exponent > 0) are read by the
  // same formula, i.e. by their numerical value.
  int binary_exponent = (exponent == 0 ? 1 : exponent) - kExtendedBias - 63;
  const int lead = std::countl_zero(significand);
  significand <<= lead;
  binary_exponent -= lead;
  // Now value = 1.f * 2^unbiased with the leading bit at 63.
  const int unbiased = binary_exponent + 63;

  if (unbiased > kDoubleBias) return FromBits(negative, kDoubleInfinity);
  if (unbiased >= 1 - kDoubleBias) {
    uint64_t mantissa = ShiftRoundEven(significand, 11);  // 53 bits, maybe 2^53 after carry
    int biased = unbiased + kDoubleBias;
    if (mantissa >> 53) {
      mantissa >>= 1;
      ++biased;
    }
    if (biased >= 0x7FF) return FromBits(negative, kDoubleInfinity);
    return FromBits(negative,
                    (static_cast<uint64_t>(biased) << 52) | (mantissa & kDoubleFractionMask));
  }
  // Below the normal range: the double denormal m * 2^-1074, m = significand * 2^-shift.
  const int shift = -(binary_exponent + 1074);
  if (shift > 64) return FromBits(negative, 0);
  // A carry into bit 52 yields the smallest normal, which is the right encoding as is.
  return FromBits(negative, ShiftRoundEven(significand, shift));
}

}  // namespace lumo
