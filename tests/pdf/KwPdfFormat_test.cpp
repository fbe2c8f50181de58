// Tests of the PDF text helpers: locale-independent formatting, literal-string escaping,
// colour operands, dates, text strings and cross-reference offsets.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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
      {FormatPDF("%05d", -42), "-0042"},
      {FormatPDF("%.3d", -5), "-005"},
      {FormatPDF("%5.3d", 7), "  007"},
      {FormatPDF("%06.2f", -1.5), "-01.50"},
      {FormatPDF("%08.3f", 3.14159), "0003.142"},
      {FormatPDF("%-8.1f|", 2.26), "2.3     |"},
      {FormatPDF("%-6s|", "ab"), "ab    |"},
      {FormatPDF("%5s", "ab"), "   ab"},
      {FormatPDF("%.2s", "abcdef"), "ab"},
      {FormatPDF("(%s)", ""), "()"},
      // A document has no infinite or undefined numbers, and readers take reals to 32767.
      {FormatPDF("%.2f Tf", std::nan("")), "0 Tf"},
      {FormatPDF("%.4f", HUGE_VAL), "32767.0000"},
      {FormatPDF("%.4f", -HUGE_VAL), "-32767.0000"},
      {FormatPDF("%.2f", 1e308), "32767.00"},
      {FormatPDF("%.2f", 2147483664.0), "32767.00"},
      {FormatPDF("%.3g", -1e300), "-3.28e+04"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The appending forms write what the formatting forms write, after what out holds.
TEST(PdfFormat, AppendingFormsMatchTheFormattingForms) {
  const double values[] = {0.0,     -0.0, 1e-5,         -72.00005, 612.5,   0.36,
                           1234.56, 1e20, -3.999999999, NAN,       INFINITY};
  for (const double v : values) {
    for (const int precision : {0, 2, 4}) {
      std::string out = "x ";
      AppendFixed(out, v, precision);
      const std::string format = "%." + std::to_string(precision) + "f";
      EXPECT_EQ(out, "x " + FormatPDF(format, v)) << v << " " << precision;
    }
  }
  for (const int64_t v :
       {int64_t{0}, int64_t{-1}, int64_t{7}, int64_t{-2147483648LL}, int64_t{9007199254740993LL}}) {
    std::string out = "n=";
    AppendInt(out, v);
    EXPECT_EQ(out, "n=" + FormatPDF("%d", static_cast<long long>(v)));
  }
  for (const char* text : {"", "(", "a)b(c\\", "no specials at all", "\\\\"}) {
    std::string out = "<";
    AppendEscaped(out, text);
    EXPECT_EQ(out, "<" + EscapeText(text)) << text;
  }
  std::string out = "keep ";
  AppendFormatPDFArgs(out, "%d %.2f %s|%%", {3, 0.5, "end"});
  EXPECT_EQ(out, "keep 3 0.50 end|%");
}

// The short path of AppendFixed rounds by integers; the general path is the reference.
TEST(PdfFormat, AppendedFixedNumbersMatchTheGeneralPathAcrossTheRange) {
  std::vector<double> values = {32767.0, -32767.0, 32767.00001, 0.125, 0.375,
                                2.5,     -0.00004, 1e-300,      0.05,  0.005,
                                1.0005,  123.4565, 9.9999995};
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
  };
  for (int i = 0; i < 20000; ++i) values.push_back((next() - 0.5) * 70000.0);
  for (int i = 0; i < 2000; ++i) {
    // Halfway points of four decimals, a hair either side: the rounding edge.
    const double half = (std::floor(next() * 1e8) + 0.5) / 1e4;
    values.push_back(half);
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(std::nextafter(half, 1e9));
  }
  for (const double v : values) {
    for (int precision = 0; precision <= 7; ++precision) {
      std::string out;
      AppendFixed(out, v, precision);
      const std::string format = "%." + std::to_string(precision) + "f";
      ASSERT_EQ(out, FormatPDF(format, v)) << v << " " << precision;
    }
  }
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
      {")", "\\)"},
      {"tail\\", "tail\\\\"},
      {"(\\)", "\\(\\\\\\)"},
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

// Sets TZ for the test's lifetime.
class TZone {
 public:
  explicit TZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(PdfFormat, DatesCarryTheirOffsetFromUtc) {
  constexpr std::time_t kWinter = 1797928988;  // 2026-12-22 08:43:08 UTC
  constexpr std::time_t kSummer = 1782117788;  // 2026-06-22 08:43:08 UTC
  EXPECT_EQ(PdfDateText(kWinter, true), "D:20261222084308Z");
  {
    TZone zone("Europe/Oslo");
    EXPECT_EQ(PdfDateText(kWinter, false), "D:20261222094308+01'00'");
    EXPECT_EQ(PdfDateText(kSummer, false), "D:20260622104308+02'00'");
  }
  {
    TZone zone("America/St_Johns");
    EXPECT_EQ(PdfDateText(kWinter, false), "D:20261222051308-03'30'");
  }
  {
    TZone zone("UTC");
    EXPECT_EQ(PdfDateText(kWinter, false), "D:20261222084308Z");
  }
}

TEST(PdfFormat, TextStringsInPdfDocEncodingOrUtf16) {
  struct TCase {
    const char* utf8;
    const char* written;
  };
  const TCase cases[] = {
      {"Plain (text)", "(Plain \\(text\\))"},
      // Latin-1 letters keep their codes, the dash and the euro sign take PDFDocEncoding's.
      {"Gl\xC3\xB8"
       "d \xE2\x80\x93 B\xC3\xB8lge",
       "(Gl\xF8"
       "d \x85 B\xF8lge)"},
      {"\xE2\x82\xAC 5 \xE2\x80\xA6", "(\xA0 5 \x83)"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "<FEFF65E5672C>"},
      // One character beyond PDFDocEncoding turns the whole text into UTF-16BE.
      {"a\xC2\xAD", "<FEFF006100AD>"},
      {"\xF0\x9F\x98\x80", "<FEFFD83DDE00>"},
      {"bad \xFF byte", "<FEFF0062006100640020FFFD00200062007900740065>"},
      // "\xFE\xFF" in PDFDocEncoding would read as a byte-order mark.
      {"\xC3\xBE\xC3\xBFx", "<FEFF00FE00FF0078>"},
      {"\xC3\xAF\xC2\xBB\xC2\xBF", "<FEFF00EF00BB00BF>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(PdfTextString(c.utf8), c.written) << c.utf8;
}

}  // namespace
}  // namespace lumo
