// Number formatting and parsing of the class library stand-in: Format with its argument
// record, integer and float conversions and FormatFloat patterns. Everything uses the fixed
// English (United States) settings below, never the process locale.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lumo {

// The platform's regional settings, fixed to their English (United States) values.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  std::string CurrencyString = "$";
  // 0: "$1"; the negative form 0: "($1)".
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;
};

// The one settings object, built before any other static object of the program (its
// initialisation has the highest priority), so that it may be read from anywhere.
extern const TFormatSettings kFormatSettings;

// A plain read of the global: formatting calls this several times per value.
inline const TFormatSettings& FormatSettings() {
  return kFormatSettings;
}

// One argument of Format: an integer, a float, a string, a character, a pointer or a
// boolean.
class TVarRec {
 public:
  enum class TKind : uint8_t { vtInteger, vtExtended, vtString, vtChar, vtPointer, vtBoolean };

  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
      TVarRec(T value)  // NOLINT(google-explicit-constructor)
      : kind_(TKind::vtInteger),
        int_(static_cast<int64_t>(value)),
        wide_(sizeof(T) > 4),
        unsigned_(std::unsigned_integral<T> && sizeof(T) == 8) {}
  TVarRec(char value) : kind_(TKind::vtChar), int_(static_cast<unsigned char>(value)) {}
  TVarRec(bool value) : kind_(TKind::vtBoolean), int_(value ? 1 : 0) {}
  TVarRec(double value) : kind_(TKind::vtExtended), float_(value) {}
  TVarRec(float value) : kind_(TKind::vtExtended), float_(value) {}
  TVarRec(const char* value) : kind_(TKind::vtString), str_(value ? value : "") {}
  TVarRec(std::string_view value) : kind_(TKind::vtString), str_(value) {}
  TVarRec(const std::string& value) : kind_(TKind::vtString), str_(value) {}
  TVarRec(const void* value)
      : kind_(TKind::vtPointer), int_(static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))) {}

  TKind Kind() const { return kind_; }
  int64_t AsInteger() const { return int_; }
  double AsFloat() const { return float_; }
  std::string_view AsString() const { return str_; }
  // Whether the integer came from a 64-bit type (hex and unsigned forms use 64 bits).
  bool IsWide() const { return wide_; }
  // A 64-bit unsigned value (stored in AsInteger's bits).
  bool IsUnsigned() const { return unsigned_; }

 private:
  TKind kind_;
  int64_t int_ = 0;
  double float_ = 0;
  std::string_view str_;
  bool wide_ = false;
  bool unsigned_ = false;
};

// The platform's Format: "%" [index ":"] ["-"] [width] ["." prec] type, with the types
// d u x X e f g n m s p and "%%"; index, width and precision may be "*" (taken from the
// arguments). Precision is the minimum digit count for d, u and x, the decimal count for
// f, n and m, the significant digit count for e and g (default 15), and the maximum length
// for s. Errors raise EConvertError.
std::string Format(std::string_view format, std::initializer_list<TVarRec> args);

std::string IntToStr(int64_t value);
// Upper-case hexadecimal of at least `digits` digits; negative values as 32-bit (int) or
// 64-bit (int64_t) two's complement.
std::string IntToHex(int32_t value, int digits);
std::string IntToHex(int64_t value, int digits);

// Decimal, or hexadecimal after "$" or "0x"; leading blanks and a sign allowed. Bad text
// or a value out of range raises EConvertError "'TEXT' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

enum class TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// The platform's float-to-text conversion: the value is rounded (halves away from zero) to
// at most `precision` significant digits (1..18); `digits` is the exponent's minimum digit
// count for ffGeneral and ffExponent, the decimal count for the others.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
// General format with 15 significant digits ("0.1", "1E20", "1.5E-7").
std::string FloatToStr(double value);
// FloatToStrF with every value rounded from its 18-digit expansion, without the shortcut
// through the shortest round-trip digits; the two give the same text (tests compare them).
std::string FloatToStrFGeneral(double value, TFloatFormat format, int precision, int digits);
// Patterns of digit placeholders "0" and "#", ".", ",", "E+", "E-", quoted literals and up
// to three sections "positive;negative;zero". An empty pattern is FloatToStr.
std::string FormatFloat(std::string_view format, double value);

// Decimal number with optional leading/trailing blanks, sign, "." and exponent. Bad text
// raises EConvertError "'TEXT' is not a valid floating point value".
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloatDef(std::string_view text, double fallback);

}  // namespace lumo
