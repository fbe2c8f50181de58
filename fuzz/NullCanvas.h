// A report canvas that draws nothing: every primitive only checks that a report is
// running. Fuzz targets and benchmarks measure and lay out text through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwBase.h"

namespace lumo {

// Every character is the same width: a tenth of the em (at least one pixel). Measures are
// worked out in 64 bits and kept within int, whatever font height the canvas asks for.
class TFixedWidthDevice : public TKWBaseDevice {
 public:
  TFixedWidthDevice() : TKWBaseDevice(600, 600) { SetPageSizeInches(8.5, 11); }
  bool Printing() const override { return true; }
  int TextWidth(const TKWFontSpec& font, std::string_view text) override {
    const int64_t em = Em(font);
    return Fit(static_cast<int64_t>(text.size()) * (em / 10 > 0 ? em / 10 : 1));
  }
  using TKWBaseDevice::TextWidth;
  TTextMetric TextMetrics(const TKWFontSpec& font) override {
    TTextMetric m;
    const int64_t em = Em(font);
    m.Ascent = Fit(em * 8 / 10);
    m.Descent = Fit(em - m.Ascent);
    m.Height = Fit(em);
    return m;
  }

 private:
  static int64_t Em(const TKWFontSpec& font) {
    return font.Height < 0 ? -int64_t{font.Height} : int64_t{font.Height};
  }
  static int Fit(int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT32_MAX)); }
};

class TNullCanvas : public TBaseReport {
 public:
  // Without a device the canvas measures with its own font-based 600-dpi device.
  explicit TNullCanvas(TKWBaseDevice* device = nullptr) : TBaseReport(nullptr) {
    SetRenderDevice(device);
  }

  void Start() override {
    CheckNotPrinting();
    ReadDeviceMetrics();
    SetPrinting(true);
    AttachCanvasFont();
    SetCurrentPage(1);
    SectionToMargins();
    Home();
  }
  void Finish() override {
    ClearFontCache();
    DetachCanvasFont();
    SetPrinting(false);
  }

  void PrintCenterInch(const std::string&, double) override { CheckPrinting(); }
  void PrintLeftInch(const std::string&, double) override { CheckPrinting(); }
  void PrintRightInch(const std::string&, double) override { CheckPrinting(); }
  void PrintBlockInch(const std::string&, double, double) override { CheckPrinting(); }
  void TabRectangle(double, double, double, double) override { CheckPrinting(); }
  void BrushCopy(const TRect&, TBitmap*, const TRect&, TColor) override { CheckPrinting(); }
  void FloodFill(double, double, TColor, int) override { CheckPrinting(); }
  void FrameRect(const TRect&) override { CheckPrinting(); }
  void CopyRect(const TRect&, TKWCanvas*, const TRect&) override { CheckPrinting(); }
  void FillRect(const TRect&) override { CheckPrinting(); }
  void DrawFocusRect(const TRect&) override { CheckPrinting(); }
  void Arc(double, double, double, double, double, double, double, double) override {
    CheckPrinting();
  }
  void Chord(double, double, double, double, double, double, double, double) override {
    CheckPrinting();
  }
  void Draw(double, double, TGraphic*) override { CheckPrinting(); }
  void Ellipse(double, double, double, double) override { CheckPrinting(); }
  void LineTo(double x, double y) override {
    CheckPrinting();
    BufferLine(x, y);
  }
  void MoveTo(double x, double y) override {
    CheckPrinting();
    SetLastPenPos(x, y);
  }
  void Pie(double, double, double, double, double, double, double, double) override {
    CheckPrinting();
  }
  void Polygon(const std::vector<TPoint>&) override { CheckPrinting(); }
  void Polyline(const std::vector<TPoint>&) override { CheckPrinting(); }
  void PrintBitmap(double, double, double, double, TBitmap*) override { CheckPrinting(); }
  void PrintBitmapRect(double, double, double, double, TBitmap*) override { CheckPrinting(); }
  void PrintImageRect(double, double, double, double, TStream*, const std::string&) override {
    CheckPrinting();
  }
  void Rectangle(double, double, double, double) override { CheckPrinting(); }
  void RoundRect(double, double, double, double, double, double) override { CheckPrinting(); }
  void StretchDraw(const TRect&, TGraphic*) override { CheckPrinting(); }
  void TextRect(const TRect&, double, double, const std::string&) override { CheckPrinting(); }
  void PrintData(const std::string&) override { CheckPrinting(); }
  void PrintDataStream(TStream*, int64_t) override { CheckPrinting(); }
};

}  // namespace lumo
