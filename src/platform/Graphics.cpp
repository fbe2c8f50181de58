// The drawing tools TFont, TPen and TBrush.
#include "platform/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace lumo {

int32_t MulDiv(int32_t value, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(value) * numerator;
  const int64_t abs_den = std::llabs(denominator);
  const int64_t abs_product = std::llabs(product);
  int64_t quotient = (abs_product + abs_den / 2) / abs_den;
  if ((product < 0) != (denominator < 0)) quotient = -quotient;
  if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
  return static_cast<int32_t>(quotient);
}

// ---- TGraphicsObject ------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TGraphicsObject, TPersistent, kNoProperties)

void TGraphicsObject::Changed() {
  if (update_count_ > 0) {
    changed_during_update_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

TGraphicsObject::UpdateScope::UpdateScope(TGraphicsObject& object) : object_(object) {
  ++object_.update_count_;
}

TGraphicsObject::UpdateScope::~UpdateScope() {
  if (--object_.update_count_ == 0 && object_.changed_during_update_) {
    object_.changed_during_update_ = false;
    if (object_.OnChange) object_.OnChange(&object_);
  }
}

// ---- TFont ----------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TFont, TGraphicsObject, [](auto& c) {
  c.Prop("Charset", &TFont::Charset, &TFont::SetCharset);
  c.Prop("Color", &TFont::Color, &TFont::SetColor);
  // The size carries the value in stored forms; the height follows from it.
  c.Prop("Height", &TFont::Height, &TFont::SetHeight).NotStored();
  c.Prop("Name", &TFont::Name, &TFont::SetName);
  c.Prop("Orientation", &TFont::Orientation, &TFont::SetOrientation).Default(0);
  c.Prop("Pitch", &TFont::Pitch, &TFont::SetPitch).Default(TFontPitch::fpDefault);
  c.Prop("Size", &TFont::Size, &TFont::SetSize);
  c.Prop("Style", &TFont::Style, &TFont::SetStyle);
})

void TFont::Assign(const TPersistent* source) {
  const auto* font = dynamic_cast<const TFont*>(source);
  if (!font) {
    TPersistent::Assign(source);
    return;
  }
  if (font == this) return;
  UpdateScope scope(*this);
  SetCharset(font->charset_);
  SetColor(font->color_);
  if (pixels_per_inch_ == font->pixels_per_inch_) {
    SetHeight(font->height_);
  } else {
    SetSize(font->Size());
  }
  SetName(font->name_);
  SetOrientation(font->orientation_);
  SetPitch(font->pitch_);
  SetStyle(font->style_);
}

void TFont::AssignTo(TPersistent* dest) const {
  TPersistent::AssignTo(dest);
}

void TFont::SetCharset(TFontCharset value) {
  if (charset_ == value) return;
  charset_ = value;
  Changed();
}

void TFont::SetColor(TColor value) {
  if (color_ == value) return;
  color_ = value;
  Changed();
}

void TFont::SetHeight(int32_t value) {
  if (height_ == value) return;
  height_ = value;
  Changed();
}

void TFont::SetName(const std::string& value) {
  // The platform keeps the old face when given an empty name.
  if (value.empty() || name_ == value) return;
  name_ = value;
  Changed();
}

void TFont::SetOrientation(int32_t value) {
  if (orientation_ == value) return;
  orientation_ = value;
  Changed();
}

void TFont::SetPitch(TFontPitch value) {
  if (pitch_ == value) return;
  pitch_ = value;
  Changed();
}

namespace {

// -value * numerator / denominator, rounded, within +-INT32_MAX (so that negating it again
// stays defined).
int32_t NegatedScaled(int32_t value, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return 0;
  const double scaled = -static_cast<double>(value) * numerator / denominator;
  return static_cast<int32_t>(std::clamp(std::round(scaled), -2147483647.0, 2147483647.0));
}

}  // namespace

int32_t TFont::Size() const {
  return NegatedScaled(height_, 72, pixels_per_inch_);
}

void TFont::SetSize(int32_t value) {
  SetHeight(NegatedScaled(value, pixels_per_inch_, 72));
}

void TFont::SetStyle(TFontStyles value) {
  if (style_ == value) return;
  style_ = value;
  Changed();
}

void TFont::SetPixelsPerInch(int32_t value) {
  if (value > 0) pixels_per_inch_ = value;
}

bool TFont::operator==(const TFont& other) const {
  return charset_ == other.charset_ && color_ == other.color_ && height_ == other.height_ &&
         name_ == other.name_ && orientation_ == other.orientation_ && pitch_ == other.pitch_ &&
         style_ == other.style_ && pixels_per_inch_ == other.pixels_per_inch_;
}

// ---- TPen -----------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TPen, TGraphicsObject, [](auto& c) {
  c.Prop("Color", &TPen::Color, &TPen::SetColor).Default(clBlack);
  c.Prop("Mode", &TPen::Mode, &TPen::SetMode).Default(TPenMode::pmCopy);
  c.Prop("Style", &TPen::Style, &TPen::SetStyle).Default(TPenStyle::psSolid);
  c.Prop("Width", &TPen::Width, &TPen::SetWidth).Default(1);
})

void TPen::Assign(const TPersistent* source) {
  const auto* pen = dynamic_cast<const TPen*>(source);
  if (!pen) {
    TPersistent::Assign(source);
    return;
  }
  if (pen == this) return;
  UpdateScope scope(*this);
  SetColor(pen->color_);
  SetMode(pen->mode_);
  SetStyle(pen->style_);
  SetWidth(pen->width_);
}

void TPen::SetColor(TColor value) {
  if (color_ == value) return;
  color_ = value;
  Changed();
}

void TPen::SetMode(TPenMode value) {
  if (mode_ == value) return;
  mode_ = value;
  Changed();
}

void TPen::SetStyle(TPenStyle value) {
  if (style_ == value) return;
  style_ = value;
  Changed();
}

void TPen::SetWidth(int32_t value) {
  if (value < 0 || width_ == value) return;
  width_ = value;
  Changed();
}

// ---- TBrush ---------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TBrush, TGraphicsObject, [](auto& c) {
  c.Prop("Color", &TBrush::Color, &TBrush::SetColor).Default(clWhite);
  c.Prop("Style", &TBrush::Style, &TBrush::SetStyle).Default(TBrushStyle::bsSolid);
})

void TBrush::Assign(const TPersistent* source) {
  const auto* brush = dynamic_cast<const TBrush*>(source);
  if (!brush) {
    TPersistent::Assign(source);
    return;
  }
  if (brush == this) return;
  UpdateScope scope(*this);
  SetBitmap(brush->bitmap_);
  SetColor(brush->color_);
  SetStyle(brush->style_);
}

void TBrush::SetColor(TColor value) {
  if (color_ == value) return;
  color_ = value;
  Changed();
}

void TBrush::SetStyle(TBrushStyle value) {
  if (style_ == value) return;
  style_ = value;
  Changed();
}

void TBrush::SetBitmap(TBitmap* value) {
  if (bitmap_ == value) return;
  bitmap_ = value;
  Changed();
}

}  // namespace lumo
