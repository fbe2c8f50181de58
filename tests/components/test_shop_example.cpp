// The data-driven example: Shop.lum over shop.db (both made by the build) gives a sound PDF
// whose category totals, grand total and invoice total are the sums SQLite computes on the
// same data, with "Page n of m" on every sheet and the invoice lines in two columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "components/ReportFixture.h"

namespace lumo {
namespace {

using namespace reporttest;

std::string BuildDir() {
  const char* dir = std::getenv("LUMO_BUILD_DIR");
  return dir ? dir : ".";
}

// One query's rows from the sqlite3 program, fields separated by "|".
std::vector<std::vector<std::string>> Sqlite(const std::string& db, const std::string& sql) {
  int status = 0;
  const std::string out = test::Shell("sqlite3 '" + db + "' \"" + sql + "\"", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '|');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

class ShopExample : public ::testing::Test {
 protected:
  void SetUp() override {
    lum = BuildDir() + "/bin/Shop.lum";
    db = BuildDir() + "/bin/shop.db";
    ASSERT_TRUE(test::Exists(lum)) << lum;
    ASSERT_TRUE(test::Exists(db)) << db;
    pdf = test::TempPath("shop.pdf");
    const test::LumoOutcome run = test::RunLumo({"pdf", lum, "--db", "sqlite:" + db, "-o", pdf});
    ASSERT_EQ(run.status, 0) << run.err;
    lines = LayoutLines(pdf);
  }

  // The amount at the end of the first line that starts with prefix.
  std::string AmountAfter(const std::string& prefix) const {
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) return line.substr(line.rfind(' ') + 1);
    }
    return "(no line " + prefix + ")";
  }

  std::string lum, db, pdf;
  std::vector<std::string> lines;
};

TEST_F(ShopExample, PassesQpdfCheck) {
  int status = 0;
  const std::string out = test::Shell("qpdf --check '" + pdf + "'", &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(ShopExample, CategoryTotalsAndTheGrandTotalAreWhatSqliteComputes) {
  const auto groups = Sqlite(db,
                             "SELECT Category, COUNT(*), printf('%.2f', SUM(StockValue)) "
                             "FROM PriceList GROUP BY Category ORDER BY Category");
  ASSERT_EQ(groups.size(), 5u);
  for (const auto& g : groups) {
    // "Total Bulbs 10 products 12493.90"
    const std::string expected = "Total " + g[0] + " " + g[1] + " products " + g[2];
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  const auto grand = Sqlite(db, "SELECT COUNT(*), printf('%.2f', SUM(StockValue)) FROM PriceList");
  const std::string expected = "Grand total " + grand[0][0] + " products " + grand[0][1];
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  // Every product printed once.
  const auto products = Sqlite(db, "SELECT Sku FROM PriceList");
  for (const auto& p : products) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(p[0] + " ", 0) == 0; }),
              1)
        << p[0];
  }
}

TEST_F(ShopExample, TheInvoiceTotalIsWhatSqliteComputes) {
  const auto total = Sqlite(db, "SELECT COUNT(*), printf('%.2f', SUM(Amount)) FROM InvoiceLines");
  const std::string expected = "Invoice total " + total[0][0] + " lines " + total[0][1];
  EXPECT_NE(
      std::find_if(lines.begin(), lines.end(),
                   [&](const std::string& l) { return l.find(expected) != std::string::npos; }),
      lines.end())
      << expected;
}

TEST_F(ShopExample, EverySheetSaysPageNOfM) {
  const int pages = PageCount(pdf);
  ASSERT_GE(pages, 3);
  const std::vector<Word> words = Words(pdf);
  for (int page = 1; page <= pages; ++page) {
    // The words at the foot of the sheet (below 10.8 inches), left to right.
    std::vector<std::string> foot;
    for (const Word& w : words) {
      if (w.Page == page && w.YMin > 10.8 * 72) foot.push_back(w.Text);
    }
    EXPECT_EQ(foot,
              (std::vector<std::string>{"Page", std::to_string(page), "of", std::to_string(pages)}))
        << "page " << page;
  }
}

TEST_F(ShopExample, TheInvoiceLinesFillTwoColumns) {
  const std::vector<Word> words = Words(pdf);
  const int last = PageCount(pdf);
  // The column headings "No" stand twice on the invoice sheet, 3.535 inches apart.
  std::vector<const Word*> headings;
  for (const Word& w : words) {
    if (w.Page == last && w.Text == "No") headings.push_back(&w);
  }
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_NEAR(headings[1]->XMin - headings[0]->XMin, (7.07 + 0.4) / 2 * 72, 0.5);
  EXPECT_NEAR(headings[1]->YMin, headings[0]->YMin, 0.5);
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// How often the PDF file sets the fill colour red (the colour of a price's text).
size_t RedFills(const std::string& pdf) {
  const std::vector<uint8_t> bytes = test::ReadFile(pdf);
  const std::string text(bytes.begin(), bytes.end());
  size_t count = 0;
  for (size_t at = text.find("\n1 0 0 rg"); at != std::string::npos;
       at = text.find("\n1 0 0 rg", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ShopExample, ItsEventsColourLowPricesRedAndAddANote) {
  const auto low = Sqlite(db, "SELECT COUNT(*) FROM PriceList WHERE Price < 100");
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(RedFills(pdf), std::stoul(low[0][0]));
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find("1 October, red prices below 100") != std::string::npos;
                         }),
            lines.end());
  const test::LumoOutcome plain =
      test::RunLumo({"pdf", lum, "--db", "sqlite:" + db, "--no-scripts", "-o", pdf});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(RedFills(pdf), 0u);
  for (const std::string& line : LayoutLines(pdf)) {
    EXPECT_EQ(line.find("red prices"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lumo
