// `lumo pdf`: projects built here with the component model and saved with the project
// writer are run in-process into PDF files, which are checked with qpdf, pdftotext and
// pdfimages; bad projects, pages and pictures end with exit status 1 and one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/PdfRun.h"
#include "components/LmCsStd.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"
#include "project/LmProj.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::Exists;
using test::RunLumo;
using test::Shell;
using test::TempPath;

TLumoText* AddText(TLumoPage* page, const std::string& name, const std::string& text, double top) {
  auto* label = new TLumoText(page);
  label->SetParent(page);
  label->SetName(name);
  label->SetText(text);
  label->SetLeft(1);
  label->SetTop(top);
  label->SetWidth(4);
  return label;
}

void AddBitmap(TLumoPage* page, const std::string& name, double top, int width, int height) {
  auto* bitmap = new TLumoBitmap(page);
  bitmap->SetParent(page);
  bitmap->SetName(name);
  bitmap->SetBoundsRect({1, top, 3, top + 1});
  TBitmap picture(width, height);
  picture.Fill(0x00FF00);
  bitmap->Image()->Assign(&picture);
}

// Report1: Page1 with a text and two bitmaps (2x2), Page2 with its own bitmap (3x3),
// Page3 with a text only, printed in that order. Report2: one page with a text.
void SaveProject(const std::string& path) {
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  project.New();
  TLumoReport* report = project.CurrentReport();
  TLumoPage* page1 = report->FirstPage();
  TLumoPage* page2 = report->NewPage();
  TLumoPage* page3 = report->NewPage();
  AddText(page1, "Title", "Hello Lumo", 0.5);
  AddBitmap(page1, "Picture1", 1, 2, 2);
  AddBitmap(page1, "Picture2", 3, 2, 2);
  AddBitmap(page2, "Own", 1, 3, 3);
  AddText(page3, "Closing", "The end", 1);
  TLumoComponentList pages;
  for (TLumoPage* page : {page1, page2, page3}) pages.Add(page);
  report->SetPageList(&pages);
  TLumoReport* second = project.NewReport();
  AddText(second->FirstPage(), "Other", "Second report", 1);
  project.SetActiveReport(report);
  project.SaveToFile(path);
}

struct Image {
  int page, width, height;
  bool operator==(const Image&) const = default;
};

class PdfCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveProject(project);
    TBitmap picture(5, 4);
    picture.Fill(0x0000FF);
    picture.SaveToFile(bitmap);
  }
  void TearDown() override {
    for (const std::string& f : {project, bitmap, pdf, snapshot, scratch}) std::remove(f.c_str());
  }
  std::string Text() { return Shell("pdftotext -q '" + pdf + "' -"); }
  std::string Check() {
    int status = 0;
    const std::string report = Shell("qpdf --check '" + pdf + "'", &status);
    return status == 0 ? "" : report;
  }
  // The images drawn on each page, from pdfimages -list.
  std::vector<Image> Images() {
    std::istringstream lines(Shell("pdfimages -list '" + pdf + "'"));
    std::string line;
    std::vector<Image> images;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      Image image{};
      int num = 0;
      std::string type;
      if (fields >> image.page >> num >> type >> image.width >> image.height)
        images.push_back(image);
    }
    return images;
  }

  std::string project = TempPath("Vindel.lum");
  std::string bitmap = TempPath("picture.bmp");
  std::string pdf = TempPath("test.pdf");
  std::string snapshot = TempPath("run.snp");
  std::string scratch = TempPath("scratch.bin");
};

TEST_F(PdfCommand, RunsTheActiveReportIntoACheckedPdf) {
  const auto o = RunLumo({"pdf", project, "-o", pdf, "--title", "Vindel"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, pdf + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Check(), "");
  const std::string text = Text();
  EXPECT_NE(text.find("Hello Lumo"), std::string::npos) << text;
  EXPECT_NE(text.find("The end"), std::string::npos) << text;
  EXPECT_EQ(text.find("Second report"), std::string::npos);
  EXPECT_EQ(Images(), (std::vector<Image>{{1, 2, 2}, {1, 2, 2}, {2, 3, 3}}));
  EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("Title:           Vindel"), std::string::npos);
}

TEST_F(PdfCommand, ASecondRunOverwritesTheFile) {
  ASSERT_EQ(RunLumo({"pdf", project, "-o", pdf, "--title", "First", "--pages", "1"}).status, 0);
  ASSERT_EQ(RunLumo({"pdf", project, "-o", pdf, "--title", "Second"}).status, 0);
  EXPECT_EQ(Check(), "");
  const std::string info = Shell("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Title:           Second"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
}

TEST_F(PdfCommand, ThePictureGoesIntoTheBitmapsOfTheChosenPageOnly) {
  const struct {
    std::vector<std::string> options;
    std::vector<Image> images;
  } cases[] = {
      {{"--bitmap", bitmap}, {{1, 5, 4}, {1, 5, 4}, {2, 3, 3}}},
      {{"--bitmap", bitmap, "--bitmap-page", "Report1.Page2"}, {{1, 2, 2}, {1, 2, 2}, {2, 5, 4}}},
      {{"--bitmap", bitmap, "--bitmap-page", "report1.page3"}, {{1, 2, 2}, {1, 2, 2}, {2, 3, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"pdf", project, "-o", pdf};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto o = RunLumo(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Images(), c.images) << c.options.back();
    EXPECT_NE(Text().find("Hello Lumo"), std::string::npos);
  }
  // The project file itself is not changed by a run.
  const std::vector<uint8_t> before = test::ReadFile(project);
  ASSERT_EQ(RunLumo({"pdf", project, "-o", pdf, "--bitmap", bitmap}).status, 0);
  EXPECT_EQ(test::ReadFile(project), before);
}

TEST_F(PdfCommand, ReportSnapshotAndRendererOptions) {
  const auto o = RunLumo({"pdf", project, "-o", pdf, "--report", "Report2", "--snapshot", snapshot,
                          "--compress", "--quality", "50"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Check(), "");
  const std::string text = Text();
  EXPECT_NE(text.find("Second report"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hello Lumo"), std::string::npos);
  ASSERT_TRUE(Exists(snapshot));
  const auto listing = RunLumo({"inspect", snapshot});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("Second report"), std::string::npos);

  const auto pages = RunLumo({"pdf", project, "-o", pdf, "--pages", "2-3"});
  ASSERT_EQ(pages.status, 0) << pages.err;
  EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("Pages:           2"), std::string::npos);
  EXPECT_EQ(Text().find("Hello Lumo"), std::string::npos);
}

TEST_F(PdfCommand, FailuresEndWithOneClearMessage) {
  const std::vector<uint8_t> good = test::ReadFile(project);
  const struct {
    const char* what;
    std::vector<uint8_t> project_bytes;  // empty vector + missing flag below
    bool missing;
    std::vector<std::string> options;
    std::string message;  // a part of the one line
  } cases[] = {
      {"missing", {}, true, {}, "The following reporting project does not exist: \""},
      {"empty", {}, false, {}, "The report project file is empty: "},
      {"truncated",
       std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       false,
       {},
       "Vindel.lum: "},
      {"foreign",
       {'%', 'P', 'D', 'F', '-', '1', '.', '3', '\n', '%', '%'},
       false,
       {},
       "Vindel.lum: Invalid Project Format"},
      {"missing page",
       good,
       false,
       {"--bitmap", bitmap, "--bitmap-page", "Report1.Page9"},
       "\"Report1.Page9\" was not found"},
      {"not a page",
       good,
       false,
       {"--bitmap", bitmap, "--bitmap-page", "Report1.Report2"},
       "is not a page"},
      {"unknown report", good, false, {"--report", "Report7"}, "no report \"Report7\""},
      {"corrupt picture", good, false, {"--bitmap", scratch}, "scratch.bin"},
  };
  for (const auto& c : cases) {
    std::remove(project.c_str());
    std::remove(pdf.c_str());
    if (!c.missing) test::WriteFile(project, c.project_bytes);
    test::WriteFile(scratch, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    std::vector<std::string> args{"pdf", project, "-o", pdf};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto o = RunLumo(args);
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(o.err.rfind("lumo: ", 0), 0u) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << c.what;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    EXPECT_FALSE(Exists(pdf)) << c.what;
  }
}

TEST_F(PdfCommand, StatusLinesReachTheCallerAndCancelStopsTheRun) {
  app::PdfRunOptions options;
  options.project_file = project;
  options.output_file = pdf;
  std::vector<std::string> lines;
  options.on_status = [&](const std::string& line) { lines.push_back(line); };
  app::RunPdf(options);
  EXPECT_EQ(lines, (std::vector<std::string>{"Generating page 1", "Generating page 2",
                                             "Generating page 3"}));
  EXPECT_EQ(Check(), "");

  std::remove(pdf.c_str());
  options.on_status = [&](const std::string&) { app::CancelRun(); };
  EXPECT_THROW(app::RunPdf(options), EAbort);
  EXPECT_FALSE(Exists(pdf));
  app::CancelRun();  // without a run it does nothing
  options.on_status = nullptr;
  app::RunPdf(options);
  EXPECT_EQ(Check(), "");
}

// Sets SOURCE_DATE_EPOCH for the test's lifetime.
class TSourceDateEpoch {
 public:
  explicit TSourceDateEpoch(const char* value) {
    if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) old_ = old;
    setenv("SOURCE_DATE_EPOCH", value, 1);
  }
  ~TSourceDateEpoch() {
    if (old_)
      setenv("SOURCE_DATE_EPOCH", old_->c_str(), 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(PdfCommand, SourceDateEpochMakesRunsByteIdentical) {
  const TSourceDateEpoch epoch("1797928988");  // 2026-12-22 08:43:08 UTC
  std::vector<uint8_t> pdfs[2], snapshots[2], rendered[2];
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunLumo({"pdf", project, "-o", pdf, "--snapshot", snapshot, "--embed-fonts"}).status,
              0);
    pdfs[run] = test::ReadFile(pdf);
    snapshots[run] = test::ReadFile(snapshot);
    ASSERT_EQ(RunLumo({"render", snapshot, "-o", scratch}).status, 0);
    rendered[run] = test::ReadFile(scratch);
    if (run == 0) sleep(1);  // the clock moves on; the files must not
  }
  EXPECT_EQ(pdfs[0], pdfs[1]);
  EXPECT_EQ(snapshots[0], snapshots[1]);
  EXPECT_EQ(rendered[0], rendered[1]);
  const std::string text(pdfs[0].begin(), pdfs[0].end());
  EXPECT_NE(text.find("/CreationDate (D:20261222084308Z)"), std::string::npos);
}

TEST_F(PdfCommand, AnUnreadableSourceDateEpochIsRefused) {
  const TSourceDateEpoch epoch("yesterday");
  const auto o = RunLumo({"pdf", project, "-o", pdf});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << o.err;
}

TEST_F(PdfCommand, DocumentInformationKeepsEveryCharacter) {
  ASSERT_EQ(
      RunLumo({"pdf", project, "-o", pdf, "--title", "Glød – Bølge", "--subject", "日本"}).status,
      0);
  const std::string info = Shell("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Glød – Bølge"), std::string::npos) << info;
  EXPECT_NE(info.find("日本"), std::string::npos) << info;
}

}  // namespace
}  // namespace lumo
