// The platform's font functions on fontconfig and FreeType: a face name with bold, italic,
// pitch and character set is resolved to a font file the way the platform's font mapper
// does, and the resolved font answers text metrics, outline metrics (PANOSE, embedding
// bits), per-code widths of the 256 codes of its code page, text extents and the whole
// font program for embedding.
//
// Every number is computed from the font's design units (no hinting), scaled to the
// requested em and rounded halves to even, so the same font gives the same numbers at
// every call and every size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

// The platform's character-set codes used by the font mapper.
namespace charset {
inline constexpr uint8_t kAnsi = 0;
inline constexpr uint8_t kDefault = 1;
inline constexpr uint8_t kSymbol = 2;
inline constexpr uint8_t kShiftJis = 128;
inline constexpr uint8_t kHangeul = 129;
inline constexpr uint8_t kJohab = 130;
inline constexpr uint8_t kGb2312 = 134;
inline constexpr uint8_t kChineseBig5 = 136;
inline constexpr uint8_t kGreek = 161;
inline constexpr uint8_t kTurkish = 162;
inline constexpr uint8_t kVietnamese = 163;
inline constexpr uint8_t kHebrew = 177;
inline constexpr uint8_t kArabic = 178;
inline constexpr uint8_t kBaltic = 186;
inline constexpr uint8_t kRussian = 204;
inline constexpr uint8_t kThai = 222;
inline constexpr uint8_t kEastEurope = 238;
inline constexpr uint8_t kOem = 255;
}  // namespace charset

// Bits of TTextMetric::PitchAndFamily (low nibble) and the family (high nibble).
namespace pitch_family {
inline constexpr uint8_t kVariablePitch = 0x01;  // set for proportional fonts
inline constexpr uint8_t kVector = 0x02;         // scalable outlines
inline constexpr uint8_t kTrueType = 0x04;
inline constexpr uint8_t kFamilyDontCare = 0x00;
inline constexpr uint8_t kFamilyRoman = 0x10;
inline constexpr uint8_t kFamilySwiss = 0x20;
inline constexpr uint8_t kFamilyModern = 0x30;
inline constexpr uint8_t kFamilyScript = 0x40;
inline constexpr uint8_t kFamilyDecorative = 0x50;
}  // namespace pitch_family

// Bits of TOutlineTextMetric::EmbeddingType, as the platform reports them.
namespace embedding {
inline constexpr uint32_t kNoEmbedding = 0x0001;  // the licence forbids embedding
inline constexpr uint32_t kReadOnly = 0x0002;     // embedding for preview and print only
}  // namespace embedding

// The platform's embedding bits for an OS/2 fsType value.
uint32_t EmbeddingTypeOfFsType(uint16_t fs_type);

// Rounds to the nearest integer, halves to the even neighbour; NaN gives 0 and values
// beyond the int range saturate.
int RoundHalfEven(double value);

// What a caller asks for: a logical font without its size.
struct TFontRequest {
  std::string Name;
  bool Bold = false;
  bool Italic = false;
  uint8_t Pitch = 0;    // 0 default, 1 variable, 2 fixed
  uint8_t CharSet = 1;  // 1: the default character set of the user's locale
};

// Text metrics of a font at one em, in pixels.
struct TTextMetric {
  int Height = 0;  // Ascent + Descent
  int Ascent = 0;
  int Descent = 0;
  int InternalLeading = 0;  // Height minus the em
  int ExternalLeading = 0;
  int AveCharWidth = 0;
  int MaxCharWidth = 0;
  int Weight = 400;
  bool Italic = false;
  uint8_t FirstChar = 0;  // codes of the font's code page
  uint8_t LastChar = 0;
  uint8_t DefaultChar = 0;
  uint8_t BreakChar = 32;
  uint8_t PitchAndFamily = 0;
  uint8_t CharSet = 0;
};

// The font box: left, top, right, bottom in pixels (y grows upwards, so top > bottom).
struct TFontBox {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// Outline metrics of a scalable font at one em, in pixels.
struct TOutlineTextMetric {
  TTextMetric TextMetric;
  std::array<uint8_t, 10> Panose{};
  uint32_t EmbeddingType = 0;  // embedding:: bits
  uint16_t FsType = 0;         // the OS/2 table's fsType as stored in the font
  uint16_t FsSelection = 0;
  int EmSquare = 0;     // design units per em
  int ItalicAngle = 0;  // tenths of a degree, counter-clockwise; negative leans right
  double ItalicAngleDegrees = 0.0;
  TFontBox FontBox;
  int TypoAscent = 0;
  int TypoDescent = 0;  // negative below the baseline
  int TypoLineGap = 0;
  int CapHeight = 0;
  int XHeight = 0;
  int16_t FamilyClass = 0;  // the OS/2 table's sFamilyClass: class in the high byte
  int UnderscoreSize = 0;
  int UnderscorePosition = 0;
  int StrikeoutSize = 0;
  int StrikeoutPosition = 0;
};

struct TTextExtent {
  int Width = 0;
  int Height = 0;
};

// One resolved font: the file fontconfig chose and its design-unit measures. Immutable
// after construction, so it may be shared by threads.
class TResolvedFont {
 public:
  struct TData;
  explicit TResolvedFont(std::shared_ptr<const TData> data) : data_(std::move(data)) {}

  const std::string& FilePath() const;
  int FaceIndex() const;
  const std::string& Family() const;  // family name of the file
  const std::string& StyleName() const;
  const std::string& RequestedName() const;
  bool Bold() const;  // the file's own style
  bool Italic() const;
  bool SyntheticBold() const;  // bold was asked for, the file is not bold
  bool SyntheticItalic() const;
  // Whether the face name names an installed family or one of its metric-compatible
  // aliases (false when the mapper fell back to its best match).
  bool NameMatched() const;
  uint8_t CharSet() const;    // resolved character set
  uint16_t CodePage() const;  // code page whose 256 codes the widths describe
  int UnitsPerEm() const;
  bool IsFixedPitch() const;
  bool IsTrueType() const;  // an sfnt font with TrueType outlines
  // Whether the codes reach the glyphs through the font's symbol encoding (no Unicode map).
  bool IsSymbolFont() const;
  // The font's PostScript name ("DejaVuSerif-Bold"), empty when the font names none.
  const std::string& PostScriptName() const;
  uint8_t PitchAndFamily() const;
  // Character sets the font covers, in the platform's enumeration order.
  const std::vector<uint8_t>& CharSets() const;

  TTextMetric TextMetrics(double em_pixels) const;
  TOutlineTextMetric OutlineMetrics(double em_pixels) const;
  // The advance (A + B + C) of each byte code of the code page at the em, rounded.
  std::array<int, 256> CodeWidths(double em_pixels) const;
  int CodeWidth(uint8_t code, double em_pixels) const;
  // The advances in design units, unscaled.
  const std::array<int, 256>& CodeAdvanceUnits() const;
  // Width (sum of advances, scaled once and rounded) and height of a text in the font's
  // code page; double-byte code pages are decoded with their lead bytes.
  TTextExtent TextExtent(std::string_view text, double em_pixels) const;
  // The whole font program: the file itself, or for a face of a collection the face's
  // tables rebuilt as a standalone font.
  std::vector<uint8_t> FontProgram() const;

 private:
  std::shared_ptr<const TData> data_;
};

using TResolvedFontPtr = std::shared_ptr<const TResolvedFont>;

// The one font service of the process. Resolved fonts and the FreeType faces behind them
// are cached per process; every method may be called from any thread.
class TFontService {
 public:
  static TFontService& Instance();

  TFontService(const TFontService&) = delete;
  TFontService& operator=(const TFontService&) = delete;
  ~TFontService();

  // Resolves a request; the same request returns the same object. Raises EOSError when
  // fontconfig knows no usable font at all.
  TResolvedFontPtr Resolve(const TFontRequest& request);
  // The character sets a face covers, empty when the face name is not installed.
  std::vector<uint8_t> FaceCharSets(const std::string& face_name);
  // How many distinct requests and font files are cached.
  size_t ResolvedCount() const;
  size_t FaceCount() const;

  // The default character set (1) turned into the one of a locale or ANSI code page;
  // any other character set is returned unchanged.
  static uint8_t ResolveDefaultCharSet(uint8_t char_set, uint16_t locale_id,
                                       uint16_t ansi_code_page);
  // ResolveDefaultCharSet with the process's locale and ANSI code page.
  static uint8_t ResolveDefaultCharSet(uint8_t char_set);

 private:
  TFontService();
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace lumo
