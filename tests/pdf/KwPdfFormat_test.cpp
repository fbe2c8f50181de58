// Tests of the PDF text helpers: locale-independent formatting, literal-string escaping,
// colour operands and cross-reference offsets.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "pdf/KwPdfFormat.h"
#include "platform/Exceptions.h"

namespace lumo {
namespace {

TEST(PdfFormat, DirectivesAsThePrintfFamilyWritesThem) {
  const struct {
    std::string got, want;
  } cases[] = {
      {FormatPDF("%d 0 obj", 12), "12 0 obj"},
      {FormatPDF("%.4f", 72.0), "72.0000"},
      {FormatPDF("%.4f", -72.0), "-72.0000"},
      {FormatPDF("%.4f", 0.36), "0.3600"},
      {FormatPDF("%.4f", 6.123e-17), "0.0000"},
      {FormatPDF("%.2f", 12.0), "12.00"},
      {FormatPDF("%.0f", 612.0), "612"},
      {FormatPDF("%.0f", 841.8897), "842"},
      {FormatPDF("%.3g", 128 / 255.0), "0.502"},
      {FormatPDF("%.3g", 1.0), "1"},
      {FormatPDF("%.3g", 0.0), "0"},
      {FormatPDF("%10.0d", 19), "        19"},
      {FormatPDF("%10.0d", 0), "          "},
      {FormatPDF("%04d%02d", 2024, 3), "202403"},
      {FormatPDF("/%s %d 0 R ", "F1", 7), "/F1 7 0 R "},
      {FormatPDF("100%%"), "100%"},
      {FormatPDF("%-4d|", 5), "5   |"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PdfFormat, MissingArgumentsAndUnknownDirectivesRaise) {
  EXPECT_THROW(FormatPDF("%d %d", 1), Exception);
  EXPECT_THROW(FormatPDF("%x", 1), Exception);
  EXPECT_THROW(FormatPDF("%d", "text"), Exception);
  EXPECT_THROW(FormatPDF("%.4"), Exception);
}

TEST(PdfFormat, DecimalPointEvenUnderACommaLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  const std::string c_library = probe;
  const std::string width = FormatPDF("%.4f w ", 0.5);
  const std::string colour = ColorText(0x808080);
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(c_library, "0,5");  // the locale really is active
  EXPECT_EQ(width, "0.5000 w ");
  EXPECT_EQ(colour, "0.502 0.502 0.502");
}

TEST(PdfFormat, EscapeTextMarksOnlyParenthesesAndBackslashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a(b)c", "a\\(b\\)c"},
      {"back\\slash", "back\\\\slash"},
      {"((", "\\(\\("},
      {"\xE9t\xE9 \x80", "\xE9t\xE9 \x80"},
      {"tab\tand\r\nline", "tab\tand\r\nline"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeText(in), out) << in;
}

TEST(PdfFormat, ColorTextUsesRedGreenBlueBytesAndBlackForSystemColours) {
  EXPECT_EQ(ColorText(0x000000), "0 0 0");
  EXPECT_EQ(ColorText(0xFFFFFF), "1 1 1");
  EXPECT_EQ(ColorText(0x0000FF), "1 0 0");
  EXPECT_EQ(ColorText(0xFF0000), "0 0 1");
  EXPECT_EQ(ColorText(0x008000), "0 0.502 0");
  EXPECT_EQ(ColorText(static_cast<int32_t>(0xFF00000F)), "0 0 0");
}

TEST(PdfFormat, XRefOffsetsAreTenZeroPaddedDigits) {
  EXPECT_EQ(XRefOffsetText(19), "0000000019");
  EXPECT_EQ(XRefOffsetText(1234567890), "1234567890");
  EXPECT_EQ(XRefOffsetText(0), "0000000000");
}

TEST(PdfFormat, CreationDateHasFourteenDigits) {
  const std::string text = CreationDateText(0);
  ASSERT_EQ(text.size(), 14u);
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(text.starts_with("1970") || text.starts_with("1969"));
}

}  // namespace
}  // namespace lumo
