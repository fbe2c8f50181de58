// Font handlers and the process-wide font manager.
#include "canvas/KwFont.h"

#include <cstdlib>

#include "platform/StrUtils.h"

namespace lumo {

TKWFontSpec TKWFontSpec::FromSaveFont(const TSaveFont& font, int pixels_per_inch) {
  TKWFontSpec spec;
  spec.Name = font.Name;
  spec.PixelsPerInch = pixels_per_inch;
  spec.Height = -RoundHalfEven(font.Size * pixels_per_inch / kPointsPerInch);
  spec.Bold = font.Bold;
  spec.Italic = font.Italic;
  spec.Underline = font.Underline;
  spec.StrikeOut = font.Strikeout;
  spec.Pitch = font.Pitch;
  spec.CharSet = font.CharSet;
  return spec;
}

double TKWFontSpec::PointSize() const {
  if (PixelsPerInch <= 0) return 0.0;
  return std::abs(Height) * kPointsPerInch / PixelsPerInch;
}

TFontRequest TKWFontSpec::Request() const {
  return {Name, Bold, Italic, Pitch, CharSet};
}

std::string FontKey(const TKWFontSpec& font) {
  std::string key = font.Name + "|" + std::to_string(font.CharSet);
  if (font.Bold) key += "|B";
  if (font.Italic) key += "|I";
  if (font.Pitch == 1) key += "|V";
  if (font.Pitch == 2) key += "|F";
  return key;
}

// 600 pixels per em times 72 points per inch.
int TKWBaseFontHandler::ScaleSum(int64_t sum, int dpi, double point_size) {
  return RoundHalfEven(static_cast<double>(sum) * point_size * dpi / (kHandlerEm * 72.0));
}

TKWTrueTypeFontHandler::TKWTrueTypeFontHandler(const TKWFontSpec& font)
    : TKWBaseFontHandler(font),
      char_widths_(TFontService::Instance().Resolve(font.Request())->CodeWidths(kHandlerEm)) {}

int TKWTrueTypeFontHandler::TextWidth(std::string_view text, int dpi, double point_size) const {
  int64_t sum = 0;
  for (const char c : text) sum += char_widths_[static_cast<uint8_t>(c)];
  return ScaleSum(sum, dpi, point_size);
}

TKWNonProportionalFontHandler::TKWNonProportionalFontHandler(const TKWFontSpec& font)
    : TKWBaseFontHandler(font),
      char_width_(TFontService::Instance().Resolve(font.Request())->CodeWidth('A', kHandlerEm)) {}

int TKWNonProportionalFontHandler::TextWidth(std::string_view text, int dpi,
                                             double point_size) const {
  return ScaleSum(static_cast<int64_t>(text.size()) * char_width_, dpi, point_size);
}

std::unique_ptr<TKWBaseFontHandler> CreateFontHandler(const TKWFontSpec& font) {
  const TResolvedFontPtr resolved = TFontService::Instance().Resolve(font.Request());
  if (resolved->PitchAndFamily() & pitch_family::kVariablePitch) {
    return std::make_unique<TKWTrueTypeFontHandler>(font);
  }
  return std::make_unique<TKWNonProportionalFontHandler>(font);
}

bool TKWFontManager::TKeyLess::operator()(const std::string& a, const std::string& b) const {
  return CompareText(a, b) < 0;
}

int TKWFontManager::TextWidth(const TKWFontSpec& font, std::string_view text) {
  return GetHandler(font).TextWidth(text, font.PixelsPerInch, font.PointSize());
}

bool TKWFontManager::TLastFont::Matches(const TKWFontSpec& font) const {
  // Pitch 0 and pitches above 2 give the same key.
  const auto key_pitch = [](uint8_t pitch) { return pitch == 1 || pitch == 2 ? pitch : 0; };
  return Handler && font.CharSet == CharSet && font.Bold == Bold && font.Italic == Italic &&
         key_pitch(font.Pitch) == key_pitch(Pitch) && font.Name == Name;
}

const TKWBaseFontHandler& TKWFontManager::GetHandler(const TKWFontSpec& font) {
  const auto remember = [this, &font](const TKWBaseFontHandler& handler) -> decltype(auto) {
    last_ = {font.Name, font.CharSet, font.Bold, font.Italic, font.Pitch, &handler};
    return handler;
  };
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (last_.Matches(font)) return *last_.Handler;
  }
  const std::string key = FontKey(font);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = handlers_.find(key); it != handlers_.end()) return remember(*it->second);
  }
  // Built outside the lock; when another thread inserted the key meanwhile, its handler
  // stays and this one is dropped.
  std::unique_ptr<TKWBaseFontHandler> handler = CreateFontHandler(font);
  std::lock_guard<std::mutex> guard(lock_);
  return remember(*handlers_.emplace(key, std::move(handler)).first->second);
}

size_t TKWFontManager::HandlerCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handlers_.size();
}

void TKWFontManager::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  handlers_.clear();
  last_ = {};
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

TKWFontManager& FontManager() {
  static TKWFontManager manager;
  return manager;
}

}  // namespace lumo
