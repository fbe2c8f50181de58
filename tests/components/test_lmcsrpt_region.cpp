// Regions and plain bands run to PDF: bands stacked until the region is full and resumed
// on the next sheet, columns filled left then right, forced breaks, overlay and absolute
// positions, MinHeightLeft, and the reports that could never end (stopped with a message
// under a time limit) or whose bands control each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/ReportFixture.h"

namespace lumo {
namespace {

using namespace reporttest;

// A band with one text; extra holds more band settings.
std::string Band(const std::string& name, double height, const std::string& text,
                 const std::string& extra = "") {
  return "object " + name + ": TLumoBand\n Height = " + std::to_string(height) + "\n" + extra +
         " object " + name + "Text: TLumoText\n  Text = '" + text +
         "'\n  Left = 0.1\n  Top = 0.1\n  Width = 2\n end\nend\n";
}

std::string Region(const std::string& bands, const std::string& extra = "") {
  return "object Region1: TLumoRegion\n Left = 1\n Top = 1\n Width = 6\n Height = 3\n" + extra +
         bands + "end\n";
}

constexpr double kPointsPerInch = 72;

TEST(Region, BandsStackUntilFullAndTheRestFollowsOnTheNextSheet) {
  const std::string bands = Band("B1", 1, "alpha") + Band("B2", 1, "bravo") +
                            Band("B3", 1, "charlie") + Band("B4", 1, "delta");
  const RunResult run = RunReport(ProjectText("", Region(bands)), "stack");
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(PageCount(run.Pdf), 2);
  const std::vector<Word> words = Words(run.Pdf);
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
  EXPECT_EQ(PageWords(words, 2), (std::vector<std::string>{"delta"}));
  // Each band starts an inch below the one before; delta starts at the region's top.
  const Word* alpha = Find(words, "alpha");
  const Word* bravo = Find(words, "bravo");
  const Word* delta = Find(words, "delta");
  EXPECT_NEAR(bravo->YMin - alpha->YMin, kPointsPerInch, 0.5);
  EXPECT_NEAR(delta->YMin, alpha->YMin, 0.5);
  EXPECT_NEAR(alpha->XMin, 1.1 * kPointsPerInch, 0.5);
}

TEST(Region, TwoColumnsFillLeftThenRightThenANewSheet) {
  std::string bands;
  const std::vector<std::string> names = {"one", "two", "three", "four", "five"};
  for (size_t i = 0; i < names.size(); ++i) {
    bands += Band("B" + std::to_string(i), 1.5, names[i]);
  }
  const RunResult run =
      RunReport(ProjectText("", Region(bands, " Columns = 2\n ColumnSpacing = 1\n")), "columns");
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(PageCount(run.Pdf), 2);
  const std::vector<Word> words = Words(run.Pdf);
  const Word* one = Find(words, "one");
  const Word* two = Find(words, "two");
  const Word* three = Find(words, "three");
  const Word* four = Find(words, "four");
  const Word* five = Find(words, "five");
  // Column width (6 - 1) / 2 = 2.5 inches; the second column starts 3.5 inches right.
  EXPECT_NEAR(two->YMin - one->YMin, 1.5 * kPointsPerInch, 0.5);
  EXPECT_NEAR(three->XMin - one->XMin, 3.5 * kPointsPerInch, 0.5);
  EXPECT_NEAR(three->YMin, one->YMin, 0.5);
  EXPECT_NEAR(four->XMin, three->XMin, 0.5);
  EXPECT_EQ(five->Page, 2);
  EXPECT_NEAR(five->XMin, one->XMin, 0.5);
  EXPECT_NEAR(five->YMin, one->YMin, 0.5);
}

TEST(Region, StartNewPageAndFinishNewPageBreakTheSheet) {
  // B1 finishes its sheet; the repeated band R starts a new sheet on its second occurrence.
  const std::string bands = Band("B1", 0.5, "first", " FinishNewPage = True\n") +
                            Band("B2", 0.5, "second") + Band("B3", 0.5, "third") +
                            Band("B4", 0.5, "fourth", " StartNewPage = True\n");
  const RunResult run = RunReport(ProjectText("", Region(bands)), "forced");
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"first"}));
  // StartNewPage prints in place when the band has not printed on the sheet yet.
  EXPECT_EQ(PageWords(words, 2), (std::vector<std::string>{"second", "third", "fourth"}));
  EXPECT_EQ(PageCount(run.Pdf), 2);
}

TEST(Region, OverlayAndAbsoluteBandsTakeNoSpace) {
  const std::string bands =
      Band("B1", 0.5, "first") +
      Band("Over", 0.5, "overlay", " PositionMode = pmOverlay\n PositionValue = 0.25\n") +
      Band("Abs", 0.3, "absolute", " PositionMode = pmAbsolute\n PositionValue = 2.5\n") +
      Band("B2", 0.5, "second");
  const RunResult run = RunReport(ProjectText("", Region(bands)), "overlay");
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  const Word* first = Find(words, "first");
  EXPECT_NEAR(Find(words, "overlay")->YMin - first->YMin, 0.75 * kPointsPerInch, 0.5);
  EXPECT_NEAR(Find(words, "absolute")->YMin - first->YMin, 2.5 * kPointsPerInch, 0.5);
  // Neither moved the next band down.
  EXPECT_NEAR(Find(words, "second")->YMin - first->YMin, 0.5 * kPointsPerInch, 0.5);
}

TEST(Region, MinHeightLeftMovesABandToTheNextSheet) {
  const std::string bands = Band("B1", 1.5, "first") +
                            Band("B2", 0.2, "needy", " MinHeightLeft = 1.6\n") +
                            Band("B3", 0.2, "easy");
  const RunResult run = RunReport(ProjectText("", Region(bands)), "minheight");
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"first"}));
  EXPECT_EQ(PageWords(words, 2), (std::vector<std::string>{"needy", "easy"}));
}

TEST(Region, ASplitBandContinuesItsMemoOnTheNextSheet) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line" + std::to_string(i) + "'#13#10'";
  const std::string bands =
      "object Memo: TLumoBand\n Height = 0.5\n AllowSplit = True\n"
      " object MemoText: TLumoMemo\n  Text = '" +
      text + "'\n  Left = 0.1\n  Top = 0\n  Width = 3\n  Height = 0.5\n end\nend\n" +
      Band("After", 0.3, "after");
  const RunResult run = RunReport(ProjectText("", Region(bands)), "split");
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  ASSERT_GE(PageCount(run.Pdf), 2);
  EXPECT_EQ(Find(words, "line1")->Page, 1);
  EXPECT_EQ(Find(words, "line30")->Page, 2);
  EXPECT_EQ(Find(words, "after")->Page, 2);
  // Every line printed once.
  for (int i = 1; i <= 30; ++i) {
    const std::string line = "line" + std::to_string(i);
    EXPECT_EQ(
        std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.Text == line; }), 1)
        << line;
  }
}

TEST(Region, ChildrenOfABandKeepTheirWidthWhenTheyStretchWithIt) {
  // A right-aligned text 2 inches wide that stretches horizontally with its band.
  const std::string bands =
      "object B1: TLumoBand\n Height = 0.5\n object Right: TLumoText\n  Text = 'right'\n"
      "  FontJustify = pjRight\n  Anchor = 3\n  Left = 0.5\n  Top = 0.1\n  Width = 2\n end\nend\n";
  const RunResult run = RunReport(ProjectText("", Region(bands)), "anchored");
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  const Word* right = Find(words, "right");
  ASSERT_NE(right, nullptr);
  EXPECT_NEAR(right->XMax, (1 + 0.5 + 2) * kPointsPerInch, 1.5);
}

// Reports that cannot end: each is run as its own program under a time limit.
struct NeverEnding {
  const char* name;
  std::string bands;
  const char* message;
};

class NeverEndingReport : public ::testing::TestWithParam<NeverEnding> {};

TEST_P(NeverEndingReport, StopsWithAMessageNamingTheBand) {
  std::string output;
  const int status =
      RunLumoLimited(ProjectText("", Region(GetParam().bands)), GetParam().name, 60, &output);
  ASSERT_NE(status, 124) << "the report did not stop";
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NeverEndingReport,
    ::testing::Values(
        NeverEnding{"taller", Band("B1", 0.5, "first") + Band("Tall", 4, "tall"),
                    "Band Tall can never be printed: it needs 4.00 inches, but an empty column "
                    "of region Region1 is 3.00 inches high"},
        NeverEnding{"minheight", Band("Needy", 0.5, "needy", " MinHeightLeft = 3.5\n"),
                    "Band Needy can never be printed: it asks for MinHeightLeft 3.50"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Region, ABandThatControlsItselfIsRefused) {
  const std::string self = "object Loop: TLumoDataBand\n ControllerBand = Loop\nend\n";
  const std::string circle =
      "object A: TLumoDataBand\n ControllerBand = B\nend\n"
      "object B: TLumoDataBand\n ControllerBand = A\nend\n";
  std::string output;
  EXPECT_EQ(RunLumoLimited(ProjectText("", Region(self)), "self", 60, &output), 1);
  EXPECT_NE(output.find("Band Loop cannot be its own ControllerBand"), std::string::npos) << output;
  EXPECT_EQ(RunLumoLimited(ProjectText("", Region(circle)), "circle", 60, &output), 1);
  EXPECT_NE(output.find("cannot be controlled by"), std::string::npos) << output;
  EXPECT_NE(output.find("in a circle"), std::string::npos) << output;
}

}  // namespace
}  // namespace lumo
