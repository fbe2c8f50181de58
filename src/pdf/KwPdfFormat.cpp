// Locale-independent printf-like formatting for PDF text, literal-string escaping, colour
// operands, creation dates and cross-reference offsets.
#include "pdf/KwPdfFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

std::string IntegerText(int64_t value, int precision) {
  if (precision == 0 && value == 0) return "";
  char buffer[32];
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
  std::string digits(buffer, result.ptr);
  if (precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

std::string FloatText(double value, int precision, char conversion) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (precision < 0) precision = 6;
  char buffer[400];
  std::to_chars_result result;
  if (conversion == 'f') {
    result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                           precision == 0 ? 1 : precision);
  }
  if (result.ec != std::errc()) throw Exception("PDF format: number too long to write");
  return std::string(buffer, result.ptr);
}

void Pad(std::string& out, std::string text, const TSpec& spec) {
  const int missing = spec.width - static_cast<int>(text.size());
  if (missing <= 0) {
    out += text;
  } else if (spec.left) {
    out += text;
    out.append(static_cast<size_t>(missing), ' ');
  } else if (spec.zero && spec.conversion != 's' &&
             (spec.precision < 0 || spec.conversion != 'd')) {
    const size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
    text.insert(sign, static_cast<size_t>(missing), '0');
    out += text;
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

std::string FormatPDFArgs(std::string_view format, std::initializer_list<TPdfArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  const TPdfArg* next = args.begin();
  size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (pos < format.size() && format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    const TSpec spec = ReadSpec(format, pos);
    if (next == args.end())
      throw Exception("PDF format \"" + std::string(format) + "\": too few arguments");
    const TPdfArg& arg = *next++;
    switch (spec.conversion) {
      case 'd':
        Pad(out, IntegerText(arg.AsInt(), spec.precision), spec);
        break;
      case 'f':
      case 'g':
        Pad(out, FloatText(arg.AsFloat(), spec.precision, spec.conversion), spec);
        break;
      case 's': {
        std::string text(arg.AsText());
        if (spec.precision >= 0 && static_cast<int>(text.size()) > spec.precision)
          text.resize(static_cast<size_t>(spec.precision));
        Pad(out, std::move(text), spec);
        break;
      }
      default:
        throw Exception("PDF format \"" + std::string(format) + "\": unknown conversion '" +
                        std::string(1, spec.conversion) + "'");
    }
  }
  return out;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ColorText(TColor color) {
  if (color < 0) color = 0;
  const auto part = [color](int shift) { return ((color >> shift) & 0xFF) / 255.0; };
  return FormatPDF("%.3g %.3g %.3g", part(0), part(8), part(16));
}

std::string CreationDateText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return FormatPDF("%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string XRefOffsetText(int64_t offset) {
  std::string text = FormatPDF("%10.0d", offset);
  for (char& c : text)
    if (c == ' ') c = '0';
  return text;
}

}  // namespace lumo
