// The example project examples/Vindel.txt: it builds, loads and dumps back to the same
// bytes; it holds what the desktop program and the showcase need (Report1 with three pages,
// several bitmaps on Page1, texts in several fonts, an RTF memo, shapes in several pens and
// fills, page-number macros, a product label with an EAN-13 and a Code 128); and it runs to
// three pages with a picture put into the bitmaps of Page1 as the desktop program does,
// everything inside the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "components/ComponentCanvas.h"
#include "components/LmCsBars.h"
#include "components/LmCsDraw.h"
#include "components/LmCsStd.h"
#include "platform/Bitmap.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmProj.h"
#include "project/LmText.h"

namespace lumo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kExampleFile = std::string(LUMO_TEST_DATA) + "/../../examples/Vindel.txt";
// The canvas macros of the current page and of the page count.
const std::string kCurrentPageMacro = "\xFD$KWCM11";
const std::string kTotalPagesMacro = "\xFD$KWCM10";

std::string ReadExample() {
  std::ifstream in(kExampleFile, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << kExampleFile;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class T>
std::vector<T*> OwnedOf(const TComponent& owner) {
  std::vector<T*> found;
  for (int i = 0; i < owner.ComponentCount(); ++i) {
    if (auto* c = dynamic_cast<T*>(owner.Components(i))) found.push_back(c);
  }
  return found;
}

class VindelExample : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = BuildProjectText(ReadExample(), "Vindel.txt");
    project = std::make_unique<TLumoProjectManager>(nullptr);
    TMemoryStream stream(bytes);
    project->LoadFromStream(stream);
    page1 = dynamic_cast<TLumoPage*>(project->FindLumoComponent("Report1.Page1", nullptr));
    page2 = dynamic_cast<TLumoPage*>(project->FindLumoComponent("Report1.Page2", nullptr));
    page3 = dynamic_cast<TLumoPage*>(project->FindLumoComponent("Report1.Page3", nullptr));
    ASSERT_NE(page1, nullptr);
    ASSERT_NE(page2, nullptr);
    ASSERT_NE(page3, nullptr);
  }

  // Components of every page.
  template <class T>
  std::vector<T*> All() const {
    std::vector<T*> found = OwnedOf<T>(*page1);
    for (TLumoPage* page : {page2, page3}) {
      for (T* c : OwnedOf<T>(*page)) found.push_back(c);
    }
    return found;
  }

  Bytes bytes;
  std::unique_ptr<TLumoProjectManager> project;
  TLumoPage* page1 = nullptr;
  TLumoPage* page2 = nullptr;
  TLumoPage* page3 = nullptr;
};

TEST_F(VindelExample, DumpsToATextThatBuildsTheSameBytes) {
  const std::string text = DumpProjectText(bytes);
  EXPECT_EQ(BuildProjectText(text, "dump.txt"), bytes);
  // Every part of the hand-written text was understood: the dump needs no fallback forms.
  for (const char* fallback : {" raw ", "record ", "stored ", "rest ", "extended "}) {
    EXPECT_THAT(text, Not(HasSubstr(fallback))) << fallback;
  }
}

TEST_F(VindelExample, Report1RunsPage1ThenPage2ThenPage3) {
  EXPECT_EQ(project->ActiveReportName(), "Report1");
  TLumoReport* report = project->FindReport("Report1", false);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->OwnPages(), (std::vector<TLumoPage*>{page1, page2, page3}));
  EXPECT_EQ(report->FirstPage(), page1);
  EXPECT_EQ(page1->GotoPage(), page2);
  EXPECT_EQ(page2->GotoPage(), page3);
  EXPECT_EQ(page3->GotoPage(), nullptr);
}

TEST_F(VindelExample, Page3IsAProductLabelWithAnEan13AndACode128) {
  const auto eans = OwnedOf<TLumoEANBarCode>(*page3);
  const auto code128s = OwnedOf<TLumoCode128BarCode>(*page3);
  ASSERT_EQ(eans.size(), 1u);
  ASSERT_EQ(code128s.size(), 1u);
  EXPECT_EQ(eans[0]->BarCode().CodeText(), "5901234123457");
  EXPECT_EQ(code128s[0]->GetText(), "VND-0042-LAMP");
  // Nothing of the design is on Page1, whose bitmaps the desktop program fills.
  EXPECT_TRUE(OwnedOf<TLumoBaseBarCode>(*page1).empty());
}

TEST_F(VindelExample, Page1HasBitmapsFittedInDifferentWaysWithAndWithoutAPicture) {
  const auto bitmaps = OwnedOf<TLumoBitmap>(*page1);
  ASSERT_GE(bitmaps.size(), 2u);
  std::set<TMatchSide> sides;
  int with_picture = 0;
  for (TLumoBitmap* bitmap : bitmaps) {
    sides.insert(bitmap->MatchSide());
    if (bitmap->HasImage()) ++with_picture;
  }
  EXPECT_GE(sides.size(), 2u);
  EXPECT_GE(with_picture, 1);
  EXPECT_LT(with_picture, static_cast<int>(bitmaps.size()));
  const auto own = OwnedOf<TLumoBitmap>(*page2);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0]->HasImage());
}

TEST_F(VindelExample, TextsUseSeveralFontsSizesStylesAndColours) {
  std::set<std::string> names;
  std::set<int> sizes;
  std::set<TColor> colors;
  bool bold = false, italic = false, underline = false;
  for (TLumoCustomText* text : All<TLumoCustomText>()) {
    const TLumoFont& font = text->PrintFont();
    names.insert(font.Name());
    sizes.insert(font.Size());
    colors.insert(text->GetForeColor());
    bold = bold || font.Style().Contains(TFontStyle::fsBold);
    italic = italic || font.Style().Contains(TFontStyle::fsItalic);
    underline = underline || font.Style().Contains(TFontStyle::fsUnderline);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Arial", "Courier New", "Times New Roman"}));
  EXPECT_GE(sizes.size(), 6u);
  EXPECT_GE(colors.size(), 4u);
  EXPECT_TRUE(bold && italic && underline);
}

TEST_F(VindelExample, TheWelcomeMemoHoldsFormattedRtfParagraphs) {
  auto* memo = dynamic_cast<TLumoMemo*>(project->FindLumoComponent("Page1.Welcome", nullptr));
  ASSERT_NE(memo, nullptr);
  const std::string text = memo->GetText();
  EXPECT_TRUE(SameText(Trim(text).substr(0, 5), "{\\rtf")) << text.substr(0, 20);
  for (const char* code : {"\\b ", "\\i ", "\\cf2", "\\qc", "\\li720", "\\colortbl"}) {
    EXPECT_THAT(text, HasSubstr(code)) << code;
  }
  int paragraphs = 0;
  for (size_t at = text.find("\\par"); at != std::string::npos; at = text.find("\\par", at + 1)) {
    if (text.compare(at, 5, "\\pard") != 0) ++paragraphs;
  }
  EXPECT_GE(paragraphs, 5);
}

TEST_F(VindelExample, ShapesUseEveryKindAndSeveralPensAndFills) {
  std::set<std::string> kinds;
  std::set<TPenStyle> pens;
  std::set<TLumoFillStyle> fills;
  bool rounded = false, wide_in_points = false;
  for (TLumoGraphicBase* shape : All<TLumoGraphicBase>()) {
    kinds.insert(shape->ClassName());
    pens.insert(shape->GetLineStyle());
    if (shape->GetLineWidthType() == TLineWidthType::wtPoints && shape->GetLineWidth() > 1) {
      wide_in_points = true;
    }
    if (auto* surface = dynamic_cast<TLumoSurface*>(shape)) fills.insert(surface->GetFillStyle());
    if (auto* rect = dynamic_cast<TLumoRectangle*>(shape)) {
      rounded = rounded || (rect->HRadius() > 0 && rect->VRadius() > 0);
    }
  }
  for (const char* kind : {"TLumoLine", "TLumoHLine", "TLumoVLine", "TLumoRectangle", "TLumoSquare",
                           "TLumoEllipse", "TLumoCircle"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
  }
  EXPECT_GE(pens.size(), 5u);
  EXPECT_GE(fills.size(), 5u);
  EXPECT_TRUE(rounded);
  EXPECT_TRUE(wide_in_points);
}

TEST_F(VindelExample, EveryPageShowsItsNumberAndThePageCount) {
  for (TLumoPage* page : {page1, page2, page3}) {
    bool numbered = false;
    for (TLumoText* text : OwnedOf<TLumoText>(*page)) {
      const std::string value = text->GetText();
      if (value.find(kCurrentPageMacro) != std::string::npos &&
          value.find(kTotalPagesMacro) != std::string::npos) {
        numbered = true;
      }
    }
    EXPECT_TRUE(numbered) << page->Name();
  }
}

// Runs Report1 as the desktop program does: the picture replaces the image of every bitmap
// of Page1 first. Every page prints, every bitmap with its picture, nothing outside the
// half-inch margins of the A4 sheet.
TEST_F(VindelExample, RunsToThreePagesWithThePictureInEveryBitmapOfPage1) {
  TBitmap picture(40, 30);
  picture.Fill(0x3060C0);
  const auto bitmaps = OwnedOf<TLumoBitmap>(*page1);
  for (TLumoBitmap* bitmap : bitmaps) bitmap->Image()->Assign(&picture);

  testing::TComponentCanvas canvas;
  project->FindReport("Report1", false)->Execute(&canvas);
  EXPECT_EQ(canvas.CurrentPage(), 3);

  int pictures = 0, stamps = 0;
  for (const std::string& line : canvas.log) {
    if (line.rfind("Bitmap ", 0) != 0) continue;
    if (line.ends_with(" 40x30")) ++pictures;
    if (line.ends_with(" 24x24")) ++stamps;  // Page2's own picture
    double x1, y1, x2, y2;
    ASSERT_EQ(std::sscanf(line.c_str(), "Bitmap %lf %lf %lf %lf", &x1, &y1, &x2, &y2), 4) << line;
    EXPECT_TRUE(x1 >= 0.5 && y1 >= 0.5 && x2 <= 7.77 && y2 <= 11.19) << line;
  }
  EXPECT_EQ(pictures, static_cast<int>(bitmaps.size()));
  EXPECT_EQ(stamps, 1);

  int texts = 0;
  for (const std::string& line : canvas.log) {
    double x = 0, w = 0, y = 0;
    const size_t at = line.rfind("' x=");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, "' x=%lf w=%lf y=%lf", &x, &w, &y) != 3) {
      continue;
    }
    ++texts;
    EXPECT_TRUE(x >= 0.5 - 1e-9 && x + w <= 7.77 + 1e-9 && y > 0.5 && y < 11.19) << line;
  }
  EXPECT_GE(texts, 40);
}

}  // namespace
}  // namespace lumo::test
