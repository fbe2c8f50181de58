// The built `lumo` program itself: what it does at its edges beyond the commands (messages
// the engine would show in a box become warnings on stderr), and the main job's test.pdf
// whose product label a scanner reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

namespace lumo {
namespace {

std::string BuildDir() {
  const char* dir = std::getenv("LUMO_BUILD_DIR");
  return dir ? dir : "";
}

TEST(Program, UnknownClassesAreWarnedAboutAndTheRunGoesOn) {
  const std::string bin = BuildDir() + "/bin/";
  if (BuildDir().empty() || !test::Exists(bin + "lumo") || !test::Exists(bin + "Vindel.lum")) {
    GTEST_SKIP() << "needs the built program and the example project";
  }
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
  if (BuildDir().empty() || !test::Exists(bin + "lumo") || !test::Exists(bin + "Vindel.lum") ||
      !test::Exists(bin + "sample.bmp")) {
    GTEST_SKIP() << "needs the built program, the example project and the sample picture";
  }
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

}  // namespace
}  // namespace lumo
