// Data bands run to PDF over tables served by an in-process connection: lists over several
// sheets with repeated body headers, two columns, groups on a two-part key with their
// totals, running totals, KeepBodyTogether and KeepRowTogether, MaxRows, data cycles,
// lookups, data-mirror sections; and the faults that printed empty sheets forever,
// left traces of measuring passes or missed group changes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "components/ReportBuilders.h"
#include "components/ReportFixture.h"

namespace lumo {
namespace {

using namespace reporttest;

using Rows = std::vector<std::vector<std::string>>;

// Sales(Region, City, Item, Amount): regions North and South, each with two cities.
Rows SalesRows() {
  return {{"North", "Oslo", "I01", "10"},  {"North", "Oslo", "I02", "2.5"},
          {"North", "Bergen", "I03", "7"}, {"North", "Bergen", "I04", "1"},
          {"North", "Bergen", "I05", "4"}, {"South", "Bergen", "I06", "3"},
          {"South", "Rome", "I07", "8.2"}, {"South", "Rome", "I08", "6"}};
}

CsvTable SalesTable(Rows rows = SalesRows()) {
  return CsvTable{"SalesConn",
                  {{"Region"}, {"City"}, {"Item"}, {"Amount", TKWDataType::dtFloat}},
                  std::move(rows)};
}

const std::string kSalesView =
    DataViewItem("Sales", "SalesConn", {"Region", "City", "Item", "Amount:Float"});

// n rows of items R01, R02, ... with amount 1.
Rows NumberedRows(int n) {
  Rows rows;
  for (int i = 1; i <= n; ++i) {
    rows.push_back({"North", "Oslo", (i < 10 ? "R0" : "R") + std::to_string(i), "1"});
  }
  return rows;
}

int CountWords(const std::vector<Word>& words, const std::string& text) {
  return static_cast<int>(
      std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.Text == text; }));
}

std::vector<std::string> WordsStartingWith(const std::vector<Word>& words,
                                           const std::string& prefix, int page = 0) {
  std::vector<std::string> found;
  for (const Word& w : words) {
    if ((page == 0 || w.Page == page) && w.Text.rfind(prefix, 0) == 0) found.push_back(w.Text);
  }
  return found;
}

// A list: a title band, then Rows over Sales with a body header that repeats on every
// sheet and a body footer.
std::string ListProject(const std::string& rows_extra = "", double region_height = 3,
                        const std::string& region_extra = "") {
  const std::string bands =
      PlainBand("Title", 0.25, Text("TitleText", "Sales", 0.1)) +
      DataBand("Rows", "Sales", 0.25, DataText("Item", "Sales", "Item", 0.1), rows_extra) +
      Controlled("Header", "Rows", "plBodyHeader", 0.25, Text("HeaderText", "Heading", 0.1), "",
                 "poFirst, poNewPage") +
      Controlled("Footer", "Rows", "plBodyFooter", 0.25, Text("FooterText", "Closing", 0.1));
  return ProjectText(kSalesView, RegionOf(bands, region_height, region_extra));
}

TEST(DataBand, ListRunsOverThreeSheetsWithItsHeaderOnEachAndTheFooterAtTheEnd) {
  const CsvTable table = SalesTable(NumberedRows(25));
  const RunResult run = RunReport(ListProject(), "list3", {table});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(PageCount(run.Pdf), 3);
  const std::vector<Word> words = Words(run.Pdf);
  // Sheet 1: title, heading and 10 rows (3 inches of 0.25); then heading and 11 rows.
  EXPECT_EQ(WordsStartingWith(words, "R", 1).size(), 10u);
  EXPECT_EQ(WordsStartingWith(words, "R", 2).size(), 11u);
  EXPECT_EQ(WordsStartingWith(words, "R", 3).size(), 4u);
  std::vector<std::string> all = WordsStartingWith(words, "R");
  ASSERT_EQ(all.size(), 25u);
  EXPECT_EQ(all.front(), "R01");
  EXPECT_EQ(all.back(), "R25");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(PageWords(words, page)[page == 1 ? 1 : 0], "Heading") << page;
  }
  EXPECT_EQ(CountWords(words, "Sales"), 1);
  EXPECT_EQ(CountWords(words, "Closing"), 1);
  EXPECT_EQ(Find(words, "Closing")->Page, 3);
}

TEST(DataBand, TwoRegionColumnsFillLeftThenRight) {
  const CsvTable table = SalesTable(NumberedRows(20));
  const RunResult run =
      RunReport(ListProject("", 3, " Columns = 2\n ColumnSpacing = 0.5\n"), "list2col", {table});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(PageCount(run.Pdf), 1);
  const std::vector<Word> words = Words(run.Pdf);
  const Word* first = Find(words, "R01");
  const Word* last_left = Find(words, "R10");
  const Word* first_right = Find(words, "R11");
  const Word* last = Find(words, "R20");
  EXPECT_NEAR(last_left->XMin, first->XMin, 0.5);
  EXPECT_GT(last_left->YMin, first->YMin);
  // The second column starts at the top, (6.5 - 0.5) / 2 + 0.5 = 3.5 inches to the right,
  // with the heading repeated for the new column only when asked for (poNewColumn is not).
  EXPECT_NEAR(first_right->XMin - first->XMin, 3.5 * 72, 0.5);
  EXPECT_NEAR(first_right->YMin, Find(words, "Sales")->YMin, 0.5);
  EXPECT_NEAR(last->XMin, first_right->XMin, 0.5);
  EXPECT_EQ(CountWords(words, "Heading"), 1);
}

struct GroupTotals {
  int count = 0;
  double sum = 0, min = 0, max = 0;
};

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

TEST(DataBand, GroupsOnATwoPartKeyPrintHeadersFootersAndTheirTotals) {
  const CsvTable table = SalesTable();
  const std::string totals = Text("FooterLabel", "Total", 0.1) +
                             CalcText("Cnt", "Rows", "Sales", "Amount", "ctCount", 1) +
                             CalcText("Sum", "Rows", "Sales", "Amount", "ctSum", 2) +
                             CalcText("Min", "Rows", "Sales", "Amount", "ctMin", 3) +
                             CalcText("Max", "Rows", "Sales", "Amount", "ctMax", 4) +
                             CalcText("Avg", "Rows", "Sales", "Amount", "ctAverage", 5);
  const std::string group = " GroupDataView = Sales\n GroupKey = 'Region + City'\n";
  // After the title the body and every row are measured before they print: the totals and
  // the group bands must not notice.
  const std::string bands =
      PlainBand("Title", 0.3, Text("TitleText", "Sales", 0.1)) +
      DataBand(
          "Rows", "Sales", 0.2,
          DataText("Item", "Sales", "Item", 0.1) +
              CalcText("Running", "Rows", "Sales", "Amount", "ctSum", 2, " RunningTotal = True\n"),
          " KeepBodyTogether = True\n KeepRowTogether = True\n") +
      Controlled("GroupHead", "Rows", "plGroupHeader", 0.2,
                 Text("HeadLabel", "Group", 0.1) + DataText("HeadRegion", "Sales", "Region", 1) +
                     DataText("HeadCity", "Sales", "City", 2.5),
                 group) +
      Controlled("GroupFoot", "Rows", "plGroupFooter", 0.2, totals, group) +
      Controlled("Grand", "Rows", "plBodyFooter", 0.2,
                 Text("GrandLabel", "Grand", 0.1) +
                     CalcText("GrandSum", "Rows", "Sales", "Amount", "ctSum", 2));
  const RunResult run = RunReport(ProjectText(kSalesView, RegionOf(bands, 9)), "groups", {table});
  ASSERT_EQ(run.Error, "");

  // What the groups hold, computed here from the rows.
  std::vector<std::pair<std::string, GroupTotals>> expected;
  std::vector<std::string> running;
  double running_sum = 0;
  for (const auto& row : SalesRows()) {
    const std::string key = row[0] + " " + row[1];
    const double amount = std::stod(row[3]);
    running_sum += amount;
    running.push_back(Fixed(running_sum));
    if (expected.empty() || expected.back().first != key) expected.push_back({key, {}});
    GroupTotals& g = expected.back().second;
    g.min = g.count == 0 ? amount : std::min(g.min, amount);
    g.max = g.count == 0 ? amount : std::max(g.max, amount);
    ++g.count;
    g.sum += amount;
  }
  ASSERT_EQ(expected.size(), 4u);  // North Oslo, North Bergen, South Bergen, South Rome

  std::istringstream layout(Layout(run.Pdf));
  std::vector<std::string> heads, foots, item_lines;
  std::string grand;
  for (std::string line; std::getline(layout, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.empty()) continue;
    if (f[0] == "Group") heads.push_back(f.at(1) + " " + f.at(2));
    if (f[0] == "Total") foots.push_back(line);
    if (f[0].rfind("I0", 0) == 0) item_lines.push_back(f.at(1));
    if (f[0] == "Grand") grand = f.at(1);
  }
  ASSERT_EQ(heads.size(), expected.size());
  ASSERT_EQ(foots.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const GroupTotals& g = expected[i].second;
    EXPECT_EQ(heads[i], expected[i].first);
    std::istringstream fields(foots[i]);
    std::string label, count, sum, min, max, avg;
    fields >> label >> count >> sum >> min >> max >> avg;
    EXPECT_EQ(count, Fixed(g.count)) << expected[i].first;
    EXPECT_EQ(sum, Fixed(g.sum)) << expected[i].first;
    EXPECT_EQ(min, Fixed(g.min)) << expected[i].first;
    EXPECT_EQ(max, Fixed(g.max)) << expected[i].first;
    EXPECT_EQ(avg, Fixed(g.sum / g.count)) << expected[i].first;
  }
  EXPECT_EQ(item_lines, running);
  EXPECT_EQ(grand, Fixed(running_sum));
}

TEST(DataBand, GroupChangesLookAheadInTheViewTheKeyNames) {
  // No GroupDataView: the key names its view, which is the one that must look ahead.
  const CsvTable table = SalesTable();
  const std::string group = " GroupKey = 'Sales.Region'\n";
  const std::string bands =
      DataBand("Rows", "Sales", 0.2, DataText("Item", "Sales", "Item", 0.1)) +
      Controlled("GroupFoot", "Rows", "plGroupFooter", 0.2,
                 Text("FootLabel", "End", 0.1) + DataText("FootRegion", "Sales", "Region", 1),
                 group);
  const RunResult run =
      RunReport(ProjectText(kSalesView, RegionOf(bands, 9)), "lookahead", {table});
  ASSERT_EQ(run.Error, "");
  const std::vector<std::string> expected = {"I01",       "I02", "I03", "I04", "I05",
                                             "End North", "I06", "I07", "I08", "End South"};
  EXPECT_EQ(LayoutLines(run.Pdf), expected);
}

TEST(DataBand, KeepBodyTogetherMovesTheBodyToTheNextSheet) {
  const CsvTable table = SalesTable(NumberedRows(4));
  const std::string bands = PlainBand("Title", 2.5, Text("TitleText", "Sales", 0.1)) +
                            DataBand("Rows", "Sales", 0.25, DataText("Item", "Sales", "Item", 0.1),
                                     " KeepBodyTogether = True\n");
  const RunResult run = RunReport(ProjectText(kSalesView, RegionOf(bands)), "keepbody", {table});
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"Sales"}));
  EXPECT_EQ(PageWords(words, 2), (std::vector<std::string>{"R01", "R02", "R03", "R04"}));
}

TEST(DataBand, KeepBodyTogetherWithABodyTallerThanAColumnPrintsItWithBreaks) {
  // Without measuring only once per body, every sheet after the title would start the body
  // again on a new sheet, without end.
  const CsvTable table = SalesTable(NumberedRows(20));
  const std::string bands =
      PlainBand("Title", 0.5, Text("TitleText", "Sales", 0.1)) +
      DataBand("Rows", "Sales", 0.25, DataText("Item", "Sales", "Item", 0.1),
               " KeepBodyTogether = True\n") +
      Controlled("Header", "Rows", "plBodyHeader", 0.25, Text("HeaderText", "Heading", 0.1), "",
                 "poFirst, poNewPage");
  RunResult run;
  std::string output;
  ASSERT_EQ(RunLumoLimited(ProjectText(kSalesView, RegionOf(bands)), "keeptall", 60, &output,
                           {table}, &run.Pdf),
            0)
      << output;
  const std::vector<Word> words = Words(run.Pdf);
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"Sales"}));
  EXPECT_EQ(WordsStartingWith(words, "R").size(), 20u);
  EXPECT_EQ(PageCount(run.Pdf), 3);
}

TEST(DataBand, KeepRowTogetherMovesARowWithItsDetailToTheNextSheet) {
  const CsvTable table = SalesTable(NumberedRows(3));
  const std::string bands =
      PlainBand("Title", 2.4, Text("TitleText", "Sales", 0.1)) +
      DataBand("Rows", "Sales", 0.25, DataText("Item", "Sales", "Item", 0.1),
               " KeepRowTogether = True\n") +
      Controlled("Detail", "Rows", "plDetail", 0.5, Text("DetailText", "Detail", 0.1));
  const RunResult run = RunReport(ProjectText(kSalesView, RegionOf(bands)), "keeprow", {table});
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  // 0.6 inch is left after the title: the first row (0.75 with its detail) moves whole.
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"Sales"}));
  EXPECT_EQ(Find(words, "R01")->Page, 2);
  EXPECT_EQ(Find(words, "Detail")->Page, 2);
}

TEST(DataBand, MeasuringARowLeavesNoTraceOnTheBandsItMeasured) {
  // A detail that starts a new sheet on its second occurrence: the row's dry run must not
  // count as its first occurrence.
  const CsvTable table = SalesTable(NumberedRows(3));
  const std::string bands =
      PlainBand("Title", 0.25, Text("TitleText", "Sales", 0.1)) +
      DataBand("Rows", "Sales", 0.25, DataText("Item", "Sales", "Item", 0.1),
               " KeepRowTogether = True\n") +
      Controlled("Detail", "Rows", "plDetail", 0.25, DataText("DetailItem", "Sales", "Item", 1),
                 " StartNewPage = True\n");
  RunResult run;
  std::string output;
  ASSERT_EQ(RunLumoLimited(ProjectText(kSalesView, RegionOf(bands)), "notrace", 60, &output,
                           {table}, &run.Pdf),
            0)
      << output;
  const std::vector<Word> words = Words(run.Pdf);
  EXPECT_EQ(PageWords(words, 1), (std::vector<std::string>{"Sales", "R01", "R01"}));
  EXPECT_EQ(PageWords(words, 2), (std::vector<std::string>{"R02", "R02"}));
  EXPECT_EQ(PageWords(words, 3), (std::vector<std::string>{"R03", "R03"}));
}

TEST(DataBand, MaxRowsCountsOverEverySheetOfTheBody) {
  const CsvTable table = SalesTable(NumberedRows(30));
  const RunResult run = RunReport(ListProject(" MaxRows = 15\n"), "maxrows", {table});
  ASSERT_EQ(run.Error, "");
  const std::vector<Word> words = Words(run.Pdf);
  const std::vector<std::string> rows = WordsStartingWith(words, "R");
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows.back(), "R15");
  EXPECT_EQ(CountWords(words, "Closing"), 1);
  EXPECT_EQ(PageCount(run.Pdf), 2);
}

TEST(DataBand, WithoutADataViewPrintsNothingAndFinishes) {
  const std::string bands = "object Rows: TLumoDataBand\n Height = 0.25\n" +
                            Text("Never", "never", 0.1) + "end\n" +
                            PlainBand("After", 0.25, Text("AfterText", "after", 0.1));
  const RunResult run = RunReport(ProjectText("", RegionOf(bands)), "noview");
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(PageWords(Words(run.Pdf), 1), (std::vector<std::string>{"after"}));
  EXPECT_EQ(PageCount(run.Pdf), 1);
}

TEST(DataCycle, PrintsItsPageOncePerRow) {
  const CsvTable table = SalesTable(NumberedRows(4));
  const std::string body = "object Cycle: TLumoDataCycle\n DataView = Sales\nend\n" +
                           DataText("Item", "Sales", "Item", 1, "", 1);
  const RunResult run = RunReport(ProjectText(kSalesView, body), "cycle", {table});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(PageCount(run.Pdf), 4);
  const std::vector<Word> words = Words(run.Pdf);
  for (int page = 1; page <= 4; ++page) {
    EXPECT_EQ(PageWords(words, page), (std::vector<std::string>{"R0" + std::to_string(page)}));
  }
}

TEST(DataText, LookupsShowTheDisplayOfTheMatchingRowOrTheInvalidText) {
  const CsvTable table = SalesTable(
      {{"North", "Oslo", "C2", "1"}, {"North", "Oslo", "C9", "1"}, {"North", "Oslo", "C1", "1"}});
  const CsvTable customers{
      "CustConn", {{"Id"}, {"Name"}}, {{"C1", "Alvheim"}, {"C2", "Brekke"}, {"C3", "Dahl"}}};
  const std::string items = kSalesView + DataViewItem("Customers", "CustConn", {"Id", "Name"});
  const std::string bands =
      DataBand("Rows", "Sales", 0.25,
               DataText("Item", "Sales", "Item", 0.1) +
                   DataText("Customer", "Sales", "Item", 1,
                            " LookupDataView = Customers\n LookupField = 'Id'\n"
                            " LookupDisplay = 'Name'\n LookupInvalid = 'unknown'\n"));
  const RunResult run =
      RunReport(ProjectText(items, RegionOf(bands)), "lookup", {table, customers});
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(PageWords(Words(run.Pdf), 1),
            (std::vector<std::string>{"C2", "Brekke", "C9", "unknown", "C1", "Alvheim"}));
}

// Rows whose Region chooses a section: "a" (SA, case ignored), "B" (SB), "z" (the default SD).
std::string MirrorProject(bool compare_case, bool circle = false) {
  auto section = [](const std::string& name, const std::string& word) {
    return "object " + name + ": TLumoSection\n Left = 0\n Top = 0\n Width = 2\n Height = 0.3\n" +
           Text(name + "Text", word, 0.1) + "end\n";
  };
  const std::string chooser =
      std::string("object Cycle: TLumoDataCycle\n DataView = Sales\nend\n") +
      "object Choice: TLumoDataMirrorSection\n Left = 1\n Top = 1\n Width = 2\n Height = 0.3\n"
      " DataView = Sales\n DataField = 'Region'\n" +
      (compare_case ? " CompareCase = True\n" : "") +
      " DataMirrors = items\n"
      "  item TLumoDataMirror\n   DataValue = 'A'\n   SectionMirror = Page2.SA\n  end\n"
      "  item TLumoDataMirror\n   IsDefault = True\n   SectionMirror = Page2.SD\n  end\n"
      "  item TLumoDataMirror\n   DataValue = 'B'\n   SectionMirror = Page2.SB\n  end\n"
      " end\nend\n";
  // The sections to mirror lie on a page the report does not print.
  return "project\n Version = 40005\n ActiveReport = 'Report1'\n"
         " object '': TLumoProjectManager\n end\n" +
         kSalesView +
         " report Report1\n  ActivePage = Page1\n  LoadedPages = (Page1, Page2)\n"
         "  object Report1: TLumoReport\n   FirstPage = Report1.Page1\n  end\n"
         "  page Page1\n   object Page1: TLumoPage\n" +
         chooser + "   end\n  end\n  page Page2\n   object Page2: TLumoPage\n" +
         section("SA", "alpha") + section("SB", "bravo") +
         (circle ? "object SD: TLumoDataMirrorSection\n Left = 0\n Top = 0\n Width = 2\n"
                   " Height = 0.3\n DataMirrors = items\n  item TLumoDataMirror\n"
                   "   IsDefault = True\n   SectionMirror = Page1.Choice\n  end\n end\nend\n"
                 : section("SD", "default")) +
         "   end\n  end\n end\nend\n";
}

TEST(DataMirrorSection, ChoosesTheSectionByTheValue) {
  const CsvTable table = SalesTable(
      {{"a", "", "I1", "1"}, {"B", "", "I2", "1"}, {"z", "", "I3", "1"}, {"b", "", "I4", "1"}});
  for (const bool compare_case : {false, true}) {
    const RunResult run = RunReport(MirrorProject(compare_case), "mirror", {table});
    ASSERT_EQ(run.Error, "");
    ASSERT_EQ(PageCount(run.Pdf), 4);
    const std::vector<Word> words = Words(run.Pdf);
    const std::vector<std::string> expected =
        compare_case ? std::vector<std::string>{"default", "bravo", "default", "default"}
                     : std::vector<std::string>{"alpha", "bravo", "default", "bravo"};
    for (int page = 1; page <= 4; ++page) {
      EXPECT_EQ(PageWords(words, page), std::vector<std::string>{expected[page - 1]})
          << "page " << page << (compare_case ? " with CompareCase" : "");
    }
  }
}

TEST(DataMirrorSection, SectionsThatChooseEachOtherInACircleStopWithAMessage) {
  // The default SD is a data-mirror section whose own default is the first section again.
  const CsvTable table = SalesTable({{"z", "", "I1", "1"}});
  std::string output;
  const int status =
      RunLumoLimited(MirrorProject(false, true), "mirrorcircle", 60, &output, {table});
  ASSERT_NE(status, 124) << "the report did not stop";
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Data-mirror section Choice chooses sections in a circle"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace lumo
