// Lines and shapes: the outline pen with its width rule, the fill brush, printing through
// the canvas's pen, brush and shape primitives, and the registration of the drawing group.
#include "components/LmCsDraw.h"

#include <cstdint>

#include "canvas/KwBase.h"

namespace lumo {

LUMO_DEFINE_CLASS(TLumoGraphicBase, TLumoControl, kNoProperties)
LUMO_DEFINE_CLASS(TLumoLine, TLumoGraphicBase, [](auto& c) {
  c.Prop("Color", &TLumoGraphicBase::GetForeColor, &TLumoGraphicBase::SetForeColor)
      .Default(clBlack);
  c.Prop("LineStyle", &TLumoGraphicBase::GetLineStyle, &TLumoGraphicBase::SetLineStyle)
      .Default(TPenStyle::psSolid);
  c.Prop("LineWidth", &TLumoGraphicBase::GetLineWidth, &TLumoGraphicBase::SetLineWidth);
  c.Prop("LineWidthType", &TLumoGraphicBase::GetLineWidthType, &TLumoGraphicBase::SetLineWidthType)
      .Default(TLineWidthType::wtPixels);
  c.Prop("NESW", &TLumoLine::NESW, &TLumoLine::SetNESW).Default(false);
  c.Prop("Cursor", &TLumoControl::Cursor, &TLumoControl::SetCursor).Default(0);
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
})
LUMO_DEFINE_CLASS(TLumoHLine, TLumoLine, kNoProperties)
LUMO_DEFINE_CLASS(TLumoVLine, TLumoLine, kNoProperties)
LUMO_DEFINE_CLASS(TLumoSurface, TLumoGraphicBase, kNoProperties)

namespace {

// The published properties of the closed shapes; the rectangles add the corner radii.
template <class Builder, class Radii>
void DeclareSurface(Builder& c, Radii radii) {
  c.Prop("BorderColor", &TLumoGraphicBase::GetForeColor, &TLumoGraphicBase::SetForeColor)
      .Default(clBlack);
  c.Prop("BorderStyle", &TLumoGraphicBase::GetLineStyle, &TLumoGraphicBase::SetLineStyle)
      .Default(TPenStyle::psSolid);
  c.Prop("BorderWidth", &TLumoGraphicBase::GetLineWidth, &TLumoGraphicBase::SetLineWidth);
  c.Prop("BorderWidthType", &TLumoGraphicBase::GetLineWidthType,
         &TLumoGraphicBase::SetLineWidthType)
      .Default(TLineWidthType::wtPixels);
  c.Prop("FillColor", &TLumoSurface::GetBackColor, &TLumoSurface::SetBackColor).Default(clWhite);
  c.Prop("FillStyle", &TLumoSurface::GetFillStyle, &TLumoSurface::SetFillStyle)
      .Default(TLumoFillStyle::fsSolid);
  radii(c);
  c.Prop("Cursor", &TLumoControl::Cursor, &TLumoControl::SetCursor).Default(0);
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
}

}  // namespace

LUMO_DEFINE_CLASS(TLumoRectangle, TLumoSurface, [](auto& c) {
  DeclareSurface(c, [](auto& r) {
    r.Prop("HRadius", &TLumoRectangle::HRadius, &TLumoRectangle::SetHRadius);
    r.Prop("VRadius", &TLumoRectangle::VRadius, &TLumoRectangle::SetVRadius);
  });
})
LUMO_DEFINE_CLASS(TLumoSquare, TLumoRectangle, kNoProperties)
LUMO_DEFINE_CLASS(TLumoEllipse, TLumoSurface, [](auto& c) { DeclareSurface(c, [](auto&) {}); })
LUMO_DEFINE_CLASS(TLumoCircle, TLumoEllipse, kNoProperties)

// ---- Outline pen -----------------------------------------------------------------------------

TLumoGraphicBase::TLumoGraphicBase(TComponent* owner) : TLumoControl(owner) {
  pen_.SetColor(clBlack);
  pen_.SetStyle(TPenStyle::psSolid);
  pen_.SetMode(TPenMode::pmCopy);
}

void TLumoGraphicBase::SetPenMode(TPenMode mode) {
  pen_.SetMode(mode);
  Invalidate();
}

void TLumoGraphicBase::SetForeColor(TColor color) {
  pen_.SetColor(color);
  Invalidate();
}

void TLumoGraphicBase::SetLineWidth(double width) {
  line_width_ = width;
  ApplyWidthRule();
  Invalidate();
}

void TLumoGraphicBase::SetLineWidthType(TLineWidthType type) {
  line_width_type_ = type;
  ApplyWidthRule();
  Invalidate();
}

void TLumoGraphicBase::SetLineStyle(TPenStyle style) {
  pen_.SetStyle(style);
  Invalidate();
}

void TLumoGraphicBase::ApplyWidthRule() {
  const bool wide = line_width_ > 1.0 || line_width_type_ != TLineWidthType::wtPixels;
  if (wide && pen_.Style() != TPenStyle::psSolid) pen_.SetStyle(TPenStyle::psSolid);
}

int TLumoGraphicBase::PenWidthArgument() const {
  if (line_width_type_ == TLineWidthType::wtPixels) return RoundHalfToEven(line_width_);
  // Ten-thousandths of an inch, offset by 10000 so the canvas tells them from the other
  // negative encoding; kept inside int32 for absurd widths.
  const int64_t tenths = RoundHalfToEven(line_width_ * 10000.0 / kPointsPerInch);
  const int64_t encoded = -tenths - 10000;
  if (encoded < INT32_MIN) return INT32_MIN;
  if (encoded > INT32_MAX) return INT32_MAX;
  return static_cast<int>(encoded);
}

void TLumoGraphicBase::SelectPen(TBaseReport* report) const {
  if (line_width_ != 0) {
    report->SetPen(pen_.Color(), pen_.Style(), PenWidthArgument(), pen_.Mode());
  } else {
    report->SetPen(clBlack, TPenStyle::psClear, 0, TPenMode::pmCopy);
  }
}

// ---- Lines -----------------------------------------------------------------------------------

TLumoLine::TLumoLine(TComponent* owner) : TLumoGraphicBase(owner) {
  SetWidth(1.0);
  SetHeight(1.0);
}

void TLumoLine::SetNESW(bool value) {
  nesw_ = value;
  Invalidate();
}

void TLumoLine::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  SelectPen(report);
  if (nesw_) {
    report->MoveTo(PageLeft(), PageBottom());
    report->LineTo(PageRight(), PageTop());
  } else {
    report->MoveTo(PageLeft(), PageTop());
    report->LineTo(PageRight(), PageBottom());
  }
}

TLumoHLine::TLumoHLine(TComponent* owner) : TLumoLine(owner) {
  SetHeight(0);
}

TLumoVLine::TLumoVLine(TComponent* owner) : TLumoLine(owner) {
  SetWidth(0);
}

// ---- Closed shapes ---------------------------------------------------------------------------

TLumoSurface::TLumoSurface(TComponent* owner) : TLumoGraphicBase(owner) {
  brush_.SetColor(clWhite);
  brush_.SetStyle(TBrushStyle::bsSolid);
  SetForeColor(clBlack);
}

void TLumoSurface::SetBackColor(TColor color) {
  brush_.SetColor(color);
  Invalidate();
}

void TLumoSurface::SetFillStyle(TLumoFillStyle style) {
  if (style > TLumoFillStyle::fsDiagCross) return;
  brush_.SetStyle(static_cast<TBrushStyle>(style));
  Invalidate();
}

TLumoFillStyle TLumoSurface::GetFillStyle() const {
  return static_cast<TLumoFillStyle>(brush_.Style());
}

void TLumoSurface::SelectBrush(TBaseReport* report) const {
  report->SetBrush(brush_.Color(), brush_.Style(), nullptr);
}

TLumoRectangle::TLumoRectangle(TComponent* owner) : TLumoSurface(owner) {
  SetWidth(2.0);
  SetHeight(1.0);
}

void TLumoRectangle::SetHRadius(TLumoUnits value) {
  h_radius_ = value;
  Invalidate();
}

void TLumoRectangle::SetVRadius(TLumoUnits value) {
  v_radius_ = value;
  Invalidate();
}

void TLumoRectangle::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  SelectPen(report);
  SelectBrush(report);
  if (h_radius_ != 0 && v_radius_ != 0) {
    report->RoundRect(PageLeft(), PageTop(), PageRight(), PageBottom(), 2 * h_radius_,
                      2 * v_radius_);
  } else {
    report->Rectangle(PageLeft(), PageTop(), PageRight(), PageBottom());
  }
}

TLumoSquare::TLumoSquare(TComponent* owner) : TLumoRectangle(owner) {
  SetWidth(1.0);
}

TLumoEllipse::TLumoEllipse(TComponent* owner) : TLumoSurface(owner) {
  SetWidth(2.0);
  SetHeight(1.0);
}

void TLumoEllipse::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  SelectPen(report);
  SelectBrush(report);
  report->Ellipse(PageLeft(), PageTop(), PageRight(), PageBottom());
}

TLumoCircle::TLumoCircle(TComponent* owner) : TLumoEllipse(owner) {
  SetWidth(1.0);
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup(
        "Graphics", "Drawing", "LmCsDraw",
        {&TLumoLine::StaticClass(), &TLumoHLine::StaticClass(), &TLumoVLine::StaticClass(),
         &TLumoRectangle::StaticClass(), &TLumoSquare::StaticClass(), &TLumoEllipse::StaticClass(),
         &TLumoCircle::StaticClass()});
  });
  return true;
}();
}  // namespace

}  // namespace lumo
