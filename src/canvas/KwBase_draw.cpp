// TBaseReport drawing settings: pens with their width rules, brushes, the background
// colour, the destination filter, and the line buffer that merges collinear horizontal and
// vertical lines and draws them once at the page end.
#include <algorithm>
#include <cmath>

#include "canvas/KwBase.h"

namespace lumo {

namespace {

constexpr double kLineTolerance = 0.0001;

}  // namespace

int TBaseReport::PenPixels(int width) const {
  if (width >= 0) return width;
  const double w = -static_cast<double>(width);
  int pixels = 0;
  if (width >= -10000) {
    pixels = RoundHalfToEven(zoom_ * (w / 100.0 * xdpi_ * scale_x_) / 10000.0);
  } else {
    pixels = RoundHalfToEven(zoom_ * scale_x_ * ((w - 10000.0) / 10000.0 * xdpi_) / 10000.0);
  }
  return pixels == 0 ? 1 : pixels;
}

void TBaseReport::SetPen(TColor color, TPenStyle style, int width, TPenMode mode) {
  TPen& pen = canvas_.Pen();
  pen.SetColor(color);
  pen.SetMode(mode);
  pen.SetWidth(PenPixels(width));
  pen.SetStyle(style);
}

std::unique_ptr<TPen> TBaseReport::NewPen(TColor color, TPenStyle style, int width,
                                          TPenMode mode) const {
  auto pen = std::make_unique<TPen>();
  pen->SetColor(color);
  pen->SetStyle(style);
  pen->SetMode(mode);
  int pixels = width;
  if (width < 0) {
    const double w = -static_cast<double>(width);
    pixels = std::max(1, RoundHalfToEven(w * xdpi_ * scale_x_ * zoom_ / 1000000.0));
  }
  pen->SetWidth(pixels);
  return pen;
}

void TBaseReport::SetBrush(TColor color, TBrushStyle style, TBitmap* bitmap) {
  TBrush& brush = canvas_.Brush();
  brush.SetColor(color);
  brush.SetStyle(style);
  if (bitmap) brush.SetBitmap(bitmap);
}

void TBaseReport::SetBKColor(TColor color) {
  CheckPrinting();
  canvas_.SetBKColor(color);
}

TColor TBaseReport::BKColor() {
  CheckPrinting();
  return canvas_.BKColor();
}

void TBaseReport::AllowPreviewOnly() {
  destination_filter_ = (destination_filter_ & ~1u) | 2u;
}

void TBaseReport::AllowPrinterOnly() {
  destination_filter_ = (destination_filter_ & ~2u) | 1u;
}

void TBaseReport::AllowAll() {
  destination_filter_ |= 3u;
}

// ---- Line buffer ------------------------------------------------------------------------

void TBaseReport::SetLastPenPos(double x, double y) {
  last_pen_x_ = x + OriginX();
  last_pen_y_ = y + OriginY();
}

bool TBaseReport::BufferLine(double x, double y) {
  x += OriginX();
  y += OriginY();
  bool buffered = false;
  if (!no_buffer_line_) {
    const bool x_differs = x != last_pen_x_;
    const bool y_differs = y != last_pen_y_;
    if (!(x_differs && y_differs)) {
      if (x_differs) {
        AddLine(horz_lines_, std::min(x, last_pen_x_), std::max(x, last_pen_x_), y);
      } else {
        AddLine(vert_lines_, std::min(y, last_pen_y_), std::max(y, last_pen_y_), x);
      }
      buffered = true;
    }
  }
  last_pen_x_ = x;
  last_pen_y_ = y;
  return buffered;
}

void TBaseReport::AddLine(std::vector<TLineList>& list, double low, double high, double at) {
  const TPen& pen = canvas_.Pen();
  const auto mode = static_cast<uint8_t>(pen.Mode());
  const auto style = static_cast<uint8_t>(pen.Style());
  auto within = [](double v, const TLineList& e) {
    return e.LowEnd - kLineTolerance <= v && v <= e.HighEnd + kLineTolerance;
  };
  for (size_t i = list.size(); i-- > 0;) {
    const TLineList& e = list[i];
    if (std::fabs(at - e.LineAt) > kLineTolerance || e.PenColor != pen.Color() ||
        e.PenMode != mode || e.PenStyle != style || e.PenWidth != pen.Width()) {
      continue;
    }
    const bool low_in = within(low, e);
    const bool high_in = within(high, e);
    if (low_in && high_in) return;
    if (low_in) {
      low = e.LowEnd;
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
    } else if (high_in) {
      high = e.HighEnd;
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
    } else if (low < e.LowEnd && e.HighEnd < high) {
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  list.push_back({low, high, at, pen.Color(), mode, style, pen.Width()});
}

void TBaseReport::FlushLineBuffer() {
  if (vert_lines_.empty() && horz_lines_.empty()) return;
  TPen saved_pen;
  saved_pen.Assign(&canvas_.Pen());
  const bool saved_no_buffer = no_buffer_line_;
  std::vector<TLineList> vertical;
  std::vector<TLineList> horizontal;
  vertical.swap(vert_lines_);
  horizontal.swap(horz_lines_);
  no_buffer_line_ = true;
  flushing_lines_ = true;
  auto use_pen = [this](const TLineList& e) {
    TPen& pen = canvas_.Pen();
    pen.SetColor(e.PenColor);
    pen.SetMode(static_cast<TPenMode>(e.PenMode));
    pen.SetStyle(static_cast<TPenStyle>(e.PenStyle));
    pen.SetWidth(e.PenWidth);
  };
  try {
    const double ox = OriginX();
    const double oy = OriginY();
    for (const TLineList& e : vertical) {
      use_pen(e);
      MoveTo(e.LineAt - ox, e.LowEnd - oy);
      LineTo(e.LineAt - ox, e.HighEnd - oy);
    }
    for (const TLineList& e : horizontal) {
      use_pen(e);
      MoveTo(e.LowEnd - ox, e.LineAt - oy);
      LineTo(e.HighEnd - ox, e.LineAt - oy);
    }
  } catch (...) {
    flushing_lines_ = false;
    no_buffer_line_ = saved_no_buffer;
    canvas_.Pen().Assign(&saved_pen);
    throw;
  }
  flushing_lines_ = false;
  no_buffer_line_ = saved_no_buffer;
  canvas_.Pen().Assign(&saved_pen);
}

}  // namespace lumo
