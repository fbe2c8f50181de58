// Code 128: the values of a text in code sets A, B and C with the set changes and shifts,
// the shortest encoding over the three start sets, the check value and the bars.
#include "components/KwBars.h"

#include <array>

#include "canvas/KwBase.h"

namespace lumo {

namespace {

// Module widths of the values 0 to 106, bar first (103 to 105 start A, B, C; 106 stop).
constexpr std::array<const char*, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int kCodeCValue = 99;
constexpr int kCodeBValue = 100;  // in set A and C
constexpr int kCodeAValue = 101;  // in set B and C
constexpr int kShiftValue = 98;
constexpr int kFnc1Value = 102;

bool IsDigit(unsigned char ch) {
  return ch >= '0' && ch <= '9';
}

// The value of a character in set A or B, or -1 when the set does not hold it.
int SetValue(TCodePage128 set, unsigned char ch) {
  switch (ch) {
    case 0xF3:
      return 96;  // FNC3
    case 0xF2:
      return 97;  // FNC2
    case 0xF8:
      return kShiftValue;
    case 0xF7:
      return kCodeCValue;
    case 0xF1:
      return kFnc1Value;
    default:
      break;
  }
  if (set == TCodePage128::cpCodeA) {
    if (ch >= 32 && ch <= 95) return ch - 32;
    if (ch < 32) return ch + 64;
    if (ch == 0xF6) return kCodeBValue;
    if (ch == 0xF4) return 101;  // FNC4
    return -1;
  }
  if (ch >= 32 && ch <= 127) return ch - 32;
  if (ch == 0xF4) return 100;  // FNC4
  if (ch == 0xF5) return kCodeAValue;
  return -1;
}

size_t DigitRun(const std::string& text, size_t from) {
  size_t n = 0;
  while (from + n < text.size() && IsDigit(static_cast<unsigned char>(text[from + n]))) ++n;
  return n;
}

}  // namespace

TKWBarsCode128::TKWBarsCode128(TBaseReport* report) : TKWBarsBase(report) {
  modulus_ = 103;
  StoreUseChecksum(true);
}

bool TKWBarsCode128::AcceptsChar(char ch) const {
  const auto code = static_cast<unsigned char>(ch);
  return code < 128 || (code >= 0xF1 && code <= 0xF8);
}

const char* TKWBarsCode128::ValuePattern(int value) {
  return value >= 0 && value < static_cast<int>(kPatterns.size()) ? kPatterns[value] : "";
}

std::string TKWBarsCode128::CharPattern(char ch) const {
  int value = SetValue(TCodePage128::cpCodeB, static_cast<unsigned char>(ch));
  if (value < 0) value = SetValue(TCodePage128::cpCodeA, static_cast<unsigned char>(ch));
  return ValuePattern(value);
}

std::vector<int> TKWBarsCode128::EncodeValues(TCodePage128 start_set, size_t limit) const {
  using enum TCodePage128;
  const std::string& t = text_;
  std::vector<int> values;
  TCodePage128 set = start_set;
  size_t i = 0;
  while (i < t.size()) {
    if (limit != 0 && values.size() >= limit) break;
    const auto ch = static_cast<unsigned char>(t[i]);
    if (optimize_ && ch >= 0xF5 && ch <= 0xF8) {
      ++i;
      continue;
    }
    // A run of digits is measured where it begins, so a run of odd length stays in the
    // current set as a whole.
    const bool run_begins = i == 0 || !IsDigit(static_cast<unsigned char>(t[i - 1]));
    if (optimize_ && set != cpCodeC && run_begins) {
      const size_t n = DigitRun(t, i);
      if (n >= 6 && n % 2 == 0) {
        values.push_back(kCodeCValue);
        set = cpCodeC;
      }
    }
    if (set == cpCodeC) {
      if (ch == 0xF7) {
        ++i;
      } else if (IsDigit(ch) && i + 1 < t.size() && IsDigit(static_cast<unsigned char>(t[i + 1]))) {
        values.push_back((ch - '0') * 10 + (t[i + 1] - '0'));
        i += 2;
      } else if (ch == 0xF1) {
        values.push_back(kFnc1Value);
        ++i;
      } else if (ch == 0xF5) {
        values.push_back(kCodeAValue);
        set = cpCodeA;
        ++i;
      } else if (ch == 0xF6) {
        values.push_back(kCodeBValue);
        set = cpCodeB;
        ++i;
      } else {
        // Leaves set C for one character; returns to C when four digits follow.
        TCodePage128 other = cpCodeB;
        int value = SetValue(cpCodeB, ch);
        if (value < 0) {
          other = cpCodeA;
          value = SetValue(cpCodeA, ch);
        }
        ++i;
        if (value < 0) continue;
        values.push_back(other == cpCodeB ? kCodeBValue : kCodeAValue);
        values.push_back(value);
        if (DigitRun(t, i) >= 4) {
          values.push_back(kCodeCValue);
        } else {
          set = other;
        }
      }
      continue;
    }
    // Sets A and B: the own set's change character is skipped.
    const TCodePage128 other = set == cpCodeA ? cpCodeB : cpCodeA;
    if (ch == (set == cpCodeA ? 0xF5 : 0xF6)) {
      ++i;
      continue;
    }
    const int value = SetValue(set, ch);
    ++i;
    if (value >= 0) {
      values.push_back(value);
      if (value == kCodeCValue) {
        set = cpCodeC;
      } else if (value == (set == cpCodeA ? kCodeBValue : kCodeAValue)) {
        set = other;
      } else if (value == kShiftValue && i < t.size()) {
        const int shifted = SetValue(other, static_cast<unsigned char>(t[i]));
        ++i;
        if (shifted >= 0) values.push_back(shifted);
      }
    } else {
      const int other_value = SetValue(other, ch);
      if (other_value >= 0) {
        values.push_back(set == cpCodeA ? kCodeBValue : kCodeAValue);
        values.push_back(other_value);
        set = other;
      }
    }
  }
  return values;
}

std::vector<int> TKWBarsCode128::BestValues(TCodePage128& start_set) const {
  using enum TCodePage128;
  if (!optimize_) {
    start_set = code_page_;
    return EncodeValues(code_page_, 0);
  }
  std::vector<int> best = EncodeValues(cpCodeA, 0);
  start_set = cpCodeA;
  for (TCodePage128 set : {cpCodeB, cpCodeC}) {
    std::vector<int> attempt = EncodeValues(set, best.size());
    if (attempt.size() < best.size()) {
      best = std::move(attempt);
      start_set = set;
    }
  }
  return best;
}

std::vector<int> TKWBarsCode128::BestValues() {
  return BestValues(start_set_used_);
}

int TKWBarsCode128::CheckValue(const std::vector<int>& values, TCodePage128 start_set) {
  int sum = 103 + static_cast<int>(start_set);
  for (size_t i = 0; i < values.size(); ++i) {
    sum = (sum + static_cast<int>((i + 1) % 103) * values[i]) % 103;
  }
  return sum;
}

std::string TKWBarsCode128::CheckText() const {
  TCodePage128 start_set;
  const std::vector<int> values = BestValues(start_set);
  return std::string(1, static_cast<char>(CheckValue(values, start_set)));
}

double TKWBarsCode128::CodeWidth() const {
  TCodePage128 start_set;
  const double n = static_cast<double>(BestValues(start_set).size());
  return (11 * n + 35) * BarWidth();
}

void TKWBarsCode128::BarExtent(char digit, double& width, double&, double&) {
  width = (digit - '0') * BarWidth();
}

void TKWBarsCode128::DrawBars() {
  DrawGuarded([&] {
    const std::vector<int> values = BestValues();
    DrawPattern(ValuePattern(103 + static_cast<int>(start_set_used_)), true, false);
    for (int value : values) DrawPattern(ValuePattern(value), true, false);
    DrawPattern(ValuePattern(CheckValue(values)), true, false);
    DrawPattern(ValuePattern(106), true, false);
    DrawReadableText();
  });
}

}  // namespace lumo
