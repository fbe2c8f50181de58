// The built `lumo` program itself: what it does at its edges beyond the commands (messages
// the engine would show in a box become warnings on stderr), and the main job's run of the
// example project: the product label on page 3 that a scanner reads, and the metafile logo
// it stores (--metafile replaces it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace lumo {
namespace {

std::string BuildDir() {
  const char* dir = std::getenv("LUMO_BUILD_DIR");
  return dir ? dir : "";
}

TEST(Program, UnknownClassesAreWarnedAboutAndTheRunGoesOn) {
  const std::string bin = BuildDir() + "/bin/";
  ASSERT_TRUE(!BuildDir().empty() && test::Exists(bin + "lumo") && test::Exists(bin + "Vindel.lum"))
      << "needs the built program and the example project";
  // A class name of the example project changed into one no program knows.
  std::vector<uint8_t> bytes = test::ReadFile(bin + "Vindel.lum");
  const std::string known = "TLumoCircle";
  auto at = std::search(bytes.begin(), bytes.end(), known.begin(), known.end());
  ASSERT_NE(at, bytes.end());
  at[known.size() - 1] = 'X';
  const std::string project = test::TempPath("foreign.lum");
  const std::string pdf = test::TempPath("foreign.pdf");
  test::WriteFile(project, bytes);
  int status = -1;
  const std::string output =
      test::Shell("'" + bin + "lumo' pdf '" + project + "' -o '" + pdf + "'", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("lumo: warning: Unknown class \"TLumoCirclX\" found."), std::string::npos)
      << output;
  EXPECT_TRUE(test::Exists(pdf));
  std::remove(project.c_str());
  std::remove(pdf.c_str());
}

// The main job as scripts/run does it: the product label on page 3 of test.pdf carries an
// EAN-13 and a Code 128 that zbarimg reads.
TEST(Program, TheMainJobsLabelIsReadByAScanner) {
  const std::string bin = BuildDir() + "/bin/";
  ASSERT_TRUE(!BuildDir().empty() && test::Exists(bin + "lumo") &&
              test::Exists(bin + "Vindel.lum") && test::Exists(bin + "sample.bmp"))
      << "needs the built program, the example project and the sample picture";
  const std::string pdf = test::TempPath("test.pdf");
  const std::string image = test::TempPath("label");
  int status = -1;
  const std::string output =
      test::Shell("'" + bin + "lumo' pdf '" + bin + "Vindel.lum' --bitmap '" + bin +
                      "sample.bmp' -o '" + pdf + "'",
                  &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  test::Shell("pdftoppm -r 600 -gray -f 3 -l 3 -singlefile '" + pdf + "' '" + image + "'", &status);
  ASSERT_EQ(status, 0);
  const std::string pgm = image + ".pgm";
  const std::string zbar = "zbarimg --raw -q --nodbus -Sdisable ";
  EXPECT_EQ(test::Shell(zbar + "-Sean13.enable '" + pgm + "'"), "5901234123457\n");
  EXPECT_EQ(test::Shell(zbar + "-Scode128.enable '" + pgm + "'"), "VND-0042-LAMP\n");
  std::remove(pdf.c_str());
  std::remove(pgm.c_str());
}

// The pixels of a page area (x, y, w, h in inches) rendered by pdftoppm at 300 dpi.
struct TArea {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  int Count(bool (*match)(int r, int g, int b)) const {
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += match(rgb[i], rgb[i + 1], rgb[i + 2]);
    return n;
  }
};

TArea RenderArea(const std::string& pdf, int page, double left, double top, double width,
                 double height) {
  const auto px = [](double inches) { return static_cast<int>(inches * 300); };
  const int x = px(left), y = px(top), w = px(width), h = px(height);
  const std::string ppm = test::TempPath("area");
  test::Shell("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) +
              " -r 300 -singlefile -x " + std::to_string(x) + " -y " + std::to_string(y) + " -W " +
              std::to_string(w) + " -H " + std::to_string(h) + " '" + pdf + "' '" + ppm + "'");
  const std::vector<uint8_t> bytes = test::ReadFile(ppm + ".ppm");
  std::remove((ppm + ".ppm").c_str());
  TArea area;
  std::istringstream head(
      std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32)));
  std::string magic;
  int max = 0;
  head >> magic >> area.width >> area.height >> max;
  if (magic != "P6" || max != 255) return {};
  const size_t start = static_cast<size_t>(head.tellg()) + 1;
  area.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())),
                  bytes.end());
  return area;
}

bool LogoBlue(int r, int g, int b) {
  return r < 80 && g > 50 && g < 120 && b > 120;
}
bool NotWhite(int r, int g, int b) {
  return r < 230 || g < 230 || b < 230;
}
bool Dark(int r, int g, int b) {
  return r < 110 && g < 110 && b < 110;
}

// Page 2's metafile logo: 0.8 x 0.4 inches at (6.9, 4.88).
constexpr double kLogoX = 6.9, kLogoY = 4.88, kLogoW = 0.8, kLogoH = 0.4;

TEST(Program, TheMainJobShowsTheMetafileLogoAndMetafileReplacesIt) {
  const std::string bin = BuildDir() + "/bin/";
  ASSERT_TRUE(!BuildDir().empty() && test::Exists(bin + "lumo") &&
              test::Exists(bin + "Vindel.lum") && test::Exists(bin + "sample.bmp"))
      << "needs the built program, the example project and the sample picture";
  const std::string pdf = test::TempPath("test.pdf");
  int status = -1;
  std::string output = test::Shell("'" + bin + "lumo' pdf '" + bin + "Vindel.lum' --bitmap '" +
                                       bin + "sample.bmp' -o '" + pdf + "'",
                                   &status);
  ASSERT_EQ(status, 0) << output;
  const TArea logo = RenderArea(pdf, 2, kLogoX, kLogoY, kLogoW, kLogoH);
  const int pixels = logo.width * logo.height;
  ASSERT_EQ(pixels, 240 * 120);
  EXPECT_GT(logo.Count(NotWhite), pixels / 2);
  EXPECT_GT(logo.Count(LogoBlue), pixels / 3);

  // --metafile puts the chart into the metafile components of the page named.
  output = test::Shell("'" + bin + "lumo' pdf '" + bin + "Vindel.lum' --bitmap-page " +
                           "Report1.Page2 --metafile '" + LUMO_TEST_DATA +
                           "/metafiles/chart.emf' -o '" + pdf + "'",
                       &status);
  ASSERT_EQ(status, 0) << output;
  const TArea chart = RenderArea(pdf, 2, kLogoX, kLogoY, kLogoW, kLogoH);
  EXPECT_GT(chart.Count(Dark), 200);              // the chart's axes and labels
  EXPECT_LT(chart.Count(LogoBlue), pixels / 20);  // only the blue hatch

  // A file that is no metafile is refused with the file's name.
  output = test::Shell("'" + bin + "lumo' pdf '" + bin +
                           "Vindel.lum' --bitmap-page Report1.Page2 --metafile '" + bin +
                           "sample.bmp' -o '" + pdf + "'",
                       &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("sample.bmp"), std::string::npos) << output;
  EXPECT_NE(output.find("Metafile is not valid"), std::string::npos) << output;
  std::remove(pdf.c_str());
}

// The lines of a reader's output that report a problem: mutool names each page it draws
// and says when it was built without colour management; neither is about the file.
std::vector<std::string> Problems(const std::string& output) {
  std::vector<std::string> problems;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("page ", 0) == 0 || line.rfind("pages ", 0) == 0) continue;
    if (line == "warning: ICC support is not available") continue;
    problems.push_back(line);
  }
  return problems;
}

// The main job's files, plain and with embedded font subsets and compressed content, and the
// data-driven example, read by six independent readers: none reports a problem.
TEST(Program, EveryReaderTakesTheExamplesFilesWithoutAWarning) {
  const std::string bin = BuildDir() + "/bin/";
  ASSERT_TRUE(!BuildDir().empty() && test::Exists(bin + "lumo") &&
              test::Exists(bin + "Vindel.lum") && test::Exists(bin + "Shop.lum"))
      << "needs the built program and the example projects";
  const std::string probe = std::string(LUMO_TEST_DATA) + "/../pdf/pdf_probe.py";
  // Each names the project and ends in a last argument that the command closes with a quote.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"vindel.pdf", "Vindel.lum' --bitmap '" + bin + "sample.bmp"},
      {"vindel-embedded.pdf",
       "Vindel.lum' --embed-fonts --compress --bitmap '" + bin + "sample.bmp"},
      {"shop.pdf", "Shop.lum' --embed-fonts --compress --db 'sqlite:" + bin + "shop.db"},
  };
  for (const auto& [name, arguments] : runs) {
    const std::string pdf = test::TempPath(name);
    int status = -1;
    std::string output =
        test::Shell("'" + bin + "lumo' pdf '" + bin + arguments + "' -o '" + pdf + "'", &status);
    ASSERT_EQ(status, 0) << name << ": " << output;
    const std::vector<std::string> readers = {
        // qpdf exits 2 for errors and 3 for warnings; only then its report is a problem.
        "out=$(qpdf --check '" + pdf + "' 2>&1) || echo \"$out\"",
        "pdftotext '" + pdf + "' /dev/null",
        "mutool draw -o /dev/null '" + pdf + "'",
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + pdf + "'",
        "/usr/bin/python3 '" + probe + "' readers '" + pdf + "'",
    };
    for (const std::string& reader : readers) {
      output = test::Shell(reader + " 2>&1", &status);
      EXPECT_EQ(Problems(output), std::vector<std::string>{}) << name << ": " << reader;
    }
    std::remove(pdf.c_str());
  }
}

}  // namespace
}  // namespace lumo
