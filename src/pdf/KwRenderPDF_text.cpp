// Text of the PDF renderer: text placement with rotation, sub- and superscript, underline and
// strike-out, justified and clipped text.
#include <cctype>
#include <cmath>
#include <numbers>

#include "pdf/KwRenderPDF.h"
#include "platform/StrUtils.h"

namespace lumo {

namespace {

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

}  // namespace

// ---- text operations ------------------------------------------------------------------

void TLmRenderPDF::FontChanged(TFont&) {
  font_dirty_ = true;
}

void TLmRenderPDF::AdvanceBack(double& x, double& y, double distance) {
  const double theta = Radians(rotation_);
  x -= distance * std::cos(theta);
  y += distance * std::sin(theta);
}

void TLmRenderPDF::AdvancePos(double& x, double& y, double width) {
  ReadReplayState();
  const double a = draw_state_.Rotation;
  if (a == 0.0) {
    x += width;
    return;
  }
  x += width * std::cos(Radians(a));
  y -= width * std::sin(Radians(a));
}

void TLmRenderPDF::DrawText(const std::string& text, double x, double y) {
  TStream* saved = OutputStream();
  TargetContent();
  UpdateFont();
  TKWPDFPage& page = Page();
  const double line_height = draw_state_.LineHeight;
  if (LowerCase(text.substr(0, 7)) == "http://")
    page.AddLink(text, x, y + 0.2 * line_height, x + TextWidth(text), y - 0.6 * line_height);
  PrintLn("BT");
  if (!page.TextColorSet || page.TextColor != page.LastTextColor) {
    PrintLnF("%s rg", ColorText(page.TextColor));
    page.LastTextColor = page.TextColor;
    page.TextColorSet = true;
    page.PenColorSet = false;
    page.BrushColorSet = false;
  }
  const double size = EffectiveFontSize();
  PrintLnF("/%s %.2f Tf", current_font_->ResourceName, size);
  double shifted_y = y;
  if (draw_state_.Superscript)
    shifted_y = y - line_height / 2.0;
  else if (draw_state_.Subscript)
    shifted_y = y + line_height / 2.0;
  PrintLnF("%.4f %.4f Td", page.XToPDF(x), page.YToPDF(shifted_y));
  if (rotation_ != 0.0) {
    const double theta = Radians(rotation_);
    PrintLnF("%.4f %.4f %.4f %.4f %.4f %.4f Tm", std::cos(theta), std::sin(theta), -std::sin(theta),
             std::cos(theta), page.XToPDF(x), page.YToPDF(shifted_y));
  }
  PrintLnF("%sTj", current_font_->TextOperand(text));
  PrintLn("ET");
  if (rotation_ == 0.0 && (underline_ || strike_out_)) {
    const double saved_width = PenWidth;
    const double width = TextWidth(*current_font_, text, size);
    if (underline_) {
      PenWidth = (size + 1.0) * 0.0014;
      const double yu = shifted_y + 1.5 * PenWidth;
      PathMoveTo(x, yu);
      PathLineTo(x + width, yu, true);
    }
    if (strike_out_) {
      PenWidth = (size + 1.0) * 0.0006;
      const double ys = shifted_y - size / 72.0 * 0.22;
      PathMoveTo(x, ys);
      PathLineTo(x + width, ys, true);
    }
    PenWidth = saved_width;
  }
  SetOutputStream(saved);
}

void TLmRenderPDF::LeftText(const std::string& text, double x, double y) {
  ReadReplayState();
  DrawText(text, x, y);
}

void TLmRenderPDF::CenterText(const std::string& text, double x, double y) {
  ReadReplayState();
  AdvanceBack(x, y, TextWidth(text) / 2.0);
  DrawText(text, x, y);
}

void TLmRenderPDF::RightText(const std::string& text, double x, double y) {
  ReadReplayState();
  AdvanceBack(x, y, TextWidth(text));
  DrawText(text, x, y);
}

void TLmRenderPDF::PrintRightAdvance(double& x, double& y, double advance,
                                     const std::string& text) {
  ReadReplayState();
  const double width = TextWidth(text);
  AdvancePos(x, y, advance - width);
  AdvancePos(x, y, width);
  RightText(text, x, y);
}

void TLmRenderPDF::BlockText(const std::string& text, double x, double y, double width) {
  ReadReplayState();
  std::string s = text;
  int gaps = CountInnerSpaces(s);
  if (gaps == 0) {
    std::string spread;
    for (size_t i = 0; i < s.size(); ++i) {
      if (i > 0 && s[i] != ' ' && s[i - 1] != ' ') {
        spread += ' ';
        ++gaps;
      }
      spread += s[i];
    }
    s = spread;
    if (gaps == 0) gaps = 1;
  }
  const double gap = TextWidth(" ") + (width - TextWidth(s)) / gaps;
  std::string word;
  NextWord(s, word);
  DrawText(word, x, y);
  AdvancePos(x, y, TextWidth(word));
  while (!s.empty()) {
    std::string blanks;
    SplitLeadingBlanks(s, blanks);
    NextWord(s, word);
    PrintRightAdvance(x, y, TextWidth(word) + static_cast<double>(blanks.size()) * gap,
                      blanks + word);
  }
}

void TLmRenderPDF::TextRect(const TDeviceRect& rect, double x, double y, const std::string& text) {
  ReadReplayState();
  TargetContent();
  PrintLn(" q ");
  PenWidth = 0.0;
  RectanglePath(true, rect.Left / 72.0, rect.Top / 72.0, rect.Right / 72.0, rect.Bottom / 72.0);
  DrawText(text, x, y);
  TargetContent();
  PrintLn(" Q ");
  // "Q" brings back the graphics state of "q": colours and widths written inside the clip
  // no longer hold, so the next path and text must write theirs again.
  Page().InvalidateState();
}

}  // namespace lumo
