// Page content of the PDF renderer: the cached graphics state (dash, colours, brush
// style, line width) and the paths of lines, rectangles, ellipses, round rectangles,
// arcs, chords, pies, polygons and polylines.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "pdf/KwRenderPDF.h"

namespace lumo {

namespace {

// Control-point factor of a quarter ellipse drawn as one cubic Bezier curve.
const double kBezierK = 4.0 / 3.0 * (std::numbers::sqrt2 - 1.0);

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}
double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

const char* DashLine(TPenStyle style) {
  switch (style) {
    case TPenStyle::psDash:
      return "[13 6] 0 d";
    case TPenStyle::psDot:
      return "[2] 0 d";
    case TPenStyle::psDashDot:
      return "[8 4 1 4] 0 d";
    case TPenStyle::psDashDotDot:
      return "[10 3 2 2 2 3] 0 d";
    default:
      return "[] 0 d";
  }
}

bool IsHatch(TBrushStyle style) {
  return style != TBrushStyle::bsSolid && style != TBrushStyle::bsClear;
}

// Restores a value when the scope ends.
template <class T>
class TRestore {
 public:
  explicit TRestore(T& slot) : slot_(slot), saved_(slot) {}
  ~TRestore() { slot_ = saved_; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace

void TLmRenderPDF::ReadReplayState() {
  TKWConverter* reader = Converter();
  if (!reader) return;
  TPdfDrawState& s = draw_state_;
  s.PenColor = reader->Pen().Color();
  s.PenStyle = reader->Pen().Style();
  s.BrushColor = reader->Brush().Color();
  s.BrushStyle = reader->Brush().Style();
  const TFont& font = reader->Font();
  s.FontName = font.Name();
  s.FontStyle = static_cast<uint8_t>(font.Style().Bits());
  s.FontCharset = font.Charset();
  s.FontColor = font.Color();
  const TSaveFont& data = reader->FontData();
  s.FontSize = data.Size;
  s.Subscript = data.Subscript;
  s.Superscript = data.Superscript;
  s.Rotation = data.Rotation;
  s.LineHeight = reader->LineHeight();
}

void TLmRenderPDF::ShapeMoveTo(double x, double y) {
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  PathMoveTo(x, y);
}

void TLmRenderPDF::TargetContent() {
  if (!current_page_) throw Exception("TLmRenderPDF: drawing outside a document");
  SetOutputStream(&current_page_->Content().Stream());
}

void TLmRenderPDF::SyncGraphicsState() {
  TKWPDFPage& page = Page();
  const TPdfDrawState& s = draw_state_;
  if (!page.PenStyleSet || s.PenStyle != page.LastPenStyle) {
    PrintLn(DashLine(s.PenStyle));
    page.LastPenStyle = s.PenStyle;
    page.PenStyleSet = true;
  }
  if (!page.PenColorSet || page.PenColor != page.LastPenColor) {
    PrintLnF("%s RG", ColorText(page.PenColor));
    page.LastPenColor = page.PenColor;
    page.PenColorSet = true;
    page.TextColorSet = false;
  }
  if (!page.BrushColorSet || page.BrushColor != page.LastBrushColor) {
    PrintLnF("%s rg", ColorText(page.BrushColor));
    page.LastBrushColor = page.BrushColor;
    page.BrushColorSet = true;
    page.TextColorSet = false;
    page.BrushStyleSet = false;
  }
  if (!page.BrushStyleSet || s.BrushStyle != page.LastBrushStyle) {
    if (IsHatch(s.BrushStyle)) {
      TKWPDFPattern& pattern = FindPattern(PatternKey(s.BrushStyle, s.BrushColor));
      page.UsePattern(&pattern);
      PrintLn("/Pattern cs");
      PrintLnF("/%s scn", pattern.ResourceName());
    } else if (IsHatch(page.LastBrushStyle)) {
      PrintLn("/DeviceRGB cs");
      PrintLnF("%s RG", ColorText(page.PenColor));
      PrintLnF("%s rg", ColorText(page.BrushColor));
    }
    page.LastBrushStyle = s.BrushStyle;
    page.BrushStyleSet = true;
  }
  if (!page.LineWidthSet || PenWidth != page.LastLineWidth) {
    PrintLnF("%.4f w ", PenWidth * 72.0);
    page.LastLineWidth = PenWidth;
    page.LineWidthSet = true;
  }
}

void TLmRenderPDF::PaintPath() {
  const bool pen = draw_state_.PenVisible();
  const bool brush = draw_state_.BrushVisible();
  if (pen && brush)
    PrintLn("b");
  else if (brush)
    PrintLn("f");
  else if (pen)
    PrintLn("S");
}

// Paints a shape that must look closed also when only its outline is drawn ("s" closes
// the path before stroking; "b" and "f" close it anyway).
void TLmRenderPDF::PaintClosedPath() {
  if (draw_state_.PenVisible() && !draw_state_.BrushVisible())
    PrintLn("s");
  else
    PaintPath();
}

void TLmRenderPDF::PathMoveTo(double x, double y) {
  SyncGraphicsState();
  PrintLnF("%.4f %.4f m", Page().XToPDF(x), Page().YToPDF(y));
}

void TLmRenderPDF::PathLineTo(double x, double y, bool paint) {
  SyncGraphicsState();
  PrintF("%.4f %.4f l ", Page().XToPDF(x), Page().YToPDF(y));
  if (paint) PaintPath();
}

void TLmRenderPDF::PathCurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  const TKWPDFPage& p = Page();
  PrintLnF("%.4f %.4f %.4f %.4f %.4f %.4f c", p.XToPDF(x1), p.YToPDF(y1), p.XToPDF(x2),
           p.YToPDF(y2), p.XToPDF(x3), p.YToPDF(y3));
}

void TLmRenderPDF::RectanglePath(bool clip, double x1, double y1, double x2, double y2) {
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  SyncGraphicsState();
  const TKWPDFPage& p = Page();
  PrintF("%.4f %.4f %.4f %.4f re ", p.XToPDF(x1), p.YToPDF(y1), (x2 - x1) * 72.0,
         p.YToPDF(y2) - p.YToPDF(y1));
  if (clip)
    PrintLn("W n ");
  else
    PaintPath();
}

TLmRenderPDF::TEllipseBox TLmRenderPDF::EllipseBox(double x1, double y1, double x2,
                                                   double y2) const {
  double o = 0.0;
  if (FrameMode == 0)
    o = PenWidth / 2.0;
  else if (FrameMode == 2)
    o = -PenWidth / 2.0;
  TEllipseBox b{};
  b.Left = std::min(x1 + o, x2 - o);
  b.Right = std::max(x1 + o, x2 - o);
  b.Top = std::min(y1 + o, y2 - o);
  b.Bottom = std::max(y1 + o, y2 - o);
  b.Cx = (b.Left + b.Right) / 2.0;
  b.Cy = (b.Top + b.Bottom) / 2.0;
  b.Rx = b.Cx - b.Left;
  b.Ry = b.Cy - b.Top;
  return b;
}

void TLmRenderPDF::EllipsePath(double x1, double y1, double x2, double y2) {
  SyncGraphicsState();
  const TEllipseBox b = EllipseBox(x1, y1, x2, y2);
  const double kx = kBezierK * b.Rx;
  const double ky = kBezierK * b.Ry;
  ShapeMoveTo(b.Cx, b.Top);
  PathCurveTo(b.Cx + kx, b.Top, b.Right, b.Cy - ky, b.Right, b.Cy);
  PathCurveTo(b.Right, b.Cy + ky, b.Cx + kx, b.Bottom, b.Cx, b.Bottom);
  PathCurveTo(b.Cx - kx, b.Bottom, b.Left, b.Cy + ky, b.Left, b.Cy);
  PathCurveTo(b.Left, b.Cy - ky, b.Cx - kx, b.Top, b.Cx, b.Top);
  PaintPath();
}

void TLmRenderPDF::RoundRectPath(double x1, double y1, double x2, double y2, double x3, double y3) {
  SyncGraphicsState();
  const TEllipseBox b = EllipseBox(x1, y1, x1 + x3, y1 + y3);
  const double dx = x2 - x1 - x3;
  const double dy = y2 - y1 - y3;
  const double kx = kBezierK * b.Rx;
  const double ky = kBezierK * b.Ry;
  ShapeMoveTo(b.Cx, b.Top);
  PathLineTo(b.Cx + dx, b.Top, false);
  PathCurveTo(b.Cx + kx + dx, b.Top, b.Right + dx, b.Cy - ky, b.Right + dx, b.Cy);
  PathLineTo(b.Right + dx, b.Cy + dy, false);
  PathCurveTo(b.Right + dx, b.Cy + ky + dy, b.Cx + kx + dx, b.Bottom + dy, b.Cx + dx,
              b.Bottom + dy);
  PathLineTo(b.Cx, b.Bottom + dy, false);
  PathCurveTo(b.Cx - kx, b.Bottom + dy, b.Left, b.Cy + ky + dy, b.Left, b.Cy + dy);
  PathLineTo(b.Left, b.Cy, false);
  PathCurveTo(b.Left, b.Cy - ky, b.Cx - kx, b.Top, b.Cx, b.Top);
  PaintPath();
}

bool TLmRenderPDF::ArcPath(double x1, double y1, double x2, double y2, double x3, double y3,
                           double x4, double y4) {
  SyncGraphicsState();
  PrintLn("% arc code");
  const double cx = (x1 + x2) / 2.0;
  const double cy = (y1 + y2) / 2.0;
  const double r = (x2 - x1) / 2.0;
  const auto arc_angle = [cx, cy](double x, double y) {
    if (x > cx) {
      double a = 360.0 - Degrees(std::atan((y - cy) / (x - cx)));
      return a > 360.0 ? a - 360.0 : a;
    }
    if (x == cx) return y >= cy ? 270.0 : 90.0;
    return 180.0 - Degrees(std::atan((y - cy) / (x - cx)));
  };
  const double a3 = arc_angle(x3, y3);
  const double a4 = arc_angle(x4, y4);
  if (a3 == a4) return false;
  double sweep = a4 - a3;
  if (sweep < 0) sweep += 360.0;
  const double d = a4 < a3 ? -1.0 : 1.0;
  int n = 1;
  while (std::fabs(sweep) / n > 90.0) ++n;
  const double s = sweep / n;
  const double half = s / 2.0;
  const double t = Radians(half);
  const double c = std::cos(t);
  const double si = std::sin(t);
  const TFloatPoint base[4] = {
      {r * c, -d * r * si},
      {r * (4.0 - c) / 3.0, d * r * (1.0 - c) * (c - 3.0) / (3.0 * si)},
      {r * (4.0 - c) / 3.0, -(d * r * (1.0 - c) * (c - 3.0) / (3.0 * si))},
      {r * c, d * r * si},
  };
  std::vector<std::array<TFloatPoint, 4>> segments(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    const double m = Radians(a3 + half + j * s);
    for (int k = 0; k < 4; ++k) {
      const double xr = base[k].X * std::cos(m) - base[k].Y * std::sin(m);
      const double yr = base[k].X * std::sin(m) + base[k].Y * std::cos(m);
      segments[static_cast<size_t>(j)][static_cast<size_t>(k)] = {cx + xr, cy - yr};
    }
  }
  const auto curve = [this](const std::array<TFloatPoint, 4>& p) {
    PathCurveTo(p[1].X, p[1].Y, p[2].X, p[2].Y, p[3].X, p[3].Y);
  };
  if (a4 >= a3) {
    ShapeMoveTo(segments.front()[0].X, segments.front()[0].Y);
    for (const auto& segment : segments) curve(segment);
  } else {
    ShapeMoveTo(segments.back()[0].X, segments.back()[0].Y);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) curve(*it);
  }
  return true;
}

void TLmRenderPDF::TakeShapeColors() {
  Page().PenColor = draw_state_.PenColor;
  Page().BrushColor = draw_state_.BrushColor;
}

// ---- render operations ----------------------------------------------------------------

void TLmRenderPDF::Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                       double y4) {
  ReadReplayState();
  if (!draw_state_.PenVisible()) return;
  TargetContent();
  TakeShapeColors();
  TRestore<TBrushStyle> brush(draw_state_.BrushStyle);
  draw_state_.BrushStyle = TBrushStyle::bsClear;
  ArcPath(x1, y1, x2, y2, x3, y3, x4, y4);
  PrintLn("S");
}

void TLmRenderPDF::Chord(double x1, double y1, double x2, double y2, double x3, double y3,
                         double x4, double y4) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  TakeShapeColors();
  if (ArcPath(x1, y1, x2, y2, x3, y3, x4, y4)) PaintClosedPath();
}

void TLmRenderPDF::Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                       double y4) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  TakeShapeColors();
  if (!ArcPath(x1, y1, x2, y2, x3, y3, x4, y4)) return;
  PathLineTo((x1 + x2) / 2.0, (y1 + y2) / 2.0, false);
  PaintClosedPath();
}

void TLmRenderPDF::Ellipse(double x1, double y1, double x2, double y2) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  TakeShapeColors();
  EllipsePath(x1, y1, x2, y2);
}

void TLmRenderPDF::RoundRect(double x1, double y1, double x2, double y2, double x3, double y3) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  TakeShapeColors();
  RoundRectPath(x1, y1, x2, y2, x3, y3);
}

void TLmRenderPDF::Rectangle(double x1, double y1, double x2, double y2) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  TakeShapeColors();
  RectanglePath(false, x1, y1, x2, y2);
}

void TLmRenderPDF::FillRect(const TRect& rect) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  Page().PenColor = draw_state_.PenColor;
  TRestore<TPenStyle> pen(draw_state_.PenStyle);
  draw_state_.PenStyle = TPenStyle::psClear;
  Page().BrushColor = draw_state_.BrushColor;
  RectanglePath(false, rect.Left / 72.0, rect.Top / 72.0, rect.Right / 72.0, rect.Bottom / 72.0);
}

void TLmRenderPDF::MoveTo(double x, double y) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  PathMoveTo(x, y);
}

void TLmRenderPDF::LineTo(double x, double y) {
  ReadReplayState();
  if (!draw_state_.PenVisible()) return;
  TargetContent();
  Page().PenColor = draw_state_.PenColor;
  TRestore<TColor> brush_color(draw_state_.BrushColor);
  TRestore<TBrushStyle> brush_style(draw_state_.BrushStyle);
  draw_state_.BrushStyle = TBrushStyle::bsClear;
  PathLineTo(x, y, true);
}

void TLmRenderPDF::Polyline(const std::vector<TFloatPoint>& points, int high) {
  ReadReplayState();
  if (!draw_state_.PenVisible()) return;
  TargetContent();
  Page().PenColor = draw_state_.PenColor;
  TRestore<TColor> brush_color(draw_state_.BrushColor);
  TRestore<TBrushStyle> brush_style(draw_state_.BrushStyle);
  draw_state_.BrushStyle = TBrushStyle::bsClear;
  for (int i = 0; i <= high && i < static_cast<int>(points.size()); ++i) {
    PathLineTo(points[i].X, points[i].Y, false);
    if ((i + 1) % 4 == 0) PrintLn();
  }
  PaintPath();
}

void TLmRenderPDF::Polygon(const std::vector<TFloatPoint>& points, int high) {
  ReadReplayState();
  if (!draw_state_.PenVisible() && !draw_state_.BrushVisible()) return;
  TargetContent();
  TakeShapeColors();
  for (int i = 0; i <= high && i < static_cast<int>(points.size()); ++i)
    PathLineTo(points[i].X, points[i].Y, false);
  PaintClosedPath();
}

}  // namespace lumo
