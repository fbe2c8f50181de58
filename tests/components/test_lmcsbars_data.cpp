// Bar codes that take their text from a data field: a data band over a CSV table prints one
// Code 128 symbol a row, read back by a real scanner; a row whose value cannot be encoded
// prints no symbol and the run says so on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "components/ReportBuilders.h"
#include "components/ReportFixture.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using namespace reporttest;

std::string BoundCode128(const std::string& view, const std::string& field) {
  return "object Code: TLumoCode128BarCode\n DataView = " + view +
         "\n DataField = " + Quoted(field) +
         "\n Left = 0.5\n Top = 0.1\n Height = 0.5\n BarWidth = 0.01\nend\n";
}

// Every symbol on the first page of the file, as zbarimg reads them, sorted.
std::vector<std::string> ScanFirstPage(const std::string& pdf) {
  int status = 0;
  const std::string base = pdf + "_scan";
  test::Shell("pdftoppm -r 300 -gray -f 1 -l 1 -singlefile '" + pdf + "' '" + base + "'", &status);
  EXPECT_EQ(status, 0) << "pdftoppm could not render " << pdf;
  const std::string out = test::Shell(
      "zbarimg --raw -q --nodbus -Sdisable -Scode128.enable '" + base + ".pgm'", &status);
  EXPECT_TRUE(status == 0 || status == 4) << "zbarimg failed: " << out;
  std::vector<std::string> codes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) codes.push_back(line);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

TEST(DataBoundBarCode, EveryRowPrintsTheSymbolOfItsField) {
  const CsvTable table{"PartsConn", {{"Code"}}, {{"AB-123"}, {"abc"}, {"123456"}}};
  const std::string view = DataViewItem("Parts", "PartsConn", {"Code"});
  const std::string bands = DataBand("Rows", "Parts", 0.9, BoundCode128("Parts", "Code"));
  const RunResult run = RunReport(ProjectText(view, RegionOf(bands, 8)), "barsdata", {table});
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(ScanFirstPage(run.Pdf), (std::vector<std::string>{"123456", "AB-123", "abc"}));
}

TEST(DataBoundBarCode, ARowWithoutAValuePrintsNoSymbolAndWarns) {
  const CsvTable table{"PartsConn", {{"Code"}}, {{"X1"}, {""}, {"X3"}}};
  const std::string view = DataViewItem("Parts", "PartsConn", {"Code"});
  const std::string bands = DataBand("Rows", "Parts", 0.9, BoundCode128("Parts", "Code"));
  std::string output;
  std::string pdf;
  const int status =
      RunLumoLimited(ProjectText(view, RegionOf(bands, 8)), "barsnull", 60, &output, {table}, &pdf);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("bar code Code: The data field \"Code\" gives no value to encode"),
            std::string::npos)
      << output;
  EXPECT_EQ(ScanFirstPage(pdf), (std::vector<std::string>{"X1", "X3"}));
}

}  // namespace
}  // namespace lumo
