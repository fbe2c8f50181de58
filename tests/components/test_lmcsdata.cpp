// Calculations and data-bound components: the functions and operators (with values beyond
// 64 bits), numbers read from text, totals, and reports run to PDF with calculation
// variables handing values to parameters and post-inserted variables, controllers and
// initialisers, calculations that refer to each other in a circle, data memos, mail merge
// from fields, page numbers started from a field and pictures from blob fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "components/LmCsData.h"
#include "components/ReportBuilders.h"
#include "components/ReportFixture.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

namespace lumo {
namespace {

using namespace reporttest;

struct FunctionCase {
  TLumoCalcFunction function;
  double x;
  double expected;
};

TEST(CalcFunctions, GiveTheirResultsAndTheArgumentWhenTheArithmeticFails) {
  const double huge = 1e300;
  const FunctionCase cases[] = {
      {TLumoCalcFunction::cfRound, 2.5, 2},
      {TLumoCalcFunction::cfRound, 3.5, 4},
      {TLumoCalcFunction::cfRound, -2.5, -2},
      {TLumoCalcFunction::cfRound2, 2.125, 2.12},
      {TLumoCalcFunction::cfRound1, 0.25, 0.2},
      {TLumoCalcFunction::cfTrunc, -7.9, -7},
      {TLumoCalcFunction::cfFrac, 7.25, 0.25},
      {TLumoCalcFunction::cfSqr, 3, 9},
      {TLumoCalcFunction::cfSqrt, 16, 4},
      {TLumoCalcFunction::cfSqrt, -4, -4},
      {TLumoCalcFunction::cfPercent, 0.5, 50},
      {TLumoCalcFunction::cfSecsToTime, 43200, 0.5},
      {TLumoCalcFunction::cfTimeToHours, 0.5, 12},
      {TLumoCalcFunction::cfInc, 1, 2},
      // Values with no 64-bit integer are not rounded.
      {TLumoCalcFunction::cfRound, huge, huge},
      {TLumoCalcFunction::cfRound5, 1e15, 1e15},
      {TLumoCalcFunction::cfRound, std::numeric_limits<double>::infinity(),
       std::numeric_limits<double>::infinity()},
      {TLumoCalcFunction::cfSqr, huge, huge},
  };
  for (const FunctionCase& c : cases) {
    EXPECT_DOUBLE_EQ(ApplyCalcFunction(c.function, c.x), c.expected)
        << EnumInfo<TLumoCalcFunction>().Identifier(static_cast<int>(c.function)) << "(" << c.x
        << ")";
  }
}

struct OperatorCase {
  TLumoCalcOperator op;
  double a, b, expected;
};

TEST(CalcOperators, GiveTheirResultsAndZeroWhenTheArithmeticFails) {
  const OperatorCase cases[] = {
      {TLumoCalcOperator::coMod, 7.9, 2.2, 1},
      {TLumoCalcOperator::coMod, -7, 3, -1},
      {TLumoCalcOperator::coMod, 1e300, 3, 0},
      {TLumoCalcOperator::coMod, 5, 1e19, 0},
      {TLumoCalcOperator::coMod, -9223372036854775808.0, -1, 0},
      {TLumoCalcOperator::coMod, 5, 0.5, 0},
      {TLumoCalcOperator::coDiv, 1, 0, 0},
      {TLumoCalcOperator::coDiv, 1, 4, 0.25},
      {TLumoCalcOperator::coExp, 2, 10, 1024},
      {TLumoCalcOperator::coExp, 0, 2, 0},
      {TLumoCalcOperator::coExp, -8, 2, 0},
      {TLumoCalcOperator::coMul, 1e300, 1e300, 0},
      {TLumoCalcOperator::coGreater, 2, 3, 3},
      {TLumoCalcOperator::coLesser, 2, 3, 2},
      {TLumoCalcOperator::coAverage, 2, 3, 2.5},
      {TLumoCalcOperator::coSub, 2, 3, -1},
  };
  for (const OperatorCase& c : cases) {
    EXPECT_DOUBLE_EQ(ApplyCalcOperator(c.op, c.a, c.b), c.expected)
        << EnumInfo<TLumoCalcOperator>().Identifier(static_cast<int>(c.op)) << "(" << c.a << ", "
        << c.b << ")";
  }
}

TEST(CalcValues, NumbersAreReadFromTheDigitsOfAText) {
  EXPECT_DOUBLE_EQ(NumberFromText("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(NumberFromText("-12.5 kg"), -12.5);
  EXPECT_DOUBLE_EQ(NumberFromText("NOK 1.234.5"), 1.2345);
  EXPECT_DOUBLE_EQ(NumberFromText("abc"), 0);
  EXPECT_DOUBLE_EQ(NumberFromText("5-3"), 53);
}

TEST(CalcTotals, CountSumMinMaxAndAverageWithBlanksAndCountValues) {
  TLumoTotals totals;
  totals.CalcType = TLumoCalcType::ctAverage;
  totals.Init(0);
  EXPECT_EQ(totals.Final(), 0);
  totals.CountBlanks = false;
  for (double x : {4.0, 0.0, 2.0}) totals.Accumulate(x, "");
  EXPECT_DOUBLE_EQ(totals.Final(), 3);  // the blank row is not counted

  totals.CalcType = TLumoCalcType::ctCount;
  totals.CountBlanks = true;
  totals.CountValue = "Y";
  totals.Init(0);
  for (const char* t : {"Y", "N", "Y"}) totals.Accumulate(1, t);
  EXPECT_EQ(totals.Final(), 2);

  totals.CalcType = TLumoCalcType::ctMin;
  totals.Init(0);
  EXPECT_EQ(totals.Final(), 0);
  for (double x : {5.0, -2.0, 3.0}) totals.Accumulate(x, "");
  EXPECT_EQ(totals.Final(), -2);

  totals.CalcType = TLumoCalcType::ctSum;
  totals.Init(10);
  totals.Accumulate(2.5, "");
  EXPECT_EQ(totals.Final(), 12.5);
}

// ---- Reports -----------------------------------------------------------------------------------

using Rows = std::vector<std::vector<std::string>>;

CsvTable Items(Rows rows) {
  return CsvTable{
      "ItemsConn", {{"Name"}, {"Kind"}, {"Price", TKWDataType::dtFloat}}, std::move(rows)};
}

const std::string kItemsView = DataViewItem("Goods", "ItemsConn", {"Name", "Kind", "Price:Float"});

TEST(CalcReport, VariablesHandTheirValuesToParametersAndPostInsertedVariables) {
  const CsvTable table = Items({{"lamp", "Y", "10"}, {"vase", "N", ""}, {"bowl", "Y", "2.5"}});
  // The total reaches the title through a post-inserted variable (filled in when the pages
  // are rendered) and the closing line through a project parameter.
  const std::string total =
      "object Total: TLumoCalcTotal\n Controller = Rows\n DataView = Goods\n"
      " DataField = 'Price'\n DestParam = 'Sum'\n DestPIVar = 'Sum'\n DisplayFormat = '0.00'\n"
      " RunningTotal = True\nend\n";
  const std::string count_y =
      "object Yes: TLumoCalcTotal\n CalcType = ctCount\n Controller = Rows\n DataView = Goods\n"
      " DataField = 'Kind'\n CountValue = 'Y'\n DestParam = 'Yes'\nend\n";
  // Price as an expression (not a field of the view): the null price reads as 0.
  const std::string expression_sum =
      "object Text: TLumoCalcTotal\n Controller = Rows\n DataView = Goods\n"
      " DataField = '\"\" + Price'\n DestParam = 'Text'\n DisplayFormat = '0.0'\nend\n";
  const std::string bands =
      PlainBand("Title", 0.25, DataText("TitleSum", "Goods", "'Sum' & PIVAR.Sum", 0.1)) +
      DataBand("Rows", "Goods", 0.25, DataText("Name", "Goods", "Name", 0.1)) +
      Controlled("Footer", "Rows", "plBodyFooter", 0.25,
                 total + count_y + expression_sum +
                     DataText("Closing", "Goods", "'closing' & PARAM.Sum & PARAM.Yes & PARAM.Text",
                              0.1, "", 0.02));
  const RunResult run = RunReport(ProjectText(kItemsView, RegionOf(bands)), "calcvars", {table});
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(LayoutLines(run.Pdf), (std::vector<std::string>{"Sum 12.50", "lamp", "vase", "bowl",
                                                            "closing 12.50 2 12.5"}));
}

TEST(CalcReport, AControllerCountsItsPrintsAndAnInitialiserRestartsTheTotal) {
  const CsvTable table = Items({{"a", "X", "1"}, {"b", "X", "2"}, {"c", "Y", "4"}});
  const std::string group = " GroupDataView = Goods\n GroupKey = 'Kind'\n";
  const std::string bands =
      DataBand("Rows", "Goods", 0.25,
               DataText("Name", "Goods", "Name", 0.1) +
                   "object Counter: TLumoCalcController\nend\n" +
                   CalcText("Running", "Counter", "Goods", "Price", "ctSum", 2,
                            " Initializer = Restart\n RunningTotal = True\n")) +
      Controlled("Head", "Rows", "plGroupHeader", 0.25,
                 "object Restart: TLumoCalcController\n InitValue = 100\nend\n" +
                     DataText("Kind", "Goods", "Kind", 0.1),
                 group);
  const RunResult run = RunReport(ProjectText(kItemsView, RegionOf(bands)), "controller", {table});
  ASSERT_EQ(run.Error, "");
  // Each group starts at 100; the restart controller's own print also counts as a row of
  // the totals it initialises only when it is their controller, which it is not.
  EXPECT_EQ(LayoutLines(run.Pdf),
            (std::vector<std::string>{"X", "a 101.00", "b 103.00", "Y", "c 104.00"}));
}

TEST(CalcReport, AverageOfNoRowsIsUndefined) {
  const CsvTable table = Items({});
  const std::string bands =
      DataBand("Rows", "Goods", 0.25, DataText("Name", "Goods", "Name", 0.1)) +
      PlainBand("After", 0.25,
                CalcText("Avg", "Rows", "Goods", "Price", "ctAverage", 0.1) +
                    CalcText("Min", "Rows", "Goods", "Price", "ctMin", 2));
  const RunResult run = RunReport(ProjectText(kItemsView, RegionOf(bands)), "undefined", {table});
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(LayoutLines(run.Pdf), (std::vector<std::string>{"undefined 0.00"}));
}

TEST(CalcReport, CalculationsThatReferToEachOtherInACircleStopWithAMessage) {
  const std::string ops =
      "object Op1: TLumoCalcOp\n DestParam = 'x'\n Src1CalcVar = Op2\nend\n"
      "object Op2: TLumoCalcOp\n Src2CalcVar = Op1\nend\n";
  std::string output;
  const int status = RunLumoLimited(ProjectText("", ops), "calccircle", 60, &output);
  ASSERT_NE(status, 124) << "the report did not stop";
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("refers to itself through its source calculations"), std::string::npos)
      << output;
}

TEST(DataMemo, PrintsTheFieldAndMailMergeFillsTokensFromFields) {
  const CsvTable table = Items({{"lamp", "brass", "1"}, {"vase", "", "2"}, {"bowl", "clay", "3"}});
  const std::string memos =
      "object Kind: TLumoDataMemo\n DataView = Goods\n DataField = 'Kind'\n Left = 0.1\n"
      " Top = 0\n Width = 2\n Height = 0.2\nend\n"
      "object Letter: TLumoMemo\n Text = 'Dear [name] buyer'\n MailMergeItems = items\n"
      "  item TLumoMailMergeItem\n   SearchToken = '[name]'\n   ReplaceString = 'Goods.Name'\n"
      "  end\n end\n Left = 2.5\n Top = 0\n Width = 3\n Height = 0.2\nend\n";
  const std::string bands = DataBand("Rows", "Goods", 0.25, memos);
  const RunResult run = RunReport(ProjectText(kItemsView, RegionOf(bands)), "datamemo", {table});
  ASSERT_EQ(run.Error, "");
  // The empty value of the second row prints nothing.
  EXPECT_EQ(LayoutLines(run.Pdf),
            (std::vector<std::string>{"brass Dear lamp buyer", "Dear vase buyer",
                                      "clay Dear bowl buyer"}));
}

TEST(PageNumInit, StartsTheRelativePageAtTheValueOfAField) {
  const CsvTable table = Items({{"lamp", "", "7"}, {"vase", "", "40"}});
  const std::string body =
      "object Cycle: TLumoDataCycle\n DataView = Goods\nend\n"
      "object Start: TLumoPageNumInit\n InitDataView = Goods\n InitDataField = 'Price'\nend\n" +
      DataText("Page", "Goods", "Name & 'page' & Report.RelativePage", 1, "", 1);
  const RunResult run = RunReport(ProjectText(kItemsView, body), "pagenum", {table});
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(LayoutLines(run.Pdf), (std::vector<std::string>{"lamp page 7", "vase page 40"}));
}

std::string BitmapBytes(int width, int height) {
  TBitmap picture(width, height);
  picture.Fill(0x0000FF);
  TMemoryStream stream;
  picture.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

TEST(DataImage, PrintsThePictureOfABlobFieldAndAnUnknownFieldIsAnError) {
  TTableConnection pictures("PicConn", {{"Name"}, {"Photo", TKWDataType::dtGraphic}},
                            {{"red", BitmapBytes(3, 2)}, {"none", ""}});
  const std::string view = DataViewItem("Pics", "PicConn", {"Name", "Photo:Graphic"});
  auto project = [&](const std::string& field) {
    return ProjectText(
        view, RegionOf(DataBand("Rows", "Pics", 1,
                                DataText("Name", "Pics", "Name", 0.1) +
                                    "object Photo: TLumoBitmap\n DataView = Pics\n DataField = '" +
                                    field +
                                    "'\n Left = 2\n Top = 0\n Width = 1\n Height = 0.8\n"
                                    "end\n")));
  };
  const RunResult run = RunReportHere(project("Photo"), "blobimage");
  ASSERT_EQ(run.Error, "");
  // One picture: the row whose field is null draws nothing.
  const std::string images = test::Shell("pdfimages -list '" + run.Pdf + "'");
  EXPECT_NE(images.find("     3     2"), std::string::npos) << images;
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;

  const RunResult unknown = RunReportHere(project("Picture"), "unknownfield");
  EXPECT_NE(unknown.Error.find("Image Photo: the data view has no field \"Picture\" (Pics)"),
            std::string::npos)
      << unknown.Error;
}

}  // namespace
}  // namespace lumo
