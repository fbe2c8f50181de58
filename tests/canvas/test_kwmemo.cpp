// The memo buffer's word wrap, printing and measuring: paragraphs, blanks, words wider than
// the line, format codes re-inserted into lines, indents, alignment, printing by lines and
// by height, and the measuring operations that consume nothing.
#include <gtest/gtest.h>

#include <random>

#include "canvas/MemoFixture.h"
#include "platform/Exceptions.h"

namespace lumo {
namespace {

using testing::MemoTest;
using testing::TMemoLine;

TEST_F(MemoTest, WrapsPlainTextIntoLinesAndParagraphs) {
  // Width 0.5 inch = 301 pixels: five characters of 60 pixels fit, six do not. Width
  // 0.9983 inch = 600 pixels: ten characters fill the line exactly.
  const struct {
    const char* text;
    double width;
    bool keep_blanks;
    std::vector<TMemoLine> lines;
  } cases[] = {
      {"one\r\ntwo\r\nthree", 1, false, {{"one", true}, {"two", true}, {"three", true}}},
      {"one\ntwo\n\nx", 1, false, {{"one", true}, {"two", true}, {"", true}, {"x", true}}},
      {"\r\n\r\n", 1, false, {{"", true}, {"", true}}},
      {"aa bb cc dd", 0.5, false, {{"aa bb", false}, {"cc dd", true}}},
      {"  ab cd ef", 0.5, false, {{"  ab", false}, {"cd ef", true}}},
      {"ab   cd", 0.5, false, {{"ab", false}, {"cd", true}}},
      {"ab   cd", 0.5, true, {{"ab", false}, {"   cd", true}}},
      {"abcdefghijkl", 0.5, false, {{"abcde", false}, {"fghij", false}, {"kl", true}}},
      {"ab abcdefghij", 0.5, false, {{"ab", false}, {"abcde", false}, {"fghij", true}}},
      {"tail   ", 1, false, {{"tail", true}}},
      {"full width\r\nnext", 599.0 / 600, false, {{"full width", true}, {"next", true}}},
      {"a\tb", 1, false, {{"a\tb", true}}},
  };
  for (const auto& k : cases) {
    memo.SetText(k.text);
    memo.SetKeepLeadingBlanks(k.keep_blanks);
    SetWidth(k.width);
    EXPECT_EQ(AllLines(), k.lines) << k.text;
  }
}

TEST_F(MemoTest, RunsLongerThanTheWordLimitContinueAsTheNextWord) {
  memo.SetText("ab" + std::string(70000, ' ') + "cd");
  SetWidth(0.5);
  const std::vector<TMemoLine> lines = AllLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 3u);
  EXPECT_EQ(lines.front().Text, "ab");
  EXPECT_EQ(lines.back(), (TMemoLine{"cd", true}));
}

TEST_F(MemoTest, TabCharactersMoveToTheFixedTabGrid) {
  // Tab stops every 0.5 inch (300 pixels): "a" then a tab ends at 300, "bcd" at 480.
  memo.SetText("a\tbcd e");
  SetWidth(0.8);  // 481 pixels
  EXPECT_EQ(AllLines(), (std::vector<TMemoLine>{{"a\tbcd", false}, {"e", true}}));
}

TEST_F(MemoTest, EveryCharacterArrivesInOrderWhateverTheWidth) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\r\n",
                                           "\n",
                                           "cd",
                                           "XY",
                                           "\x01"
                                           "B1\x04",
                                           "\x01Z20\x04",
                                           "\x01R\x04"};
  for (int round = 0; round < 60; ++round) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += pieces[random() % pieces.size()];
    memo.SetText(text);
    SetWidth(0.05 + (round % 12) * 0.3);
    const int expected = memo.LinesLeftToPrint();
    std::string joined;
    int count = 0;
    for (const TMemoLine& line : PlainLines()) {
      ++count;
      for (char c : line.Text) {
        if (c != ' ' && c != '\t') joined += c;
      }
    }
    std::string wanted;
    for (char c : memo.Text()) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') wanted += c;
    }
    EXPECT_EQ(joined, wanted) << round;
    EXPECT_EQ(count, expected) << round;
  }
}

TEST_F(MemoTest, LinesWithFormatCodesCarryTheirStateAndItems) {
  memo.SetText(
      "ab \x01"
      "B1\x04"
      "cd ef");
  SetWidth(0.5);
  const std::vector<TMemoLine> lines = AllLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text,
            "\x01R\x04"
            "ab \x01"
            "B1\x04"
            "cd");
  EXPECT_EQ(lines[1].Text,
            "\x01R\x02"
            "B1\x04"
            "\x01"
            "B1\x04"
            "ef");
  EXPECT_TRUE(lines[1].Eol);
  EXPECT_EQ(memo.LastFormatCodes(),
            "\x01"
            "B1\x04");
}

TEST_F(MemoTest, MeasuringWithCodesUsesTheFontTheCodesSelect) {
  // Characters are half the em wide: 12 point = 50 pixels, 24 point = 100 pixels.
  device.char_pixels = 0;
  memo.SetText(
      "\x01Z24\x04"
      "abc abc");
  SetWidth(0.5);  // 301 pixels: three large characters
  EXPECT_EQ(PlainLines(), (std::vector<TMemoLine>{{"abc", false}, {"abc", true}}));
  memo.SetText("abc abc");
  EXPECT_EQ(PlainLines(), (std::vector<TMemoLine>{{"abc", false}, {"abc", true}}));  // 350 px
  SetWidth(0.6);  // 361 pixels: "abc a" is 250, "abc abc" is 350
  memo.SetText("abc abc");
  EXPECT_EQ(PlainLines(), (std::vector<TMemoLine>{{"abc abc", true}}));
}

TEST_F(MemoTest, IndentsNarrowTheLineButNeverBelowOneInch) {
  // Left 0.5, first line 0.3, right 0.2 inch: the first line is 2.0 - 1.0 = 1 inch wide,
  // the others 1.3 inch.
  memo.SetText(
      "\x01L0.5\x02"
      "F0.3\x02G0.2\x04"
      "aaaa bbbb cccc dddd eeee");
  SetWidth(2);
  const std::vector<TMemoLine> lines = PlainLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Text, "aaaa bbbb");
  EXPECT_EQ(lines[1].Text, "cccc dddd");
  EXPECT_EQ(lines[2].Text, "eeee");

  // An indent wider than the text leaves the one-inch minimum of 600 pixels: ten characters.
  memo.SetText(
      "\x01L3\x04"
      "abcdefghijklmnopqrstuvwxyz");
  SetWidth(1.5);
  EXPECT_EQ(PlainLines(), (std::vector<TMemoLine>{
                              {"abcdefghij", false}, {"klmnopqrst", false}, {"uvwxyz", true}}));
}

TEST_F(MemoTest, PrintsIndentedLinesAtTheirPositions) {
  memo.SetText(
      "\x01L0.5\x02"
      "F0.3\x04"
      "aaaa bbbb cccc");
  SetWidth(2);
  memo.SetPrintStart(0.5);
  memo.SetPrintEnd(2.5);
  canvas.SetSectionLeft(1);
  memo.PrintLines(0, false);
  const std::vector<std::string> log = TextLog();
  ASSERT_EQ(log.size(), 2u);
  // x = PrintStart + indent (no column offset): 0.5 + 0.8, then 0.5 + 0.5.
  EXPECT_NE(log[0].find("x=1.3000"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("x=1.0000"), std::string::npos) << log[1];
}

TEST_F(MemoTest, BlockAlignmentLeavesTheLastLineOfEachParagraphLeft) {
  memo.SetText("aa bb cc\r\ndd ee ff gg");
  SetWidth(0.5);
  memo.SetAlignment(TPrintJustify::pjBlock);
  memo.PrintLines(0, false);
  std::vector<std::string> kinds;
  for (const std::string& entry : TextLog()) kinds.push_back(entry.substr(0, entry.find(' ')));
  EXPECT_EQ(kinds, (std::vector<std::string>{"Block", "Left", "Block", "Left"}));

  // The alignment code of a line decides for coded text.
  memo.SetAlignment(TPrintJustify::pjLeft);
  memo.SetText(
      "\x01JC\x04"
      "centred");
  memo.PrintLines(0, false);
  EXPECT_EQ(TextLog().back().substr(0, 6), "Center");
  EXPECT_EQ(memo.Alignment(), TPrintJustify::pjCenter);
}

TEST_F(MemoTest, LineChangesFollowParagraphsAndHardBreaks) {
  // Lines "aa bb" (wrapped), "cc" (ends the paragraph), "dd" (ends the text). The change
  // before a line is hard when building that line ended a paragraph ("cc"), and the final
  // one is hard because the text is used up.
  memo.SetText("aa bb cc\r\ndd");
  SetWidth(0.5);
  const struct {
    bool hard;
    bool no_final;
    int new_lines;
    int line_changes;
  } cases[] = {
      {false, false, 2, 3},
      {true, false, 3, 3},
      {false, true, 1, 2},
  };
  for (const auto& k : cases) {
    memo.Reset();
    memo.SetHardBreaks(k.hard);
    memo.SetNoFinalLineFeed(k.no_final);
    canvas.SetLineNum(1);
    canvas.new_lines = 0;
    memo.PrintLines(0, false);
    EXPECT_EQ(canvas.LineNum() - 1, k.line_changes) << k.hard << k.no_final;
    EXPECT_EQ(canvas.new_lines, k.new_lines) << k.hard << k.no_final;
  }
}

TEST_F(MemoTest, EmptyBufferChangesLineOnceUnlessSuppressed) {
  SetWidth(1);
  canvas.SetLineNum(1);
  EXPECT_EQ(memo.PrintLines(0, false), 0);
  EXPECT_EQ(canvas.LineNum(), 2);
  EXPECT_TRUE(TextLog().empty());
  memo.SetNoFinalLineFeed(true);
  memo.PrintLines(0, false);
  EXPECT_EQ(canvas.LineNum(), 2);
  EXPECT_EQ(memo.PrintLines(-1, false), 0);
  EXPECT_EQ(memo.LinesLeftToPrint(), 0);
}

TEST_F(MemoTest, PrintLinesConsumesWhatItPrints) {
  memo.SetText("aa bb cc dd ee");
  SetWidth(0.5);
  const double line_height = canvas.LineHeight();
  EXPECT_EQ(memo.LinesLeftToPrint(), 3);
  EXPECT_EQ(memo.LinesLeftToPrint(), 3);
  EXPECT_DOUBLE_EQ(memo.PrintLines(2, false), 2 * line_height);
  EXPECT_EQ(memo.LinesLeftToPrint(), 1);
  EXPECT_DOUBLE_EQ(memo.PrintLines(0, false), line_height);
  EXPECT_TRUE(memo.AtEnd());
  const std::vector<std::string> log = TextLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].substr(0, 9), "Left 'ee'");
}

TEST_F(MemoTest, PrintHeightStopsAtTheHeightAndResumesThere) {
  memo.SetText("aa bb cc dd ee ff");
  SetWidth(0.5);
  EXPECT_NEAR(memo.PrintHeight(0.5, false), 0.4, 1e-9);
  EXPECT_EQ(memo.LinesLeftToPrint(), 1);
  EXPECT_EQ(memo.PrintHeight(0.1, false), 0);  // less than one line prints nothing
  EXPECT_EQ(memo.LinesLeftToPrint(), 1);

  // Coded text: each line takes 1.2 x its largest font height (12 point: 0.2 inch).
  memo.SetText(
      "\x01"
      "B1\x04"
      "aa bb cc dd ee ff");
  const double h = 12.0 / 72;
  EXPECT_NEAR(memo.PrintHeight(0.5, false), 2 * h, 1e-9);
  EXPECT_EQ(memo.HeightLeft(), 0);
  EXPECT_EQ(memo.LinesLeftToPrint(), 1);
  EXPECT_NEAR(memo.PrintHeight(0.2, false), h, 1e-9);
  EXPECT_TRUE(memo.AtEnd());
}

TEST_F(MemoTest, MemoHeightCountsWhatFits) {
  memo.SetText("aa bb cc dd ee ff");
  SetWidth(0.5);
  EXPECT_NEAR(memo.MemoHeight(), 0.6, 1e-9);
  EXPECT_NEAR(memo.MemoHeightLimit(0.45), 0.4, 1e-9);
  memo.SetText(
      "aa bb \x01Z24\x04"
      "cc dd ee ff");
  // Lines of 12, 24 and 24 point take 0.2, 0.4 and 0.4 inch.
  EXPECT_NEAR(memo.MemoHeight(), 1.0, 1e-9);
  EXPECT_NEAR(memo.MemoHeightLimit(0.7), 0.6, 1e-9);
  EXPECT_EQ(memo.ReadPos(), 0u);
}

TEST_F(MemoTest, TabCellsAreWalkedForEveryPrintedLine) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 0, BOXLINEALL, 0);
  memo.SetText("aa bb cc");
  SetWidth(0.5);
  memo.PrintLines(0, true);
  // The left sides of the two rows of boxes merge into one buffered line two rows high.
  double left_side = 0;
  for (const TLineList& line : canvas.VerticalLines()) {
    if (std::abs(line.LineAt - 1) < 1e-6) left_side = line.HighEnd - line.LowEnd;
  }
  EXPECT_NEAR(left_side, 2 * canvas.LineHeight(), 1e-6);
}

TEST_F(MemoTest, MisuseRaisesTheBufferMessages) {
  TMemoBuf lone;
  lone.SetText("x");
  try {
    lone.LinesLeftToPrint();
    FAIL();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "TMemoBuf.BaseReport not assigned.");
  }
  EXPECT_THROW(lone.PrintLines(0, false), EKwentor);
  EXPECT_THROW(lone.MemoHeight(), EKwentor);
  memo.SetText("x");
  memo.SetPrintStart(2);
  memo.SetPrintEnd(2);
  try {
    memo.PrintLines(0, false);
    FAIL();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "TMemoBuf.PrintEnd must be greater than TMemoBuf.PrintStart");
  }
}

TEST_F(MemoTest, BadCodesRaiseConversionErrorsAndTinyWidthsStillMoveOn) {
  memo.SetText(
      "\x01Zbig\x04"
      "text");
  SetWidth(1);
  bool eol = false;
  EXPECT_THROW(memo.NextLine(eol), EConvertError);
  memo.SetText("abc");
  memo.SetPrintStart(0);
  memo.SetPrintEnd(0.001);  // narrower than any character
  EXPECT_EQ(PlainLines(), (std::vector<TMemoLine>{{"a", false}, {"b", false}, {"c", true}}));
}

}  // namespace
}  // namespace lumo
