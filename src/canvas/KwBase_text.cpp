// TBaseReport text output: aligning a field (with tab characters on the fixed tab grid),
// the print family, headers and footers, fields into pending tabs, and measuring
// (TextWidth, TextExtent, TruncateText, AdvanceCursor).
#include <cmath>

#include "canvas/KwBase.h"
#include "canvas/KwFormat.h"
#include "canvas/KwMemo.h"
#include "platform/CodePage.h"

namespace lumo {

namespace {

// Marks the canvas as splitting a text at tab characters for the scope's lifetime.
class TSplitScope {
 public:
  explicit TSplitScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~TSplitScope() { flag_ = saved_; }
  TSplitScope(const TSplitScope&) = delete;
  TSplitScope& operator=(const TSplitScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

void TBaseReport::PrintJustify(const std::string& text, double x, TPrintJustify justify,
                               double margin, double width) {
  CheckPrinting();
  switch (justify) {
    case TPrintJustify::pjCenter:
      PrintCenterInch(text, x + width / 2);
      break;
    case TPrintJustify::pjRight:
      PrintRightInch(text, x + width - margin);
      break;
    case TPrintJustify::pjBlock:
      PrintBlockInch(text, x + margin, width - 2 * margin);
      break;
    case TPrintJustify::pjLeft:
    default:
      PrintLeftWithTabs(text, x, margin);
      break;
  }
}

void TBaseReport::PrintLeftWithTabs(const std::string& text, double x, double margin) {
  double left = x + margin;
  if (text.find('\t') == std::string::npos) {
    PrintLeftInch(text, left);
    return;
  }
  TSplitScope splitting(splitting_tabs_);
  const double stop = UnitsToInches(fixed_tab_width_);
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
    const std::string part = text.substr(start, tab - start);
    if (!part.empty()) {
      PrintLeftInch(part, left);
      left = x_pos_;
    }
    // Stops count from x; a part ending on (or within 0.001 inch of) a stop moves past it.
    if (stop > 0) {
      const double m = std::trunc((left - x + 0.001) / stop);
      left = x + (m + 1) * stop;
    }
    start = tab + 1;
  }
  PrintLeftInch(text.substr(start), left);
}

void TBaseReport::PrintCenter(const std::string& text, double x) {
  PrintJustify(text, UnitsToInches(x), TPrintJustify::pjCenter, 0, 0);
}

void TBaseReport::PrintLeft(const std::string& text, double x) {
  PrintJustify(text, UnitsToInches(x), TPrintJustify::pjLeft, 0, 0);
}

void TBaseReport::PrintRight(const std::string& text, double x) {
  PrintJustify(text, UnitsToInches(x), TPrintJustify::pjRight, 0, 0);
}

void TBaseReport::PrintBlock(const std::string& text, double x, double width) {
  PrintJustify(text, UnitsToInches(x), TPrintJustify::pjBlock, 0, UnitsToInches(width));
}

void TBaseReport::PrintXY(double x, double y, const std::string& text) {
  SetYPos(y);
  PrintLeft(text, x);
}

void TBaseReport::PrintCharJustify(const std::string& text, char ch, double x) {
  const size_t p = text.find(ch);
  PrintRight(text.substr(0, p), x);
  if (p != std::string::npos) PrintLeft(text.substr(p), x);
}

void TBaseReport::PrintHeader(const std::string& text, TPrintJustify justify) {
  GotoHeader();
  PrintJustify(text, section_left_, justify, 0, section_right_ - section_left_);
}

void TBaseReport::PrintFooter(const std::string& text, TPrintJustify justify) {
  GotoFooter();
  PrintJustify(text, section_left_, justify, 0, section_right_ - section_left_);
}

void TBaseReport::PrintField(const std::string& text) {
  const TTab* tab = TabAt(0);
  if (tab_pending_ && tabs_ && !tabs_->empty() && tab) {
    const TPrintJustify justify =
        tab_justify_ <= 3 ? static_cast<TPrintJustify>(tab_justify_) : tab->CellJustify;
    tab_pending_ = false;
    PrintJustify(text, (column_num_ - 1) * column_pitch_ + tab->CellLeft, justify, tab->CellMargin,
                 tab->CellWidth);
    return;
  }
  PrintJustify(text, x_pos_, TPrintJustify::pjLeft, 0, 0);
}

void TBaseReport::Print(const std::string& text) {
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
    if (tab > start) PrintField(text.substr(start, tab - start));
    start = tab + 1;
    Tab(NA, NA, NA, NA, NA);
  }
  PrintField(text.substr(start));
}

void TBaseReport::PrintLn(const std::string& text) {
  Print(text);
  NewLine();
}

void TBaseReport::PrintTab(const std::string& text) {
  Tab(NA, NA, NA, NA, NA);
  Print(TruncateText(text, TabWidth(0)));
}

// ---- Measuring --------------------------------------------------------------------------

double TBaseReport::TextWidth(const std::string& text) {
  CheckPrinting();
  int pixels = 1;
  if (text.find(kCodeStart) != std::string::npos) {
    pixels = FormattedTextWidth(text);
  } else if (!text.empty()) {
    SelectDeviceFont();
    pixels = Device().TextWidth(text);
    RestoreDeviceFont();
  }
  return InchesToUnits(pixels * scale_x_ / (xdpi_ * 100.0));
}

TPoint TBaseReport::TextExtent(const std::string& text) {
  TKWBaseDevice& device = Device();
  const TTextMetric metrics = device.TextMetrics(device.Font());
  return {device.TextWidth(text), metrics.Height};
}

namespace {

// Removes every format-code group at the end of text.
void DropTrailingCodes(std::string& text) {
  while (!text.empty() && text.back() == kCodeEnd) {
    const size_t start = text.rfind(kCodeStart);
    text.erase(start == std::string::npos ? text.size() - 1 : start);
  }
}

// Removes the last character, both bytes of a double-byte one.
void DropLastCharacter(std::string& text) {
  const uint16_t code_page = GetACP();
  size_t last = 0;
  for (size_t i = 0; i < text.size();) {
    last = i;
    const bool lead = IsLeadByte(static_cast<uint8_t>(text[i]), code_page);
    i += lead && i + 1 < text.size() ? 2 : 1;
  }
  text.erase(last);
}

}  // namespace

std::string TBaseReport::TruncateText(const std::string& text, double width) {
  if (text.find(kPlaceholderMarker) != std::string::npos) return text;
  std::string result = text;
  while (!result.empty() && TextWidth(result) > width) {
    DropTrailingCodes(result);
    if (!result.empty()) DropLastCharacter(result);
  }
  return result;
}

void TBaseReport::AdvanceCursor(double width) {
  const double rotation = font_.Rotation;
  const double wx = width * 10000.0 / (scale_x_ * zoom_);
  if (rotation == 0) {
    x_pos_ += wx;
    return;
  }
  const double wy = width * 10000.0 / (scale_y_ * zoom_);
  const double radians = rotation * M_PI / 180.0;
  x_pos_ += std::cos(radians) * wx;
  y_pos_ -= std::sin(radians) * wy;
}

double TBaseReport::PrintMemo(TBaseMemoBuf& memo, int lines, bool print_tabs) {
  memo.SetBaseReport(this);
  return memo.PrintLines(lines, print_tabs);
}

}  // namespace lumo
