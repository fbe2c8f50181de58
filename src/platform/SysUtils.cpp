// Number formatting and parsing with the fixed English (United States) settings. Floats
// are turned into decimal digits with std::to_chars (locale-free), then rounded in decimal
// with halves away from zero, as the platform's conversions do.
#include "platform/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/NumberText.h"

namespace lumo {

// Priority 101 runs before the constructors of every other static object (which have the
// default priority), wherever they are defined.
[[gnu::init_priority(101)]] const TFormatSettings kFormatSettings;

namespace {

// A rounded decimal: value = 0.Digits * 10^Exponent; Digits holds no trailing zeros and
// is empty for zero.
struct TDecimal {
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
  bool IsZero() const { return Digits.empty(); }
};

constexpr int kMaxPrecision = 18;
constexpr int kNoDecimalLimit = 9999;

// Rounds |value| (finite, not zero) to at most `precision` significant digits and at most
// `decimals` digits after the decimal point, from its 18-digit expansion.
TDecimal ToDecimalGeneral(double value, int precision, int decimals) {
  TDecimal result;
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific, kMaxPrecision - 1)
                       .ptr;
  std::string digits;
  const char* p = buffer;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  exponent += 1;

  const int keep = std::min(std::clamp(precision, 1, kMaxPrecision), exponent + decimals);
  if (keep < 0) return result;
  const bool round_up = static_cast<size_t>(keep) < digits.size() && digits[keep] >= '5';
  digits.resize(static_cast<size_t>(keep));
  if (round_up) {
    int i = keep - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
      ++exponent;
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return result;
  result.Negative = value < 0;
  result.Exponent = exponent;
  result.Digits = std::move(digits);
  return result;
}

// The shortest digits that read back as |value|, when they are at most `precision` (up to
// 15) significant digits and fit the decimal limit: rounding the 18-digit expansion gives
// exactly them, because a normal double lies closer to them than half a unit of their last
// place. Denormals have fewer bits of precision, so they take the general route.
bool ShortestDecimal(double value, int precision, int decimals, TDecimal& result) {
  if (precision > 15 || !std::isnormal(value)) return false;
  char buffer[32];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific)
          .ptr;
  const char* e = std::find(static_cast<const char*>(buffer), end, 'e');
  char digits[24];
  int count = 0;
  for (const char* p = buffer; p < e; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  if (count > precision) return false;
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  exponent += 1;
  if (count > exponent + decimals) return false;
  result.Negative = value < 0;
  result.Exponent = exponent;
  result.Digits.assign(digits, static_cast<size_t>(count));
  return true;
}

// Rounds |value| to at most `precision` significant digits and at most `decimals` digits
// after the decimal point. The value must be finite.
TDecimal ToDecimal(double value, int precision, int decimals, bool shortcut = true) {
  if (value == 0) return {};
  TDecimal result;
  if (shortcut && ShortestDecimal(value, precision, decimals, result)) return result;
  return ToDecimalGeneral(value, precision, decimals);
}

char DigitAt(const TDecimal& d, int index) {
  return index >= 0 && static_cast<size_t>(index) < d.Digits.size() ? d.Digits[index] : '0';
}

std::string GroupThousands(const std::string& integer_digits, char separator) {
  std::string out;
  const size_t n = integer_digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += integer_digits[i];
    const size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += separator;
  }
  return out;
}

// The digits of a rounded decimal in fixed notation, without sign.
std::string FixedText(const TDecimal& d, int decimals, bool thousands) {
  const TFormatSettings& fs = FormatSettings();
  std::string integer;
  for (int i = 0; i < d.Exponent; ++i) integer += DigitAt(d, i);
  if (integer.empty()) integer = "0";
  std::string out = thousands ? GroupThousands(integer, fs.ThousandSeparator) : integer;
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    for (int i = 0; i < decimals; ++i) out += DigitAt(d, d.Exponent + i);
  }
  return out;
}

std::string ExponentText(int exponent, int min_digits, bool always_sign) {
  std::string out;
  if (exponent < 0) {
    out += '-';
  } else if (always_sign) {
    out += '+';
  }
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < min_digits) {
    digits.insert(0, static_cast<size_t>(min_digits) - digits.size(), '0');
  }
  return out + digits;
}

std::string SignedText(bool negative, std::string text) {
  return negative ? "-" + text : text;
}

std::string SpecialText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string GeneralText(double value, int precision, int exp_digits, bool shortcut) {
  const TDecimal d = ToDecimal(value, precision, kNoDecimalLimit, shortcut);
  if (d.IsZero()) return "0";
  const char point = FormatSettings().DecimalSeparator;
  const int count = static_cast<int>(d.Digits.size());
  std::string out;
  if (d.Exponent > precision || d.Exponent < -3) {
    out += d.Digits[0];
    if (count > 1) out += point + d.Digits.substr(1);
    out += 'E' + ExponentText(d.Exponent - 1, std::clamp(exp_digits, 0, 4), false);
  } else {
    out = FixedText(d, std::max(0, count - d.Exponent), false);
  }
  return SignedText(d.Negative, out);
}

std::string ExponentFormText(double value, int precision, int exp_digits, bool shortcut) {
  const TDecimal d = ToDecimal(value, precision, kNoDecimalLimit, shortcut);
  std::string out(1, d.IsZero() ? '0' : d.Digits[0]);
  if (precision > 1) {
    out += FormatSettings().DecimalSeparator;
    for (int i = 1; i < precision; ++i) out += DigitAt(d, i);
  }
  const int exponent = d.IsZero() ? 0 : d.Exponent - 1;
  out += 'E' + ExponentText(exponent, std::clamp(exp_digits, 0, 4), true);
  return SignedText(d.Negative, out);
}

std::string CurrencyText(bool negative, const std::string& number) {
  const TFormatSettings& fs = FormatSettings();
  const std::string positive =
      fs.CurrencyFormat == 0 ? fs.CurrencyString + number : number + fs.CurrencyString;
  if (!negative) return positive;
  return fs.NegCurrFormat == 0 ? "(" + positive + ")" : "-" + positive;
}

constexpr double kScales[] = {1, 10, 100, 1000, 10000};
constexpr uint32_t kPlaceUnits[] = {1, 10, 100, 1000, 10000};

// The number of decimal places (0..4) a value below 10^15 is scaled by so that the scaled
// value stays below 10^15: whole numbers that large are exact doubles.
int ScalePlaces(double magnitude) {
  if (magnitude < 1e11) return 4;
  if (magnitude < 1e12) return 3;
  if (magnitude < 1e13) return 2;
  return magnitude < 1e14 ? 1 : 0;
}

int DigitCount(uint32_t value) {
  int count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

// Writes a fraction of ten-thousandths (1..9999) as four digits, two pairs ending just before
// end; answers its trailing zeros (0..3).
int WriteTenThousandths(uint32_t fraction, char* end) {
  WriteFourDigits(fraction, end);
  const uint32_t high = fraction / 100;
  const uint32_t low = fraction - 100 * high;
  if (low != 0) return low % 10 == 0 ? 1 : 0;
  return high % 10 == 0 ? 3 : 2;
}

// The general format of a value that is the double nearest to a decimal of at most four
// places, at least 10^-4 and below 10^15 (fixed notation), written in the buffer that ends
// at `end`; empty when the value is not of that kind. That decimal has at most 15
// significant digits and lies within half a unit of the double's last bit, far less than
// half a unit of its 15th digit, so rounding the value gives exactly it.
std::string_view ScaledGeneralText(double value, int precision, char* end) {
  const double magnitude = std::fabs(value);
  if (precision > 15 || !(magnitude >= 1e-4 && magnitude < 1e15)) {
    if (magnitude != 0) return {};
    *--end = '0';
    return {end, 1};
  }
  // Below 10^15 every whole number here fits int64_t, whose conversions are single
  // instructions (those of uint64_t are not).
  auto whole = static_cast<uint64_t>(static_cast<int64_t>(magnitude));
  char* whole_end = end;
  char* text_end = end;
  int places = 0;
  int trailing_zeros = 0;
  uint32_t fraction = 0;
  if (static_cast<double>(static_cast<int64_t>(whole)) != magnitude) {
    const int scale_places = ScalePlaces(magnitude);
    // The nearest whole number of the scaled value; the division is correctly rounded,
    // so an equal result means the value is the double nearest to scaled / 10^places.
    const auto scaled = static_cast<int64_t>(magnitude * kScales[scale_places] + 0.5);
    if (scale_places == 0 || static_cast<double>(scaled) / kScales[scale_places] != magnitude) {
      return {};
    }
    if (scale_places == 4) {
      // The whole part is the value's: below 10^11 half a unit of the last bit is far less
      // than 10^-4, so the value lies strictly between the whole numbers around scaled / 10^4.
      fraction = static_cast<uint32_t>(scaled - static_cast<int64_t>(whole) * 10000);
      trailing_zeros = WriteTenThousandths(fraction, end);
    } else {
      whole = static_cast<uint64_t>(scaled) / kPlaceUnits[scale_places];
      fraction = static_cast<uint32_t>(static_cast<uint64_t>(scaled) % kPlaceUnits[scale_places]);
      WritePaddedDigits(fraction, scale_places, end);
      // Not zero, as the value is not whole: at most two trailing zeros, which are cut off.
      trailing_zeros = fraction % 100 == 0 ? 2 : fraction % 10 == 0 ? 1 : 0;
    }
    places = scale_places - trailing_zeros;
    whole_end = end - scale_places - 1;
    text_end = end - trailing_zeros;
  }
  char* begin = WriteDecimalDigits(whole, whole_end);
  if (precision < 15) {
    // More digits than the precision round; more whole digits turn to scientific notation.
    const int whole_digits = whole > 0 ? static_cast<int>(whole_end - begin) : 0;
    const int significant =
        whole > 0 ? whole_digits + places : DigitCount(fraction) - trailing_zeros;
    if (significant > precision || whole_digits > precision) return {};
  }
  if (places > 0) *whole_end = FormatSettings().DecimalSeparator;
  if (value < 0) *--begin = '-';
  return {begin, static_cast<size_t>(text_end - begin)};
}

std::string FloatText(double value, TFloatFormat format, int precision, int digits, bool shortcut) {
  if (!std::isfinite(value)) return SpecialText(value);
  precision = std::clamp(precision, 1, kMaxPrecision);
  switch (format) {
    case TFloatFormat::ffGeneral: {
      char buffer[32];
      char* const end = buffer + sizeof buffer;
      if (shortcut) {
        const std::string_view text = ScaledGeneralText(value, precision, end);
        if (!text.empty()) return std::string(text);
      }
      return GeneralText(value, precision, digits, shortcut);
    }
    case TFloatFormat::ffExponent:
      return ExponentFormText(value, precision, digits, shortcut);
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      const TDecimal d = ToDecimal(value, precision, digits, shortcut);
      if (d.Exponent > precision) return GeneralText(value, precision, 0, shortcut);
      const bool thousands = format != TFloatFormat::ffFixed;
      const std::string text = FixedText(d, digits, thousands);
      if (format == TFloatFormat::ffCurrency) return CurrencyText(d.Negative, text);
      return SignedText(d.Negative, text);
    }
  }
  return {};
}

}  // namespace

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatText(value, format, precision, digits, true);
}

std::string FloatToStrFGeneral(double value, TFloatFormat format, int precision, int digits) {
  return FloatText(value, format, precision, digits, false);
}

std::string FloatToStr(double value) {
  TBackwardText buffer;
  const std::string_view text = ScaledGeneralText(value, 15, buffer.End());
  if (!text.empty()) return TBackwardText::Text(text.data(), text.data() + text.size());
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0);
}

// ---- Integers -------------------------------------------------------------------------

std::string IntToStr(int64_t value) {
  TBackwardText buffer;
  char* const end = buffer.End();
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  char* begin = WriteDecimalDigits(magnitude, end);
  if (value < 0) *--begin = '-';
  return TBackwardText::Text(begin, end);
}

namespace {

std::string HexDigits(uint64_t value, int digits) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
  std::string text(buffer, end);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  }
  return text;
}

bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
  if (ec != std::errc() || ptr != last) return false;
  if (base == 16 && !negative && magnitude > static_cast<uint64_t>(max)) {
    // Hexadecimal text may spell the two's complement of a negative number.
    const uint64_t span =
        max == std::numeric_limits<int64_t>::max() ? 0 : static_cast<uint64_t>(max) * 2 + 2;
    if (span != 0 && magnitude < span) {
      value = static_cast<int64_t>(magnitude) - static_cast<int64_t>(span);
      return true;
    }
    if (span == 0) {
      value = static_cast<int64_t>(magnitude);
      return true;
    }
    return false;
  }
  const uint64_t limit =
      negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

[[noreturn]] void RaiseIntegerError(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

std::string IntToHex(int32_t value, int digits) {
  return HexDigits(static_cast<uint32_t>(value), digits);
}

std::string IntToHex(int64_t value, int digits) {
  return HexDigits(static_cast<uint64_t>(value), digits);
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), value);
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t wide = 0;
  if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    wide)) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) RaiseIntegerError(text);
  return value;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) RaiseIntegerError(text);
  return value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}

// ---- Float parsing ----------------------------------------------------------------------

namespace {

// The end of the platform's float grammar (sign, digits with at most one decimal separator,
// an optional exponent) from begin, or npos when the text does not start with it.
size_t FloatGrammarEnd(std::string_view text, size_t i, char separator) {
  auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == separator) {
    ++i;
    mantissa_digits += digits();
  }
  if (mantissa_digits == 0) return std::string_view::npos;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::string_view::npos;
  }
  return i;
}

}  // namespace

bool TryStrToFloat(std::string_view text, double& value) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  // Checks the platform's grammar first: from_chars alone would also take "inf", "nan" and
  // hexadecimal forms.
  const std::string_view number = text.substr(begin, end - begin);
  const char separator = FormatSettings().DecimalSeparator;
  if (FloatGrammarEnd(number, 0, separator) != number.size()) return false;
  // from_chars takes no leading "+" and only "." as the separator: other texts are
  // rewritten first.
  std::string clean;
  std::string_view parse = number;
  if (number[0] == '+' || (separator != '.' && number.find(separator) != number.npos)) {
    clean.assign(number.substr(number[0] == '+' ? 1 : 0));
    for (char& c : clean) {
      if (c == separator) c = '.';
    }
    parse = clean;
  }
  double parsed = 0;
  const auto [ptr, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), parsed);
  if (ptr != parse.data() + parse.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Underflow gives zero; overflow is not a valid value.
    const size_t e = parse.find_first_of("eE");
    if (e == std::string_view::npos || parse[e + 1] != '-') return false;
    parsed = parse[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  value = parsed;
  return true;
}

double StrToFloat(std::string_view text) {
  double value = 0;
  if (!TryStrToFloat(text, value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}

double StrToFloatDef(std::string_view text, double fallback) {
  double value = 0;
  return TryStrToFloat(text, value) ? value : fallback;
}

// ---- Format -----------------------------------------------------------------------------

namespace {

class TFormatter {
 public:
  TFormatter(std::string_view format, std::initializer_list<TVarRec> args)
      : format_(format), args_(args.begin(), args.end()) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < format_.size()) {
      const char c = format_[i++];
      if (c != '%') {
        out += c;
        continue;
      }
      if (i >= format_.size()) Invalid();
      if (format_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      out += Conversion(i);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(format_) +
                        "' invalid or incompatible with argument");
  }
  [[noreturn]] void Missing() const {
    throw EConvertError("No argument for format '" + std::string(format_) + "'");
  }

  const TVarRec& NextArg() {
    if (next_ >= args_.size()) Missing();
    return args_[next_++];
  }

  // A number or "*" (an integer argument); -1 when neither is there.
  int Number(size_t& i) {
    if (i < format_.size() && format_[i] == '*') {
      ++i;
      const TVarRec& arg = NextArg();
      if (arg.Kind() != TVarRec::TKind::vtInteger) Invalid();
      return static_cast<int>(std::clamp<int64_t>(arg.AsInteger(), -1, 1 << 20));
    }
    if (i >= format_.size() || format_[i] < '0' || format_[i] > '9') return -1;
    int64_t value = 0;
    while (i < format_.size() && format_[i] >= '0' && format_[i] <= '9') {
      value = std::min<int64_t>(value * 10 + (format_[i++] - '0'), 1 << 20);
    }
    return static_cast<int>(value);
  }

  std::string Conversion(size_t& i) {
    int first = Number(i);
    if (i < format_.size() && format_[i] == ':') {
      ++i;
      next_ = static_cast<size_t>(std::max(first, 0));
      first = -1;
    }
    bool left = false;
    int width = first;
    if (width < 0) {
      if (i < format_.size() && format_[i] == '-') {
        left = true;
        ++i;
      }
      width = Number(i);
    }
    int precision = -1;
    if (i < format_.size() && format_[i] == '.') {
      ++i;
      precision = std::max(Number(i), 0);
    }
    if (i >= format_.size()) Invalid();
    const char type = format_[i++];
    std::string text = Convert(type, precision, NextArgFor(type));
    if (width > static_cast<int>(text.size())) {
      const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    return text;
  }

  const TVarRec& NextArgFor(char type) {
    const char t = static_cast<char>(type | 0x20);
    if (std::string_view("duxefgnmsp").find(t) == std::string_view::npos) Invalid();
    return NextArg();
  }

  int64_t IntegerArg(const TVarRec& arg) const {
    if (arg.Kind() != TVarRec::TKind::vtInteger) Invalid();
    return arg.AsInteger();
  }

  double FloatArg(const TVarRec& arg) const {
    if (arg.Kind() == TVarRec::TKind::vtExtended) return arg.AsFloat();
    if (arg.Kind() == TVarRec::TKind::vtInteger) {
      return arg.IsUnsigned() ? static_cast<double>(static_cast<uint64_t>(arg.AsInteger()))
                              : static_cast<double>(arg.AsInteger());
    }
    Invalid();
  }

  static std::string ZeroPad(std::string digits, int precision) {
    if (precision > static_cast<int>(digits.size())) {
      digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    }
    return digits;
  }

  static uint64_t UnsignedBits(const TVarRec& arg, int64_t value) {
    return arg.IsWide() ? static_cast<uint64_t>(value)
                        : static_cast<uint64_t>(static_cast<uint32_t>(value));
  }

  std::string Convert(char type, int precision, const TVarRec& arg) const {
    switch (type | 0x20) {
      case 'd': {
        const int64_t v = IntegerArg(arg);
        if (arg.IsUnsigned()) return ZeroPad(std::to_string(static_cast<uint64_t>(v)), precision);
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return (v < 0 ? "-" : "") + ZeroPad(std::to_string(magnitude), precision);
      }
      case 'u': {
        const int64_t v = IntegerArg(arg);
        return ZeroPad(std::to_string(UnsignedBits(arg, v)), precision);
      }
      case 'x': {
        const int64_t v = IntegerArg(arg);
        return HexDigits(UnsignedBits(arg, v), precision);
      }
      case 'p': {
        if (arg.Kind() != TVarRec::TKind::vtPointer) Invalid();
        return HexDigits(static_cast<uint64_t>(arg.AsInteger()), 2 * sizeof(void*));
      }
      case 's': {
        std::string text;
        if (arg.Kind() == TVarRec::TKind::vtString) {
          text = std::string(arg.AsString());
        } else if (arg.Kind() == TVarRec::TKind::vtChar) {
          text = std::string(1, static_cast<char>(arg.AsInteger()));
        } else {
          Invalid();
        }
        if (precision >= 0 && precision < static_cast<int>(text.size())) {
          text.resize(static_cast<size_t>(precision));
        }
        return text;
      }
      case 'e':
        return FloatToStrF(FloatArg(arg), TFloatFormat::ffExponent, precision < 0 ? 15 : precision,
                           3);
      case 'g':
        return FloatToStrF(FloatArg(arg), TFloatFormat::ffGeneral, precision < 0 ? 15 : precision,
                           3);
      case 'f':
        return FloatToStrF(FloatArg(arg), TFloatFormat::ffFixed, kMaxPrecision,
                           precision < 0 ? 2 : precision);
      case 'n':
        return FloatToStrF(FloatArg(arg), TFloatFormat::ffNumber, kMaxPrecision,
                           precision < 0 ? 2 : precision);
      case 'm':
        return FloatToStrF(FloatArg(arg), TFloatFormat::ffCurrency, kMaxPrecision,
                           precision < 0 ? FormatSettings().CurrencyDecimals : precision);
    }
    Invalid();
  }

  std::string_view format_;
  std::vector<TVarRec> args_;
  size_t next_ = 0;
};

}  // namespace

std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
  return TFormatter(format, args).Run();
}

// ---- FormatFloat ------------------------------------------------------------------------

namespace {

// The layout of one section of a FormatFloat pattern.
struct TPatternInfo {
  int IntegerPlaces = 0;   // "0" and "#" before the decimal point
  int ForcedInteger = 0;   // places from the first "0" to the decimal point
  int DecimalPlaces = 0;   // "0" and "#" after the decimal point
  int ForcedDecimals = 0;  // places up to the last "0" after the decimal point
  bool Thousands = false;
  bool Scientific = false;
};

// Length of the quoted literal starting at i (including the quotes).
size_t QuotedLength(std::string_view s, size_t i) {
  const size_t close = s.find(s[i], i + 1);
  return close == std::string_view::npos ? s.size() - i : close - i + 1;
}

bool IsExponentAt(std::string_view s, size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

TPatternInfo Analyse(std::string_view section) {
  TPatternInfo info;
  bool after_point = false;
  int first_zero = -1;  // index among integer places
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"' || c == '\'') {
      i += QuotedLength(section, i) - 1;
    } else if (IsExponentAt(section, i)) {
      info.Scientific = true;
      break;  // the rest is the exponent
    } else if (c == '0' || c == '#') {
      if (after_point) {
        ++info.DecimalPlaces;
        if (c == '0') info.ForcedDecimals = info.DecimalPlaces;
      } else {
        if (c == '0' && first_zero < 0) first_zero = info.IntegerPlaces;
        ++info.IntegerPlaces;
      }
    } else if (c == '.') {
      after_point = true;
    } else if (c == ',' && !after_point) {
      info.Thousands = true;
    }
  }
  if (first_zero >= 0) info.ForcedInteger = info.IntegerPlaces - first_zero;
  return info;
}

std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '"' || format[i] == '\'') {
      i += QuotedLength(format, i) - 1;
    } else if (format[i] == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
      if (sections.size() == 2) break;
    }
  }
  sections.push_back(format.substr(start));
  if (sections.size() > 3) sections.resize(3);
  return sections;
}

constexpr int kFormatFloatPrecision = 15;

// Writes one section with the digits of d: literals stay in place, integer digits beyond
// the placeholders go in front of the first one.
std::string ApplySection(std::string_view section, const TPatternInfo& info, const TDecimal& d) {
  const TFormatSettings& fs = FormatSettings();
  int exponent = 0;
  std::string integer;
  std::string decimals;
  if (info.Scientific) {
    // The mantissa has IntegerPlaces digits before the point.
    const int lead = std::max(info.IntegerPlaces, d.IsZero() ? 0 : 1);
    exponent = d.IsZero() ? 0 : d.Exponent - lead;
    for (int i = 0; i < lead; ++i) integer += DigitAt(d, i);
    for (int i = lead; i < static_cast<int>(d.Digits.size()); ++i) decimals += d.Digits[i];
  } else {
    for (int i = 0; i < d.Exponent; ++i) integer += DigitAt(d, i);
    for (int i = std::max(d.Exponent, 0); i < static_cast<int>(d.Digits.size()); ++i) {
      decimals += d.Digits[i];
    }
    if (d.Exponent < 0) decimals.insert(0, static_cast<size_t>(-d.Exponent), '0');
  }
  while (!integer.empty() && integer[0] == '0') integer.erase(0, 1);
  if (static_cast<int>(integer.size()) < info.ForcedInteger) {
    integer.insert(0, static_cast<size_t>(info.ForcedInteger) - integer.size(), '0');
  }
  const int shown_decimals = std::max(
      info.ForcedDecimals, std::min(static_cast<int>(decimals.size()), info.DecimalPlaces));
  decimals.resize(static_cast<size_t>(shown_decimals), '0');

  std::string out;
  const int int_count = static_cast<int>(integer.size());
  int int_place = 0;   // integer placeholders met so far
  int next_digit = 0;  // next integer digit to write
  int dec_place = 0;
  bool after_point = false;
  auto put_integer_digit = [&](int count) {
    for (int k = 0; k < count && next_digit < int_count; ++k) {
      out += integer[next_digit++];
      const int left = int_count - next_digit;
      if (info.Thousands && left > 0 && left % 3 == 0) out += fs.ThousandSeparator;
    }
  };
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"' || c == '\'') {
      const size_t len = QuotedLength(section, i);
      out += section.substr(
          i + 1,
          len >= 2 && i + len <= section.size() && section[i + len - 1] == c ? len - 2 : len - 1);
      i += len - 1;
    } else if (IsExponentAt(section, i)) {
      put_integer_digit(int_count - next_digit);
      int min_digits = 0;
      size_t j = i + 2;
      while (j < section.size() && section[j] == '0' && min_digits < 4) {
        ++min_digits;
        ++j;
      }
      out += c;
      out += ExponentText(exponent, min_digits, section[i + 1] == '+');
      i = j - 1;
    } else if (c == '0' || c == '#') {
      if (after_point) {
        if (dec_place < shown_decimals) out += decimals[dec_place];
        ++dec_place;
      } else {
        // Places before this one that have no digit stay empty.
        const int remaining_places = info.IntegerPlaces - int_place;
        ++int_place;
        if (int_place == 1) put_integer_digit(int_count - remaining_places);
        if (int_count - next_digit >= remaining_places) put_integer_digit(1);
      }
    } else if (c == '.') {
      if (!after_point) {
        put_integer_digit(int_count - next_digit);
        after_point = true;
        if (shown_decimals > 0) out += fs.DecimalSeparator;
      }
    } else if (c == ',') {
      // Grouping is applied to the digits; the comma itself is not written.
    } else {
      out += c;
    }
  }
  put_integer_digit(int_count - next_digit);
  return out;
}

TDecimal RoundForSection(double value, const TPatternInfo& info) {
  if (info.Scientific) {
    const int digits = std::max(1, info.IntegerPlaces + info.DecimalPlaces);
    return ToDecimal(value, digits, kNoDecimalLimit);
  }
  return ToDecimal(value, kFormatFloatPrecision, info.DecimalPlaces);
}

}  // namespace

std::string FormatFloat(std::string_view format, double value) {
  if (format.empty()) return FloatToStr(value);
  if (!std::isfinite(value)) return SpecialText(value);
  const std::vector<std::string_view> sections = SplitSections(format);
  std::string_view section = sections[0];
  TPatternInfo info = Analyse(section);
  TDecimal d = RoundForSection(value, info);
  bool add_minus = d.Negative;

  if (d.IsZero() && sections.size() >= 3 && !sections[2].empty()) {
    section = sections[2];
    info = Analyse(section);
    d = RoundForSection(value, info);
    add_minus = false;
  } else if (d.Negative && sections.size() >= 2 && !sections[1].empty()) {
    section = sections[1];
    info = Analyse(section);
    d = RoundForSection(value, info);
    add_minus = false;
  }
  const std::string text = ApplySection(section, info, d);
  return add_minus ? "-" + text : text;
}

}  // namespace lumo
