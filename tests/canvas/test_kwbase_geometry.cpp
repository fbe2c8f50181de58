// The canvas geometry: units, device-pixel conversions, page size and orientation without a
// printer, margins and sections, the line model, line and column changes, saved positions.
#include <gtest/gtest.h>

#include "canvas/RecordingCanvas.h"

namespace lumo {
namespace {

using testing::TRecordingCanvas;
using testing::TTestDevice;

TEST(KwBaseUnits, FactorAndUnitsFollowEachOther) {
  TRecordingCanvas c;
  c.SetUnitsFactor(72);
  EXPECT_EQ(c.Units(), TPrintUnits::unPoint);
  c.SetUnits(TPrintUnits::unUser);
  EXPECT_EQ(c.UnitsFactor(), 72);
  c.SetUnitsFactor(25.4);
  EXPECT_EQ(c.Units(), TPrintUnits::unMM);
  c.SetUnitsFactor(10);
  EXPECT_EQ(c.Units(), TPrintUnits::unUser);
  for (double ignored : {0.0, -2.0}) {
    c.SetUnitsFactor(ignored);
    EXPECT_EQ(c.UnitsFactor(), 10);
    EXPECT_EQ(c.Units(), TPrintUnits::unUser);
  }
  c.SetUnits(TPrintUnits::unCM);
  EXPECT_EQ(c.UnitsFactor(), 2.54);
  EXPECT_DOUBLE_EQ(c.InchesToUnits(2), 5.08);
  EXPECT_DOUBLE_EQ(c.UnitsToInches(5.08), 2);
}

TEST(KwBaseConversion, DevicePixelsWithAndWithoutWaste) {
  TTestDevice device(600);
  TRecordingCanvas c(&device);
  c.ReadDeviceMetrics();
  EXPECT_EQ(c.XDPI(), 600);
  EXPECT_EQ(c.UnitsToDeviceX(1.0), 600);
  EXPECT_DOUBLE_EQ(c.DeviceToUnitsX(600), 1.0);
  // Halves go to the even neighbour.
  EXPECT_EQ(c.InchesToDeviceX(0.5 / 600), 0);
  EXPECT_EQ(c.InchesToDeviceX(1.5 / 600), 2);
  EXPECT_EQ(c.InchesToDeviceX(2.5 / 600), 2);

  device.margins = {150, 60, 0, 0};
  c.ReadDeviceMetrics();
  EXPECT_DOUBLE_EQ(c.LeftWaste(), 0.25);
  EXPECT_DOUBLE_EQ(c.TopWaste(), 0.1);
  EXPECT_EQ(c.UnitsToDeviceX(1.0), 450);
  EXPECT_DOUBLE_EQ(c.DeviceToUnitsX(450), 1.0);
  EXPECT_EQ(c.UnitsToDeviceY(1.0), 540);
  // The page size adds the unprintable margins to the printable area.
  EXPECT_DOUBLE_EQ(c.PageWidth(), 8.5);

  c.SetScaleX(50);
  EXPECT_EQ(c.UnitsToDeviceX(2.0), 450);
  c.SetOriginX(1.0);
  EXPECT_EQ(c.UnitsToDeviceX(1.0), 450);
  EXPECT_DOUBLE_EQ(c.DeviceToUnitsX(450), 1.0);
  c.SetUnitsFactor(25.4);
  EXPECT_EQ(c.UnitsToDeviceX(25.4), 450);
}

TEST(KwBasePage, NoPrinterOrientationSwapsOnlyAcrossLandscape) {
  TRecordingCanvas c;
  ASSERT_TRUE(c.NoPrinterMode());
  EXPECT_DOUBLE_EQ(c.PageWidth(), 8.5);
  c.SetOrientation(TOrientation::poDefault);
  EXPECT_DOUBLE_EQ(c.PageWidth(), 8.5);
  c.SetOrientation(TOrientation::poPortrait);
  EXPECT_DOUBLE_EQ(c.PageWidth(), 8.5);
  c.SetOrientation(TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(c.PageWidth(), 11);
  EXPECT_DOUBLE_EQ(c.PageHeight(), 8.5);
  c.SetOrientation(TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(c.PageWidth(), 11);
  c.SetOrientation(TOrientation::poPortrait);
  EXPECT_DOUBLE_EQ(c.PageWidth(), 8.5);
}

TEST(KwBasePage, PaperSizeWithoutPrinterAndWhilePrinting) {
  TRecordingCanvas c;
  EXPECT_EQ(c.SelectPaperSize(9, 8.27, 11.69), 9);
  EXPECT_DOUBLE_EQ(c.NoPrinterPageWidth(), 8.27);
  EXPECT_EQ(c.SelectPaperSize(1, 0, 5), 1);
  EXPECT_DOUBLE_EQ(c.NoPrinterPageHeight(), 11.69);
  c.SetMarginRight(0.5);
  EXPECT_DOUBLE_EQ(c.SectionRight(), 7.77);
}

TEST(KwBaseMargins, SectionsFollowMarginsAndClampTheCursor) {
  TRecordingCanvas c;
  c.SetMarginLeft(1);
  c.SetMarginRight(0.5);
  c.SetMarginTop(0.75);
  c.SetMarginBottom(1);
  EXPECT_DOUBLE_EQ(c.SectionLeft(), 1);
  EXPECT_DOUBLE_EQ(c.SectionRight(), 8);
  EXPECT_DOUBLE_EQ(c.SectionTop(), 0.75);
  EXPECT_DOUBLE_EQ(c.SectionBottom(), 10);
  c.SetXPos(0.5);
  c.SetSectionLeft(2);
  EXPECT_DOUBLE_EQ(c.XPos(), 2);
  c.SetXPos(7);
  c.SetSectionRight(6);
  EXPECT_DOUBLE_EQ(c.XPos(), 6);
  c.SetXPos(3);
  c.SetSectionRight(5);
  EXPECT_DOUBLE_EQ(c.XPos(), 3);  // inside: unchanged
  c.SectionToMargins();
  EXPECT_DOUBLE_EQ(c.SectionLeft(), 1);
  EXPECT_DOUBLE_EQ(c.SectionRight(), 8);
}

class KwBaseLines : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas.SetMarginTop(1);
    canvas.SetMarginBottom(1);
    canvas.Start();
    canvas.SetFont("Arial", 10);
    canvas.ResetLineHeight();
  }
  void TearDown() override {
    if (canvas.Printing()) canvas.Finish();
  }
  TTestDevice device{600};
  TRecordingCanvas canvas{&device};
};

TEST_F(KwBaseLines, LineHeightMethods) {
  EXPECT_DOUBLE_EQ(canvas.LineHeight(), 10.0 / 60);
  canvas.SetLineHeightMethod(TLineHeightMethod::lhmLinesPerInch);
  canvas.ResetLineHeight();
  EXPECT_DOUBLE_EQ(canvas.LineHeight(), 1.0 / 6);
  canvas.SetLinesPerInch(0);
  EXPECT_EQ(canvas.LinesPerInch(), 6);
  canvas.SetLineHeight(0.25);
  EXPECT_EQ(canvas.LineHeightMethod(), TLineHeightMethod::lhmUser);
  canvas.ResetLineHeight();
  EXPECT_DOUBLE_EQ(canvas.LineHeight(), 0.25);
}

TEST_F(KwBaseLines, LineNumAndTheVerticalPositions) {
  const double h = canvas.LineHeight();
  const double d = canvas.DescentHeight();
  const double a = canvas.AscentHeight();
  ASSERT_GT(d, 0);
  canvas.SetLineNum(1);
  EXPECT_DOUBLE_EQ(canvas.YPos(), 1 + h - d);
  EXPECT_DOUBLE_EQ(canvas.LineBottom(), 1 + h);
  EXPECT_DOUBLE_EQ(canvas.LineTop(), 1);
  EXPECT_DOUBLE_EQ(canvas.FontTop(), canvas.YPos() - a);
  EXPECT_DOUBLE_EQ(canvas.LineMiddle(), 1 + h / 2);
  canvas.SetLineTop(3);
  EXPECT_DOUBLE_EQ(canvas.LineTop(), 3);
  canvas.SetLineMiddle(4);
  EXPECT_DOUBLE_EQ(canvas.LineMiddle(), 4);
  canvas.SetFontTop(5);
  EXPECT_DOUBLE_EQ(canvas.FontTop(), 5);
  canvas.SetFontBottom(6);
  EXPECT_DOUBLE_EQ(canvas.FontBottom(), 6);

  canvas.SetLineNum(3);
  const double y = canvas.YPos();
  canvas.SetTopOfPage();
  EXPECT_DOUBLE_EQ(canvas.SectionTop(), y + d);
  canvas.LF();
  EXPECT_EQ(canvas.LineNum(), 1);
  EXPECT_DOUBLE_EQ(canvas.LineTop(), y + d);
}

TEST_F(KwBaseLines, LinesLeftCountsTheCurrentLine) {
  canvas.SetLineHeight(1);
  canvas.SetLineNum(1);  // bottom at 2, section bottom at 10
  EXPECT_EQ(canvas.LinesLeft(), 9);
  canvas.SetLineNum(9);
  EXPECT_EQ(canvas.LinesLeft(), 1);
  canvas.SetLineNum(10);
  EXPECT_EQ(canvas.LinesLeft(), 0);
  canvas.SetColumns(2, 0);
  canvas.SetLineNum(9);
  EXPECT_EQ(canvas.ColumnLinesLeft(), 1 + 9);
}

TEST_F(KwBaseLines, SoftLineMovesToTheNextColumnThenEndsTheSection) {
  int new_columns = 0;
  int section_ends = 0;
  canvas.OnNewColumn = [&](TObject*) { ++new_columns; };
  canvas.OnEndOfSection = [&](TObject*) { ++section_ends; };
  canvas.SetLineHeight(1);
  canvas.SetColumns(2, 0.5);
  EXPECT_EQ(new_columns, 1);
  EXPECT_DOUBLE_EQ(canvas.ColumnWidth(), 4);
  canvas.SetLineNum(9);  // the last line of column 1
  canvas.SoftLine();
  EXPECT_EQ(canvas.ColumnNum(), 2);
  EXPECT_EQ(canvas.LineNum(), 1);
  EXPECT_DOUBLE_EQ(canvas.XPos(), 4.5);
  EXPECT_DOUBLE_EQ(canvas.ColumnStart(), 4.5);
  EXPECT_DOUBLE_EQ(canvas.ColumnEnd(), 8.5);
  EXPECT_EQ(new_columns, 2);
  EXPECT_EQ(section_ends, 0);
  canvas.SetLineNum(9);
  canvas.SoftLine();
  EXPECT_EQ(canvas.ColumnNum(), 2);
  EXPECT_EQ(canvas.LineNum(), 10);
  EXPECT_EQ(section_ends, 1);
  canvas.ClearColumns();
  EXPECT_EQ(canvas.Columns(), 1);
  EXPECT_DOUBLE_EQ(canvas.ColumnWidth(), 8.5);
}

TEST_F(KwBaseLines, ColumnWidthGivesTheColumnCount) {
  canvas.SetColumnWidth(2, 0.5);
  EXPECT_EQ(canvas.Columns(), 3);
  canvas.SetColumnWidth(-3, 0);  // not positive: one column over the section
  EXPECT_EQ(canvas.Columns(), 1);
  canvas.SetColumns(0, 0);
  EXPECT_EQ(canvas.Columns(), 1);
}

TEST_F(KwBaseLines, HeaderFooterAndHome) {
  const double h = canvas.LineHeight();
  const double d = canvas.DescentHeight();
  canvas.SetLineNum(4);
  canvas.GotoHeader();
  EXPECT_DOUBLE_EQ(canvas.YPos(), 1 + h - d);
  canvas.GotoFooter();
  EXPECT_DOUBLE_EQ(canvas.YPos(), 10 - d);
  EXPECT_EQ(canvas.LineNum(), 4);
  canvas.Home();
  EXPECT_EQ(canvas.LineNum(), 1);
  EXPECT_EQ(canvas.ColumnNum(), 1);
}

TEST(KwBasePositions, StackAndSlots) {
  TRecordingCanvas c;
  EXPECT_FALSE(c.PopPos());
  c.GotoXY(1, 2);
  c.PushPos();
  c.GotoXY(3, 4);
  EXPECT_TRUE(c.PopPos());
  EXPECT_DOUBLE_EQ(c.XPos(), 1);
  EXPECT_DOUBLE_EQ(c.YPos(), 2);
  EXPECT_FALSE(c.PopPos());
  for (int bad : {0, 11, -1}) {
    EXPECT_FALSE(c.SavePos(bad));
    EXPECT_FALSE(c.RestorePos(bad));
  }
  EXPECT_FALSE(c.RestorePos(3));  // never saved
  EXPECT_TRUE(c.SavePos(10));
  c.GotoXY(5, 6);
  EXPECT_TRUE(c.RestorePos(10));
  EXPECT_DOUBLE_EQ(c.XPos(), 1);
}

}  // namespace
}  // namespace lumo
