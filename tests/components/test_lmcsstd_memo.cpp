// Memos: printing what fits the height and continuing where it stopped, truncation, RTF
// recognition, mail merge, the stretch anchor during a report and the needed height.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas/KwMemo.h"
#include "components/ComponentCanvas.h"
#include "components/LmCsStd.h"

namespace lumo {
namespace {

using testing::TComponentCanvas;
using testing::TTestDevice;

// 12-point text (0.2 inch lines) and 0.1 inch per character; a 1-inch wide memo holds one
// five-letter word per line and three lines in 0.65 inch.
struct MemoFixture : ::testing::Test {
  MemoFixture() {
    device.char_pixels = 60;
    memo.Font()->SetSize(12);
    memo.SetLeft(1);
    memo.SetTop(1);
    memo.SetWidth(0.7);
    memo.SetHeight(0.65);
  }
  // The non-empty texts the last print drew.
  std::vector<std::string> Printed() {
    std::vector<std::string> texts;
    for (const std::string& entry : canvas.log) {
      const size_t open = entry.find('\'');
      if (open == std::string::npos) continue;
      std::string text = entry.substr(open + 1, entry.find('\'', open + 1) - open - 1);
      if (!text.empty()) texts.push_back(text);
    }
    canvas.log.clear();
    return texts;
  }
  TTestDevice device{600};
  TComponentCanvas canvas{&device};
  TLumoMemo memo{nullptr};
};

TEST_F(MemoFixture, TextThatDoesNotFitContinuesOnTheNextPrint) {
  memo.SetText("alpha bravo delta gamma kilos lemon mango");
  canvas.Run([&] {
    memo.PrintAll(&canvas);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"alpha", "bravo", "delta"}));
    EXPECT_FALSE(memo.Finished());
    canvas.NewPage();
    memo.PrintAll(&canvas);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"gamma", "kilos", "lemon"}));
    EXPECT_FALSE(memo.Finished());
    canvas.NewPage();
    memo.PrintAll(&canvas);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"mango"}));
    EXPECT_TRUE(memo.Finished());
    EXPECT_EQ(memo.MemoBuf(), nullptr);
  });
}

TEST_F(MemoFixture, TruncatedMemoPrintsWhatFitsAndIsFinished) {
  memo.SetText("alpha bravo delta gamma kilos");
  memo.SetTruncate(true);
  canvas.Run([&] {
    memo.PrintAll(&canvas);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"alpha", "bravo", "delta"}));
    EXPECT_TRUE(memo.Finished());
    // Printed again, it starts from the beginning.
    memo.PrintAll(&canvas);
    EXPECT_EQ(Printed().front(), "alpha");
  });
}

TEST_F(MemoFixture, LeadingBlanksAndCapitalsStillMeanRtf) {
  memo.SetWidth(3);
  memo.SetText("  {\\RTF1\\ansi {\\b Bold} text}");
  canvas.Run([&] { memo.PrintAll(&canvas); });
  const auto printed = Printed();
  ASSERT_FALSE(printed.empty());
  std::string all;
  for (const auto& t : printed) all += t;
  EXPECT_EQ(all.find("rtf"), std::string::npos) << all;
  EXPECT_EQ(all.find('{'), std::string::npos) << all;
  EXPECT_NE(all.find("Bold"), std::string::npos) << all;
}

TEST_F(MemoFixture, ContainsRtfForcesRtfReading) {
  memo.SetWidth(3);
  memo.SetText("x {\\rtf1 y}");
  canvas.Run([&] { memo.PrintAll(&canvas); });
  EXPECT_EQ(Printed(), std::vector<std::string>{"x {\\rtf1 y}"});
  memo.SetContainsRTF(true);
  canvas.Run([&] { memo.PrintAll(&canvas); });
  const auto printed = Printed();
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.front().find("\\rtf1"), std::string::npos) << printed.front();
}

TEST_F(MemoFixture, MailMergeReplacesTokensByTheirCaseRule) {
  memo.SetWidth(5);
  memo.SetText("Dear <<NAME>> and <<name>>.");
  TLumoMailMergeList list;
  auto* exact = new TLumoMailMergeItem();
  exact->SetSearchToken("<<name>>");
  exact->SetReplaceString("'Ann'");
  exact->SetCaseMatters(true);
  list.Add(exact);
  memo.SetMailMergeItems(&list);
  ASSERT_EQ(memo.MailMergeItems()->Count(), 1);
  EXPECT_NE(memo.MailMergeItems()->Item(0), exact);
  EXPECT_EQ(memo.MailMergeItems()->Item(0)->ReplaceString(), "'Ann'");
  // The replacement is a field expression; this one is a literal.
  canvas.Run([&] { memo.PrintAll(&canvas); });
  EXPECT_EQ(Printed(), std::vector<std::string>{"Dear <<NAME>> and Ann."});
  memo.MailMergeItems()->Item(0)->SetCaseMatters(false);
  canvas.Run([&] { memo.PrintAll(&canvas); });
  EXPECT_EQ(Printed(), std::vector<std::string>{"Dear Ann and Ann."});
}

TEST_F(MemoFixture, ExpandParentStretchesForTheReportOnly) {
  memo.SetAnchor(0x12);
  memo.BeforeReport();
  EXPECT_EQ(memo.Anchor(), 0x32);
  memo.AfterReport();
  EXPECT_EQ(memo.Anchor(), 0x12);
  memo.SetExpandParent(false);
  memo.BeforeReport();
  EXPECT_EQ(memo.Anchor(), 0x12);
  memo.AfterReport();
}

TEST_F(MemoFixture, NeededHeightIsTheHeightOfTheRemainingLines) {
  memo.SetText("alpha bravo delta gamma kilos");
  EXPECT_DOUBLE_EQ(memo.NeededHeight(), 0);
  canvas.Run([&] {
    memo.PrintAll(&canvas);
    ASSERT_NE(memo.MemoBuf(), nullptr);
    EXPECT_NEAR(memo.NeededHeight(), 0.4, 1e-9);  // gamma, kilos
    memo.SetExpandParent(false);
    memo.SaveAdjusted();
    EXPECT_DOUBLE_EQ(memo.NeededHeight(), 0.65);
  });
}

TEST(LumoMemo, Defaults) {
  TLumoMemo memo(nullptr);
  EXPECT_DOUBLE_EQ(memo.Width(), 3.0);
  EXPECT_DOUBLE_EQ(memo.Height(), 2.0);
  EXPECT_TRUE(memo.ExpandParent());
  EXPECT_FALSE(memo.Truncate());
  EXPECT_TRUE(memo.Finished());
  TLumoMailMergeList list;
  std::unique_ptr<TPersistent> item(list.MakeItem("Anything", nullptr));
  EXPECT_NE(dynamic_cast<TLumoMailMergeItem*>(item.get()), nullptr);
}

}  // namespace
}  // namespace lumo
