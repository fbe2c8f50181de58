// Locale-independent printf-like formatting for PDF text, literal-string escaping, colour
// operands, dates, text strings and cross-reference offsets.
#include "pdf/KwPdfFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace lumo {

int64_t TPdfArg::AsInt() const {
  switch (kind_) {
    case TKind::akInt:
      return int_;
    case TKind::akFloat:
      return std::isfinite(float_) ? static_cast<int64_t>(std::llround(float_)) : 0;
    case TKind::akText:
      break;
  }
  throw Exception("PDF format: a number was expected, found the text \"" + std::string(text_) +
                  "\"");
}

double TPdfArg::AsFloat() const {
  switch (kind_) {
    case TKind::akInt:
      return static_cast<double>(int_);
    case TKind::akFloat:
      return float_;
    case TKind::akText:
      break;
  }
  throw Exception("PDF format: a number was expected, found the text \"" + std::string(text_) +
                  "\"");
}

namespace {

struct TSpec {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

constexpr size_t kFloatBuffer = 400;

// The text of a %d directive into buffer (kFloatBuffer bytes); returns its length.
size_t IntegerText(char* buffer, int64_t value, int precision) {
  if (precision == 0 && value == 0) return 0;
  char digits[24];
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const size_t count =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  size_t length = 0;
  if (value < 0) buffer[length++] = '-';
  if (precision > static_cast<int>(count)) {
    const size_t zeros =
        std::min<size_t>(static_cast<size_t>(precision) - count, kFloatBuffer - 32);
    std::memset(buffer + length, '0', zeros);
    length += zeros;
  }
  std::memcpy(buffer + length, digits, count);
  return length + count;
}

constexpr double kLargestPdfReal = 32767.0;

// The text of a %f or %g directive into buffer (kFloatBuffer bytes); returns its length.
size_t FloatText(char* buffer, double value, int precision, char conversion) {
  const auto copy = [buffer](std::string_view text) {
    std::memcpy(buffer, text.data(), text.size());
    return text.size();
  };
  // A PDF has no infinite or undefined numbers, and readers take reals up to 32767: any
  // other value that reaches the document is written as the nearest one they read.
  if (std::isnan(value)) return copy("0");
  value = std::clamp(value, -kLargestPdfReal, kLargestPdfReal);
  if (precision < 0) precision = 6;
  std::to_chars_result result;
  if (conversion == 'f') {
    result =
        std::to_chars(buffer, buffer + kFloatBuffer, value, std::chars_format::fixed, precision);
  } else {
    result = std::to_chars(buffer, buffer + kFloatBuffer, value, std::chars_format::general,
                           precision == 0 ? 1 : precision);
  }
  if (result.ec != std::errc()) throw Exception("PDF format: number too long to write");
  return static_cast<size_t>(result.ptr - buffer);
}

void Pad(std::string& out, std::string_view text, const TSpec& spec) {
  const int missing = spec.width - static_cast<int>(text.size());
  if (missing <= 0) {
    out += text;
  } else if (spec.left) {
    out += text;
    out.append(static_cast<size_t>(missing), ' ');
  } else if (spec.zero && spec.conversion != 's' &&
             (spec.precision < 0 || spec.conversion != 'd')) {
    const size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
    out += text.substr(0, sign);
    out.append(static_cast<size_t>(missing), '0');
    out += text.substr(sign);
  } else {
    out.append(static_cast<size_t>(missing), ' ');
    out += text;
  }
}

int ReadNumber(std::string_view format, size_t& pos) {
  int value = 0;
  while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
    value = value * 10 + (format[pos] - '0');
    ++pos;
  }
  return value;
}

TSpec ReadSpec(std::string_view format, size_t& pos) {
  TSpec spec;
  for (; pos < format.size(); ++pos) {
    if (format[pos] == '-')
      spec.left = true;
    else if (format[pos] == '0')
      spec.zero = true;
    else
      break;
  }
  spec.width = ReadNumber(format, pos);
  if (pos < format.size() && format[pos] == '.') {
    ++pos;
    spec.precision = ReadNumber(format, pos);
  }
  if (pos >= format.size())
    throw Exception("PDF format \"" + std::string(format) + "\": directive without conversion");
  spec.conversion = format[pos++];
  return spec;
}

}  // namespace

void AppendFormatPDFArgs(std::string& out, std::string_view format,
                         std::initializer_list<TPdfArg> args) {
  const TPdfArg* next = args.begin();
  size_t pos = 0;
  while (pos < format.size()) {
    const size_t percent = format.find('%', pos);
    if (percent == std::string_view::npos) {
      out += format.substr(pos);
      return;
    }
    out += format.substr(pos, percent - pos);
    pos = percent + 1;
    if (pos < format.size() && format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    const TSpec spec = ReadSpec(format, pos);
    if (next == args.end())
      throw Exception("PDF format \"" + std::string(format) + "\": too few arguments");
    const TPdfArg& arg = *next++;
    char buffer[kFloatBuffer];
    switch (spec.conversion) {
      case 'd':
        Pad(out, {buffer, IntegerText(buffer, arg.AsInt(), spec.precision)}, spec);
        break;
      case 'f':
      case 'g':
        Pad(out, {buffer, FloatText(buffer, arg.AsFloat(), spec.precision, spec.conversion)}, spec);
        break;
      case 's': {
        std::string_view text = arg.AsText();
        if (spec.precision >= 0 && static_cast<int>(text.size()) > spec.precision)
          text = text.substr(0, static_cast<size_t>(spec.precision));
        Pad(out, text, spec);
        break;
      }
      default:
        throw Exception("PDF format \"" + std::string(format) + "\": unknown conversion '" +
                        std::string(1, spec.conversion) + "'");
    }
  }
}

std::string FormatPDFArgs(std::string_view format, std::initializer_list<TPdfArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  AppendFormatPDFArgs(out, format, args);
  return out;
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

namespace {

// The "%.<precision>f" text of a value of at most kLargestPdfReal with up to six decimals,
// by integer arithmetic: value * 10^precision is within 1e-5 of the exact product, so its
// rounding is the exact one unless the fraction lies near one half, which is left to
// to_chars (false). Negative values, minus zero included, keep their sign as to_chars does.
bool AppendShortFixed(std::string& out, double value, int precision) {
  static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  static constexpr uint64_t kUnits[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (precision < 0 || precision > 6) return false;
  const double magnitude = std::abs(value);
  if (!(magnitude <= kLargestPdfReal)) return false;
  const double scaled = magnitude * kScale[precision];
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::abs(fraction - 0.5) < 1e-3) return false;
  const uint64_t units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  char buffer[32];
  char* end = buffer + sizeof buffer;
  char* first = end;
  uint64_t decimals = units % kUnits[precision];
  for (int i = 0; i < precision; ++i, decimals /= 10)
    *--first = static_cast<char>('0' + decimals % 10);
  if (precision > 0) *--first = '.';
  uint64_t integer = units / kUnits[precision];
  do {
    *--first = static_cast<char>('0' + integer % 10);
    integer /= 10;
  } while (integer != 0);
  if (std::signbit(value)) *--first = '-';
  out.append(first, static_cast<size_t>(end - first));
  return true;
}

}  // namespace

void AppendFixed(std::string& out, double value, int precision) {
  if (AppendShortFixed(out, value, precision)) return;
  char buffer[kFloatBuffer];
  out.append(buffer, FloatText(buffer, value, precision, 'f'));
}

void AppendEscaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '(' && c != ')' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    out += '\\';
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  AppendEscaped(out, text);
  return out;
}

std::string ColorText(TColor color) {
  if (color < 0) color = 0;
  const auto part = [color](int shift) { return ((color >> shift) & 0xFF) / 255.0; };
  return FormatPDF("%.3g %.3g %.3g", part(0), part(8), part(16));
}

std::string PdfDateText(std::time_t when, bool utc) {
  std::tm parts{};
  if (utc)
    gmtime_r(&when, &parts);
  else
    localtime_r(&when, &parts);
  std::string text =
      FormatPDF("D:%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59));
  const long offset_minutes = utc ? 0 : parts.tm_gmtoff / 60;
  if (offset_minutes == 0) return text + "Z";
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return text +
         FormatPDF("%s%02d'%02d'", offset_minutes < 0 ? "-" : "+", magnitude / 60, magnitude % 60);
}

namespace {

// The PDFDocEncoding codes 0x80..0xA0 that differ from Latin-1 (0 where there is none).
constexpr char16_t kPdfDocHigh[] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};

// The PDFDocEncoding byte of a character, or -1 when it has none.
int PdfDocCode(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E)) return static_cast<int>(c);
  if (c >= 0xA1 && c <= 0xFF && c != 0xAD) return static_cast<int>(c);
  for (size_t i = 0; i < std::size(kPdfDocHigh); ++i)
    if (kPdfDocHigh[i] != 0 && kPdfDocHigh[i] == c) return static_cast<int>(0x80 + i);
  return -1;
}

void AppendHex16(std::string& out, uint32_t unit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

}  // namespace

std::string PdfTextString(std::string_view utf8) {
  std::u32string text;
  for (size_t pos = 0; pos < utf8.size();) text += NextUtf8(utf8, pos);
  std::string bytes;
  bool encodable = true;
  for (const char32_t c : text) {
    const int code = PdfDocCode(c);
    if (code < 0) {
      encodable = false;
      break;
    }
    bytes += static_cast<char>(code);
  }
  // Bytes that begin like a byte-order mark would be read as one.
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xEF\xBB\xBF")) encodable = false;
  if (encodable) return "(" + EscapeText(bytes) + ")";
  std::string out = "<FEFF";
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x10000) {
      AppendHex16(out, static_cast<uint32_t>(c));
    } else {
      const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
      AppendHex16(out, 0xD800 + (v >> 10));
      AppendHex16(out, 0xDC00 + (v & 0x3FF));
    }
  }
  return out + ">";
}

std::string XRefOffsetText(int64_t offset) {
  std::string text = FormatPDF("%10.0d", offset);
  for (char& c : text)
    if (c == ' ') c = '0';
  return text;
}

}  // namespace lumo
