// The bar-code objects: one class per symbology (POSTNET, Interleaved 2 of 5, Code 39 with
// its Full ASCII extension, Code 128 with code sets A, B and C, UPC-A and EAN-13). Each
// knows the characters it accepts, its check character, the width of its code, the bar and
// space patterns of its characters, and draws the bars as filled rectangles and the
// human-readable text on a report canvas in one of four rotations. Lengths are in the user
// units of the canvas the object draws on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas/KwDefine.h"

namespace lumo {

class TBaseReport;
class TPen;
class TBrush;

enum class TBarCodeRotation : uint8_t { Rot0, Rot90, Rot180, Rot270 };
LUMO_ENUM_INFO(TBarCodeRotation, "Rot0", "Rot90", "Rot180", "Rot270")

enum class TCodePage128 : uint8_t { cpCodeA, cpCodeB, cpCodeC };
LUMO_ENUM_INFO(TCodePage128, "cpCodeA", "cpCodeB", "cpCodeC")

// The message DrawBars raises without a canvas to draw on.
inline constexpr const char* kNoBarCodeReport =
    "TBaseReport object not defined.  Printing Aborted.";

class TKWBarsBase {
 public:
  // Receives every bar rectangle instead of the canvas (a designer draws this way).
  using TBarCallback = std::function<void(double x1, double y1, double x2, double y2)>;
  using TTextCallback = std::function<void()>;

  // With a report, the code starts at the report's cursor.
  explicit TKWBarsBase(TBaseReport* report = nullptr);
  virtual ~TKWBarsBase();
  TKWBarsBase(const TKWBarsBase&) = delete;
  TKWBarsBase& operator=(const TKWBarsBase&) = delete;

  // ---- Settings --------------------------------------------------------------------------
  double WideFactor() const { return wide_factor_; }
  void SetWideFactor(double value) { wide_factor_ = value; }
  double BarWidth() const { return bar_width_; }
  void SetBarWidth(double value) { bar_width_ = value; }
  double BarHeight() const { return bar_height_; }
  void SetBarHeight(double value) { bar_height_ = value; }
  double Top() const { return top_; }
  void SetTop(double value) { top_ = value; }
  // The position along the axis that BarCodeJustify names (left, right end or centre).
  double Anchor() const { return anchor_; }
  TBaseReport* Report() const { return report_; }
  void SetReport(TBaseReport* report) { report_ = report; }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& value) { StoreText(value); }
  bool UseChecksum() const { return use_checksum_; }
  void SetUseChecksum(bool value) { StoreUseChecksum(value); }
  int Modulus() const { return modulus_; }
  bool PrintReadable() const { return print_readable_; }
  void SetPrintReadable(bool value) { StorePrintReadable(value); }
  bool PrintChecksum() const { return print_checksum_; }
  void SetPrintChecksum(bool value) { print_checksum_ = value; }
  bool PrintTop() const { return print_top_; }
  void SetPrintTop(bool value) { print_top_ = value; }
  TPrintJustify TextJustify() const { return text_justify_; }
  void SetTextJustify(TPrintJustify value) { text_justify_ = value; }
  TPrintJustify BarCodeJustify() const { return bar_code_justify_; }
  TBarCodeRotation BarCodeRotation() const { return rotation_; }
  void SetBarCodeRotation(TBarCodeRotation value) { rotation_ = value; }
  const TBarCallback& BarCallback() const { return bar_callback_; }
  void SetBarCallback(TBarCallback callback) { bar_callback_ = std::move(callback); }
  void SetTextCallback(TTextCallback callback) { text_callback_ = std::move(callback); }

  // ---- Placement along the axis ----------------------------------------------------------
  void PlaceLeft(double value);
  void PlaceRight(double value);
  void PlaceCenter(double value);
  // Changes what the anchor names and keeps the code where it is.
  void ChangeJustify(TPrintJustify justify);
  double CodeStart() const;
  double CodeEnd() const;
  double CodeCenter() const { return (CodeStart() + CodeEnd()) / 2; }

  // ---- Geometry across the axis ----------------------------------------------------------
  // The line height of the readable text on the report; 0 without report or readable text.
  double ReadableHeight() const;
  double TotalHeight() const { return ReadableHeight() + bar_height_; }
  double CodeBottom() const;
  void PlaceBottom(double value);
  double BarTop() const;
  void SetBarTop(double value);
  double BarBottom() const;

  // ---- The symbology ---------------------------------------------------------------------
  virtual void StoreText(const std::string& value);
  virtual void StoreUseChecksum(bool value) { use_checksum_ = value; }
  virtual void StorePrintReadable(bool value) { print_readable_ = value; }
  virtual bool AcceptsChar(char ch) const;
  virtual double CodeWidth() const = 0;
  virtual std::string CharPattern(char ch) const = 0;
  virtual std::string CheckText() const { return {}; }
  virtual std::string CodeText() const;
  virtual void DrawBars() = 0;
  virtual void DrawReadableText();
  // The human-readable text: Text, with the check character when PrintChecksum.
  virtual std::string ReadableText() const;

  // Why a text cannot be encoded as it stands (characters the symbology would drop, or a
  // text that would be padded into a code of zeros); empty when it can.
  virtual std::string EncodeProblem(const std::string& text) const;
  // The symbology's name in messages.
  virtual std::string SymbologyName() const = 0;

 protected:
  // Sets the width, offset and height of the element a pattern digit stands for.
  virtual void BarExtent(char digit, double& width, double& offset, double& height) = 0;

  // The text whose characters all pass AcceptsChar.
  std::string Filtered(const std::string& value) const;
  // Checks that drawing can go ahead, saves the canvas's pen and brush and selects the
  // black bar tools; EndDraw puts the saved tools back. DrawBars runs its body between.
  void DrawGuarded(const std::function<void()>& body);
  // Draws a pattern from the along cursor, bar or space first.
  void DrawPattern(const std::string& pattern, bool start_with_bar, bool trailing_gap);
  void DrawBar(double x1, double y1, double x2, double y2);
  // +1 when the along axis grows, -1 when it falls.
  double AlongSign() const;
  // +1 when the across axis grows (Rot0, Rot90), -1 otherwise.
  double AcrossSign() const;
  double AcrossCursor() const { return across_; }
  bool OverrideFlag() const { return override_; }
  // Prints a readable text at the place and rotation the settings say.
  void PlaceReadableText(const std::string& text);

  double wide_factor_ = 0;
  int modulus_ = 0;
  std::string text_;

 private:
  double bar_width_ = 0.01;
  double bar_height_ = 0.5;
  double anchor_ = 0;
  double top_ = 0;
  TBaseReport* report_ = nullptr;
  double along_ = 0;
  double across_ = 0;
  bool use_checksum_ = false;
  bool print_readable_ = true;
  bool print_checksum_ = false;
  bool print_top_ = false;
  TPrintJustify text_justify_ = TPrintJustify::pjCenter;
  TPrintJustify bar_code_justify_ = TPrintJustify::pjLeft;
  TBarCodeRotation rotation_ = TBarCodeRotation::Rot0;
  TBarCallback bar_callback_;
  TTextCallback text_callback_;
  bool override_ = false;
};

// POSTNET: digits as five full or half bars each between two frame bars.
class TKWBarsPostNet : public TKWBarsBase {
 public:
  explicit TKWBarsPostNet(TBaseReport* report = nullptr);

  // Filters, keeps the first 11 digits and pads a short text to 5 digits.
  void StoreText(const std::string& value) override;
  bool AcceptsChar(char ch) const override { return ch >= '0' && ch <= '9'; }
  double CodeWidth() const override;
  std::string CharPattern(char ch) const override;
  std::string CheckText() const override;
  std::string CodeText() const override;
  void DrawBars() override;
  std::string EncodeProblem(const std::string& text) const override;
  std::string SymbologyName() const override { return "POSTNET"; }
  // The space between two bars: 0.0254 inch in the report's units.
  double SpaceWidth() const;

 protected:
  void BarExtent(char digit, double& width, double& offset, double& height) override;
};

// Interleaved 2 of 5: pairs of digits, the first in the bars and the second in the spaces.
class TKWBars2of5 : public TKWBarsBase {
 public:
  explicit TKWBars2of5(TBaseReport* report = nullptr);

  bool AcceptsChar(char ch) const override { return ch >= '0' && ch <= '9'; }
  double CodeWidth() const override;
  std::string CharPattern(char ch) const override;
  std::string CheckText() const override;
  std::string CodeText() const override;
  void DrawBars() override;
  std::string ReadableText() const override;
  std::string SymbologyName() const override { return "Interleaved 2 of 5"; }

 protected:
  void BarExtent(char digit, double& width, double& offset, double& height) override;
};

// Code 39 of 43 characters, or with Extended every character 0 to 127 in its Full ASCII
// form. The text is kept as given and filtered when it is encoded, so that the order in
// which Text and Extended are set does not matter.
class TKWBarsCode39 : public TKWBarsBase {
 public:
  explicit TKWBarsCode39(TBaseReport* report = nullptr);

  bool Extended() const { return extended_; }
  void SetExtended(bool value) { extended_ = value; }

  void StoreText(const std::string& value) override { text_ = value; }
  bool AcceptsChar(char ch) const override;
  // The characters the code carries: the accepted ones, in Full ASCII form when Extended.
  std::string EncodedText() const;
  double CodeWidth() const override;
  std::string CharPattern(char ch) const override;
  std::string CheckText() const override;
  std::string CodeText() const override;
  void DrawBars() override;
  std::string ReadableText() const override;
  std::string SymbologyName() const override { return "Code 39"; }

 protected:
  void BarExtent(char digit, double& width, double& offset, double& height) override;

 private:
  bool extended_ = false;
};

// Code 128 with the code sets A, B and C and the special characters 241 to 248 (FNC1 to
// FNC4, CODE A, CODE B, CODE C, SHIFT).
class TKWBarsCode128 : public TKWBarsBase {
 public:
  static constexpr char kFnc1 = '\xF1';
  static constexpr char kFnc2 = '\xF2';
  static constexpr char kFnc3 = '\xF3';
  static constexpr char kFnc4 = '\xF4';
  static constexpr char kCodeA = '\xF5';
  static constexpr char kCodeB = '\xF6';
  static constexpr char kCodeC = '\xF7';
  static constexpr char kShift = '\xF8';

  explicit TKWBarsCode128(TBaseReport* report = nullptr);

  TCodePage128 CodePage() const { return code_page_; }
  void SetCodePage(TCodePage128 value) { code_page_ = value; }
  bool Optimize() const { return optimize_; }
  void SetOptimize(bool value) { optimize_ = value; }
  TCodePage128 StartSetUsed() const { return start_set_used_; }

  bool AcceptsChar(char ch) const override;
  // The values of Text from the start set; limit 0 is no limit.
  std::vector<int> EncodeValues(TCodePage128 start_set, size_t limit) const;
  // The shortest value list (with Optimize) or the one of CodePage; records StartSetUsed.
  std::vector<int> BestValues();
  // As BestValues, without recording the start set.
  std::vector<int> BestValues(TCodePage128& start_set) const;
  int CheckValue(const std::vector<int>& values) const {
    return CheckValue(values, start_set_used_);
  }
  static int CheckValue(const std::vector<int>& values, TCodePage128 start_set);
  double CodeWidth() const override;
  std::string CharPattern(char ch) const override;
  std::string CheckText() const override;
  std::string CodeText() const override { return text_; }
  void DrawBars() override;
  std::string SymbologyName() const override { return "Code 128"; }
  // The module widths of a value 0 to 106 (103 to 105 the starts, 106 the stop).
  static const char* ValuePattern(int value);

 protected:
  void BarExtent(char digit, double& width, double& offset, double& height) override;

 private:
  TCodePage128 code_page_ = TCodePage128::cpCodeA;
  TCodePage128 start_set_used_ = TCodePage128::cpCodeA;
  bool optimize_ = true;
};

// UPC-A: 11 data digits and the check digit between guard bars; the readable digits sit
// under the code in four groups.
class TKWBarsUPC : public TKWBarsBase {
 public:
  explicit TKWBarsUPC(TBaseReport* report = nullptr);

  // Filters, keeps the first data digits and pads a short text on the left with "0".
  void StoreText(const std::string& value) override;
  void StoreUseChecksum(bool) override { TKWBarsBase::StoreUseChecksum(true); }
  bool AcceptsChar(char ch) const override { return ch >= '0' && ch <= '9'; }
  double CodeWidth() const override;
  std::string CharPattern(char ch) const override;
  std::string CheckText() const override;
  std::string CodeText() const override;
  void DrawBars() override;
  void DrawReadableText() override;
  std::string EncodeProblem(const std::string& text) const override;
  std::string SymbologyName() const override { return "UPC-A"; }
  // The font size of the readable digits: the report's, made small enough for the code.
  virtual double ReadableFontSize();
  int DataDigits() const { return data_digits_; }

 protected:
  void BarExtent(char digit, double& width, double& offset, double& height) override;
  // The digit printed in front of the code, the two groups and the check digit after it.
  virtual void PrintDigitGroups();

  int data_digits_ = 11;
  bool guard_ = false;
  // The readable height while the bars are drawn (measured once per code).
  double digit_text_height_ = 0;
};

// EAN-13: 12 data digits; the first is carried by the parity of the six left digits.
class TKWBarsEAN : public TKWBarsUPC {
 public:
  explicit TKWBarsEAN(TBaseReport* report = nullptr);

  std::string CheckText() const override;
  std::string SymbologyName() const override { return "EAN-13"; }

 protected:
  void PrintDigitGroups() override;
};

}  // namespace lumo
