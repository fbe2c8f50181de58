// TMemoBuf printing and measuring: lines printed one after another at the canvas cursor,
// by count or by the height left, and the number and height of the lines still to come.
#include <algorithm>
#include <cmath>

#include "canvas/KwBase.h"
#include "canvas/KwMemo.h"

namespace lumo {

namespace {

// Selects the canvas's device font for the lifetime of the scope.
class TDeviceFontScope {
 public:
  explicit TDeviceFontScope(TBaseReport& report) : report_(report) { report_.SelectDeviceFont(); }
  ~TDeviceFontScope() { report_.RestoreDeviceFont(); }
  TDeviceFontScope(const TDeviceFontScope&) = delete;
  TDeviceFontScope& operator=(const TDeviceFontScope&) = delete;

 private:
  TBaseReport& report_;
};

// Whole line heights that fit into a height, allowing for rounding.
double WholeLines(double height, double line_height) {
  if (line_height <= 0 || height <= 0) return 0;
  return std::min(std::trunc(height / line_height + 0.00001), 2147483647.0);
}

}  // namespace

int TMemoBuf::LineWidthPixels() const {
  const TBaseReport& report = RequireReport();
  return report.UnitsToDeviceX(PrintEnd()) - report.UnitsToDeviceX(PrintStart()) + 1;
}

std::string TMemoBuf::NextLine(bool& eol) {
  TBaseReport& report = RequireReport();
  const int width = LineWidthPixels();
  TDeviceFontScope font(report);
  return BuildLine(width, eol);
}

int TMemoBuf::LinesLeftToPrint() {
  TBaseReport& report = RequireReport();
  const int width = LineWidthPixels();
  const TReadState saved = SaveReadState();
  int count = 0;
  try {
    TDeviceFontScope font(report);
    bool eol = false;
    while (!AtEnd()) {
      BuildLine(width, eol);
      ++count;
    }
  } catch (...) {
    RestoreReadState(saved);
    throw;
  }
  RestoreReadState(saved);
  return count;
}

double TMemoBuf::MemoHeightLimit(double limit) {
  TBaseReport& report = RequireReport();
  if (items_.empty() || report.LineHeightMethod() != TLineHeightMethod::lhmFont) {
    const double line_height = report.LineHeight();
    const double height = LinesLeftToPrint() * line_height;
    return height > limit ? line_height * WholeLines(limit, line_height) : height;
  }
  const int width = LineWidthPixels();
  const TReadState saved = SaveReadState();
  double height = 0;
  try {
    bool eol = false;
    while (!AtEnd()) {
      std::string line;
      {
        TDeviceFontScope font(report);
        line = BuildLine(width, eol);
      }
      const double line_height = 1.2 * report.FormattedTextHeight(line);
      if (height + line_height > limit) break;
      height += line_height;
    }
  } catch (...) {
    RestoreReadState(saved);
    throw;
  }
  RestoreReadState(saved);
  return height;
}

double TMemoBuf::MemoHeight() {
  return MemoHeightLimit(99999999);
}

void TMemoBuf::ChangeLine(TBaseReport& report) const {
  if (at_paragraph_start_ || HardBreaks()) {
    report.NewLine();
  } else {
    report.SoftLine();
  }
}

// Builds and prints one line; stop tells that it did not fit into the height left and
// stays unread. Returns the height the line took.
double TMemoBuf::PrintOneLine(TBaseReport& report, int width, bool first, bool limited,
                              const std::string& tab_text, bool& stop) {
  const TReadState saved = SaveReadState();
  bool eol = false;
  std::string line;
  {
    TDeviceFontScope font(report);
    line = BuildLine(width, eol);
  }
  double height = 0;
  if (!items_.empty() && report.LineHeightMethod() == TLineHeightMethod::lhmFont) {
    height = report.FormattedTextHeight(line);
    if (limited) {
      height_left_ -= 1.2 * height;
      if (height_left_ < -0.001) {
        RestoreReadState(saved);
        stop = true;
        return 0;
      }
    }
    if (!first) ChangeLine(report);
    report.SetFontHeight(height);
    report.AdjustLine();
  } else {
    if (!first) ChangeLine(report);
    height = report.LineHeight();
  }
  if (!tab_text.empty()) report.Print(tab_text);
  if (!items_.empty()) SetAlignment(LineAlignment(line, Alignment()));
  const TPrintJustify justify =
      Alignment() == TPrintJustify::pjBlock && eol ? TPrintJustify::pjLeft : Alignment();
  const double x = report.UnitsToInches(PrintStart()) + line_indent_left_ +
                   report.UnitsToInches(report.ColumnStart() - report.SectionLeft());
  const double line_width =
      report.UnitsToInches(PrintEnd() - PrintStart()) - (line_indent_left_ + line_indent_right_);
  report.PrintJustify(line, x, justify, 0, line_width);
  return height;
}

double TMemoBuf::PrintLines(int lines, bool print_tabs) {
  if (lines < 0) return 0;
  TBaseReport& report = RequireReport();
  std::string tab_text;
  if (print_tabs) {
    tab_text.assign(std::min<size_t>(report.TabCount(), kMaxTabText), '\t');
  }
  if (PrintEnd() <= PrintStart()) RaiseError(Translate(kwmsg::kMemoBadRange));
  const int width = LineWidthPixels();
  const bool limited = height_left_ > 0;
  double total = 0;
  int printed = 0;
  while ((lines > 0 && printed < lines) || (lines == 0 && !AtEnd())) {
    bool stop = false;
    const double height = PrintOneLine(report, width, printed == 0, limited, tab_text, stop);
    if (stop) break;
    total += height;
    ++printed;
  }
  if (!no_final_line_feed_) {
    if (at_paragraph_start_ || HardBreaks() || AtEnd()) {
      report.NewLine();
    } else {
      report.SoftLine();
    }
  }
  return total;
}

double TMemoBuf::PrintHeight(double max_height, bool print_tabs) {
  TBaseReport& report = RequireReport();
  report.AdjustLine();
  // No room prints nothing (a count or height of 0 would otherwise mean "everything").
  if (max_height <= 0) return 0;
  if (!items_.empty()) {
    height_left_ = max_height;
    double height = 0;
    try {
      height = PrintLines(0, print_tabs);
    } catch (...) {
      height_left_ = 0;
      throw;
    }
    height_left_ = 0;
    return height;
  }
  height_left_ = 0;
  const double lines = WholeLines(max_height, report.LineHeight());
  if (lines < 1) return 0;
  return PrintLines(static_cast<int>(lines), print_tabs);
}

}  // namespace lumo
