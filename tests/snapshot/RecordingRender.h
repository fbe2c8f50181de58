// A renderer for tests that writes every render operation it receives, with its
// arguments, as one line of text, so that a test compares what a replay produced.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "snapshot/KwRender.h"

namespace lumo::test {

inline std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  std::string s = buffer;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

inline std::string Nums(std::initializer_list<double> values) {
  std::string s;
  for (double v : values) {
    if (!s.empty()) s += ',';
    s += Num(v);
  }
  return s;
}

inline std::string RectText(const TRect& r) {
  return Nums({double(r.Left), double(r.Top), double(r.Right), double(r.Bottom)});
}

class TRecordingRender : public TKWRender {
 public:
  explicit TRecordingRender(TComponent* owner = nullptr) : TKWRender(owner) {}

  std::vector<std::string> Log;
  int DocBegins = 0;
  int DocEnds = 0;
  uint8_t OutputKind = 0;
  // When false, state notifications (pen, brush, font) are not logged.
  bool LogState = true;

  // The lines of the log that begin with one of the prefixes.
  std::vector<std::string> Only(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const auto& line : Log) {
      for (const char* p : prefixes) {
        if (line.rfind(p, 0) == 0) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }

  void SetBKColor(TColor color) override { Add("SetBKColor(" + std::to_string(color) + ")"); }
  void AllowPreviewOnly() override {
    TKWRender::AllowPreviewOnly();
    Add("AllowPreviewOnly");
  }
  void AllowPrinterOnly() override {
    TKWRender::AllowPrinterOnly();
    Add("AllowPrinterOnly");
  }
  void AllowAll() override {
    TKWRender::AllowAll();
    Add("AllowAll");
  }
  uint8_t GetOutputKind() override { return OutputKind; }
  void Arc(double a, double b, double c, double d, double e, double f, double g,
           double h) override {
    Add("Arc(" + Nums({a, b, c, d, e, f, g, h}) + ")");
  }
  void BrushChanged(TBrush& brush) override {
    if (LogState) {
      Add("BrushChanged(" + std::to_string(brush.Color()) + "," +
          std::to_string(int(brush.Style())) + "," + (brush.Bitmap() ? "bmp" : "-") + ")");
    }
  }
  void Chord(double a, double b, double c, double d, double e, double f, double g,
             double h) override {
    Add("Chord(" + Nums({a, b, c, d, e, f, g, h}) + ")");
  }
  void CenterText(const std::string& t, double x, double y) override {
    Add("CenterText(" + t + "," + Nums({x, y}) + ")");
  }
  void Ellipse(double a, double b, double c, double d) override {
    Add("Ellipse(" + Nums({a, b, c, d}) + ")");
  }
  void FontChanged(TFont& font) override {
    if (!LogState) return;
    const auto& d = Converter()->FontData();
    Add("FontChanged(" + font.Name() + "," + std::to_string(font.Size()) + "," +
        std::to_string(font.Style().Bits()) + "," + std::to_string(font.Color()) + ",h" +
        Num(d.Height) + ",w" + Num(d.Width) + ",r" + std::to_string(d.Rotation) + ",cs" +
        std::to_string(d.CharSet) + ")");
  }
  void LeftText(const std::string& t, double x, double y) override {
    Add("LeftText(" + t + "," + Nums({x, y}) + ")");
  }
  void LineTo(double x, double y) override { Add("LineTo(" + Nums({x, y}) + ")"); }
  void MoveTo(double x, double y) override { Add("MoveTo(" + Nums({x, y}) + ")"); }
  void Pie(double a, double b, double c, double d, double e, double f, double g,
           double h) override {
    Add("Pie(" + Nums({a, b, c, d, e, f, g, h}) + ")");
  }
  void Polyline(const std::vector<TFloatPoint>& p, int high) override {
    Add("Polyline(" + Points(p) + ";" + std::to_string(high) + ")");
  }
  void Polygon(const std::vector<TFloatPoint>& p, int high) override {
    Add("Polygon(" + Points(p) + ";" + std::to_string(high) + ")");
  }
  void RightText(const std::string& t, double x, double y) override {
    Add("RightText(" + t + "," + Nums({x, y}) + ")");
  }
  void PenChanged(TPen& pen) override {
    if (LogState) {
      Add("PenChanged(" + std::to_string(pen.Color()) + "," + std::to_string(int(pen.Mode())) +
          "," + std::to_string(int(pen.Style())) + "," + std::to_string(pen.Width()) + "," +
          Num(PenWidth) + ")");
    }
  }
  void PrintImageRect(double a, double b, double c, double d, TStream& s,
                      const std::string& type) override {
    Add("PrintImageRect(" + Nums({a, b, c, d}) + "," + std::to_string(s.Size()) + "," + type + ")");
  }
  void PrintBitmapRect(double a, double b, double c, double d, TBitmap& bmp) override {
    Add("PrintBitmapRect(" + Nums({a, b, c, d}) + "," + Size(bmp) + ")");
  }
  void PrintBitmap(double x, double y, double sx, double sy, TBitmap& bmp) override {
    Add("PrintBitmap(" + Nums({x, y, sx, sy}) + "," + Size(bmp) + ",t" +
        std::to_string(TransparentBitmaps) + ")");
  }
  void StretchDraw(const TRect& r, TGraphic& g) override {
    Add("StretchDraw(" + RectText(r) + "," + g.ClassName() + ")");
  }
  void Draw(double x, double y, TGraphic& g) override {
    Add("Draw(" + Nums({x, y}) + "," + g.ClassName() + ")");
  }
  void BlockText(const std::string& t, double x, double y, double w) override {
    Add("BlockText(" + t + "," + Nums({x, y, w}) + ")");
  }
  void Rectangle(double a, double b, double c, double d) override {
    Add("Rectangle(" + Nums({a, b, c, d}) + ")");
  }
  void FillRect(const TRect& r) override { Add("FillRect(" + RectText(r) + ")"); }
  void TextRect(const TRect& r, double x, double y, const std::string& t) override {
    Add("TextRect(" + RectText(r) + "," + Nums({x, y}) + "," + t + ")");
  }
  void RoundRect(double a, double b, double c, double d, double e, double f) override {
    Add("RoundRect(" + Nums({a, b, c, d, e, f}) + ")");
  }
  void SelectBin(const std::string& name) override { Add("SelectBin(" + name + ")"); }
  void SelectBinNumber(int bin) override { Add("SelectBinNumber(" + std::to_string(bin) + ")"); }
  void PrintData(const std::string& v) override { Add("PrintData(" + v + ")"); }
  void PrintDataStream(TStream& s, int64_t size) override {
    std::string bytes(static_cast<size_t>(size), '\0');
    s.ReadBuffer(bytes.data(), size);
    Add("PrintDataStream(" + bytes + ")");
  }
  void FrameRect(const TRect& r) override { Add("FrameRect(" + RectText(r) + ")"); }
  void FloodFill(double x, double y, TColor c, int32_t style) override {
    Add("FloodFill(" + Nums({x, y}) + "," + std::to_string(c) + "," + std::to_string(style) + ")");
  }
  void BrushCopy(const TRect& d, TBitmap& b, const TRect& s, TColor c) override {
    Add("BrushCopy(" + RectText(d) + "," + Size(b) + "," + RectText(s) + "," + std::to_string(c) +
        ")");
  }
  void CopyRect(const TRect& d, int32_t v, const TRect& s) override {
    Add("CopyRect(" + RectText(d) + "," + std::to_string(v) + "," + RectText(s) + ")");
  }
  void DrawFocusRect(const TRect& r) override { Add("DrawFocusRect(" + RectText(r) + ")"); }
  void DocBegin() override {
    ++DocBegins;
    Add("DocBegin");
  }
  void DocEnd() override {
    ++DocEnds;
    Add("DocEnd");
  }
  void PageBegin() override {
    Add("PageBegin(" + std::to_string(Converter()->PageHeader().PageNo) + "," +
        Nums({PaperWidth, PaperHeight}) + ")");
  }
  void PageEnd() override { Add("PageEnd"); }

 private:
  void Add(std::string line) { Log.push_back(std::move(line)); }
  static std::string Points(const std::vector<TFloatPoint>& p) {
    std::string s;
    for (const auto& pt : p) s += (s.empty() ? "" : " ") + Nums({pt.X, pt.Y});
    return s;
  }
  static std::string Size(const TGraphic& g) {
    return std::to_string(g.Width()) + "x" + std::to_string(g.Height());
  }
};

}  // namespace lumo::test
