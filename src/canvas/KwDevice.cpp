// Output devices: stored settings, the paper-size table and the 600 dpi render device.
#include "canvas/KwDevice.h"

namespace lumo {

namespace {
constexpr double kMillimetresPerInch = 25.4;
constexpr double Mm(double millimetres) {
  return millimetres / kMillimetresPerInch;
}
constexpr double kLetterWidth = 8.5;
constexpr double kLetterHeight = 11.0;
}  // namespace

const std::array<TPaperSizeEntry, 43> kPaperSizes{{
    {-1, 0, 0},
    {256, 0, 0},
    {1, 8.5, 11},
    {5, 8.5, 14},
    {9, Mm(210), Mm(297)},
    {24, 17, 22},
    {25, 22, 34},
    {26, 34, 44},
    {2, 8.5, 11},
    {3, 11, 17},
    {4, 17, 11},
    {6, 5.5, 8.5},
    {7, 7.25, 10.5},
    {8, Mm(297), Mm(420)},
    {10, Mm(210), Mm(297)},
    {11, Mm(148), Mm(210)},
    {12, Mm(250), Mm(354)},
    {13, Mm(182), Mm(257)},
    {14, 8.5, 13},
    {15, Mm(215), Mm(275)},
    {16, 10, 14},
    {17, 11, 17},
    {18, 8.5, 11},
    {19, 3.875, 8.875},
    {20, 4.125, 9.5},
    {21, 4.5, 10.375},
    {22, 4.75, 11},
    {23, 5, 11.5},
    {27, Mm(110), Mm(220)},
    {28, Mm(162), Mm(229)},
    {29, Mm(324), Mm(458)},
    {30, Mm(229), Mm(324)},
    {31, Mm(114), Mm(162)},
    {32, Mm(114), Mm(229)},
    {33, Mm(250), Mm(353)},
    {34, Mm(176), Mm(250)},
    {35, Mm(176), Mm(125)},
    {36, Mm(110), Mm(230)},
    {37, 3.875, 7.5},
    {38, 3.626, 6.5},
    {39, 14.875, 12},
    {40, 8.5, 12},
    {41, 8.5, 13},
}};

TKWBaseDevice::TKWBaseDevice(int x_dpi, int y_dpi) : x_dpi_(x_dpi), y_dpi_(y_dpi) {
  font_.PixelsPerInch = y_dpi;
  SetPageSizeInches(kLetterWidth, kLetterHeight);
}

void TKWBaseDevice::SetPageSizeInches(double width, double height) {
  page_width_ = RoundHalfEven(XDPI() * width);
  page_height_ = RoundHalfEven(YDPI() * height);
}

int TKWBaseDevice::PrintableWidth() const {
  const TDeviceMargins margins = UnprintableMargins();
  const int width = orientation_ == kLandscape ? page_height_ : page_width_;
  return width - margins.Left - margins.Right;
}

int TKWBaseDevice::PrintableHeight() const {
  const TDeviceMargins margins = UnprintableMargins();
  const int height = orientation_ == kLandscape ? page_width_ : page_height_;
  return height - margins.Top - margins.Bottom;
}

TTextMetric TKWBaseDevice::TextMetrics(const TKWFontSpec& font) {
  const TResolvedFontPtr resolved = TFontService::Instance().Resolve(font.Request());
  double em = -font.Height;
  if (font.Height == 0) {
    em = 12.0 * font.PixelsPerInch / kPointsPerInch;  // the platform's default size
  } else if (font.Height > 0) {
    // A positive height is the cell height (ascent plus descent).
    constexpr double kProbeEm = 1000.0;
    const int cell = resolved->TextMetrics(kProbeEm).Height;
    em = cell > 0 ? font.Height * kProbeEm / cell : font.Height;
  }
  return resolved->TextMetrics(em);
}

bool TKWBaseDevice::SetPaperSize(int code, int width, int height) {
  // Dimensions in tenths of a millimetre; 254 of them make an inch.
  if (width > 0 && height > 0) {
    page_width_ = RoundHalfEven(XDPI() * static_cast<double>(width) / 254.0);
    page_height_ = RoundHalfEven(YDPI() * static_cast<double>(height) / 254.0);
    return true;
  }
  for (const TPaperSizeEntry& entry : kPaperSizes) {
    if (entry.Code == code) {
      SetPageSizeInches(entry.Width, entry.Height);
      return true;
    }
  }
  SetPageSizeInches(kLetterWidth, kLetterHeight);
  return true;
}

TKWRenderDevice::TKWRenderDevice() : TKWBaseDevice(kResolution, kResolution) {}

namespace {
// Everything of a font record a measure at the device's resolution depends on.
bool SameMeasuredFont(const TKWFontSpec& a, const TKWFontSpec& b) {
  return a.Height == b.Height && a.Bold == b.Bold && a.Italic == b.Italic &&
         a.Underline == b.Underline && a.StrikeOut == b.StrikeOut && a.Pitch == b.Pitch &&
         a.CharSet == b.CharSet && a.Name == b.Name;
}
}  // namespace

int TKWRenderDevice::TextWidth(const TKWFontSpec& font, std::string_view text) {
  TKWFontManager& manager = FontManager();
  if (last_.Valid && last_.Generation == manager.Generation() && text == last_.Text &&
      SameMeasuredFont(font, last_.Font)) {
    return last_.Width;
  }
  last_.Font = font;
  last_.Font.PixelsPerInch = kResolution;
  last_.Text.assign(text);
  last_.Generation = manager.Generation();
  last_.Valid = false;  // until the measure has succeeded
  last_.Width = manager.TextWidth(last_.Font, text);
  last_.Valid = true;
  return last_.Width;
}

}  // namespace lumo
