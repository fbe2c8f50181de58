// Tests of the font handlers, the font manager and the output devices.
#include "canvas/KwFont.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "canvas/KwDevice.h"

namespace lumo {
namespace {

TKWFontSpec Font(const std::string& name, double points, bool bold = false, bool italic = false,
                 uint8_t pitch = 0) {
  TKWFontSpec font;
  font.Name = name;
  font.PixelsPerInch = 600;
  font.Height = -RoundHalfEven(points * 600 / 72);
  font.Bold = bold;
  font.Italic = italic;
  font.Pitch = pitch;
  font.CharSet = 0;  // ANSI: the user's locale does not change the face
  return font;
}

TEST(KwFontKey, NamesCharSetStylesAndPitchOnly) {
  struct Case {
    TKWFontSpec font;
    const char* key;
  };
  TKWFontSpec underlined = Font("Arial", 10);
  underlined.Underline = true;
  underlined.StrikeOut = true;
  TKWFontSpec russian = Font("Times New Roman", 99, true);
  russian.CharSet = 204;
  const Case cases[] = {
      {Font("Arial", 10), "Arial|0"},
      {Font("Arial", 30), "Arial|0"},
      {underlined, "Arial|0"},
      {Font("Arial", 10, true), "Arial|0|B"},
      {Font("Arial", 10, false, true), "Arial|0|I"},
      {Font("Arial", 10, true, true, 1), "Arial|0|B|I|V"},
      {Font("Courier New", 10, false, false, 2), "Courier New|0|F"},
      {russian, "Times New Roman|204|B"},
  };
  for (const Case& c : cases) EXPECT_EQ(FontKey(c.font), c.key);
}

TEST(KwFontSpec, SaveFontGivesTheEmAtTheResolution) {
  TSaveFont saved;
  saved.Name = "Courier New";
  saved.Size = 12;
  saved.Bold = true;
  saved.Pitch = 2;
  saved.CharSet = 0;
  const TKWFontSpec spec = TKWFontSpec::FromSaveFont(saved, 600);
  EXPECT_EQ(spec.Height, -100);
  EXPECT_DOUBLE_EQ(spec.PointSize(), 12.0);
  EXPECT_EQ(FontKey(spec), "Courier New|0|B|F");
}

TEST(KwFontHandler, KindFollowsThePitchBit) {
  const auto proportional = CreateFontHandler(Font("Arial", 10));
  EXPECT_NE(dynamic_cast<TKWTrueTypeFontHandler*>(proportional.get()), nullptr);
  const auto fixed = CreateFontHandler(Font("Courier New", 10));
  ASSERT_NE(dynamic_cast<TKWNonProportionalFontHandler*>(fixed.get()), nullptr);
  EXPECT_EQ(static_cast<TKWNonProportionalFontHandler&>(*fixed).CharWidth(), 360);
}

TEST(KwFontHandler, ProportionalWidthsAreTheCodeWidthsAtA600PixelEm) {
  const TKWTrueTypeFontHandler handler(Font("Arial", 10, true));
  const auto expected =
      TFontService::Instance().Resolve({"Arial", true, false, 0, 0})->CodeWidths(600);
  EXPECT_EQ(handler.CharWidths(), expected);
  // "AW" at 72 points and 600 dpi is exactly the sum at the 600-pixel em.
  EXPECT_EQ(handler.TextWidth("AW", 600, 72), expected['A'] + expected['W']);
  EXPECT_EQ(handler.TextWidth("", 600, 72), 0);
}

TEST(KwFontHandler, FixedPitchMeasuresLengthTimesTheWidthOfA) {
  const TKWNonProportionalFontHandler handler(Font("Courier New", 10));
  const int one = handler.TextWidth("i", 600, 72);
  EXPECT_EQ(one, handler.CharWidth());
  EXPECT_EQ(handler.TextWidth("iiWW.", 600, 72), 5 * one);
}

// The fixed-pitch width of "A" is 360 at the 600-pixel em, so one character measures
// point_size x dpi / 120 pixels: the halves show the rounding.
TEST(KwFontHandler, TextWidthRoundsHalvesToEven) {
  const TKWNonProportionalFontHandler handler(Font("Courier New", 10));
  ASSERT_EQ(handler.CharWidth(), 360);
  struct Case {
    double point_size;
    int dpi;
    int expected;
  };
  const Case cases[] = {
      {1, 60, 0},     // 0.5
      {3, 60, 2},     // 1.5
      {5, 60, 2},     // 2.5
      {7, 60, 4},     // 3.5
      {9, 60, 4},     // 4.5
      {1.2, 60, 1},   // 0.6
      {10, 600, 50},  // exact
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handler.TextWidth("A", c.dpi, c.point_size), c.expected)
        << c.point_size << " pt at " << c.dpi;
  }
}

TEST(KwFontManager, OneHandlerPerKey) {
  TKWFontManager manager;
  // 12 and 24 points are whole pixel heights (100 and 200) at 600 dpi.
  const int w10 = manager.TextWidth(Font("Arial", 12), "Hello World");
  const int w20 = manager.TextWidth(Font("Arial", 24), "Hello World");
  EXPECT_EQ(manager.HandlerCount(), 1u);
  EXPECT_LE(std::abs(w20 - 2 * w10), 1);

  TKWFontSpec underlined = Font("Arial", 12);
  underlined.Underline = true;
  manager.TextWidth(underlined, "x");
  manager.TextWidth(Font("ARIAL", 14), "x");  // keys compare without regard to case
  EXPECT_EQ(manager.HandlerCount(), 1u);

  const int bold = manager.TextWidth(Font("Arial", 12, true), "Hello World");
  EXPECT_EQ(manager.HandlerCount(), 2u);
  EXPECT_GT(bold, w10);
  manager.TextWidth(Font("Arial", 10, false, false, 1), "x");
  EXPECT_EQ(manager.HandlerCount(), 3u);
  EXPECT_EQ(&manager.GetHandler(Font("Arial", 50)), &manager.GetHandler(Font("arial", 8)));

  manager.Clear();
  EXPECT_EQ(manager.HandlerCount(), 0u);
}

TEST(KwFontManager, TheLastFontShortcutFollowsEveryChangeOfFontAndAClear) {
  TKWFontManager manager;
  const TKWBaseFontHandler* arial = &manager.GetHandler(Font("Arial", 12));
  EXPECT_EQ(&manager.GetHandler(Font("Arial", 20)), arial);  // the size is not in the key
  const TKWBaseFontHandler* bold = &manager.GetHandler(Font("Arial", 12, true));
  EXPECT_NE(bold, arial);
  EXPECT_EQ(&manager.GetHandler(Font("Arial", 12)), arial);
  EXPECT_NE(&manager.GetHandler(Font("Courier New", 12)), arial);
  EXPECT_NE(&manager.GetHandler(Font("Arial", 12, false, true)), arial);
  EXPECT_NE(&manager.GetHandler(Font("Arial", 12, false, false, 2)), arial);
  TKWFontSpec greek = Font("Arial", 12);
  greek.CharSet = 161;
  EXPECT_NE(&manager.GetHandler(greek), arial);
  EXPECT_EQ(manager.HandlerCount(), 6u);
  const int courier = manager.TextWidth(Font("Courier New", 12), "Hello World");
  EXPECT_NE(manager.TextWidth(Font("Arial", 12), "Hello World"), courier);

  manager.Clear();
  EXPECT_EQ(manager.TextWidth(Font("Courier New", 12), "Hello World"), courier);
  EXPECT_EQ(manager.HandlerCount(), 1u);
}

TEST(KwFontManager, WidthIsInPixelsAtTheFontResolution) {
  TKWFontManager manager;
  TKWFontSpec screen = Font("Times New Roman", 12);
  screen.PixelsPerInch = 96;
  screen.Height = -16;  // 12 points at 96 dpi
  const int at96 = manager.TextWidth(screen, "The quick brown fox");
  const int at600 = manager.TextWidth(Font("Times New Roman", 12), "The quick brown fox");
  EXPECT_NEAR(at96, at600 * 96.0 / 600.0, 1.0);
}

TEST(KwFontManager, ThreadsShareOneHandlerPerKey) {
  TKWFontManager manager;
  std::vector<int> widths(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < widths.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        widths[i] = manager.TextWidth(Font(n % 2 ? "Arial" : "Courier New", 10 + n % 5), "Lumo");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(manager.HandlerCount(), 2u);
  for (int w : widths) EXPECT_EQ(w, widths.front());
}

TEST(KwRenderDevice, AnswersThe600DpiDefaults) {
  TKWRenderDevice device;
  EXPECT_TRUE(device.Printing());
  EXPECT_EQ(device.XDPI(), 600);
  EXPECT_EQ(device.YDPI(), 600);
  EXPECT_EQ(device.PageWidth(), 5100);
  EXPECT_EQ(device.PageHeight(), 6600);
  EXPECT_EQ(device.PrintableWidth(), 5100);
  EXPECT_EQ(device.PrintableHeight(), 6600);
  EXPECT_EQ(device.MaxCopies(), 1);
  EXPECT_EQ(device.Copies(), 1);
  EXPECT_EQ(device.Orientation(), TKWBaseDevice::kPortrait);
  const TDeviceMargins margins = device.UnprintableMargins();
  EXPECT_EQ(margins.Left + margins.Top + margins.Right + margins.Bottom, 0);

  device.SetOrientation(TKWBaseDevice::kLandscape);
  EXPECT_EQ(device.PrintableWidth(), 6600);
  EXPECT_EQ(device.PrintableHeight(), 5100);
  EXPECT_EQ(device.PageWidth(), 5100);  // the paper itself does not turn
}

TEST(KwRenderDevice, MeasuresThroughTheFontManager) {
  TKWRenderDevice device;
  device.Font() = Font("Arial", 10);
  const int width = device.TextWidth("Hello");
  EXPECT_EQ(width, FontManager().TextWidth(Font("Arial", 10), "Hello"));
  EXPECT_GT(width, 0);
  EXPECT_EQ(device.TextWidth(""), 0);
  // The device measures at its own resolution whatever the font record says.
  TKWFontSpec other = Font("Arial", 10);
  other.PixelsPerInch = 72;
  EXPECT_EQ(device.TextWidth(other, "Hello"), width);
}

// The device keeps its last measure; any change of text or font after it is measured afresh.
TEST(KwRenderDevice, AKeptMeasureFollowsEveryChangeOfTextAndFont) {
  TKWRenderDevice device;
  const auto fresh = [](const TKWFontSpec& font, std::string_view text) {
    TKWRenderDevice other;
    return other.TextWidth(font, text);
  };
  TKWFontSpec font = Font("Arial", 10);
  const int hello = device.TextWidth(font, "Hello");
  EXPECT_EQ(device.TextWidth(font, "Hello"), hello);
  EXPECT_EQ(device.TextWidth(font, "Hello, world"), fresh(font, "Hello, world"));
  EXPECT_EQ(device.TextWidth(font, "Hello"), hello);
  struct Change {
    const char* what;
    void (*apply)(TKWFontSpec&);
  };
  const Change changes[] = {
      {"height", [](TKWFontSpec& f) { f.Height *= 2; }},
      {"bold", [](TKWFontSpec& f) { f.Bold = true; }},
      {"italic", [](TKWFontSpec& f) { f.Italic = true; }},
      {"name", [](TKWFontSpec& f) { f.Name = "Courier New"; }},
      {"pitch", [](TKWFontSpec& f) { f.Pitch = 2; }},
  };
  for (const Change& change : changes) {
    TKWFontSpec changed = font;
    change.apply(changed);
    EXPECT_EQ(device.TextWidth(changed, "Hello"), fresh(changed, "Hello")) << change.what;
    EXPECT_EQ(device.TextWidth(font, "Hello"), hello) << change.what;
  }
  // A text that changes in place behind the same buffer is measured again.
  std::string text = "iiii";
  const int narrow = device.TextWidth(font, text);
  text = "WWWW";
  EXPECT_GT(device.TextWidth(font, text), narrow);
  // Clearing the font manager drops the kept measure along with the handlers.
  FontManager().Clear();
  EXPECT_EQ(device.TextWidth(font, "Hello"), hello);
  EXPECT_EQ(FontManager().HandlerCount(), 1u);
}

TEST(KwRenderDevice, TextMetricsOfTheDeviceFont) {
  TKWRenderDevice device;
  const TTextMetric tm = device.TextMetrics(Font("Arial", 72));  // em of 600 pixels
  const TTextMetric direct =
      TFontService::Instance().Resolve({"Arial", false, false, 0, 0})->TextMetrics(600);
  EXPECT_EQ(tm.Ascent, direct.Ascent);
  EXPECT_EQ(tm.Descent, direct.Descent);
  EXPECT_EQ(tm.InternalLeading, direct.InternalLeading);
  TKWFontSpec cell = Font("Arial", 72);
  cell.Height = direct.Height;  // a positive height asks for the cell height
  EXPECT_NEAR(device.TextMetrics(cell).Height, direct.Height, 1);
}

TEST(KwPaperSize, CodesAndDimensions) {
  struct Case {
    int code, width, height;
    int pixels_wide, pixels_high;
  };
  const Case cases[] = {
      {9, 0, 0, 4961, 7016},        // A4
      {0, 2100, 2970, 4961, 7016},  // A4 in tenths of a millimetre
      {1, 2100, 2970, 4961, 7016},  // dimensions win over the code
      {12345, 0, 0, 5100, 6600},    // unknown code: letter
      {256, 0, 0, 0, 0},            // user size without dimensions
      {-1, 0, 0, 0, 0},
      {5, 0, 0, 5100, 8400},     // legal
      {8, 0, 0, 7016, 9921},     // A3
      {11, 0, 0, 3496, 4961},    // A5
      {20, 0, 0, 2475, 5700},    // envelope #10
      {27, 0, 0, 2598, 5197},    // envelope DL
      {35, 0, 0, 4157, 2953},    // B6 envelope, wider than high
      {38, 0, 0, 2176, 3900},    // 3.626 x 6.5 inches
      {41, 0, 0, 5100, 7800},    // last entry
      {9, 2100, 0, 4961, 7016},  // one dimension missing: the code decides
  };
  for (const Case& c : cases) {
    TKWRenderDevice device;
    EXPECT_TRUE(device.SetPaperSize(c.code, c.width, c.height));
    EXPECT_EQ(device.PageWidth(), c.pixels_wide) << c.code << " " << c.width << "x" << c.height;
    EXPECT_EQ(device.PageHeight(), c.pixels_high) << c.code << " " << c.width << "x" << c.height;
  }
}

TEST(KwPaperSize, TableHas43EntriesAndTheFirstOfACodeWins) {
  EXPECT_EQ(kPaperSizes.size(), 43u);
  EXPECT_EQ(kPaperSizes.front().Code, -1);
  EXPECT_EQ(kPaperSizes.back().Code, 41);
  std::vector<int> codes;
  for (const auto& entry : kPaperSizes) codes.push_back(entry.Code);
  for (int code = 1; code <= 41; ++code) {
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 1) << code;
  }
  EXPECT_DOUBLE_EQ(kPaperSizes[4].Width, 210 / 25.4);
}

}  // namespace
}  // namespace lumo
