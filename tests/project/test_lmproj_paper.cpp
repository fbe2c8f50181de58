// The paper a report asks for reaches the output: the first page's paper size (a custom
// size or a paper-size code) and orientation, and later pages' orientations, set the page
// records of the snapshot and the MediaBox of every PDF page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdf/KwRenderPDF.h"
#include "platform/Streams.h"
#include "platform/TempFiles.h"
#include "project/LmProj.h"
#include "snapshot/KwFiler.h"
#include "snapshot/SnapshotListing.h"

namespace lumo {
namespace {

struct TPageSize {
  double Width;
  double Height;
};

// Width and height of every page record, read at the offsets the listing names.
std::vector<TPageSize> PageRecords(TMemoryStream& snapshot) {
  std::ostringstream listing;
  snapshot.SetPosition(0);
  WriteSnapshotListing(snapshot, listing);
  const std::vector<uint8_t> bytes = snapshot.Bytes();
  auto single_at = [&](size_t at) {
    float value = 0;
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, &bytes[at], sizeof value);
    return static_cast<double>(value);
  };
  // Code 80, PrevPagePos, NextPagePos and PageNo come before the page's width and height.
  constexpr size_t kWidthOffset = 13;
  std::vector<TPageSize> pages;
  const std::string text = listing.str();
  const std::regex page_head("Page at ([0-9]+):");
  for (std::sregex_iterator it(text.begin(), text.end(), page_head), end; it != end; ++it) {
    const size_t at = std::stoul((*it)[1]) + kWidthOffset;
    pages.push_back({single_at(at), single_at(at + 4)});
  }
  return pages;
}

// The MediaBox of every page of the PDF rendered from the snapshot, as "W H".
std::vector<std::string> MediaBoxes(TMemoryStream& snapshot) {
  const std::string name = CreateTempFile("paper");
  std::string file;
  {
    TLmRenderPDF render;
    file = render.OutputNameFor(name);
    snapshot.SetPosition(0);
    render.PrintRender(&snapshot, file);
  }
  std::remove(name.c_str());
  std::string pdf;
  {
    TFileStream in(file, fmOpenRead);
    pdf.resize(static_cast<size_t>(in.Size()));
    if (!pdf.empty()) in.ReadBuffer(pdf.data(), static_cast<int64_t>(pdf.size()));
  }
  std::remove(file.c_str());
  std::vector<std::string> boxes;
  const std::regex media_box(R"(/MediaBox \[0 0 ([0-9]+) ([0-9]+)\])");
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), media_box), end; it != end; ++it) {
    boxes.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return boxes;
}

class ReportPaper : public ::testing::Test {
 protected:
  void SetUp() override {
    project = std::make_unique<TLumoProjectManager>(nullptr);
    project->New();
    report = project->CurrentReport();
    page1 = report->FirstPage();
    writer = std::make_unique<TLmSNPWriter>(nullptr);
    writer->SetStreamMode(TStreamMode::smUser);
    writer->SetUserStream(&snapshot);
  }
  // Page1 is followed by page once it is done; at most two sheets in all.
  void FollowWith(TLumoPage* page) {
    page1->SetGotoPage(page);
    report->SetMaxPages(2);
  }
  void Run() {
    snapshot.Clear();
    report->Execute(writer.get());
  }

  std::unique_ptr<TLumoProjectManager> project;
  TLumoReport* report = nullptr;
  TLumoPage* page1 = nullptr;
  TMemoryStream snapshot;
  std::unique_ptr<TLmSNPWriter> writer;
};

TEST_F(ReportPaper, TheFirstPageSetsThePageRecordsAndThePdfPageSize) {
  constexpr int kDefault = -1;
  constexpr int kCustom = 256;
  struct Case {
    const char* what;
    int paper_size;
    double width, height;  // a custom size as the page holds it
    TOrientation orientation;
    double expected_width, expected_height;  // inches, within a device pixel
    const char* media_box;
  } cases[] = {
      {"default paper", kDefault, 0, 0, TOrientation::poDefault, 8.5, 11, "612 792"},
      {"custom A4", kCustom, 8.27, 11.69, TOrientation::poPortrait, 8.27, 11.69, "595 842"},
      {"A4 by code", 9, 0, 0, TOrientation::poPortrait, 210 / 25.4, 297 / 25.4, "595 842"},
      {"legal by code, landscape", 5, 0, 0, TOrientation::poLandScape, 14, 8.5, "1008 612"},
      {"custom legal, landscape", kCustom, 14, 8.5, TOrientation::poLandScape, 14, 8.5, "1008 612"},
      {"envelope #10 by code", 20, 0, 0, TOrientation::poDefault, 4.125, 9.5, "297 684"},
      {"ledger by code, landscape", 4, 0, 0, TOrientation::poLandScape, 11, 17, "792 1224"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    page1->SetOrientation(c.orientation);
    if (c.paper_size == kCustom) {
      page1->SetPageWidth(c.width);
      page1->SetPageHeight(c.height);
    } else {
      page1->SetPaperSize(c.paper_size);
    }
    Run();
    const std::vector<TPageSize> pages = PageRecords(snapshot);
    ASSERT_EQ(pages.size(), 1u);
    constexpr double kPixel = 1.0 / 600;
    EXPECT_NEAR(pages[0].Width, c.expected_width, kPixel);
    EXPECT_NEAR(pages[0].Height, c.expected_height, kPixel);
    EXPECT_EQ(MediaBoxes(snapshot), std::vector<std::string>{c.media_box});
  }
}

TEST_F(ReportPaper, ACustomSizeIsKeptExactly) {
  page1->SetPageWidth(8.27);
  page1->SetPageHeight(11.69);
  Run();
  const std::vector<TPageSize> pages = PageRecords(snapshot);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FLOAT_EQ(pages[0].Width, 8.27f);
  EXPECT_FLOAT_EQ(pages[0].Height, 11.69f);
}

TEST_F(ReportPaper, ALaterPageTurnsItsSheet) {
  page1->SetPaperSize(9);
  page1->SetOrientation(TOrientation::poPortrait);
  TLumoPage* page2 = report->NewPage();
  page2->SetOrientation(TOrientation::poLandScape);
  FollowWith(page2);
  Run();
  const std::vector<TPageSize> pages = PageRecords(snapshot);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NEAR(pages[0].Width, 210 / 25.4, 1.0 / 600);
  EXPECT_NEAR(pages[1].Width, 297 / 25.4, 1.0 / 600);
  EXPECT_NEAR(pages[1].Height, 210 / 25.4, 1.0 / 600);
  EXPECT_EQ(MediaBoxes(snapshot), (std::vector<std::string>{"595 842", "842 595"}));
}

TEST_F(ReportPaper, ASecondRunOnTheSameWriterStartsFromTheSamePaper) {
  // The run ends in landscape; the paper the writer keeps between runs turns with it, so
  // that a next run that leaves paper and orientation alone goes on in landscape.
  page1->SetPageWidth(5);
  page1->SetPageHeight(7);
  TLumoPage* page2 = report->NewPage();
  page2->SetOrientation(TOrientation::poLandScape);
  FollowWith(page2);
  Run();
  const std::vector<TPageSize> first = PageRecords(snapshot);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NEAR(first[0].Width, 5, 1e-6);
  EXPECT_NEAR(first[1].Width, 7, 1e-6);
  EXPECT_EQ(writer->Orientation(), TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(writer->NoPrinterPageWidth(), 7);
  EXPECT_DOUBLE_EQ(writer->NoPrinterPageHeight(), 5);

  // No paper and no orientation asked for: the sheet stays turned as the run left it.
  page1->SetPaperSize(-1);
  Run();
  const std::vector<TPageSize> second = PageRecords(snapshot);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NEAR(second[0].Width, 7, 1e-6);
  EXPECT_NEAR(second[0].Height, 5, 1e-6);
  EXPECT_NEAR(second[1].Width, 7, 1e-6);
  EXPECT_NEAR(second[1].Height, 5, 1e-6);
}

}  // namespace
}  // namespace lumo
