// Pages: defaults, paper sizes and orientation, explicit sizes, fitting to the canvas, the
// name that follows the full name, and assignment between pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Streams.h"

#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

struct Pages : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* page = report->FirstPage();
};

TEST_F(Pages, NewPageDefaults) {
  EXPECT_DOUBLE_EQ(page->PageWidth(), 8.5);
  EXPECT_DOUBLE_EQ(page->PageHeight(), 11.0);
  EXPECT_EQ(page->PaperSize(), -1);
  EXPECT_EQ(page->Orientation(), TOrientation::poDefault);
  EXPECT_EQ(page->Bin(), -1);
  EXPECT_EQ(page->GridLines(), 5);
  EXPECT_DOUBLE_EQ(page->GridSpacing(), 0.1);
  EXPECT_FALSE(page->Global());
  EXPECT_EQ(page->Page(), page);
  project->SetUnits(TPrintUnits::unCM);
  TLumoPage global(project.get());
  EXPECT_TRUE(global.Global());
  EXPECT_DOUBLE_EQ(global.GridSpacing(), 0.1 / 2.54);
}

TEST_F(Pages, PaperSizeFromTheTableFollowsTheOrientation) {
  page->SetPaperSize(9);
  EXPECT_DOUBLE_EQ(page->PageWidth(), 8.2677);
  EXPECT_DOUBLE_EQ(page->PageHeight(), 11.6929);
  TLumoPage other(report);
  other.SetOrientation(TOrientation::poLandScape);
  other.SetPaperSize(9);
  EXPECT_DOUBLE_EQ(other.PageWidth(), 11.6929);
  EXPECT_DOUBLE_EQ(other.PageHeight(), 8.2677);
  other.SetPaperSize(999);  // unknown code: kept, sizes stay
  EXPECT_EQ(other.PaperSize(), 999);
  EXPECT_DOUBLE_EQ(other.PageWidth(), 11.6929);
  EXPECT_EQ(FindPaper(38)->Width, 3.626);
  EXPECT_EQ(FindPaper(39)->Height, 12);
  EXPECT_EQ(kLumoPaperTable.size(), 43u);
}

TEST_F(Pages, OrientationSwapsOnlyToAndFromLandscape) {
  page->SetOrientation(TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(page->PageWidth(), 11.0);
  EXPECT_DOUBLE_EQ(page->PageHeight(), 8.5);
  page->SetOrientation(TOrientation::poPortrait);
  EXPECT_DOUBLE_EQ(page->PageWidth(), 8.5);
  page->SetOrientation(TOrientation::poDefault);
  page->SetOrientation(TOrientation::poPortrait);
  EXPECT_DOUBLE_EQ(page->PageWidth(), 8.5);
  EXPECT_DOUBLE_EQ(page->PageHeight(), 11.0);
}

TEST_F(Pages, ExplicitSizesMakeACustomPaper) {
  page->SetPageWidth(0);
  EXPECT_EQ(page->PaperSize(), -1);
  EXPECT_DOUBLE_EQ(page->PageWidth(), 8.5);
  page->SetPageWidth(5);
  EXPECT_EQ(page->PaperSize(), 256);
  EXPECT_DOUBLE_EQ(page->PageWidth(), 5.0);
}

TEST_F(Pages, ControlsFollowThePageSize) {
  auto* text = new TTestText(page);
  text->SetParent(page);
  text->SetLeft(7.0);
  text->SetWidth(1.0);
  text->SetAnchor(1);
  page->SetOrientation(TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(text->Left(), 9.5);
}

TEST_F(Pages, FitToCanvasWithTheSameSizeDoesNothing) {
  auto* text = new TTestText(page);
  text->SetParent(page);
  text->SetLeft(7.0);
  text->SetWidth(1.0);
  text->SetAnchor(1);
  // Not saved as designed: a restore would move the control back to 0.
  page->FitToCanvas(11.0, 8.5);
  EXPECT_DOUBLE_EQ(text->Left(), 7.0);
  EXPECT_EQ(page->PaperSize(), -1);
  page->SaveDesigned();
  page->FitToCanvas(11.0, 8.0);
  EXPECT_DOUBLE_EQ(text->Left(), 6.5);
  EXPECT_DOUBLE_EQ(text->DesignedLeft(), 6.5);
  EXPECT_EQ(page->PaperSize(), 256);
}

TEST_F(Pages, FullNameFollowsTheNameWhileTheyAreEqual) {
  EXPECT_EQ(page->FullName(), "Page1");
  page->SetName("Cover");
  EXPECT_EQ(page->FullName(), "Cover");
  page->SetFullName("The cover page");
  page->SetName("Front");
  EXPECT_EQ(page->FullName(), "The cover page");
  page->SetName("End");  // a reserved word changes neither
  EXPECT_EQ(page->Name(), "Front");
}

TEST_F(Pages, AssignMovesTheNameToAnotherPage) {
  page->SetTag(3);
  page->SetPageWidth(6.0);
  TLumoPage copy(nullptr);
  copy.Assign(page);
  EXPECT_EQ(copy.Name(), "Page1");
  EXPECT_EQ(page->Name(), "");
  EXPECT_EQ(copy.Tag(), 3);
  EXPECT_DOUBLE_EQ(copy.PageWidth(), 6.0);
  TTestText text(nullptr);
  EXPECT_THROW(text.Assign(&copy), EConvertError);
}

TEST_F(Pages, CompileNeededReachesTheProject) {
  page->SetCompileNeeded(true);
  EXPECT_TRUE(project->CompileNeeded());
}

}  // namespace
}  // namespace lumo::test

namespace lumo::test {
namespace {

bool HasName(const std::vector<uint8_t>& bytes, const std::string& name) {
  std::vector<uint8_t> needle{static_cast<uint8_t>(name.size())};
  needle.insert(needle.end(), name.begin(), name.end());
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

std::vector<uint8_t> PageBytes(TLumoPage& page) {
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  page.SaveToHelper(helper);
  return stream.Bytes();
}

TEST(PageStorage, TablePaperIsStoredByCodeAndSizesComeBackFromTheTable) {
  auto project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* a4 = report->FirstPage();
  a4->SetOrientation(TOrientation::poLandScape);
  a4->SetPaperSize(9);
  TLumoPage* custom = report->NewPage();
  custom->SetPageWidth(5.0);
  TLumoPage* plain = report->NewPage();
  EXPECT_FALSE(HasName(PageBytes(*a4), "PageWidth"));
  EXPECT_TRUE(HasName(PageBytes(*custom), "PageWidth"));
  EXPECT_TRUE(HasName(PageBytes(*plain), "PageHeight"));

  TMemoryStream stream;
  project->SaveToStream(stream);
  stream.SetPosition(0);
  TLumoProjectManager back(nullptr);
  back.LoadFromStream(stream);
  auto page = [&](const char* name) {
    return dynamic_cast<TLumoPage*>(back.FindLumoComponent(name, nullptr));
  };
  ASSERT_TRUE(page("Report1.Page1") && page("Report1.Page2") && page("Report1.Page3"));
  EXPECT_EQ(page("Report1.Page1")->PaperSize(), 9);
  EXPECT_DOUBLE_EQ(page("Report1.Page1")->PageWidth(), 11.6929);
  EXPECT_DOUBLE_EQ(page("Report1.Page1")->PageHeight(), 8.2677);
  EXPECT_EQ(page("Report1.Page2")->PaperSize(), 256);
  EXPECT_DOUBLE_EQ(page("Report1.Page2")->PageWidth(), 5.0);
  // A default paper stays the default: its stored size does not make it custom.
  EXPECT_EQ(page("Report1.Page3")->PaperSize(), -1);
}

}  // namespace
}  // namespace lumo::test
