// Formatted and justified text end to end: coded text and RTF memos printed on the snapshot
// writer, replayed into the PDF renderer, checked in the written document with poppler's
// tools (fonts, word boxes, reading order, pixels) and in the page's content stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PdfTestSupport.h"
#include "canvas/KwMemo.h"
#include "pdf/KwRenderPDF.h"
#include "snapshot/KwFiler.h"

namespace lumo::pdftest {
namespace {

constexpr double kPt = 72.0;  // PDF units per inch

// Runs a report on the snapshot writer and replays the snapshot into the PDF renderer.
std::string PrintToPdf(const std::function<void(TLmSNPWriter&)>& print) {
  TMemoryStream snapshot;
  {
    TLmSNPWriter writer(nullptr);
    writer.SetStreamMode(TStreamMode::smUser);
    writer.SetUserStream(&snapshot);
    writer.OnPrint = [&](TObject*) { print(writer); };
    writer.Execute();
  }
  TLmRenderPDF render(nullptr);
  render.Clock = [] { return kFixedTime; };
  TMemoryStream output;
  render.SetOutputStream(&output);
  render.Render(&snapshot);
  return std::string(reinterpret_cast<const char*>(output.Memory()),
                     static_cast<size_t>(output.Size()));
}

struct TWord {
  std::string Text;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};

// The word boxes of page 1 as "pdftotext -bbox" reports them (points, top-left origin).
std::vector<TWord> WordBoxes(const std::string& pdf) {
  const std::string path = TempPath("bbox.pdf");
  const std::string out_path = TempPath("bbox.html");
  WriteFile(path, pdf);
  RunCommand("pdftotext -q -bbox -f 1 -l 1 '" + path + "' '" + out_path + "'");
  std::ifstream file(out_path);
  std::stringstream text;
  text << file.rdbuf();
  std::remove(path.c_str());
  std::remove(out_path.c_str());
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<TWord> words;
  const std::string s = text.str();
  for (std::sregex_iterator it(s.begin(), s.end(), word), end; it != end; ++it) {
    words.push_back({(*it)[5].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str()),
                     std::stod((*it)[3].str()), std::stod((*it)[4].str())});
  }
  return words;
}

const TWord* FindWord(const std::vector<TWord>& words, const std::string& text) {
  for (const auto& w : words) {
    if (w.Text == text) return &w;
  }
  return nullptr;
}

// The words of one line (same baseline band as the word given), left to right.
std::vector<TWord> LineOf(const std::vector<TWord>& words, const TWord& member) {
  std::vector<TWord> line;
  for (const auto& w : words) {
    if (std::abs(w.YMax - member.YMax) < 2.0) line.push_back(w);
  }
  std::sort(line.begin(), line.end(),
            [](const TWord& a, const TWord& b) { return a.XMin < b.XMin; });
  return line;
}

std::string LayoutText(const std::string& pdf) {
  const std::string path = TempPath("layout.pdf");
  WriteFile(path, pdf);
  std::string out;
  RunCommand("pdftotext -q -layout '" + path + "' -", &out);
  std::remove(path.c_str());
  return out;
}

// The text operators of the (uncompressed) content streams: for each shown string, the
// colour and font operator lines that are in force when it is drawn.
struct TShown {
  std::string Text;
  std::string Color;  // "r g b"
  std::string Font;   // "/F1 12.00"
};

std::vector<TShown> ShownStrings(const std::string& pdf) {
  std::vector<TShown> shown;
  std::string color = "0 0 0";
  std::string font;
  std::istringstream lines(pdf);
  static const std::regex rg(R"(^([-0-9.]+ [-0-9.]+ [-0-9.]+) rg\s*$)");
  static const std::regex tf(R"(^(/\S+ [0-9.]+) Tf\s*$)");
  static const std::regex tj(R"(^\((.*)\)Tj\s*$)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, rg)) color = m[1].str();
    if (std::regex_match(line, m, tf)) font = m[1].str();
    if (std::regex_match(line, m, tj)) shown.push_back({m[1].str(), color, font});
  }
  return shown;
}

const TShown* FindShown(const std::vector<TShown>& shown, const std::string& text) {
  for (const auto& s : shown) {
    if (s.Text == text) return &s;
  }
  return nullptr;
}

std::string Code(const std::string& codes) {
  return "\x01" + codes + "\x04";
}

// ---- coded text ----------------------------------------------------------------------

TEST(FormattedTextE2E, CodedTextKeepsFontsColoursAndAlignment) {
  const std::string bold = Code("B1") + "Bold" + Code("B0\x02I1") + " Italic" +
                           Code(
                               "I0\x02"
                               "C255") +
                           " Red";
  const std::string pdf = PrintToPdf([&](TLmSNPWriter& w) {
    w.SetFont("Arial", 12);
    w.PrintXY(1, 1, "Before");
    w.GotoXY(0, 2);
    w.PrintCenter(bold, 4.25);
    w.GotoXY(0, 3);
    w.PrintRight(Code("Z18\x02"
                      "B1") +
                     "Right" + Code("B0") + " aligned",
                 7.5);
    w.GotoXY(0, 4);
    w.PrintLeft(Code("I1") + "Left", 1);
    w.PrintXY(1, 5, "After");
  });
  ASSERT_EQ(QpdfProblems(pdf), "");

  const std::string fonts = PopplerOutput("pdffonts", pdf);
  EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Helvetica-Oblique"), std::string::npos) << fonts;

  const auto words = WordBoxes(pdf);
  const TWord* b = FindWord(words, "Bold");
  const TWord* red = FindWord(words, "Red");
  ASSERT_TRUE(b && red) << PdfToText(pdf);
  // Centred on 4.25 inches: the whole coded line, measured in its own fonts.
  EXPECT_NEAR((b->XMin + red->XMax) / 2, 4.25 * kPt, 1.5);
  const TWord* aligned = FindWord(words, "aligned");
  ASSERT_TRUE(aligned);
  EXPECT_NEAR(aligned->XMax, 7.5 * kPt, 1.5);
  const TWord* left = FindWord(words, "Left");
  ASSERT_TRUE(left);
  EXPECT_NEAR(left->XMin, 1 * kPt, 1.0);

  const auto shown = ShownStrings(pdf);
  const TShown* before = FindShown(shown, "Before");
  const TShown* after = FindShown(shown, "After");
  const TShown* red_shown = FindShown(shown, " Red");
  const TShown* right = FindShown(shown, "Right");
  const TShown* left_shown = FindShown(shown, "Left");
  ASSERT_TRUE(before && after && red_shown && right && left_shown);
  EXPECT_EQ(red_shown->Color, "1 0 0");
  EXPECT_EQ(right->Font.substr(right->Font.find(' ')), " 18.00");
  // The size a code group set for one text does not carry over to the next text.
  EXPECT_EQ(left_shown->Font.substr(left_shown->Font.find(' ')), " 12.00");
  EXPECT_EQ(left_shown->Color, "0 0 0");
  // What a code group changes ends with its text: the plain text printed afterwards is in
  // the canvas font again.
  EXPECT_EQ(after->Font, before->Font);
  EXPECT_EQ(after->Color, "0 0 0");

  // The red word is red on the page.
  const TRaster raster = RenderPage(pdf);
  int red_pixels = 0;
  for (int y = static_cast<int>(red->YMin); y <= static_cast<int>(red->YMax); ++y) {
    for (int x = static_cast<int>(red->XMin); x <= static_cast<int>(red->XMax); ++x) {
      const uint32_t c = raster.At(x, y);
      if ((c >> 16) > 0xC0 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40) ++red_pixels;
    }
  }
  EXPECT_GT(red_pixels, 10);
}

TEST(FormattedTextE2E, BlockJustifiedLinesFillTheWidth) {
  const std::string coded = Code("B1") + "Justified" + Code("B0") + " text with " + Code("I1") +
                            "several" + Code("I0") + " words";
  const std::string pdf = PrintToPdf([&](TLmSNPWriter& w) {
    w.SetFont("Arial", 12);
    w.GotoXY(0, 1);
    w.PrintBlock(coded, 1, 6.5);
    w.GotoXY(0, 2);
    w.PrintBlock("Plain justified text line", 1, 6.5);
  });
  ASSERT_EQ(QpdfProblems(pdf), "");
  const auto words = WordBoxes(pdf);
  for (const char* first : {"Justified", "Plain"}) {
    const TWord* w = FindWord(words, first);
    ASSERT_TRUE(w) << first << "\n" << PdfToText(pdf);
    const auto line = LineOf(words, *w);
    ASSERT_GE(line.size(), 4u) << first;
    EXPECT_NEAR(line.front().XMin, 1 * kPt, 1.0) << first;
    EXPECT_NEAR(line.back().XMax, 7.5 * kPt, 1.5) << first;
    // The gaps between words are equal.
    const double gap0 = line[1].XMin - line[0].XMax;
    for (size_t i = 2; i < line.size(); ++i) {
      EXPECT_NEAR(line[i].XMin - line[i - 1].XMax, gap0, 1.0) << first << " gap " << i;
    }
  }
  const std::string fonts = PopplerOutput("pdffonts", pdf);
  EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Helvetica-Oblique"), std::string::npos) << fonts;
}

TEST(FormattedTextE2E, SnapshotFileRenderedIntoAPdfFile) {
  // The renderer opens the snapshot file itself and closes its files when the document
  // ends, while the reader is still finishing the replay.
  TMemoryStream snapshot;
  {
    TLmSNPWriter writer(nullptr);
    writer.SetStreamMode(TStreamMode::smUser);
    writer.SetUserStream(&snapshot);
    writer.OnPrint = [&](TObject*) {
      writer.PrintXY(1, 1, Code("B1") + "First");
      writer.NewPage();
      writer.PrintXY(1, 1, "Second");
    };
    writer.Execute();
  }
  const std::string snp_path = TempPath("e2e.snp");
  const std::string pdf_path = TempPath("e2e.pdf");
  WriteFile(snp_path, std::string(reinterpret_cast<const char*>(snapshot.Memory()),
                                  static_cast<size_t>(snapshot.Size())));
  TLmRenderPDF render(nullptr);
  render.SetRenderFileName(snp_path);
  render.PrintRender(nullptr, pdf_path);
  std::ifstream file(pdf_path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string pdf = bytes.str();
  std::remove(snp_path.c_str());
  std::remove(pdf_path.c_str());
  EXPECT_EQ(QpdfProblems(pdf), "");
  const std::string text = PdfToText(pdf);
  EXPECT_NE(text.find("First"), std::string::npos) << text;
  EXPECT_NE(text.find("Second"), std::string::npos) << text;
}

// ---- an RTF letter -------------------------------------------------------------------

std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(LUMO_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

constexpr double kMemoLeft = 1.0;
constexpr double kMemoRight = 7.5;

std::string PrintLetter() {
  const std::string rtf = ReadFixture("letter.rtf");
  EXPECT_FALSE(rtf.empty());
  return PrintToPdf([&](TLmSNPWriter& w) {
    w.SetFont("Arial", 12);
    TMemoBuf memo;
    memo.SetRtfText(rtf);
    memo.SetPrintStart(kMemoLeft);
    memo.SetPrintEnd(kMemoRight);
    w.GotoXY(kMemoLeft, 1);
    w.PrintMemo(memo, 0, false);
  });
}

TEST(FormattedTextE2E, RtfLetterKeepsItsAttributes) {
  const std::string pdf = PrintLetter();
  ASSERT_EQ(QpdfProblems(pdf), "");

  const std::string fonts = PopplerOutput("pdffonts", pdf);
  EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Helvetica-Oblique"), std::string::npos) << fonts;

  // Reading order.
  const std::string text = LayoutText(pdf);
  size_t at = 0;
  for (const char* piece :
       {"Quarterly Statement", "Dear Ms Jones,", "your prompt payment", "overdue",
        "Centred closing line", "This paragraph", "reach it.", "Yours sincerely"}) {
    const size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after offset " << at << "\n" << text;
    at = found;
  }

  const auto shown = ShownStrings(pdf);
  const TShown* heading = FindShown(shown, "Quarterly Statement");
  const TShown* overdue = FindShown(shown, "overdue");
  const TShown* dear = FindShown(shown, "Dear Ms Jones,");
  ASSERT_TRUE(heading && overdue && dear);
  EXPECT_EQ(heading->Font.substr(heading->Font.find(' ')), " 16.00");
  EXPECT_EQ(dear->Font.substr(dear->Font.find(' ')), " 12.00");
  EXPECT_EQ(overdue->Color, "1 0 0");
  EXPECT_EQ(dear->Color, "0 0 0");

  const auto words = WordBoxes(pdf);
  const TWord* centred = FindWord(words, "Centred");
  ASSERT_TRUE(centred);
  const auto centred_line = LineOf(words, *centred);
  EXPECT_NEAR((centred_line.front().XMin + centred_line.back().XMax) / 2,
              (kMemoLeft + kMemoRight) / 2 * kPt, 1.5);

  // The right-indented paragraph wraps 2 inches before the memo's right edge.
  const TWord* first = FindWord(words, "This");
  const TWord* last = FindWord(words, "it.");
  ASSERT_TRUE(first && last);
  EXPECT_GT(last->YMin, first->YMax) << "the paragraph wraps";
  double right_end = 0;
  for (const auto& w : words) {
    if (w.YMin >= first->YMin - 1 && w.YMax <= last->YMax + 1)
      right_end = std::max(right_end, w.XMax);
  }
  EXPECT_LE(right_end, (kMemoRight - 2.0) * kPt + 1.0);
  EXPECT_GT(right_end, (kMemoRight - 3.5) * kPt);
  // The first word of the second line would not have fitted before the indent.
  const auto first_line = LineOf(words, *first);
  const TWord* next = FindWord(words, "wrap");
  ASSERT_TRUE(next);
  EXPECT_GT(first_line.back().XMax + 2 + (next->XMax - next->XMin), (kMemoRight - 2.0) * kPt);
}

}  // namespace
}  // namespace lumo::pdftest
