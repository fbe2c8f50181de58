// Locale-independent number text for file formats such as PDF: "." as decimal separator,
// no exponent, no thousands separators, whatever the process locale says; and the digit
// writer the number and date texts build their characters with, and the buffer they are
// written into.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace lumo {

// value rounded to at most max_decimals decimals (0..17; the nearest decimal, ties to
// the even neighbour of the exact binary value), trailing zeros and a trailing "." removed.
// A result that rounds to zero is "0", never "-0". NaN is written as "0" and infinities as
// the largest finite double with the infinity's sign, so the output is always a number.
std::string FormatNumberFixed(double value, int max_decimals);

// "00" "01" ... "99": two digits at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes a value below 100 as one or two digits backwards, ending just before end; returns
// where they begin.
inline char* WriteDigitsBelowHundred(uint32_t value, char* end) {
  if (value < 10) {
    *--end = static_cast<char>('0' + value);
    return end;
  }
  end -= 2;
  std::memcpy(end, kDigitPairs + 2 * value, 2);
  return end;
}

// Writes the decimal digits of a value below 10^6 backwards so that they end just before
// `end`; returns where they begin. The value times 2^32 / 10^4 (or / 100 below 10^4),
// rounded up, holds its leading one or two digits in the upper half, and every product of
// the lower half with 100 gives the next two in its upper half: the rounding adds less than
// 7 * 10^-5 to the quotient, which stays below 1 after the two multiplications by 100.
inline char* WriteDigitsBelowMillion(uint32_t value, char* end) {
  auto pair = [](uint32_t digits, char* at) { std::memcpy(at, kDigitPairs + 2 * digits, 2); };
  auto next_pair = [](uint64_t& product) {
    product = static_cast<uint32_t>(product) * uint64_t{100};
    return static_cast<uint32_t>(product >> 32);
  };
  uint32_t lead = value;
  if (value >= 10000) {
    uint64_t product = value * uint64_t{429497};
    lead = static_cast<uint32_t>(product >> 32);
    end -= 4;
    pair(next_pair(product), end);
    pair(next_pair(product), end + 2);
  } else if (value >= 100) {
    uint64_t product = value * uint64_t{42949673};
    lead = static_cast<uint32_t>(product >> 32);
    end -= 2;
    pair(next_pair(product), end);
  }
  return WriteDigitsBelowHundred(lead, end);
}

// Writes the decimal digits of value (at most 20) backwards so that they end just before
// `end`; returns where they begin. Values of 32 bits are split with 32-bit arithmetic.
inline char* WriteDecimalDigits(uint64_t value, char* end) {
  while (value > std::numeric_limits<uint32_t>::max()) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  auto small = static_cast<uint32_t>(value);
  while (small >= 1000000) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (small % 100), 2);
    small /= 100;
  }
  return WriteDigitsBelowMillion(small, end);
}

// Writes value (below 10^4) as exactly four digits, two pairs ending just before end.
inline void WriteFourDigits(uint32_t value, char* end) {
  const uint32_t high = value / 100;
  std::memcpy(end - 4, kDigitPairs + 2 * high, 2);
  std::memcpy(end - 2, kDigitPairs + 2 * (value - 100 * high), 2);
}

// Writes value (below 10^count) as exactly `count` digits, with leading zeros, backwards
// so that they end just before `end`; returns where they begin.
inline char* WritePaddedDigits(uint32_t value, int count, char* end) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (count == 1) *--end = static_cast<char>('0' + value);
  return end;
}

// The longest text std::string holds in place, without a heap block.
inline constexpr size_t kShortTextSize = 15;

// The `size` characters at text, where kShortTextSize bytes from text are readable whenever
// size is at most that: a short text is copied as one fixed block (a few word moves in
// place of a library call) and then cut to its size. Flattened, so that the string's own
// construction is inlined with the fixed size known.
[[gnu::flatten]] inline std::string TextOfPadded(const char* text, size_t size) {
  std::string result =
      size > kShortTextSize ? std::string(text, size) : std::string(text, kShortTextSize);
  result.erase(size);
  return result;
}

// A stack buffer that a text of at most 32 characters is written into backwards, ending at
// or before End(); the bytes after End() are zeros, so that Text can copy a short text whole.
class TBackwardText {
 public:
  TBackwardText() { std::memset(bytes_ + kRoom, 0, kShortTextSize); }
  char* End() { return bytes_ + kRoom; }
  // The text from begin to end, both in the written part of the buffer.
  static std::string Text(const char* begin, const char* end) {
    return TextOfPadded(begin, static_cast<size_t>(end - begin));
  }

 private:
  static constexpr size_t kRoom = 32;
  char bytes_[kRoom + kShortTextSize];
};

}  // namespace lumo
