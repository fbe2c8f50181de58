// Field values and display rules of every field class, read through a direct data view from
// a connection that writes one row with the value writers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DataFixture.h"

// GCC 12 at -O2 reports the std::function members of the static case table below as maybe
// uninitialised during static initialisation (a known false positive of that release).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lumo::test {
namespace {

// A connection of one row: one column of the given type, its value written by put.
struct TOneValue {
  TKWDataType type;
  std::function<void(TLmCustomConnection&)> put;
};

class TOneRowConnection : public TLmCustomConnection {
 public:
  explicit TOneRowConnection(TOneValue value) : TLmCustomConnection(nullptr), value_(value) {
    SetName("One");
  }
  void GetCols() override { DefineColumn("v", value_.type, 0, "", ""); }
  void GetRow() override { value_.put(*this); }

 private:
  TOneValue value_;
};

struct TFieldCase {
  const char* label;
  TOneValue value;
  std::function<TLumoDataField*(TLumoDataView*)> make;
  std::function<void(TLumoDataField&)> setup;
  std::string expected;
};

template <class F>
std::function<TLumoDataField*(TLumoDataView*)> Make() {
  return [](TLumoDataView* view) -> TLumoDataField* {
    auto* field = new F(view);
    field->SetFieldName("v");
    field->SetParent(view);
    return field;
  };
}

void None(TLumoDataField&) {}
std::function<void(TLumoDataField&)> Format(const char* format) {
  return [format](TLumoDataField& f) {
    dynamic_cast<TLumoFormattedField&>(f).SetDisplayFormat(format);
  };
}
std::function<void(TLumoDataField&)> Null(const char* text) {
  return [text](TLumoDataField& f) { f.SetNullText(text); };
}
std::function<void(TLumoDataField&)> Texts(const char* yes, const char* no) {
  return [yes, no](TLumoDataField& f) {
    auto& b = dynamic_cast<TLumoBooleanField&>(f);
    b.SetTextTrue(yes);
    b.SetTextFalse(no);
  };
}

using C = TLmCustomConnection;
const TDateTime kMoment = EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 0, 0);

const TFieldCase kCases[] = {
    {"string",
     {TKWDataType::dtString, [](C& c) { c.PutString("", "Ann"); }},
     Make<TLumoStringField>(),
     None,
     "Ann"},
    {"string display text",
     {TKWDataType::dtString, [](C& c) { c.PutString("ANN", "Ann"); }},
     Make<TLumoStringField>(),
     None,
     "ANN"},
    {"string null",
     {TKWDataType::dtString, [](C& c) { c.PutNull(); }},
     Make<TLumoStringField>(),
     Null("-"),
     "-"},
    {"integer",
     {TKWDataType::dtInteger, [](C& c) { c.PutInteger("", 42); }},
     Make<TLumoIntegerField>(),
     None,
     "42"},
    {"integer format",
     {TKWDataType::dtInteger, [](C& c) { c.PutInteger("", 1234); }},
     Make<TLumoIntegerField>(),
     Format("#,##0"),
     "1,234"},
    {"integer display text",
     {TKWDataType::dtInteger, [](C& c) { c.PutInteger("42.00", 42); }},
     Make<TLumoIntegerField>(),
     None,
     "42.00"},
    {"integer null",
     {TKWDataType::dtInteger, [](C& c) { c.PutNull(); }},
     Make<TLumoIntegerField>(),
     Null("n/a"),
     "n/a"},
    {"int64",
     {TKWDataType::dtInt64, [](C& c) { c.PutInt64("", 5000000000LL); }},
     Make<TLumoInt64Field>(),
     None,
     "5000000000"},
    {"boolean texts",
     {TKWDataType::dtBoolean, [](C& c) { c.PutBoolean("", true); }},
     Make<TLumoBooleanField>(),
     Texts("Yes", "No"),
     "Yes"},
    {"boolean false plain",
     {TKWDataType::dtBoolean, [](C& c) { c.PutBoolean("", false); }},
     Make<TLumoBooleanField>(),
     None,
     "False"},
    {"boolean display text",
     {TKWDataType::dtBoolean, [](C& c) { c.PutBoolean("T", true); }},
     Make<TLumoBooleanField>(),
     None,
     "T"},
    {"boolean null",
     {TKWDataType::dtBoolean, [](C& c) { c.PutNull(); }},
     Make<TLumoBooleanField>(),
     Null("?"),
     "?"},
    {"float",
     {TKWDataType::dtFloat, [](C& c) { c.PutFloat("", 2.5); }},
     Make<TLumoFloatField>(),
     None,
     "2.5"},
    {"float format",
     {TKWDataType::dtFloat, [](C& c) { c.PutFloat("", 2.5); }},
     Make<TLumoFloatField>(),
     Format("0.00"),
     "2.50"},
    {"currency",
     {TKWDataType::dtCurrency, [](C& c) { c.PutCurrency("", TCurrency::FromScaled(125000)); }},
     Make<TLumoCurrencyField>(),
     None,
     "12.5"},
    {"bcd format",
     {TKWDataType::dtBCD, [](C& c) { c.PutBCD("", TCurrency::FromScaled(30000)); }},
     Make<TLumoBCDField>(),
     Format("0.00"),
     "3.00"},
    {"date-time",
     {TKWDataType::dtDateTime, [](C& c) { c.PutDateTime("", kMoment); }},
     Make<TLumoDateTimeField>(),
     None,
     "3/5/2024 2:30:00 PM"},
    {"date-time format",
     {TKWDataType::dtDateTime, [](C& c) { c.PutDateTime("", kMoment); }},
     Make<TLumoDateTimeField>(),
     Format("yyyy-mm-dd hh:nn"),
     "2024-03-05 14:30"},
    {"date",
     {TKWDataType::dtDate, [](C& c) { c.PutDateTime("", kMoment); }},
     Make<TLumoDateField>(),
     None,
     "3/5/2024"},
    {"date format",
     {TKWDataType::dtDate, [](C& c) { c.PutDateTime("", kMoment); }},
     Make<TLumoDateField>(),
     Format("yyyy-mm-dd hh:nn"),
     "2024-03-05 00:00"},
    {"time",
     {TKWDataType::dtTime, [](C& c) { c.PutDateTime("", kMoment); }},
     Make<TLumoTimeField>(),
     None,
     "2:30:00 PM"},
    {"blob",
     {TKWDataType::dtBlob, [](C& c) { c.PutBlob("abc", 3); }},
     Make<TLumoBlobField>(),
     None,
     "abc"},
    {"memo",
     {TKWDataType::dtMemo, [](C& c) { c.PutBlob("line", 4); }},
     Make<TLumoMemoField>(),
     None,
     "line"},
    {"graphic empty",
     {TKWDataType::dtGraphic, [](C& c) { c.PutBlob("", 0); }},
     Make<TLumoGraphicField>(),
     None,
     "(Graphic)"},
};

class FieldText : public ::testing::TestWithParam<TFieldCase> {};

TEST_P(FieldText, AsStringFollowsTheDisplayRules) {
  const TFieldCase& c = GetParam();
  TOneRowConnection connection(c.value);
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetName("V");
  view->SetParent(&project);
  view->SetConnectionName("One");
  TLumoDataField* field = c.make(view);
  c.setup(*field);
  view->First();
  ASSERT_FALSE(view->Eof());
  EXPECT_EQ(field->AsString(), c.expected) << c.label;
  view->AfterReport();
}

INSTANTIATE_TEST_SUITE_P(EveryClass, FieldText, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.label;
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// The text of a string field on a one-column row holding value with display text display.
std::string StringFieldText(const std::string& display, const std::string& value) {
  TOneRowConnection connection({TKWDataType::dtString, [&](C& c) { c.PutString(display, value); }});
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetParent(&project);
  view->SetConnectionName("One");
  TLumoDataField* field = Make<TLumoStringField>()(view);
  view->First();
  std::string text = field->AsString();
  view->AfterReport();
  return text;
}

// Texts of every length around the short-string limit, as the value and as its display
// text. A value alone in its row ends a few bytes before the row's end: the shortest ones
// have fewer than a short string's bytes behind their start, the longer ones more.
TEST(FieldValues, StringTextsOfEveryLength) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (size_t length = 0; length <= 20; ++length) {
    const std::string text = letters.substr(0, length);
    EXPECT_EQ(StringFieldText("", text), text) << length;
    EXPECT_EQ(StringFieldText(text, "value"), length > 0 ? text : "value") << length;
  }
}

// A connection of one row of several columns, each written by its own writer.
class TColumnsRowConnection : public TLmCustomConnection {
 public:
  explicit TColumnsRowConnection(std::vector<TOneValue> columns)
      : TLmCustomConnection(nullptr), columns_(std::move(columns)) {
    SetName("Columns");
  }
  void GetCols() override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      DefineColumn("c" + std::to_string(i), columns_[i].type, 0, "", "");
    }
  }
  void GetRow() override {
    for (const TOneValue& column : columns_) column.put(*this);
  }

 private:
  std::vector<TOneValue> columns_;
};

// Every field reads the display text of its own column: columns with and without one side
// by side, so that a text taken from a neighbour's slot shows.
TEST(FieldValues, DisplayTextsOfNeighbouringColumns) {
  struct TColumn {
    TOneValue value;
    std::function<TLumoDataField*(TLumoDataView*)> make;
    std::string expected;
  };
  const TDateTime day = EncodeDate(2024, 3, 5);
  const std::vector<TColumn> columns = {
      {{TKWDataType::dtInteger, [](C& c) { c.PutInteger("", 7); }}, Make<TLumoIntegerField>(), "7"},
      {{TKWDataType::dtFloat, [](C& c) { c.PutFloat("2,50", 2.5); }},
       Make<TLumoFloatField>(),
       "2,50"},
      {{TKWDataType::dtDate, [&](C& c) { c.PutDateTime("", day); }},
       Make<TLumoDateField>(),
       "3/5/2024"},
      {{TKWDataType::dtDate, [&](C& c) { c.PutDateTime("05.03.2024", day); }},
       Make<TLumoDateField>(),
       "05.03.2024"},
      {{TKWDataType::dtFloat, [](C& c) { c.PutFloat("", 0.25); }}, Make<TLumoFloatField>(), "0.25"},
      {{TKWDataType::dtInteger, [](C& c) { c.PutInteger("seven", 7); }},
       Make<TLumoIntegerField>(),
       "seven"},
      {{TKWDataType::dtDateTime, [&](C& c) { c.PutDateTime("today", day); }},
       Make<TLumoDateTimeField>(),
       "today"},
      {{TKWDataType::dtString, [](C& c) { c.PutString("", "plain"); }},
       Make<TLumoStringField>(),
       "plain"},
  };
  std::vector<TOneValue> values;
  for (const TColumn& column : columns) values.push_back(column.value);
  TColumnsRowConnection connection(values);
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetParent(&project);
  view->SetConnectionName("Columns");
  std::vector<TLumoDataField*> fields;
  for (size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(columns[i].make(view));
    fields.back()->SetFieldName("c" + std::to_string(i));
  }
  view->First();
  ASSERT_FALSE(view->Eof());
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(fields[i]->AsString(), columns[i].expected) << "column " << i;
  }
  view->AfterReport();
}

// Typed getters and the derived getters of each class, on the small table's first row.
TEST(FieldValues, TypedAndDerivedGetters) {
  TDataFixture f(MakeSmallTable());
  auto* id = f.AddField<TLumoIntegerField>("id");
  auto* amount = f.AddField<TLumoFloatField>("amount");
  auto* day = f.AddField<TLumoDateField>("day");
  auto* note = f.AddField<TLumoStringField>("note");
  f.view->First();
  EXPECT_EQ(id->AsInteger(), 1);
  EXPECT_EQ(id->AsCurrency().Scaled(), 10000);
  EXPECT_DOUBLE_EQ(amount->AsFloat(), 2.5);
  EXPECT_EQ(amount->AsInteger(), 2);
  EXPECT_EQ(amount->AsCurrency().Scaled(), 25000);
  EXPECT_DOUBLE_EQ(day->AsDate(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(day->AsTime(), 0);
  // Sizes: fixed by type; a string's is the length of its text, not its chunk kind.
  EXPECT_EQ(id->DataSize(), 4);
  EXPECT_EQ(amount->DataSize(), 10);
  EXPECT_EQ(note->DataSize(), 5);
  EXPECT_EQ(note->AsBlob(), "first");
  f.view->Next();
  EXPECT_TRUE(note->IsNull());
  EXPECT_EQ(note->DataSize(), 0);
  EXPECT_TRUE(note->AsBlob().empty());
}

TEST(FieldValues, NullBooleanIsTrueOnlyWhenNullTextIsTextTrue) {
  for (const auto& [null_text, expected] :
       std::vector<std::pair<std::string, bool>>{{"Yes", true}, {"yes", false}, {"", false}}) {
    TOneRowConnection connection({TKWDataType::dtBoolean, [](C& c) { c.PutNull(); }});
    TLumoProjectManager project(nullptr);
    auto* view = new TLumoDataView(&project);
    view->SetParent(&project);
    view->SetConnectionName("One");
    auto* field = new TLumoBooleanField(view);
    field->SetFieldName("v");
    field->SetParent(view);
    field->SetTextTrue("Yes");
    field->SetNullText(null_text);
    view->First();
    EXPECT_EQ(field->AsBoolean(), expected) << null_text;
    EXPECT_EQ(field->AsString(), null_text);
    view->AfterReport();
  }
}

TEST(FieldValues, ProviderWithoutRowsGivesNullFields) {
  auto set = std::make_unique<TLumoMemoryDataSet>();
  set->AddField({"name", "", TFieldType::ftString, 10});
  TDataFixture f(std::move(set));
  auto* name = f.AddField<TLumoStringField>("name");
  name->SetNullText("(none)");
  f.view->First();
  EXPECT_TRUE(f.view->Eof());
  EXPECT_TRUE(name->IsNull());
  EXPECT_EQ(name->AsString(), "(none)");
}

// A field whose declared type differs from its column's stops the open with a message
// naming the view, the field and both types (instead of every field reading nothing).
TEST(FieldValues, TypeMismatchIsReported) {
  TDataFixture f(MakeSmallTable());
  f.AddField<TLumoStringField>("name");
  f.AddField<TLumoIntegerField>("amount");
  try {
    f.view->First();
    FAIL() << "no error";
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(),
                 "Field SalesView:amount.  Datatype expected: dtInteger  Datatype found: dtFloat");
  }
}

TEST(FieldValues, ReadersRefuseDamagedRows) {
  TLumoDataRow row;
  row.Resize(12);
  int32_t offsets[3] = {8, 0, 1};  // a string at 8 whose chunk announces more than is there
  std::memcpy(row.Data(), offsets, sizeof offsets);
  EXPECT_EQ(row.ValueOffset(0), 8);
  EXPECT_EQ(row.ValueOffset(1), -1);  // beyond the offset table
  EXPECT_THROW(row.ReadString(8), ELumoException);
}

}  // namespace
}  // namespace lumo::test
