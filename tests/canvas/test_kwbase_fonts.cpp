// The canvas font: record and device font kept in step, rotation and super/subscript rules,
// the font stack and slots, and the device-font cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "canvas/RecordingCanvas.h"
#include "platform/CodePage.h"

namespace lumo {
namespace {

using testing::TRecordingCanvas;
using testing::TTestDevice;

TEST(KwBaseFonts, PropertiesReachTheRecord) {
  TRecordingCanvas c;
  const TSaveFont& f = c.CurrentFontRecord();
  EXPECT_EQ(f.Name, "Arial");
  EXPECT_EQ(f.Size, 10);
  c.SetFontName("Courier New");
  c.SetBold(true);
  c.SetItalic(true);
  c.SetFontColor(clRed);
  c.SetFontPitch(TFontPitch::fpFixed);
  EXPECT_EQ(f.Name, "Courier New");
  EXPECT_TRUE(f.Bold);
  EXPECT_TRUE(f.Italic);
  EXPECT_FALSE(f.Underline);
  EXPECT_EQ(f.Color, clRed);
  EXPECT_EQ(f.Pitch, 2);
  c.SetFont("Times New Roman", 12);
  EXPECT_EQ(f.Name, "Times New Roman");
  EXPECT_DOUBLE_EQ(f.Size, 12);
  EXPECT_FALSE(f.Bold || f.Italic);
  EXPECT_EQ(f.Color, clBlack);
  c.SetFont("Ignored", 0);
  c.SetFont("Ignored", -3);
  EXPECT_EQ(f.Name, "Times New Roman");
  c.SetFontName(std::string(80, 'n'));
  EXPECT_EQ(f.Name.size(), 60u);
}

TEST(KwBaseFonts, RotationIsKeptModulo360WithItsSign) {
  TRecordingCanvas c;
  const struct {
    int in, stored;
  } cases[] = {{450, 90}, {-370, -10}, {359, 359}, {360, 0}, {-720, 0}};
  for (const auto& k : cases) {
    c.SetFontRotation(k.in);
    EXPECT_EQ(c.FontRotation(), k.stored) << k.in;
  }
}

TEST(KwBaseFonts, SuperscriptAndSubscriptExcludeEachOther) {
  TRecordingCanvas c;
  c.SetSubscript(true);
  c.SetSuperscript(true);
  EXPECT_TRUE(c.Superscript());
  EXPECT_FALSE(c.Subscript());
  c.SetSubscript(true);
  EXPECT_FALSE(c.Superscript());
  c.SetSubscript(false);
  EXPECT_FALSE(c.Subscript() || c.Superscript());
}

TEST(KwBaseFonts, StackAndSlots) {
  TRecordingCanvas c;
  EXPECT_FALSE(c.PopFont());
  c.SetFont("Courier New", 14);
  c.SetFontRotation(45);
  ASSERT_TRUE(c.PushFont());
  c.SetFont("Arial", 8);
  ASSERT_TRUE(c.PopFont());
  EXPECT_EQ(c.FontName(), "Courier New");
  EXPECT_DOUBLE_EQ(c.FontSize(), 14);
  EXPECT_EQ(c.FontRotation(), 45);
  for (int bad : {0, 11}) {
    EXPECT_FALSE(c.SaveFont(bad));
    EXPECT_FALSE(c.RestoreFont(bad));
  }
  // Every slot starts with the initial font.
  EXPECT_TRUE(c.RestoreFont(1));
  EXPECT_EQ(c.FontName(), "Arial");
  c.SetFont("Courier New", 9);
  EXPECT_TRUE(c.SaveFont(4));
  c.SetFont("Arial", 20);
  EXPECT_TRUE(c.RestoreFont(4));
  EXPECT_EQ(c.FontName(), "Courier New");
  EXPECT_DOUBLE_EQ(c.FontSize(), 9);
}

TEST(KwBaseFonts, DeviceFontCacheFindsEqualFontsAgain) {
  TTestDevice device(600);
  TRecordingCanvas c(&device);
  c.Run([&] {
    c.SetFont("Arial", 10);
    c.SelectDeviceFont();
    c.RestoreDeviceFont();
    EXPECT_EQ(c.DeviceFontCount(), 1u);
    const TFontHandle first = c.CurrentFontRecord().Handle;
    // 83 pixels for 10 points at 600 dpi: ascent 66, descent 17.
    EXPECT_DOUBLE_EQ(c.CurrentFontRecord().Ascent, 66.0 / 600);
    EXPECT_DOUBLE_EQ(c.CurrentFontRecord().Descent, 17.0 / 600);
    c.SetFontWidth(0.1);
    c.SelectDeviceFont();
    c.RestoreDeviceFont();
    EXPECT_EQ(c.DeviceFontCount(), 2u);
    EXPECT_NE(c.CurrentFontRecord().Handle, first);
    EXPECT_EQ(c.CurrentFontRecord().CacheRank, 1);
    const int created = device.metrics_calls;
    c.SetFontWidth(0);
    c.SelectDeviceFont();
    c.RestoreDeviceFont();
    EXPECT_EQ(c.DeviceFontCount(), 2u);
    EXPECT_EQ(c.CurrentFontRecord().Handle, first);
    EXPECT_EQ(device.metrics_calls, created);
  });
  EXPECT_EQ(c.DeviceFontCount(), 0u);  // freed when the report finishes
}

TEST(KwBaseFonts, SuperscriptHalvesTheMetrics) {
  TTestDevice device(600);
  TRecordingCanvas c(&device);
  c.Run([&] {
    c.SetFont("Arial", 10);
    c.SetSuperscript(true);
    c.SelectDeviceFont();
    c.RestoreDeviceFont();
    // The device font is 10/1.667 points: 50 pixels, ascent 40, halved.
    EXPECT_DOUBLE_EQ(c.CurrentFontRecord().Ascent, 20.0 / 600);
  });
}

TEST(KwBaseFonts, ResolveCharSetKeepsExplicitSets) {
  EXPECT_EQ(TBaseReport::ResolveCharSet(0), 0);
  EXPECT_EQ(TBaseReport::ResolveCharSet(204), 204);
  if (GetUserDefaultLCID() == 1033 && GetACP() == 1252) {
    EXPECT_EQ(TBaseReport::ResolveCharSet(1), 1);
  }
}

// Sizes no page can hold are brought to the largest the canvas draws, so that measuring
// and recording text cannot overflow; sizes that are not numbers leave the font as it was.
TEST(KwBaseFonts, SizesBeyondTheLargestAreClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double asked, expected;
  } cases[] = {{1e308, kMaxFontPoints},        {inf, kMaxFontPoints}, {-inf, kMaxFontPoints},
               {2147483647.0, kMaxFontPoints}, {std::nan(""), 10},    {100, 100}};
  for (const auto& c : cases) {
    TRecordingCanvas canvas;
    canvas.Start();
    canvas.SetFontSize(c.asked);
    EXPECT_DOUBLE_EQ(std::abs(canvas.CurrentFontRecord().Size), c.expected) << c.asked;
    const int pixels = std::abs(canvas.DeviceCanvas().Font().Height());
    EXPECT_LE(pixels, canvas.MaxFontPixels()) << c.asked;
    EXPECT_GE(canvas.TextWidth("measured"), 0) << c.asked;
    canvas.Finish();
  }
  // The device font set directly, to the most negative height there is.
  TRecordingCanvas canvas;
  canvas.Start();
  canvas.DeviceCanvas().Font().SetHeight(std::numeric_limits<int32_t>::min());
  EXPECT_LE(canvas.CurrentFontRecord().Size, kMaxFontPoints + 0.01);
  canvas.Finish();
}

TEST(KwBaseFonts, PlatformFontSizesStayWithinTheirRange) {
  TFont font;
  font.SetPixelsPerInch(72);  // height and size are then the same number
  font.SetSize(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(font.Height(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(font.Size(), -std::numeric_limits<int32_t>::max());
  font.SetHeight(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(font.Size(), std::numeric_limits<int32_t>::max());
  font.SetPixelsPerInch(96);
  font.SetSize(12);
  EXPECT_EQ(font.Height(), -16);
}

}  // namespace
}  // namespace lumo
