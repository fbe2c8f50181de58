// TBaseReport fonts: the current font record kept in step with the device canvas font,
// the font stack and slots, and the device-font cache behind SelectDeviceFont.
#include <algorithm>
#include <cmath>

#include "canvas/KwBase.h"
#include "platform/CodePage.h"
#include "platform/FontService.h"

namespace lumo {

namespace {

bool SameDeviceFont(const TSaveFont& a, const TSaveFont& b) {
  return a.Name == b.Name && a.Pitch == b.Pitch && a.Height == b.Height && a.Width == b.Width &&
         a.Bold == b.Bold && a.Underline == b.Underline && a.Italic == b.Italic &&
         a.Strikeout == b.Strikeout && a.Rotation == b.Rotation && a.Superscript == b.Superscript &&
         a.Subscript == b.Subscript && a.CharSet == b.CharSet;
}

}  // namespace

// ---- Change notification ----------------------------------------------------------------

void TBaseReport::AttachCanvasFont() {
  TFont& font = canvas_.Font();
  if (!font.OnChange.target<TFontChangeHook>()) previous_font_change_ = font.OnChange;
  font.OnChange = TFontChangeHook{this};
  font_updates_suspended_ = true;
  font.SetPixelsPerInch(ydpi_);
  SyncCanvasFont();
  font_updates_suspended_ = false;
}

void TBaseReport::SyncCanvasFont() {
  const bool suspended = font_updates_suspended_;
  font_updates_suspended_ = true;
  TFont& font = canvas_.Font();
  font.SetName(font_.Name);
  font.SetColor(font_.Color);
  font.SetPitch(static_cast<TFontPitch>(font_.Pitch <= 2 ? font_.Pitch : 0));
  font.SetCharset(font_.CharSet);
  font.SetHeight(-RoundHalfToEven(ydpi_ * font_.Height * zoom_ / 100.0));
  TFontStyles styles;
  if (font_.Bold) styles.Include(TFontStyle::fsBold);
  if (font_.Italic) styles.Include(TFontStyle::fsItalic);
  if (font_.Underline) styles.Include(TFontStyle::fsUnderline);
  if (font_.Strikeout) styles.Include(TFontStyle::fsStrikeOut);
  font.SetStyle(styles);
  font_updates_suspended_ = suspended;
}

void TBaseReport::DetachCanvasFont() {
  // Without a remembered handler the canvas keeps its own, so the record stays in step.
  if (previous_font_change_) canvas_.Font().OnChange = previous_font_change_;
  previous_font_change_ = nullptr;
}

void TBaseReport::FontChanged() {
  TFont& font = canvas_.Font();
  if (previous_font_change_) previous_font_change_(&font);
  if (font_updates_suspended_) return;
  const std::string name = font.Name().substr(0, TSaveFont::kMaxNameLength);
  if (name != font_.Name) {
    font_.Name = name;
    font_dirty_ = true;
  }
  if (font.Color() != font_.Color) {
    font_.Color = font.Color();
    font_dirty_ = true;
  }
  if (font.Charset() != font_.CharSet) {
    font_.CharSet = font.Charset();
    font_dirty_ = true;
  }
  const auto pitch = static_cast<uint8_t>(font.Pitch());
  if (pitch != font_.Pitch) {
    font_.Pitch = pitch;
    font_dirty_ = true;
  }
  const int pixels =
      static_cast<int>(std::min<int64_t>(std::abs(int64_t{font.Height()}), MaxFontPixels()));
  if (pixels != RoundHalfToEven(ydpi_ * font_.Height * zoom_ / 100.0)) {
    font_.Height = pixels * 100.0 / (ydpi_ * zoom_);
    font_.Size = font_.Height * kPointsPerInch;
    font_dirty_ = true;
  }
  const TFontStyles style = font.Style();
  auto sync = [this](bool& field, bool value) {
    if (field != value) {
      field = value;
      font_dirty_ = true;
    }
  };
  sync(font_.Bold, style.Contains(TFontStyle::fsBold));
  sync(font_.Italic, style.Contains(TFontStyle::fsItalic));
  sync(font_.Underline, style.Contains(TFontStyle::fsUnderline));
  sync(font_.Strikeout, style.Contains(TFontStyle::fsStrikeOut));
}

// ---- Font properties --------------------------------------------------------------------

// The largest font size at the canvas's resolution and zoom.
int TBaseReport::MaxFontPixels() const {
  return std::max(1, RoundHalfToEven(kMaxFontPoints / kPointsPerInch * ydpi_ * zoom_ / 100.0));
}

void TBaseReport::SetCanvasFontPixels(int pixels) {
  canvas_.Font().SetHeight(-std::clamp(pixels, -MaxFontPixels(), MaxFontPixels()));
}

void TBaseReport::SetCanvasFontStyle(TFontStyle style, bool on) {
  TFontStyles styles = canvas_.Font().Style();
  if (on) {
    styles.Include(style);
  } else {
    styles.Exclude(style);
  }
  canvas_.Font().SetStyle(styles);
}

void TBaseReport::SetFontName(const std::string& value) {
  canvas_.Font().SetName(value);
}
void TBaseReport::SetFontColor(TColor value) {
  canvas_.Font().SetColor(value);
}
void TBaseReport::SetFontPitch(TFontPitch value) {
  canvas_.Font().SetPitch(value);
}
void TBaseReport::SetFontCharset(TFontCharset value) {
  canvas_.Font().SetCharset(value);
}
void TBaseReport::SetBold(bool value) {
  SetCanvasFontStyle(TFontStyle::fsBold, value);
}
void TBaseReport::SetItalic(bool value) {
  SetCanvasFontStyle(TFontStyle::fsItalic, value);
}
void TBaseReport::SetUnderline(bool value) {
  SetCanvasFontStyle(TFontStyle::fsUnderline, value);
}
void TBaseReport::SetStrikeout(bool value) {
  SetCanvasFontStyle(TFontStyle::fsStrikeOut, value);
}

void TBaseReport::SetRecordHeight(double height) {
  // The record keeps the exact size asked for; the canvas font only holds whole pixels,
  // and FontChanged would otherwise round the record to the device resolution.
  height = ClampFontPoints(height * kPointsPerInch, font_.Size) / kPointsPerInch;
  if (font_.Height != height) {
    font_.Height = height;
    font_.Size = height * kPointsPerInch;
    font_dirty_ = true;
  }
}

void TBaseReport::SetFontSize(double value) {
  if (std::isnan(value)) return;  // not a size: the font stays as it is
  SetRecordHeight(value / kPointsPerInch);
  SetCanvasFontPixels(RoundHalfToEven(ydpi_ * value / kPointsPerInch * scale_y_ * zoom_ / 10000.0));
}

void TBaseReport::SetFontHeight(double value) {
  if (std::isnan(value)) return;
  SetRecordHeight(UnitsToInches(value));
  const int pixels = RoundHalfToEven(UnitsToInches(value) * ydpi_ * scale_y_ * zoom_ / 10000.0);
  SetCanvasFontPixels(std::max(1, pixels));
}

void TBaseReport::SetFontWidth(double value) {
  font_.Width = UnitsToInches(value);
  font_dirty_ = true;
  FontChanged();
}

void TBaseReport::SetFontRotation(int value) {
  const auto rotation = static_cast<int16_t>(value % 360);
  if (rotation != font_.Rotation) font_dirty_ = true;
  font_.Rotation = rotation;
  FontChanged();
}

void TBaseReport::SetSuperscript(bool value) {
  font_.Superscript = value;
  if (value) font_.Subscript = false;
  font_dirty_ = true;
  FontChanged();
}

void TBaseReport::SetSubscript(bool value) {
  font_.Subscript = value;
  if (value) font_.Superscript = false;
  font_dirty_ = true;
  FontChanged();
}

void TBaseReport::SetFont(const std::string& name, double size) {
  if (!(size > 0)) return;
  {
    TFontUpdateScope suspend(*this);
    TFont& font = canvas_.Font();
    font.SetName(name);
    font.SetColor(clBlack);
    font.SetPitch(TFontPitch::fpDefault);
    font.SetCharset(DEFAULT_CHARSET);
    SetFontSize(size);
    font.SetStyle({});
  }
  if (font_.Subscript || font_.Superscript || font_.Rotation != 0 || font_.Width != 0) {
    font_dirty_ = true;  // the device font must follow the cleared attributes too
  }
  font_.Subscript = false;
  font_.Superscript = false;
  font_.Rotation = 0;
  font_.Width = 0;
  font_.Align = 0;
  FontChanged();
}

void TBaseReport::CopyFontFrom(const TFont& source) {
  {
    TFontUpdateScope suspend(*this);
    TFont& font = canvas_.Font();
    font.SetName(source.Name());
    font.SetColor(source.Color());
    font.SetPitch(source.Pitch());
    font.SetCharset(source.Charset());
    const double points = source.Height() < 0 && source.PixelsPerInch() > 0
                              ? -source.Height() * kPointsPerInch / source.PixelsPerInch()
                              : source.Size();
    SetFontSize(points);
    font.SetStyle(source.Style());
  }
  // FontChanged marks the device font for every attribute that changes; these three only
  // when they were set.
  if (font_.Subscript || font_.Superscript || font_.Rotation != 0) font_dirty_ = true;
  font_.Subscript = false;
  font_.Superscript = false;
  font_.Rotation = 0;
  FontChanged();
}

void TBaseReport::ApplySavedFont(const TSaveFont& saved) {
  const TSaveFont copy = saved;  // saved may be the current record itself
  {
    TFontUpdateScope suspend(*this);
    TFont& font = canvas_.Font();
    font.SetName(copy.Name);
    font.SetColor(copy.Color);
    font.SetPitch(static_cast<TFontPitch>(copy.Pitch <= 2 ? copy.Pitch : 0));
    font.SetCharset(copy.CharSet);
    SetFontHeight(InchesToUnits(copy.Height));
    TFontStyles styles;
    if (copy.Bold) styles.Include(TFontStyle::fsBold);
    if (copy.Italic) styles.Include(TFontStyle::fsItalic);
    if (copy.Underline) styles.Include(TFontStyle::fsUnderline);
    if (copy.Strikeout) styles.Include(TFontStyle::fsStrikeOut);
    font.SetStyle(styles);
  }
  font_.Subscript = copy.Subscript;
  font_.Superscript = copy.Superscript && !copy.Subscript;
  font_.Rotation = copy.Rotation;
  font_.Align = copy.Align;
  font_dirty_ = true;
  FontChanged();
}

bool TBaseReport::PushFont() {
  if (splitting_tabs_) return true;
  font_stack_.push_back(font_);
  return true;
}

bool TBaseReport::PopFont() {
  if (splitting_tabs_) return true;
  if (font_stack_.empty()) return false;
  const TSaveFont top = font_stack_.back();
  font_stack_.pop_back();
  ApplySavedFont(top);
  return true;
}

bool TBaseReport::SaveFont(int index) {
  if (index < 1 || index > kSlotCount) return false;
  font_slots_[static_cast<size_t>(index - 1)] = font_;
  return true;
}

bool TBaseReport::RestoreFont(int index) {
  if (index < 1 || index > kSlotCount) return false;
  const TSaveFont& slot = font_slots_[static_cast<size_t>(index - 1)];
  if (slot.Name.empty()) return false;
  ApplySavedFont(slot);
  return true;
}

// ---- Device fonts -----------------------------------------------------------------------

uint8_t TBaseReport::ResolveCharSet(uint8_t char_set) {
  return TFontService::ResolveDefaultCharSet(char_set);
}

std::vector<uint8_t> TBaseReport::FaceCharSets(const std::string& face_name) {
  return TFontService::Instance().FaceCharSets(face_name);
}

const TKWFontSpec* TBaseReport::CachedSpec(TFontHandle handle) const {
  for (const TFontCacheEntry& entry : font_cache_) {
    if (entry.Font.Handle == handle) return &entry.Spec;
  }
  return nullptr;
}

TKWFontSpec TBaseReport::BuildLogicalFont() const {
  TKWFontSpec spec;
  spec.Name = font_.Name;
  double height = font_.Height;
  if (font_.Superscript || font_.Subscript) height /= 1.667;
  spec.Height = -std::clamp(RoundHalfToEven(zoom_ / 100.0 * ydpi_ * height), -MaxFontPixels(),
                            MaxFontPixels());
  spec.PixelsPerInch = ydpi_;
  spec.Bold = font_.Bold;
  spec.Italic = font_.Italic;
  spec.Underline = font_.Underline;
  spec.StrikeOut = font_.Strikeout;
  spec.Pitch = font_.Pitch <= 2 ? font_.Pitch : 0;
  uint8_t char_set = ResolveCharSet(font_.CharSet);
  if (char_set == DEFAULT_CHARSET) {
    // The face decides when all its families agree on one character set.
    const std::vector<uint8_t> sets = const_cast<TBaseReport*>(this)->FaceCharSets(font_.Name);
    if (!sets.empty() &&
        std::all_of(sets.begin(), sets.end(), [&](uint8_t s) { return s == sets.front(); })) {
      char_set = sets.front();
    }
    char_set = ResolveCharSet(char_set);
  }
  spec.CharSet = char_set;
  return spec;
}

void TBaseReport::SelectHandle(TFontHandle handle) {
  TKWBaseDevice& device = Device();
  if (!previous_device_font_) previous_device_font_ = device.Font();
  if (const TKWFontSpec* spec = CachedSpec(handle)) device.Font() = *spec;
  selected_font_ = handle;
}

void TBaseReport::SetDeviceTextColor() {
  canvas_.SetTextColor(ColorToRGB(font_.Color));
}

void TBaseReport::SelectDeviceFont() {
  if (font_dirty_) {
    font_.Handle = 0;
    font_dirty_ = false;
  }
  if (font_.Handle != 0 && !CachedSpec(font_.Handle)) font_.Handle = 0;  // cache was cleared
  if (font_.Handle == 0 && !font_cache_.empty()) {
    for (size_t i = 0; i < font_cache_.size(); ++i) {
      if (!SameDeviceFont(font_cache_[i].Font, font_)) continue;
      const TSaveFont& hit = font_cache_[i].Font;
      font_.Handle = hit.Handle;
      font_.Ascent = hit.Ascent;
      font_.Descent = hit.Descent;
      font_.InternalLeading = hit.InternalLeading;
      font_.CacheRank = hit.CacheRank;
      std::rotate(font_cache_.begin(), font_cache_.begin() + static_cast<ptrdiff_t>(i),
                  font_cache_.begin() + static_cast<ptrdiff_t>(i) + 1);
      break;
    }
  }
  if (font_.Handle == 0) {
    const int examined = static_cast<int>(font_cache_.size());
    TFontCacheEntry entry;
    entry.Spec = BuildLogicalFont();
    const TTextMetric metrics = Device().TextMetrics(entry.Spec);
    double factor = 10000.0 / (ydpi_ * scale_y_ * zoom_);
    if (font_.Superscript || font_.Subscript) factor /= 2;
    font_.Ascent = metrics.Ascent * factor;
    font_.Descent = metrics.Descent * factor;
    font_.InternalLeading = metrics.InternalLeading * factor;
    font_.CacheRank = examined;
    font_.Handle = next_font_handle_++;
    entry.Font = font_;
    font_cache_.push_back(std::move(entry));
  }
  SelectHandle(font_.Handle);
  SetDeviceTextColor();
}

void TBaseReport::RestoreDeviceFont() {
  if (previous_device_font_) {
    Device().Font() = *previous_device_font_;
    previous_device_font_.reset();
  }
  selected_font_ = 0;
  SetDeviceTextColor();
}

void TBaseReport::RefreshFontMetrics() {
  // Selecting and restoring the device font of a clean, cached font with no other font
  // selected meanwhile changes nothing but the text colour; its metrics are at hand.
  if (font_dirty_ || font_.Handle == 0 || previous_device_font_ || !CachedSpec(font_.Handle)) {
    SelectDeviceFont();
    RestoreDeviceFont();
    return;
  }
  selected_font_ = 0;
  SetDeviceTextColor();
}

void TBaseReport::RefreshDeviceFont() {
  if (!font_dirty_) return;
  SelectDeviceFont();
  RestoreDeviceFont();
}

void TBaseReport::ClearFontCache() {
  font_cache_.clear();
  font_.Handle = 0;
  if (previous_device_font_ && (render_device_ || own_device_)) {
    Device().Font() = *previous_device_font_;
  }
  previous_device_font_.reset();
  selected_font_ = 0;
}

}  // namespace lumo
