// Event code end to end: a project in text form with its page module as a listing and two
// module files beside it, run to PDF by `lumo pdf --modules`, and the same project with
// `--no-scripts`; pdftotext and the page content show what the events changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/TestSupport.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using test::RunLumo;
using test::Shell;
using test::TempPath;
using ::testing::HasSubstr;
using ::testing::Not;

class ScriptEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixtures = std::string(LUMO_TEST_DATA) + "/events";
    fs::create_directories(lib);
    for (const char* module : {"LMBASE", "SYSFUNC"}) {
      auto built = RunLumo(
          {"build", fixtures + "/lib/" + module + ".lml", "-o", lib + "/" + module + ".lmc"});
      ASSERT_EQ(built.status, 0) << built.err;
    }
    auto built = RunLumo({"build", fixtures + "/Events.txt", "-o", project});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  void TearDown() override {
    fs::remove_all(lib);
    for (const std::string& f : {project, pdf}) fs::remove(f);
  }
  std::string Text() { return Shell("pdftotext -q '" + pdf + "' -"); }
  // The bytes of the PDF file (its page contents are not compressed).
  std::string Content() {
    const std::vector<uint8_t> bytes = test::ReadFile(pdf);
    return std::string(bytes.begin(), bytes.end());
  }
  // The box of a word from pdftotext -bbox (points, top-left origin), or all -1.
  std::array<double, 4> Box(const std::string& word) {
    const std::string xml = Shell("pdftotext -q -bbox '" + pdf + "' -");
    const std::regex item(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
        "yMax=\"([0-9.]+)\">" +
        word + "</word>");
    std::smatch m;
    if (!std::regex_search(xml, m, item)) return {-1, -1, -1, -1};
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
  }

  std::string lib = TempPath("events_lib");
  std::string project = TempPath("Events.lum");
  std::string pdf = TempPath("events.pdf");
};

TEST_F(ScriptEvents, EventsChangeTextsVisibilityAndDrawOnTheCanvas) {
  auto run = RunLumo({"pdf", project, "--modules", lib, "-o", pdf});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = Text();
  EXPECT_THAT(text, HasSubstr("QUIET WORDS"));  // OnGetText
  EXPECT_THAT(text, Not(HasSubstr("quiet words")));
  EXPECT_THAT(text, Not(HasSubstr("Hidden by script")));  // OnBeforePrint
  EXPECT_THAT(text, HasSubstr("Set by the page"));        // the page's OnBeforePrint
  EXPECT_THAT(text, Not(HasSubstr("As designed")));
  // OnPrint: SetFont('Courier New', 16) and PrintXY(1, 1.5) inside the section at (1, 3).
  const auto drawn = Box("Drawn");
  EXPECT_NEAR(drawn[0], 2 * 72.0, 0.5);
  EXPECT_NEAR(drawn[2] - drawn[0], 5 * 0.6 * 16, 0.5);  // five Courier letters of 16 points
  EXPECT_GT(drawn[3], 4.5 * 72.0);                      // the baseline at 4.5 inches
  EXPECT_LT(drawn[1], 4.5 * 72.0);
  // SetPen(clRed, psSolid, 3, pmCopy) and Rectangle(1, 0.5, 2, 1): a red frame of one inch
  // by half an inch whose corner is at (2, 3.5) inches on the page.
  const std::string content = Content();
  const size_t frame = content.find("144.0000 540.0000 72.0000 -36.0000 re");
  ASSERT_NE(frame, std::string::npos);
  EXPECT_NE(content.rfind("1 0 0 RG", frame), std::string::npos);
}

TEST_F(ScriptEvents, NoScriptsPrintsTheDesignAndSaysSo) {
  auto run = RunLumo({"pdf", project, "--modules", lib, "--no-scripts", "-o", pdf});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("scripts skipped (--no-scripts)"));
  const std::string text = Text();
  EXPECT_THAT(text, HasSubstr("quiet words"));
  EXPECT_THAT(text, HasSubstr("Hidden by script"));
  EXPECT_THAT(text, Not(HasSubstr("Drawn by script")));
  EXPECT_THAT(text, HasSubstr("As designed"));
  EXPECT_THAT(Content(), Not(HasSubstr(" re ")));
  // Scripts run again in the next run of the same process.
  ASSERT_EQ(RunLumo({"pdf", project, "--modules", lib, "-o", pdf}).status, 0);
  EXPECT_THAT(Text(), HasSubstr("QUIET WORDS"));
}

TEST_F(ScriptEvents, AModuleThePageImportsMustBeFound) {
  auto run = RunLumo({"pdf", project, "-o", pdf});  // no module files beside the project
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Could not load module [SYSFUNC]"));
}

// A total over the rows of a CSV file whose OnCalcValue multiplies each value by ten.
TEST_F(ScriptEvents, OnCalcValueChangesATotal) {
  const std::string fixtures = std::string(LUMO_TEST_DATA) + "/events";
  const std::string totals = TempPath("Totals.lum");
  ASSERT_EQ(RunLumo({"build", fixtures + "/Totals.txt", "-o", totals}).status, 0);
  const std::string csv = "Rows=" + fixtures + "/rows.csv";
  auto run = RunLumo({"pdf", totals, "--csv", csv, "-o", pdf});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(Text(), HasSubstr("Total 73"));  // (1.5 + 2.5 + 3.25) * 10, rounded
  run = RunLumo({"pdf", totals, "--csv", csv, "--no-scripts", "-o", pdf});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(Text(), HasSubstr("Total 7\n"));
  fs::remove(totals);
}

}  // namespace
}  // namespace lumo
