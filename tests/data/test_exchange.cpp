// The exchange buffer byte for byte, overflow growth, damaged answers, and the
// field-expression language.
#include <gtest/gtest.h>

#include <cstring>

#include "DataFixture.h"
#include "canvas/RecordingCanvas.h"

namespace lumo::test {
namespace {

// Little-endian byte builders for the expected buffers.
struct TBytes {
  std::vector<uint8_t> b;
  TBytes& I32(int32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  TBytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  TBytes& Str(const std::string& s) {
    I32(1).I32(static_cast<int32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return I32(0);
  }
};

struct TTwoColumns {
  std::unique_ptr<TLumoMemoryDataSet> set = std::make_unique<TLumoMemoryDataSet>();
  TLmDataSetConnection connection{nullptr};
  TLumoDataConnection link;
  TTwoColumns() {
    set->AddField({"id", "", TFieldType::ftInteger, 4});
    set->AddField({"name", "", TFieldType::ftString, 0});
    set->AddRow({TLumoCell::OfWhole(7), TLumoCell::Of("Al")});
    connection.SetName("Two");
    connection.SetDataSet(set.get());
    TLumoDataSystem::Instance().Connect("Two", link);
  }
  ~TTwoColumns() {
    TLumoDataSystem::Instance().Request(drRestore, link);
    TLumoDataSystem::Instance().Disconnect(link);
  }
  std::vector<uint8_t> Answer() {
    uint8_t* base = TLumoDataSystem::Instance().Buffer().Base();
    int32_t used = 0;
    std::memcpy(&used, base, 4);
    return {base, base + used};
  }
};

TEST(ExchangeBytes, ColumnListAndRowOfASmallTable) {
  TTwoColumns t;
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  ASSERT_TRUE(system.Request(drOpen, t.link));
  ASSERT_TRUE(system.Request(drColumns, t.link));
  TBytes columns;
  columns.I32(0).I32(0).I32(2);
  columns.Str("N").Str("id").Str("T").Str("dtInteger").Str("W").Str("4").Str("");
  columns.Str("N").Str("name").Str("");
  const int32_t column_bytes = static_cast<int32_t>(columns.b.size());
  std::memcpy(columns.b.data(), &column_bytes, 4);
  EXPECT_EQ(t.Answer(), columns.b);

  ASSERT_TRUE(system.Request(drFirst, t.link));
  TBytes row;
  row.I32(0).I32(0).U8(0).I32(34);
  row.I32(16).I32(0).I32(20).I32(0);  // offset table: data and text offsets per column
  row.I32(7).Str("Al");
  const int32_t used = static_cast<int32_t>(row.b.size());
  std::memcpy(row.b.data(), &used, 4);
  EXPECT_EQ(t.Answer(), row.b);

  ASSERT_TRUE(system.Request(drNext, t.link));
  EXPECT_EQ(system.Buffer().ReadByte(), 1);  // end of data
}

// Values larger than the base buffer continue in overflow buffers; a reused overflow buffer
// grows for a larger answer, and one answer may move on to the second overflow buffer.
TEST(ExchangeBytes, OverflowGrowth) {
  auto set = std::make_unique<TLumoMemoryDataSet>();
  set->AddField({"a", "", TFieldType::ftString, 0});
  set->AddField({"b", "", TFieldType::ftString, 0});
  set->AddField({"c", "", TFieldType::ftString, 0});
  const std::string big(70000, 'x'), bigger(300000, 'y');
  set->AddRow({TLumoCell::Of(big), TLumoCell::Of(big), TLumoCell::Of(big)});
  set->AddRow({TLumoCell::Of(bigger), TLumoCell::Of("z"), TLumoCell{}});
  TDataFixture f(std::move(set), "Big");
  auto* a = f.AddField<TLumoStringField>("a");
  auto* b = f.AddField<TLumoStringField>("b");
  auto* c = f.AddField<TLumoStringField>("c");
  f.view->First();
  int32_t header[2];
  std::memcpy(header, TLumoDataSystem::Instance().Buffer().Base(), 8);
  EXPECT_EQ(header[0], 0);
  // base -> overflow 1 -> overflow 2 -> overflow 1 again within one row: the two overflow
  // buffers alternate, each copy going into the one not current.
  EXPECT_EQ(header[1], 1);
  EXPECT_EQ(a->AsString(), big);
  EXPECT_EQ(b->AsString(), big);
  EXPECT_EQ(c->AsString(), big);
  f.view->Next();
  EXPECT_EQ(a->AsString(), bigger);
  EXPECT_EQ(b->AsString(), "z");
  EXPECT_TRUE(c->IsNull());
}

// An overflow buffer still held by a reader is not written past its end: a larger answer
// gets a larger buffer.
TEST(ExchangeBytes, ReusedOverflowBufferGrows) {
  auto transport = MakeInProcessTransport();
  std::shared_ptr<TLumoBufferBlock> first = transport->CreateOverflow(1, 1000);
  std::shared_ptr<TLumoBufferBlock> again = transport->CreateOverflow(1, 500);
  EXPECT_EQ(again, first);
  std::shared_ptr<TLumoBufferBlock> larger = transport->CreateOverflow(1, 5000);
  EXPECT_GE(larger->Size(), 5000);
  EXPECT_EQ(transport->OpenOverflow(1), larger);
  EXPECT_EQ(first->Size(), 1000);
}

// Texts of every length around the word-wide copies, each between guard bytes.
TEST(ExchangeBytes, StringsOfEveryShortLengthKeepTheirBytes) {
  TLumoExchange exchange(DataTransport(), true);
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    exchange.Reset();
    exchange.WriteByte(0xEE);
    exchange.WriteString(text);
    exchange.WriteByte(0xEE);
    std::vector<uint8_t> written(exchange.Current() + kExchangeHeaderSize,
                                 exchange.Current() + exchange.Position());
    EXPECT_EQ(written, TBytes().U8(0xEE).Str(text).U8(0xEE).b) << n << " bytes";
  }
}

TEST(ExchangeBytes, FormatCodeBytesAreDroppedFromPlainText) {
  EXPECT_EQ(PlainFieldText("a\x01"
                           "B\x02x\x04"
                           "b\x03"),
            "aBxb");
  EXPECT_EQ(PlainFieldText("{\\rtf1 x}"), "{\\rtf1 x}");
}

TEST(ExchangeBytes, DamagedAnswersAreRefused) {
  TLumoExchange exchange(DataTransport(), false);
  TBytes bytes;
  bytes.I32(0).I32(0).I32(1).I32(1).I32(1000000);  // a key whose length leaves the buffer
  std::memcpy(exchange.Base(), bytes.b.data(), bytes.b.size());
  exchange.OpenAnswer();
  EXPECT_THROW(ReadColumnList(exchange), ELumoException);
  TBytes overflow;
  overflow.I32(0).I32(7);
  std::memcpy(exchange.Base(), overflow.b.data(), overflow.b.size());
  EXPECT_THROW(exchange.OpenAnswer(), ELumoException);
  std::memset(exchange.Base(), 0, 64);
}

TEST(ExchangeBytes, WritersCheckColumnsAndTypes) {
  TLmCustomConnection connection(nullptr);
  connection.SetName("W");
  connection.OnGetCols = [](TLmCustomConnection& c) {
    c.DefineColumn("a", TKWDataType::dtString, 0, "", "");
    c.DefineColumn("b", TKWDataType::dtString, 0, "", "");
    c.DefineColumn("c", TKWDataType::dtString, 0, "", "");
  };
  connection.OnGetRow = [](TLmCustomConnection& c) { c.PutInteger("", 1); };
  TLumoDataConnection link;
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  ASSERT_TRUE(system.Connect("W", link));
  system.Request(drOpen, link);
  system.Request(drColumns, link);
  try {
    system.Request(drFirst, link);
    FAIL();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "Attempt to write different data type than defined (Column 1/3).");
  }
  connection.OnGetRow = [](TLmCustomConnection& c) {
    for (int i = 0; i < 4; ++i) c.PutString("", "v");
  };
  try {
    system.Request(drFirst, link);
    FAIL();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "Attempt to write more fields than defined.");
  }
  system.Disconnect(link);
}

// ---- Field expressions ------------------------------------------------------------------------

struct TExpressionCase {
  const char* expression;
  std::string expected;
};

class Expressions : public ::testing::TestWithParam<TExpressionCase> {};

TEST_P(Expressions, Evaluate) {
  TDataFixture f(MakeSmallTable());
  f.AddField<TLumoStringField>("name");
  f.AddField<TLumoStringField>("note");
  f.AddField<TLumoIntegerField>("id");
  f.project->SetParam("Title", "Sales");
  f.project->SetParam("Empty", "");
  f.view->First();
  f.view->Next();  // Bob, whose note is null
  EXPECT_EQ(EvaluateFieldExpression(f.view, f.view, GetParam().expression), GetParam().expected)
      << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Items, Expressions,
    ::testing::Values(TExpressionCase{"name", "Bob"}, TExpressionCase{"name + id", "Bob2"},
                      TExpressionCase{"name & id", "Bob 2"}, TExpressionCase{"note & name", "Bob"},
                      TExpressionCase{"'No. ' + id;", "No. 2"},
                      TExpressionCase{"\"say \"\"hi\"\"\" & name", "say \"hi\" Bob"},
                      TExpressionCase{"SalesView.name + '!'", "Bob!"},
                      TExpressionCase{"PARAM.Title", "Sales"},
                      TExpressionCase{"Param.Empty('none' + id) + '.'", "none2."},
                      TExpressionCase{"Param.Title('none') & name", "Sales Bob"},
                      TExpressionCase{"missing", "(invalid)"},
                      TExpressionCase{"Nowhere.name", "(invalid)"},
                      TExpressionCase{"REPORT.NoSuchItem", "(invalid)"}));

TEST(ExpressionsInARun, ReportItemsReadTheRunningCanvas) {
  TDataFixture f(MakeSmallTable());
  testing::TRecordingCanvas canvas(nullptr, kOutputSnapshot);
  canvas.Start();
  f.project->SetOutputCanvas(&canvas);
  EXPECT_EQ(EvaluateFieldExpression(f.view, f.view, "'Page ' + Report.CurrentPage"), "Page 1");
  EXPECT_EQ(EvaluateFieldExpression(f.view, f.view, "REPORT.TotalPages"), "\xFD$KWCM10");
  f.project->SetOutputCanvas(nullptr);
  canvas.Finish();
}

}  // namespace
}  // namespace lumo::test
