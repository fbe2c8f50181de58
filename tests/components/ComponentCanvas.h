// The recording canvas of the canvas tests, extended for component tests: it also logs the
// pens and brushes components select and the coordinates of shapes and pictures.
#pragma once

#include <string>

#include "canvas/RecordingCanvas.h"

namespace lumo::testing {

// Pens and brushes still reach the recording canvas and are logged afterwards; the shape and
// picture methods log and stop there, without calling the base class. Entries stand in the order
// of the calls.
class TComponentCanvas : public TRecordingCanvas {
 public:
  using TRecordingCanvas::TRecordingCanvas;

  void SetPen(TColor color, TPenStyle style, int width, TPenMode mode) override {
    TRecordingCanvas::SetPen(color, style, width, mode);
    // The base call has to come first: px is read back from the device pen and shows the width in
    // force after the selection, beside the requested w.
    log.push_back("Pen c=" + std::to_string(color) + " s=" + Style(style) + " w=" +
                  std::to_string(width) + " px=" + std::to_string(DeviceCanvas().Pen().Width()) +
                  " m=" + std::to_string(static_cast<int>(mode)));
  }
  void SetBrush(TColor color, TBrushStyle style, TBitmap* bitmap) override {
    TRecordingCanvas::SetBrush(color, style, bitmap);
    // The bitmap is handed to the base class but leaves no trace in this entry.
    log.push_back("Brush c=" + std::to_string(color) +
                  " s=" + std::to_string(static_cast<int>(style)));
  }
  void Rectangle(double x1, double y1, double x2, double y2) override {
    log.push_back("Rectangle " + Box(x1, y1, x2, y2));
  }
  void Ellipse(double x1, double y1, double x2, double y2) override {
    log.push_back("Ellipse " + Box(x1, y1, x2, y2));
  }
  void RoundRect(double x1, double y1, double x2, double y2, double x3, double y3) override {
    log.push_back("RoundRect " + Box(x1, y1, x2, y2) + " " + Num(x3) + " " + Num(y3));
  }
  void PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap* bitmap) override {
    // The size is read from the bitmap itself, so a null pointer must not be passed.
    log.push_back("Bitmap " + Box(x1, y1, x2, y2) + " " + std::to_string(bitmap->Width()) + "x" +
                  std::to_string(bitmap->Height()));
  }
  void StretchDraw(const TRect& rect, TGraphic* graphic) override {
    // The integer coordinates are logged as they are, without Num. The graphic must not be null,
    // since its class name is read.
    log.push_back("StretchDraw " + std::to_string(rect.Left) + " " + std::to_string(rect.Top) +
                  " " + std::to_string(rect.Right) + " " + std::to_string(rect.Bottom) + " " +
                  graphic->ClassName());
  }

 private:
  static std::string Box(double x1, double y1, double x2, double y2) {
    return Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2);
  }
  static std::string Style(TPenStyle style) {
    // Pen styles are logged by identifier, while pen modes and brush styles appear as numbers.
    return EnumInfo<TPenStyle>().Identifier(static_cast<int>(style));
  }
};

}  // namespace lumo::testing
