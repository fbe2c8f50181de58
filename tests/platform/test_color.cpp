// Tests of colour values, the default system colour table and the colour text form.
#include <gtest/gtest.h>

#include "platform/Color.h"
#include "platform/Exceptions.h"

namespace lumo {
namespace {

TEST(Color, ComponentsAndNamedValues) {
  EXPECT_EQ(RGB(0x12, 0x34, 0x56), 0x563412);
  EXPECT_EQ(GetRValue(0x563412), 0x12);
  EXPECT_EQ(GetGValue(0x563412), 0x34);
  EXPECT_EQ(GetBValue(0x563412), 0x56);
  EXPECT_EQ(clRed, RGB(255, 0, 0));
  EXPECT_EQ(clNavy, RGB(0, 0, 128));
  EXPECT_EQ(clOlive, RGB(128, 128, 0));
  EXPECT_EQ(clSkyBlue, RGB(166, 202, 240));
  EXPECT_EQ(clBtnFace, static_cast<TColor>(0xFF00000F));
  EXPECT_LT(clBtnFace, 0);
}

TEST(Color, ResolvesSystemColours) {
  struct Case {
    TColor color;
    TColor rgb;
  };
  const Case cases[] = {
      {clBtnFace, RGB(240, 240, 240)},
      {clWindow, RGB(255, 255, 255)},
      {clWindowText, RGB(0, 0, 0)},
      {clHighlight, RGB(51, 153, 255)},
      {clBtnShadow, RGB(160, 160, 160)},
      {clGrayText, RGB(109, 109, 109)},
      {clInfoBk, RGB(255, 255, 225)},
      {clScrollBar, RGB(200, 200, 200)},
      {clMenuBar, RGB(240, 240, 240)},
      {SystemColor(31), clBlack},
      {SystemColor(200), clBlack},
      {clRed, clRed},
      {clNone, clWhite},
      {clDefault, clBlack},
      {0x02123456, 0x123456},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorToRGB(c.color), c.rgb) << std::hex << c.color;
}

TEST(Color, TextForm) {
  struct Case {
    TColor color;
    const char* text;
  };
  const Case cases[] = {
      {clBlack, "clBlack"},
      {clRed, "clRed"},
      {clSilver, "clSilver"},
      {clMedGray, "clMedGray"},
      {clBtnFace, "clBtnFace"},
      {cl3DDkShadow, "cl3DDkShadow"},
      {clNone, "clNone"},
      {clDefault, "clDefault"},
      {0x00123456, "$00123456"},
      {0x00ABCDEF, "$00ABCDEF"},
      {SystemColor(25), "$FF000019"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorToString(c.color), c.text);
    EXPECT_EQ(StringToColor(c.text), c.color) << c.text;
  }
  EXPECT_EQ(StringToColor("CLRED"), clRed);
  EXPECT_EQ(StringToColor("255"), clRed);
  EXPECT_EQ(StringToColor("-16777201"), clBtnFace);
  EXPECT_EQ(StringToColor("$FF00000F"), clBtnFace);
  try {
    StringToColor("clNoSuchColour");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'clNoSuchColour' is not a valid integer value");
  }
}

}  // namespace
}  // namespace lumo
