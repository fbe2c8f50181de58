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

// A row whose columns are all hidden is the end-of-data byte and an empty block.
TEST(ExchangeBytes, RowOfHiddenColumnsHasAnEmptyBlock) {
  TTwoColumns t;
  t.connection.FieldAliasList()->Add("id=");
  t.connection.FieldAliasList()->Add("name=");
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  ASSERT_TRUE(system.Request(drOpen, t.link));
  ASSERT_TRUE(system.Request(drColumns, t.link));
  EXPECT_EQ(t.Answer(), TBytes().I32(12).I32(0).I32(0).b);
  ASSERT_TRUE(system.Request(drFirst, t.link));
  EXPECT_EQ(t.Answer(), TBytes().I32(13).I32(0).U8(0).I32(0).b);
}

TEST(ExchangeBytes, OverwritesOutsideTheBufferAreRefused) {
  TLumoExchange exchange(DataTransport(), true);
  const int32_t size = exchange.CurrentSize();
  for (const int32_t offset : {-1, -4, INT32_MIN, size - 3, size, INT32_MAX}) {
    EXPECT_THROW(exchange.PokeInt32(offset, 1), ELumoException) << offset;
  }
  for (const int32_t offset : {0, 8, size - 4}) {
    exchange.PokeInt32(offset, 0x01020304);
    int32_t stored = 0;
    std::memcpy(&stored, exchange.Current() + offset, 4);
    EXPECT_EQ(stored, 0x01020304) << offset;
  }
}

// Blocks of every size around the word-wide copies and zeroing, each between guard bytes.
TEST(ExchangeBytes, BlocksOfEveryShortSizeAreCopiedAndZeroedWhole) {
  constexpr size_t kGuard = 8;
  for (size_t n = 0; n <= 300; ++n) {
    std::vector<uint8_t> from(n);
    for (size_t i = 0; i < n; ++i) from[i] = static_cast<uint8_t>(i * 7 + n);
    std::vector<uint8_t> copied(n + 2 * kGuard, 0xEE);
    TLumoExchange::CopyBlock(copied.data() + kGuard, from.data(), n);
    std::vector<uint8_t> expected(n + 2 * kGuard, 0xEE);
    std::copy(from.begin(), from.end(), expected.begin() + kGuard);
    EXPECT_EQ(copied, expected) << n << " bytes copied";
    std::vector<uint8_t> zeroed(n + 2 * kGuard, 0xEE);
    TLumoExchange::ZeroBytes(zeroed.data() + kGuard, n);
    std::fill(expected.begin() + kGuard, expected.end() - kGuard, 0);
    EXPECT_EQ(zeroed, expected) << n << " bytes zeroed";
  }
}

// A data set that gained a field after its columns were defined has more values than
// columns: the row is refused, not cut short.
TEST(ExchangeBytes, FieldsBeyondTheDefinedColumnsAreRefused) {
  struct TUncloned : TLumoMemoryDataSet {
    std::unique_ptr<TLumoDataSet> Clone() const override { return nullptr; }
  };
  TUncloned set;
  set.AddField({"id", "", TFieldType::ftInteger, 4});
  set.AddRow({TLumoCell::OfWhole(7)});
  TLmDataSetConnection connection(nullptr);
  connection.SetName("Grown");
  connection.SetDataSet(&set);
  TLumoDataConnection link;
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  ASSERT_TRUE(system.Connect("Grown", link));
  ASSERT_TRUE(system.Request(drOpen, link));
  ASSERT_TRUE(system.Request(drColumns, link));
  set.AddField({"late", "", TFieldType::ftInteger, 4});
  try {
    system.Request(drFirst, link);
    ADD_FAILURE() << "no error";
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "Attempt to write more fields than defined.");
  }
  system.Request(drRestore, link);
  system.Disconnect(link);
}

// A memory data set whose fields may change type after the columns were defined, with a
// display text for its floats when asked for them.
struct TReshapedSet : TLumoMemoryDataSet {
  bool display_texts = false;
  std::unique_ptr<TLumoDataSet> Clone() const override { return nullptr; }
  bool HasDisplayTexts() const override { return display_texts; }
  std::string DisplayText(int field) const override {
    if (!display_texts || Fields()[static_cast<size_t>(field)].DataType != TFieldType::ftFloat) {
      return "";
    }
    return "about " + AsString(field);
  }
  void SetFieldType(size_t field, TFieldType type) { MutableFields()[field].DataType = type; }
};

// The link to a connection over a TReshapedSet, with the requests of these tests.
struct TReshapedLink {
  TReshapedSet set;
  TLmDataSetConnection connection{nullptr};
  TLumoDataConnection link;
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  explicit TReshapedLink(const char* name) {
    connection.SetName(name);
    connection.SetDataSet(&set);
  }
  ~TReshapedLink() {
    system.Request(drRestore, link);
    system.Disconnect(link);
  }
  void Open() {
    ASSERT_TRUE(system.Connect(connection.Name(), link));
    ASSERT_TRUE(system.Request(drOpen, link));
    ASSERT_TRUE(system.Request(drColumns, link));
  }
  // Only the rows whose integer field "id" is id (0: every row).
  void FilterById(int32_t id) {
    TLumoExchange& buffer = system.Buffer();
    buffer.Reset();
    buffer.WriteInt32(drFilter);
    if (id != 0) {
      buffer.WriteString("id");
      buffer.WriteString("=");
      buffer.WriteString(std::to_string(id));
      buffer.WriteInt32(static_cast<int32_t>(TKWDataType::dtInteger));
      buffer.WriteInt32(id);
    }
    buffer.WriteString("");
    ASSERT_TRUE(system.Request(drCaller, link));
  }
  std::vector<uint8_t> Answer() {
    uint8_t* base = system.Buffer().Base();
    int32_t used = 0;
    std::memcpy(&used, base, 4);
    return {base, base + used};
  }
};

// Rows of every value kind, nulls and a hidden column: written without a filter test each
// row's bytes are those it has when a filter lets it through.
TEST(ExchangeBytes, DataSetRowsAreTheSameWithAndWithoutAFilterTest) {
  for (const bool display_texts : {false, true}) {
    TReshapedLink t("Kinds");
    t.set.display_texts = display_texts;
    t.connection.FieldAliasList()->Add("hidden=");
    const std::vector<TLumoFieldDef> fields = {
        {"id", "", TFieldType::ftInteger, 4},    {"name", "", TFieldType::ftString, 0},
        {"hidden", "", TFieldType::ftString, 0}, {"price", "", TFieldType::ftFloat, 8},
        {"day", "", TFieldType::ftDate, 8},      {"flag", "", TFieldType::ftBoolean, 1},
        {"cash", "", TFieldType::ftCurrency, 8}, {"big", "", TFieldType::ftLargeint, 8},
        {"data", "", TFieldType::ftBlob, 0},     {"memo", "", TFieldType::ftMemo, 0},
        {"amount", "", TFieldType::ftBCD, 8},    {"at", "", TFieldType::ftDateTime, 8}};
    for (const TLumoFieldDef& field : fields) t.set.AddField(field);
    const TLumoCell null;
    const std::string long_text(40, 'x');
    t.set.AddRow({TLumoCell::OfWhole(1), TLumoCell::Of("Al"), TLumoCell::Of("h"),
                  TLumoCell::OfReal(2.5), TLumoCell::OfReal(45000), TLumoCell::OfWhole(1),
                  TLumoCell::OfWhole(12345), TLumoCell::OfWhole(int64_t{1} << 40),
                  TLumoCell::Of("blob"), TLumoCell::Of("memo"), TLumoCell::OfWhole(5),
                  TLumoCell::OfReal(45000.25)});
    t.set.AddRow(
        {TLumoCell::OfWhole(2), null, null, null, null, null, null, null, null, null, null, null});
    t.set.AddRow({TLumoCell::OfWhole(3), TLumoCell::Of(long_text), null, TLumoCell::OfReal(-1),
                  null, TLumoCell::OfWhole(0), TLumoCell::OfWhole(-7), TLumoCell::OfWhole(-1),
                  TLumoCell::Of(""), TLumoCell::Of(long_text), null, TLumoCell::OfReal(0)});
    t.Open();
    std::vector<std::vector<uint8_t>> plain;
    ASSERT_TRUE(t.system.Request(drFirst, t.link));
    for (int i = 0; i < 3; ++i) {
      plain.push_back(t.Answer());
      ASSERT_TRUE(t.system.Request(drNext, t.link));
    }
    EXPECT_EQ(t.system.Buffer().ReadByte(), 1) << "end of data";
    for (int32_t id = 1; id <= 3; ++id) {
      t.FilterById(id);
      ASSERT_TRUE(t.system.Request(drFirst, t.link));
      EXPECT_EQ(t.Answer(), plain[static_cast<size_t>(id - 1)])
          << "row " << id << (display_texts ? " with display texts" : "");
    }
  }
}

// A field whose type changed after the columns were defined is refused, naming its column,
// with or without a filter test.
TEST(ExchangeBytes, DataSetValuesOfAnotherTypeAreRefused) {
  for (const bool filtered : {false, true}) {
    TReshapedLink t("Reshaped");
    t.set.AddField({"id", "", TFieldType::ftInteger, 4});
    t.set.AddField({"name", "", TFieldType::ftString, 0});
    t.set.AddField({"price", "", TFieldType::ftFloat, 8});
    t.set.AddRow({TLumoCell::OfWhole(1), TLumoCell::Of("Al"), TLumoCell::OfReal(2)});
    t.Open();
    if (filtered) t.FilterById(1);
    t.set.SetFieldType(2, TFieldType::ftInteger);
    try {
      t.system.Request(drFirst, t.link);
      ADD_FAILURE() << "no error" << (filtered ? " with a filter" : "");
    } catch (const EKwentor& e) {
      EXPECT_STREQ(e.what(), "Attempt to write different data type than defined (Column 3/3).");
    }
  }
}

// ---- Row blocks ---------------------------------------------------------------------------------

TLumoDataRow RowOf(const std::vector<uint8_t>& bytes) {
  TLumoDataRow row;
  row.Assign(bytes.data(), static_cast<int32_t>(bytes.size()));
  return row;
}

struct TTextCase {
  const char* label;
  std::vector<uint8_t> block;
  int64_t offset;
  const char* expected;  // nullptr: the block is damaged
};

// The usual one-chunk string is read in place; every other chain, and every damage, as the
// chunk format says.
TEST(RowBlocks, StringsAreReadAsTheirChunkChainsSay) {
  const std::string ab = "ab";
  const TTextCase cases[] = {
      {"one chunk", TBytes().Str("abc").b, 0, "abc"},
      {"empty text", TBytes().Str("").b, 0, ""},
      {"after other bytes", TBytes().I32(5).Str("xy").b, 4, "xy"},
      {"other kind skipped",
       TBytes().I32(2).I32(3).U8('x').U8('y').U8('z').I32(1).I32(2).U8('a').U8('b').I32(0).b, 0,
       "ab"},
      {"last text wins", TBytes().I32(1).I32(1).U8('a').I32(1).I32(1).U8('b').I32(0).b, 0, "b"},
      {"other kind after the text", TBytes().I32(1).I32(1).U8('a').I32(3).I32(0).I32(0).b, 0, "a"},
      {"no closing kind", TBytes().I32(1).I32(2).U8('a').U8('b').b, 0, nullptr},
      {"closing kind cut", TBytes().I32(1).I32(2).U8('a').U8('b').U8(0).U8(0).b, 0, nullptr},
      {"length beyond the block", TBytes().I32(1).I32(100).I32(0).b, 0, nullptr},
      // The length points back at a zero: a chain that would end inside its own head.
      {"negative length", TBytes().I32(0).I32(1).I32(-12).I32(0).b, 4, nullptr},
      {"negative offset", TBytes().Str("abc").b, -1, nullptr},
      {"offset in the last bytes", TBytes().Str("abc").b, 12, nullptr},
      {"offset at the end", TBytes().Str("abc").b, 15, nullptr},
  };
  for (const TTextCase& c : cases) {
    const TLumoDataRow row = RowOf(c.block);
    if (c.expected) {
      EXPECT_EQ(row.TextAt(c.offset), c.expected) << c.label;
      EXPECT_EQ(row.ReadString(c.offset), c.expected) << c.label;
    } else {
      EXPECT_THROW(row.TextAt(c.offset), ELumoException) << c.label;
    }
  }
}

// One row takes blocks of changing sizes: each holds exactly what it was given, a new
// block of zeros holds zeros, and a block given away leaves its row empty.
TEST(RowBlocks, BlocksKeepTheirBytesAsTheyGrowAndShrink) {
  TLumoDataRow row;
  for (const int32_t n : {0, 5, 130, 20, 131, 400, 0, 64, 1000}) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + n);
    row.Assign(bytes.data(), n);
    ASSERT_EQ(row.Size(), n);
    EXPECT_EQ(row.HasBlock(), n > 0);
    EXPECT_EQ(std::vector<uint8_t>(row.Data(), row.Data() + n), bytes) << n;
    row.Resize(n / 2);
    EXPECT_EQ(std::vector<uint8_t>(row.Data(), row.Data() + n / 2),
              std::vector<uint8_t>(static_cast<size_t>(n / 2), 0))
        << n;
  }
  const std::vector<uint8_t> bytes = TBytes().I32(8).I32(0).Str("moved").b;
  row.Assign(bytes.data(), static_cast<int32_t>(bytes.size()));
  TLumoDataRow dest;
  row.MoveBlockTo(dest);
  EXPECT_FALSE(row.HasBlock());
  EXPECT_EQ(row.ValueOffset(0), -1);
  EXPECT_EQ(dest.Size(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(dest.ReadString(dest.ValueOffset(0)), "moved");
  dest.Clear();
  EXPECT_FALSE(dest.HasBlock());
  EXPECT_EQ(dest.ValueOffset(0), -1);
}

// Rows of every size around the word-wide copies reach the view's current row whole, one
// after the other in one block that grows and shrinks, and in the rows a band records.
TEST(RowBlocks, RowsOfEverySizeReachTheView) {
  const size_t lengths[] = {0, 1, 7, 8, 16, 17, 30, 31, 47, 48, 100, 111, 112, 113, 200, 3, 1000};
  auto set = std::make_unique<TLumoMemoryDataSet>();
  set->AddField({"text", "", TFieldType::ftString, 0});
  std::vector<std::string> texts;
  for (const size_t n : lengths) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i + n) % 26);
    texts.push_back(text);
    set->AddRow({TLumoCell::Of(text)});
  }
  TDataFixture f(std::move(set), "Sizes");
  auto* text = f.AddField<TLumoStringField>("text");
  f.view->First();
  for (const std::string& expected : texts) {
    ASSERT_FALSE(f.view->Eof());
    EXPECT_EQ(text->AsString(), expected) << expected.size() << " bytes";
    f.view->Next();
  }
  EXPECT_TRUE(f.view->Eof());
  f.view->First();
  f.view->SaveState();
  for (size_t i = 1; i < texts.size(); ++i) f.view->Next();  // all but the end recorded
  f.view->RestoreState();
  for (const std::string& expected : texts) {
    EXPECT_EQ(text->AsString(), expected) << expected.size() << " bytes, replayed";
    f.view->Next();
  }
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
