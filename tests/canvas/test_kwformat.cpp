// Embedded format codes: reading, applying, generating, and the RTF conversion.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "canvas/KwFormat.h"
#include "platform/Exceptions.h"

namespace lumo {
namespace {

// Shows code characters readably in failure messages: <1> <2> <4>.
std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= 1 && c <= 4) {
      out += "<" + std::to_string(static_cast<int>(c)) + ">";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Traced: the first call skips "x" and the opening \x01 and returns B with "1"; the second drops
// the \x03 between "1" and "4" and returns Z with "14". pos then rests on the closing \x04, not
// past it, and a call from there returns false and sets letter to a space.
TEST(FormatCodes, ReadCodeWalksGroupsAndSkipsIgnoredCharacters) {
  // The literal is split because a \x escape takes in every hex digit that follows: "\x01B1" in
  // one piece would be a single escape, not \x01 followed by B1.
  const std::string text =
      "x\x01"
      "B1\x02Z1\x03"
      "4\x04Hello";
  size_t pos = 0;
  char letter;
  std::string value;
  ASSERT_TRUE(ReadCode(text, pos, letter, value));
  EXPECT_EQ(letter, 'B');
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(ReadCode(text, pos, letter, value));
  EXPECT_EQ(letter, 'Z');
  EXPECT_EQ(value, "14");
  EXPECT_EQ(text[pos], '\x04');
  EXPECT_FALSE(ReadCode(text, pos, letter, value));
  EXPECT_EQ(letter, ' ');
}

TEST(FormatCodes, SegmentsSplitCodesFromText) {
  const std::string text =
      "\x01"
      "B1\x04\x01Z9\x04"
      "ab\x01"
      "B0\x04"
      "cd";
  size_t pos = 0;
  std::string plain, codes;
  // Neighbouring groups come back as one codes string, control characters included, and plain runs
  // up to the next \x01; pos carries the place from one call to the next.
  NextSegment(text, pos, plain, codes);
  EXPECT_EQ(codes,
            "\x01"
            "B1\x04\x01Z9\x04");
  EXPECT_EQ(plain, "ab");
  NextSegment(text, pos, plain, codes);
  EXPECT_EQ(codes,
            "\x01"
            "B0\x04");
  EXPECT_EQ(plain, "cd");
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(CountPlainChars(text), 4u);
  EXPECT_EQ(CountPlainChars("\x01unterminated"), 0u);
}

TEST(FormatCodes, ApplyCodesToState) {
  TFormatState s;
  // One group can hold many codes parted by \x02. HF sets Pitch to 2, and Q9 must neither throw
  // nor disturb the fields checked below.
  ApplyCodesToState(s,
                    "\x01"
                    "B1\x02I1\x02U7\x02"
                    "C255\x02HF\x02NCourier New\x02Z10.5\x02JB\x02"
                    "F0.25\x02L1\x02G0.5\x02Q9\x04");
  EXPECT_TRUE(s.Bold);
  EXPECT_TRUE(s.Italic);
  EXPECT_FALSE(s.Underline);  // any value but "1" is off
  EXPECT_EQ(s.Color, 255);
  EXPECT_EQ(s.Pitch, 2);
  EXPECT_EQ(s.FaceName, "Courier New");
  EXPECT_DOUBLE_EQ(s.PointSize, 10.5);
  EXPECT_EQ(s.ParaAlign, TPrintJustify::pjBlock);
  EXPECT_DOUBLE_EQ(s.IndentFirst, 0.25);
  EXPECT_DOUBLE_EQ(s.IndentLeft, 1.0);
  EXPECT_DOUBLE_EQ(s.IndentRight, 0.5);
  ApplyCodesToState(s, "\x01r\x04");  // character attributes only
  EXPECT_FALSE(s.Bold);
  EXPECT_EQ(s.Color, 0);
  EXPECT_EQ(s.FaceName, "Courier New");
  EXPECT_EQ(s.ParaAlign, TPrintJustify::pjBlock);
  ApplyCodesToState(s, "\x01R\x04");
  EXPECT_EQ(s, DefaultFormatState());
  EXPECT_THROW(ApplyCodesToState(s, "\x01Zbig\x04"), EConvertError);
}

TEST(FormatCodes, GeneratedCodesRoundTrip) {
  EXPECT_EQ(StateDescription(DefaultFormatState()), "\x01R\x04");
  TFormatState s;
  s.FaceName = "Times New Roman";
  s.PointSize = 10.5;
  s.Bold = true;
  s.Color = 0xFF0000;
  s.ParaAlign = TPrintJustify::pjRight;
  s.IndentLeft = 0.5;
  s.Pitch = 2;  // never written
  // R comes first, so the codes after it build on a known state. The colour 0xFF0000 is written in
  // decimal, 16711680.
  EXPECT_EQ(Visible(StateDescription(s)),
            "<1>R<2>L0.5<2>NTimes New Roman<2>Z10.5<2>B1<2>C16711680<2>JR<4>");
  TFormatState back;
  ApplyCodesToState(back, StateDescription(s));
  // Pitch is cleared because the description carries no code for it: back has 0 there, and the
  // comparison would fail on that field.
  s.Pitch = 0;
  EXPECT_EQ(back, s);
  TFormatState lower = s;
  lower.FaceName = "TIMES NEW ROMAN";
  EXPECT_EQ(StateChanges(s, lower), "");  // face names compare without case
}

TEST(FormatCodes, LineAlignment) {
  struct Case {
    const char* text;
    TPrintJustify fallback;
    TPrintJustify expected;
  };
  // Codes ahead of the text decide, so JC before "x" wins over the later JR. R means left even
  // when the fallback is right, and a J code after R in the same group overrides that left.
  // Without codes the fallback stands.
  for (const Case& c :
       {Case{"plain", TPrintJustify::pjRight, TPrintJustify::pjRight},
        Case{"\x01JC\x04x\x01JR\x04", TPrintJustify::pjLeft, TPrintJustify::pjCenter},
        Case{"\x01R\x04x", TPrintJustify::pjRight, TPrintJustify::pjLeft},
        Case{"\x01R\x02JB\x04", TPrintJustify::pjRight, TPrintJustify::pjBlock}}) {
    EXPECT_EQ(LineAlignment(c.text, c.fallback), c.expected) << Visible(c.text);
  }
}

TEST(RtfConversion, BasicExamples) {
  struct Case {
    const char* rtf;
    const char* expected;
  };
  const Case cases[] = {
      // The changed state is written in its shorter form: here the full description.
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b bold\\b0  plain\\par}",
       "<1>R<2>B1<4>bold<1>R<4> plain\\r\\n"},
      {"{\\rtf1\\fs21 x}", "<1>R<2>Z10.5<4>x"},
      {"{\\rtf1 a{\\pict\\wmetafile8 0102ff}b{\\info{\\title T}}c}", "<1>R<4>abc"},
      {"{\\rtf1 a\\v hidden\\v0 b{\\v gone}c}", "<1>R<4>abc"},
      {"{\\rtf1 {\\*\\unknown x}{\\*\\generator W;}shown}", "<1>R<4>shown"},
      {"{\\rtf1 caf\\'e9 \\{x\\} \\\\}", "<1>R<4>caf\xE9 {x} \\"},
      {"{\\rtf1 \\bullet\\tab\\emdash\\ldblquote q\\rdblquote}", "<1>R<4>\x95\t\x97\x93q\x94"},
      {"{\\rtf1 \\u8364?euro \\u-3?x}",
       "<1>R<4>\x80"
       "euro ?x"},  // U+FFFD has no 1252 form
      {"{\\rtf1 \\uc2\\u233xxy}", "<1>R<4>\xE9y"},
      {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 red\\cf0 black\\cf9 none}",
       "<1>R<2>C255<4>red<1>R<4>blacknone"},
      {"{\\rtf1\\qc centre\\par\\pard\\li720\\ri1440\\fi-360 indented}",
       "<1>R<2>JC<4>centre\\r\\n<1>R<2>F-0.25<2>L0.5<2>G1<4>indented"},
      {"{\\rtf1 a\\line b\\bin3 {}}c}", "<1>R<4>a\\r\\nbc"},
      {"{\\rtf1 {\\b {\\i bi} b} n}", "<1>R<2>B1<2>I1<4>bi<1>I0<4> b<1>R<4> n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Visible(RtfToKWTF(c.rtf)), c.expected) << c.rtf;
  }
}

TEST(RtfConversion, WordProcessorDocument) {
  // The shape of what a word processor writes: tables, style sheet, \* destinations,
  // font-table entries in their own groups, then the body.
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
      "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fprq2\\fcharset0"
      "{\\*\\panose 02020603050405020304}Times New Roman;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}\r\n"
      "{\\stylesheet{\\s0 Normal;}}{\\*\\generator Riched20 10.0;}\\viewkind4\\uc1\r\n"
      "\\pard\\qc\\b\\f1\\fs32 Letter\\b0\\par\r\n"
      "\\pard\\f0\\fs20 Dear \\i reader\\i0 , this is \\cf2 red\\cf0 .\\par\r\n"
      "\\pard\\ri1440 Right-indented paragraph.\\par\r\n}";
  // Raw line breaks in the source vanish; the \r\n in the result come from \par. \cf2 is red
  // because the empty first colour entry takes index 0 and blue takes 1, and red is 255 because it
  // sits in the low byte.
  const std::string out = Visible(RtfToKWTF(rtf));
  EXPECT_EQ(out,
            "<1>R<2>NTimes New Roman<2>Z16<2>B1<2>JC<4>Letter"
            "<1>B0<4>\\r\\n"
            "<1>R<2>Z10<4>Dear <1>I1<4>reader<1>I0<4>, this is <1>C255<4>red<1>C0<4>.\\r\\n"
            "<1>G1<4>Right-indented paragraph.\\r\\n");
}

TEST(RtfConversion, FailuresOfTheDescription) {
  EXPECT_THROW(RtfToKWTF("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f5 x}"), EListError);
  // An unbalanced closing brace keeps the outermost state.
  EXPECT_EQ(Visible(RtfToKWTF("}}\\b x}}y")), "<1>R<2>B1<4>xy");
}

TEST(RtfConversion, HostileInputIsBounded) {
  // Groups 100000 deep must not exhaust the call stack, and the closing braces must still restore
  // the outer state, so "y" is plain again.
  const std::string deep = std::string(100000, '{') + "\\b x" + std::string(100000, '}') + "y";
  EXPECT_EQ(Visible(RtfToKWTF(deep)), "<1>R<2>B1<4>x<1>R<4>y");
  // The number is capped at 2147483647, the largest 32-bit int, and then halved to points.
  EXPECT_EQ(Visible(RtfToKWTF("\\fs99999999999999999999 x")), "<1>R<2>Z1073741823.5<4>x");
  // These inputs break off inside an escape or a group, announce more binary bytes than follow, or
  // hold bad hex digits; the loop asks just that the conversion returns.
  for (const char* truncated : {"\\", "\\'", "\\'4", "{\\*", "{\\pict", "\\u", "\\bin999 ab",
                                "{\\fonttbl{\\f", "\\u65", "\\'zz"}) {
    EXPECT_NO_THROW(RtfToKWTF(truncated)) << truncated;
  }
  EXPECT_EQ(Visible(RtfToKWTF("a\\'4")), "<1>R<4>a");
}

}  // namespace
}  // namespace lumo
