// Tests of the drawing tools TFont, TPen and TBrush (values, change notification,
// assignment, published properties) and of colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/TypeInfo.h"

namespace lumo {
namespace {

TEST(Colors, SystemColoursResolveAndOthersKeepTheirValue) {
  EXPECT_EQ(clBtnFace, static_cast<TColor>(0xFF00000F));
  EXPECT_LT(clBtnFace, 0);
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(ColorToRGB(SystemColor(500)), clBlack);
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(ColorToRGB(0x12345678), 0x345678);
  EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
}

TEST(MulDivTest, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(MulDiv(8, 96, 72), 11);    // 10.67
  EXPECT_EQ(MulDiv(-11, 72, 96), -8);  // -8.25
  EXPECT_EQ(MulDiv(3, 1, 2), 2);       // 1.5
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(5, 1, 0), -1);
  EXPECT_EQ(MulDiv(2000000000, 3, 2), -1);  // overflow
}

TEST(Font, DefaultsSizeAndHeight) {
  TFont f;
  EXPECT_EQ(f.Name(), "Arial");
  EXPECT_EQ(f.Charset(), DEFAULT_CHARSET);
  EXPECT_EQ(f.Height(), -11);
  EXPECT_EQ(f.Size(), 8);
  EXPECT_EQ(f.Color(), clWindowText);
  EXPECT_EQ(f.Pitch(), TFontPitch::fpDefault);
  EXPECT_TRUE(f.Style().Empty());
  f.SetSize(10);
  EXPECT_EQ(f.Height(), -13);
  EXPECT_EQ(f.Size(), 10);
  f.SetPixelsPerInch(600);  // the height stays, so the size shrinks
  EXPECT_EQ(f.Height(), -13);
  EXPECT_EQ(f.Size(), 2);
  f.SetSize(12);
  EXPECT_EQ(f.Height(), -100);
  f.SetName("");  // ignored
  EXPECT_EQ(f.Name(), "Arial");
}

TEST(Font, ChangeNotificationOnlyForRealChanges) {
  TFont f;
  std::vector<TObject*> senders;
  f.OnChange = [&](TObject* sender) { senders.push_back(sender); };
  f.SetColor(clRed);
  f.SetColor(clRed);
  f.SetStyle({TFontStyle::fsBold});
  f.SetStyle({TFontStyle::fsBold});
  f.SetSize(8);  // already 8 points
  f.SetName("Courier New");
  f.SetOrientation(900);
  f.SetCharset(SHIFTJIS_CHARSET);
  f.SetPitch(TFontPitch::fpFixed);
  f.SetHeight(-20);
  ASSERT_EQ(senders.size(), 7u);
  EXPECT_EQ(senders[0], &f);
}

TEST(Font, AssignNotifiesOnceAndKeepsPointSizeAcrossResolutions) {
  TFont source;
  source.SetName("Times New Roman");
  source.SetSize(12);
  source.SetStyle({TFontStyle::fsItalic, TFontStyle::fsUnderline});
  source.SetColor(clNavy);
  source.SetCharset(GREEK_CHARSET);
  TFont dest;
  dest.SetPixelsPerInch(600);
  int changes = 0;
  dest.OnChange = [&](TObject*) { ++changes; };
  dest.Assign(&source);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dest.Name(), "Times New Roman");
  EXPECT_EQ(dest.Size(), 12);
  EXPECT_EQ(dest.Height(), -100);
  EXPECT_EQ(dest.Style(), (TFontStyles{TFontStyle::fsItalic, TFontStyle::fsUnderline}));
  EXPECT_EQ(dest.Charset(), GREEK_CHARSET);
  EXPECT_EQ(dest.Color(), clNavy);
  dest.Assign(&source);
  EXPECT_EQ(changes, 1);  // nothing changed
  TPen pen;
  EXPECT_THROW(dest.Assign(&pen), EConvertError);
}

TEST(Font, PublishedPropertiesThroughTheRegistry) {
  const TClassInfo& info = TFont::StaticClass();
  std::vector<std::string> names;
  for (const auto& p : info.Properties()) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Charset", "Color", "Height", "Name", "Orientation",
                                             "Pitch", "Size", "Style"}));
  TFont f;
  // The size is stored, the height is not.
  EXPECT_FALSE(info.FindProperty("Height")->IsStored(f));
  EXPECT_TRUE(info.FindProperty("Size")->IsStored(f));
  SetSetProp(f, "Style", "fsBold,fsStrikeOut");
  EXPECT_EQ(f.Style(), (TFontStyles{TFontStyle::fsBold, TFontStyle::fsStrikeOut}));
  EXPECT_EQ(GetSetProp(f, "Style"), "fsBold,fsStrikeOut");
  SetEnumProp(f, "Pitch", "fpVariable");
  EXPECT_EQ(f.Pitch(), TFontPitch::fpVariable);
  SetOrdProp(f, "Size", 14);
  EXPECT_EQ(f.Height(), -19);
  SetStrProp(f, "Name", "Verdana");
  EXPECT_EQ(GetStrProp(f, "Name"), "Verdana");
  EXPECT_EQ(info.FindProperty("Pitch")->Default, 0);
}

TEST(PenAndBrush, DefaultsNotificationAndAssign) {
  TPen pen;
  EXPECT_EQ(pen.Color(), clBlack);
  EXPECT_EQ(pen.Mode(), TPenMode::pmCopy);
  EXPECT_EQ(pen.Style(), TPenStyle::psSolid);
  EXPECT_EQ(pen.Width(), 1);
  int pen_changes = 0;
  pen.OnChange = [&](TObject*) { ++pen_changes; };
  pen.SetWidth(-2);  // ignored
  pen.SetWidth(1);
  pen.SetWidth(3);
  pen.SetMode(TPenMode::pmXor);
  EXPECT_EQ(pen_changes, 2);
  TPen copy;
  copy.Assign(&pen);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Mode(), TPenMode::pmXor);

  TBrush brush;
  EXPECT_EQ(brush.Color(), clWhite);
  EXPECT_EQ(brush.Style(), TBrushStyle::bsSolid);
  int brush_changes = 0;
  brush.OnChange = [&](TObject*) { ++brush_changes; };
  brush.SetStyle(TBrushStyle::bsClear);
  brush.SetColor(clBlue);  // the brush stays clear
  EXPECT_EQ(brush.Style(), TBrushStyle::bsClear);
  EXPECT_EQ(brush_changes, 2);
  TBrush other;
  other.Assign(&brush);
  EXPECT_EQ(other.Color(), clBlue);
  EXPECT_EQ(other.Style(), TBrushStyle::bsClear);
}

TEST(PenAndBrush, EnumerationIdentifiersInPlatformOrder) {
  TBrush brush;
  brush.SetStyle(TBrushStyle::bsDiagCross);
  EXPECT_EQ(GetEnumProp(brush, "Style"), "bsDiagCross");
  EXPECT_EQ(EnumInfo<TBrushStyle>().Identifiers.size(), 8u);
  EXPECT_EQ(EnumInfo<TPenStyle>().Identifier(8), "psAlternate");
  EXPECT_EQ(EnumInfo<TPenMode>().Identifier(4), "pmCopy");
  EXPECT_EQ(EnumInfo<TPenMode>().Identifier(15), "pmNotXor");
  EXPECT_EQ(EnumInfo<TFontPitch>().Ordinal("fpFixed"), 2);
  TPen pen;
  const TPropInfo* width = TPen::StaticClass().FindProperty("Width");
  ASSERT_NE(width, nullptr);
  EXPECT_TRUE(width->HasDefault);
  EXPECT_EQ(width->Default, 1);
  EXPECT_EQ(TBrush::StaticClass().FindProperty("Color")->Default, clWhite);
  SetEnumProp(pen, "Mode", "pmNotCopy");
  EXPECT_EQ(pen.Mode(), TPenMode::pmNotCopy);
  EXPECT_THROW(SetEnumProp(pen, "Mode", "pmNothing"), EPropertyError);
}

}  // namespace
}  // namespace lumo
