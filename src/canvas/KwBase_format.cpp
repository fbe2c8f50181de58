// TBaseReport and the embedded format codes: applying a code string to the current font,
// reading segments of coded text (with the readers of KwFormat), and measuring coded and
// tabbed text.
#include <algorithm>

#include "canvas/KwBase.h"
#include "canvas/KwFormat.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

void ResetCharacterAttributes(TSaveFont& font) {
  font.Bold = font.Italic = font.Underline = font.Strikeout = false;
  font.Subscript = font.Superscript = false;
  font.Color = clBlack;
  font.Pitch = 0;
  font.CharSet = DEFAULT_CHARSET;
  font.Rotation = 0;
  font.Width = 0;
  font.Align = 0;
}

}  // namespace

void TBaseReport::ApplyFormatCodes(const std::string& codes) {
  TSaveFont font = font_;
  size_t pos = 0;
  char letter = ' ';
  std::string value;
  while (ReadCode(codes, pos, letter, value)) {
    const bool on = value == "1";
    switch (letter) {
      case 'B':
        font.Bold = on;
        break;
      case 'I':
        font.Italic = on;
        break;
      case 'U':
        font.Underline = on;
        break;
      case 'K':
        font.Strikeout = on;
        break;
      case 'S':
        font.Subscript = on;
        if (on) font.Superscript = false;
        break;
      case 'P':
        font.Superscript = on;
        if (on) font.Subscript = false;
        break;
      case 'C':
        font.Color = StrToInt(value);
        break;
      case 'H':
        if (!value.empty()) font.Pitch = value[0] == 'F' ? 2 : value[0] == 'V' ? 1 : 0;
        break;
      case 'N':
        font.SetName(value);
        break;
      case 'Z':
        font.Size = ClampFontPoints(StrToFloat(value), font.Size);
        font.Height = font.Size / kPointsPerInch;
        break;
      case 'R':
        font.Name = "Arial";
        font.Size = 12;
        font.Height = 12 / kPointsPerInch;
        ResetCharacterAttributes(font);
        break;
      case 'r':
        ResetCharacterAttributes(font);
        break;
      default:
        break;  // paragraph codes and unknown letters do not concern the font
    }
  }
  ApplySavedFont(font);
}

std::string TBaseReport::ApplyNextSegment(const std::string& text, size_t& pos) {
  std::string plain;
  std::string codes;
  NextSegment(text, pos, plain, codes);
  if (!codes.empty()) ApplyFormatCodes(codes);
  return plain;
}

int TBaseReport::TabbedTextWidth(const std::string& text, int start) {
  TKWBaseDevice& device = Device();
  const int stop = RoundHalfToEven(UnitsToInches(fixed_tab_width_) * xdpi_);
  int64_t p = start;
  size_t from = 0;
  for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', from)) {
    p += device.TextWidth(std::string_view(text).substr(from, tab - from));
    if (stop > 0) p = ((p - 1) / stop + 1) * stop;
    from = tab + 1;
  }
  p += device.TextWidth(std::string_view(text).substr(from));
  return static_cast<int>(std::clamp<int64_t>(p - start, INT32_MIN, INT32_MAX));
}

int TBaseReport::FormattedTextWidth(const std::string& text) {
  const TSaveFont saved = font_;
  int64_t width = 0;
  try {
    size_t pos = 0;
    while (pos < text.size()) {
      const std::string plain = ApplyNextSegment(text, pos);
      if (plain.empty()) continue;
      SelectDeviceFont();
      width += TabbedTextWidth(plain, static_cast<int>(width));
      RestoreDeviceFont();
    }
  } catch (...) {
    ApplySavedFont(saved);
    font_ = saved;
    font_dirty_ = true;
    throw;
  }
  ApplySavedFont(saved);
  font_ = saved;
  font_dirty_ = true;
  return static_cast<int>(std::clamp<int64_t>(width, 1, INT32_MAX));
}

double TBaseReport::FormattedTextHeight(const std::string& text) {
  const TSaveFont saved = font_;
  double height = text.empty() ? FontHeight() : 0;
  size_t pos = 0;
  while (pos < text.size()) {
    ApplyNextSegment(text, pos);
    height = std::max(height, FontHeight());
  }
  ApplySavedFont(saved);
  font_ = saved;
  font_dirty_ = true;
  return height;
}

}  // namespace lumo
