// Text helpers of the PDF writer: printf-like formatting that always writes "." as the
// decimal separator, escaping of literal strings, text strings in PDFDocEncoding or
// UTF-16BE, colour operands, dates and the cross-reference offset field.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pdf/KwPdfTypes.h"

namespace lumo {

// One argument of FormatPDF: an integer, a floating-point number or a text.
class TPdfArg {
 public:
  enum class TKind : uint8_t { akInt, akFloat, akText };
  TPdfArg(int value) : kind_(TKind::akInt), int_(value) {}
  TPdfArg(long value) : kind_(TKind::akInt), int_(value) {}
  TPdfArg(long long value) : kind_(TKind::akInt), int_(value) {}
  TPdfArg(unsigned value) : kind_(TKind::akInt), int_(value) {}
  TPdfArg(double value) : kind_(TKind::akFloat), float_(value) {}
  TPdfArg(const char* value) : kind_(TKind::akText), text_(value) {}
  TPdfArg(std::string_view value) : kind_(TKind::akText), text_(value) {}
  TPdfArg(const std::string& value) : kind_(TKind::akText), text_(value) {}

  TKind Kind() const { return kind_; }
  int64_t AsInt() const;
  double AsFloat() const;
  std::string_view AsText() const { return text_; }

 private:
  TKind kind_;
  int64_t int_ = 0;
  double float_ = 0.0;
  std::string_view text_;
};

// printf-like formatting of %d, %s, %f, %g and %% with flags "-" and "0", width and
// precision. Numbers are written with "." whatever the process locale; no locale state is
// read or changed. A directive without a matching argument raises Exception.
std::string FormatPDFArgs(std::string_view format, std::initializer_list<TPdfArg> args);
// The same, appended to out.
void AppendFormatPDFArgs(std::string& out, std::string_view format,
                         std::initializer_list<TPdfArg> args);

template <class... Args>
std::string FormatPDF(std::string_view format, const Args&... args) {
  return FormatPDFArgs(format, {TPdfArg(args)...});
}

// Append what FormatPDF writes for "%d" and for "%.<precision>f", without parsing a format.
void AppendInt(std::string& out, int64_t value);
void AppendFixed(std::string& out, double value, int precision);

// A PDF literal string body: a backslash before every "(", ")" and "\"; all other bytes
// are kept as they are.
std::string EscapeText(std::string_view text);
// The same, appended to out.
void AppendEscaped(std::string& out, std::string_view text);

// "R G B" with each component of the colour divided by 255, three significant digits; a
// negative (system) colour counts as black.
std::string ColorText(TColor color);

// A PDF date "D:YYYYMMDDHHmmSS" with its offset from UTC: "Z" in UTC, otherwise the local
// time and "+HH'mm'" or "-HH'mm'".
std::string PdfDateText(std::time_t when, bool utc);

// A text string of a PDF dictionary from UTF-8 text: a literal string in PDFDocEncoding
// when every character has a code there, otherwise a hexadecimal string of UTF-16BE with
// the byte-order mark. Invalid UTF-8 bytes count as U+FFFD.
std::string PdfTextString(std::string_view utf8);

// A cross-reference offset: ten digits, zero-padded.
std::string XRefOffsetText(int64_t offset);

}  // namespace lumo
