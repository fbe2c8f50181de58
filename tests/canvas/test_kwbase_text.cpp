// Text output through a recording canvas: alignment, tab characters on the fixed tab grid,
// character alignment, fields into tabs, measuring and truncating.
#include <gtest/gtest.h>

#include "canvas/RecordingCanvas.h"

namespace lumo {
namespace {

using testing::TRecordingCanvas;
using testing::TTestDevice;

// A running canvas at 600 dpi whose characters are 180 pixels (0.3 inch) wide.
class KwBaseText : public ::testing::Test {
 protected:
  void SetUp() override {
    device.char_pixels = 180;
    canvas.Start();
    canvas.log.clear();
  }
  void TearDown() override {
    if (canvas.Printing()) canvas.Finish();
  }
  TTestDevice device{600};
  TRecordingCanvas canvas{&device};
};

TEST_F(KwBaseText, TabCharactersMoveToTheFixedGrid) {
  canvas.PrintJustify("A\tB", 1, TPrintJustify::pjLeft, 0.1, 0);
  ASSERT_EQ(canvas.log.size(), 2u);
  EXPECT_EQ(canvas.log[0].rfind("Left 'A' x=1.100", 0), 0u) << canvas.log[0];
  EXPECT_EQ(canvas.log[1].rfind("Left 'B' x=1.500", 0), 0u) << canvas.log[1];
}

TEST_F(KwBaseText, APartEndingOnAStopMovesToTheNextOne) {
  // 0.4 inch of text from 1.1 ends exactly on the stop 1.5 ...
  device.char_pixels = 240;
  canvas.PrintJustify("A\tB", 1, TPrintJustify::pjLeft, 0.1, 0);
  ASSERT_EQ(canvas.log.size(), 2u);
  EXPECT_EQ(canvas.log[1].rfind("Left 'B' x=2.0000 ", 0), 0u) << canvas.log[1];
  // ... or 0.0005 inch before the stop 1.5005: both move on to the next stop.
  canvas.log.clear();
  canvas.SetFixedTabWidth(0.5005);
  canvas.PrintJustify("A\tB", 1, TPrintJustify::pjLeft, 0.1, 0);
  EXPECT_EQ(canvas.log[1].rfind("Left 'B' x=2.0010 ", 0), 0u) << canvas.log[1];
  // 0.002 inch before the stop 1.502 it stays on that stop.
  canvas.log.clear();
  canvas.SetFixedTabWidth(0.502);
  canvas.PrintJustify("A\tB", 1, TPrintJustify::pjLeft, 0.1, 0);
  EXPECT_EQ(canvas.log[1].rfind("Left 'B' x=1.5020 ", 0), 0u) << canvas.log[1];
  // Leading and doubled tabs step from stop to stop.
  canvas.log.clear();
  canvas.SetFixedTabWidth(0.5);
  canvas.PrintJustify("\t\tC", 1, TPrintJustify::pjLeft, 0, 0);
  ASSERT_EQ(canvas.log.size(), 1u);
  EXPECT_EQ(canvas.log[0].rfind("Left 'C' x=2.0000 ", 0), 0u) << canvas.log[0];
}

TEST_F(KwBaseText, AlignmentsOfOneField) {
  canvas.PrintCenter("AB", 4);
  canvas.PrintRight("AB", 4);
  canvas.PrintBlock("AB", 1, 3);
  canvas.PrintJustify("AB", 1, TPrintJustify::pjRight, 0.25, 3);
  ASSERT_EQ(canvas.log.size(), 4u);
  EXPECT_EQ(canvas.log[0].rfind("Center 'AB' x=3.7000", 0), 0u) << canvas.log[0];
  EXPECT_EQ(canvas.log[1].rfind("Right 'AB' x=3.4000", 0), 0u) << canvas.log[1];
  EXPECT_EQ(canvas.log[2].rfind("Block 'AB' x=1.0000 w=3.00", 0), 0u) << canvas.log[2];
  EXPECT_EQ(canvas.log[3].rfind("Right 'AB' x=3.1500", 0), 0u) << canvas.log[3];
  EXPECT_DOUBLE_EQ(canvas.XPos(), 3.75);
}

TEST_F(KwBaseText, CharJustifyLinesUpOnTheCharacter) {
  canvas.PrintCharJustify("123.45", '.', 3);
  ASSERT_EQ(canvas.log.size(), 2u);
  EXPECT_EQ(canvas.log[0].rfind("Right '123' x=2.1000", 0), 0u) << canvas.log[0];
  EXPECT_EQ(canvas.log[1].rfind("Left '.45' x=3.0000", 0), 0u) << canvas.log[1];
  canvas.log.clear();
  canvas.PrintCharJustify("12345", '.', 3);
  ASSERT_EQ(canvas.log.size(), 1u);
  EXPECT_EQ(canvas.log[0].rfind("Right '12345' x=1.5000", 0), 0u) << canvas.log[0];
}

TEST_F(KwBaseText, PrintPutsTabSeparatedPartsIntoTheTabs) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 10, 0, 0);
  canvas.SetTab(-1, TPrintJustify::pjRight, 2, 10, 0, 0);
  canvas.SetTab(-1, TPrintJustify::pjCenter, 1, 0, 0, 0);
  canvas.ResetTabs();
  canvas.Print("\tA\tB\tC");
  ASSERT_EQ(canvas.log.size(), 3u);
  EXPECT_EQ(canvas.log[0].rfind("Left 'A' x=1.1000", 0), 0u) << canvas.log[0];    // 1 + margin 0.1
  EXPECT_EQ(canvas.log[1].rfind("Right 'B' x=3.6000", 0), 0u) << canvas.log[1];   // ends at 4 - 0.1
  EXPECT_EQ(canvas.log[2].rfind("Center 'C' x=4.3500", 0), 0u) << canvas.log[2];  // centred on 4.5
  // An override of every tab's alignment.
  canvas.log.clear();
  canvas.ResetTabs();
  canvas.SetTabJustify(static_cast<int>(TPrintJustify::pjLeft));
  canvas.Print("\tA\tB");
  EXPECT_EQ(canvas.log[1].rfind("Left 'B' x=2.1000", 0), 0u) << canvas.log[1];
}

TEST_F(KwBaseText, PrintTabCutsTheTextToTheCell) {
  canvas.SetTab(1, TPrintJustify::pjLeft, 1, 5, 0, 0);  // inner width 0.9: three characters
  canvas.ResetTabs();
  canvas.PrintTab("ABCDEF");
  ASSERT_EQ(canvas.log.size(), 1u);
  EXPECT_EQ(canvas.log[0].rfind("Left 'ABC' x=1.0500", 0), 0u) << canvas.log[0];
}

TEST_F(KwBaseText, MeasuringAndTruncating) {
  EXPECT_DOUBLE_EQ(canvas.TextWidth(""), 1.0 / 600);
  EXPECT_DOUBLE_EQ(canvas.TextWidth("AB"), 0.6);
  canvas.SetScaleX(50);
  EXPECT_DOUBLE_EQ(canvas.TextWidth("AB"), 0.3);
  canvas.SetScaleX(100);
  canvas.SetUnits(TPrintUnits::unMM);
  EXPECT_DOUBLE_EQ(canvas.TextWidth("AB"), 0.6 * 25.4);
  canvas.SetUnits(TPrintUnits::unInch);

  EXPECT_EQ(canvas.TruncateText("ABCD", 0.65), "AB");
  EXPECT_EQ(canvas.TruncateText("ABCD", 0.1), "");
  // A trailing code group goes first, whole.
  EXPECT_EQ(canvas.TruncateText("AB\x01"
                                "B1\x04",
                                0.65),
            "AB\x01"
            "B1\x04");  // codes take no room
  EXPECT_EQ(canvas.TruncateText("AB\x01"
                                "B1\x04",
                                0.35),
            "A");
  const std::string placeholder = "\xFD$KWCM11 long text";
  EXPECT_EQ(canvas.TruncateText(placeholder, 0.1), placeholder);
}

TEST_F(KwBaseText, CodedTextMeasuresInItsOwnFontAndLeavesTheFontAlone) {
  device.char_pixels = 0;  // half the em
  canvas.SetFont("Arial", 10);
  const TSaveFont before = canvas.CurrentFontRecord();
  // 14 points at 600 dpi: an em of 117 pixels, 58 per character.
  EXPECT_EQ(canvas.FormattedTextWidth("\x01"
                                      "B1\x02Z14\x04Hello"),
            5 * 58);
  EXPECT_DOUBLE_EQ(canvas.TextWidth("\x01"
                                    "B1\x02Z14\x04Hello"),
                   5 * 58 / 600.0);
  EXPECT_EQ(canvas.CurrentFontRecord().Name, before.Name);
  EXPECT_EQ(canvas.CurrentFontRecord().Size, before.Size);
  EXPECT_FALSE(canvas.Bold());
  EXPECT_DOUBLE_EQ(canvas.FormattedTextHeight("a\x01Z20\x04"
                                              "b"),
                   20.0 / 72);
  // Codes that a segment carries apply to the canvas font.
  size_t pos = 0;
  EXPECT_EQ(canvas.ApplyNextSegment("\x01I1\x02NCourier New\x04xy", pos), "xy");
  EXPECT_TRUE(canvas.Italic());
  EXPECT_EQ(canvas.FontName(), "Courier New");
}

TEST_F(KwBaseText, TabbedWidthKeepsAPositionOnAStop) {
  device.char_pixels = 100;
  // Stops every 300 pixels; "AB" ends at 200, moves to 300; "ABC" ends on 300 and stays.
  EXPECT_EQ(canvas.TabbedTextWidth("AB\tC", 0), 400);
  EXPECT_EQ(canvas.TabbedTextWidth("ABC\tD", 0), 400);
}

TEST_F(KwBaseText, AdvanceCursorFollowsTheRotation) {
  canvas.SetXPos(1);
  canvas.SetYPos(5);
  canvas.AdvanceCursor(0.5);
  EXPECT_DOUBLE_EQ(canvas.XPos(), 1.5);
  canvas.SetFontRotation(90);
  canvas.AdvanceCursor(0.5);
  EXPECT_NEAR(canvas.XPos(), 1.5, 1e-12);
  EXPECT_NEAR(canvas.YPos(), 4.5, 1e-12);
}

TEST_F(KwBaseText, HeaderAndFooterSpanTheSection) {
  canvas.SetMarginLeft(1);
  canvas.SetMarginRight(1);
  canvas.SectionToMargins();
  canvas.PrintHeader("AB", TPrintJustify::pjRight);
  canvas.PrintFooter("AB", TPrintJustify::pjCenter);
  ASSERT_EQ(canvas.log.size(), 2u);
  EXPECT_EQ(canvas.log[0].rfind("Right 'AB' x=6.9000", 0), 0u) << canvas.log[0];
  EXPECT_EQ(canvas.log[1].rfind("Center 'AB' x=3.9500", 0), 0u) << canvas.log[1];
}

}  // namespace
}  // namespace lumo
