// The writer's page size: the paper selected before the run (a custom size, a paper-size
// code, or the no-printer page size set directly) and the orientation reach every page
// head, also when the orientation changes between pages and over several runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingRender.h"
#include "snapshot/KwFiler.h"

namespace lumo::test {
namespace {

using TSetup = std::function<void(TLmSNPWriter&)>;

// Runs `pages` pages on the writer; before page n (from 2) `between(n)` runs. Returns the
// PageBegin lines of the replay: page number, width and height.
std::vector<std::string> PageHeads(TLmSNPWriter& writer, int pages,
                                   const std::function<void(int)>& between = nullptr) {
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  writer.OnPrint = [&](TObject*) {
    for (int n = 2; n <= pages; ++n) {
      if (between) between(n);
      writer.NewPage();
    }
  };
  writer.Execute();
  writer.SetUserStream(nullptr);
  TRecordingRender render;
  stream.SetPosition(0);
  render.Render(&stream);
  return render.Only({"PageBegin"});
}

TEST(WriterPaper, TheSelectedPaperSetsThePageHead) {
  struct Case {
    const char* what;
    TSetup setup;
    const char* page_head;
  } cases[] = {
      {"default letter", [](TLmSNPWriter&) {}, "PageBegin(1,8.5,11)"},
      {"A4 by code", [](TLmSNPWriter& w) { w.SelectPaperSize(9, 0, 0); },
       "PageBegin(1,8.268,11.693)"},
      {"custom size", [](TLmSNPWriter& w) { w.SelectPaperSize(0, 8.27, 11.69); },
       "PageBegin(1,8.27,11.69)"},
      {"custom size in millimetres",
       [](TLmSNPWriter& w) {
         w.SetUnitsFactor(25.4);
         w.SelectPaperSize(0, 100, 200);
       },
       "PageBegin(1,3.937,7.873)"},  // 200 mm is 4724.4 pixels at 600 dpi
      {"legal on a landscape canvas",
       [](TLmSNPWriter& w) {
         w.SetOrientation(TOrientation::poLandScape);
         w.SelectPaperSize(5, 0, 0);
       },
       "PageBegin(1,14,8.5)"},
      {"legal turned afterwards",
       [](TLmSNPWriter& w) {
         w.SelectPaperSize(5, 0, 0);
         w.SetOrientation(TOrientation::poLandScape);
       },
       "PageBegin(1,14,8.5)"},
      {"no-printer size set directly",
       [](TLmSNPWriter& w) {
         w.SetNoPrinterPageWidth(5);
         w.SetNoPrinterPageHeight(7);
       },
       "PageBegin(1,5,7)"},
      {"a direct size after a code",
       [](TLmSNPWriter& w) {
         w.SelectPaperSize(9, 0, 0);
         w.SetNoPrinterPageWidth(8);
       },
       "PageBegin(1,8,11.693)"},
      {"a code missing from the table keeps the size",
       [](TLmSNPWriter& w) { w.SelectPaperSize(999, 0, 0); }, "PageBegin(1,8.5,11)"},
      {"one zero dimension keeps the size", [](TLmSNPWriter& w) { w.SelectPaperSize(1, 0, 5); },
       "PageBegin(1,8.5,11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLmSNPWriter writer(nullptr);
    c.setup(writer);
    EXPECT_EQ(PageHeads(writer, 1), std::vector<std::string>{c.page_head});
  }
}

TEST(WriterPaper, TurningBetweenPagesTurnsTheNextPageHead) {
  TLmSNPWriter writer(nullptr);
  writer.SelectPaperSize(9, 0, 0);
  const auto turn = [&](int page) {
    writer.SetOrientation(page == 2 ? TOrientation::poLandScape : TOrientation::poPortrait);
  };
  EXPECT_EQ(PageHeads(writer, 3, turn),
            (std::vector<std::string>{"PageBegin(1,8.268,11.693)", "PageBegin(2,11.693,8.268)",
                                      "PageBegin(3,8.268,11.693)"}));
}

TEST(WriterPaper, ARunEndingInLandscapeLeavesTheCanvasTurned) {
  TLmSNPWriter writer(nullptr);
  writer.SelectPaperSize(0, 5, 7);
  const auto turn = [&](int) { writer.SetOrientation(TOrientation::poLandScape); };
  EXPECT_EQ(PageHeads(writer, 2, turn),
            (std::vector<std::string>{"PageBegin(1,5,7)", "PageBegin(2,7,5)"}));
  EXPECT_EQ(writer.Orientation(), TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(writer.PageWidth(), 7);
  EXPECT_DOUBLE_EQ(writer.PageHeight(), 5);
  // The next run starts landscape, and turning back gives the upright paper.
  EXPECT_EQ(PageHeads(writer, 1), std::vector<std::string>{"PageBegin(1,7,5)"});
  writer.SetOrientation(TOrientation::poPortrait);
  EXPECT_EQ(PageHeads(writer, 1), std::vector<std::string>{"PageBegin(1,5,7)"});
}

}  // namespace
}  // namespace lumo::test
