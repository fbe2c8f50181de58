// Bitmaps and raster operations of the metafile player: a source bitmap stretched into a
// logical rectangle (StretchDIBits, BitBlt, SetDIBitsToDevice) and pattern fills (PatBlt),
// combined with the destination by the common ternary raster operations.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo::metafile {

namespace {

enum : uint32_t {
  kSrcCopy = 0x00CC0020,
  kSrcPaint = 0x00EE0086,
  kSrcAnd = 0x008800C6,
  kSrcInvert = 0x00660046,
  kSrcErase = 0x00440328,
  kNotSrcCopy = 0x00330008,
  kNotSrcErase = 0x001100A6,
  kMergePaint = 0x00BB0226,
  kPatCopy = 0x00F00021,
  kPatInvert = 0x005A0049,
  kDstInvert = 0x00550009,
  kBlackness = 0x00000042,
  kWhiteness = 0x00FF0062,
  kDstCopy = 0x00AA0029,
};

// One byte of the result of a raster operation on source and destination.
uint8_t Combine(uint32_t rop, uint8_t s, uint8_t d) {
  switch (rop) {
    case kSrcPaint:
      return s | d;
    case kSrcAnd:
      return s & d;
    case kSrcInvert:
    case kPatInvert:
      return s ^ d;
    case kSrcErase:
      return s & static_cast<uint8_t>(~d);
    case kNotSrcCopy:
      return static_cast<uint8_t>(~s);
    case kNotSrcErase:
      return static_cast<uint8_t>(~(s | d));
    case kMergePaint:
      return static_cast<uint8_t>(~s) | d;
    case kDstInvert:
      return static_cast<uint8_t>(~d);
    case kBlackness:
      return 0;
    case kWhiteness:
      return 0xFF;
    default:
      return s;
  }
}

// One byte of a binary raster operation (the mix mode of pens and brushes) on the pen's
// or brush's colour and the destination.
uint8_t Mix(uint32_t mode, uint8_t p, uint8_t d) {
  switch (mode) {
    case 1:
      return 0;  // R2_BLACK
    case 2:
      return static_cast<uint8_t>(~(p | d));  // R2_NOTMERGEPEN
    case 3:
      return d & static_cast<uint8_t>(~p);  // R2_MASKNOTPEN
    case 4:
      return static_cast<uint8_t>(~p);  // R2_NOTCOPYPEN
    case 5:
      return p & static_cast<uint8_t>(~d);  // R2_MASKPENNOT
    case 6:
      return static_cast<uint8_t>(~d);  // R2_NOT
    case 7:
      return p ^ d;  // R2_XORPEN
    case 8:
      return static_cast<uint8_t>(~(p & d));  // R2_NOTMASKPEN
    case 9:
      return p & d;  // R2_MASKPEN
    case 10:
      return static_cast<uint8_t>(~(p ^ d));  // R2_NOTXORPEN
    case 11:
      return d;  // R2_NOP
    case 12:
      return d | static_cast<uint8_t>(~p);  // R2_MERGENOTPEN
    case 14:
      return p | static_cast<uint8_t>(~d);  // R2_MERGEPENNOT
    case 15:
      return p | d;  // R2_MERGEPEN
    case 16:
      return 0xFF;  // R2_WHITE
    default:
      return p;  // R2_COPYPEN
  }
}

// A clear layer over the bitmap pixels of a box (cut to the bitmap), drawn on in bitmap
// coordinates.
struct TLayer {
  cairo_surface_t* Surface = nullptr;
  cairo_t* Cairo = nullptr;
  int Left = 0, Top = 0;
  TLayer(cairo_t* cr, double x1, double y1, double x2, double y2) {
    cairo_surface_t* target = cairo_get_target(cr);
    const double w = cairo_image_surface_get_width(target);
    const double h = cairo_image_surface_get_height(target);
    if (!(x1 < x2 && y1 < y2)) return;  // also when not a number
    x1 = std::clamp(std::floor(x1) - 1, 0.0, w), x2 = std::clamp(std::ceil(x2) + 1, 0.0, w);
    y1 = std::clamp(std::floor(y1) - 1, 0.0, h), y2 = std::clamp(std::ceil(y2) + 1, 0.0, h);
    if (x2 <= x1 || y2 <= y1) return;
    Left = static_cast<int>(x1), Top = static_cast<int>(y1);
    Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(x2 - x1),
                                         static_cast<int>(y2 - y1));
    Cairo = cairo_create(Surface);
    cairo_translate(Cairo, -x1, -y1);
  }
  ~TLayer() {
    if (Cairo) cairo_destroy(Cairo);
    if (Surface) cairo_surface_destroy(Surface);
  }
  TLayer(const TLayer&) = delete;
  TLayer& operator=(const TLayer&) = delete;
  bool Ready() const {
    return Surface && cairo_surface_status(Surface) == CAIRO_STATUS_SUCCESS &&
           cairo_status(Cairo) == CAIRO_STATUS_SUCCESS;
  }
};

cairo_surface_t* SurfaceOf(const TBitmap& bitmap) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.Width(), bitmap.Height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  unsigned char* px = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    uint8_t* out = px + static_cast<size_t>(y) * stride;
    for (int x = 0; x < bitmap.Width(); ++x) {
      const unsigned a = bitmap.HasAlpha() ? row[x * 4 + 3] : 255;
      for (int k = 0; k < 3; ++k) out[x * 4 + k] = static_cast<uint8_t>(row[x * 4 + k] * a / 255);
      out[x * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

void TMetaDC::CombineRaster(cairo_surface_t* layer, int left, int top, uint32_t rop, bool mix) {
  // The layer holds the source (or pattern) where the operation applies; each covered pixel
  // becomes op(source, destination) and the layer is then painted over the destination,
  // so that the clip applies.
  cairo_surface_t* target = cairo_get_target(cr_);
  cairo_surface_flush(target);
  cairo_surface_flush(layer);
  const int w = cairo_image_surface_get_width(layer), h = cairo_image_surface_get_height(layer);
  if (left < 0 || top < 0 || left + w > cairo_image_surface_get_width(target) ||
      top + h > cairo_image_surface_get_height(target))
    return;
  unsigned char* lp = cairo_image_surface_get_data(layer);
  const unsigned char* tp = cairo_image_surface_get_data(target);
  const int ls = cairo_image_surface_get_stride(layer), ts = cairo_image_surface_get_stride(target);
  for (int y = 0; y < h; ++y) {
    uint8_t* l = lp + static_cast<size_t>(y) * ls;
    const uint8_t* t = tp + static_cast<size_t>(y + top) * ts + static_cast<size_t>(left) * 4;
    for (int x = 0; x < w; ++x) {
      const unsigned a = l[x * 4 + 3];
      if (a == 0) continue;
      for (int k = 0; k < 3; ++k) {
        const uint8_t s = static_cast<uint8_t>(std::min(255u, l[x * 4 + k] * 255u / a));
        const uint8_t v = mix ? Mix(rop, s, t[x * 4 + k]) : Combine(rop, s, t[x * 4 + k]);
        l[x * 4 + k] = static_cast<uint8_t>(v * a / 255);
      }
    }
  }
  cairo_surface_mark_dirty(layer);
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  cairo_set_source_surface(cr_, layer, left, top);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void TMetaDC::DrawBitmap(const TBitmap& src, double sx, double sy, double sw, double sh, double x,
                         double y, double w, double h, uint32_t rop) {
  if (rop == kDstCopy || src.Empty() || sw == 0 || sh == 0 || w == 0 || h == 0) return;
  const TPointD p0 = Map(x, y), px = Map(x + w, y), py = Map(x, y + h);
  // Source pixel (u, v) lands at p0 + (u - sx) / sw (px - p0) + (v - sy) / sh (py - p0).
  cairo_matrix_t to_target;
  cairo_matrix_init(&to_target, (px.X - p0.X) / sw, (px.Y - p0.Y) / sw, (py.X - p0.X) / sh,
                    (py.Y - p0.Y) / sh, 0, 0);
  to_target.x0 = p0.X - (to_target.xx * sx + to_target.xy * sy);
  to_target.y0 = p0.Y - (to_target.yx * sx + to_target.yy * sy);
  cairo_matrix_t to_source = to_target;
  if (cairo_matrix_invert(&to_source) != CAIRO_STATUS_SUCCESS) return;
  const double corners[4][2] = {
      {p0.X, p0.Y}, {px.X, px.Y}, {px.X + py.X - p0.X, px.Y + py.Y - p0.Y}, {py.X, py.Y}};
  for (const auto& c : corners) {
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || std::fabs(c[0]) > 1e6 ||
        std::fabs(c[1]) > 1e6)
      return;
  }
  cairo_surface_t* image = SurfaceOf(src);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_pattern_set_matrix(pattern, &to_source);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(
      pattern, state_.StretchMode == kStretchHalftone ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  const auto outline = [&](cairo_t* cr) {
    cairo_new_path(cr);
    cairo_move_to(cr, corners[0][0], corners[0][1]);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr, corners[i][0], corners[i][1]);
    cairo_close_path(cr);
  };
  if (rop == kSrcCopy) {
    cairo_save(cr_);
    outline(cr_);
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    cairo_restore(cr_);
  } else {
    double x1 = corners[0][0], y1 = corners[0][1], x2 = x1, y2 = y1;
    for (const auto& c : corners) {
      x1 = std::min(x1, c[0]), x2 = std::max(x2, c[0]);
      y1 = std::min(y1, c[1]), y2 = std::max(y2, c[1]);
    }
    TLayer layer(cr_, x1, y1, x2, y2);
    if (layer.Ready()) {
      cairo_t* lc = layer.Cairo;
      outline(lc);
      const bool uses_source = rop != kPatCopy && rop != kPatInvert && rop != kDstInvert &&
                               rop != kBlackness && rop != kWhiteness;
      if (uses_source) {
        cairo_set_source(lc, pattern);
      } else if (rop == kPatCopy || rop == kPatInvert) {
        cairo_t* saved = cr_;
        cr_ = lc;
        const bool ok = state_.Brush && SetBrushSource(state_.Brush->Brush);
        cr_ = saved;
        if (!ok) cairo_set_source_rgba(lc, 0, 0, 0, 0);
      } else {
        cairo_set_source_rgb(lc, 0, 0, 0);
      }
      cairo_fill(lc);
      CombineRaster(layer.Surface, layer.Left, layer.Top, rop, false);
    }
  }
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(image);
}

void TMetaDC::PatBlt(double x, double y, double w, double h, uint32_t rop) {
  if (rop == kDstCopy) return;
  if (rop == kPatCopy || rop == kBlackness || rop == kWhiteness) {
    cairo_new_path(cr_);
    Figure({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true);
    if (rop == kPatCopy) {
      if (state_.Brush && SetBrushSource(state_.Brush->Brush)) cairo_fill(cr_);
    } else {
      const double v = rop == kWhiteness ? 1 : 0;
      cairo_set_source_rgb(cr_, v, v, v);
      cairo_fill(cr_);
    }
    cairo_new_path(cr_);
    return;
  }
  TBitmap one(1, 1);
  DrawBitmap(one, 0, 0, 1, 1, x, y, w, h, rop);
}

}  // namespace lumo::metafile

namespace lumo::metafile {

void TMetaDC::FinishMixed(bool fill, bool stroke) {
  // The shape is drawn onto a clear layer over its extents, which is then combined with the
  // bitmap by the mix mode.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (fill) cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
  if (stroke && SetPenSource()) {
    double sx1, sy1, sx2, sy2;
    cairo_stroke_extents(cr_, &sx1, &sy1, &sx2, &sy2);
    if (!fill || x1 >= x2) {
      x1 = sx1, y1 = sy1, x2 = sx2, y2 = sy2;
    } else {
      x1 = std::min(x1, sx1), y1 = std::min(y1, sy1), x2 = std::max(x2, sx2),
      y2 = std::max(y2, sy2);
    }
  }
  TLayer layer(cr_, x1, y1, x2, y2);
  if (!layer.Ready()) return;
  cairo_path_t* path = cairo_copy_path(cr_);
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(layer.Cairo, path);
  cairo_path_destroy(path);
  cairo_t* saved = cr_;
  cr_ = layer.Cairo;
  if (fill) ApplyFill(state_.Brush);
  if (stroke) ApplyStroke();
  cr_ = saved;
  CombineRaster(layer.Surface, layer.Left, layer.Top, static_cast<uint32_t>(state_.Rop2), true);
}

}  // namespace lumo::metafile

namespace lumo::metafile {

void TMetaDC::GradientFill(const std::vector<TGradientVertex>& vertices,
                           const std::vector<std::array<uint32_t, 3>>& shapes, uint32_t mode) {
  const auto at = [&](uint32_t i) -> const TGradientVertex* {
    return i < vertices.size() ? &vertices[i] : nullptr;
  };
  // Shading far outside the bitmap costs time and shows nothing.
  const auto near = [](const TPointD& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::fabs(p.X) < 1e6 && std::fabs(p.Y) < 1e6;
  };
  for (const auto& shape : shapes) {
    cairo_pattern_t* pattern = nullptr;
    cairo_new_path(cr_);
    if (mode == 0 || mode == 1) {
      const TGradientVertex* a = at(shape[0]);
      const TGradientVertex* b = at(shape[1]);
      if (!a || !b) continue;
      Figure({{a->X, a->Y}, {b->X, a->Y}, {b->X, b->Y}, {a->X, b->Y}}, true);
      const TPointD from = Map(a->X, a->Y);
      const TPointD to = mode == 0 ? Map(b->X, a->Y) : Map(a->X, b->Y);
      if (!near(from) || !near(to) || !near(Map(b->X, b->Y))) continue;
      pattern = cairo_pattern_create_linear(from.X, from.Y, to.X, to.Y);
      cairo_pattern_add_color_stop_rgb(pattern, 0, a->R, a->G, a->B);
      cairo_pattern_add_color_stop_rgb(pattern, 1, b->R, b->G, b->B);
    } else if (mode == 2) {
      const TGradientVertex* v[3] = {at(shape[0]), at(shape[1]), at(shape[2])};
      if (!v[0] || !v[1] || !v[2]) continue;
      if (!near(Map(v[0]->X, v[0]->Y)) || !near(Map(v[1]->X, v[1]->Y)) ||
          !near(Map(v[2]->X, v[2]->Y)))
        continue;
      Figure({{v[0]->X, v[0]->Y}, {v[1]->X, v[1]->Y}, {v[2]->X, v[2]->Y}}, true);
      pattern = cairo_pattern_create_mesh();
      cairo_mesh_pattern_begin_patch(pattern);
      for (int i = 0; i < 3; ++i) {
        const TPointD p = Map(v[i]->X, v[i]->Y);
        if (i == 0) {
          cairo_mesh_pattern_move_to(pattern, p.X, p.Y);
        } else {
          cairo_mesh_pattern_line_to(pattern, p.X, p.Y);
        }
      }
      for (int i = 0; i < 3; ++i) {
        cairo_mesh_pattern_set_corner_color_rgb(pattern, i, v[i]->R, v[i]->G, v[i]->B);
      }
      cairo_mesh_pattern_end_patch(pattern);
    } else {
      return;
    }
    if (cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS) {
      cairo_set_source(cr_, pattern);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr_);
    }
    cairo_pattern_destroy(pattern);
    cairo_new_path(cr_);
  }
}

}  // namespace lumo::metafile
