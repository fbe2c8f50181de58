// Lines and shapes: pen selection and the width rule, line directions, rectangles with
// and without rounded corners, ellipses, fills, and the stored property lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/ComponentCanvas.h"
#include "components/LmCsDraw.h"

namespace lumo {
namespace {

using testing::TComponentCanvas;
using testing::TTestDevice;

std::vector<std::string> PrintLog(TLumoComponent& component) {
  TTestDevice device(600);
  TComponentCanvas canvas(&device);
  canvas.Run([&] { component.PrintAll(&canvas); });
  return canvas.log;
}

std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> names;
  for (const auto& p : info.Properties()) names.push_back(p->Name);
  return names;
}

TEST(LumoDrawing, PenWidthFollowsTheWidthType) {
  struct Case {
    double width;
    TLineWidthType type;
    const char* pen;
  };
  const Case cases[] = {
      // 2 points = 278 ten-thousandths of an inch = 17 pixels at 600 dpi.
      {2, TLineWidthType::wtPoints, "Pen c=0 s=psSolid w=-10278 px=17 m=4"},
      {72, TLineWidthType::wtPoints, "Pen c=0 s=psSolid w=-20000 px=600 m=4"},
      {1, TLineWidthType::wtPixels, "Pen c=0 s=psSolid w=1 px=1 m=4"},
      {3.5, TLineWidthType::wtPixels, "Pen c=0 s=psSolid w=4 px=4 m=4"},
      {0, TLineWidthType::wtPixels, "Pen c=0 s=psClear w=0 px=0 m=4"},
      {0, TLineWidthType::wtPoints, "Pen c=0 s=psClear w=0 px=0 m=4"},
  };
  for (const Case& c : cases) {
    TLumoLine line(nullptr);
    line.SetLineWidthType(c.type);
    line.SetLineWidth(c.width);
    const auto log = PrintLog(line);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.pen) << c.width;
  }
}

TEST(LumoDrawing, NoOutlinePenIgnoresColourAndStyle) {
  TLumoRectangle rect(nullptr);
  rect.SetForeColor(0x0000FF);
  rect.SetLineStyle(TPenStyle::psDot);
  rect.SetPenMode(TPenMode::pmXor);
  rect.SetLineWidth(0);
  EXPECT_EQ(PrintLog(rect).front(), "Pen c=0 s=psClear w=0 px=0 m=4");
}

TEST(LumoDrawing, WideOrPointLinesKeepOnlyTheSolidStyle) {
  struct Case {
    const char* what;
    double width;
    TLineWidthType type;
    TPenStyle expected;
  };
  const Case cases[] = {
      {"3 pixels", 3, TLineWidthType::wtPixels, TPenStyle::psSolid},
      {"1 pixel", 1, TLineWidthType::wtPixels, TPenStyle::psDot},
      {"0 pixels", 0, TLineWidthType::wtPixels, TPenStyle::psDot},
      {"1 point", 1, TLineWidthType::wtPoints, TPenStyle::psSolid},
  };
  for (const Case& c : cases) {
    TLumoLine line(nullptr);
    line.SetLineStyle(TPenStyle::psDot);
    line.SetLineWidthType(c.type);
    line.SetLineWidth(c.width);
    EXPECT_EQ(line.GetLineStyle(), c.expected) << c.what;
  }
  // The rule applies when width or type is set, not when the style is set afterwards.
  TLumoLine line(nullptr);
  line.SetLineWidth(3);
  line.SetLineStyle(TPenStyle::psDash);
  EXPECT_EQ(line.GetLineStyle(), TPenStyle::psDash);
  line.SetLineWidthType(TLineWidthType::wtPixels);
  EXPECT_EQ(line.GetLineStyle(), TPenStyle::psSolid);
}

TEST(LumoDrawing, LineDirectionFollowsNESW) {
  TLumoLine line(nullptr);
  line.SetLeft(2);
  line.SetTop(2);
  EXPECT_EQ(PrintLog(line).back(), "Line 2.0000 2.0000 3.0000 3.0000 w=1 c=0");
  line.SetNESW(true);
  EXPECT_EQ(PrintLog(line).back(), "Line 2.0000 3.0000 3.0000 2.0000 w=1 c=0");
}

TEST(LumoDrawing, HorizontalAndVerticalLinesGoThroughTheLineBuffer) {
  TLumoHLine h(nullptr);
  EXPECT_DOUBLE_EQ(h.Width(), 1.0);
  EXPECT_DOUBLE_EQ(h.Height(), 0.0);
  h.SetLeft(1);
  h.SetTop(2);
  h.SetNESW(true);  // a zero-height line is the same segment either way
  const auto hlog = PrintLog(h);
  EXPECT_EQ(hlog.back(), "Flush 1.0000 2.0000 2.0000 2.0000 w=1 c=0");

  TLumoVLine v(nullptr);
  EXPECT_DOUBLE_EQ(v.Width(), 0.0);
  EXPECT_DOUBLE_EQ(v.Height(), 1.0);
  v.SetLeft(0.5);
  v.SetForeColor(0x00FF00);
  v.SetLineWidth(2);
  const auto vlog = PrintLog(v);
  EXPECT_EQ(vlog.front(), "Pen c=65280 s=psSolid w=2 px=2 m=4");
  EXPECT_EQ(vlog.back(), "Flush 0.5000 0.0000 0.5000 1.0000 w=2 c=65280");
}

TEST(LumoDrawing, RectangleCornersAndFill) {
  struct Case {
    double h_radius, v_radius;
    TLumoFillStyle fill;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0,
       0,
       TLumoFillStyle::fsSolid,
       {"Pen c=0 s=psSolid w=1 px=1 m=4", "Brush c=16777215 s=0",
        "Rectangle 1.0000 1.5000 3.0000 2.5000"}},
      {0.1,
       0,
       TLumoFillStyle::fsSolid,
       {"Pen c=0 s=psSolid w=1 px=1 m=4", "Brush c=16777215 s=0",
        "Rectangle 1.0000 1.5000 3.0000 2.5000"}},
      {0.1,
       0.2,
       TLumoFillStyle::fsClear,
       {"Pen c=0 s=psSolid w=1 px=1 m=4", "Brush c=16777215 s=1",
        "RoundRect 1.0000 1.5000 3.0000 2.5000 0.2000 0.4000"}},
      {0,
       0,
       TLumoFillStyle::fsDiagCross,
       {"Pen c=0 s=psSolid w=1 px=1 m=4", "Brush c=16777215 s=7",
        "Rectangle 1.0000 1.5000 3.0000 2.5000"}},
  };
  for (const Case& c : cases) {
    TLumoRectangle rect(nullptr);
    rect.SetLeft(1);
    rect.SetTop(1.5);
    rect.SetHRadius(c.h_radius);
    rect.SetVRadius(c.v_radius);
    rect.SetFillStyle(c.fill);
    EXPECT_EQ(PrintLog(rect), c.expected) << c.h_radius << " " << c.v_radius;
  }
}

TEST(LumoDrawing, EllipseWithColouredFillAndOutline) {
  TLumoEllipse ellipse(nullptr);
  ellipse.SetLeft(0.5);
  ellipse.SetTop(0.25);
  ellipse.SetBackColor(0x0000FF);
  ellipse.SetFillStyle(TLumoFillStyle::fsHorizontal);
  ellipse.SetForeColor(0xFF0000);
  ellipse.SetLineStyle(TPenStyle::psDash);
  EXPECT_EQ(PrintLog(ellipse),
            (std::vector<std::string>{"Pen c=16711680 s=psDash w=1 px=1 m=4", "Brush c=255 s=2",
                                      "Ellipse 0.5000 0.2500 2.5000 1.2500"}));
}

TEST(LumoDrawing, FillStyleNoneIsNotABrushStyle) {
  TLumoRectangle rect(nullptr);
  rect.SetFillStyle(TLumoFillStyle::fsCross);
  rect.SetFillStyle(TLumoFillStyle::fsNone);
  EXPECT_EQ(rect.GetFillStyle(), TLumoFillStyle::fsCross);
  EXPECT_EQ(TLumoLine(nullptr).GetFillStyle(), TLumoFillStyle::fsNone);
}

TEST(LumoDrawing, InvisibleShapesDrawNothing) {
  TLumoCircle circle(nullptr);
  circle.SetVisible(false);
  EXPECT_TRUE(PrintLog(circle).empty());
}

TEST(LumoDrawing, DefaultSizesAndColours) {
  struct Case {
    std::unique_ptr<TLumoGraphicBase> shape;
    double width, height;
  };
  Case cases[] = {
      {std::make_unique<TLumoLine>(nullptr), 1, 1},
      {std::make_unique<TLumoRectangle>(nullptr), 2, 1},
      {std::make_unique<TLumoSquare>(nullptr), 1, 1},
      {std::make_unique<TLumoEllipse>(nullptr), 2, 1},
      {std::make_unique<TLumoCircle>(nullptr), 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.shape->Width(), c.width) << c.shape->ClassName();
    EXPECT_DOUBLE_EQ(c.shape->Height(), c.height) << c.shape->ClassName();
    EXPECT_EQ(c.shape->GetForeColor(), clBlack);
    EXPECT_DOUBLE_EQ(c.shape->GetLineWidth(), 1.0);
    EXPECT_EQ(c.shape->GetLineWidthType(), TLineWidthType::wtPixels);
    EXPECT_EQ(c.shape->PenMode(), TPenMode::pmCopy);
  }
  TLumoSquare square(nullptr);
  EXPECT_EQ(square.GetBackColor(), 0xFFFFFF);
  EXPECT_EQ(square.GetFillStyle(), TLumoFillStyle::fsSolid);
}

TEST(LumoDrawing, StoredPropertyOrder) {
  const std::vector<std::string> base = {
      "Name",          "Tag",           "Locked",       "DevLocked", "Visible", "OnBeforeReport",
      "OnAfterReport", "OnBeforePrint", "OnAfterPrint", "Anchor",    "Mirror",  "DisplayOn"};
  auto with = [&](std::vector<std::string> own) {
    std::vector<std::string> all = base;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  const auto line = with({"Color", "LineStyle", "LineWidth", "LineWidthType", "NESW", "Cursor",
                          "Left", "Top", "Width", "Height"});
  EXPECT_EQ(Names(TLumoLine::StaticClass()), line);
  EXPECT_EQ(Names(TLumoVLine::StaticClass()), line);
  EXPECT_EQ(Names(TLumoSquare::StaticClass()),
            with({"BorderColor", "BorderStyle", "BorderWidth", "BorderWidthType", "FillColor",
                  "FillStyle", "HRadius", "VRadius", "Cursor", "Left", "Top", "Width", "Height"}));
  EXPECT_EQ(Names(TLumoCircle::StaticClass()),
            with({"BorderColor", "BorderStyle", "BorderWidth", "BorderWidthType", "FillColor",
                  "FillStyle", "Cursor", "Left", "Top", "Width", "Height"}));
}

TEST(LumoDrawing, PropertiesByNameShareTheControlMeaning) {
  TLumoRectangle rect(nullptr);
  SetEnumProp(rect, "FillStyle", "fsVertical");
  SetEnumProp(rect, "BorderStyle", "psDashDot");
  SetFloatProp(rect, "BorderWidth", 1);
  SetOrdProp(rect, "FillColor", 0x123456);
  EXPECT_EQ(rect.GetFillStyle(), TLumoFillStyle::fsVertical);
  EXPECT_EQ(rect.GetLineStyle(), TPenStyle::psDashDot);
  EXPECT_EQ(rect.GetBackColor(), 0x123456);
  EXPECT_EQ(TLumoRectangle::StaticClass().FindProperty("FillColor")->Default, 0xFFFFFF);
}

TEST(LumoDrawing, ClassesAreRegisteredByName) {
  TLumoLine make_sure_registered(nullptr);
  for (const char* name : {"TLumoLine", "TLumoHLine", "TLumoVLine", "TLumoRectangle", "TLumoSquare",
                           "TLumoEllipse", "TLumoCircle"}) {
    const TClassInfo* info = GetClass(name);
    ASSERT_NE(info, nullptr) << name;
    std::unique_ptr<TObject> made(info->Create(nullptr));
    EXPECT_EQ(made->ClassName(), name);
  }
}

}  // namespace
}  // namespace lumo
