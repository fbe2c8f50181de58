// Font metrics for measuring text without a printer: the font handlers, which measure a
// font once at an em of 600 pixels and scale the widths to any size and resolution, and
// the process-wide font manager that caches one handler per font key behind one lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "canvas/KwDefine.h"
#include "platform/FontService.h"

namespace lumo {

// The attributes of a platform font that measuring needs. Height follows the platform's
// rule: negative is the em in pixels at PixelsPerInch, positive the cell height.
struct TKWFontSpec {
  std::string Name = "Arial";
  int Height = -13;
  int PixelsPerInch = 96;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t Pitch = 0;    // 0 default, 1 variable, 2 fixed
  uint8_t CharSet = 1;  // 1 default

  // The font of a saved-font record at a resolution (its em is Size points).
  static TKWFontSpec FromSaveFont(const TSaveFont& font, int pixels_per_inch);
  // Size in points: |Height| x 72 / PixelsPerInch.
  double PointSize() const;
  TFontRequest Request() const;
};

// "Name|charset" then "|B" bold, "|I" italic, "|V" variable or "|F" fixed pitch.
std::string FontKey(const TKWFontSpec& font);

// The em, in pixels, at which the handlers measure.
inline constexpr int kHandlerEm = 600;

class TKWBaseFontHandler {
 public:
  explicit TKWBaseFontHandler(const TKWFontSpec& font) : font_(font) {}
  TKWBaseFontHandler(const TKWBaseFontHandler&) = delete;
  TKWBaseFontHandler& operator=(const TKWBaseFontHandler&) = delete;
  virtual ~TKWBaseFontHandler() = default;

  // Width of Text in pixels at DPI for a font of PointSize points, rounded halves to even.
  virtual int TextWidth(std::string_view text, int dpi, double point_size) const = 0;
  const TKWFontSpec& Font() const { return font_; }

 protected:
  // Sum of widths at the 600-pixel em scaled to the size and resolution.
  static int ScaleSum(int64_t sum, int dpi, double point_size);

 private:
  TKWFontSpec font_;
};

// Variable-pitch fonts: the width of each of the 256 codes at the 600-pixel em.
class TKWTrueTypeFontHandler : public TKWBaseFontHandler {
 public:
  explicit TKWTrueTypeFontHandler(const TKWFontSpec& font);
  int TextWidth(std::string_view text, int dpi, double point_size) const override;
  const std::array<int, 256>& CharWidths() const { return char_widths_; }

 private:
  std::array<int, 256> char_widths_{};
};

// Fixed-pitch fonts: one width, that of "A", at the 600-pixel em.
class TKWNonProportionalFontHandler : public TKWBaseFontHandler {
 public:
  explicit TKWNonProportionalFontHandler(const TKWFontSpec& font);
  int TextWidth(std::string_view text, int dpi, double point_size) const override;
  int CharWidth() const { return char_width_; }

 private:
  int char_width_ = 0;
};

// Creates the handler a font needs: proportional when its pitch-and-family value has the
// variable-pitch bit, otherwise fixed pitch.
std::unique_ptr<TKWBaseFontHandler> CreateFontHandler(const TKWFontSpec& font);

// One handler per font key (keys compared without regard to case); owns the handlers.
// Lookup and insertion happen under one lock; measuring needs none because a handler
// never changes after construction.
class TKWFontManager {
 public:
  TKWFontManager() = default;
  TKWFontManager(const TKWFontManager&) = delete;
  TKWFontManager& operator=(const TKWFontManager&) = delete;

  // Width of Text in pixels at the font's PixelsPerInch.
  int TextWidth(const TKWFontSpec& font, std::string_view text);
  const TKWBaseFontHandler& GetHandler(const TKWFontSpec& font);
  size_t HandlerCount() const;
  // Frees every cached handler.
  void Clear();
  // Counts the calls of Clear: a measure kept from an earlier generation is stale.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct TKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  // The fields of FontKey of the last font asked for and its handler: a run of texts in one
  // font finds it without building and looking up the key. Clear forgets it.
  struct TLastFont {
    std::string Name;
    uint8_t CharSet = 0;
    bool Bold = false;
    bool Italic = false;
    uint8_t Pitch = 0;
    const TKWBaseFontHandler* Handler = nullptr;
    bool Matches(const TKWFontSpec& font) const;
  };
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<TKWBaseFontHandler>, TKeyLess> handlers_;
  TLastFont last_;
  std::atomic<uint64_t> generation_{0};
};

// The manager of the process, created on first use and freed at exit.
TKWFontManager& FontManager();

}  // namespace lumo
