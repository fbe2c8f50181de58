// Tests of the 10-byte extended float codec: exact encodings, round trips of every class
// of double, rounding of values a double cannot hold, and the odd x87 encodings.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>

#include "platform/Extended.h"

namespace lumo {
namespace {

TExtendedBytes Make(bool negative, uint16_t exponent, uint64_t significand) {
  TExtendedBytes b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(significand >> (8 * i));
  const uint16_t top = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
  b[8] = static_cast<uint8_t>(top);
  b[9] = static_cast<uint8_t>(top >> 8);
  return b;
}

uint64_t Bits(double d) {
  return std::bit_cast<uint64_t>(d);
}

TEST(Extended, EncodesKnownBytes) {
  struct Case {
    double value;
    TExtendedBytes bytes;
  };
  const Case cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.5, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F}},
      {10.0, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x02, 0x40}},
      {std::numbers::pi, {0x00, 0xC0, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {HUGE_VAL, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      {-HUGE_VAL, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
      // DBL_MAX = (2 - 2^-52) * 2^1023: exponent 16383 + 1023.
      {DBL_MAX, {0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x43}},
      // DBL_MIN = 2^-1022: exponent 16383 - 1022 = 0x3C01.
      {DBL_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x3C}},
      // Smallest denormal 2^-1074: exponent 16383 - 1074 = 0x3BCD.
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
      // Largest denormal (1 - 2^-52) * 2^-1022: leading bit 2^-1023.
      {std::bit_cast<double>(0x000FFFFFFFFFFFFFull),
       {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x3C}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeExtended(c.value), c.bytes) << c.value;
    EXPECT_EQ(Bits(DecodeExtended(c.bytes)), Bits(c.value)) << c.value;
  }
}

TEST(Extended, RoundTripsRandomBitPatterns) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull;  // denormals
    if (i % 4 == 2) bits |= 0x7FF0000000000000ull;  // NaNs (and an occasional infinity)
    const double value = std::bit_cast<double>(bits);
    ASSERT_EQ(Bits(DecodeExtended(EncodeExtended(value))), bits) << std::hex << bits;
  }
}

TEST(Extended, KeepsNaNPayloadAndQuietness) {
  const uint64_t quiet = 0x7FF8000000000123ull;
  const uint64_t signalling = 0xFFF0000000000456ull;
  const TExtendedBytes q = EncodeExtended(std::bit_cast<double>(quiet));
  EXPECT_EQ(q, Make(false, 0x7FFF, 0xC000000000000000ull | (0x123ull << 11)));
  EXPECT_EQ(Bits(DecodeExtended(q)), quiet);
  const TExtendedBytes s = EncodeExtended(std::bit_cast<double>(signalling));
  EXPECT_EQ(s, Make(true, 0x7FFF, 0x8000000000000000ull | (0x456ull << 11)));
  EXPECT_EQ(Bits(DecodeExtended(s)), signalling);
}

TEST(Extended, NaNWithPayloadOnlyInLowBitsStaysNaN) {
  const double quiet = DecodeExtended(Make(false, 0x7FFF, 0xC000000000000001ull));
  EXPECT_EQ(Bits(quiet), 0x7FF8000000000000ull);
  const double signalling = DecodeExtended(Make(true, 0x7FFF, 0x8000000000000001ull));
  EXPECT_TRUE(std::isnan(signalling));
  EXPECT_EQ(Bits(signalling), 0xFFF0000000000001ull);
  // Pseudo-NaN (integer bit clear) is still a NaN; pseudo-infinity reads as infinity.
  EXPECT_TRUE(std::isnan(DecodeExtended(Make(false, 0x7FFF, 0x4000000000000000ull))));
  EXPECT_EQ(DecodeExtended(Make(true, 0x7FFF, 0)), -HUGE_VAL);
}

TEST(Extended, RoundsSignificandToNearestEven) {
  const uint64_t one = 0x8000000000000000ull;
  struct Case {
    uint64_t significand;
    uint64_t expected_bits;  // of the double, exponent field of 1.0
  };
  const Case cases[] = {
      {one | 0x3FF, 0x3FF0000000000000ull},            // below half: down
      {one | 0x400, 0x3FF0000000000000ull},            // half, even below: down
      {one | 0x401, 0x3FF0000000000001ull},            // above half: up
      {one | 0x800 | 0x400, 0x3FF0000000000002ull},    // half, odd below: up to even
      {one | 0x7FF, 0x3FF0000000000001ull},            // just below one ulp: up
      {0xFFFFFFFFFFFFFC00ull, 0x4000000000000000ull},  // carry into the exponent
      {0xFFFFFFFFFFFFFBFFull, 0x3FFFFFFFFFFFFFFFull},  // just below: no carry
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(DecodeExtended(Make(false, 0x3FFF, c.significand))), c.expected_bits)
        << std::hex << c.significand;
    EXPECT_EQ(Bits(DecodeExtended(Make(true, 0x3FFF, c.significand))),
              c.expected_bits | 0x8000000000000000ull);
  }
}

TEST(Extended, OverflowsToInfinity) {
  // DBL_MAX plus just under half an ulp stays DBL_MAX; half an ulp (ties to even, and
  // DBL_MAX is odd) or more overflows.
  EXPECT_EQ(DecodeExtended(Make(false, 0x43FE, 0xFFFFFFFFFFFFFBFFull)), DBL_MAX);
  EXPECT_EQ(DecodeExtended(Make(false, 0x43FE, 0xFFFFFFFFFFFFFC00ull)), HUGE_VAL);
  EXPECT_EQ(DecodeExtended(Make(false, 0x43FF, 0x8000000000000000ull)), HUGE_VAL);
  EXPECT_EQ(DecodeExtended(Make(true, 0x7FFE, 0xFFFFFFFFFFFFFFFFull)), -HUGE_VAL);
}

TEST(Extended, UnderflowsToDenormalsAndZero) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const uint64_t one = 0x8000000000000000ull;
  // 2^-1075 is half the smallest denormal: ties to the even zero.
  EXPECT_EQ(Bits(DecodeExtended(Make(false, 0x3BCC, one))), 0u);
  EXPECT_EQ(Bits(DecodeExtended(Make(true, 0x3BCC, one))), 0x8000000000000000ull);
  EXPECT_EQ(DecodeExtended(Make(false, 0x3BCC, one | 1)), tiny);
  // 1.5 * 2^-1074 ties up to 2 * 2^-1074.
  EXPECT_EQ(Bits(DecodeExtended(Make(false, 0x3BCD, 0xC000000000000000ull))), 2u);
  // 2.5 * 2^-1074 ties down to 2 * 2^-1074.
  EXPECT_EQ(Bits(DecodeExtended(Make(false, 0x3BCE, 0xA000000000000000ull))), 2u);
  EXPECT_EQ(Bits(DecodeExtended(Make(false, 0x3BCB, 0xFFFFFFFFFFFFFFFFull))), 0u);
  EXPECT_EQ(DecodeExtended(Make(false, 1, one)), 0.0);
  // The largest denormal rounding up becomes the smallest normal.
  EXPECT_EQ(DecodeExtended(Make(false, 0x3C00, 0xFFFFFFFFFFFFFFFFull)), DBL_MIN);
}

TEST(Extended, OddEncodingsReadByTheirValue) {
  // Pseudo-denormal: exponent 0 with the integer bit set means 2^-16382.
  EXPECT_EQ(DecodeExtended(Make(false, 0, 0x8000000000000000ull)), 0.0);
  // Unnormal: 0.5 * 2^1 = 1.0.
  EXPECT_EQ(DecodeExtended(Make(false, 0x4000, 0x4000000000000000ull)), 1.0);
  EXPECT_EQ(DecodeExtended(Make(true, 0x4005, 0x0000000000000003ull << 58)), -6.0);
  // Pseudo-zero: exponent set, significand 0.
  EXPECT_EQ(Bits(DecodeExtended(Make(true, 0x1234, 0))), 0x8000000000000000ull);
}

// The inline codec (zero and normal doubles) against the general one: every class of
// double, and extended values at the edges of the double's normal range, with and without
// the integer bit and bits below the double's precision.
TEST(Extended, InlineCodecMatchesTheGeneralCodec) {
  std::mt19937_64 random(2026);
  const uint16_t kEdges[] = {0,     1,     15359, 15360, 15361,  15362, 16383,
                             17405, 17406, 17407, 17408, 0x7FFE, 0x7FFF};
  const double kSpecials[] = {0.0,
                              -0.0,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::signaling_NaN(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max()};
  for (double value : kSpecials) {
    EXPECT_EQ(EncodeExtended(value), EncodeExtendedGeneral(value)) << value;
    EXPECT_EQ(Bits(DecodeExtended(EncodeExtendedGeneral(value))), Bits(value)) << value;
  }
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = random();
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull;  // denormals and zeros
    if (i % 8 == 2) bits &= 0x8000000000000000ull;
    if (i % 4 == 3) bits |= 0x7FF0000000000000ull;  // NaNs and infinities
    const double value = std::bit_cast<double>(bits);
    ASSERT_EQ(EncodeExtended(value), EncodeExtendedGeneral(value)) << std::hex << bits;

    uint64_t significand = random();
    if (i % 3 == 0) significand &= ~uint64_t{0x7FF};
    if (i % 5 == 0) significand &= ~(uint64_t{1} << 63);
    if (i % 7 == 0) significand = 0;
    const uint16_t exponent = i % 2 == 0 ? kEdges[random() % std::size(kEdges)]
                                         : static_cast<uint16_t>(random() & 0x7FFF);
    const TExtendedBytes bytes = Make(random() & 1, exponent, significand);
    ASSERT_EQ(Bits(DecodeExtended(bytes)), Bits(DecodeExtendedGeneral(bytes)))
        << std::hex << exponent << " " << significand;
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// On x86 the host's long double is the same format: compare rounding with the hardware
// over random normal and denormal extended values.
TEST(Extended, AgreesWithHardwareConversion) {
  std::mt19937_64 random(777);
  for (int i = 0; i < 200000; ++i) {
    uint64_t significand = random() | 0x8000000000000000ull;
    if (i % 3 == 0) significand &= ~((1ull << (random() % 12)) - 1);  // more exact ties
    uint16_t exponent;
    switch (i % 4) {
      case 0:
        exponent = static_cast<uint16_t>(random() % 0x7FFF);
        break;
      case 1:
        exponent = static_cast<uint16_t>(0x3BC0 + random() % 0x50);
        break;  // denormals
      case 2:
        exponent = static_cast<uint16_t>(0x43F0 + random() % 0x20);
        break;  // top end
      default:
        exponent = static_cast<uint16_t>(0x3C00 + random() % 0x800);
        break;
    }
    const TExtendedBytes bytes = Make(random() & 1, exponent, significand);
    long double host;
    std::memcpy(&host, bytes.data(), 10);
    const double expected = static_cast<double>(host);
    ASSERT_EQ(Bits(DecodeExtended(bytes)), Bits(expected))
        << std::hex << exponent << " " << significand;
  }
}
#endif

}  // namespace
}  // namespace lumo
