// Output devices the report canvas talks to: the abstract TKWBaseDevice with its stored
// settings and paper-size table, and TKWRenderDevice, which measures at 600 pixels per
// inch through the font manager when no printer is at hand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "canvas/KwFont.h"
#include "platform/FontService.h"

namespace lumo {

// Platform paper-size codes (DMPAPER_...) the canvas uses by name.
namespace paper {
inline constexpr int kLetter = 1;
inline constexpr int kLegal = 5;
inline constexpr int kA3 = 8;
inline constexpr int kA4 = 9;
inline constexpr int kA5 = 11;
inline constexpr int kEnvelope10 = 20;
inline constexpr int kEnvelopeDL = 27;
inline constexpr int kUser = 256;
}  // namespace paper

struct TPaperSizeEntry {
  int Code;
  double Width;   // inches
  double Height;  // inches
};
// The 43 paper sizes in lookup order (the first entry with a code wins).
extern const std::array<TPaperSizeEntry, 43> kPaperSizes;

// Unprintable margins of a device, in device pixels.
struct TDeviceMargins {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

class TKWBaseDevice {
 public:
  static constexpr int kPortrait = 1;
  static constexpr int kLandscape = 2;

  TKWBaseDevice(int x_dpi, int y_dpi);
  TKWBaseDevice(const TKWBaseDevice&) = delete;
  TKWBaseDevice& operator=(const TKWBaseDevice&) = delete;
  virtual ~TKWBaseDevice() = default;

  virtual bool Printing() const = 0;
  virtual int XDPI() const { return x_dpi_; }
  virtual int YDPI() const { return y_dpi_; }
  // Printable area in device pixels (page size, swapped in landscape, less the margins).
  virtual int PrintableWidth() const;
  virtual int PrintableHeight() const;
  virtual TDeviceMargins UnprintableMargins() const { return {}; }
  // Width in pixels of a text in a font (the font's PixelsPerInch is the device's).
  virtual int TextWidth(const TKWFontSpec& font, std::string_view text) = 0;
  // Width in pixels of a text in the device canvas's current font.
  int TextWidth(std::string_view text) { return TextWidth(font_, text); }
  // Text metrics of a font on the device, in device pixels.
  virtual TTextMetric TextMetrics(const TKWFontSpec& font);
  // How many copies the device makes by itself.
  virtual int MaxCopies() const { return 1; }
  // Applies pending setting changes (nothing to apply for a stored-settings device).
  virtual void ApplySettings() {}
  // Sets the page size from a paper-size code or from Width x Height in tenths of a
  // millimetre (both non-zero); returns whether the device accepted it.
  virtual bool SetPaperSize(int code, int width, int height);

  // Document, page and abort notifications.
  virtual void BeginDoc() {}
  virtual void EndDoc() {}
  virtual void NewPage() {}
  virtual void Abort() {}

  // The device canvas's current font: the canvas selects its font here before measuring.
  TKWFontSpec& Font() { return font_; }
  const TKWFontSpec& Font() const { return font_; }

  int PageWidth() const { return page_width_; }
  int PageHeight() const { return page_height_; }
  int Copies() const { return copies_; }
  void SetCopies(int copies) { copies_ = copies; }
  int Orientation() const { return orientation_; }
  void SetOrientation(int orientation) { orientation_ = orientation; }
  int Duplex() const { return duplex_; }
  void SetDuplex(int duplex) { duplex_ = duplex; }
  bool Collation() const { return collation_; }
  void SetCollation(bool collation) { collation_ = collation; }
  const std::string& BinName() const { return bin_name_; }
  void SetBinName(const std::string& name) { bin_name_ = name; }
  const std::string& PaperName() const { return paper_name_; }
  void SetPaperName(const std::string& name) { paper_name_ = name; }
  // Sets the (portrait) page size in inches, rounded to device pixels.
  void SetPageSizeInches(double width, double height);

 private:
  int x_dpi_;
  int y_dpi_;
  int copies_ = 1;
  int orientation_ = kPortrait;
  int duplex_ = 0;
  bool collation_ = false;
  std::string bin_name_;
  std::string paper_name_;
  int page_width_ = 0;
  int page_height_ = 0;
  TKWFontSpec font_;
};

// Measures through the font manager at 600 pixels per inch; it counts as printing from
// its creation.
class TKWRenderDevice : public TKWBaseDevice {
 public:
  static constexpr int kResolution = 600;

  TKWRenderDevice();
  bool Printing() const override { return true; }
  int TextWidth(const TKWFontSpec& font, std::string_view text) override;
  using TKWBaseDevice::TextWidth;

 private:
  // The last text measured, in which font, and under which generation of the font
  // manager: a text is often measured twice running (fitted to its width, then printed).
  struct TLastMeasure {
    TKWFontSpec Font;
    std::string Text;
    uint64_t Generation = 0;
    int Width = 0;
    bool Valid = false;
  };
  TLastMeasure last_;
};

}  // namespace lumo
