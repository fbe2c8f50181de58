// UPC-A and EAN-13: data digits padded to their count, the check digit, the guard bars and
// the left digits in L or G form (EAN's first digit as their parity), and the readable
// digits in four groups under the code, placed for each rotation.
#include <algorithm>
#include <array>

#include "canvas/KwBase.h"
#include "components/KwBars.h"
#include "platform/Finally.h"

namespace lumo {

namespace {

// Space first, in modules.
constexpr std::array<const char*, 10> kLPatterns = {"3211", "2221", "2122", "1411", "1132",
                                                    "1231", "1114", "1312", "1213", "3112"};

// The positions (1 to 6) of the left digits that take the G form, by EAN's first digit.
constexpr std::array<const char*, 10> kParity = {"",    "356", "346", "345", "256",
                                                 "236", "234", "246", "245", "235"};

int DigitValue(char ch) {
  return ch >= '0' && ch <= '9' ? ch - '0' : 0;
}

}  // namespace

TKWBarsUPC::TKWBarsUPC(TBaseReport* report) : TKWBarsBase(report) {
  modulus_ = 10;
  StoreUseChecksum(true);
  StoreText("");
}

void TKWBarsUPC::StoreText(const std::string& value) {
  std::string digits = Filtered(value);
  const auto count = static_cast<size_t>(data_digits_);
  if (digits.size() > count) digits.resize(count);
  if (digits.size() < count) digits.insert(0, count - digits.size(), '0');
  text_ = digits;
}

std::string TKWBarsUPC::EncodeProblem(const std::string& text) const {
  if (text.empty()) return "Cannot encode an empty text as " + SymbologyName();
  return TKWBarsBase::EncodeProblem(text);
}

double TKWBarsUPC::CodeWidth() const {
  return 95 * BarWidth();
}

std::string TKWBarsUPC::CharPattern(char ch) const {
  return kLPatterns[DigitValue(ch)];
}

std::string TKWBarsUPC::CheckText() const {
  int sum = 0;
  for (size_t i = 0; i < text_.size(); ++i) sum += (i % 2 == 0 ? 3 : 1) * DigitValue(text_[i]);
  return std::string(1, static_cast<char>('0' + (10 - sum % 10) % 10));
}

std::string TKWBarsUPC::CodeText() const {
  return text_ + CheckText();
}

void TKWBarsUPC::BarExtent(char digit, double& width, double&, double& height) {
  width = (digit - '0') * BarWidth();
  height = guard_ || !PrintReadable() ? BarHeight() : BarHeight() - digit_text_height_ / 2;
}

double TKWBarsUPC::ReadableFontSize() {
  TBaseReport& r = *Report();
  const double f0 = r.FontSize();
  const std::string zeros(static_cast<size_t>(data_digits_ - 1), '0');
  const double room = CodeWidth() - 11 * BarWidth();
  double f = f0;
  while (r.TextWidth(zeros) > room) {
    f -= 0.1;
    r.SetFontSize(f);
    if (!(f > 0)) {  // also ends the search for a size that is not a number
      f = f0;
      break;
    }
  }
  r.SetFontSize(f0);
  return f * 0.9;
}

void TKWBarsUPC::DrawBars() {
  DrawGuarded([&] {
    std::string data = CodeText();
    int first = 0;
    if (data_digits_ == 12) {
      first = DigitValue(data[0]);
      data.erase(0, 1);
    }
    const bool sized = !OverrideFlag();
    const double saved_size = sized ? Report()->FontSize() : 0.0;
    TryFinally(
        [&] {
          if (sized) Report()->SetFontSize(ReadableFontSize());
          digit_text_height_ = ReadableHeight();
          guard_ = true;
          DrawPattern("111", true, false);
          const std::string_view parity = kParity[first];
          for (size_t k = 0; k < 12 && k < data.size(); ++k) {
            guard_ = false;
            std::string pattern = CharPattern(data[k]);
            if (k < 6) {
              if (parity.find(static_cast<char>('1' + k)) != std::string_view::npos) {
                std::reverse(pattern.begin(), pattern.end());
              }
              DrawPattern(pattern, false, false);
              if (k == 5) {
                guard_ = true;
                DrawPattern("11111", false, false);
              }
            } else {
              DrawPattern(pattern, true, false);
            }
          }
          guard_ = true;
          DrawPattern("111", true, false);
          if (PrintReadable()) DrawReadableText();
        },
        [&] {
          if (sized) Report()->SetFontSize(saved_size);
        });
  });
}

void TKWBarsUPC::DrawReadableText() {
  if (OverrideFlag()) return;
  TBaseReport& r = *Report();
  const int saved_rotation = r.FontRotation();
  TryFinally([&] { PrintDigitGroups(); }, [&] { r.SetFontRotation(saved_rotation); });
}

namespace {

// The pieces of the readable digits and where each one goes for a rotated code.
struct TDigitGroups {
  std::string First, Left, Right, Check;
};

// Prints the groups with the cursor set before each, so that they cover the same stretch
// of the code as in the unrotated layout. small_first: the first and the check digit are
// printed a third smaller.
void PrintRotatedGroups(TBaseReport& r, TBarCodeRotation rotation, const TDigitGroups& g, double a,
                        double e, double m, double bottom, double k, bool small_first) {
  const double w1 = r.TextWidth("0");
  const double wg = r.TextWidth(std::string(g.Left.size(), '0'));
  const double start_size = r.FontSize();
  auto print_small = [&](const std::string& text) {
    if (small_first) r.SetFontSize(r.FontSize() - start_size / 3);
    r.Print(text);
    if (small_first) r.SetFontSize(r.FontSize() + start_size / 3);
  };
  const double spread = (42 * m - wg) / 2;
  const bool vertical = rotation != TBarCodeRotation::Rot180;
  const double sign = rotation == TBarCodeRotation::Rot270 ? 1.0 : -1.0;
  auto set_along = [&](double v) {
    if (vertical) {
      r.SetYPos(v);
    } else {
      r.SetXPos(v);
    }
  };
  r.SetFontRotation(rotation == TBarCodeRotation::Rot90    ? 90
                    : rotation == TBarCodeRotation::Rot180 ? 180
                                                           : 270);
  if (rotation == TBarCodeRotation::Rot90) {
    r.SetXPos(bottom - k);
  } else if (rotation == TBarCodeRotation::Rot180) {
    r.SetYPos(bottom + k);
  } else {
    r.SetXPos(bottom + k);
  }
  set_along(a - sign * (2 * m + w1));
  print_small(g.First);
  set_along(a + sign * (3 * m + spread));
  r.Print(g.Left);
  set_along(a + sign * (50 * m + spread));
  r.Print(g.Right);
  if (!g.Check.empty()) {
    set_along(e + sign * 2 * m);
    print_small(g.Check);
  }
}

}  // namespace

void TKWBarsUPC::PrintDigitGroups() {
  TBaseReport& r = *Report();
  const std::string& t = text_;
  const TDigitGroups g{t.substr(0, 1), t.substr(1, 5), t.substr(6, 5), CheckText()};
  const double m = BarWidth();
  if (BarCodeRotation() != TBarCodeRotation::Rot0) {
    PrintRotatedGroups(r, BarCodeRotation(), g, CodeStart(), CodeEnd(), m, CodeBottom(),
                       r.LineHeight() / 2, true);
    return;
  }
  const double start_size = r.FontSize();
  r.SetLineTop(BarBottom() - r.LineHeight() / 2);
  r.SetFontRotation(0);
  r.SetFontSize(r.FontSize() - start_size / 3);
  r.PrintRight(g.First, CodeStart() - 2 * m);
  r.SetFontSize(r.FontSize() + start_size / 3);
  r.PrintCenter(g.Left, CodeStart() + 24 * m);
  r.PrintCenter(g.Right, CodeStart() + 71 * m);
  r.SetFontSize(r.FontSize() - start_size / 3);
  r.PrintLeft(g.Check, CodeEnd() + 2 * m);
  r.SetFontSize(r.FontSize() + start_size / 3);
}

// ---- EAN-13 ----------------------------------------------------------------------------------

TKWBarsEAN::TKWBarsEAN(TBaseReport* report) : TKWBarsUPC(report) {
  data_digits_ = 12;
  StoreText("");
}

std::string TKWBarsEAN::CheckText() const {
  int sum = text_.empty() ? 0 : DigitValue(text_[0]);
  for (size_t i = 1; i < text_.size(); ++i) {
    sum += (i % 2 == 1 ? 3 : 1) * DigitValue(text_[i]);
  }
  return std::string(1, static_cast<char>('0' + (10 - sum % 10) % 10));
}

void TKWBarsEAN::PrintDigitGroups() {
  TBaseReport& r = *Report();
  const std::string code = CodeText();
  const TDigitGroups g{code.substr(0, 1), code.substr(1, 6), code.substr(7, 6), ""};
  const double m = BarWidth();
  if (BarCodeRotation() != TBarCodeRotation::Rot0) {
    PrintRotatedGroups(r, BarCodeRotation(), g, CodeStart(), CodeEnd(), m, CodeBottom(),
                       r.LineHeight() * 2 / 3, false);
    return;
  }
  r.SetLineTop(BarBottom() - r.LineHeight() / 2);
  r.SetFontRotation(0);
  r.PrintRight(g.First, CodeStart() - 2 * m);
  r.PrintCenter(g.Left, CodeStart() + 24 * m);
  r.PrintCenter(g.Right, CodeStart() + 71 * m);
}

}  // namespace lumo
