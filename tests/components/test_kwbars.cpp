// The bar-code objects: check characters, code widths and Code 128 value lists as tables of
// cases, filtering and padding, placement along and across the axis, the bars drawn in each
// rotation (the one-pixel trim, the saved tools, POSTNET's bars read back from the drawn
// rectangles) and the readable text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/ComponentCanvas.h"
#include "components/KwBars.h"
#include "platform/Exceptions.h"

namespace lumo {
namespace {

using testing::TComponentCanvas;
using testing::TTestDevice;

constexpr double kPixel = 1.0 / 600;

struct TRectD {
  double X1, Y1, X2, Y2;
};

// Records the bar rectangles as numbers besides the log.
class TBarCanvas : public TComponentCanvas {
 public:
  using TComponentCanvas::TComponentCanvas;
  void Rectangle(double x1, double y1, double x2, double y2) override {
    TComponentCanvas::Rectangle(x1, y1, x2, y2);
    rects.push_back({x1, y1, x2, y2});
  }
  std::vector<TRectD> rects;
};

using TMake = std::function<std::unique_ptr<TKWBarsBase>()>;

template <class T>
TMake Make() {
  return [] { return std::make_unique<T>(); };
}

// Draws the code on a 600-dpi recording canvas at (1, 1) inch; `before` and `after` run
// on the printing canvas around the drawing.
template <class F, class G>
void DrawOn(TKWBarsBase& code, TBarCanvas& canvas, F before, G after) {
  canvas.Run([&] {
    code.SetReport(&canvas);
    code.PlaceLeft(1.0);
    code.SetTop(1.0);
    before();
    code.DrawBars();
    after();
    code.SetReport(nullptr);
  });
}

template <class F>
void DrawOn(TKWBarsBase& code, TBarCanvas& canvas, F before) {
  DrawOn(code, canvas, before, [] {});
}

TEST(BarCodeObjects, CheckCharactersCodeTextsAndWidths) {
  struct Case {
    const char* what;
    TMake make;
    std::function<void(TKWBarsBase&)> setup;
    std::string text;
    std::string check;
    std::string code_text;
    double width;  // at the default bar width of the symbology
  };
  auto checksum = [](TKWBarsBase& b) { b.SetUseChecksum(true); };
  auto none = [](TKWBarsBase&) {};
  auto extended = [](TKWBarsBase& b) { static_cast<TKWBarsCode39&>(b).SetExtended(true); };
  const Case cases[] = {
      // (10 - 15 mod 10) mod 10; 27 bars and 26 spaces, plus five of each for the check.
      {"POSTNET", Make<TKWBarsPostNet>(), none, "12345", "5", "123455",
       27 * 0.02 + 26 * 0.0254 + 5 * 0.02 + 5 * 0.0254},
      {"POSTNET without check", Make<TKWBarsPostNet>(),
       [](TKWBarsBase& b) { b.SetUseChecksum(false); }, "00123", "4", "00123",
       27 * 0.02 + 26 * 0.0254},
      // Weights 3, 1, 3 from the right: 9 + 2 + 3 = 14, check 6.
      {"2 of 5 odd length", Make<TKWBars2of5>(), none, "123", "6", "0123", (3 + 4 * 9 + 6) * 0.01},
      {"2 of 5 with check", Make<TKWBars2of5>(), checksum, "123", "6", "1236",
       (3 + 4 * 9 + 6) * 0.01},
      {"2 of 5 check 0", Make<TKWBars2of5>(), checksum, "55", "0", "0550", (3 + 4 * 9 + 6) * 0.01},
      // C12 + O24 + D13 + E14 + 3 + 9 = 75, 75 mod 43 = 32 = "W".
      {"Code 39", Make<TKWBarsCode39>(), none, "CODE39", "W", "CODE39", (15 * 8 + 7) * 0.01},
      {"Code 39 with check", Make<TKWBarsCode39>(), checksum, "CODE39", "W", "CODE39W",
       (15 * 9 + 8) * 0.01},
      {"Code 39 lower case", Make<TKWBarsCode39>(), none, "code", "0", "", (15 * 2 + 1) * 0.01},
      {"Code 39 extended", Make<TKWBarsCode39>(), extended, "code", "C", "+C+O+D+E",
       (15 * 10 + 9) * 0.01},
      {"Code 39 extended controls", Make<TKWBarsCode39>(), extended, std::string("\0\x7F", 2), "E",
       "%U%T", (15 * 6 + 5) * 0.01},
      // 105 + 12 + 2*34 + 3*56 + 4*78 + 5*90 = 1115, mod 103 = 85.
      {"Code 128 digits", Make<TKWBarsCode128>(), none, "1234567890", "\x55", "1234567890",
       (11 * 5 + 35) * 0.01},
      // 03600029145: 3*(0+6+0+2+1+5) + (3+0+0+9+4) = 42 + 16 = 58, check 2.
      {"UPC-A", Make<TKWBarsUPC>(), none, "03600029145", "2", "036000291452", 0.95},
      {"UPC-A padded", Make<TKWBarsUPC>(), none, "00000012345", "7", "000000123457", 0.95},
      {"EAN-13", Make<TKWBarsEAN>(), none, "400638133393", "1", "4006381333931", 0.95},
      {"EAN-13 second", Make<TKWBarsEAN>(), none, "590123412345", "7", "5901234123457", 0.95},
  };
  for (const Case& c : cases) {
    auto code = c.make();
    c.setup(*code);
    code->SetText(c.text);
    EXPECT_EQ(code->CheckText(), c.check) << c.what;
    EXPECT_EQ(code->CodeText(), c.code_text) << c.what;
    EXPECT_NEAR(code->CodeWidth(), c.width, 1e-9) << c.what;
  }
}

TEST(BarCodeObjects, Code128ValuesWithAndWithoutOptimize) {
  using enum TCodePage128;
  struct Case {
    std::string text;
    bool optimize;
    TCodePage128 code_page;
    std::vector<int> values;
    TCodePage128 start;
  };
  const Case cases[] = {
      {"1234567890", true, cpCodeA, {12, 34, 56, 78, 90}, cpCodeC},
      // Seven digits are an odd run: no CODE C, all in set A.
      {"A1234567B", true, cpCodeA, {33, 17, 18, 19, 20, 21, 22, 23, 34}, cpCodeA},
      {"AB123456cd", true, cpCodeA, {33, 34, 99, 12, 34, 56, 100, 67, 68}, cpCodeA},
      // A tie of A and B goes to A, a tie of B and C to B.
      {"ABC", true, cpCodeB, {33, 34, 35}, cpCodeA},
      {"abc", true, cpCodeA, {65, 66, 67}, cpCodeB},
      {"a1234", true, cpCodeA, {65, 17, 18, 19, 20}, cpCodeB},
      {"\xF1"
       "12",
       true,
       cpCodeA,
       {102, 12},
       cpCodeC},
      // The set-change characters are skipped with Optimize and obeyed without it.
      {"A\xF6"
       "b",
       true,
       cpCodeA,
       {33, 66},
       cpCodeB},
      {"A\xF6"
       "b",
       false,
       cpCodeA,
       {33, 100, 66},
       cpCodeA},
      {"A\xF8"
       "a",
       false,
       cpCodeA,
       {33, 98, 65},
       cpCodeA},
      {"abc", false, cpCodeA, {100, 65, 66, 67}, cpCodeA},
      {"12345", false, cpCodeC, {12, 34, 100, 21}, cpCodeC},
      {"a1234", false, cpCodeC, {100, 65, 99, 12, 34}, cpCodeC},
      {"", true, cpCodeA, {}, cpCodeA},
  };
  for (const Case& c : cases) {
    TKWBarsCode128 code;
    code.SetOptimize(c.optimize);
    code.SetCodePage(c.code_page);
    code.SetText(c.text);
    EXPECT_EQ(code.BestValues(), c.values) << c.text;
    EXPECT_EQ(code.StartSetUsed(), c.start) << c.text;
  }
  // The limit stops an attempt once it holds that many values.
  TKWBarsCode128 code;
  code.SetText("ABCDEF");
  EXPECT_EQ(code.EncodeValues(TCodePage128::cpCodeC, 3).size(), 3u);
}

TEST(BarCodeObjects, StoredTextsAreFilteredAndPadded) {
  struct Case {
    const char* what;
    TMake make;
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"POSTNET filters", Make<TKWBarsPostNet>(), "12-345", "12345"},
      {"POSTNET pads to 5", Make<TKWBarsPostNet>(), "123", "00123"},
      {"POSTNET keeps 11", Make<TKWBarsPostNet>(), "12345678901234", "12345678901"},
      {"2 of 5", Make<TKWBars2of5>(), "1a2 3", "123"},
      {"Code 39 keeps its text", Make<TKWBarsCode39>(), "AbC", "AbC"},
      {"Code 128", Make<TKWBarsCode128>(),
       "A\xE9"
       "B\xF1",
       "AB\xF1"},
      {"UPC pads", Make<TKWBarsUPC>(), "12345", "00000012345"},
      {"UPC keeps 11", Make<TKWBarsUPC>(), "1234567890123", "12345678901"},
      {"EAN pads", Make<TKWBarsEAN>(), "12", "000000000012"},
      {"EAN keeps 12", Make<TKWBarsEAN>(), "4006381333931", "400638133393"},
  };
  for (const Case& c : cases) {
    auto code = c.make();
    code->SetText(c.text);
    EXPECT_EQ(code->Text(), c.stored) << c.what;
  }
  // Code 39 encodes by Extended at the time it encodes, whatever the order of the settings.
  TKWBarsCode39 code39;
  code39.SetText("code");
  EXPECT_EQ(code39.CodeText(), "");
  code39.SetExtended(true);
  EXPECT_EQ(code39.CodeText(), "+C+O+D+E");
  // UPC and EAN always use the check digit.
  TKWBarsUPC upc;
  upc.SetUseChecksum(false);
  EXPECT_TRUE(upc.UseChecksum());
}

TEST(BarCodeObjects, TextsThatCannotBeEncodedAreNamed) {
  struct Case {
    TMake make;
    std::string text;
    bool problem;
  };
  const Case cases[] = {
      {Make<TKWBarsUPC>(), "(invalid)", true},      {Make<TKWBarsUPC>(), "", true},
      {Make<TKWBarsUPC>(), "12345", false},         {Make<TKWBarsEAN>(), "40063813339", false},
      {Make<TKWBarsPostNet>(), "", true},           {Make<TKWBarsPostNet>(), "1234-5", true},
      {Make<TKWBarsCode128>(), "(invalid)", false}, {Make<TKWBarsCode128>(), "caf\xE9", true},
      {Make<TKWBarsCode39>(), "code", true},        {Make<TKWBars2of5>(), "12x", true},
  };
  for (const Case& c : cases) {
    auto code = c.make();
    EXPECT_EQ(!code->EncodeProblem(c.text).empty(), c.problem) << c.text;
  }
  TKWBarsCode39 extended;
  extended.SetExtended(true);
  EXPECT_EQ(extended.EncodeProblem("code"), "");
  EXPECT_EQ(TKWBarsUPC().EncodeProblem("12a"),
            "Cannot encode \"12a\" as UPC-A: the character \"a\" is not allowed");
}

TEST(BarCodeObjects, PlacementAlongTheAxisFollowsRotationAndJustification) {
  using enum TPrintJustify;
  using enum TBarCodeRotation;
  struct Case {
    TBarCodeRotation rotation;
    TPrintJustify justify;
    double start, end;
  };
  // Code 128 "ABC": 3 values, (33 + 35) * 0.01 = 0.68 inch, anchored at 2.
  const Case cases[] = {
      {Rot0, pjLeft, 2, 2.68},      {Rot0, pjBlock, 2, 2.68},       {Rot0, pjRight, 1.32, 2},
      {Rot0, pjCenter, 1.66, 2.34}, {Rot270, pjRight, 1.32, 2},     {Rot90, pjLeft, 2, 1.32},
      {Rot90, pjRight, 2.68, 2},    {Rot180, pjCenter, 2.34, 1.66},
  };
  for (const Case& c : cases) {
    TKWBarsCode128 code;
    code.SetText("ABC");
    code.SetBarCodeRotation(c.rotation);
    code.ChangeJustify(c.justify);
    switch (c.justify) {
      case pjCenter:
        code.PlaceCenter(2);
        break;
      case pjRight:
        code.PlaceRight(2);
        break;
      default:
        code.PlaceLeft(2);
        break;
    }
    EXPECT_NEAR(code.CodeStart(), c.start, 1e-9);
    EXPECT_NEAR(code.CodeEnd(), c.end, 1e-9);
  }
  // Changing the justification keeps the code where it is.
  TKWBarsCode128 code;
  code.SetText("ABC");
  code.PlaceLeft(2);
  code.ChangeJustify(pjRight);
  EXPECT_NEAR(code.Anchor(), 2.68, 1e-9);
  code.ChangeJustify(pjCenter);
  EXPECT_NEAR(code.Anchor(), 2.34, 1e-9);
  EXPECT_NEAR(code.CodeStart(), 2, 1e-9);
}

TEST(BarCodeObjects, GeometryAcrossTheAxis) {
  TKWBars2of5 code;
  code.SetTop(1);
  code.SetBarHeight(0.5);
  EXPECT_DOUBLE_EQ(code.ReadableHeight(), 0);  // no report
  EXPECT_DOUBLE_EQ(code.CodeBottom(), 1.5);
  code.SetBarCodeRotation(TBarCodeRotation::Rot180);
  EXPECT_DOUBLE_EQ(code.CodeBottom(), 0.5);
  EXPECT_DOUBLE_EQ(code.BarBottom(), 0.5);
  code.PlaceBottom(3);
  EXPECT_DOUBLE_EQ(code.Top(), 2.5);

  TTestDevice device(600);
  TBarCanvas canvas(&device);
  canvas.Run([&] {
    code.SetReport(&canvas);
    code.SetBarCodeRotation(TBarCodeRotation::Rot0);
    code.SetPrintTop(true);
    code.SetTop(1);
    const double rh = code.ReadableHeight();
    EXPECT_GT(rh, 0);
    EXPECT_DOUBLE_EQ(code.BarTop(), 1 + rh);
    EXPECT_DOUBLE_EQ(code.BarBottom(), 1.5 + rh);
    EXPECT_DOUBLE_EQ(code.TotalHeight(), 0.5 + rh);
    code.SetBarTop(2);
    EXPECT_DOUBLE_EQ(code.Top(), 2 - rh);
    code.SetReport(nullptr);
  });
}

// The bars of every rotation: each is BarWidth times its modules minus one device pixel
// along the axis, BarHeight across it, and they follow each other along the axis from
// CodeStart.
TEST(BarCodeObjects, BarsLoseOnePixelAlongTheirOwnWidthInEveryRotation) {
  using enum TBarCodeRotation;
  for (TBarCodeRotation rotation : {Rot0, Rot90, Rot180, Rot270}) {
    TKWBarsCode128 code;
    code.SetText("ABC");
    code.SetPrintReadable(false);
    code.SetBarCodeRotation(rotation);
    TTestDevice device(600);
    TBarCanvas canvas(&device);
    DrawOn(code, canvas, [] {});
    // Start A "211412": the first bar is 2 modules, the second 1.
    ASSERT_GE(canvas.rects.size(), 2u);
    const bool horizontal = rotation == Rot0 || rotation == Rot180;
    const double sign = rotation == Rot0 || rotation == Rot270 ? 1 : -1;
    const TRectD& first = canvas.rects[0];
    const double a1 = horizontal ? first.X1 : first.Y1;
    const double a2 = horizontal ? first.X2 : first.Y2;
    const double c1 = horizontal ? first.Y1 : first.X1;
    const double c2 = horizontal ? first.Y2 : first.X2;
    EXPECT_NEAR(a1, 1.0, 1e-9) << static_cast<int>(rotation);
    EXPECT_NEAR(sign * (a2 - a1), 0.02 - kPixel, 1e-9) << static_cast<int>(rotation);
    EXPECT_NEAR(std::fabs(c2 - c1), 0.5, 1e-9) << static_cast<int>(rotation);
    const TRectD& second = canvas.rects[1];
    EXPECT_NEAR(sign * ((horizontal ? second.X1 : second.Y1) - a1), 0.03, 1e-9);
    // start + 3 values + check + stop: 3 + 3 * 3 + 3 + 4 bars.
    EXPECT_EQ(canvas.rects.size(), 19u);
  }
}

TEST(BarCodeObjects, DrawingSavesAndRestoresThePenAndBrush) {
  TKWBars2of5 code;
  code.SetText("12");
  TTestDevice device(600);
  TBarCanvas canvas(&device);
  canvas.Run([&] {
    canvas.SetPen(0x0000FF, TPenStyle::psDash, 3, TPenMode::pmXor);
    canvas.SetBrush(0x00FF00, TBrushStyle::bsCross, nullptr);
    canvas.log.clear();
    code.SetReport(&canvas);
    code.DrawBars();
    EXPECT_EQ(canvas.DeviceCanvas().Pen().Color(), 0x0000FF);
    EXPECT_EQ(canvas.DeviceCanvas().Pen().Style(), TPenStyle::psDash);
    EXPECT_EQ(canvas.DeviceCanvas().Pen().Mode(), TPenMode::pmXor);
    EXPECT_EQ(canvas.DeviceCanvas().Brush().Color(), 0x00FF00);
    EXPECT_EQ(canvas.DeviceCanvas().Brush().Style(), TBrushStyle::bsCross);
    code.SetReport(nullptr);
  });
  ASSERT_GE(canvas.log.size(), 2u);
  EXPECT_EQ(canvas.log[0], "Brush c=0 s=0");
  EXPECT_EQ(canvas.log[1], "Pen c=0 s=psInsideFrame w=1 px=1 m=4");
}

TEST(BarCodeObjects, DrawingNeedsAReportOrACallback) {
  TKWBarsCode128 code;
  code.SetText("AB");
  try {
    code.DrawBars();
    FAIL() << "no error";
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "TBaseReport object not defined.  Printing Aborted.");
  }
  int bars = 0;
  code.SetBarCallback([&](double, double, double, double) { ++bars; });
  code.DrawBars();
  // Start, two values, check, stop: 3 + 3 + 3 + 3 + 4; the callback gets the untrimmed bar.
  EXPECT_EQ(bars, 16);
}

// POSTNET read back from the drawn rectangles in each rotation.
TEST(BarCodeObjects, PostNetBarsFollowTheDigitTable) {
  using enum TBarCodeRotation;
  const std::string text = "12345";
  const std::string code_text = "123455";  // with the check digit 5
  // "2" full, "1" half bar, in the order of the digits 0 to 9.
  const char* table[] = {"22111", "11122", "11212", "11221", "12112",
                         "12121", "12211", "21112", "21121", "21211"};
  std::string expected = "2";
  for (char d : code_text) expected += table[d - '0'];
  expected += "2";
  for (TBarCodeRotation rotation : {Rot0, Rot90, Rot180, Rot270}) {
    TKWBarsPostNet code;
    code.SetText(text);
    code.SetBarCodeRotation(rotation);
    code.SetPrintReadable(false);
    TTestDevice device(600);
    TBarCanvas canvas(&device);
    DrawOn(code, canvas, [] {});
    ASSERT_EQ(canvas.rects.size(), 5 * text.size() + 2 + 5) << static_cast<int>(rotation);
    const bool horizontal = rotation == Rot0 || rotation == Rot180;
    std::string heights;
    double base = 0;
    double last_start = 0;
    for (size_t i = 0; i < canvas.rects.size(); ++i) {
      const TRectD& r = canvas.rects[i];
      const double c1 = horizontal ? r.Y1 : r.X1;
      const double c2 = horizontal ? r.Y2 : r.X2;
      const double a = horizontal ? r.X1 : r.Y1;
      const double height = std::fabs(c2 - c1);
      heights += std::fabs(height - 0.125) < 1e-9  ? '2'
                 : std::fabs(height - 0.05) < 1e-9 ? '1'
                                                   : '?';
      // Every bar ends on one base line.
      if (i == 0) base = c2;
      EXPECT_NEAR(c2, base, 1e-9) << i;
      // Bars follow at an even pitch of bar and space.
      if (i > 0) {
        EXPECT_NEAR(std::fabs(a - last_start), 0.02 + 0.0254, 1e-9) << i;
      }
      last_start = a;
    }
    EXPECT_EQ(heights, expected) << static_cast<int>(rotation);
  }
}

TEST(BarCodeObjects, UpcDigitBarsEndHalfALineAboveTheGuards) {
  for (bool readable : {false, true}) {
    TKWBarsUPC code;
    code.SetText("03600029145");
    code.SetPrintReadable(readable);
    TTestDevice device(600);
    TBarCanvas canvas(&device);
    double rh = 0;
    DrawOn(code, canvas, [&] { rh = code.ReadableHeight(); });
    ASSERT_EQ(canvas.rects.size(), 30u);
    // Guard bars: the first two, the two in the centre (after 6 digits) and the last two.
    const auto height = [](const TRectD& r) { return r.Y2 - r.Y1; };
    EXPECT_NEAR(height(canvas.rects[0]), 0.5, 1e-9);
    // The digits' line is measured at the smaller readable font size.
    if (readable) {
      EXPECT_LT(height(canvas.rects[2]), 0.5 - 1e-6);
      EXPECT_GT(height(canvas.rects[2]), 0.5 - rh / 2 - 1e-9);
    } else {
      EXPECT_NEAR(height(canvas.rects[2]), 0.5, 1e-9);
    }
    EXPECT_NEAR(height(canvas.rects[14]), 0.5, 1e-9);
    EXPECT_NEAR(height(canvas.rects.back()), 0.5, 1e-9);
  }
}

// EAN-13 parity: the first digit chooses which left digits are reversed (G form).
TEST(BarCodeObjects, EanFirstDigitSetsTheParityOfTheLeftDigits) {
  std::vector<double> widths;
  TKWBarsEAN code;
  code.SetText("400638133393");
  code.SetPrintReadable(false);
  std::vector<double> starts;
  code.SetBarCallback([&](double x1, double, double x2, double) {
    starts.push_back(x1);
    widths.push_back(x2 - x1);
  });
  code.PlaceLeft(0);
  code.DrawBars();
  // Left digits of 4006381333931 after the first: 0 0 6 3 8 1, parity of 4: G at 2, 5, 6.
  // Digit 2 (0, G form "1123"): bars 1 and 3 modules; digit 1 (0, L form "3211"): 2 and 1.
  ASSERT_GE(widths.size(), 6u);
  EXPECT_NEAR(widths[2], 0.02, 1e-9);  // digit 1, L: space 3, bar 2
  EXPECT_NEAR(widths[3], 0.01, 1e-9);  //            space 1, bar 1
  EXPECT_NEAR(widths[4], 0.01, 1e-9);  // digit 2, G: space 1, bar 1
  EXPECT_NEAR(widths[5], 0.03, 1e-9);  //            space 2, bar 3
  EXPECT_NEAR(starts.back() + widths.back(), 0.95, 1e-9);
}

TEST(BarCodeObjects, ReadableTextFollowsJustificationSideAndChecksum) {
  using enum TPrintJustify;
  struct Case {
    TPrintJustify justify;
    bool top;
    bool checksum;
    std::string expected_prefix;
  };
  // Code 39 "AB" from 1 inch: ((9 + 6) * 4 + 3) * 0.01 = 0.63 wide; the test device's
  // characters are half an em wide.
  const Case cases[] = {
      {pjLeft, false, false, "Left 'AB' x=1.0000"},
      {pjCenter, false, false, "Center 'AB' x="},
      {pjRight, false, false, "Right 'AB' x="},
      {pjLeft, true, true, "Left 'ABL' x=1.0000"},
  };
  for (const Case& c : cases) {
    TKWBarsCode39 code;
    code.SetText("AB");
    code.SetTextJustify(c.justify);
    code.SetPrintTop(c.top);
    code.SetPrintChecksum(c.checksum);
    TTestDevice device(600);
    TBarCanvas canvas(&device);
    double text_width = 0;
    double line_height = 0;
    double bar_top = 0;
    double bar_bottom = 0;
    DrawOn(code, canvas, [&] {
      text_width = canvas.TextWidth(c.checksum ? "ABL" : "AB");
      line_height = code.ReadableHeight();
      bar_top = code.BarTop();
      bar_bottom = code.BarBottom();
    });
    const std::string& line = canvas.log.back();
    EXPECT_EQ(line.rfind(c.expected_prefix, 0), 0u) << line;
    const double x = std::stod(line.substr(line.find("x=") + 2));
    const double y = std::stod(line.substr(line.find("y=") + 2));
    if (c.justify == pjCenter) {
      EXPECT_NEAR(x, 1 + 0.63 / 2 - text_width / 2, 1e-4);
    }
    if (c.justify == pjRight) {
      EXPECT_NEAR(x, 1.63 - text_width, 1e-4);
    }
    // The baseline lies within the text line above or below the bars.
    if (c.top) {
      EXPECT_GT(y, bar_top - line_height);
      EXPECT_LE(y, bar_top + 1e-9);
    } else {
      EXPECT_GT(y, bar_bottom);
      EXPECT_LE(y, bar_bottom + line_height + 1e-9);
    }
  }
}

TEST(BarCodeObjects, UpcReadableDigitsSitInFourGroups) {
  TKWBarsUPC code;
  code.SetText("03600029145");
  TTestDevice device(600);
  TBarCanvas canvas(&device);
  DrawOn(code, canvas, [] {});
  std::vector<std::string> texts;
  for (const auto& line : canvas.log) {
    if (line.find(" '") != std::string::npos) texts.push_back(line.substr(0, line.find(" x=")));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Right '0'", "Center '36000'", "Center '29145'",
                                             "Left '2'"}));
  const std::string& last = canvas.log.back();
  EXPECT_NE(last.find("x=1.9700"), std::string::npos) << last;  // CodeEnd + 2 modules
}

// Rotated readable text: the cursor is set across the code beside the bars and along it by
// the justification, and the text prints in the code's rotation.
TEST(BarCodeObjects, RotatedReadableTextStartsBesideTheBars) {
  using enum TBarCodeRotation;
  using enum TPrintJustify;
  struct Case {
    TBarCodeRotation rotation;
    TPrintJustify justify;
  };
  const Case cases[] = {{Rot90, pjLeft},   {Rot90, pjCenter}, {Rot180, pjLeft},
                        {Rot180, pjRight}, {Rot270, pjLeft},  {Rot270, pjCenter}};
  for (const Case& c : cases) {
    TKWBarsCode39 code;
    code.SetText("AB");
    code.SetBarCodeRotation(c.rotation);
    code.SetTextJustify(c.justify);
    TTestDevice device(600);
    TBarCanvas canvas(&device);
    double tw = 0, lh = 0, d = 0, start = 0, center = 0, end = 0, bottom = 0;
    int rotation_after = -1;
    DrawOn(
        code, canvas,
        [&] {
          tw = canvas.TextWidth("AB");
          lh = code.ReadableHeight();
          d = canvas.DescentHeight();
          start = code.CodeStart();
          center = code.CodeCenter();
          end = code.CodeEnd();
          bottom = code.CodeBottom();
        },
        [&] { rotation_after = canvas.FontRotation(); });
    const std::string& line = canvas.log.back();
    ASSERT_EQ(line.rfind("Left 'AB' x=", 0), 0u) << line;
    const double x = std::stod(line.substr(line.find("x=") + 2));
    const double y = std::stod(line.substr(line.find("y=") + 2));
    const double along = c.justify == pjLeft     ? start
                         : c.justify == pjCenter ? center + (c.rotation == Rot270 ? -1 : 1) * tw / 2
                                                 : end + tw;
    switch (c.rotation) {
      case Rot90:
        EXPECT_NEAR(x, 1 + 0.5 + lh - d, 1e-4);
        EXPECT_NEAR(y, along, 1e-4);
        break;
      case Rot180:
        EXPECT_NEAR(y, bottom + d, 1e-4);
        EXPECT_NEAR(x, along, 1e-4);
        break;
      default:
        EXPECT_NEAR(x, 1 - 0.5 - lh + d, 1e-4);
        EXPECT_NEAR(y, along, 1e-4);
        break;
    }
    // The canvas's rotation is put back afterwards.
    EXPECT_EQ(rotation_after, 0);
  }
}

// Rotated UPC and EAN digits cover the same stretch of the code as unrotated ones.
TEST(BarCodeObjects, RotatedUpcAndEanDigitsFollowTheTableOfPositions) {
  using enum TBarCodeRotation;
  struct Case {
    bool ean;
    TBarCodeRotation rotation;
  };
  for (const Case& c : {Case{false, Rot90}, Case{false, Rot270}, Case{true, Rot180}}) {
    std::unique_ptr<TKWBarsUPC> code;
    if (c.ean) {
      code = std::make_unique<TKWBarsEAN>();
      code->SetText("400638133393");
    } else {
      code = std::make_unique<TKWBarsUPC>();
      code->SetText("03600029145");
    }
    code->SetBarCodeRotation(c.rotation);
    TTestDevice device(600);
    TBarCanvas canvas(&device);
    double a = 0, e = 0, b = 0, k = 0, w1 = 0, wg = 0;
    DrawOn(*code, canvas, [&] {
      const double size = canvas.FontSize();
      canvas.SetFontSize(code->ReadableFontSize());
      a = code->CodeStart();
      e = code->CodeEnd();
      b = code->CodeBottom();
      k = c.ean ? canvas.LineHeight() * 2 / 3 : canvas.LineHeight() / 2;
      w1 = canvas.TextWidth("0");
      wg = canvas.TextWidth(c.ean ? "000000" : "00000");
      canvas.SetFontSize(size);
    });
    const double m = 0.01;
    const double spread = (42 * m - wg) / 2;
    const double sign = c.rotation == Rot270 ? 1 : -1;
    std::vector<double> along = {a - sign * (2 * m + w1), a + sign * (3 * m + spread),
                                 a + sign * (50 * m + spread)};
    if (!c.ean) along.push_back(e + sign * 2 * m);
    const double across = c.rotation == Rot90 ? b - k : b + k;
    std::vector<std::string> printed;
    for (const auto& line : canvas.log) {
      if (line.rfind("Left '", 0) == 0) printed.push_back(line);
    }
    ASSERT_EQ(printed.size(), along.size());
    for (size_t i = 0; i < printed.size(); ++i) {
      const double x = std::stod(printed[i].substr(printed[i].find("x=") + 2));
      const double y = std::stod(printed[i].substr(printed[i].find("y=") + 2));
      const bool vertical = c.rotation != Rot180;
      EXPECT_NEAR(vertical ? y : x, along[i], 1e-4) << printed[i];
      EXPECT_NEAR(vertical ? x : y, across, 1e-4) << printed[i];
    }
  }
}

}  // namespace
}  // namespace lumo
