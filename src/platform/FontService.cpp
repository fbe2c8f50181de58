// The font service on fontconfig (choosing the file) and FreeType (reading the tables).
#include "platform/FontService.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace lumo {

int RoundHalfEven(double value) {
  // Out-of-range input (a NaN, an absurd size) saturates instead of overflowing.
  if (std::isnan(value)) return 0;
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  if (value >= kMax) return std::numeric_limits<int>::max();
  if (value <= kMin) return std::numeric_limits<int>::min();
  const double floor_value = std::floor(value);
  const double fraction = value - floor_value;
  double result = floor_value;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor_value, 2.0) != 0.0)) {
    result = floor_value + 1.0;
  }
  return static_cast<int>(result);
}

namespace {

// The code-page bit of the OS/2 table for each character set, in the order the platform
// enumerates a face's character sets.
struct TCharSetBit {
  uint8_t CharSet;
  int Bit;
  const char* Language;  // fontconfig language that asks for the character set
};
constexpr TCharSetBit kCharSetBits[] = {
    {charset::kAnsi, 0, "en"},       {charset::kEastEurope, 1, "cs"},
    {charset::kRussian, 2, "ru"},    {charset::kGreek, 3, "el"},
    {charset::kTurkish, 4, "tr"},    {charset::kHebrew, 5, "he"},
    {charset::kArabic, 6, "ar"},     {charset::kBaltic, 7, "lt"},
    {charset::kVietnamese, 8, "vi"}, {charset::kThai, 16, "th"},
    {charset::kShiftJis, 17, "ja"},  {charset::kGb2312, 18, "zh-cn"},
    {charset::kHangeul, 19, "ko"},   {charset::kChineseBig5, 20, "zh-tw"},
    {charset::kJohab, 21, "ko"},     {charset::kSymbol, 31, nullptr},
};

const TCharSetBit* CharSetBitOf(uint8_t char_set) {
  for (const auto& entry : kCharSetBits) {
    if (entry.CharSet == char_set) return &entry;
  }
  return nullptr;
}

// FreeType library shared by every face; freed with the last face that uses it.
struct TLibrary {
  FT_Library Handle = nullptr;
  TLibrary() {
    if (FT_Init_FreeType(&Handle) != 0) throw EOSError("Cannot initialise the FreeType library");
  }
  ~TLibrary() { FT_Done_FreeType(Handle); }
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;
};

// One opened font file face. FreeType faces are not thread-safe, so every use after
// loading holds the face's own lock.
struct TFaceHandle {
  std::shared_ptr<TLibrary> Library;
  FT_Face Face = nullptr;
  std::mutex Lock;
  ~TFaceHandle() {
    if (Face != nullptr) FT_Done_Face(Face);
  }
};

}  // namespace

// Everything a resolved font answers from, in design units.
struct TResolvedFont::TData {
  std::string FilePath;
  int FaceIndex = 0;
  std::string Family;
  std::string StyleName;
  std::string RequestedName;
  bool Bold = false;
  bool Italic = false;
  bool RequestedBold = false;
  bool RequestedItalic = false;
  bool NameMatched = false;
  uint8_t CharSet = 0;
  uint16_t CodePage = 1252;
  bool Symbol = false;  // codes map through the font's symbol encoding
  int UnitsPerEm = 1000;
  bool FixedPitch = false;
  bool TrueType = false;
  bool Scalable = true;
  uint8_t PitchAndFamily = 0;
  std::vector<uint8_t> CharSets;
  // Vertical metrics.
  int WinAscent = 0;
  int WinDescent = 0;
  int LineAscender = 0;
  int LineDescender = 0;
  int LineGap = 0;
  int AvgWidth = 0;
  int MaxAdvance = 0;
  int Weight = 400;
  // OS/2, post and head values.
  std::array<uint8_t, 10> Panose{};
  uint16_t FsType = 0;
  uint16_t FsSelection = 0;
  double ItalicAngle = 0.0;
  int BoxLeft = 0, BoxBottom = 0, BoxRight = 0, BoxTop = 0;
  int TypoAscent = 0, TypoDescent = 0, TypoLineGap = 0;
  int CapHeight = 0, XHeight = 0;
  int16_t FamilyClass = 0;
  std::string PostScriptName;
  int UnderlineThickness = 0, UnderlinePosition = 0;
  int StrikeoutSize = 0, StrikeoutPosition = 0;
  // Per-code advances and the code range the font covers.
  std::array<int, 256> CodeUnits{};
  uint8_t FirstChar = 32;
  uint8_t LastChar = 255;
  std::shared_ptr<TFaceHandle> Face;

  int Scale(long long units, double em) const {
    return RoundHalfEven(static_cast<double>(units) * em / UnitsPerEm);
  }
};

namespace {

std::string FcString(FcPattern* pattern, const char* object, int index = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(value);
}

int FcInteger(FcPattern* pattern, const char* object, int fallback) {
  int value = fallback;
  if (FcPatternGetInteger(pattern, object, 0, &value) != FcResultMatch) return fallback;
  return value;
}

bool FamilyListed(FcPattern* pattern, const std::string& name) {
  for (int i = 0;; ++i) {
    std::string family = FcString(pattern, FC_FAMILY, i);
    if (family.empty()) return false;
    if (SameText(family, name)) return true;
  }
}

bool HasTable(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0 && length > 0;
}

int GlyphAdvanceUnits(FT_Face face, FT_UInt glyph) {
  FT_Fixed advance = 0;
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
  return static_cast<int>(advance);
}

// Height above the baseline of a glyph's outline, in design units (0 when absent).
int GlyphTopUnits(FT_Face face, FT_ULong code_point) {
  const FT_UInt glyph = FT_Get_Char_Index(face, code_point);
  if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return 0;
  return static_cast<int>(face->glyph->metrics.horiBearingY);
}

uint8_t FamilyBits(const std::array<uint8_t, 10>& panose, int family_class, bool fixed) {
  using namespace pitch_family;
  if (fixed) return kFamilyModern;
  switch (panose[0]) {
    case 2:
      return panose[1] >= 11 && panose[1] <= 13 ? kFamilySwiss : kFamilyRoman;
    case 3:
      return kFamilyScript;
    case 4:
    case 5:
      return kFamilyDecorative;
    default:
      break;
  }
  switch (family_class >> 8) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
      return kFamilyRoman;
    case 8:
      return kFamilySwiss;
    case 9:
    case 12:
      return kFamilyDecorative;
    case 10:
      return kFamilyScript;
    default:
      return kFamilyDontCare;
  }
}

FT_UInt GlyphOfCode(const TResolvedFont::TData& data, FT_Face face, uint8_t code,
                    const std::array<char32_t, 256>& table) {
  if (data.Symbol) {
    FT_UInt glyph = FT_Get_Char_Index(face, 0xF000u + code);
    return glyph != 0 ? glyph : FT_Get_Char_Index(face, code);
  }
  const char32_t code_point = table[code];
  if (code_point == 0) return 0;
  return FT_Get_Char_Index(face, code_point);
}

void ReadCodeWidths(TResolvedFont::TData& data, FT_Face face) {
  const auto& table = CodePageTable(data.CodePage);
  bool any = false;
  for (int code = 0; code < 256; ++code) {
    const FT_UInt glyph = GlyphOfCode(data, face, static_cast<uint8_t>(code), table);
    data.CodeUnits[code] = GlyphAdvanceUnits(face, glyph);
    const bool printable = data.Symbol ? code >= 0x20 : table[code] >= 0x20;
    if (glyph != 0 && printable) {
      if (!any) data.FirstChar = static_cast<uint8_t>(code);
      data.LastChar = static_cast<uint8_t>(code);
      any = true;
    }
  }
  if (!any) data.FirstChar = data.LastChar = 0;
}

void ReadCharSets(TResolvedFont::TData& data, const TT_OS2* os2) {
  const uint32_t ranges = os2 != nullptr ? static_cast<uint32_t>(os2->ulCodePageRange1) : 0;
  for (const auto& entry : kCharSetBits) {
    if ((ranges >> entry.Bit) & 1u) data.CharSets.push_back(entry.CharSet);
  }
  if (data.CharSets.empty())
    data.CharSets.push_back(data.Symbol ? charset::kSymbol : charset::kAnsi);
}

void ReadTables(TResolvedFont::TData& data, FT_Face face) {
  data.UnitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  data.Scalable = FT_IS_SCALABLE(face);
  data.TrueType = FT_IS_SFNT(face) && HasTable(face, TTAG_glyf);
  data.Bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  data.Italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  data.LineAscender = face->ascender;
  data.LineDescender = face->descender;
  data.LineGap = std::max(0, face->height - (face->ascender - face->descender));
  data.MaxAdvance = face->max_advance_width;
  data.BoxLeft = static_cast<int>(face->bbox.xMin);
  data.BoxBottom = static_cast<int>(face->bbox.yMin);
  data.BoxRight = static_cast<int>(face->bbox.xMax);
  data.BoxTop = static_cast<int>(face->bbox.yMax);
  data.UnderlinePosition = face->underline_position;
  data.UnderlineThickness = face->underline_thickness;
  data.FixedPitch = FT_IS_FIXED_WIDTH(face);
  if (const char* postscript_name = FT_Get_Postscript_Name(face))
    data.PostScriptName = postscript_name;

  if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    data.LineAscender = hhea->Ascender;
    data.LineDescender = hhea->Descender;
    data.LineGap = hhea->Line_Gap;
    data.MaxAdvance = hhea->advance_Width_Max;
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
    data.ItalicAngle = static_cast<double>(post->italicAngle) / 65536.0;
  }
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF) {
    data.WinAscent = os2->usWinAscent;
    data.WinDescent = os2->usWinDescent;
    data.AvgWidth = os2->xAvgCharWidth;
    data.Weight = os2->usWeightClass;
    std::copy(std::begin(os2->panose), std::end(os2->panose), data.Panose.begin());
    data.FsType = os2->fsType;
    data.FsSelection = os2->fsSelection;
    data.FamilyClass = os2->sFamilyClass;
    data.TypoAscent = os2->sTypoAscender;
    data.TypoDescent = os2->sTypoDescender;
    data.TypoLineGap = os2->sTypoLineGap;
    data.StrikeoutSize = os2->yStrikeoutSize;
    data.StrikeoutPosition = os2->yStrikeoutPosition;
    if (os2->version >= 2) {
      data.CapHeight = os2->sCapHeight;
      data.XHeight = os2->sxHeight;
    }
  } else {
    os2 = nullptr;
    data.Weight = data.Bold ? 700 : 400;
    data.TypoAscent = data.LineAscender;
    data.TypoDescent = data.LineDescender;
  }
  if (data.WinAscent + data.WinDescent <= 0) {
    data.WinAscent = data.LineAscender;
    data.WinDescent = -data.LineDescender;
  }
  if (data.Panose[3] == 9) data.FixedPitch = true;

  data.Symbol = false;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 &&
      FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) {
    data.Symbol = true;
  }
  if (data.CapHeight == 0) data.CapHeight = GlyphTopUnits(face, 'H');
  if (data.XHeight == 0) data.XHeight = GlyphTopUnits(face, 'x');
  ReadCodeWidths(data, face);
  if (data.AvgWidth == 0) {
    const FT_UInt x = FT_Get_Char_Index(face, 'x');
    data.AvgWidth = GlyphAdvanceUnits(face, x);
  }
  ReadCharSets(data, os2);
  data.PitchAndFamily = static_cast<uint8_t>(
      (data.FixedPitch ? 0 : pitch_family::kVariablePitch) |
      (data.TrueType ? pitch_family::kTrueType : 0) | (data.Scalable ? pitch_family::kVector : 0) |
      FamilyBits(data.Panose, os2 != nullptr ? os2->sFamilyClass : 0, data.FixedPitch));
}

}  // namespace

uint32_t EmbeddingTypeOfFsType(uint16_t fs_type) {
  const uint16_t usage = fs_type & 0x000F;
  uint32_t bits = 0;
  // Several usage bits: the least restrictive one applies.
  if (usage == 0x0002 || (fs_type & 0x0200) != 0) bits |= embedding::kNoEmbedding;
  if ((usage & 0x0004) != 0 && (usage & 0x0008) == 0) bits |= embedding::kReadOnly;
  return bits;
}

namespace {

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) RaiseFileOpenError(path, errno);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t pos) {
  return (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
         (uint32_t{bytes[pos + 2]} << 8) | uint32_t{bytes[pos + 3]};
}

void WriteU32(std::vector<uint8_t>& bytes, size_t pos, uint32_t value) {
  bytes[pos] = static_cast<uint8_t>(value >> 24);
  bytes[pos + 1] = static_cast<uint8_t>(value >> 16);
  bytes[pos + 2] = static_cast<uint8_t>(value >> 8);
  bytes[pos + 3] = static_cast<uint8_t>(value);
}

uint32_t CheckSum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += 4) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
      word = (word << 8) | (pos + i < bytes.size() ? bytes[pos + i] : 0);
    }
    sum += word;
  }
  return sum;
}

[[noreturn]] void RaiseBadCollection(const std::string& path) {
  throw EStreamError("Font collection \"" + path + "\" is damaged: a table lies outside the file");
}

// Rebuilds one face of a TrueType collection as a standalone font file.
std::vector<uint8_t> ExtractCollectionFace(const std::vector<uint8_t>& file, int index,
                                           const std::string& path) {
  if (file.size() < 12) RaiseBadCollection(path);
  const uint32_t count = ReadU32(file, 8);
  if (index < 0 || static_cast<uint32_t>(index) >= count || 12 + 4 * size_t{count} > file.size()) {
    RaiseBadCollection(path);
  }
  const size_t font_start = ReadU32(file, 12 + 4 * static_cast<size_t>(index));
  if (font_start + 12 > file.size()) RaiseBadCollection(path);
  const size_t tables = (size_t{file[font_start + 4]} << 8) | file[font_start + 5];
  const size_t directory_size = 12 + 16 * tables;
  if (font_start + directory_size > file.size()) RaiseBadCollection(path);

  std::vector<uint8_t> out(file.begin() + static_cast<long>(font_start),
                           file.begin() + static_cast<long>(font_start + directory_size));
  size_t head_offset = 0;
  for (size_t t = 0; t < tables; ++t) {
    const size_t record = 12 + 16 * t;
    const uint32_t tag = ReadU32(out, record);
    const size_t offset = ReadU32(out, record + 8);
    const size_t length = ReadU32(out, record + 12);
    if (offset > file.size() || length > file.size() - offset) RaiseBadCollection(path);
    WriteU32(out, record + 8, static_cast<uint32_t>(out.size()));
    if (tag == TTAG_head) head_offset = out.size();
    out.insert(out.end(), file.begin() + static_cast<long>(offset),
               file.begin() + static_cast<long>(offset + length));
    out.resize((out.size() + 3) & ~size_t{3}, 0);
  }
  if (head_offset != 0 && head_offset + 12 <= out.size()) {
    WriteU32(out, head_offset + 8, 0);
    WriteU32(out, head_offset + 8, 0xB1B0AFBAu - CheckSum(out));
  }
  return out;
}

}  // namespace

// ---- TResolvedFont ------------------------------------------------------------------------

const std::string& TResolvedFont::FilePath() const {
  return data_->FilePath;
}
int TResolvedFont::FaceIndex() const {
  return data_->FaceIndex;
}
const std::string& TResolvedFont::Family() const {
  return data_->Family;
}
const std::string& TResolvedFont::StyleName() const {
  return data_->StyleName;
}
const std::string& TResolvedFont::RequestedName() const {
  return data_->RequestedName;
}
bool TResolvedFont::Bold() const {
  return data_->Bold;
}
bool TResolvedFont::Italic() const {
  return data_->Italic;
}
bool TResolvedFont::SyntheticBold() const {
  return data_->RequestedBold && !data_->Bold;
}
bool TResolvedFont::SyntheticItalic() const {
  return data_->RequestedItalic && !data_->Italic;
}
bool TResolvedFont::NameMatched() const {
  return data_->NameMatched;
}
uint8_t TResolvedFont::CharSet() const {
  return data_->CharSet;
}
uint16_t TResolvedFont::CodePage() const {
  return data_->CodePage;
}
int TResolvedFont::UnitsPerEm() const {
  return data_->UnitsPerEm;
}
bool TResolvedFont::IsFixedPitch() const {
  return data_->FixedPitch;
}
bool TResolvedFont::IsTrueType() const {
  return data_->TrueType;
}
bool TResolvedFont::IsSymbolFont() const {
  return data_->Symbol;
}
const std::string& TResolvedFont::PostScriptName() const {
  return data_->PostScriptName;
}
uint8_t TResolvedFont::PitchAndFamily() const {
  return data_->PitchAndFamily;
}
const std::vector<uint8_t>& TResolvedFont::CharSets() const {
  return data_->CharSets;
}
const std::array<int, 256>& TResolvedFont::CodeAdvanceUnits() const {
  return data_->CodeUnits;
}

TTextMetric TResolvedFont::TextMetrics(double em_pixels) const {
  const TData& d = *data_;
  TTextMetric tm;
  tm.Ascent = d.Scale(d.WinAscent, em_pixels);
  tm.Descent = d.Scale(d.WinDescent, em_pixels);
  tm.Height = RoundHalfEven(static_cast<double>(tm.Ascent) + tm.Descent);
  tm.InternalLeading =
      std::max(0, RoundHalfEven(static_cast<double>(tm.Height) - RoundHalfEven(em_pixels)));
  const long long line = static_cast<long long>(d.LineAscender) - d.LineDescender + d.LineGap;
  tm.ExternalLeading =
      std::max(0, d.Scale(line - (static_cast<long long>(d.WinAscent) + d.WinDescent), em_pixels));
  tm.AveCharWidth = d.Scale(d.AvgWidth, em_pixels);
  tm.MaxCharWidth = d.Scale(d.MaxAdvance, em_pixels);
  tm.Weight = d.RequestedBold && !d.Bold ? 700 : d.Weight;
  tm.Italic = d.RequestedItalic || d.Italic;
  tm.FirstChar = d.FirstChar;
  tm.LastChar = d.LastChar;
  tm.DefaultChar = d.FirstChar > 0 ? static_cast<uint8_t>(d.FirstChar - 1) : 0;
  tm.BreakChar = 32;
  tm.PitchAndFamily = d.PitchAndFamily;
  tm.CharSet = d.CharSet;
  return tm;
}

TOutlineTextMetric TResolvedFont::OutlineMetrics(double em_pixels) const {
  const TData& d = *data_;
  TOutlineTextMetric otm;
  otm.TextMetric = TextMetrics(em_pixels);
  otm.Panose = d.Panose;
  otm.FsType = d.FsType;
  otm.EmbeddingType = EmbeddingTypeOfFsType(d.FsType);
  otm.FsSelection = d.FsSelection;
  otm.EmSquare = d.UnitsPerEm;
  otm.ItalicAngleDegrees = d.ItalicAngle;
  otm.ItalicAngle = RoundHalfEven(d.ItalicAngle * 10.0);
  otm.FontBox = {d.Scale(d.BoxLeft, em_pixels), d.Scale(d.BoxTop, em_pixels),
                 d.Scale(d.BoxRight, em_pixels), d.Scale(d.BoxBottom, em_pixels)};
  otm.TypoAscent = d.Scale(d.TypoAscent, em_pixels);
  otm.TypoDescent = d.Scale(d.TypoDescent, em_pixels);
  otm.TypoLineGap = d.Scale(d.TypoLineGap, em_pixels);
  otm.CapHeight = d.Scale(d.CapHeight, em_pixels);
  otm.XHeight = d.Scale(d.XHeight, em_pixels);
  otm.FamilyClass = d.FamilyClass;
  otm.UnderscoreSize = d.Scale(d.UnderlineThickness, em_pixels);
  otm.UnderscorePosition = d.Scale(d.UnderlinePosition, em_pixels);
  otm.StrikeoutSize = d.Scale(d.StrikeoutSize, em_pixels);
  otm.StrikeoutPosition = d.Scale(d.StrikeoutPosition, em_pixels);
  return otm;
}

std::array<int, 256> TResolvedFont::CodeWidths(double em_pixels) const {
  std::array<int, 256> widths{};
  for (size_t code = 0; code < widths.size(); ++code) {
    widths[code] = data_->Scale(data_->CodeUnits[code], em_pixels);
  }
  return widths;
}

int TResolvedFont::CodeWidth(uint8_t code, double em_pixels) const {
  return data_->Scale(data_->CodeUnits[code], em_pixels);
}

TTextExtent TResolvedFont::TextExtent(std::string_view text, double em_pixels) const {
  const TData& d = *data_;
  long long units = 0;
  if (!d.Symbol && IsDoubleByteCodePage(d.CodePage)) {
    const std::string utf8 = AnsiToUtf8(text, d.CodePage);
    std::lock_guard<std::mutex> guard(d.Face->Lock);
    for (size_t pos = 0; pos < utf8.size();) {
      const char32_t code_point = NextUtf8(utf8, pos);
      units += GlyphAdvanceUnits(d.Face->Face, FT_Get_Char_Index(d.Face->Face, code_point));
    }
  } else {
    for (const char c : text) units += d.CodeUnits[static_cast<uint8_t>(c)];
  }
  // The height of TextMetrics, without working out the rest of them for every measure.
  const double height =
      static_cast<double>(d.Scale(d.WinAscent, em_pixels)) + d.Scale(d.WinDescent, em_pixels);
  return {d.Scale(units, em_pixels), RoundHalfEven(height)};
}

std::vector<uint8_t> TResolvedFont::FontProgram() const {
  std::vector<uint8_t> file = ReadWholeFile(data_->FilePath);
  if (file.size() >= 4 && ReadU32(file, 0) == TTAG_ttcf) {
    return ExtractCollectionFace(file, data_->FaceIndex, data_->FilePath);
  }
  return file;
}

// ---- TFontService -------------------------------------------------------------------------

struct TFontService::TImpl {
  std::mutex Lock;
  std::shared_ptr<TLibrary> Library = std::make_shared<TLibrary>();
  FcConfig* Config = nullptr;
  std::map<std::string, TResolvedFontPtr> Resolved;
  std::map<std::pair<std::string, int>, std::shared_ptr<TFaceHandle>> Faces;
  std::map<std::string, std::string> FallbackFiles;  // attributes -> file of no face name

  TImpl() {
    Config = FcInitLoadConfigAndFonts();
    if (Config == nullptr) throw EOSError("Cannot load the fontconfig configuration");
  }
  ~TImpl() { FcConfigDestroy(Config); }

  struct TMatch {
    std::string File;
    int Index = 0;
    std::string Family;
    std::string Style;
    bool NameMatched = false;
  };

  // fontconfig's best match for a request; language asks for a character set.
  TMatch Match(const std::string& name, bool bold, bool italic, uint8_t pitch,
               const char* language) {
    FcPattern* pattern = FcPatternCreate();
    if (!name.empty()) {
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    }
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (pitch == 2) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    if (language != nullptr) {
      FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    }
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(Config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(Config, pattern, &result);
    FcPatternDestroy(pattern);
    TMatch match;
    if (found != nullptr) {
      match.File = FcString(found, FC_FILE);
      match.Index = FcInteger(found, FC_INDEX, 0);
      match.Family = FcString(found, FC_FAMILY);
      match.Style = FcString(found, FC_STYLE);
      match.NameMatched = !name.empty() && FamilyListed(found, name);
      FcPatternDestroy(found);
    }
    if (match.File.empty()) {
      throw EOSError("No font found for face \"" + name + "\": fontconfig knows no fonts");
    }
    return match;
  }

  // Whether a face name reaches a family of its own or an alias, rather than the match
  // fontconfig gives for no name at all.
  bool NameKnown(const TMatch& match, bool bold, bool italic, uint8_t pitch, const char* language) {
    if (match.NameMatched) return true;
    const std::string key = std::to_string(bold) + std::to_string(italic) + std::to_string(pitch) +
                            (language != nullptr ? language : "");
    auto it = FallbackFiles.find(key);
    if (it == FallbackFiles.end()) {
      const TMatch fallback = Match({}, bold, italic, pitch, language);
      it = FallbackFiles.emplace(key, fallback.File + "#" + std::to_string(fallback.Index)).first;
    }
    return it->second != match.File + "#" + std::to_string(match.Index);
  }

  std::shared_ptr<TFaceHandle> OpenFace(const std::string& file, int index) {
    auto key = std::make_pair(file, index);
    if (auto it = Faces.find(key); it != Faces.end()) return it->second;
    auto handle = std::make_shared<TFaceHandle>();
    handle->Library = Library;
    if (FT_New_Face(Library->Handle, file.c_str(), index, &handle->Face) != 0) {
      handle->Face = nullptr;
      return nullptr;
    }
    Faces.emplace(key, handle);
    return handle;
  }

  bool CoversCharSet(const TResolvedFont::TData& data, uint8_t char_set) {
    return std::find(data.CharSets.begin(), data.CharSets.end(), char_set) != data.CharSets.end();
  }

  std::shared_ptr<TResolvedFont::TData> Load(const TFontRequest& request, uint8_t char_set,
                                             const TMatch& match) {
    auto face = OpenFace(match.File, match.Index);
    if (face == nullptr) return nullptr;
    auto data = std::make_shared<TResolvedFont::TData>();
    data->FilePath = match.File;
    data->FaceIndex = match.Index;
    data->Family = match.Family;
    data->StyleName = match.Style;
    data->RequestedName = request.Name;
    data->RequestedBold = request.Bold;
    data->RequestedItalic = request.Italic;
    data->CharSet = char_set;
    data->CodePage = CodePageOfCharSet(char_set);
    data->Face = face;
    std::lock_guard<std::mutex> guard(face->Lock);
    ReadTables(*data, face->Face);
    return data;
  }

  // With honour_char_set false the face name alone decides (used to enumerate a face).
  TResolvedFontPtr Resolve(const TFontRequest& request, bool honour_char_set) {
    const uint8_t char_set = ResolveDefaultCharSet(request.CharSet);
    const std::string key = LowerCase(request.Name) + "|" + std::to_string(char_set) + "|" +
                            std::to_string(request.Bold) + std::to_string(request.Italic) +
                            std::to_string(request.Pitch) + std::to_string(honour_char_set);
    std::lock_guard<std::mutex> guard(Lock);
    if (auto it = Resolved.find(key); it != Resolved.end()) return it->second;

    const TCharSetBit* wanted = honour_char_set ? CharSetBitOf(char_set) : nullptr;
    const char* language = wanted != nullptr ? wanted->Language : nullptr;
    TMatch match = Match(request.Name, request.Bold, request.Italic, request.Pitch, language);
    const bool known = NameKnown(match, request.Bold, request.Italic, request.Pitch, language);
    auto data = Load(request, char_set, match);
    // Like the platform's mapper, the character set outweighs the face name: a face that
    // lacks it gives way to the best face that has it.
    if (data == nullptr || (language != nullptr && !CoversCharSet(*data, char_set))) {
      TMatch other = Match({}, request.Bold, request.Italic, request.Pitch, language);
      if (auto replacement = Load(request, char_set, other)) {
        if (data == nullptr || CoversCharSet(*replacement, char_set)) data = replacement;
      }
    }
    if (data == nullptr) {
      throw EOSError("Cannot open font file \"" + match.File + "\" for face \"" + request.Name +
                     "\"");
    }
    data->NameMatched = known && data->FilePath == match.File;
    auto font = std::make_shared<const TResolvedFont>(data);
    Resolved.emplace(key, font);
    return font;
  }
};

TFontService& TFontService::Instance() {
  static TFontService service;
  return service;
}

TFontService::TFontService() : impl_(std::make_unique<TImpl>()) {}
TFontService::~TFontService() = default;

TResolvedFontPtr TFontService::Resolve(const TFontRequest& request) {
  return impl_->Resolve(request, true);
}

std::vector<uint8_t> TFontService::FaceCharSets(const std::string& face_name) {
  TResolvedFontPtr font = impl_->Resolve({face_name, false, false, 0, charset::kAnsi}, false);
  if (!font->NameMatched()) return {};
  return font->CharSets();
}

size_t TFontService::ResolvedCount() const {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  return impl_->Resolved.size();
}

size_t TFontService::FaceCount() const {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  return impl_->Faces.size();
}

uint8_t TFontService::ResolveDefaultCharSet(uint8_t char_set, uint16_t locale_id,
                                            uint16_t ansi_code_page) {
  if (char_set != charset::kDefault) return char_set;
  switch (locale_id) {
    case 1025:
      return charset::kArabic;
    case 1028:
      return charset::kChineseBig5;
    case 1029:
    case 1038:
    case 1045:
    case 1048:
    case 1050:
    case 1051:
    case 1060:
      return charset::kEastEurope;
    case 1032:
      return charset::kGreek;
    case 1037:
      return charset::kHebrew;
    case 1041:
      return charset::kShiftJis;
    case 1042:
      return charset::kHangeul;
    case 1049:
      return charset::kRussian;
    case 1054:
      return charset::kThai;
    case 1055:
      return charset::kTurkish;
    case 1066:
      return charset::kVietnamese;
    case 2052:
      return charset::kGb2312;
    default:
      break;
  }
  switch (ansi_code_page) {
    case 874:
      return charset::kThai;
    case 932:
      return charset::kShiftJis;
    case 936:
      return charset::kGb2312;
    case 949:
      return charset::kHangeul;
    case 950:
      return charset::kChineseBig5;
    case 1250:
      return charset::kEastEurope;
    case 1251:
      return charset::kRussian;
    case 1253:
      return charset::kGreek;
    case 1254:
      return charset::kTurkish;
    case 1255:
      return charset::kHebrew;
    case 1256:
      return charset::kArabic;
    case 1257:
      return charset::kBaltic;
    default:
      return charset::kDefault;
  }
}

uint8_t TFontService::ResolveDefaultCharSet(uint8_t char_set) {
  return ResolveDefaultCharSet(char_set, GetUserDefaultLCID(), GetACP());
}

}  // namespace lumo
