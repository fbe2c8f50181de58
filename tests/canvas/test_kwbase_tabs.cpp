// Tabs with boxes and shading, drawn through a recording canvas, and the tab queries,
// stack and slots.
#include <gtest/gtest.h>

#include <algorithm>

#include "canvas/RecordingCanvas.h"

namespace lumo {
namespace {

using testing::TRecordingCanvas;
using testing::TTestDevice;

size_t CountPrefix(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      log.begin(), log.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

class KwBaseTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas.Start();
    canvas.SetLineHeight(0.25);
    canvas.SetLineNum(1);
    canvas.log.clear();
  }
  void TearDown() override {
    if (canvas.Printing()) canvas.Finish();
  }
  TTestDevice device{600};
  TRecordingCanvas canvas{&device};
};

TEST_F(KwBaseTabs, NegativePositionFollowsTheCurrentTab) {
  canvas.SetTab(1.0, TPrintJustify::pjLeft, 2.0, 0, 0, 0);
  canvas.SetTab(-1, TPrintJustify::pjLeft, 1.0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(canvas.TabAt(2)->CellLeft, 3.0);
  EXPECT_DOUBLE_EQ(canvas.TabStart(2), 3.0);
  canvas.ClearTabs();
  canvas.SetMarginLeft(0.5);
  canvas.SetTab(-1, TPrintJustify::pjLeft, 1.0, 10, 0, 0);
  EXPECT_DOUBLE_EQ(canvas.TabAt(1)->CellLeft, 0.5);
  EXPECT_DOUBLE_EQ(canvas.TabStart(1), 0.6);
  EXPECT_DOUBLE_EQ(canvas.TabEnd(1), 1.4);
  EXPECT_DOUBLE_EQ(canvas.TabWidth(1), 0.8);
  EXPECT_EQ(canvas.TabAt(2), nullptr);
  EXPECT_EQ(canvas.TabWidth(7), 0);
  canvas.SetTabShade(150);
  EXPECT_EQ(canvas.TabShade(), 100);
}

TEST_F(KwBaseTabs, RowOfBoxesSharesItsBorders) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 0, BOXLINEALL, 0);
  canvas.SetTab(-1, TPrintJustify::pjLeft, 1, 0, BOXLINEALL, 0);
  canvas.ResetTabs();
  canvas.Tab(NA, NA, NA, NA, NA);
  canvas.Tab(NA, NA, NA, NA, NA);
  EXPECT_TRUE(canvas.log.empty());  // all sides buffered
  // Two cells: verticals at 1, 2 (shared) and 3; one merged top and bottom line each.
  EXPECT_EQ(canvas.VerticalLines().size(), 3u);
  ASSERT_EQ(canvas.HorizontalLines().size(), 2u);
  EXPECT_DOUBLE_EQ(canvas.HorizontalLines()[0].LowEnd, 1);
  EXPECT_DOUBLE_EQ(canvas.HorizontalLines()[0].HighEnd, 3);
  canvas.NewPage();
  EXPECT_EQ(CountPrefix(canvas.log, "Flush "), 5u);
  EXPECT_TRUE(canvas.VerticalLines().empty());
}

TEST_F(KwBaseTabs, ShadingAndWidthArguments) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 0, BOXLINENONE, 10);
  canvas.SetTab(-1, TPrintJustify::pjLeft, 0, 0, BOXLINEALL, 50);  // a plain stop
  canvas.SetTab(-1, TPrintJustify::pjLeft, 1, 0, BOXLINENONE, 0);
  canvas.ResetTabs();
  canvas.SetNoBufferLine(true);
  canvas.Tab(NA, NA, NA, NA, NA);
  ASSERT_EQ(canvas.log.size(), 1u);
  // clBlack shaded to 10 percent: RGB(229, 229, 229); drawn with the clear pen.
  EXPECT_EQ(canvas.log[0], "TabRect 1.0000 " + testing::Num(canvas.LineTop()) + " 2.0000 " +
                               testing::Num(canvas.LineBottom()) +
                               " brush=" + std::to_string(RGB(229, 229, 229)) + " pen=5");
  EXPECT_EQ(canvas.DeviceCanvas().Pen().Style(), TPenStyle::psSolid);  // restored
  canvas.Tab(NA, NA, NA, NA, NA);  // width 0: nothing drawn at all
  EXPECT_EQ(canvas.log.size(), 1u);
  EXPECT_TRUE(canvas.TabPending());
  canvas.Tab(-1, 0, 0, 0, 0);  // shade 0 suppresses; a left line of 1/100 inch
  ASSERT_EQ(canvas.log.size(), 2u);
  EXPECT_EQ(canvas.log[1].rfind("Line 2.0000", 0), 0u);  // the stop left the next cell at 2
  EXPECT_NE(canvas.log[1].find(" w=6 "), std::string::npos);
  canvas.Tab(NA, NA, NA, NA, NA);  // past the end
  EXPECT_FALSE(canvas.TabPending());
  EXPECT_EQ(canvas.TabAt(0), nullptr);
}

TEST_F(KwBaseTabs, TabShadeIsTheDefaultShade) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 0, BOXLINENONE, 0);
  canvas.SetTabShade(50);
  canvas.SetTabColor(RGB(0, 0, 255));
  canvas.ResetTabs();
  canvas.Tab(NA, NA, NA, NA, NA);
  ASSERT_EQ(canvas.log.size(), 1u);
  EXPECT_NE(canvas.log[0].find("brush=" + std::to_string(RGB(127, 127, 255))), std::string::npos);
}

TEST_F(KwBaseTabs, FinishTabBoxClosesTheRow) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 0, BOXLINENONE, 0);
  canvas.SetTab(-1, TPrintJustify::pjLeft, 1, 0, BOXLINENONE, 0);
  canvas.SetNoBufferLine(true);
  canvas.FinishTabBox(2);
  ASSERT_EQ(canvas.log.size(), 2u);
  const std::string top = testing::Num(canvas.LineTop());
  EXPECT_EQ(canvas.log[0].rfind("Line 1.0000 " + top + " 2.0000 " + top, 0), 0u);
  EXPECT_EQ(canvas.log[1].rfind("Line 2.0000 " + top + " 3.0000 " + top, 0), 0u);
  EXPECT_FALSE(canvas.TabPending());
}

TEST(KwBaseTabSlots, StackAndSlotsNeverFailHard) {
  TRecordingCanvas c;
  EXPECT_FALSE(c.PushTabs());
  EXPECT_FALSE(c.PopTabs());
  EXPECT_FALSE(c.SaveTabs(1));
  c.SetTab(1, TPrintJustify::pjLeft, 1, 0, 0, 0);
  for (int bad : {0, 11}) {
    EXPECT_FALSE(c.SaveTabs(bad));
    EXPECT_FALSE(c.RestoreTabs(bad));
  }
  EXPECT_FALSE(c.RestoreTabs(2));
  EXPECT_TRUE(c.SaveTabs(2));
  EXPECT_TRUE(c.PushTabs());
  c.SetTab(3, TPrintJustify::pjLeft, 1, 0, 0, 0);
  EXPECT_EQ(c.TabCount(), 2u);
  EXPECT_TRUE(c.PopTabs());
  EXPECT_EQ(c.TabCount(), 1u);
  c.ClearTabs();
  EXPECT_EQ(c.TabCount(), 0u);
  EXPECT_TRUE(c.RestoreTabs(2));
  EXPECT_EQ(c.TabCount(), 1u);
  c.ClearAllTabs();
  EXPECT_FALSE(c.RestoreTabs(2));
}

}  // namespace
}  // namespace lumo
