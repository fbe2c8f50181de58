// A concrete report canvas for tests: it implements the abstract primitives by logging
// them, and a measuring device with fixed character widths and font metrics, so tests can
// check exactly what a table of tab boxes, a justified line or a merged border draws.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "canvas/KwBase.h"

namespace lumo::testing {

// Measures every character as CharPixels pixels (0: half the em); ascent 80 % of the em.
class TTestDevice : public TKWBaseDevice {
 public:
  explicit TTestDevice(int dpi = 600) : TKWBaseDevice(dpi, dpi) { SetPageSizeInches(8.5, 11); }
  bool Printing() const override { return printing; }
  int TextWidth(const TKWFontSpec& font, std::string_view text) override {
    const int em = std::abs(font.Height);
    const int per_char = char_pixels > 0 ? char_pixels : em / 2;
    return static_cast<int>(text.size()) * per_char;
  }
  using TKWBaseDevice::TextWidth;
  TTextMetric TextMetrics(const TKWFontSpec& font) override {
    ++metrics_calls;
    TTextMetric m;
    const int em = std::abs(font.Height);
    m.Ascent = em * 8 / 10;
    m.Descent = em - m.Ascent;
    m.Height = em;
    return m;
  }
  TDeviceMargins UnprintableMargins() const override { return margins; }

  bool printing = true;
  int char_pixels = 0;
  int metrics_calls = 0;
  TDeviceMargins margins;
};

inline std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", std::fabs(v) < 5e-5 ? 0.0 : v);
  return buf;
}

class TRecordingCanvas : public TBaseReport {
 public:
  explicit TRecordingCanvas(TKWBaseDevice* device = nullptr, int output_kind = kOutputPrinter)
      : TBaseReport(nullptr), output_kind_(output_kind) {
    SetRenderDevice(device);
  }

  std::vector<std::string> log;
  std::vector<std::string> events;

  int GetOutputKind() const override { return output_kind_; }
  std::vector<uint8_t> FaceCharSets(const std::string&) override { return {0}; }

  void Start() override {
    CheckNotPrinting();
    ReadDeviceMetrics();
    SetPrinting(true);
    AttachCanvasFont();
    SetCurrentPage(1);
    SetPageInvalid(!PageInRange(1));
    SectionToMargins();
    Home();
    RunPageStartEvents();
    DoNewPage();
    DoPrintHeader();
  }
  void Finish() override {
    if (!Aborted()) {
      DoPrintFooter();
      RunPageEndEvents();
    }
    ClearFontCache();
    DetachCanvasFont();
    SetPrinting(false);
    DoAfterPrint();
  }
  void NewPage() override {
    DoPrintFooter();
    RunPageEndEvents();
    TBaseReport::NewPage();
    RunPageStartEvents();
    DoNewPage();
    DoPrintHeader();
  }

  void PrintCenterInch(const std::string& text, double x) override {
    if (!Guard()) return;
    const double w = UnitsToInches(TextWidth(text));
    Text("Center", text, x - w / 2, w);
  }
  void PrintLeftInch(const std::string& text, double x) override {
    if (!Guard()) return;
    Text("Left", text, x, UnitsToInches(TextWidth(text)));
  }
  void PrintRightInch(const std::string& text, double x) override {
    if (!Guard()) return;
    const double w = UnitsToInches(TextWidth(text));
    Text("Right", text, x - w, w);
  }
  void PrintBlockInch(const std::string& text, double x, double width) override {
    if (!Guard()) return;
    Text("Block", text, x, width);
  }
  void TabRectangle(double x1, double y1, double x2, double y2) override {
    if (!Guard()) return;
    log.push_back("TabRect " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) +
                  " brush=" + std::to_string(DeviceCanvas().Brush().Color()) +
                  " pen=" + std::to_string(static_cast<int>(DeviceCanvas().Pen().Style())));
  }
  void MoveTo(double x, double y) override {
    if (!Guard()) return;
    SetLastPenPos(x, y);
    pen_x_ = x;
    pen_y_ = y;
  }
  void LineTo(double x, double y) override {
    if (!Guard()) return;
    if (FlushingLines() || !BufferLine(x, y)) {
      log.push_back((FlushingLines() ? "Flush " : "Line ") + Num(pen_x_) + " " + Num(pen_y_) + " " +
                    Num(x) + " " + Num(y) + " w=" + std::to_string(DeviceCanvas().Pen().Width()) +
                    " c=" + std::to_string(DeviceCanvas().Pen().Color()));
    }
    if (FlushingLines()) SetLastPenPos(x, y);
    pen_x_ = x;
    pen_y_ = y;
  }
  void BrushCopy(const TRect&, TBitmap*, const TRect&, TColor) override { Named("BrushCopy"); }
  void FloodFill(double, double, TColor, int) override { Named("FloodFill"); }
  void FrameRect(const TRect&) override { Named("FrameRect"); }
  void CopyRect(const TRect&, TKWCanvas*, const TRect&) override { Named("CopyRect"); }
  void FillRect(const TRect&) override { Named("FillRect"); }
  void DrawFocusRect(const TRect&) override { Named("DrawFocusRect"); }
  void Arc(double, double, double, double, double, double, double, double) override {
    Named("Arc");
  }
  void Chord(double, double, double, double, double, double, double, double) override {
    Named("Chord");
  }
  void Draw(double, double, TGraphic*) override { Named("Draw"); }
  void Ellipse(double, double, double, double) override { Named("Ellipse"); }
  void Pie(double, double, double, double, double, double, double, double) override {
    Named("Pie");
  }
  void Polygon(const std::vector<TPoint>&) override { Named("Polygon"); }
  void Polyline(const std::vector<TPoint>&) override { Named("Polyline"); }
  void PrintBitmap(double, double, double, double, TBitmap*) override { Named("PrintBitmap"); }
  void PrintBitmapRect(double, double, double, double, TBitmap*) override {
    Named("PrintBitmapRect");
  }
  void PrintImageRect(double, double, double, double, TStream*, const std::string&) override {
    Named("PrintImageRect");
  }
  void Rectangle(double x1, double y1, double x2, double y2) override {
    if (!Guard()) return;
    log.push_back("Rectangle " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2));
  }
  void RoundRect(double, double, double, double, double, double) override { Named("RoundRect"); }
  void StretchDraw(const TRect&, TGraphic*) override { Named("StretchDraw"); }
  void TextRect(const TRect&, double, double, const std::string&) override { Named("TextRect"); }
  void PrintData(const std::string&) override { Named("PrintData"); }
  void PrintDataStream(TStream*, int64_t) override { Named("PrintDataStream"); }

  // Runs body between Start and Finish.
  template <class F>
  void Run(F body) {
    Start();
    try {
      body();
    } catch (...) {
      Finish();
      throw;
    }
    Finish();
  }

  using TBaseReport::ClearFontCache;
  using TBaseReport::SetPrinting;

 private:
  bool Guard() {
    CheckPrinting();
    return !OutputInvalid();
  }
  void Named(const char* name) {
    if (Guard()) log.push_back(name);
  }
  void Text(const char* kind, const std::string& text, double left, double width) {
    log.push_back(std::string(kind) + " '" + text + "' x=" + Num(left) + " w=" + Num(width) +
                  " y=" + Num(UnitsToInches(YPos())));
    SetXPos(InchesToUnits(left));
    AdvanceCursor(width * ScaleX() / 100.0);
  }

  int output_kind_;
  double pen_x_ = 0;
  double pen_y_ = 0;
};

}  // namespace lumo::testing
