// Tests of the PDF page content: graphics-state caching, shapes, paths, text placement,
// fonts, patterns and links, checked in the content stream and by rendering pages.
#include <gtest/gtest.h>

#include <regex>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/CodePage.h"

namespace lumo {
namespace {

using pdftest::TMemoryPdf;

// A renderer with a page begun, a 0.01-inch solid black pen and a solid white brush.
class PdfContent : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf.Begin();
    render().PenWidth = 0.01;
  }
  TLmRenderPDF& render() { return *pdf.Render; }
  TPdfDrawState& state() { return pdf.Render->DrawState(); }
  // Content written since the previous call.
  std::string Fresh() {
    const std::string all = pdf.ContentSoFar();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  // Every text measures one inch per character.
  void UseUnitWidths() {
    render().SetTextWidthFunc(
        [](const TKWPDFFont&, std::string_view text, double) { return double(text.size()); });
  }
  void ChangeFont() {
    TFont font;
    render().FontChanged(font);
  }
  std::string Finish() {
    const std::string bytes = pdf.Finish();
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
    return bytes;
  }

  TMemoryPdf pdf;
  size_t seen_ = 0;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(PdfContent, FirstRectangleWritesTheWholeStateThenOnlyWhatChanges) {
  EXPECT_EQ(Fresh(), "2 J\r\n");
  render().Rectangle(1, 1, 2, 2);
  EXPECT_EQ(Fresh(),
            "[] 0 d\r\n0 0 0 RG\r\n1 1 1 rg\r\n0.7200 w \r\n"
            "72.0000 720.0000 72.0000 -72.0000 re b\r\n");
  render().Rectangle(1, 1, 2, 2);
  EXPECT_EQ(Fresh(), "72.0000 720.0000 72.0000 -72.0000 re b\r\n");
  state().BrushColor = 0x0000FF;
  render().Rectangle(1, 1, 2, 2);
  EXPECT_EQ(Fresh(), "1 0 0 rg\r\n72.0000 720.0000 72.0000 -72.0000 re b\r\n");
  state().PenStyle = TPenStyle::psDash;
  render().PenWidth = 0.5 / 72.0;
  render().Rectangle(1, 1, 2, 2);
  EXPECT_EQ(Fresh(), "[13 6] 0 d\r\n0.5000 w \r\n72.0000 720.0000 72.0000 -72.0000 re b\r\n");
  Finish();
}

TEST_F(PdfContent, PaintOperatorFollowsPenAndBrushVisibility) {
  const struct {
    TPenStyle pen;
    TBrushStyle brush;
    const char* tail;
  } cases[] = {
      {TPenStyle::psSolid, TBrushStyle::bsSolid, "re b\r\n"},
      {TPenStyle::psClear, TBrushStyle::bsSolid, "re f\r\n"},
      {TPenStyle::psSolid, TBrushStyle::bsClear, "re S\r\n"},
  };
  for (const auto& c : cases) {
    state().PenStyle = c.pen;
    state().BrushStyle = c.brush;
    render().Rectangle(1, 1, 2, 2);
    EXPECT_TRUE(Fresh().ends_with(c.tail)) << c.tail;
  }
  state().PenStyle = TPenStyle::psClear;
  state().BrushStyle = TBrushStyle::bsClear;
  render().Rectangle(1, 1, 2, 2);
  render().Ellipse(1, 1, 2, 2);
  render().LineTo(3, 3);
  EXPECT_EQ(Fresh(), "");
  Finish();
}

TEST_F(PdfContent, HatchBrushUsesASharedPatternAndSolidRestoresTheColourSpace) {
  state().BrushStyle = TBrushStyle::bsBDiagonal;
  state().BrushColor = 0;
  render().Rectangle(1, 1, 2, 2);
  const std::string first = Fresh();
  EXPECT_NE(first.find("/Pattern cs\r\n/P1 scn\r\n"), std::string::npos);
  state().BrushStyle = TBrushStyle::bsSolid;
  render().Rectangle(1, 1, 2, 2);
  EXPECT_EQ(Fresh(),
            "/DeviceRGB cs\r\n0 0 0 RG\r\n0 0 0 rg\r\n72.0000 720.0000 72.0000 -72.0000 re b\r\n");
  render().PageEnd();
  render().PageBegin();
  seen_ = 0;
  state().BrushStyle = TBrushStyle::bsBDiagonal;
  render().Rectangle(1, 1, 2, 2);
  EXPECT_NE(Fresh().find("/P1 scn"), std::string::npos);
  state().BrushColor = 0x0000FF;
  render().Rectangle(1, 1, 2, 2);
  EXPECT_NE(Fresh().find("/P2 scn"), std::string::npos);
  EXPECT_EQ(render().PatternCount(), 2);
  EXPECT_EQ(PatternKey(TBrushStyle::bsBDiagonal, 0), "bsBDiagonal00000000");
  const std::string bytes = Finish();
  EXPECT_EQ(Count(bytes, "/Type /Pattern"), 2u);
  // Each page lists the patterns it paints with: P1 on the first, P1 and P2 on the second.
  EXPECT_EQ(Count(bytes, "/Pattern <<\r\n/P1 "), 2u);
  EXPECT_EQ(Count(bytes, "/P2 ") - Count(bytes, "/P2 scn"), 1u);
}

TEST_F(PdfContent, SystemColoursAreWrittenAsBlack) {
  state().PenColor = static_cast<TColor>(0xFF00000F);
  state().BrushColor = static_cast<TColor>(0xFF000005);
  render().Rectangle(1, 1, 2, 2);
  const std::string content = Fresh();
  EXPECT_NE(content.find("0 0 0 RG\r\n0 0 0 rg\r\n"), std::string::npos);
  Finish();
}

TEST_F(PdfContent, EllipseFrameModesInsetOrGrowByHalfThePen) {
  render().PenWidth = 0.1;
  const struct {
    uint8_t mode;
    const char* start;
  } cases[] = {{0, "144.0000 716.4000 m"}, {1, "144.0000 720.0000 m"}, {2, "144.0000 723.6000 m"}};
  for (const auto& c : cases) {
    render().FrameMode = c.mode;
    render().Ellipse(1, 1, 3, 2);
    const std::string content = Fresh();
    EXPECT_NE(content.find(c.start), std::string::npos) << int(c.mode) << content;
    EXPECT_EQ(Count(content, " c\r\n"), 4u);
  }
  render().FrameMode = 0;
  render().Rectangle(1, 1, 2, 2);
  EXPECT_TRUE(Fresh().ends_with("72.0000 720.0000 72.0000 -72.0000 re b\r\n"));
  Finish();
}

TEST_F(PdfContent, ArcsUseOneCurvePerQuarterAtMost) {
  render().Rectangle(0, 0, 1, 1);  // settle the graphics state
  Fresh();
  render().Arc(1, 1, 3, 3, 3, 1, 3, 1);
  EXPECT_EQ(Fresh(), "% arc code\r\nS\r\n");
  const struct {
    double x4, y4;
    size_t curves;
  } cases[] = {{2, 1, 1}, {1, 2, 2}, {2, 3, 3}};
  for (const auto& c : cases) {
    render().Arc(1, 1, 3, 3, 3, 2, c.x4, c.y4);
    const std::string content = Fresh();
    EXPECT_EQ(Count(content, " c\r\n"), c.curves) << content;
    EXPECT_TRUE(content.ends_with("S\r\n"));
  }
  Finish();
}

TEST_F(PdfContent, QuarterArcEndsOnItsRadials) {
  render().Arc(1, 1, 3, 3, 3, 2, 2, 1);  // from 0 degrees (right) to 90 (top)
  const std::string content = Fresh();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(content, m, std::regex("([-\\d.]+) ([-\\d.]+) m\r\n")));
  // 360 and 90 degrees: the path runs back from the top to the right.
  EXPECT_EQ(m[1].str() + " " + m[2].str(), "144.0000 720.0000");
  EXPECT_NE(content.find("216.0000 648.0000 c\r\n"), std::string::npos) << content;
  Finish();
}

TEST_F(PdfContent, PiesAndPolygonsWithOnlyAPenAreClosed) {
  state().BrushStyle = TBrushStyle::bsClear;
  render().Pie(1, 1, 3, 3, 3, 2, 2, 1);
  EXPECT_TRUE(Fresh().ends_with("144.0000 648.0000 l s\r\n"));
  const std::vector<TFloatPoint> triangle = {{1, 5}, {3, 5}, {2, 7}};
  render().MoveTo(1, 5);
  render().Polygon(triangle, 2);
  EXPECT_TRUE(Fresh().ends_with(" l s\r\n"));
  state().BrushStyle = TBrushStyle::bsSolid;
  render().Polygon(triangle, 2);
  EXPECT_TRUE(Fresh().ends_with(" l b\r\n"));
  Finish();
}

TEST_F(PdfContent, PolylineBreaksItsLineAfterEveryFourthPoint) {
  std::vector<TFloatPoint> points;
  for (int i = 0; i < 9; ++i) points.push_back({1.0 + i * 0.1, 2.0});
  render().Polyline(points, 8);
  const std::string content = Fresh();
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = content.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(content.substr(at, end - at));
  ASSERT_GE(lines.size(), 3u);
  const size_t n = lines.size();
  EXPECT_EQ(Count(lines[n - 3], " l "), 4u);
  EXPECT_EQ(Count(lines[n - 2], " l "), 4u);
  EXPECT_TRUE(lines[n - 1].ends_with(" l S")) << lines[n - 1];
  Finish();
}

TEST_F(PdfContent, LinesStrokeWithoutFillingAndKeepTheBrush) {
  render().MoveTo(1, 1);
  render().LineTo(2, 2);
  EXPECT_TRUE(Fresh().ends_with("72.0000 720.0000 m\r\n144.0000 648.0000 l S\r\n"));
  EXPECT_EQ(state().BrushStyle, TBrushStyle::bsSolid);
  Finish();
}

TEST_F(PdfContent, FillRectPaintsOnlyTheBrush) {
  render().FillRect(TRect{72, 72, 144, 144});
  EXPECT_TRUE(Fresh().ends_with("72.0000 720.0000 72.0000 -72.0000 re f\r\n"));
  EXPECT_EQ(state().PenStyle, TPenStyle::psSolid);
  Finish();
}

TEST_F(PdfContent, TextIsEscapedPlacedAndColoured) {
  state().FontColor = 0x0000FF;
  ChangeFont();
  Fresh();
  render().LeftText("Hello (World)", 1, 2);
  EXPECT_EQ(
      Fresh(),
      "BT\r\n1 0 0 rg\r\n/F1 12.00 Tf\r\n72.0000 648.0000 Td\r\n(Hello \\(World\\))Tj\r\nET\r\n");
  render().LeftText("again", 1, 3);
  EXPECT_EQ(Fresh(), "BT\r\n/F1 12.00 Tf\r\n72.0000 576.0000 Td\r\n(again)Tj\r\nET\r\n");
  const std::string bytes = Finish();
  EXPECT_NE(pdftest::PdfToText(bytes).find("Hello (World)"), std::string::npos);
}

TEST_F(PdfContent, RotatedTextHasAMatrixAndNoUnderline) {
  state().Rotation = 90;
  state().FontStyle = kPdfFontUnderline;
  ChangeFont();
  render().LeftText("up", 1, 2);
  const std::string content = Fresh();
  EXPECT_NE(
      content.find("72.0000 648.0000 Td\r\n0.0000 1.0000 -1.0000 0.0000 72.0000 648.0000 Tm\r\n"),
      std::string::npos)
      << content;
  EXPECT_EQ(content.find(" l "), std::string::npos);
  Finish();
}

TEST_F(PdfContent, UnderlineAndStrikeOutAreStrokedUnderTheText) {
  UseUnitWidths();
  state().FontStyle = kPdfFontUnderline | kPdfFontStrikeOut;
  ChangeFont();
  render().LeftText("ab", 1, 2);
  const std::string content = Fresh();
  // Underline: width (12 + 1) x 0.0014 inch, 1.5 widths under the baseline.
  EXPECT_NE(content.find("1.3104 w \r\n72.0000 646.0344 m\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("216.0000 646.0344 l b\r\n"), std::string::npos);
  // Strike-out: 0.22 of the size above the baseline.
  EXPECT_NE(content.find("72.0000 650.6400 m\r\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(render().PenWidth, 0.01);
  Finish();
}

TEST_F(PdfContent, CenteredRotatedTextMovesBackAlongItsDirection) {
  UseUnitWidths();
  const struct {
    double rotation;
    const char* td;
  } cases[] = {
      {0, "216.0000 432.0000 Td"}, {90, "288.0000 360.0000 Td"}, {-90, "288.0000 504.0000 Td"}};
  for (const auto& c : cases) {
    state().Rotation = c.rotation;
    ChangeFont();
    render().CenterText("ab", 4, 5);
    const std::string content = Fresh();
    EXPECT_NE(content.find(c.td), std::string::npos) << c.rotation << "\n" << content;
  }
  Finish();
}

// The left edges of the words on page 1, in points.
std::vector<double> WordStarts(const std::string& bytes) {
  std::vector<double> starts;
  for (const pdftest::TWordBox& box : pdftest::WordBoxes(bytes)) starts.push_back(box.XMin);
  return starts;
}

TEST_F(PdfContent, BlockTextWithoutBlanksSpreadsItsLetters) {
  UseUnitWidths();
  render().BlockText("abc", 1, 2, 7);
  const std::string content = Fresh();
  // One text object; each inserted blank widened by (7 - 5) / 2 = 1 inch of word spacing.
  EXPECT_EQ(Count(content, "BT\r\n"), 1u) << content;
  EXPECT_NE(content.find("72.0000 648.0000 Td\r\n72.0000 Tw\r\n[(a)"), std::string::npos);
  EXPECT_NE(content.find("] TJ\r\n0 Tw\r\nET\r\n"), std::string::npos);
  // The blanks start at 3 and 6 inches (216 and 432 points); a Helvetica blank of 12
  // points (3.336) comes before each letter.
  const std::vector<double> starts = WordStarts(Finish());
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NEAR(starts[0], 72.0, 0.01);
  EXPECT_NEAR(starts[1], 216.0 + 3.336, 0.01);
  EXPECT_NEAR(starts[2], 432.0 + 3.336, 0.01);
}

TEST_F(PdfContent, BlockTextWidensEveryInnerGapAlike) {
  UseUnitWidths();
  render().BlockText("ab  c d", 0.5, 2, 7.6);
  // Gaps: 3 blanks; each widened to 1 + (7.6 - 7) / 3 = 1.2 inches. "c" ends at 2 + 2.4 + 1
  // = 5.4, its blanks start at 0.5 + 2.4 inches (208.8 points); "d" ends at 7.6, its blank
  // starts at 0.5 + 5.6 inches (439.2 points).
  const std::vector<double> starts = WordStarts(Finish());
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NEAR(starts[0], 36.0, 0.01);
  EXPECT_NEAR(starts[1], 208.8 + 2 * 3.336, 0.01);
  EXPECT_NEAR(starts[2], 439.2 + 3.336, 0.01);
}

// The placement justified lines had when every word was a text object of its own: the
// first word at the start, each later one with its blank right-aligned where it ends.
void DrawWordByWord(TLmRenderPDF& render, const std::vector<std::string>& words, double x, double y,
                    double width) {
  std::string line = words[0];
  for (size_t i = 1; i < words.size(); ++i) line += " " + words[i];
  const double gap =
      render.TextWidth(" ") + (width - render.TextWidth(line)) / double(words.size() - 1);
  render.LeftText(words[0], x, y);
  double end = render.TextWidth(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    end += render.TextWidth(words[i]) + gap;
    const std::string piece = " " + words[i];
    render.LeftText(piece, x + end - render.TextWidth(piece), y);
  }
}

TEST(PdfJustified, WordsStayWhereWordByWordPlacementPutThem) {
  const std::vector<std::string> words = {"Justified", "lines", "keep",  "every",  "word",
                                          "in",        "its",   "place", "(0.01)", "pt."};
  const struct {
    const char* face;
    uint8_t charset;
    uint16_t code_page;
    std::vector<std::string> words;
  } cases[] = {
      {"Arial", 0, 1252, words},
      {"Liberation Serif", 0, 1252, words},
      {"DejaVu Sans", 0, 1252, words},
      {"WenQuanYi Micro Hei",
       128,
       932,
       {"Mixed", Utf8ToAnsi("日本語", 932), "and", "ASCII", "words"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    std::string documents[2];
    for (const bool justified : {false, true}) {
      TMemoryPdf pdf;
      pdf.Begin();
      TPdfDrawState& s = pdf.Render->DrawState();
      s.FontName = c.face;
      s.FontCharset = c.charset;
      s.FontSize = 11;
      TFont font;
      pdf.Render->FontChanged(font);
      std::string text = c.words[0];
      for (size_t i = 1; i < c.words.size(); ++i) text += " " + c.words[i];
      const double natural = pdf.Render->TextWidth(text);
      for (int line = 0; line < 4; ++line) {
        const double y = 1 + line * 0.3;
        const double width = natural * (1.02 + line * 0.013);
        if (justified) {
          pdf.Render->BlockText(text, 1, y, width);
        } else {
          DrawWordByWord(*pdf.Render, c.words, 1, y, width);
        }
      }
      documents[justified] = pdf.Finish();
      EXPECT_EQ(pdftest::QpdfProblems(documents[justified]), "");
    }
    EXPECT_EQ(Count(documents[1], "BT\r\n"), 4u);  // one text object a line
    const std::vector<pdftest::TWordBox> before = pdftest::WordBoxes(documents[0]);
    const std::vector<pdftest::TWordBox> after = pdftest::WordBoxes(documents[1]);
    ASSERT_EQ(before.size(), 4 * c.words.size());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].Word, before[i].Word);
      EXPECT_NEAR(after[i].XMin, before[i].XMin, 0.01) << before[i].Word;
      EXPECT_NEAR(after[i].XMax, before[i].XMax, 0.01) << before[i].Word;
      EXPECT_NEAR(after[i].YMin, before[i].YMin, 0.01) << before[i].Word;
    }
    // Extractors see one blank between the words.
    std::string line = AnsiToUtf8(c.words[0], c.code_page);
    for (size_t i = 1; i < c.words.size(); ++i) line += " " + AnsiToUtf8(c.words[i], c.code_page);
    const std::string text = pdftest::PdfToText(documents[1]);
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << text;
  }
}

TEST_F(PdfContent, TextRectClipsAndForgetsTheStateInsideTheClip) {
  render().LeftText("before", 1, 1);
  Fresh();
  render().TextRect(TRect{72, 72, 288, 144}, 1, 2, "clipped");
  const std::string clip = Fresh();
  EXPECT_TRUE(clip.starts_with(" q \r\n"));
  EXPECT_NE(clip.find("re W n \r\n"), std::string::npos);
  EXPECT_TRUE(clip.ends_with(" Q \r\n"));
  render().LeftText("after", 1, 3);
  EXPECT_NE(Fresh().find(" rg\r\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(render().PenWidth, 0.0);
  Finish();
}

TEST_F(PdfContent, SubscriptIsSmallerAndLower) {
  state().Subscript = true;
  state().LineHeight = 0.25;
  ChangeFont();
  render().LeftText("2", 1, 2);
  EXPECT_NE(Fresh().find("/F1 7.44 Tf\r\n72.0000 639.0000 Td"), std::string::npos);
  Finish();
}

TEST_F(PdfContent, WebAndMailAddressesBecomeLinksWithTheExactAddress) {
  state().LineHeight = 0.2;
  const char* const addresses[] = {"HTTP://example.com/a(b)", "https://www.vindel.example/",
                                   "MailTo:post@vindel.example", "http://x.example/back\\slash"};
  double y = 1;
  for (const char* address : addresses) render().LeftText(address, 1, y += 0.5);
  render().LeftText("ftp://not.a.link/", 1, y += 0.5);
  render().LeftText("see https://later.example/", 1, y += 0.5);
  render().BlockText("justified https://inside.example/ line", 1, y += 0.5, 6);
  const std::string bytes = Finish();
  EXPECT_NE(bytes.find("/URI (HTTP://example.com/a\\(b\\))"), std::string::npos);
  const std::string uris = pdftest::Probe("uris", bytes);
  EXPECT_EQ(uris,
            "uri <HTTP://example.com/a(b)>\nuri <https://www.vindel.example/>\n"
            "uri <MailTo:post@vindel.example>\nuri <http://x.example/back\\slash>\n"
            "uri <https://inside.example/>\n");
}

TEST(PdfLinks, DisabledHyperlinksWriteNoAnnotations) {
  TMemoryPdf off;
  off.Render->SetDisableHyperlinks(true);
  off.Begin();
  off.Render->LeftText("http://example.com", 1, 2);
  const std::string plain = off.Finish();
  EXPECT_EQ(plain.find("/Annots"), std::string::npos);
  EXPECT_EQ(pdftest::QpdfProblems(plain), "");
}

TEST(PdfFonts, FacesMapToTheStandardFonts) {
  const struct {
    const char* name;
    uint8_t style;
    bool true_type;
    const char* base;
  } cases[] = {
      {"Arial", kPdfFontBold | kPdfFontItalic, true, "Helvetica-BoldOblique"},
      {"arial", 0, true, "Helvetica"},
      {"Times New Roman", kPdfFontItalic, true, "Times-Italic"},
      {"TimesRoman", kPdfFontBold, false, "Times-Bold"},
      {"Courier New", 0, true, "Courier"},
      {"Courier", kPdfFontBold, false, "Courier-Bold"},
      {"Symbol", kPdfFontBold, true, "Symbol"},
      {"ZapfDingbats", 0, false, "ZapfDingbats"},
      {"Some Bitmap Face", kPdfFontItalic, false, "Helvetica-Oblique"},
      {"DejaVu Sans", kPdfFontBold, true, "DejaVuSans,Bold"},
      {"DejaVu Sans", kPdfFontBold | kPdfFontItalic, true, "DejaVuSans,BoldItalic"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TLmRenderPDF::PlainBaseFontName(c.name, c.style, c.true_type), c.base) << c.name;
}

TEST(PdfFonts, OneFontObjectPerBaseFontAndUnknownFacesFallBackToHelvetica) {
  TMemoryPdf pdf;
  pdf.Begin();
  TPdfDrawState& s = pdf.Render->DrawState();
  TFont font;
  s.FontName = "Arial";
  s.FontStyle = kPdfFontBold | kPdfFontItalic;
  pdf.Render->FontChanged(font);
  pdf.Render->LeftText("one", 1, 1);
  s.FontCharset = 204;
  pdf.Render->FontChanged(font);
  pdf.Render->LeftText("two", 1, 2);
  s.FontName = "No Such Face Anywhere";
  s.FontStyle = 0;
  s.FontCharset = 1;
  pdf.Render->FontChanged(font);
  pdf.Render->LeftText("three", 1, 3);
  s.FontName = "Times New Roman";
  pdf.Render->FontChanged(font);
  pdf.Render->LeftText("four", 1, 4);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  EXPECT_NE(bytes.find("/Subtype /Type1\r\n/Name /F1\r\n/BaseFont /Helvetica-BoldOblique\r\n"
                       "/Encoding /WinAnsiEncoding\r\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("/Name /F2\r\n/BaseFont /Helvetica\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("/Name /F3\r\n/BaseFont /Times-Roman\r\n"), std::string::npos);
  EXPECT_EQ(Count(bytes, "/Type /Font\r\n"), 3u);
  EXPECT_NE(bytes.find("/Font <<\r\n/F1 7 0 R \r\n/F2 8 0 R \r\n/F3 9 0 R \r\n>>"),
            std::string::npos);
  const std::string text = pdftest::PdfToText(bytes);
  for (const char* word : {"one", "two", "three", "four"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

TEST(PdfFonts, MeasuredWidthsCenterTextOnItsAnchor) {
  TMemoryPdf pdf;
  pdf.Begin();
  TFont font;
  pdf.Render->FontChanged(font);
  const double width = pdf.Render->TextWidth("MMMM");
  EXPECT_GT(width, 0.4);  // four em-wide letters at 12 points: about 2/3 inch
  EXPECT_LT(width, 0.8);
  EXPECT_DOUBLE_EQ(pdf.Render->TextWidth("MMMM"), width);
  EXPECT_NEAR(pdf.Render->TextWidth("MM") * 2, width, 0.01);
  EXPECT_EQ(pdftest::QpdfProblems(pdf.Finish()), "");
}

TEST(PdfRaster, DrawnShapesHaveTheirColoursOnThePage) {
  TMemoryPdf pdf;
  pdf.Begin();
  TPdfDrawState& s = pdf.Render->DrawState();
  s.PenStyle = TPenStyle::psClear;
  s.BrushColor = 0x0000FF;  // red
  pdf.Render->Rectangle(1, 1, 3, 3);
  s.BrushColor = 0xFF0000;  // blue
  pdf.Render->Ellipse(4, 1, 6, 3);
  s.PenStyle = TPenStyle::psSolid;
  s.PenColor = 0x008000;  // green
  s.BrushStyle = TBrushStyle::bsClear;
  pdf.Render->PenWidth = 0.06;
  const std::vector<TFloatPoint> triangle = {{1, 5}, {3, 5}, {2, 7}};
  pdf.Render->MoveTo(1, 5);
  pdf.Render->Polygon(triangle, 2);
  const pdftest::TRaster page = pdftest::RenderPage(pdf.Finish());
  ASSERT_EQ(page.Width, 612);
  ASSERT_EQ(page.Height, 792);
  EXPECT_EQ(page.At(144, 144), 0xFF0000u);
  EXPECT_EQ(page.At(360, 144), 0x0000FFu);
  EXPECT_EQ(page.At(292, 76), 0xFFFFFFu);        // outside the ellipse, inside its box
  EXPECT_EQ(page.At(144, 400), 0xFFFFFFu);       // inside the unfilled triangle
  EXPECT_EQ(page.At(108, 432) & 0xFF00FFu, 0u);  // the closing edge is drawn in green
  EXPECT_GT((page.At(108, 432) >> 8) & 0xFF, 0x60u);
}

}  // namespace
}  // namespace lumo
