// The drawing tools of the class library stand-in: TFont, TPen and TBrush, persistent
// settings objects that tell their owner through OnChange whenever one of their values
// really changes, with the platform enumerations they use. Colours are in Color.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"
#include "platform/Color.h"
#include "platform/Sets.h"
#include "platform/TypeInfo.h"

namespace lumo {

class TBitmap;

enum class TBrushStyle : uint8_t {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross
};
LUMO_ENUM_INFO(TBrushStyle, "bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal",
               "bsBDiagonal", "bsCross", "bsDiagCross")

enum class TPenStyle : uint8_t {
  psSolid,
  psDash,
  psDot,
  psDashDot,
  psDashDotDot,
  psClear,
  psInsideFrame,
  psUserStyle,
  psAlternate
};
LUMO_ENUM_INFO(TPenStyle, "psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear",
               "psInsideFrame", "psUserStyle", "psAlternate")

enum class TPenMode : uint8_t {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};
LUMO_ENUM_INFO(TPenMode, "pmBlack", "pmWhite", "pmNop", "pmNot", "pmCopy", "pmNotCopy",
               "pmMergePenNot", "pmMaskPenNot", "pmMergeNotPen", "pmMaskNotPen", "pmMerge",
               "pmNotMerge", "pmMask", "pmNotMask", "pmXor", "pmNotXor")

enum class TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
LUMO_ENUM_INFO(TFontStyle, "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut")
using TFontStyles = TSet<TFontStyle>;

enum class TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };
LUMO_ENUM_INFO(TFontPitch, "fpDefault", "fpVariable", "fpFixed")

using TFontCharset = uint8_t;
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;
inline constexpr TFontCharset SYMBOL_CHARSET = 2;
inline constexpr TFontCharset SHIFTJIS_CHARSET = 128;
inline constexpr TFontCharset HANGEUL_CHARSET = 129;
inline constexpr TFontCharset JOHAB_CHARSET = 130;
inline constexpr TFontCharset GB2312_CHARSET = 134;
inline constexpr TFontCharset CHINESEBIG5_CHARSET = 136;
inline constexpr TFontCharset GREEK_CHARSET = 161;
inline constexpr TFontCharset TURKISH_CHARSET = 162;
inline constexpr TFontCharset VIETNAMESE_CHARSET = 163;
inline constexpr TFontCharset HEBREW_CHARSET = 177;
inline constexpr TFontCharset ARABIC_CHARSET = 178;
inline constexpr TFontCharset BALTIC_CHARSET = 186;
inline constexpr TFontCharset RUSSIAN_CHARSET = 204;
inline constexpr TFontCharset THAI_CHARSET = 222;
inline constexpr TFontCharset EASTEUROPE_CHARSET = 238;
inline constexpr TFontCharset OEM_CHARSET = 255;

// The resolution of the screen the platform assumes for fonts and metafiles.
inline constexpr int kScreenPixelsPerInch = 96;

// value * numerator / denominator rounded to the nearest integer, halves away from zero
// (the platform's MulDiv); a zero denominator or a result beyond int32 gives -1.
int32_t MulDiv(int32_t value, int32_t numerator, int32_t denominator);

using TNotifyEvent = std::function<void(TObject*)>;

// Base of the drawing tools: the change notification.
class TGraphicsObject : public TPersistent {
  LUMO_CLASS(TGraphicsObject)
 public:
  TNotifyEvent OnChange;

 protected:
  // Tells OnChange, unless an update (Assign) is collecting changes into one call.
  void Changed();

  class UpdateScope {
   public:
    explicit UpdateScope(TGraphicsObject& object);
    ~UpdateScope();
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

   private:
    TGraphicsObject& object_;
  };

 private:
  int update_count_ = 0;
  bool changed_during_update_ = false;
};

class TFont : public TGraphicsObject {
  LUMO_CLASS(TFont)
 public:
  static constexpr const char* kDefaultName = "Arial";
  static constexpr int32_t kDefaultHeight = -11;  // 8 points at 96 pixels per inch

  TFont() = default;

  // Copies a TFont; when the resolutions differ the point size is kept, not the height.
  void Assign(const TPersistent* source) override;

  TFontCharset Charset() const { return charset_; }
  void SetCharset(TFontCharset value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  // Negative: character height in pixels at PixelsPerInch (the usual form); positive:
  // cell height.
  int32_t Height() const { return height_; }
  void SetHeight(int32_t value);
  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  // Escapement in tenths of a degree, counter-clockwise.
  int32_t Orientation() const { return orientation_; }
  void SetOrientation(int32_t value);
  TFontPitch Pitch() const { return pitch_; }
  void SetPitch(TFontPitch value);
  // Points: -Height * 72 / PixelsPerInch, rounded.
  int32_t Size() const;
  void SetSize(int32_t value);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles value);
  // The resolution Height refers to; changing it keeps Height (so the size changes).
  int32_t PixelsPerInch() const { return pixels_per_inch_; }
  void SetPixelsPerInch(int32_t value);

  bool operator==(const TFont& other) const;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  TFontCharset charset_ = DEFAULT_CHARSET;
  TColor color_ = clWindowText;
  int32_t height_ = kDefaultHeight;
  std::string name_ = kDefaultName;
  int32_t orientation_ = 0;
  TFontPitch pitch_ = TFontPitch::fpDefault;
  TFontStyles style_;
  int32_t pixels_per_inch_ = kScreenPixelsPerInch;
};

class TPen : public TGraphicsObject {
  LUMO_CLASS(TPen)
 public:
  TPen() = default;
  void Assign(const TPersistent* source) override;

  TColor Color() const { return color_; }
  void SetColor(TColor value);
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode value);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle value);
  // Pixels; a negative width is ignored.
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);

 private:
  TColor color_ = clBlack;
  TPenMode mode_ = TPenMode::pmCopy;
  TPenStyle style_ = TPenStyle::psSolid;
  int32_t width_ = 1;
};

class TBrush : public TGraphicsObject {
  LUMO_CLASS(TBrush)
 public:
  TBrush() = default;
  void Assign(const TPersistent* source) override;

  // Only the colour changes: a clear brush stays clear (a replayed colour change must not
  // turn a clear brush into a filling one).
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle value);
  // The pattern bitmap; the brush refers to it and does not own it.
  TBitmap* Bitmap() const { return bitmap_; }
  void SetBitmap(TBitmap* value);

 private:
  TColor color_ = clWhite;
  TBrushStyle style_ = TBrushStyle::bsSolid;
  TBitmap* bitmap_ = nullptr;
};

}  // namespace lumo
