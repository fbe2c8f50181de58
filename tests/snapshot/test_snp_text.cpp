// Placeholder expansion, page selection, macro dates and formatted-text segments.
#include <gtest/gtest.h>

#include <string>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "snapshot/SnpFormat.h"
#include "snapshot/SnpText.h"

namespace lumo::snp {
namespace {

std::string Expand(const std::string& text, const std::string& var_value = "VALUE") {
  return ExpandPlaceholders(
      text, [](int code) { return "<" + std::to_string(code) + ">"; },
      [&](std::string_view name) { return name == "X" ? var_value : std::string(); });
}

TEST(SnpPlaceholders, ReplacesMacrosAndVariablesEverywhere) {
  const std::string v = VariablePlaceholder("X");
  EXPECT_EQ(Expand("a" + MacroPlaceholder(11) + "b" + v + "c" + MacroPlaceholder(3)),
            "a<11>bVALUEc<3>");
  EXPECT_EQ(Expand(VariablePlaceholder("unknown") + "!"), "!");
  EXPECT_EQ(Expand("no placeholder"), "no placeholder");
}

TEST(SnpPlaceholders, ValueHoldingPlaceholdersIsExpandedToo) {
  EXPECT_EQ(Expand(VariablePlaceholder("X"), "page " + MacroPlaceholder(11)), "page <11>");
}

TEST(SnpPlaceholders, MalformedPlaceholders) {
  // Without 0xFC the tag and the byte after it go; without 0xFB the name runs to the end.
  EXPECT_EQ(Expand(std::string(kVariableTag) + "ZX\xFB" + "end"), "VALUEend");
  EXPECT_EQ(Expand("a" + std::string(kVariableTag) + "\xFCX"), "aVALUE");
  EXPECT_EQ(Expand("a" + std::string(kVariableTag)), "a");
  // A macro tag at the end of the text or with non-digits is the "other" code.
  EXPECT_EQ(Expand("a" + std::string(kMacroTag)), "a<-1>");
  EXPECT_EQ(Expand(std::string(kMacroTag) + "1x!"), "<-1>!");
}

TEST(SnpPlaceholders, SelfReferenceTerminates) {
  const std::string self = VariablePlaceholder("X");
  const std::string out = Expand("[" + self + "]", "ab" + self);
  EXPECT_LE(out.size(), kMaxExpandedSize + 300);
  EXPECT_EQ(out.find(kPlaceholderStart), std::string::npos);
  EXPECT_EQ(out.front(), '[');
  EXPECT_EQ(out.back(), ']');
}

TEST(SnpSelection, AcceptsTheDocumentedForms) {
  struct Case {
    const char* Selection;
    const char* Pages;  // one char per page 1..8: '1' accepted
  } cases[] = {
      {"1,3-4", "10110000"},  {"odd", "10101010"}, {"O", "10101010"}, {"Even", "01010101"},
      {"2-", "01111111"},     {"-2", "11000000"},  {"R", "00000000"}, {"all", "11111111"},
      {" 5 , 7", "00001010"}, {"R,2", "01000000"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (int page = 1; page <= 8; ++page) got += SelectionAccepts(c.Selection, page) ? '1' : '0';
    EXPECT_EQ(got, c.Pages) << c.Selection;
  }
}

TEST(SnpSelection, BadTokensRaiseConversionError) {
  EXPECT_TRUE(SelectionAccepts("1,zz", 1));  // accepted before the bad item is judged
  EXPECT_THROW(SelectionAccepts("x", 1), EConvertError);
  EXPECT_THROW(SelectionAccepts("1-b", 1), EConvertError);
  EXPECT_THROW(SelectionAccepts("a-3", 1), EConvertError);
  try {
    SelectionAccepts("2,zz", 1);  // page 1 is not item 2, so "zz" is judged
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'zz' is not a valid integer value");
  }
}

TEST(SnpMacroDates, UsEnglishFormats) {
  double t = EncodeDateTime(2026, 12, 2, 14, 5, 9, 0);
  EXPECT_EQ(MacroDateText(0, t), "12/2/2026");
  EXPECT_EQ(MacroDateText(1, t), "Wednesday, December 2, 2026");
  EXPECT_EQ(MacroDateText(2, t), "12/02/26");
  EXPECT_EQ(MacroDateText(3, t), "02/12/26");
  EXPECT_EQ(MacroDateText(4, t), "2:05 PM");
  EXPECT_EQ(MacroDateText(5, t), "2:05:09 PM");
  EXPECT_EQ(MacroDateText(6, t), "02:05 PM");
  EXPECT_EQ(MacroDateText(7, t), "14:05");
  EXPECT_EQ(MacroDateText(4, EncodeDateTime(2026, 12, 2, 0, 5, 0, 0)), "12:05 AM");
  EXPECT_EQ(MacroDateText(8, t), "");
}

TEST(SnpFormat, StringPrefixesRoundTrip) {
  for (size_t n : {0u, 191u, 192u, 300u, 16383u}) {
    TByteEncoder enc;
    enc.String(std::string(n, 'a'));
    const auto& b = enc.Bytes();
    if (n == 191) {
      EXPECT_EQ(b[0], 191);
    }
    if (n == 192) {
      EXPECT_EQ((std::vector<uint8_t>{b[0], b[1]}), (std::vector<uint8_t>{0xC0, 0xC0}));
    }
    if (n == 16383) {
      EXPECT_EQ((std::vector<uint8_t>{b[0], b[1]}), (std::vector<uint8_t>{0xFF, 0xFF}));
    }
    EXPECT_EQ(b.size(), n + StringPrefixSize(n));
    TMemoryStream stream(b);
    TByteDecoder dec(stream);
    EXPECT_EQ(dec.String().size(), n);
    EXPECT_EQ(dec.Remaining(), 0);
  }
  // Longer strings are cut to 16383 bytes.
  TByteEncoder enc;
  enc.String(std::string(20000, 'b'));
  EXPECT_EQ(enc.Bytes().size(), 16385u);
  // Before version 2016 a first byte of 0xC0 or more is a plain length.
  TMemoryStream old(std::vector<uint8_t>(1 + 0xC5, 'x'));
  old.Memory()[0] = 0xC5;
  TByteDecoder old_dec(old, 2010);
  EXPECT_EQ(old_dec.String().size(), 0xC5u);
}

}  // namespace
}  // namespace lumo::snp
