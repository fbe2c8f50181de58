// Locale and code page derivation, and the conversions at the edges.
#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace lumo {
namespace {

TEST(Locale, DerivedFromPosixNames) {
  struct Case {
    const char* name;
    uint16_t lcid;
    uint16_t cp;
  };
  for (const Case& c : {Case{"ja_JP.UTF-8", 1041, 932}, Case{"ko_KR.UTF-8", 1042, 949},
                        Case{"de_DE.UTF-8", 1031, 1252}, Case{"de_AT", 3079, 1252},
                        Case{"ru_RU.KOI8-R", 1049, 1251}, Case{"zh_TW.UTF-8", 1028, 950},
                        Case{"pl_PL@euro", 1045, 1250}, Case{"C", 1033, 1252},
                        Case{"POSIX", 1033, 1252}, Case{"english", 1033, 1252}}) {
    const TSystemLocale l = LocaleFromName(c.name);
    EXPECT_EQ(l.LocaleId, c.lcid) << c.name;
    EXPECT_EQ(l.AnsiCodePage, c.cp) << c.name;
  }
}

TEST(CodePage, Windows1252RoundTrip) {
  const std::string ansi = "Caf\xE9 \x80 \x93quoted\x94";
  const std::string utf8 = AnsiToUtf8(ansi, 1252);
  EXPECT_EQ(utf8, "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D");
  EXPECT_EQ(Utf8ToAnsi(utf8, 1252), ansi);
  EXPECT_EQ(Utf8ToAnsi("\xE2\x98\x83 snow", 1252), "? snow");  // no snowman in 1252
}

TEST(CodePage, DoubleByteAndTables) {
  const std::string sjis = "\x82\xA0";  // HIRAGANA LETTER A
  EXPECT_EQ(AnsiToUtf8(sjis, 932), "\xE3\x81\x82");
  EXPECT_TRUE(IsLeadByte(0x82, 932));
  EXPECT_FALSE(IsLeadByte(0x41, 932));
  const auto& t = CodePageTable(1252);
  EXPECT_EQ(t[0x80], U'\u20AC');
  EXPECT_EQ(t[0x41], U'A');
  EXPECT_EQ(t[0xFF], U'\u00FF');
  EXPECT_EQ(t[0x81], 0u);  // unassigned in 1252
  EXPECT_EQ(CodePageTable(1251)[0xC0], U'\u0410');
}

TEST(Utf8, DecoderRejectsMalformedInput) {
  const std::string bad = "\xC3";  // truncated
  size_t pos = 0;
  EXPECT_EQ(NextUtf8(bad, pos), 0xFFFDu);
  EXPECT_EQ(pos, 1u);
  const std::string overlong = "\xC0\xAF";
  pos = 0;
  EXPECT_EQ(NextUtf8(overlong, pos), 0xFFFDu);
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("\xC3", 1252), 1252), "?");
}

}  // namespace
}  // namespace lumo
