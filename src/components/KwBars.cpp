// The bar-code base: placement along and across the code's axis in four rotations, drawing
// patterns as rectangles with the canvas's pen and brush saved and restored, the readable
// text; and the symbologies with narrow and wide elements or full and half bars: POSTNET,
// Interleaved 2 of 5 and Code 39 with its Full ASCII extension.
#include "components/KwBars.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "canvas/KwBase.h"
#include "platform/Finally.h"
#include "platform/Graphics.h"

namespace lumo {

namespace {

bool IsDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

int DigitValue(char ch) {
  return IsDigit(ch) ? ch - '0' : 0;
}

// A character as a message shows it: itself when printable, else its code.
std::string ShownChar(char ch) {
  const auto code = static_cast<unsigned char>(ch);
  if (code >= 32 && code != 127) return std::string("\"") + ch + "\"";
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "#%u", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

// ---- Base: placement -------------------------------------------------------------------------

TKWBarsBase::TKWBarsBase(TBaseReport* report) : report_(report) {
  // The anchor is the left end while the justification is pjLeft; CodeWidth is not
  // available to a constructor of the base.
  if (report) {
    top_ = report->YPos();
    anchor_ = report->XPos();
  }
}

TKWBarsBase::~TKWBarsBase() = default;

void TKWBarsBase::PlaceLeft(double value) {
  anchor_ = value;
  ChangeJustify(TPrintJustify::pjLeft);
}

void TKWBarsBase::PlaceRight(double value) {
  anchor_ = value;
  ChangeJustify(TPrintJustify::pjRight);
}

void TKWBarsBase::PlaceCenter(double value) {
  anchor_ = value;
  ChangeJustify(TPrintJustify::pjCenter);
}

void TKWBarsBase::ChangeJustify(TPrintJustify justify) {
  const double w = CodeWidth();
  double left = anchor_;
  if (bar_code_justify_ == TPrintJustify::pjCenter) left = anchor_ - w / 2;
  if (bar_code_justify_ == TPrintJustify::pjRight) left = anchor_ - w;
  bar_code_justify_ = justify;
  switch (justify) {
    case TPrintJustify::pjCenter:
      anchor_ = left + w / 2;
      break;
    case TPrintJustify::pjRight:
      anchor_ = left + w;
      break;
    case TPrintJustify::pjLeft:
    case TPrintJustify::pjBlock:
      anchor_ = left;
      break;
  }
}

double TKWBarsBase::AlongSign() const {
  return rotation_ == TBarCodeRotation::Rot0 || rotation_ == TBarCodeRotation::Rot270 ? 1.0 : -1.0;
}

double TKWBarsBase::AcrossSign() const {
  return rotation_ == TBarCodeRotation::Rot0 || rotation_ == TBarCodeRotation::Rot90 ? 1.0 : -1.0;
}

double TKWBarsBase::CodeStart() const {
  if (bar_code_justify_ == TPrintJustify::pjLeft || bar_code_justify_ == TPrintJustify::pjBlock) {
    return anchor_;
  }
  const double w = CodeWidth();
  // The anchor names the end or the centre; the start lies against the axis from it.
  const double back = bar_code_justify_ == TPrintJustify::pjRight ? w : w / 2;
  return anchor_ - AlongSign() * back;
}

double TKWBarsBase::CodeEnd() const {
  return CodeStart() + AlongSign() * CodeWidth();
}

// ---- Base: geometry across the axis ----------------------------------------------------------

double TKWBarsBase::ReadableHeight() const {
  if (!report_ || !print_readable_) return 0;
  report_->ResetLineHeight();
  return report_->LineHeight();
}

double TKWBarsBase::CodeBottom() const {
  return top_ + AcrossSign() * (bar_height_ + ReadableHeight());
}

void TKWBarsBase::PlaceBottom(double value) {
  top_ = value - bar_height_ - ReadableHeight();
}

double TKWBarsBase::BarTop() const {
  return print_top_ ? top_ + AcrossSign() * ReadableHeight() : top_;
}

void TKWBarsBase::SetBarTop(double value) {
  top_ = print_top_ ? value - ReadableHeight() : value;
}

double TKWBarsBase::BarBottom() const {
  const double s = AcrossSign();
  return top_ + s * bar_height_ + (print_top_ ? s * ReadableHeight() : 0.0);
}

// ---- Base: text ------------------------------------------------------------------------------

std::string TKWBarsBase::Filtered(const std::string& value) const {
  std::string kept;
  for (char ch : value) {
    if (AcceptsChar(ch)) kept += ch;
  }
  return kept;
}

void TKWBarsBase::StoreText(const std::string& value) {
  text_ = Filtered(value);
}

bool TKWBarsBase::AcceptsChar(char) const {
  return true;
}

std::string TKWBarsBase::CodeText() const {
  return use_checksum_ ? text_ + CheckText() : text_;
}

std::string TKWBarsBase::EncodeProblem(const std::string& text) const {
  for (char ch : text) {
    if (!AcceptsChar(ch)) {
      return "Cannot encode \"" + text + "\" as " + SymbologyName() + ": the character " +
             ShownChar(ch) + " is not allowed";
    }
  }
  return {};
}

// ---- Base: drawing ---------------------------------------------------------------------------

void TKWBarsBase::DrawGuarded(const std::function<void()>& body) {
  override_ = static_cast<bool>(bar_callback_) || static_cast<bool>(text_callback_);
  if (!override_ && !report_) RaiseError(Translate(kNoBarCodeReport));
  along_ = CodeStart();
  across_ = BarTop();
  if (override_) {
    body();
    return;
  }
  TKWCanvas& canvas = report_->GetCanvas();
  TBrush saved_brush;
  TPen saved_pen;
  saved_brush.Assign(&canvas.Brush());
  saved_pen.Assign(&canvas.Pen());
  TryFinally(
      [&] {
        report_->SetBrush(clBlack, TBrushStyle::bsSolid, nullptr);
        report_->SetPen(clBlack, TPenStyle::psInsideFrame, 1, TPenMode::pmCopy);
        body();
      },
      [&] {
        canvas.Brush().Assign(&saved_brush);
        canvas.Pen().Assign(&saved_pen);
      });
}

void TKWBarsBase::DrawPattern(const std::string& pattern, bool start_with_bar, bool trailing_gap) {
  double w = bar_width_;
  double y = across_;
  double h = bar_height_;
  const double sign = AlongSign();
  for (size_t k = 0; k < pattern.size(); ++k) {
    BarExtent(pattern[k], w, y, h);
    const bool odd = (k % 2) == 0;  // 1-based position k + 1
    if (odd == start_with_bar) {
      const double a = along_;
      switch (rotation_) {
        case TBarCodeRotation::Rot0:
          DrawBar(a, y, a + w, y + h);
          break;
        case TBarCodeRotation::Rot90:
          DrawBar(y, a, y + h, a - w);
          break;
        case TBarCodeRotation::Rot180:
          DrawBar(a, y, a - w, y - h);
          break;
        case TBarCodeRotation::Rot270:
          DrawBar(y, a, y - h, a + w);
          break;
      }
    }
    along_ += sign * w;
  }
  if (trailing_gap) along_ += sign * bar_width_;
}

void TKWBarsBase::DrawBar(double x1, double y1, double x2, double y2) {
  if (override_) {
    bar_callback_(x1, y1, x2, y2);
    return;
  }
  // One device pixel comes off the bar's far edge along the axis, whichever way the axis
  // runs, so that the pen's outline does not widen the bar.
  const int xdpi = report_->XDPI();
  const int ydpi = report_->YDPI();
  const double px = xdpi > 0 ? report_->InchesToUnits(1.0 / xdpi) : 0.0;
  const double py = ydpi > 0 ? report_->InchesToUnits(1.0 / ydpi) : 0.0;
  switch (rotation_) {
    case TBarCodeRotation::Rot0:
      x2 -= px;
      break;
    case TBarCodeRotation::Rot180:
      x2 += px;
      break;
    case TBarCodeRotation::Rot90:
      y2 += py;
      break;
    case TBarCodeRotation::Rot270:
      y2 -= py;
      break;
  }
  report_->Rectangle(x1, y1, x2, y2);
}

std::string TKWBarsBase::ReadableText() const {
  return print_checksum_ ? text_ + CheckText() : text_;
}

void TKWBarsBase::DrawReadableText() {
  if (override_ || !print_readable_) return;
  std::string text;
  for (char ch : ReadableText()) {
    if (static_cast<unsigned char>(ch) <= 200) text += ch;
  }
  PlaceReadableText(text);
}

void TKWBarsBase::PlaceReadableText(const std::string& text) {
  TBaseReport& r = *report_;
  const int saved_rotation = r.FontRotation();
  TryFinally(
      [&] {
        if (print_top_) {
          r.SetLineBottom(BarTop());
        } else {
          r.SetLineTop(BarBottom());
        }
        const double tw = r.TextWidth(text);
        const double lh = r.LineHeight();
        const double d = r.DescentHeight();
        const double bh = bar_height_;
        const double t = top_;
        // The along position where the text starts for the justification, for a text
        // running against the axis (Rot90, Rot180) or with it (Rot270).
        auto along = [&](double sign) {
          switch (text_justify_) {
            case TPrintJustify::pjCenter:
              return CodeCenter() + sign * tw / 2;
            case TPrintJustify::pjRight:
              return CodeEnd() + sign * tw;
            default:
              return CodeStart();
          }
        };
        switch (rotation_) {
          case TBarCodeRotation::Rot0:
            r.SetFontRotation(0);
            if (text_justify_ == TPrintJustify::pjCenter) {
              r.PrintCenter(text, CodeCenter());
            } else if (text_justify_ == TPrintJustify::pjRight) {
              r.PrintRight(text, CodeEnd());
            } else {
              r.PrintLeft(text, CodeStart());
            }
            break;
          case TBarCodeRotation::Rot90:
            r.SetFontRotation(90);
            r.SetXPos(print_top_ ? t + lh - d : t + bh + lh - d);
            r.SetYPos(along(+1));
            r.Print(text);
            break;
          case TBarCodeRotation::Rot180:
            r.SetFontRotation(180);
            r.SetYPos(print_top_ ? BarTop() + d : CodeBottom() + d);
            r.SetXPos(along(+1));
            r.Print(text);
            break;
          case TBarCodeRotation::Rot270:
            r.SetFontRotation(270);
            r.SetXPos(print_top_ ? t - lh + d : t - bh - lh + d);
            r.SetYPos(along(-1));
            r.Print(text);
            break;
        }
      },
      [&] { r.SetFontRotation(saved_rotation); });
}

// ---- POSTNET ---------------------------------------------------------------------------------

TKWBarsPostNet::TKWBarsPostNet(TBaseReport* report) : TKWBarsBase(report) {
  modulus_ = 10;
  SetBarWidth(0.02);
  SetBarHeight(0.125);
  StoreUseChecksum(true);
}

void TKWBarsPostNet::StoreText(const std::string& value) {
  std::string digits = Filtered(value);
  if (digits.size() > 11) digits.resize(11);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  text_ = digits;
}

std::string TKWBarsPostNet::EncodeProblem(const std::string& text) const {
  if (Filtered(text).empty() && text.empty()) {
    return "Cannot encode an empty text as " + SymbologyName();
  }
  return TKWBarsBase::EncodeProblem(text);
}

double TKWBarsPostNet::SpaceWidth() const {
  return Report() ? Report()->InchesToUnits(0.0254) : 0.0254;
}

double TKWBarsPostNet::CodeWidth() const {
  const double n = static_cast<double>(text_.size());
  const double s = SpaceWidth();
  double width = (5 * n + 2) * BarWidth() + (5 * n + 1) * s;
  if (UseChecksum()) width += 5 * BarWidth() + 5 * s;
  return width;
}

std::string TKWBarsPostNet::CharPattern(char ch) const {
  // Five bars per digit, "2" full and "1" half, each followed by a space "0".
  static const std::array<const char*, 10> kDigits = {
      "2020101010", "1010102020", "1010201020", "1010202010", "1020101020",
      "1020102010", "1020201010", "2010101020", "2010102010", "2010201010"};
  return IsDigit(ch) ? kDigits[ch - '0'] : "";
}

std::string TKWBarsPostNet::CheckText() const {
  int sum = 0;
  for (char ch : text_) sum += DigitValue(ch);
  return std::string(1, static_cast<char>('0' + (10 - sum % 10) % 10));
}

std::string TKWBarsPostNet::CodeText() const {
  return UseChecksum() ? text_ + CheckText() : text_;
}

void TKWBarsPostNet::BarExtent(char digit, double& width, double& offset, double& height) {
  const double c = AcrossCursor();
  switch (digit) {
    case '0':
      width = SpaceWidth();
      break;
    case '1':
      width = BarWidth();
      height = 0.4 * BarHeight();
      // Half bars stand on the base line of the full bars.
      offset = AcrossSign() > 0 ? c + BarHeight() - height : c - BarHeight() + height;
      break;
    case '2':
      width = BarWidth();
      height = BarHeight();
      offset = c;
      break;
    default:
      break;
  }
}

void TKWBarsPostNet::DrawBars() {
  DrawGuarded([&] {
    DrawPattern("20", true, false);
    for (char ch : CodeText()) DrawPattern(CharPattern(ch), true, false);
    DrawPattern("2", true, false);
    DrawReadableText();
  });
}

// ---- Interleaved 2 of 5 ----------------------------------------------------------------------

TKWBars2of5::TKWBars2of5(TBaseReport* report) : TKWBarsBase(report) {
  modulus_ = 10;
  wide_factor_ = 3.0;
}

std::string TKWBars2of5::CharPattern(char ch) const {
  static const std::array<const char*, 10> kDigits = {"11221", "21112", "12112", "22111", "11212",
                                                      "21211", "12211", "11122", "21121", "12121"};
  return IsDigit(ch) ? kDigits[ch - '0'] : "";
}

std::string TKWBars2of5::CheckText() const {
  int sum = 0;
  int weight = 3;
  for (auto it = text_.rbegin(); it != text_.rend(); ++it) {
    sum += weight * DigitValue(*it);
    weight = 4 - weight;
  }
  const int b = sum % 10;
  return std::string(1, static_cast<char>('0' + (b == 0 ? 0 : 10 - b)));
}

std::string TKWBars2of5::CodeText() const {
  std::string code = TKWBarsBase::CodeText();
  if (code.size() % 2 != 0) code.insert(0, "0");
  return code;
}

std::string TKWBars2of5::ReadableText() const {
  if (!PrintChecksum()) return text_;
  std::string text = text_ + CheckText();
  if (text.size() % 2 != 0) text.insert(0, "0");
  return text;
}

double TKWBars2of5::CodeWidth() const {
  const double wf = WideFactor();
  const size_t n = text_.size() + (UseChecksum() ? 1 : 0);
  const double p = static_cast<double>((n + 1) / 2);
  return (wf + 2 * p * (2 * wf + 3) + 6) * BarWidth();
}

void TKWBars2of5::BarExtent(char digit, double& width, double&, double&) {
  width = digit == '2' ? BarWidth() * WideFactor() : BarWidth();
}

void TKWBars2of5::DrawBars() {
  DrawGuarded([&] {
    DrawPattern("1111", true, false);
    const std::string code = CodeText();
    for (size_t i = 0; i + 1 < code.size(); i += 2) {
      const std::string bars = CharPattern(code[i]);
      const std::string spaces = CharPattern(code[i + 1]);
      std::string merged;
      for (size_t k = 0; k < 5; ++k) {
        merged += bars[k];
        merged += spaces[k];
      }
      DrawPattern(merged, true, false);
    }
    DrawPattern("211", true, false);
    DrawReadableText();
  });
}

// ---- Code 39 ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kCode39Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Nine elements, bar first, "1" narrow and "2" wide, in the order of kCode39Chars.
constexpr std::array<const char*, 43> kCode39Patterns = {
    "111221211", "211211112", "112211112", "212211111", "111221112", "211221111", "112221111",
    "111211212", "211211211", "112211211", "211112112", "112112112", "212112111", "111122112",
    "211122111", "112122111", "111112212", "211112211", "112112211", "111122211", "211111122",
    "112111122", "212111121", "111121122", "211121121", "112121121", "111111222", "211111221",
    "112111221", "111121221", "221111112", "122111112", "222111111", "121121112", "221121111",
    "122121111", "121111212", "221111211", "122111211", "121212111", "121211121", "121112121",
    "111212121"};
constexpr const char* kCode39Star = "121121211";

// The Full ASCII form of the codes 0 to 127.
std::string FullAscii(unsigned char code) {
  if (code == 0) return "%U";
  if (code <= 26) return std::string("$") + static_cast<char>('A' + code - 1);
  if (code <= 31) return std::string("%") + static_cast<char>('A' + code - 27);
  if (code == ' ' || code == '-' || code == '.' || (code >= '0' && code <= '9') ||
      (code >= 'A' && code <= 'Z')) {
    return std::string(1, static_cast<char>(code));
  }
  if (code >= '!' && code <= ',') return std::string("/") + static_cast<char>('A' + code - '!');
  if (code == '/') return "/O";
  if (code == ':') return "/Z";
  if (code >= ';' && code <= '?') return std::string("%") + static_cast<char>('F' + code - ';');
  if (code == '@') return "%V";
  if (code >= '[' && code <= '_') return std::string("%") + static_cast<char>('K' + code - '[');
  if (code == '`') return "%W";
  if (code >= 'a' && code <= 'z') return std::string("+") + static_cast<char>('A' + code - 'a');
  return std::string("%") + static_cast<char>('P' + code - '{');  // 123 to 127
}

}  // namespace

TKWBarsCode39::TKWBarsCode39(TBaseReport* report) : TKWBarsBase(report) {
  modulus_ = 43;
  wide_factor_ = 3.0;
}

bool TKWBarsCode39::AcceptsChar(char ch) const {
  if (extended_) return static_cast<unsigned char>(ch) < 128;
  return kCode39Chars.find(ch) != std::string_view::npos;
}

std::string TKWBarsCode39::EncodedText() const {
  std::string encoded;
  for (char ch : text_) {
    if (!AcceptsChar(ch)) continue;
    encoded += extended_ ? FullAscii(static_cast<unsigned char>(ch)) : std::string(1, ch);
  }
  return encoded;
}

std::string TKWBarsCode39::CharPattern(char ch) const {
  if (ch == '*') return kCode39Star;
  const size_t at = kCode39Chars.find(ch);
  return at == std::string_view::npos ? "" : kCode39Patterns[at];
}

std::string TKWBarsCode39::CheckText() const {
  size_t sum = 0;
  for (char ch : EncodedText()) sum += kCode39Chars.find(ch);
  return std::string(1, kCode39Chars[sum % 43]);
}

std::string TKWBarsCode39::CodeText() const {
  return UseChecksum() ? EncodedText() + CheckText() : EncodedText();
}

std::string TKWBarsCode39::ReadableText() const {
  const std::string text = Filtered(text_);
  return PrintChecksum() ? text + CheckText() : text;
}

double TKWBarsCode39::CodeWidth() const {
  const double wf = WideFactor();
  const double n = static_cast<double>(EncodedText().size() + (UseChecksum() ? 1 : 0));
  return ((3 * wf + 6) * (n + 2) + (n + 1)) * BarWidth();
}

void TKWBarsCode39::BarExtent(char digit, double& width, double&, double&) {
  width = digit == '2' ? BarWidth() * WideFactor() : BarWidth();
}

void TKWBarsCode39::DrawBars() {
  DrawGuarded([&] {
    DrawPattern(kCode39Star, true, true);
    for (char ch : CodeText()) DrawPattern(CharPattern(ch), true, true);
    DrawPattern(kCode39Star, true, true);
    DrawReadableText();
  });
}

}  // namespace lumo
