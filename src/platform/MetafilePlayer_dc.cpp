// The metafile player's device context: mapping modes, window and viewport, world
// transform, saved states, the object table, shapes, paths, clipping, pens and brushes.
// Shapes are built in bitmap pixels (every logical point is mapped first), so Cairo's own
// matrix stays the identity.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo::metafile {

namespace {

constexpr size_t kMaxSavedStates = 1024;
constexpr size_t kMaxObjects = 65536;
// Bitmap pixels of a hatch cell edge per device unit of a 96 dpi screen.
constexpr double kHatchCell = 8;

void SetColor(cairo_t* cr, TColor color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0,
                       GetBValue(color) / 255.0);
}

// Points farther out than this are left out: Cairo's fixed-point coordinates cannot hold
// them, and dashing or filling shapes of that size costs time without showing anything.
constexpr double kFarthestPixel = 1e6;
// Largest edge of a hatch cell, in bitmap pixels.
constexpr int kMaxHatchCell = 256;

bool Finite(double v) {
  return std::isfinite(v) && std::fabs(v) < kFarthestPixel;
}

TRegionPtr OwnRegion(cairo_region_t* region) {
  return TRegionPtr(region, cairo_region_destroy);
}

// The whole pixels between two corners in bitmap pixels (a pixel belongs to a rectangle
// when its centre does), clamped to where Cairo's coordinates reach.
cairo_rectangle_int_t PixelRect(TPointD a, TPointD b) {
  const auto edge = [](double v) {
    return static_cast<int>(std::lround(std::clamp(v, -kFarthestPixel, kFarthestPixel)));
  };
  const int x1 = edge(std::min(a.X, b.X)), x2 = edge(std::max(a.X, b.X));
  const int y1 = edge(std::min(a.Y, b.Y)), y2 = edge(std::max(a.Y, b.Y));
  return {x1, y1, x2 - x1, y2 - y1};
}

TStrokeStyle StrokeStyleOf(cairo_t* cr) {
  TStrokeStyle s;
  s.Width = cairo_get_line_width(cr);
  s.Cap = cairo_get_line_cap(cr);
  s.Join = cairo_get_line_join(cr);
  s.MiterLimit = cairo_get_miter_limit(cr);
  s.Dashes.resize(static_cast<size_t>(cairo_get_dash_count(cr)));
  double offset = 0;
  if (!s.Dashes.empty()) cairo_get_dash(cr, s.Dashes.data(), &offset);
  return s;
}

void SetStrokeStyle(cairo_t* cr, const TStrokeStyle& s, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, s.Cap);
  cairo_set_line_join(cr, s.Join);
  cairo_set_miter_limit(cr, s.MiterLimit);
  cairo_set_dash(cr, s.Dashes.empty() ? nullptr : s.Dashes.data(),
                 static_cast<int>(s.Dashes.size()), 0);
}

}  // namespace

struct TMetaDC::TSaved {};

TMetaDC::TMetaDC(cairo_t* cr, const TXForm& device, double pixels_per_mm_x, double pixels_per_mm_y,
                 const TPlayContext& context)
    : cr_(cr),
      device_(device),
      pixels_per_mm_x_(pixels_per_mm_x),
      pixels_per_mm_y_(pixels_per_mm_y),
      context_(context) {
  state_.Pen = StockObject(7);
  state_.Brush = StockObject(0);
  state_.Font = StockObject(13);
  cairo_surface_t* target = cairo_get_target(cr_);
  width_ = cairo_image_surface_get_width(target);
  height_ = cairo_image_surface_get_height(target);
  diagonal_ = std::hypot(width_, height_);
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  // The clip this picture starts with (that of the picture around a nested one), which the
  // picture's own clip never reaches beyond; a clip Cairo cannot tell as rectangles is
  // taken by its extents.
  const cairo_rectangle_int_t whole = {0, 0, width_, height_};
  base_clip_ = OwnRegion(cairo_region_create());
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr_);
  std::vector<TPointD> corners;
  if (clip->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < clip->num_rectangles; ++i) {
      const cairo_rectangle_t& r = clip->rectangles[i];
      corners.push_back({r.x, r.y});
      corners.push_back({r.x + r.width, r.y + r.height});
    }
  } else {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    corners = {{x1, y1}, {x2, y2}};
  }
  cairo_rectangle_list_destroy(clip);
  for (size_t i = 0; i + 1 < corners.size(); i += 2) {
    const cairo_rectangle_int_t r = PixelRect(corners[i], corners[i + 1]);
    cairo_region_union_rectangle(base_clip_.get(), &r);
  }
  cairo_region_intersect_rectangle(base_clip_.get(), &whole);
}

TMetaDC::~TMetaDC() {
  for (size_t i = 0; i < saved_.size(); ++i) cairo_restore(cr_);
  cairo_restore(cr_);
  cairo_new_path(cr_);
  if (path_) cairo_path_destroy(path_);
}

// ---- Mapping ---------------------------------------------------------------------------------

TXForm TMetaDC::Transform() const {
  const TDCState& s = state_;
  double sx = 1, sy = 1;
  switch (s.MapMode) {
    case kMmLoMetric:
      sx = pixels_per_mm_x_ / 10, sy = -pixels_per_mm_y_ / 10;
      break;
    case kMmHiMetric:
      sx = pixels_per_mm_x_ / 100, sy = -pixels_per_mm_y_ / 100;
      break;
    case kMmLoEnglish:
      sx = pixels_per_mm_x_ * 0.254, sy = -pixels_per_mm_y_ * 0.254;
      break;
    case kMmHiEnglish:
      sx = pixels_per_mm_x_ * 0.0254, sy = -pixels_per_mm_y_ * 0.0254;
      break;
    case kMmTwips:
      sx = pixels_per_mm_x_ * 25.4 / 1440, sy = -pixels_per_mm_y_ * 25.4 / 1440;
      break;
    case kMmIsotropic:
    case kMmAnisotropic:
      sx = s.WinExtX ? s.VpExtX / s.WinExtX : 1;
      sy = s.WinExtY ? s.VpExtY / s.WinExtY : 1;
      if (s.MapMode == kMmIsotropic) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default:
      break;
  }
  TXForm page;
  page.M11 = sx;
  page.M22 = sy;
  page.Dx = s.VpOrgX - s.WinOrgX * sx;
  page.Dy = s.VpOrgY - s.WinOrgY * sy;
  return Multiply(Multiply(s.World, page), device_);
}

TPointD TMetaDC::Map(double x, double y) const {
  const TXForm m = Transform();
  return {x * m.M11 + y * m.M21 + m.Dx, x * m.M12 + y * m.M22 + m.Dy};
}

double TMetaDC::DeviceScale() const {
  return std::sqrt(std::fabs(device_.M11 * device_.M22 - device_.M12 * device_.M21));
}

double TMetaDC::ScreenScale() const {
  const double per_mm = std::sqrt(std::fabs(pixels_per_mm_x_ * pixels_per_mm_y_));
  return std::max(1.0, DeviceScale() * per_mm * 25.4 / kScreenPixelsPerInch);
}

void TMetaDC::SetMapMode(int mode) {
  if (mode < kMmText || mode > kMmAnisotropic) return;
  state_.MapMode = mode;
  if (mode != kMmIsotropic && mode != kMmAnisotropic) {
    state_.WinExtX = state_.WinExtY = state_.VpExtX = state_.VpExtY = 1;
  }
}

void TMetaDC::SetWindowOrg(double x, double y) {
  state_.WinOrgX = x, state_.WinOrgY = y;
}

void TMetaDC::SetWindowExt(double x, double y) {
  if (state_.MapMode != kMmIsotropic && state_.MapMode != kMmAnisotropic) return;
  if (x == 0 || y == 0) return;  // the platform refuses an empty extent
  state_.WinExtX = x, state_.WinExtY = y;
}

void TMetaDC::SetViewportOrg(double x, double y) {
  state_.VpOrgX = x, state_.VpOrgY = y;
}

void TMetaDC::SetViewportExt(double x, double y) {
  if (state_.MapMode != kMmIsotropic && state_.MapMode != kMmAnisotropic) return;
  if (x == 0 || y == 0) return;
  state_.VpExtX = x, state_.VpExtY = y;
}

void TMetaDC::ScaleWindowExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0) return;
  SetWindowExt(state_.WinExtX * xn / xd, state_.WinExtY * yn / yd);
}

void TMetaDC::ScaleViewportExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0) return;
  SetViewportExt(state_.VpExtX * xn / xd, state_.VpExtY * yn / yd);
}

void TMetaDC::SetWorldTransform(const TXForm& x) {
  if (Invertible(x)) state_.World = x;
}

void TMetaDC::ModifyWorldTransform(const TXForm& x, uint32_t mode) {
  switch (mode) {
    case 1:
      state_.World = TXForm{};
      break;  // MWT_IDENTITY
    case 2:   // MWT_LEFTMULTIPLY
      if (Invertible(x)) state_.World = Multiply(x, state_.World);
      break;
    case 3:  // MWT_RIGHTMULTIPLY
      if (Invertible(x)) state_.World = Multiply(state_.World, x);
      break;
    case 4:
      SetWorldTransform(x);
      break;  // MWT_SET
    default:
      break;
  }
}

void TMetaDC::SaveDC() {
  if (saved_.size() >= kMaxSavedStates) return;
  saved_.push_back(state_);
  cairo_save(cr_);
}

void TMetaDC::RestoreDC(int which) {
  // Negative: relative to the newest; positive: the n-th saved state.
  size_t keep;
  if (which < 0) {
    const size_t back = static_cast<size_t>(-static_cast<int64_t>(which));
    if (back > saved_.size()) return;
    keep = saved_.size() - back;
  } else {
    if (which == 0 || static_cast<size_t>(which) > saved_.size()) return;
    keep = static_cast<size_t>(which) - 1;
  }
  // The path under construction survives cairo_restore; only the state comes back.
  while (saved_.size() > keep) {
    state_ = saved_.back();
    saved_.pop_back();
    cairo_restore(cr_);
  }
}

// ---- Objects ---------------------------------------------------------------------------------

void TMetaDC::ResizeObjectTable(size_t count) {
  objects_.resize(std::min(count, kMaxObjects));
}

void TMetaDC::CreateObject(uint32_t index, TGdiObjectPtr object) {
  if (index == 0 || index >= kMaxObjects) return;  // 0 is the metafile itself
  if (index >= objects_.size()) objects_.resize(index + 1);
  objects_[index] = std::move(object);
}

void TMetaDC::CreateObjectInFreeSlot(TGdiObjectPtr object) {
  for (auto& slot : objects_) {
    if (!slot) {
      slot = std::move(object);
      return;
    }
  }
  if (objects_.size() < kMaxObjects) objects_.push_back(std::move(object));
}

void TMetaDC::SelectObject(uint32_t index) {
  TGdiObjectPtr object;
  if (index & 0x80000000u) {
    object = StockObject(index & 0x7FFFFFFFu);
  } else if (index < objects_.size()) {
    object = objects_[index];
  }
  if (!object) return;
  switch (object->Kind) {
    case TGdiObject::TKind::koPen:
      state_.Pen = object;
      break;
    case TGdiObject::TKind::koBrush:
      state_.Brush = object;
      break;
    case TGdiObject::TKind::koFont:
      state_.Font = object;
      break;
    case TGdiObject::TKind::koOther:
      break;
  }
}

TGdiObjectPtr TMetaDC::Object(uint32_t index) const {
  return index < objects_.size() ? objects_[index] : nullptr;
}

void TMetaDC::DeleteObject(uint32_t index) {
  if (index < objects_.size()) objects_[index].reset();
}

// ---- Pens and brushes ------------------------------------------------------------------------

bool TMetaDC::SetPenSource() {
  const TPen& pen = state_.Pen->Pen;
  const uint32_t style = pen.Style & kPsStyleMask;
  if (style == kPsNull) return false;
  SetColor(cr_, pen.Color);
  const TXForm m = Transform();
  const double scale = std::sqrt(std::fabs(m.M11 * m.M22 - m.M12 * m.M21));
  const double diagonal = diagonal_;
  // A pen wider than twice the picture covers all of it anyway; Cairo's joins and caps of
  // wider ones would take long to build.
  double width = std::max(pen.Width * scale, std::max(1.0, DeviceScale() * 0.75));
  if (!std::isfinite(width) || width > 2 * diagonal + 16) width = 2 * diagonal + 16;
  cairo_set_line_width(cr_, width);
  const bool geometric = (pen.Style & kPsGeometric) != 0;
  const uint32_t cap = pen.Style & kPsEndCapMask;
  const uint32_t join = pen.Style & kPsJoinMask;
  cairo_set_line_cap(cr_, !geometric || cap == 0   ? CAIRO_LINE_CAP_ROUND
                          : cap == kPsEndCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                   : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, !geometric || join == 0 ? CAIRO_LINE_JOIN_ROUND
                           : join == kPsJoinBevel  ? CAIRO_LINE_JOIN_BEVEL
                                                   : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, std::clamp(state_.MiterLimit, 1.0, 100.0));
  std::vector<double> dashes;
  const double unit = geometric ? width : std::max(1.0, DeviceScale());
  switch (style) {
    case kPsDash:
      dashes = {18, 6};
      break;
    case kPsDot:
    case kPsAlternate:
      dashes = {3, 3};
      break;
    case kPsDashDot:
      dashes = {9, 6, 3, 6};
      break;
    case kPsDashDotDot:
      dashes = {9, 3, 3, 3, 3, 3};
      break;
    case kPsUserStyle:
      for (double d : pen.UserStyle) dashes.push_back(std::max(d, 0.0) * scale / unit);
      break;
    default:
      break;
  }
  if (geometric && style != kPsUserStyle) {
    for (double& d : dashes) d /= 3;
  }
  double total = 0;
  for (double& d : dashes) {
    d *= unit;
    total += d;
  }
  // Dashes finer than a thousandth of the picture's diagonal would only cost time.
  if (total >= std::max(1.0, diagonal / 1000) && dashes.size() <= 32) {
    if (geometric && cap == 0) cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_set_dash(cr_, dashes.data(), static_cast<int>(dashes.size()), 0);
  } else {
    cairo_set_dash(cr_, nullptr, 0, 0);
  }
  return true;
}

TPointD TMetaDC::BrushOrigin() const {
  // The brush origin is in device units; the cells start there.
  const double x = state_.BrushOrgX, y = state_.BrushOrgY;
  TPointD o{x * device_.M11 + y * device_.M21 + device_.Dx,
            x * device_.M12 + y * device_.M22 + device_.Dy};
  if (!Finite(o.X) || !Finite(o.Y)) o = {0, 0};
  return o;
}

bool TMetaDC::SetBrushSource(const TBrush& brush) {
  switch (brush.Style) {
    case kBsNull:
      return false;
    case kBsSolid:
      SetColor(cr_, brush.Color);
      return true;
    case kBsHatched: {
      // One cell of the hatch, in bitmap pixels, repeated from the device origin.
      const double s = ScreenScale();
      const int cell = std::clamp(static_cast<int>(std::lround(kHatchCell * s)), 2, kMaxHatchCell);
      cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cell, cell);
      cairo_t* t = cairo_create(tile);
      if (state_.BkMode == kOpaque) {
        SetColor(t, state_.BkColor);
        cairo_paint(t);
      }
      SetColor(t, brush.Color);
      cairo_set_line_width(t, std::max(1.0, std::round(s)));
      const double c = cell, mid = std::floor(cell / 2.0) + 0.5 * std::max(1.0, std::round(s));
      const uint32_t h = brush.Hatch;
      if (h == 0 || h == 4) cairo_move_to(t, 0, mid), cairo_line_to(t, c, mid);
      if (h == 1 || h == 4) cairo_move_to(t, mid, 0), cairo_line_to(t, mid, c);
      if (h == 2 || h == 5) {
        for (int k = -1; k <= 1; ++k) cairo_move_to(t, k * c, 0), cairo_line_to(t, k * c + c, c);
      }
      if (h == 3 || h == 5) {
        for (int k = -1; k <= 1; ++k) cairo_move_to(t, k * c, c), cairo_line_to(t, k * c + c, 0);
      }
      cairo_stroke(t);
      cairo_destroy(t);
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
      const TPointD origin = BrushOrigin();
      cairo_matrix_t m;
      cairo_matrix_init_translate(&m, -origin.X, -origin.Y);
      cairo_pattern_set_matrix(pattern, &m);
      cairo_set_source(cr_, pattern);
      cairo_pattern_destroy(pattern);
      cairo_surface_destroy(tile);
      return true;
    }
    case kBsPattern:
    case kBsDibPattern:
    case kBsDibPatternPt: {
      if (!brush.Pattern || brush.Pattern->Empty()) {
        SetColor(cr_, brush.Color);
        return true;
      }
      const TBitmap& b = *brush.Pattern;
      cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.Width(), b.Height());
      if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return false;
      }
      unsigned char* px = cairo_image_surface_get_data(tile);
      const int stride = cairo_image_surface_get_stride(tile);
      for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.ScanLine(y);
        uint8_t* out = px + static_cast<size_t>(y) * stride;
        for (int x = 0; x < b.Width(); ++x) {
          TColor c = RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
          if (brush.Monochrome) c = (c & 0xFFFFFF) == 0 ? state_.TextColor : state_.BkColor;
          out[x * 4] = GetBValue(c), out[x * 4 + 1] = GetGValue(c), out[x * 4 + 2] = GetRValue(c);
          out[x * 4 + 3] = 0xFF;
        }
      }
      cairo_surface_mark_dirty(tile);
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
      cairo_matrix_t m;
      const double s = ScreenScale();
      const TPointD origin = BrushOrigin();
      cairo_matrix_init_scale(&m, 1 / s, 1 / s);
      cairo_matrix_translate(&m, -origin.X, -origin.Y);
      cairo_pattern_set_matrix(pattern, &m);
      cairo_set_source(cr_, pattern);
      cairo_pattern_destroy(pattern);
      cairo_surface_destroy(tile);
      return true;
    }
    default:
      SetColor(cr_, brush.Color);
      return true;
  }
}

void TMetaDC::ApplyFill(const TGdiObjectPtr& brush) {
  if (!brush || !SetBrushSource(brush->Brush)) return;
  cairo_set_fill_rule(
      cr_, state_.PolyFillMode == kWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill_preserve(cr_);
}

void TMetaDC::ApplyStroke() {
  if (!SetPenSource()) return;
  cairo_stroke_preserve(cr_);
}

void TMetaDC::Finish(bool fill, bool stroke) {
  if (in_path_) return;
  if (state_.Rop2 != kR2CopyPen && state_.Rop2 >= 1 && state_.Rop2 <= 16) {
    FinishMixed(fill, stroke);
  } else {
    if (fill) ApplyFill(state_.Brush);
    if (stroke) ApplyStroke();
  }
  cairo_new_path(cr_);
}

// ---- Shapes ----------------------------------------------------------------------------------

void TMetaDC::Figure(const std::vector<TPointD>& points, bool close) {
  bool first = true;
  for (const TPointD& p : points) {
    const TPointD d = Map(p.X, p.Y);
    if (!Finite(d.X) || !Finite(d.Y)) continue;
    if (first) {
      cairo_move_to(cr_, d.X, d.Y);
      first = false;
    } else {
      cairo_line_to(cr_, d.X, d.Y);
    }
  }
  if (close && !first) cairo_close_path(cr_);
}

void TMetaDC::MoveTo(double x, double y) {
  state_.Current = {x, y};
  if (in_path_) {
    const TPointD d = Map(x, y);
    if (Finite(d.X) && Finite(d.Y)) cairo_move_to(cr_, d.X, d.Y);
  }
}

void TMetaDC::LineTo(double x, double y) {
  if (in_path_) {
    if (!cairo_has_current_point(cr_)) MoveTo(state_.Current.X, state_.Current.Y);
    const TPointD d = Map(x, y);
    if (Finite(d.X) && Finite(d.Y)) cairo_line_to(cr_, d.X, d.Y);
  } else {
    cairo_new_path(cr_);
    Figure({state_.Current, {x, y}}, false);
    Finish(false, true);
  }
  state_.Current = {x, y};
}

void TMetaDC::Polyline(const std::vector<TPointD>& points) {
  if (!in_path_) cairo_new_path(cr_);
  Figure(points, false);
  Finish(false, true);
}

void TMetaDC::PolylineTo(const std::vector<TPointD>& points) {
  if (points.empty()) return;
  if (in_path_) {
    if (!cairo_has_current_point(cr_)) MoveTo(state_.Current.X, state_.Current.Y);
    for (const TPointD& p : points) {
      const TPointD d = Map(p.X, p.Y);
      if (Finite(d.X) && Finite(d.Y)) cairo_line_to(cr_, d.X, d.Y);
    }
  } else {
    std::vector<TPointD> all{state_.Current};
    all.insert(all.end(), points.begin(), points.end());
    Polyline(all);
  }
  state_.Current = points.back();
}

void TMetaDC::Polygon(const std::vector<TPointD>& points) {
  if (!in_path_) cairo_new_path(cr_);
  Figure(points, true);
  Finish(true, true);
}

void TMetaDC::PolyPolygon(const std::vector<std::vector<TPointD>>& polygons) {
  if (!in_path_) cairo_new_path(cr_);
  for (const auto& polygon : polygons) Figure(polygon, true);
  Finish(true, true);
}

void TMetaDC::PolyPolyline(const std::vector<std::vector<TPointD>>& polylines) {
  if (!in_path_) cairo_new_path(cr_);
  for (const auto& polyline : polylines) Figure(polyline, false);
  Finish(false, true);
}

void TMetaDC::AppendBeziers(const std::vector<TPointD>& points, bool from_current) {
  size_t i = 0;
  if (!from_current) {
    if (points.empty()) return;
    const TPointD d = Map(points[0].X, points[0].Y);
    cairo_move_to(cr_, d.X, d.Y);
    i = 1;
  } else if (!cairo_has_current_point(cr_)) {
    const TPointD d = Map(state_.Current.X, state_.Current.Y);
    cairo_move_to(cr_, d.X, d.Y);
  }
  for (; i + 3 <= points.size(); i += 3) {
    const TPointD a = Map(points[i].X, points[i].Y);
    const TPointD b = Map(points[i + 1].X, points[i + 1].Y);
    const TPointD c = Map(points[i + 2].X, points[i + 2].Y);
    if (!Finite(a.X) || !Finite(a.Y) || !Finite(b.X) || !Finite(b.Y) || !Finite(c.X) ||
        !Finite(c.Y))
      continue;
    cairo_curve_to(cr_, a.X, a.Y, b.X, b.Y, c.X, c.Y);
  }
}

void TMetaDC::PolyBezier(const std::vector<TPointD>& points) {
  if (!in_path_) cairo_new_path(cr_);
  AppendBeziers(points, false);
  Finish(false, true);
}

void TMetaDC::PolyBezierTo(const std::vector<TPointD>& points) {
  if (points.empty()) return;
  if (!in_path_) cairo_new_path(cr_);
  AppendBeziers(points, true);
  Finish(false, true);
  state_.Current = points.back();
}

void TMetaDC::AppendRectangle(double l, double t, double r, double b) {
  Figure({{l, t}, {r, t}, {r, b}, {l, b}}, true);
}

void TMetaDC::Rectangle(double l, double t, double r, double b) {
  if (!in_path_) cairo_new_path(cr_);
  AppendRectangle(l, t, r, b);
  Finish(true, true);
}

void TMetaDC::AppendEllipse(double l, double t, double r, double b) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  constexpr double k = 0.5522847498;
  const std::vector<TPointD> pts = {{cx + rx, cy}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry},
                                    {cx, cy + ry}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry},
                                    {cx - rx, cy}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry},
                                    {cx, cy - ry}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry},
                                    {cx + rx, cy}};
  AppendBeziers(pts, false);
  cairo_close_path(cr_);
}

void TMetaDC::Ellipse(double l, double t, double r, double b) {
  if (!in_path_) cairo_new_path(cr_);
  AppendEllipse(l, t, r, b);
  Finish(true, true);
}

void TMetaDC::RoundRect(double l, double t, double r, double b, double w, double h) {
  if (!in_path_) cairo_new_path(cr_);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const double rx = std::min(std::fabs(w) / 2, (r - l) / 2);
  const double ry = std::min(std::fabs(h) / 2, (b - t) / 2);
  constexpr double k = 0.5522847498;
  const std::vector<TPointD> pts = {{l + rx, t},          {r - rx, t},          {r - rx, t},
                                    {r - rx, t},  // straight top edge
                                    {r - rx + k * rx, t}, {r, t + ry - k * ry}, {r, t + ry},
                                    {r, b - ry},          {r, b - ry},          {r, b - ry},
                                    {r, b - ry + k * ry}, {r - rx + k * rx, b}, {r - rx, b},
                                    {l + rx, b},          {l + rx, b},          {l + rx, b},
                                    {l + rx - k * rx, b}, {l, b - ry + k * ry}, {l, b - ry},
                                    {l, t + ry},          {l, t + ry},          {l, t + ry},
                                    {l, t + ry - k * ry}, {l + rx - k * rx, t}, {l + rx, t}};
  AppendBeziers(pts, false);
  cairo_close_path(cr_);
  Finish(true, true);
}

void TMetaDC::Arc(TArcKind kind, double l, double t, double r, double b, double xs, double ys,
                  double xe, double ye) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2,
               ry = std::fabs(b - t) / 2;
  if (rx <= 0 || ry <= 0) return;
  double a0 = std::atan2((ys - cy) / ry, (xs - cx) / rx);
  double a1 = std::atan2((ye - cy) / ry, (xe - cx) / rx);
  // Counter-clockwise as seen on the device: with y pointing down on the bitmap that is a
  // decreasing angle when logical y points down too.
  const TXForm m = Transform();
  const bool y_down = (m.M11 * m.M22 - m.M12 * m.M21) > 0;
  const bool decreasing = y_down != state_.Clockwise;
  constexpr double kTwoPi = 2 * std::numbers::pi;
  double sweep = decreasing ? a0 - a1 : a1 - a0;
  while (sweep <= 0) sweep += kTwoPi;
  if (sweep > kTwoPi) sweep = kTwoPi;
  const int steps = std::clamp(static_cast<int>(sweep / kTwoPi * 256), 8, 256);
  std::vector<TPointD> pts;
  for (int i = 0; i <= steps; ++i) {
    const double a = a0 + (decreasing ? -1 : 1) * sweep * i / steps;
    pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  if (!in_path_) cairo_new_path(cr_);
  switch (kind) {
    case TArcKind::akArc:
      Figure(pts, false);
      Finish(false, true);
      break;
    case TArcKind::akArcTo: {
      pts.insert(pts.begin(), state_.Current);
      if (in_path_) {
        for (const TPointD& p : pts) {
          const TPointD d = Map(p.X, p.Y);
          if (cairo_has_current_point(cr_))
            cairo_line_to(cr_, d.X, d.Y);
          else
            cairo_move_to(cr_, d.X, d.Y);
        }
      } else {
        Figure(pts, false);
        Finish(false, true);
      }
      state_.Current = pts.back();
      break;
    }
    case TArcKind::akChord:
      Figure(pts, true);
      Finish(true, true);
      break;
    case TArcKind::akPie:
      pts.insert(pts.begin(), TPointD{cx, cy});
      Figure(pts, true);
      Finish(true, true);
      break;
  }
}

void TMetaDC::SetPixel(double x, double y, TColor color) {
  const TPointD d = Map(x, y);
  if (!Finite(d.X) || !Finite(d.Y)) return;
  const double s = std::max(1.0, DeviceScale());
  cairo_new_path(cr_);
  cairo_rectangle(cr_, std::floor(d.X), std::floor(d.Y), s, s);
  SetColor(cr_, color);
  cairo_fill(cr_);
}

void TMetaDC::FillDeviceRects(const std::vector<TPointD>& corners, const TGdiObjectPtr& brush) {
  cairo_new_path(cr_);
  for (size_t i = 0; i + 1 < corners.size(); i += 2) {
    const TPointD a = {corners[i].X * device_.M11 + corners[i].Y * device_.M21 + device_.Dx,
                       corners[i].X * device_.M12 + corners[i].Y * device_.M22 + device_.Dy};
    const TPointD b = {
        corners[i + 1].X * device_.M11 + corners[i + 1].Y * device_.M21 + device_.Dx,
        corners[i + 1].X * device_.M12 + corners[i + 1].Y * device_.M22 + device_.Dy};
    if (!Finite(a.X) || !Finite(a.Y) || !Finite(b.X) || !Finite(b.Y)) continue;
    cairo_rectangle(cr_, a.X, a.Y, b.X - a.X, b.Y - a.Y);
  }
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  if (brush && SetBrushSource(brush->Brush)) cairo_fill(cr_);
  cairo_new_path(cr_);
}

// ---- Paths -----------------------------------------------------------------------------------

void TMetaDC::BeginPath() {
  cairo_new_path(cr_);
  in_path_ = true;
}

void TMetaDC::EndPath() {
  if (!in_path_) return;
  in_path_ = false;
  widened_ = false;
  if (path_) cairo_path_destroy(path_);
  path_ = cairo_copy_path(cr_);
  cairo_new_path(cr_);
}

void TMetaDC::AbortPath() {
  in_path_ = false;
  cairo_new_path(cr_);
  if (path_) cairo_path_destroy(path_);
  path_ = nullptr;
  widened_ = false;
}

void TMetaDC::CloseFigure() {
  if (in_path_ && cairo_has_current_point(cr_)) cairo_close_path(cr_);
}

void TMetaDC::WidenPath() {
  if (!path_ || in_path_) return;
  if (!SetPenSource()) return;  // a null pen widens nothing
  widen_ = StrokeStyleOf(cr_);
  widened_ = true;
}

void TMetaDC::StrokeWidened() {
  // The outline of the band the widening pen covers is what lies within half the current
  // pen's width of the band's edge: the band widened by the pen, less the band narrowed by
  // it.
  cairo_push_group(cr_);
  if (SetPenSource()) {
    const double pen = cairo_get_line_width(cr_);
    SetStrokeStyle(cr_, widen_, widen_.Width + pen);
    cairo_stroke_preserve(cr_);
    if (widen_.Width > pen) {
      cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
      SetStrokeStyle(cr_, widen_, widen_.Width - pen);
      cairo_stroke_preserve(cr_);
    }
  }
  cairo_pop_group_to_source(cr_);
  cairo_paint(cr_);
}

void TMetaDC::FillPath() {
  if (!path_ || in_path_) return;
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  if (widened_) {
    // The widened path is the area the pen covers: stroked with the pen's geometry in the
    // brush's colour.
    if (state_.Brush && SetBrushSource(state_.Brush->Brush)) {
      SetStrokeStyle(cr_, widen_, widen_.Width);
      cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
  } else {
    Finish(true, false);
  }
  cairo_path_destroy(path_);
  path_ = nullptr;
  widened_ = false;
}

void TMetaDC::StrokePath() {
  if (!path_ || in_path_) return;
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  if (widened_) {
    StrokeWidened();
    cairo_new_path(cr_);
  } else {
    Finish(false, true);
  }
  cairo_path_destroy(path_);
  path_ = nullptr;
  widened_ = false;
}

void TMetaDC::StrokeAndFillPath() {
  if (!path_ || in_path_) return;
  if (widened_) {
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    if (state_.Brush && SetBrushSource(state_.Brush->Brush)) {
      SetStrokeStyle(cr_, widen_, widen_.Width);
      cairo_stroke_preserve(cr_);
    }
    StrokeWidened();
    cairo_new_path(cr_);
  } else {
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    Finish(true, true);
  }
  cairo_path_destroy(path_);
  path_ = nullptr;
  widened_ = false;
}

void TMetaDC::ClipWithPath(int mode) {
  const cairo_fill_rule_t rule =
      state_.PolyFillMode == kWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
  const TRegionPtr shape = PathRegion(rule, widened_ ? &widen_ : nullptr);
  cairo_new_path(cr_);
  CombineClip(shape, mode);
}

void TMetaDC::SelectClipPath(int mode) {
  if (!path_ || in_path_) return;
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  ClipWithPath(mode);
  cairo_path_destroy(path_);
  path_ = nullptr;
  widened_ = false;
}

// ---- Clipping --------------------------------------------------------------------------------

namespace {

// Keeps the path under construction across an operation that needs Cairo's current path.
class TPathKeeper {
 public:
  explicit TPathKeeper(cairo_t* cr) : cr_(cr), path_(cairo_copy_path(cr)) { cairo_new_path(cr); }
  ~TPathKeeper() {
    cairo_new_path(cr_);
    if (path_->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr_, path_);
    cairo_path_destroy(path_);
  }
  TPathKeeper(const TPathKeeper&) = delete;
  TPathKeeper& operator=(const TPathKeeper&) = delete;

 private:
  cairo_t* cr_;
  cairo_path_t* path_;
};

}  // namespace

TRegionPtr TMetaDC::PathRegion(cairo_fill_rule_t rule, const TStrokeStyle* stroke) const {
  TRegionPtr region = OwnRegion(cairo_region_create());
  double x1, y1, x2, y2;
  if (stroke) {
    SetStrokeStyle(cr_, *stroke, stroke->Width);
    cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
  } else {
    cairo_set_fill_rule(cr_, rule);
    cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
  }
  // Only the part on the bitmap is drawn into a mask, without antialiasing so that each
  // pixel is in or out; its runs of covered pixels, row by row, make the region.
  const int left = std::clamp(static_cast<int>(std::floor(x1)), 0, width_);
  const int top = std::clamp(static_cast<int>(std::floor(y1)), 0, height_);
  const int right = std::clamp(static_cast<int>(std::ceil(x2)), 0, width_);
  const int bottom = std::clamp(static_cast<int>(std::ceil(y2)), 0, height_);
  if (right <= left || bottom <= top) return region;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, right - left, bottom - top);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return region;
  }
  cairo_t* m = cairo_create(mask);
  cairo_translate(m, -left, -top);
  cairo_path_t* path = cairo_copy_path(cr_);
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(m, path);
  cairo_path_destroy(path);
  cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
  if (stroke) {
    SetStrokeStyle(m, *stroke, stroke->Width);
    cairo_stroke(m);
  } else {
    cairo_set_fill_rule(m, rule);
    cairo_fill(m);
  }
  cairo_destroy(m);
  cairo_surface_flush(mask);
  const unsigned char* px = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  std::vector<cairo_rectangle_int_t> runs;
  for (int y = 0; y < bottom - top; ++y) {
    const unsigned char* row = px + static_cast<size_t>(y) * stride;
    for (int x = 0; x < right - left;) {
      if (row[x] < 128) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < right - left && row[x] >= 128) ++x;
      runs.push_back({left + start, top + y, x - start, 1});
    }
  }
  cairo_surface_destroy(mask);
  if (!runs.empty()) {
    region = OwnRegion(cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size())));
  }
  return region;
}

TRegionPtr TMetaDC::DeviceRectsRegion(const std::vector<TPointD>& corners) const {
  const auto map = [&](const TPointD& p) {
    return TPointD{p.X * device_.M11 + p.Y * device_.M21 + device_.Dx,
                   p.X * device_.M12 + p.Y * device_.M22 + device_.Dy};
  };
  if (device_.M12 == 0 && device_.M21 == 0) {
    TRegionPtr region = OwnRegion(cairo_region_create());
    for (size_t i = 0; i + 1 < corners.size(); i += 2) {
      const cairo_rectangle_int_t r = PixelRect(map(corners[i]), map(corners[i + 1]));
      cairo_region_union_rectangle(region.get(), &r);
    }
    return region;
  }
  TPathKeeper keep(cr_);
  for (size_t i = 0; i + 1 < corners.size(); i += 2) {
    const TPointD a = map(corners[i]), b = map(corners[i + 1]);
    if (!Finite(a.X) || !Finite(a.Y) || !Finite(b.X) || !Finite(b.Y)) continue;
    cairo_rectangle(cr_, a.X, a.Y, b.X - a.X, b.Y - a.Y);
  }
  return PathRegion(CAIRO_FILL_RULE_WINDING, nullptr);
}

TRegionPtr TMetaDC::LogicalRectRegion(double l, double t, double r, double b) {
  const TXForm m = Transform();
  if (m.M12 == 0 && m.M21 == 0) {
    TRegionPtr region = OwnRegion(cairo_region_create());
    const cairo_rectangle_int_t rect = PixelRect(Map(l, t), Map(r, b));
    cairo_region_union_rectangle(region.get(), &rect);
    return region;
  }
  // Turned by the world transform: the rectangle's pixels.
  TPathKeeper keep(cr_);
  AppendRectangle(l, t, r, b);
  return PathRegion(CAIRO_FILL_RULE_WINDING, nullptr);
}

void TMetaDC::CombineClip(const TRegionPtr& shape, int mode) {
  const TRegionPtr& current = state_.Clip ? state_.Clip : base_clip_;
  TRegionPtr result = OwnRegion(cairo_region_copy(current.get()));
  switch (mode) {
    case kRgnAnd:
      cairo_region_intersect(result.get(), shape.get());
      break;
    case kRgnOr:
      cairo_region_union(result.get(), shape.get());
      break;
    case kRgnXor:
      cairo_region_xor(result.get(), shape.get());
      break;
    case kRgnDiff:
      cairo_region_subtract(result.get(), shape.get());
      break;
    case kRgnCopy:
      result = OwnRegion(cairo_region_copy(shape.get()));
      break;
    default:
      return;
  }
  cairo_region_intersect(result.get(), base_clip_.get());
  state_.Clip = std::move(result);
  ApplyClip();
}

void TMetaDC::ApplyClip() {
  TPathKeeper keep(cr_);
  cairo_reset_clip(cr_);
  const cairo_region_t* clip = (state_.Clip ? state_.Clip : base_clip_).get();
  const int count = cairo_region_num_rectangles(clip);
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip, i, &r);
    cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  }
  // An empty path clips everything away.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
}

void TMetaDC::IntersectClipRect(double l, double t, double r, double b) {
  CombineClip(LogicalRectRegion(l, t, r, b), kRgnAnd);
}

void TMetaDC::ExcludeClipRect(double l, double t, double r, double b) {
  CombineClip(LogicalRectRegion(l, t, r, b), kRgnDiff);
}

void TMetaDC::SelectClipRegion(const std::vector<TPointD>& corners, int mode) {
  if (corners.empty()) {
    if (mode == kRgnCopy) ResetClip();
    return;
  }
  CombineClip(DeviceRectsRegion(corners), mode);
}

void TMetaDC::ResetClip() {
  state_.Clip = nullptr;
  ApplyClip();
}

}  // namespace lumo::metafile
