// Tests of the PDF fonts: TrueType fonts with widths, descriptors and embedded programs,
// composite fonts for the East Asian character sets with their ToUnicode CMap, checked in
// the file text and with qpdf, pdffonts, pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/CodePage.h"
#include "platform/FontService.h"

namespace lumo {
namespace {

using pdftest::TMemoryPdf;

// Draws texts with one font each; returns the finished file.
struct TFontCase {
  const char* face;
  uint8_t style;
  uint8_t charset;
  std::string text;  // bytes in the font's code page
};

std::string DrawTexts(TMemoryPdf& pdf, const std::vector<TFontCase>& cases, bool buffered = true) {
  pdf.Begin(buffered);
  TFont font;
  double y = 1;
  for (const TFontCase& c : cases) {
    TPdfDrawState& s = pdf.Render->DrawState();
    s.FontName = c.face;
    s.FontStyle = c.style;
    s.FontCharset = c.charset;
    pdf.Render->FontChanged(font);
    pdf.Render->LeftText(c.text, 1, y);
    y += 0.5;
  }
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  return bytes;
}

// The pdffonts line of a font (name, type, encoding, emb, sub, uni, object), or "". The
// name is compared without a subset's "ABCDEF+" tag.
std::string FontLine(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.size() > 7 && line[6] == '+' ? 7 : 0;
    if (line.compare(start, name.size() + 1, name + " ") == 0) return line;
  }
  return "";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PdfTrueType, FaceWithBlanksBecomesTrueTypeWithWidthsAndDescriptor) {
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(pdf, {{"DejaVu Sans", kPdfFontBold, 0, "Width test"}});
  EXPECT_NE(bytes.find("/Subtype /TrueType\r\n/Name /F1\r\n/BaseFont /DejaVuSans-Bold\r\n"
                       "/Encoding /WinAnsiEncoding\r\n/FirstChar 32\r\n"),
            std::string::npos);
  // With FirstChar 32 the first line holds the eight widths of codes 32 to 39.
  EXPECT_TRUE(std::regex_search(bytes, std::regex("/Widths \\[(-?\\d+ ){8}\r\n(-?\\d+ ){10}\r\n")));
  EXPECT_EQ(Count(bytes, "/Type /FontDescriptor\r\n/FontName /DejaVuSans-Bold\r\n"), 1u);
  EXPECT_EQ(bytes.find("/FontFile2"), std::string::npos);
  // Font and descriptor, numbered right after the procedure set (catalog, outlines, tree,
  // page, content, procedure set).
  EXPECT_NE(bytes.find("/FontDescriptor 8 0 R\r\n"), std::string::npos);
  const std::string fonts = pdftest::PopplerOutput("pdffonts", bytes);
  const std::string line = FontLine(fonts, "DejaVuSans-Bold");
  EXPECT_NE(line.find("TrueType"), std::string::npos) << fonts;
  EXPECT_NE(line.find(" no "), std::string::npos) << fonts;  // not embedded
  EXPECT_NE(pdftest::PdfToText(bytes).find("Width test"), std::string::npos);
}

TEST(PdfTrueType, WidthsAndDescriptorAreInThousandthsOfTheEm) {
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(pdf, {{"DejaVu Sans", 0, 0, "M"}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/Widths \\[(\\d+) ")));
  const int space = std::stoi(m[1]);
  EXPECT_GT(space, 250);  // a space of DejaVu Sans is about a third of the em
  EXPECT_LT(space, 400);
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/Ascent (\\d+)\r\n/Descent (-\\d+)")));
  EXPECT_GT(std::stoi(m[1]), 700);
  EXPECT_LT(std::stoi(m[1]), 1100);
  EXPECT_LT(std::stoi(m[2]), -150);
  EXPECT_NE(bytes.find("/MissingWidth " + std::to_string(space) + "\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("/Flags 32\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("/ItalicAngle 0\r\n"), std::string::npos);
}

TEST(PdfTrueType, ItalicFaceHasTheItalicFlagAndAngleInDegrees) {
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(pdf, {{"DejaVu Sans", kPdfFontItalic, 0, "x"}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/Flags (\\d+)\r\n")));
  EXPECT_TRUE(std::stoi(m[1]) & 64);
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/ItalicAngle (-?\\d+)\r\n")));
  EXPECT_LE(std::stoi(m[1]), -5);
  EXPECT_GE(std::stoi(m[1]), -20);
}

TEST(PdfTrueType, EmbeddedProgramsInBothModesAndCompressed) {
  const struct {
    bool buffered;
    bool compress;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.buffered ? "buffered" : "streaming") +
                 (c.compress ? " compressed" : ""));
    TMemoryPdf pdf;
    pdf.Render->SetEmbedFonts(true);
    pdf.Render->SetUseCompression(c.compress);
    if (c.compress) pdf.Render->OnCompress = FlateCompress;
    const std::string bytes = DrawTexts(
        pdf,
        {{"DejaVu Sans", kPdfFontBold, 0, "Bold text"}, {"Liberation Serif", 0, 0, "Serif text"}},
        c.buffered);
    EXPECT_EQ(Count(bytes, "/FontFile2 "), 2u);
    const std::string fonts = pdftest::PopplerOutput("pdffonts", bytes);
    for (const char* name : {"DejaVuSans-Bold", "LiberationSerif"}) {
      const std::string line = FontLine(fonts, name);
      EXPECT_NE(line.find("TrueType"), std::string::npos) << fonts;
      EXPECT_NE(line.find(" yes yes "), std::string::npos) << fonts;  // embedded subset
    }
    // The font file follows its descriptor directly.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bytes, m,
                                  std::regex("(\\d+) 0 obj\r\n<<\r\n/Type /FontDescriptor"
                                             "[^>]*/FontFile2 (\\d+) 0 R")));
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
    if (c.compress) {
      ASSERT_TRUE(std::regex_search(bytes, m,
                                    std::regex("/Length (\\d+) \r\n/Length1 (\\d+)\r\n"
                                               "/Filter \\[/FlateDecode\\]")));
      EXPECT_LT(std::stoi(m[1]), std::stoi(m[2]));
    } else {
      EXPECT_TRUE(
          std::regex_search(bytes, m, std::regex("<< /Length (\\d+) \r\n/Length1 (\\d+) >>")));
      EXPECT_EQ(m[1], m[2]);
    }
    const std::string text = pdftest::PdfToText(bytes);
    EXPECT_NE(text.find("Bold text"), std::string::npos);
    EXPECT_NE(text.find("Serif text"), std::string::npos);
  }
}

TEST(PdfTrueType, StandardFacesAreNeverEmbedded) {
  TMemoryPdf pdf;
  pdf.Render->SetEmbedFonts(true);
  const std::string bytes = DrawTexts(pdf, {{"Arial", 0, 0, "a"}, {"Courier New", 0, 0, "b"}});
  EXPECT_EQ(bytes.find("/FontFile2"), std::string::npos);
  EXPECT_EQ(bytes.find("/TrueType"), std::string::npos);
}

// ---- composite fonts ----------------------------------------------------------------------

TEST(PdfComposite, EastAsianCharsetsAndArialUnicodeNeedCompositeFonts) {
  TMemoryPdf pdf;
  pdf.Begin();
  TPdfDrawState& s = pdf.Render->DrawState();
  const struct {
    const char* face;
    uint8_t charset;
    bool composite;
  } cases[] = {
      {"MS Gothic", 128, true},       {"Gulim", 129, true},   {"Johab Face", 130, true},
      {"Arial Unicode MS", 0, true},  {"SimSun", 134, false}, {"MingLiU", 136, false},
      {"arial unicode ms", 0, false}, {"Arial", 204, false},
  };
  for (const auto& c : cases) {
    s.FontName = c.face;
    s.FontCharset = c.charset;
    EXPECT_EQ(pdf.Render->NeedsCompositeFont(), c.composite) << c.face;
  }
  s.FontName = "MS Gothic";
  s.FontCharset = 128;
  EXPECT_EQ(pdf.Render->BaseFontName("MS Gothic", kPdfFontBold, 128),
            "#4D#53#47#6F#74#68#69#63#2C#42#6F#6C#64");
  pdf.Finish();
}

TEST(PdfComposite, JapaneseTextIsSearchableThroughItsToUnicodeMap) {
  const std::string japanese = "日本語のテキスト ABC";
  const std::string korean = "한국어 텍스트";
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "streaming");
    TMemoryPdf pdf;
    const std::string bytes =
        DrawTexts(pdf,
                  {{"WenQuanYi Micro Hei", 0, 128, Utf8ToAnsi(japanese, 932)},
                   {"WenQuanYi Micro Hei", kPdfFontBold, 129, Utf8ToAnsi(korean, 949)},
                   {"Arial Unicode MS", 0, 0, "caf\xE9"}},
                  buffered);
    EXPECT_NE(bytes.find("/Subtype /Type0\r\n/Name /F1\r\n/BaseFont /WenQuanYiMicroHei\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("/Encoding /Identity-H\r\n/DescendantFonts [ "), std::string::npos);
    EXPECT_EQ(Count(bytes, "/Subtype /CIDFontType2\r\n"), 3u);
    EXPECT_NE(bytes.find("/WinCharSet /128\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("/CIDSystemInfo << /Registry (Adobe)/Ordering (Identity)/Supplement 0 >>"),
              std::string::npos);
    EXPECT_NE(bytes.find("/Style << /Panose <"), std::string::npos);
    // Font, descendant, descriptor and map are numbered in writing order.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bytes, m,
                                  std::regex("(\\d+) 0 obj\r\n<<\r\n/Type /Font\r\n/Subtype /Type0"
                                             "[^>]*/DescendantFonts \\[ (\\d+) 0 R \\]\r\n"
                                             "/ToUnicode (\\d+) 0 R")));
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
    EXPECT_EQ(std::stoi(m[3]), std::stoi(m[1]) + 3);
    const std::string fonts = pdftest::PopplerOutput("pdffonts", bytes);
    EXPECT_NE(FontLine(fonts, "WenQuanYiMicroHei").find("CID TrueType"), std::string::npos)
        << fonts;
    EXPECT_NE(FontLine(fonts, "WenQuanYiMicroHei,Bold").find("Identity-H"), std::string::npos)
        << fonts;
    const std::string text = pdftest::PdfToText(bytes);
    EXPECT_NE(text.find(japanese), std::string::npos) << text;
    EXPECT_NE(text.find(korean), std::string::npos) << text;
    EXPECT_NE(text.find("café"), std::string::npos) << text;
  }
}

TEST(PdfComposite, WidthsCoverAsciiAndTheWholeCodePage) {
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(pdf, {{"WenQuanYi Micro Hei", 0, 128, "A"}});
  // Printable ASCII from CID 32, then runs of the code page's other characters; the
  // ideographs of the font share one width.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(bytes, m, std::regex("/W \\[\r\n32 \\[\r\n((\\d+ )+\r\n)+\\]\r\n")));
  const std::string rest = m.suffix();
  const std::string runs = rest.substr(0, rest.find("]"));
  int ideograph_width = -1;
  int run_count = 0;
  const std::regex run("(\\d+) (\\d+) (\\d+)\r\n");
  for (std::sregex_iterator it(runs.begin(), runs.end(), run); it != std::sregex_iterator(); ++it) {
    ++run_count;
    if (std::stoi((*it)[1]) <= 0x65E5 && 0x65E5 <= std::stoi((*it)[2]))
      ideograph_width = std::stoi((*it)[3]);
  }
  EXPECT_GT(ideograph_width, 900);  // full-width: about one em
  EXPECT_LE(ideograph_width, 1100);
  EXPECT_GT(run_count, 1);
  EXPECT_LT(run_count, 3000);  // equal neighbours share a run
}

TEST(PdfComposite, EmbeddedCompositeFontDrawsItsGlyphs) {
  TMemoryPdf pdf;
  pdf.Render->SetEmbedFonts(true);
  pdf.Render->SetUseCompression(true);
  pdf.Render->OnCompress = FlateCompress;
  pdf.Begin();
  TFont font;
  TPdfDrawState& s = pdf.Render->DrawState();
  s.FontName = "WenQuanYi Micro Hei";
  s.FontCharset = 128;
  s.FontSize = 72;
  pdf.Render->FontChanged(font);
  pdf.Render->LeftText(Utf8ToAnsi("日本", 932), 1, 2);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  EXPECT_NE(bytes.find("/CIDToGIDMap "), std::string::npos);
  EXPECT_NE(FontLine(pdftest::PopplerOutput("pdffonts", bytes), "WenQuanYiMicroHei").find(" yes "),
            std::string::npos);
  EXPECT_NE(pdftest::PdfToText(bytes).find("日本"), std::string::npos);
  // The glyphs cover part of the square of each character (an inch each, above the baseline).
  const pdftest::TRaster page = pdftest::RenderPage(bytes);
  ASSERT_EQ(page.Width, 612);
  int dark = 0;
  for (int y = 72; y < 144; ++y)
    for (int x = 72; x < 216; ++x)
      if ((page.At(x, y) & 0xFF) < 0x80) ++dark;
  EXPECT_GT(dark, 500);
}

// The font resources the page's texts select, in drawing order.
std::string SelectedFonts(const std::string& bytes) {
  std::string names;
  std::regex select("/(F\\d+) [0-9.]+ Tf");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), select);
       it != std::sregex_iterator(); ++it)
    names += (*it)[1].str() + " ";
  return names;
}

TEST(PdfFonts, ChangingBackToAFontReusesItsResourceAndEachDocumentStartsAfresh) {
  TMemoryPdf pdf;
  const std::string first = DrawTexts(pdf,
                                      {{"Arial", 0, 1, "a"},
                                       {"Courier New", 0, 1, "b"},
                                       {"Arial", 0, 1, "c"},
                                       {"Arial", kPdfFontBold, 1, "d"},
                                       {"Courier New", 0, 1, "e"}},
                                      false);
  EXPECT_EQ(SelectedFonts(first), "F1 F2 F1 F3 F2 ");
  EXPECT_EQ(Count(first, "/Type /Font\r\n"), 3u);
  // The same renderer, a new document: its first font is F1 again, whatever it is.
  pdf.Output.Clear();
  const std::string second =
      DrawTexts(pdf, {{"Courier New", 0, 1, "x"}, {"Arial", 0, 1, "y"}}, false);
  EXPECT_EQ(SelectedFonts(second), "F1 F2 ");
  EXPECT_NE(second.find("/Name /F1\r\n/BaseFont /Courier\r\n"), std::string::npos);
  EXPECT_NE(second.find("/Name /F2\r\n/BaseFont /Helvetica\r\n"), std::string::npos);
}

TEST(PdfComposite, OneCompositeFontPerBaseName) {
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(pdf, {{"WenQuanYi Micro Hei", 0, 128, "a"},
                                            {"WenQuanYi Micro Hei", 0, 129, "b"},
                                            {"WenQuanYi Micro Hei", kPdfFontItalic, 128, "c"}});
  EXPECT_EQ(Count(bytes, "/Subtype /Type0"), 2u);
}

// ---- descriptors against the font files and embedded subsets ---------------------------------

std::string FontFilePath(const char* face, uint8_t style) {
  TFontRequest request;
  request.Name = face;
  request.Bold = style & kPdfFontBold;
  request.Italic = style & kPdfFontItalic;
  return TFontService::Instance().Resolve(request)->FilePath();
}

TEST(PdfTrueType, DescriptorsComeFromTheFontsOwnTables) {
  constexpr int kFixedPitch = 1, kSerif = 2, kNonsymbolic = 32, kItalic = 64;
  const struct {
    const char* face;
    uint8_t style;
    int flags;
    int stem_v;
  } cases[] = {
      {"Liberation Serif", 0, kSerif | kNonsymbolic, 88},
      {"DejaVu Serif", kPdfFontBold, kSerif | kNonsymbolic, 166},
      {"DejaVu Sans", 0, kNonsymbolic, 88},
      {"DejaVu Sans Mono", 0, kFixedPitch | kNonsymbolic, 88},
      {"Liberation Sans", kPdfFontItalic, kNonsymbolic | kItalic, 88},
      {"Liberation Mono", kPdfFontBold, kFixedPitch | kNonsymbolic, 166},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    TMemoryPdf pdf;
    const std::string facts =
        pdftest::Probe("fonts", DrawTexts(pdf, {{c.face, c.style, 0, "Descriptor"}}));
    const std::string table = pdftest::ProbeFont("fontfile", FontFilePath(c.face, c.style));
    const std::string postscript_name = pdftest::ProbeValue(table, "psname");
    EXPECT_NE(facts.find("font " + postscript_name + " subtype=TrueType "), std::string::npos)
        << facts << table;
    EXPECT_EQ(pdftest::ProbeValue(facts, "fontname"), postscript_name);
    EXPECT_EQ(pdftest::ProbeValue(facts, "capheight"), pdftest::ProbeValue(table, "capheight"));
    EXPECT_EQ(pdftest::ProbeValue(facts, "xheight"), pdftest::ProbeValue(table, "xheight"));
    EXPECT_EQ(pdftest::ProbeValue(facts, "flags"), std::to_string(c.flags));
    EXPECT_EQ((c.flags & kFixedPitch) != 0, pdftest::ProbeValue(table, "fixed") == "1");
    EXPECT_EQ(pdftest::ProbeValue(facts, "stemv"), std::to_string(c.stem_v));
  }
}

TEST(PdfTrueType, LiberationSerifHeightsAreTheFontsNotTheAscent) {
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(pdf, {{"Liberation Serif", 0, 0, "x"}});
  EXPECT_NE(bytes.find("/CapHeight 655\r\n/XHeight 459\r\n"), std::string::npos);
}

TEST(PdfTrueType, AnImitatedStyleKeepsItsSuffixAfterThePostScriptName) {
  // WenQuanYi Micro Hei has no bold face: the platform emboldens the regular one.
  TMemoryPdf pdf;
  const std::string bytes = DrawTexts(
      pdf, {{"WenQuanYi Micro Hei", kPdfFontBold, 0, "b"}, {"WenQuanYi Micro Hei", 0, 0, "r"}});
  EXPECT_NE(bytes.find("/BaseFont /WenQuanYiMicroHei,Bold\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("/BaseFont /WenQuanYiMicroHei\r\n"), std::string::npos);
}

// Page 1 drawn with the fonts embedded whole (as an unchanged program) or as subsets.
std::string EmbeddedPage(const std::vector<TFontCase>& cases, bool buffered, bool compress,
                         bool subset = true) {
  TMemoryPdf pdf;
  pdf.Render->SetEmbedFonts(true);
  pdf.Render->SetSubsetFonts(subset);
  pdf.Render->SetUseCompression(compress);
  if (compress) pdf.Render->OnCompress = FlateCompress;
  pdf.Begin(buffered);
  TFont font;
  double y = 1;
  for (const TFontCase& c : cases) {
    TPdfDrawState& s = pdf.Render->DrawState();
    s.FontName = c.face;
    s.FontStyle = c.style;
    s.FontCharset = c.charset;
    s.FontSize = 28;
    pdf.Render->FontChanged(font);
    pdf.Render->LeftText(c.text, 0.5, y += 0.7);
  }
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  return bytes;
}

TEST(PdfSubset, EmbeddedFontsHoldExactlyTheGlyphsUsedAndDrawTheSame) {
  const std::vector<TFontCase> cases = {
      {"DejaVu Serif", kPdfFontBold, 0,
       "Gl\xF8"
       "d \x96 B\xF8lge"},  // cp1252: "Glød – Bølge"
      {"Liberation Sans", 0, 0, "Sample \xC5ngstr\xF6m fi"},
      {"WenQuanYi Micro Hei", 0, 128, Utf8ToAnsi("日本語のテキスト ABC", 932)},
  };
  const std::string buffered = EmbeddedPage(cases, true, true);
  const std::string facts = pdftest::Probe("fonts", buffered);
  for (const TFontCase& c : cases) {
    SCOPED_TRACE(c.face);
    const std::string path = FontFilePath(c.face, c.style);
    const std::string text = AnsiToUtf8(c.text, c.charset == 128 ? 932 : 1252);
    const std::string postscript_name =
        pdftest::ProbeValue(pdftest::ProbeFont("fontfile", path), "psname");
    // "font ABCDEF+Name ...": the six-letter tag, then the font's own name.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(facts, m, std::regex("font ([A-Z]{6})\\+" + postscript_name + " [^\n]*")))
        << facts;
    const std::string line = m[0];
    EXPECT_EQ(pdftest::ProbeValue(line, "fontname"), m[1].str() + "+" + postscript_name);
    std::set<std::string> characters;
    for (size_t pos = 0; pos < text.size();) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(NextUtf8(text, pos)));
      characters.insert(buffer);
    }
    std::string expected_cmap;
    for (const std::string& code : characters)
      expected_cmap += (expected_cmap.empty() ? "" : ",") + code;
    EXPECT_EQ(pdftest::ProbeValue(line, "cmap"), expected_cmap);
    EXPECT_EQ(pdftest::ProbeValue(line, "glyphs"),
              pdftest::ProbeValue(pdftest::ProbeFont("glyphs-for", path, text), "glyphs"));
  }
  // Streaming writes the same subsets; the text is still found through them.
  const std::string streamed = EmbeddedPage(cases, false, false);
  EXPECT_EQ(pdftest::Probe("fonts", streamed), facts);
  EXPECT_NE(pdftest::PdfToText(streamed).find("日本語のテキスト ABC"), std::string::npos);
  EXPECT_NE(pdftest::PdfToText(buffered).find("Glød – Bølge"), std::string::npos);
  // The subsets draw what the whole programs draw, pixel for pixel but for anti-aliasing.
  const pdftest::TRaster subset_page = pdftest::RenderPage(buffered);
  const pdftest::TRaster whole_page = pdftest::RenderPage(EmbeddedPage(cases, true, true, false));
  ASSERT_EQ(subset_page.Width, whole_page.Width);
  ASSERT_EQ(subset_page.Pixels.size(), whole_page.Pixels.size());
  int dark = 0, differing = 0;
  for (int y = 0; y < subset_page.Height; ++y)
    for (int x = 0; x < subset_page.Width; ++x) {
      const int a = static_cast<int>(subset_page.At(x, y) & 0xFF);
      const int b = static_cast<int>(whole_page.At(x, y) & 0xFF);
      if (b < 0x80) ++dark;
      if (std::abs(a - b) > 0x40) ++differing;
    }
  EXPECT_GT(dark, 1000);  // the texts are drawn
  EXPECT_LE(differing, dark / 100);
}

TEST(PdfSubset, SubsetsAreMuchSmallerThanTheWholePrograms) {
  const std::vector<TFontCase> cases = {{"DejaVu Sans", 0, 0, "Small subset"}};
  const size_t subset = EmbeddedPage(cases, true, true).size();
  const size_t whole = EmbeddedPage(cases, true, true, false).size();
  EXPECT_LT(subset * 10, whole) << subset << " " << whole;
}

}  // namespace
}  // namespace lumo
