// The replayed drawing state the PDF renderer reads: the current pen, brush and font of
// the snapshot replay, with the font's saved-font extras (size, sub- and superscript,
// rotation) and the line height.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Graphics.h"

namespace lumo {

// Bits of the platform's font-style set.
inline constexpr uint8_t kPdfFontBold = 1;
inline constexpr uint8_t kPdfFontItalic = 2;
inline constexpr uint8_t kPdfFontUnderline = 4;
inline constexpr uint8_t kPdfFontStrikeOut = 8;

struct TPdfDrawState {
  TColor PenColor = 0;
  TPenStyle PenStyle = TPenStyle::psSolid;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = TBrushStyle::bsSolid;
  std::string FontName = "Arial";
  uint8_t FontStyle = 0;  // kPdfFont* bits
  uint8_t FontCharset = 1;
  TColor FontColor = 0;
  double FontSize = 12.0;  // points
  bool Subscript = false;
  bool Superscript = false;
  double Rotation = 0.0;    // degrees, counter-clockwise
  double LineHeight = 0.0;  // inches

  bool PenVisible() const { return PenStyle != TPenStyle::psClear; }
  bool BrushVisible() const { return BrushStyle != TBrushStyle::bsClear; }
};

}  // namespace lumo
