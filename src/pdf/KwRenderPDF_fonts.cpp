// Fonts of the PDF renderer: the mapping of a platform font to a standard Type1, TrueType or
// composite (Type0) PDF font, the objects each kind writes (widths, descriptors, embedded
// subset programs, the ToUnicode CMap and CID-to-glyph map of composite fonts), and text
// measuring.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>

#include "pdf/KwPdfFontSubset.h"
#include "pdf/KwRenderPDF.h"
#include "platform/CodePage.h"
#include "platform/StrUtils.h"

namespace lumo {

namespace {

// The em of the measuring font: 12 points at 3000 pixels per inch.
constexpr double kMeasureEm = 500.0;
// Measuring pixels to thousandths of the em.
constexpr int kPixelsToGlyphUnits = 2;
constexpr int kFirstAsciiCid = 32;
constexpr int kLastAsciiCid = 126;
// The OS/2 fsType bit of a licence that allows embedding only of the whole program.
constexpr uint16_t kNoSubsetting = 0x0100;

std::string Type1Suffix(uint8_t style) {
  const bool bold = style & kPdfFontBold;
  const bool italic = style & kPdfFontItalic;
  if (bold && italic) return "-BoldOblique";
  if (bold) return "-Bold";
  if (italic) return "-Oblique";
  return "";
}

std::string TrueTypeSuffix(uint8_t style) {
  const bool bold = style & kPdfFontBold;
  const bool italic = style & kPdfFontItalic;
  if (bold && italic) return ",BoldItalic";
  if (bold) return ",Bold";
  if (italic) return ",Italic";
  return "";
}

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string HexByte(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

std::string HexEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) out += "#" + HexByte(static_cast<uint8_t>(c));
  return out;
}

// A name object's text: bytes outside the regular characters as "#xx".
std::string PdfNameText(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    const bool regular = byte > 0x20 && byte < 0x7F &&
                         std::string_view("()<>[]{}/%#").find(c) == std::string_view::npos;
    out += regular ? std::string(1, c) : "#" + HexByte(byte);
  }
  return out;
}

// The /BaseFont of a TrueType font: its PostScript name, with the style suffix for a style
// the platform imitates (the file is not bold or not italic); `fallback` when the font
// names no PostScript name.
std::string TrueTypeBaseFont(const TResolvedFont& font, const std::string& fallback) {
  if (font.PostScriptName().empty()) return fallback;
  const auto synthetic = static_cast<uint8_t>((font.SyntheticBold() ? kPdfFontBold : 0) |
                                              (font.SyntheticItalic() ? kPdfFontItalic : 0));
  return PdfNameText(font.PostScriptName()) + TrueTypeSuffix(synthetic);
}

// Serif faces by the OS/2 family class, or by the PANOSE serif style when the class is
// not given.
bool IsSerifFace(const TOutlineTextMetric& metrics) {
  switch (metrics.FamilyClass >> 8) {
    case 1:  // oldstyle serifs
    case 2:  // transitional serifs
    case 3:  // modern serifs
    case 4:  // clarendon serifs
    case 5:  // slab serifs
    case 7:  // freeform serifs
      return true;
    case 8:  // sans serif
      return false;
    default:
      break;
  }
  return metrics.Panose[0] == 2 && metrics.Panose[1] >= 2 && metrics.Panose[1] <= 10;
}

bool IsScriptFace(const TOutlineTextMetric& metrics) {
  return metrics.Panose[0] == 3 || (metrics.FamilyClass >> 8) == 10;
}

// The Unicode characters the codes of a single-byte font stand for: in the font's code
// page and in WinAnsiEncoding, which readers map the codes through; a symbol font's codes
// also at U+F000 and up, where its cmap holds them.
std::vector<char32_t> CharactersOfCodes(const std::bitset<256>& codes, const TResolvedFont& font) {
  std::set<char32_t> characters;
  for (int code = 0; code < 256; ++code) {
    if (!codes.test(static_cast<size_t>(code))) continue;
    const std::string byte(1, static_cast<char>(code));
    for (const uint16_t code_page : {font.CodePage(), uint16_t{1252}}) {
      const std::string utf8 = AnsiToUtf8(byte, code_page);
      size_t pos = 0;
      const char32_t c = NextUtf8(utf8, pos);
      if (c != 0xFFFD) characters.insert(c);
    }
    if (font.IsSymbolFont()) {
      characters.insert(static_cast<char32_t>(code));
      characters.insert(static_cast<char32_t>(0xF000 + code));
    }
  }
  return {characters.begin(), characters.end()};
}

TFontRequest RequestFor(const std::string& face, uint8_t style, uint8_t charset) {
  TFontRequest request;
  request.Name = face;
  request.Bold = style & kPdfFontBold;
  request.Italic = style & kPdfFontItalic;
  request.CharSet = charset;
  return request;
}

// Whether the face is an installed TrueType face. A name that fontconfig only answers with
// its best match is not: the renderer then uses Helvetica, as it does for any face that is
// not a TrueType font.
bool IsTrueTypeFace(const std::string& name, uint8_t style, uint8_t charset) {
  const TResolvedFontPtr font = TLmRenderPDF::MeasuringFont(name, style, charset);
  return font->NameMatched() &&
         (font->TextMetrics(kMeasureEm).PitchAndFamily & pitch_family::kTrueType) != 0;
}

bool IsStandardBaseFont(const std::string& name) {
  static const char* const kNames[] = {
      "Courier-BoldOblique",   "Courier-Bold",   "Courier-Oblique",   "Courier",
      "Times-BoldItalic",      "Times-Bold",     "Times-Italic",      "Times-Roman",
      "Helvetica-BoldOblique", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica",
      "ZapfDingbats"};
  for (const char* standard : kNames)
    if (SameText(name, standard)) return true;
  return false;
}

int16_t GlyphUnits(int pixels) {
  return static_cast<int16_t>(pixels * kPixelsToGlyphUnits);
}

// Fills Widths[first..last] from the measuring font.
void ReadWidths(TKWPDFFont& font, const TResolvedFont& resolved) {
  const std::array<int, 256> widths = resolved.CodeWidths(kMeasureEm);
  for (int code = std::max(font.FirstChar, 0); code <= font.LastChar; ++code)
    font.Widths[code] = GlyphUnits(widths[static_cast<size_t>(code)]);
}

// Writes a stream's dictionary and bytes, passing them to OnCompress when compression is
// on. `entries` go into the dictionary before /Length.
void WriteStream(TLmRenderPDF& r, const std::vector<uint8_t>& bytes, const std::string& entries) {
  TMemoryStream body;
  if (!bytes.empty()) body.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  body.SetPosition(0);
  TMemoryStream compressed;
  std::string method;
  TMemoryStream* out = &body;
  if (r.UseCompression() && r.OnCompress) {
    method = "FlateDecode";
    r.OnCompress(&r, body, compressed, method);
    out = &compressed;
  }
  r.PrintLn("<<" + entries);
  r.PrintLnF("/Length %d", out->Size());
  if (!method.empty()) r.PrintLn("/Filter [/" + method + "]");
  r.PrintLn(">>");
  r.PrintLn("stream");
  r.Print(std::string_view(reinterpret_cast<const char*>(out->Memory()),
                           static_cast<size_t>(out->Size())));
  r.PrintLn();
  r.PrintLn("endstream");
}

// The Unicode characters a double- or single-byte code page can show, with the width of
// each in the font (thousandths of the em); printable ASCII is left out.
std::map<uint32_t, int> CodePageWidths(const TResolvedFont& font, uint16_t code_page) {
  std::map<uint32_t, int> widths;
  const auto add = [&](const std::string& bytes) {
    const std::string utf8 = AnsiToUtf8(bytes, code_page);
    size_t pos = 0;
    const char32_t c = NextUtf8(utf8, pos);
    if (pos != utf8.size() || c == 0xFFFD || c == U'?' || c > 0xFFFF) return;
    if (c >= kFirstAsciiCid && c <= kLastAsciiCid) return;
    if (c < 0x20) return;
    widths.emplace(static_cast<uint32_t>(c), font.TextExtent(bytes, kMeasureEm).Width * 2);
  };
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const auto b = static_cast<uint8_t>(byte);
    if (!IsLeadByte(b, code_page)) {
      add(std::string(1, static_cast<char>(b)));
      continue;
    }
    for (int trail = 0x40; trail <= 0xFE; ++trail)
      add(std::string{static_cast<char>(b), static_cast<char>(trail)});
  }
  return widths;
}

// Runs of characters of one width. A run also spans the characters between two of its
// members that the code page cannot show: no text ever uses their codes.
std::vector<TKWPDFFontDescendant::TWidthRun> WidthRuns(const std::map<uint32_t, int>& widths) {
  std::vector<TKWPDFFontDescendant::TWidthRun> runs;
  for (const auto& [code, width] : widths) {
    if (!runs.empty() && runs.back().Width == width)
      runs.back().Last = code;
    else
      runs.push_back({code, code, width});
  }
  return runs;
}

// The glyph of every UCS-2 character in a font program, two bytes per CID, big-endian.
std::vector<uint8_t> CidToGlyphMap(const std::vector<uint8_t>& program) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return {};
  std::vector<uint8_t> map;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, program.data(), static_cast<FT_Long>(program.size()), 0, &face) ==
      0) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
      FT_UInt glyph = 0;
      for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0;
           code = FT_Get_Next_Char(face, code, &glyph)) {
        if (code > 0xFFFF) break;
        const size_t at = static_cast<size_t>(code) * 2;
        if (map.size() < at + 2) map.resize(at + 2, 0);
        map[at] = static_cast<uint8_t>(glyph >> 8);
        map[at + 1] = static_cast<uint8_t>(glyph & 0xFF);
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return map;
}

}  // namespace

// ---- standard fonts ---------------------------------------------------------------------

TKWPDFFont::TKWPDFFont(TLmRenderPDF* owner)
    : TKWPDFObject(owner),
      ResourceName(FormatPDF("F%d", static_cast<int>(owner->FontList().size()) + 1)) {}

void TKWPDFFont::BeginFontDictionary() {
  TLmRenderPDF& r = *Owner();
  r.PrintLn("<<");
  r.PrintLn("/Type /Font");
  r.PrintLnF("/Subtype /%s", Subtype);
  r.PrintLnF("/Name /%s", ResourceName);
  r.PrintLnF("/BaseFont /%s", BaseFont);
}

void TKWPDFFont::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  BeginFontDictionary();
  r.PrintLn(std::string("/Encoding /") + PDFEncodingName(r.FontEncoding()));
  r.PrintLn(">>");
  EndObject();
}

std::string TKWPDFFont::TextOperand(const std::string& text) const {
  std::string out;
  AppendTextOperand(out, text);
  return out;
}

void TKWPDFFont::AppendTextOperand(std::string& out, const std::string& text) const {
  out += '(';
  AppendEscaped(out, text);
  out += ')';
}

void TKWPDFFont::NoteText(std::string_view text) {
  // Only an embedded program is cut down to the codes shown.
  if (!EmbedsProgram()) return;
  for (const char c : text) UsedCodes[static_cast<uint8_t>(c)] = true;
}

double TKWPDFFont::AdvanceUnits(std::string_view text) const {
  double units = 0.0;
  if (Subtype == "Type1") {
    if (!Measuring) Measuring = TLmRenderPDF::MeasuringFont(FaceName, FontStyle, FontCharset);
    for (const char c : text) units += Measuring->CodeWidth(static_cast<uint8_t>(c), 1000.0);
    return units;
  }
  for (const char c : text) {
    const int code = static_cast<uint8_t>(c);
    if (code >= FirstChar && code <= LastChar) units += Widths[code];
  }
  return units;
}

void TKWPDFFont::NumberDependents() {
  if (!Owner()->Streaming()) return;
  for (TKWPDFObject* dependent : Dependents())
    if (dependent->ObjectNumber() == 0) dependent->SetObjectNumber(Owner()->NextObjectNumber());
}

void TKWPDFFont::WriteWidths() {
  TLmRenderPDF& r = *Owner();
  r.PrintLnF("/FirstChar %d", FirstChar);
  r.PrintLnF("/LastChar %d", LastChar);
  r.Print("/Widths [");
  for (int code = FirstChar; code <= LastChar; ++code) {
    r.PrintF("%d ", code >= 0 ? static_cast<int>(Widths[code]) : 0);
    if (code % 10 == 9) r.PrintLn();
  }
  r.PrintLn("]");
}

// ---- descriptors and programs ---------------------------------------------------------

void TKWPDFFontDescriptor::SetMetrics(const TResolvedFont& font, const TOutlineTextMetric& metrics,
                                      int missing_width) {
  const TTextMetric& tm = metrics.TextMetric;
  MissingWidth = missing_width;
  Panose = metrics.Panose;
  // The platform gives tenths of a degree; PDF wants degrees.
  ItalicAngle = RoundHalfEven(metrics.ItalicAngle / 10.0);
  // The flags readers choose a substitute face by when the font is not embedded.
  constexpr int kFixedPitch = 1, kSerif = 2, kSymbolic = 4, kScript = 8, kNonsymbolic = 32,
                kItalic = 64;
  Flags = font.IsSymbolFont() ? kSymbolic : kNonsymbolic;
  if (font.IsFixedPitch()) Flags |= kFixedPitch;
  if (IsSerifFace(metrics)) Flags |= kSerif;
  if (IsScriptFace(metrics)) Flags |= kScript;
  if (metrics.ItalicAngle != 0 || (metrics.FsSelection & 1) != 0) Flags |= kItalic;
  // Lengths in thousandths of the em, like the widths.
  BoxLeft = metrics.FontBox.Left * kPixelsToGlyphUnits;
  BoxTop = metrics.FontBox.Top * kPixelsToGlyphUnits;
  BoxRight = metrics.FontBox.Right * kPixelsToGlyphUnits;
  BoxBottom = metrics.FontBox.Bottom * kPixelsToGlyphUnits;
  // The stem width estimated from the weight class, as writers without the font's hints
  // do: 88 for a regular (400), 166 for a bold (700) face.
  const double weight_steps = tm.Weight / 65.0;
  StemV = RoundHalfEven(50.0 + weight_steps * weight_steps);
  StemH = 80;
  Ascent = tm.Ascent * kPixelsToGlyphUnits;
  // The heights straight in thousandths of the em, not doubled from the measuring em.
  const TOutlineTextMetric thousandths = font.OutlineMetrics(1000.0);
  CapHeight = thousandths.CapHeight;
  XHeight = thousandths.XHeight;
  Descent = -tm.Descent * kPixelsToGlyphUnits;
  Leading = (tm.InternalLeading + tm.ExternalLeading) * kPixelsToGlyphUnits;
  MaxWidth = tm.MaxCharWidth * kPixelsToGlyphUnits;
  AvgWidth = tm.AveCharWidth * kPixelsToGlyphUnits;
}

void TKWPDFFontDescriptor::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /FontDescriptor");
  r.PrintLnF("/FontName /%s", FontName);
  r.PrintLnF("/Flags %d", Flags);
  r.PrintLnF("/FontBBox [%d %d %d %d]", BoxLeft, BoxBottom, BoxRight, BoxTop);
  r.PrintLnF("/MissingWidth %d", MissingWidth);
  r.PrintLnF("/StemV %d", StemV);
  r.PrintLnF("/StemH %d", StemH);
  r.PrintLnF("/ItalicAngle %d", ItalicAngle);
  r.PrintLnF("/CapHeight %d", CapHeight);
  r.PrintLnF("/XHeight %d", XHeight);
  r.PrintLnF("/Ascent %d", Ascent);
  r.PrintLnF("/Descent %d", Descent);
  r.PrintLnF("/Leading %d", Leading);
  r.PrintLnF("/MaxWidth %d", MaxWidth);
  r.PrintLnF("/AvgWidth %d", AvgWidth);
  if (r.EmbedFonts() && Embeddable && FontFile)
    r.PrintLnF("/FontFile2 %d 0 R", FontFile->ObjectNumber());
  r.PrintLn(">>");
  EndObject();
}

void TKWPDFFontDescriptorComposite::SetMetrics(const TResolvedFont& font,
                                               const TOutlineTextMetric& metrics,
                                               int missing_width) {
  TKWPDFFontDescriptor::SetMetrics(font, metrics, missing_width);
  Style = "<< /Panose <";
  for (const int index : {8, 7, 1, 2, 3}) Style += HexByte(Panose[static_cast<size_t>(index - 1)]);
  Style += "00000000000000>>>";
}

void TKWPDFFontDescriptorComposite::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /FontDescriptor");
  r.PrintLnF("/FontName /%s", FontName);
  r.PrintLnF("/Ascent %d", Ascent);
  r.PrintLnF("/CapHeight %d", CapHeight);
  r.PrintLnF("/Descent %d", Descent);
  r.PrintLnF("/Flags %d", Flags);
  r.PrintLnF("/FontBBox [%d %d %d %d]", BoxLeft, BoxBottom, BoxRight, BoxTop);
  r.PrintLnF("/ItalicAngle %d", ItalicAngle);
  r.PrintLnF("/StemV %d", StemV);
  r.PrintLnF("/XHeight %d", XHeight);
  r.PrintLnF("/StemH %d", StemH);
  r.PrintLn("/Style " + Style);
  if (r.EmbedFonts() && Embeddable && FontFile)
    r.PrintLnF("/FontFile2 %d 0 R", FontFile->ObjectNumber());
  r.PrintLn(">>");
  EndObject();
}

void TKWPDFFontFile::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  const auto size = static_cast<int64_t>(Program.size());
  if (r.UseCompression() && r.OnCompress) {
    TMemoryStream in;
    if (size > 0) in.WriteBuffer(Program.data(), size);
    in.SetPosition(0);
    TMemoryStream out;
    std::string method = "FlateDecode";
    r.OnCompress(&r, in, out, method);
    r.PrintLn("<<");
    r.PrintLnF("/Length %d ", out.Size());
    r.PrintLnF("/Length1 %d", size);
    r.PrintLn("/Filter [/" + method + "]");
    r.PrintLn(">>");
    r.PrintLn("stream");
    r.Print(std::string_view(reinterpret_cast<const char*>(out.Memory()),
                             static_cast<size_t>(out.Size())));
  } else {
    r.PrintLnF("<< /Length %d ", size);
    r.PrintLnF("/Length1 %d >>", size);
    r.PrintLn("stream");
    r.Print(std::string_view(reinterpret_cast<const char*>(Program.data()), Program.size()));
  }
  // The line end keeps "endstream" on its own line; /Length counts only the program.
  r.PrintLn();
  r.PrintLn("endstream");
  EndObject();
}

// ---- TrueType fonts ---------------------------------------------------------------------

TKWPDFFontTrueType::TKWPDFFontTrueType(TLmRenderPDF* owner) : TKWPDFFont(owner), Descriptor(owner) {
  Subtype = "TrueType";
}

TKWPDFFontTrueType::~TKWPDFFontTrueType() = default;

std::vector<TKWPDFObject*> TKWPDFFontTrueType::Dependents() {
  std::vector<TKWPDFObject*> objects{&Descriptor};
  if (Owner()->EmbedFonts() && Embeddable && FontFile) objects.push_back(FontFile.get());
  return objects;
}

void TKWPDFFontTrueType::ReadMetrics() {
  const TResolvedFontPtr font = TLmRenderPDF::MeasuringFont(FaceName, FontStyle, FontCharset);
  if (!font->IsTrueType()) return;  // no outline metrics: zero widths, not embeddable
  const TOutlineTextMetric metrics = font->OutlineMetrics(kMeasureEm);
  FirstChar = metrics.TextMetric.FirstChar;
  LastChar = std::min<int>(metrics.TextMetric.LastChar, 255);
  ReadWidths(*this, *font);
  BaseFont = TrueTypeBaseFont(*font, BaseFont);
  Descriptor.FontName = BaseFont;
  Descriptor.FaceName = FaceName;
  Descriptor.SetMetrics(*font, metrics, Widths[32]);
  Embeddable = (metrics.EmbeddingType & embedding::kNoEmbedding) == 0;
  Subsettable = (metrics.FsType & kNoSubsetting) == 0;
  Descriptor.Embeddable = Embeddable;
  if (Owner()->EmbedFonts() && Embeddable) {
    FontFile = std::make_unique<TKWPDFFontFile>(Owner());
    FontFile->Program = font->FontProgram();
    Descriptor.FontFile = FontFile.get();
  }
}

bool TKWPDFFontTrueType::EmbedsProgram() const {
  return Owner()->EmbedFonts() && Embeddable && FontFile;
}

void TKWPDFFontTrueType::PrepareEmbedding() {
  if (!EmbedsProgram() || !Owner()->SubsetFonts() || !Subsettable ||
      BaseFont.find('+') != std::string::npos)
    return;
  const TResolvedFontPtr font = TLmRenderPDF::MeasuringFont(FaceName, FontStyle, FontCharset);
  const std::vector<char32_t> characters = CharactersOfCodes(UsedCodes, *font);
  std::vector<uint8_t> subset = SubsetFontProgram(FontFile->Program, characters);
  // A program HarfBuzz cannot read is embedded whole, under its own name.
  if (subset.empty()) return;
  FontFile->Program = std::move(subset);
  BaseFont = SubsetTag(BaseFont, characters) + "+" + BaseFont;
  Descriptor.FontName = BaseFont;
}

void TKWPDFFontTrueType::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  NumberDependents();
  BeginFontDictionary();
  r.PrintLn(std::string("/Encoding /") + PDFEncodingName(r.FontEncoding()));
  WriteWidths();
  r.PrintLnF("/FontDescriptor %d 0 R", Descriptor.ObjectNumber());
  r.PrintLn(">>");
  EndObject();
}

// ---- composite fonts --------------------------------------------------------------------

TKWPDFFontDescendant::TKWPDFFontDescendant(TLmRenderPDF* owner, TKWPDFFontComposite*)
    : TKWPDFFont(owner) {
  Subtype = "CIDFontType2";
}

void TKWPDFFontDescendant::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /Font");
  r.PrintLn("/Subtype /CIDFontType2");
  r.PrintLnF("/BaseFont /%s", BaseFont);
  r.PrintLnF("/FontDescriptor %d 0 R", Descriptor ? Descriptor->ObjectNumber() : 0);
  r.PrintLnF("/WinCharSet /%d", static_cast<int>(WinCharSet));
  r.PrintLnF("/CIDSystemInfo << /Registry (%s)/Ordering (%s)/Supplement %d >>", Registry, Ordering,
             Supplement);
  if (GlyphMap) r.PrintLnF("/CIDToGIDMap %d 0 R", GlyphMap->ObjectNumber());
  r.PrintLnF("/DW %d", FirstChar >= 0 ? static_cast<int>(Widths[FirstChar]) : 0);
  r.PrintLn("/W [");
  // The codes are UCS-2 values, so printable ASCII starts at CID 32.
  r.PrintLnF("%d [", kFirstAsciiCid);
  for (int code = kFirstAsciiCid; code <= kLastAsciiCid; ++code) {
    r.PrintF("%d ", static_cast<int>(Widths[code]));
    if (code % 10 == 9) r.PrintLn();
  }
  r.PrintLn();
  r.PrintLn("]");
  for (const TWidthRun& run : ExtraWidths)
    r.PrintLnF("%d %d %d", static_cast<int>(run.First), static_cast<int>(run.Last), run.Width);
  r.PrintLn("]");
  r.PrintLn(">>");
  EndObject();
}

std::string TKwPdfUnicode::CMapText() {
  std::string text =
      "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\nbegincmap\r\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\r\n"
      "/CMapName /Adobe-Identity-UCS def\r\n/CMapType 2 def\r\n"
      "1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n";
  // Every row of 256 codes maps onto itself; the surrogate rows are no characters.
  std::vector<int> rows;
  for (int row = 0; row <= 0xFF; ++row)
    if (row < 0xD8 || row > 0xDF) rows.push_back(row);
  constexpr size_t kRangesPerBlock = 100;
  for (size_t start = 0; start < rows.size(); start += kRangesPerBlock) {
    const size_t count = std::min(kRangesPerBlock, rows.size() - start);
    text += FormatPDF("%d beginbfrange\r\n", static_cast<int>(count));
    for (size_t i = start; i < start + count; ++i) {
      const std::string row = HexByte(static_cast<uint8_t>(rows[i]));
      text += "<" + row + "00> <" + row + "FF> <" + row + "00>\r\n";
    }
    text += "endbfrange\r\n";
  }
  text += "endcmap\r\nCMapName currentdict /CMap defineresource pop\r\nend\r\nend";
  return text;
}

void TKwPdfUnicode::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  const std::string cmap = CMapText();
  WriteStream(r, std::vector<uint8_t>(cmap.begin(), cmap.end()), "");
  EndObject();
}

void TKwPdfGlyphMap::WriteObject() {
  BeginObject();
  WriteStream(*Owner(), Map, "");
  EndObject();
}

TKWPDFFontComposite::TKWPDFFontComposite(TLmRenderPDF* owner)
    : TKWPDFFont(owner), Descriptor(owner), Descendant(owner, this), UnicodeMap(owner, this) {
  Subtype = "Type0";
}

TKWPDFFontComposite::~TKWPDFFontComposite() = default;

std::vector<TKWPDFObject*> TKWPDFFontComposite::Dependents() {
  std::vector<TKWPDFObject*> objects{&Descendant, &Descriptor, &UnicodeMap};
  if (Owner()->EmbedFonts() && FontFile) {
    objects.push_back(FontFile.get());
    if (GlyphMap) objects.push_back(GlyphMap.get());
  }
  return objects;
}

void TKWPDFFontComposite::ReadMetrics() {
  const TResolvedFontPtr font = TLmRenderPDF::MeasuringFont(FaceName, FontStyle, FontCharset);
  CodePage = font->CodePage();
  Descendant.BaseFont = BaseFont;
  Descendant.Descriptor = &Descriptor;
  Descendant.Registry = "Adobe";
  Descendant.Ordering = "Identity";
  Descendant.Supplement = 0;
  Descendant.WinCharSet = FontCharset;
  if (!font->IsTrueType()) return;
  const TOutlineTextMetric metrics = font->OutlineMetrics(kMeasureEm);
  BaseFont = TrueTypeBaseFont(*font, BaseFont);
  Descendant.BaseFont = BaseFont;
  Descriptor.FontName = BaseFont;
  Descriptor.FaceName = FaceName;
  Descriptor.SetMetrics(*font, metrics, Widths[32]);
  FirstChar = metrics.TextMetric.FirstChar - 1;
  LastChar = std::min<int>(metrics.TextMetric.LastChar, 255);
  ReadWidths(*this, *font);
  Descendant.FirstChar = FirstChar;
  Descendant.LastChar = LastChar;
  std::copy(std::begin(Widths), std::end(Widths), std::begin(Descendant.Widths));
  Descendant.ExtraWidths = WidthRuns(CodePageWidths(*font, CodePage));
  const bool embeddable = (metrics.EmbeddingType & embedding::kNoEmbedding) == 0;
  Subsettable = (metrics.FsType & kNoSubsetting) == 0;
  Descriptor.Embeddable = embeddable;
  if (Owner()->EmbedFonts() && embeddable) {
    FontFile = std::make_unique<TKWPDFFontFile>(Owner());
    FontFile->Program = font->FontProgram();
    Descriptor.FontFile = FontFile.get();
    GlyphMap = std::make_unique<TKwPdfGlyphMap>(Owner());
    Descendant.GlyphMap = GlyphMap.get();
  }
}

void TKWPDFFontComposite::NoteText(std::string_view text) {
  if (!EmbedsProgram()) return;
  const std::string utf8 = AnsiToUtf8(text, CodePage);
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t c = NextUtf8(utf8, pos);
    UsedCharacters.insert(c > 0xFFFF ? 0xFFFD : c);
  }
}

double TKWPDFFontComposite::AdvanceUnits(std::string_view text) const {
  const std::string utf8 = AnsiToUtf8(text, CodePage);
  const int default_width = Descendant.FirstChar >= 0 ? Descendant.Widths[Descendant.FirstChar] : 0;
  double units = 0.0;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = NextUtf8(utf8, pos);
    if (c > 0xFFFF) c = 0xFFFD;
    if (c >= kFirstAsciiCid && c <= kLastAsciiCid) {
      units += Descendant.Widths[c];
      continue;
    }
    int width = default_width;
    for (const TKWPDFFontDescendant::TWidthRun& run : Descendant.ExtraWidths)
      if (c >= run.First && c <= run.Last) width = run.Width;
    units += width;
  }
  return units;
}

bool TKWPDFFontComposite::EmbedsProgram() const {
  return Owner()->EmbedFonts() && FontFile && GlyphMap;
}

void TKWPDFFontComposite::PrepareEmbedding() {
  if (!EmbedsProgram() || !GlyphMap->Map.empty()) return;
  const std::vector<char32_t> characters(UsedCharacters.begin(), UsedCharacters.end());
  std::vector<uint8_t> subset;
  if (Owner()->SubsetFonts() && Subsettable)
    subset = SubsetFontProgram(FontFile->Program, characters);
  // A program HarfBuzz cannot read is embedded whole, under its own name.
  if (!subset.empty()) {
    FontFile->Program = std::move(subset);
    BaseFont = SubsetTag(BaseFont, characters) + "+" + BaseFont;
    Descendant.BaseFont = BaseFont;
    Descriptor.FontName = BaseFont;
  }
  // The subset renumbers the glyphs: the map is read from the program embedded.
  GlyphMap->Map = CidToGlyphMap(FontFile->Program);
}

std::string TKWPDFFontComposite::TextOperand(const std::string& text) const {
  const std::string utf8 = AnsiToUtf8(text, CodePage);
  std::string operand = "<";
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = NextUtf8(utf8, pos);
    if (c > 0xFFFF) c = 0xFFFD;  // beyond two-byte codes
    operand += HexByte(static_cast<uint8_t>(c >> 8));
    operand += HexByte(static_cast<uint8_t>(c & 0xFF));
  }
  return operand + ">";
}

void TKWPDFFontComposite::AppendTextOperand(std::string& out, const std::string& text) const {
  out += TextOperand(text);
}

void TKWPDFFontComposite::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  NumberDependents();
  BeginFontDictionary();
  r.PrintLn("/Encoding /Identity-H");
  r.PrintLnF("/DescendantFonts [ %d 0 R ]", Descendant.ObjectNumber());
  r.PrintLnF("/ToUnicode %d 0 R", UnicodeMap.ObjectNumber());
  r.PrintLn(">>");
  EndObject();
}

// ---- the renderer's font operations -------------------------------------------------------

TResolvedFontPtr TLmRenderPDF::MeasuringFont(const std::string& face, uint8_t style,
                                             uint8_t charset) {
  return TFontService::Instance().Resolve(RequestFor(face, style, charset));
}

bool TLmRenderPDF::NeedsCompositeFont() const {
  const uint8_t c = TFontService::ResolveDefaultCharSet(draw_state_.FontCharset);
  return c == charset::kShiftJis || c == charset::kHangeul || c == charset::kJohab ||
         draw_state_.FontName == "Arial Unicode MS";
}

std::string TLmRenderPDF::BaseFontName(const std::string& name, uint8_t style,
                                       uint8_t charset) const {
  if (NeedsCompositeFont()) return HexEscaped(WithoutBlanks(name) + TrueTypeSuffix(style));
  // Only a face outside the fixed names is looked up.
  for (const char* fixed : {"Courier", "Courier New", "Times New Roman", "TimesRoman", "Symbol",
                            "Arial", "ZapfDingbats"})
    if (SameText(name, fixed)) return PlainBaseFontName(name, style, true);
  return PlainBaseFontName(name, style, IsTrueTypeFace(name, style, charset));
}

std::string TLmRenderPDF::PlainBaseFontName(const std::string& name, uint8_t style,
                                            bool true_type) {
  if (SameText(name, "Courier") || SameText(name, "Courier New"))
    return "Courier" + Type1Suffix(style);
  if (SameText(name, "Times New Roman") || SameText(name, "TimesRoman")) {
    const bool bold = style & kPdfFontBold;
    const bool italic = style & kPdfFontItalic;
    if (bold && italic) return "Times-BoldItalic";
    if (bold) return "Times-Bold";
    if (italic) return "Times-Italic";
    return "Times-Roman";
  }
  if (SameText(name, "Symbol")) return "Symbol";
  if (SameText(name, "Arial")) return "Helvetica" + Type1Suffix(style);
  if (SameText(name, "ZapfDingbats")) return "ZapfDingbats";
  if (!true_type) return "Helvetica" + Type1Suffix(style);
  return WithoutBlanks(name) + TrueTypeSuffix(style);
}

TKWPDFFont* TLmRenderPDF::FindFont(const std::string& name, uint8_t style, uint8_t charset) {
  const std::string base = BaseFontName(name, style, charset);
  for (const auto& font : font_list_)
    if (SameText(font->MatchName, base)) return font.get();
  return CreateFont(base, style, charset);
}

TKWPDFFont* TLmRenderPDF::CreateFont(const std::string& base_font, uint8_t style, uint8_t charset) {
  const std::string& face = draw_state_.FontName;
  const uint8_t resolved_charset = TFontService::ResolveDefaultCharSet(charset);
  const auto fill = [&](TKWPDFFont& font) {
    font.FaceName = face;
    font.BaseFont = base_font;
    font.MatchName = base_font;
    font.FontStyle = style;
    font.FontCharset = resolved_charset;
  };
  if (NeedsCompositeFont()) {
    auto font = std::make_unique<TKWPDFFontComposite>(this);
    fill(*font);
    font->ReadMetrics();
    return AddFont(std::move(font));
  }
  const bool standard =
      IsStandardBaseFont(base_font) ||
      (SameText(base_font, "Symbol") && !IsTrueTypeFace(base_font, style, charset));
  if (standard) {
    auto font = std::make_unique<TKWPDFFont>(this);
    fill(*font);
    return AddFont(std::move(font));
  }
  // The base name of a TrueType face carries its style suffix, which no installed face is
  // called; the reader's face name is the one to test.
  if (IsTrueTypeFace(face, style, charset)) {
    auto font = std::make_unique<TKWPDFFontTrueType>(this);
    fill(*font);
    font->ReadMetrics();
    return AddFont(std::move(font));
  }
  const std::string helvetica = "Helvetica" + Type1Suffix(style);
  for (const auto& font : font_list_)
    if (SameText(font->MatchName, helvetica)) return font.get();
  return CreateFont(helvetica, style, charset);
}

TKWPDFFont* TLmRenderPDF::AddFont(std::unique_ptr<TKWPDFFont> font) {
  TKWPDFFont* result = font.get();
  font_list_.push_back(std::move(font));
  if (!Streaming() || !doc_stream_) return result;
  if (result->EmbedsProgram()) {
    // The subset is known once every page is written; the pages refer to the numbers.
    result->SetObjectNumber(NextObjectNumber());
    for (TKWPDFObject* dependent : result->Dependents())
      dependent->SetObjectNumber(NextObjectNumber());
    deferred_fonts_.push_back(result);
    return result;
  }
  TStream* saved = OutputStream();
  WriteToDocument(*result);
  for (TKWPDFObject* dependent : result->Dependents()) WriteToDocument(*dependent);
  SetOutputStream(saved);
  return result;
}

double TLmRenderPDF::TextWidth(const TKWPDFFont& font, std::string_view text, double size) const {
  if (text_width_) return text_width_(font, text, size);
  if (!font.Measuring)
    font.Measuring = MeasuringFont(font.FaceName, font.FontStyle, font.FontCharset);
  const int pixels = font.Measuring->TextExtent(text, kMeasureEm).Width;
  return pixels * 2.0 / 1000.0 * size / 72.0;
}

double TLmRenderPDF::TextWidth(std::string_view text) {
  const double size = EffectiveFontSize();
  return TextWidth(*current_font_, text, size);
}

void TLmRenderPDF::UpdateFont() {
  if (!font_dirty_) return;
  font_dirty_ = false;
  const TPdfDrawState& s = draw_state_;
  current_font_ = nullptr;
  for (const TFontChoice& choice : font_choices_) {
    if (choice.Style == s.FontStyle && choice.Charset == s.FontCharset &&
        choice.Name == s.FontName) {
      current_font_ = choice.Font;
      break;
    }
  }
  if (!current_font_) {
    current_font_ = FindFont(s.FontName, s.FontStyle, s.FontCharset);
    font_choices_.push_back({s.FontName, s.FontStyle, s.FontCharset, current_font_});
  }
  underline_ = s.FontStyle & kPdfFontUnderline;
  strike_out_ = s.FontStyle & kPdfFontStrikeOut;
  font_size_ = s.FontSize;
  if (current_page_) current_page_->TextColor = s.FontColor;
  rotation_ = s.Rotation;
}

double TLmRenderPDF::EffectiveFontSize() {
  UpdateFont();
  if (draw_state_.Subscript || draw_state_.Superscript) return font_size_ * 0.62;
  return font_size_;
}

}  // namespace lumo
