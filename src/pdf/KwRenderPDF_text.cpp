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
  if (SameText(std::string_view(text).substr(0, 7), "http://"))
    page.AddLink(text, x, y + 0.2 * line_height, x + TextWidth(text), y - 0.6 * line_height);
  // The text object is put together in one buffer and printed with one write.
  std::string& out = text_buffer_;
  out.assign("BT\r\n");
  if (!page.TextColorSet || page.TextColor != page.LastTextColor) {
    out += ColorText(page.TextColor);
    out += " rg\r\n";
    page.LastTextColor = page.TextColor;
    page.TextColorSet = true;
    page.PenColorSet = false;
    page.BrushColorSet = false;
  }
  const double size = EffectiveFontSize();
  out += '/';
  out += current_font_->ResourceName;
  out += ' ';
  AppendFixed(out, size, 2);
  out += " Tf\r\n";
  double shifted_y = y;
  if (draw_state_.Superscript)
    shifted_y = y - line_height / 2.0;
  else if (draw_state_.Subscript)
    shifted_y = y + line_height / 2.0;
  AppendFixed(out, page.XToPDF(x), 4);
  out += ' ';
  AppendFixed(out, page.YToPDF(shifted_y), 4);
  out += " Td\r\n";
  if (rotation_ != 0.0) {
    const double theta = Radians(rotation_);
    AppendFormatPDFArgs(out, "%.4f %.4f %.4f %.4f %.4f %.4f Tm\r\n",
                        {std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta),
                         page.XToPDF(x), page.YToPDF(shifted_y)});
  }
  current_font_->AppendTextOperand(out, text);
  out += "Tj\r\nET\r\n";
  Print(out);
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

void TLmRenderPDF::TextRect(const TRect& rect, double x, double y, const std::string& text) {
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
