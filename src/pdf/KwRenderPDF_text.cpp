// Text of the PDF renderer: text placement with rotation, sub- and superscript, underline and
// strike-out, links, justified lines (one text object each) and clipped text.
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

namespace {

// Texts that become links: web and mail addresses, the scheme compared without case.
bool IsLinkText(std::string_view text) {
  // Most texts are no address: their first letter tells.
  const char first = text.empty() ? '\0' : static_cast<char>(text[0] | 0x20);
  if (first != 'h' && first != 'm') return false;
  for (const std::string_view scheme : {"http://", "https://", "mailto:"})
    if (SameText(text.substr(0, scheme.size()), scheme)) return true;
  return false;
}

}  // namespace

void TLmRenderPDF::AddLinkFor(const std::string& text, double x, double y) {
  if (!IsLinkText(text)) return;
  const double line_height = draw_state_.LineHeight;
  Page().AddLink(text, x, y + 0.2 * line_height, x + TextWidth(text), y - 0.6 * line_height);
}

double TLmRenderPDF::BeginTextObject(std::string& out, double x, double y) {
  UpdateFont();
  TKWPDFPage& page = Page();
  page.UseFont(current_font_);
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
  const double shifted_y = BaselineY(y);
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
  return size;
}

double TLmRenderPDF::BaselineY(double y) const {
  const double line_height = draw_state_.LineHeight;
  if (draw_state_.Superscript) return y - line_height / 2.0;
  if (draw_state_.Subscript) return y + line_height / 2.0;
  return y;
}

void TLmRenderPDF::DrawDecorations(double x, double y, double width, double size) {
  if (rotation_ != 0.0 || (!underline_ && !strike_out_)) return;
  const double saved_width = PenWidth;
  const double shifted_y = BaselineY(y);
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

void TLmRenderPDF::DrawText(const std::string& text, double x, double y) {
  TStream* saved = OutputStream();
  TargetContent();
  UpdateFont();
  AddLinkFor(text, x, y);
  // The text object is put together in one buffer and printed with one write.
  std::string& out = text_buffer_;
  const double size = BeginTextObject(out, x, y);
  current_font_->NoteText(text);
  current_font_->AppendTextOperand(out, text);
  out += "Tj\r\nET\r\n";
  Print(out);
  if (underline_ || strike_out_) DrawDecorations(x, y, TextWidth(*current_font_, text, size), size);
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
  const double blank = TextWidth(" ");
  const double gap = blank + (width - TextWidth(s)) / gaps;
  // Every word ends where a word-by-word placement puts it: each blank takes `gap`, each
  // word its measured width, and a run of blanks and the word after it are right-aligned
  // on that end.
  std::vector<TJustifiedPiece> pieces;
  std::string word;
  NextWord(s, word);
  double end = TextWidth(word);
  pieces.push_back({"", word, 0.0});
  while (!s.empty()) {
    std::string blanks;
    SplitLeadingBlanks(s, blanks);
    NextWord(s, word);
    end += TextWidth(word) + static_cast<double>(blanks.size()) * gap;
    pieces.push_back({blanks, word, end - TextWidth(blanks + word)});
  }
  DrawJustifiedLine(pieces, x, y, gap - blank, end);
}

void TLmRenderPDF::DrawJustifiedLine(const std::vector<TJustifiedPiece>& pieces, double x, double y,
                                     double extra_per_blank, double line_width) {
  TStream* saved = OutputStream();
  TargetContent();
  UpdateFont();
  std::string& out = text_buffer_;
  const double size = BeginTextObject(out, x, y);
  TKWPDFFont& font = *current_font_;
  // Single-byte fonts widen their blanks by word spacing; a composite font's two-byte
  // codes take no word spacing, so its blanks widen by adjustments alone.
  const bool word_spacing = !font.Composite();
  const double spacing = word_spacing ? extra_per_blank * 72.0 : 0.0;
  if (spacing != 0.0) {
    AppendFixed(out, spacing, 4);
    out += " Tw\r\n";
  }
  out += '[';
  double pen = 0.0;  // points from the line's start, as the reader advances
  const double blank_advance = font.AdvanceUnits(" ") * size / 1000.0;
  for (const TJustifiedPiece& piece : pieces) {
    const double blanks = static_cast<double>(piece.Blanks.size());
    // Where the word-by-word placement drew the word's first glyph.
    const double word_start = piece.Start * 72.0 + blanks * blank_advance;
    const double reached = pen + blanks * (blank_advance + spacing);
    const double shift = RoundHalfEven((word_start - reached) * 1000.0 / size * 10.0) / 10.0;
    if (shift != 0.0) {
      AppendFixed(out, -shift, 1);
      out += ' ';
    }
    const std::string piece_text = piece.Blanks + piece.Word;
    font.NoteText(piece_text);
    font.AppendTextOperand(out, piece_text);
    pen = reached + shift * size / 1000.0 + font.AdvanceUnits(piece.Word) * size / 1000.0;
  }
  out += "] TJ\r\n";
  if (spacing != 0.0) out += "0 Tw\r\n";  // word spacing outlives the text object
  out += "ET\r\n";
  Print(out);
  DrawDecorations(x, y, line_width, size);
  for (const TJustifiedPiece& piece : pieces) {
    if (!IsLinkText(piece.Word)) continue;  // only a link needs to know where its word stands
    double word_x = x;
    double word_y = y;
    AdvancePos(word_x, word_y, piece.Start + TextWidth(piece.Blanks));
    AddLinkFor(piece.Word, word_x, word_y);
  }
  SetOutputStream(saved);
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
