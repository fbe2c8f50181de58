// The real sources: the same small table in SQLite, CSV and PostgreSQL gives the same
// columns, rows, nulls and texts through a data view; each source's own faults (queries
// that write, several statements, bad files) are refused with a message and leave the
// database as it was.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>

#include "DataFixture.h"
#include "data/LmCsv.h"
#include "data/LmDataField.h"
#include "data/LmPostgres.h"
#include "data/LmSqlite.h"
#include "platform/SysUtils.h"
#include "support/PostgresServer.h"

namespace lumo::test {
namespace {

// The one %s takes the type name of the amount column, so each database can be given its own
// spelling of a floating type. A further percent sign in the text would be read by snprintf as
// another conversion. The rows are chosen for their edges: a whole number in a float column, a
// negative amount, a null day, a null note, and a note holding a single quote, a semicolon and
// double quotes. kCsv and kExpected hold the same rows, so a change here must be made there too.
const char* kCreate =
    "CREATE TABLE sales (id INTEGER, amount %s, name TEXT, day DATE, note TEXT);"
    "INSERT INTO sales VALUES (1, 2.5, 'Ann', '2024-03-05', 'first');"
    "INSERT INTO sales VALUES (2, 10, 'Bob', '2024-03-06', NULL);"
    "INSERT INTO sales VALUES (3, -1.25, 'Cy', NULL, 'it''s; \"quoted\"');";

// Fills the type name into kCreate. snprintf cuts what does not fit, so the finished script has to
// stay below 1024 characters or the last INSERT would reach the database incomplete.
std::string CreateSql(const char* float_type) {
  char text[1024];
  std::snprintf(text, sizeof text, kCreate, float_type);
  return text;
}

// The rows of kCreate as CSV. An unquoted empty field stands for the null, and the last note is
// quoted because it holds quotes itself, each of them doubled. The lines end in CR LF, so the
// comparison with the databases also covers that line end.
const char* kCsv =
    "id,amount,name,day,note\r\n"
    "1,2.5,Ann,2024-03-05,first\r\n"
    "2,10,Bob,2024-03-06,\r\n"
    "3,-1.25,Cy,,\"it's; \"\"quoted\"\"\"\r\n";

// Builds a database file with plain SQLite calls and closes it again, so the class under test
// opens a finished file through a connection of its own.
std::string MakeSqliteFile(const std::string& name, const std::string& sql) {
  const std::string path = TempPath(name);
  // A file left by an earlier run would still hold its tables, and CREATE TABLE would then fail.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << error;
  // The message is allocated by SQLite and has to go back through its own free; on success the
  // pointer is null, which sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
  return path;
}

// Takes the text as raw bytes, so a case can hold a lone 0xE9, a byte order mark or mixed line
// ends. The same name gives the same path again: loops that use one fixed name replace the file on
// each round, after the previous round's reader has gone out of scope.
std::string MakeCsvFile(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

// Column names and types, then each row as id|amount|name|day|note.
std::string Describe(std::unique_ptr<TLumoDataSet> set) {
  // The fixture takes over the data set; from here on it is read only through the view and its
  // fields.
  TDataFixture f(std::move(set));
  std::vector<TLumoDataFieldInfo> infos;
  f.view->GetFieldInfos(infos);
  std::string text;
  // The blank after each type also follows the last one, which is why the first line of kExpected
  // ends in a blank before its line end.
  for (const auto& info : infos) text += info.Name + ":" + DataTypeName(info.DataType) + " ";
  text += "\n";
  auto* id = f.AddField<TLumoIntegerField>("id");
  auto* amount = f.AddField<TLumoFloatField>("amount");
  auto* name = f.AddField<TLumoStringField>("name");
  auto* day = f.AddField<TLumoDateField>("day");
  auto* note = f.AddField<TLumoStringField>("note");
  for (TLumoDataField* field : std::vector<TLumoDataField*>{id, amount, name, day, note}) {
    // With a mark of its own a null can be told from an empty text, which would otherwise both
    // print as nothing between the bars.
    field->SetNullText("-");
  }
  for (f.view->First(); !f.view->Eof(); f.view->Next()) {
    text += id->AsString() + "|" + amount->AsString() + "|" + name->AsString() + "|" +
            day->AsString() + "|" + note->AsString() + "\n";
  }
  return text;
}

// What Describe has to return for each source. It also fixes the display forms: 10 in a float
// column prints without decimals, 2024-03-05 prints as 3/5/2024, and the nulls of rows 2 and 3
// print as "-".
const std::string kExpected =
    "id:dtInteger amount:dtFloat name:dtString day:dtDate note:dtString \n"
    "1|2.5|Ann|3/5/2024|first\n"
    "2|10|Bob|3/6/2024|-\n"
    "3|-1.25|Cy|-|it's; \"quoted\"\n";

// Every record of a reader as "line:field|field" lines, a quoted field marked with "^" and a
// record holding bytes above 0x7F with "*".
std::string SplitText(TCsvReader& reader) {
  std::string text;
  TCsvRecord record;
  while (reader.Next(record)) {
    text += std::to_string(record.Line) + (record.Ascii ? ":" : "*:");
    for (size_t i = 0; i < record.Fields.size(); ++i) {
      if (i > 0) text += '|';
      if (record.Quoted[i]) text += '^';
      text += record.Fields[i];
    }
    text += '\n';
  }
  return text;
}

TEST(Csv, RecordsSplitAlikeWhereverTheFileIsReadOnward) {
  // Each text follows a first record that ends at every place from just before the file's
  // first read ends to just after it, so every byte of the text is once the last one read.
  const std::pair<std::string, std::string> cases[] = {
      {"1,\"a\"\"b\",c\r\n", "2:1|^a\"b|c\n"},
      {"\"x\ny\",2\nnext\n", "2:^x\ny|2\n4:next\n"},
      {"ab\"c,,\n", "2:ab\"c||\n"},
      {"p\rq\r\n\r\n", "2:p\n3:q\n4:\n"},
      {"\"\xC3\xA9\",z", "2*:^\xC3\xA9|z\n"},
      {"\"\",x\n\"a\"\"\",\"\"\"\"\n", "2:^|x\n3:^a\"|^\"\n"},
  };
  // Has to equal the size of the reader's first read. With another value the loop below would
  // still pass, but the texts would no longer lie across the border.
  constexpr size_t kFirstRead = 65536;
  for (const auto& [text, expected] : cases) {
    // Here before is the number of bytes between the start of the text and the end of the first
    // read. The filler and its line end take 65536 - before bytes, so with 1 just the first byte
    // of the text is in that read, and with size + 1 the text ends one byte short of the border.
    for (size_t before = 1; before <= text.size() + 1; ++before) {
      const std::string first(kFirstRead - before - 1, 'g');
      const std::string file = MakeCsvFile("split.csv", first + "\n" + text);
      TCsvReader reader(file, "split.csv");
      EXPECT_EQ(SplitText(reader), "1:" + first + "\n" + expected) << text << " " << before;
    }
  }
  // A field longer than one read, with a doubled quote in the middle.
  const std::string half(100000, 'q');
  // The quoted field opens at byte 3 and runs for over 200000 bytes, so it spans several reads of
  // 65536 bytes. The doubled quote between the halves must come out as one.
  const std::string file = MakeCsvFile("long.csv", "a,\"" + half + "\"\"" + half + "\"\nb\n");
  TCsvReader reader(file, "long.csv");
  EXPECT_EQ(SplitText(reader), "1:a|^" + half + "\"" + half + "\n2:b\n");
}

TEST(Csv, InferredTypesFollowEveryValueOfTheColumn) {
  // One column each; the later values widen or break what the first ones suggest.
  const std::pair<const char*, const char*> cases[] = {
      {"n\n-5\n+7\n\n", "dtInteger"},
      {"n\n1\n2\n3000000000\n", "dtInt64"},
      {"n\n9223372036854775807\n-9223372036854775808\n", "dtInt64"},
      {"n\n1\n9223372036854775808\n", "dtFloat"},
      {"n\n1\n2.5\n", "dtFloat"},
      {"n\n1\n1E5\n", "dtFloat"},
      {"n\n1\nabc\n", "dtString"},
      {"n\n1\ntrue\n", "dtString"},
      {"n\ntrue\nFALSE\n", "dtBoolean"},
      {"n\n2024-01-02\n2024-01-02 10:00\n", "dtDateTime"},
      {"n\n2024-01-02\n10:00\n", "dtString"},
      {"n\n10:00\n10:00:30.5\n", "dtTime"},
      {"n\n1\n\"\"\n", "dtString"},
      {"n\n\n\n", "dtString"},
  };
  int n = 0;
  // In each text the first line is the header n. Some pairs differ in one detail:
  // 9223372036854775807 still fits 64 bits and 9223372036854775808 turns the column into a float.
  // An unquoted empty line is a null and leaves an integer column as it is, while a quoted empty
  // field is a text value and makes the column dtString. A column of nulls alone is dtString as
  // well.
  for (const auto& [text, type] : cases) {
    // The counter gives each case its own file, so no case reads the bytes of another.
    const std::string file = MakeCsvFile("infer" + std::to_string(++n) + ".csv", text);
    TLumoCsvDataSet set(file, "infer.csv", TCsvEncoding::ceUtf8);
    // Prepare alone is enough to settle the column types; the set is not opened here.
    set.Prepare();
    EXPECT_EQ(DataTypeName(ColumnTypeOf(set.Fields()[0].DataType)), type) << text;
  }
  // A given type takes every value of its range and refuses the first beyond it.
  const std::string wide = MakeCsvFile("wide.csv", "n\n1\n3000000000\n");
  // 3000000000 is above 2147483647, the largest 32-bit integer, but far inside the 64-bit range.
  // The same file therefore passes as ftLargeint and is refused as ftInteger.
  TLumoCsvDataSet as_int64(wide, "wide.csv", TCsvEncoding::ceUtf8, {{"n", TFieldType::ftLargeint}});
  EXPECT_NO_THROW(as_int64.Prepare());
  TLumoCsvDataSet as_integer(wide, "wide.csv", TCsvEncoding::ceUtf8,
                             {{"n", TFieldType::ftInteger}});
  EXPECT_THROW(as_integer.Prepare(), ELumoException);
}

// ---- PostgreSQL test database
// ---------------------------------------------------------------------

std::string PostgresWithTable() {
  // Makes a fresh sales table on the shared test server and returns its connection string, or an
  // empty string after recording a failure. Callers must assert that the result is not empty
  // before they connect, since a fatal assertion cannot be used in a function that returns a
  // value.
  const TPostgresServer& server = TPostgresServer::Instance();
  if (server.ConnInfo().empty()) {
    ADD_FAILURE() << "PostgreSQL did not start: " << server.Error();
    return {};
  }
  pg_conn* conn = PQconnectdb(server.ConnInfo().c_str());
  // All PostgreSQL tests share one server, so the table of an earlier test may still be there. The
  // first test to run finds none, hence IF EXISTS.
  PQclear(PQexec(conn, "DROP TABLE IF EXISTS sales"));
  // PQexec sends the whole script at once and returns the result of the last command, or of the
  // first one that fails. One status check therefore covers the CREATE and the three INSERTs.
  pg_result* result = PQexec(conn, CreateSql("DOUBLE PRECISION").c_str());
  EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  return server.ConnInfo();
}

TEST(Sources, SameTableInEverySource) {
  const std::string sqlite_file = MakeSqliteFile("same.db", CreateSql("REAL"));
  auto db = std::make_shared<TLumoSqliteDatabase>(sqlite_file);
  // The SQLite query ends in a semicolon, which must not count as a second statement; the
  // PostgreSQL query below has none.
  EXPECT_EQ(Describe(std::make_unique<TLumoSqliteDataSet>(db, "sales", "SELECT * FROM sales;",
                                                          TLumoQueryParams{})),
            kExpected);
  const std::string csv_file = MakeCsvFile("same.csv", kCsv);
  EXPECT_EQ(Describe(std::make_unique<TLumoCsvDataSet>(csv_file, csv_file, TCsvEncoding::ceUtf8)),
            kExpected);
  const std::string conninfo = PostgresWithTable();
  ASSERT_FALSE(conninfo.empty());
  auto pg = std::make_shared<TLumoPostgresDatabase>(conninfo);
  EXPECT_EQ(Describe(std::make_unique<TLumoPostgresDataSet>(pg, "sales", "SELECT * FROM sales",
                                                            TLumoQueryParams{})),
            kExpected);
}

// Filters and sorts through the database itself (the connection's local filter off): the
// value with quotes and ";" is bound, the column is quoted, and the sort orders the rows.
TEST(Sources, FiltersAndSortsInTheDatabase) {
  const std::string sqlite_file = MakeSqliteFile("filter.db", CreateSql("REAL"));
  auto db = std::make_shared<TLumoSqliteDatabase>(sqlite_file);
  const std::string conninfo = PostgresWithTable();
  ASSERT_FALSE(conninfo.empty());
  auto pg = std::make_shared<TLumoPostgresDatabase>(conninfo);
  std::vector<std::unique_ptr<TLumoDataSet>> sets;
  sets.push_back(
      std::make_unique<TLumoSqliteDataSet>(db, "sales", "SELECT * FROM sales", TLumoQueryParams{}));
  sets.push_back(std::make_unique<TLumoPostgresDataSet>(pg, "sales", "SELECT * FROM sales",
                                                        TLumoQueryParams{}));
  const std::string csv_file = MakeCsvFile("filter.csv", kCsv);
  // The CSV set has no database behind it but goes through the same steps, so its own filter and
  // sort must give the same rows as the two servers' SQL.
  sets.push_back(std::make_unique<TLumoCsvDataSet>(csv_file, csv_file, TCsvEncoding::ceUtf8));
  for (auto& set : sets) {
    TDataFixture f(std::move(set));
    f.connection->SetLocalFilter(false);
    auto* name = f.AddField<TLumoStringField>("name");
    // A filter is a flat list: the column, the operator, the value and a closing entry. Only row 3
    // has this note; row 2 has a null there, which must not match.
    TStringList filter;
    filter.Add("note");
    filter.Add("=");
    filter.Add("it's; \"quoted\"");
    filter.Add("");
    f.view->SetFilter(filter);
    f.view->First();
    EXPECT_EQ(name->AsString(), "Cy");
    // One record matches, so a single step has to reach the end.
    f.view->Next();
    EXPECT_TRUE(f.view->Eof());
    // The filter is taken off before sorting, otherwise the order below would consist of Cy alone.
    TStringList none;
    none.Add("");
    f.view->SetFilter(none);
    TStringList sort;
    sort.Add("amount");
    sort.Add("");
    f.view->SetSort(sort);
    std::string order;
    for (f.view->First(); !f.view->Eof(); f.view->Next()) order += name->AsString() + ";";
    // The amounts are -1.25, 2.5 and 10, so a numeric sort gives this order. Sorted as text, "10"
    // would come before "2.5" and Bob before Ann.
    EXPECT_EQ(order, "Cy;Ann;Bob;");
  }
}

// ---- SQLite
// -----------------------------------------------------------------------------------------

TEST(Sqlite, RefusesQueriesThatWriteOrAreNotOne) {
  const std::string file = MakeSqliteFile("guard.db", CreateSql("REAL"));
  // Taken before the database is opened by the class under test, so any write by the opening
  // itself would show in the comparison as well.
  const std::vector<uint8_t> before = ReadFile(file);
  auto db = std::make_shared<TLumoSqliteDatabase>(file);
  const std::pair<std::string, std::string> cases[] = {
      {"DELETE FROM sales", "would change the database"},
      {"ATTACH DATABASE '/tmp/x.db' AS x", "not authorized"},
      {"SELECT 1; DELETE FROM sales", "more than one statement"},
      {"SELEC * FROM sales", "does not compile: near \"SELEC\": syntax error"},
      {"SELECT * FROM sales WHERE id = :id", "needs the parameter :id"},
      {"SELECT load_extension('x')", "not authorized"},
  };
  for (const auto& [sql, message] : cases) {
    // Constructed outside the try block: the refusal has to come from Prepare with an
    // ELumoException, and a throw from the constructor would fail the test.
    TLumoSqliteDataSet set(db, "q", sql, {});
    try {
      set.Prepare();
      ADD_FAILURE() << sql;
    } catch (const ELumoException& e) {
      // Only a part of the message is compared, so the rest of its wording may change.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << sql << ": " << e.what();
      // rfind with position 0 can match only at the start, so this checks that the message begins
      // with the name given to the query.
      EXPECT_EQ(std::string(e.what()).rfind("The query q ", 0), 0u) << e.what();
    }
  }
  // Comparing the file byte for byte also catches a change that a look at the rows would miss,
  // such as a touched header page.
  EXPECT_EQ(ReadFile(file), before);
  // SQLite's plain open call creates a file that does not exist. The class must refuse instead, or
  // a mistyped path would show up as an empty database.
  EXPECT_THROW(TLumoSqliteDatabase(TempPath("missing.db")), ELumoException);
  // SQLite does not look at the content of a file when it opens it, only at the first access. To
  // throw here the constructor has to read something from the file.
  const std::string not_db = MakeCsvFile("not.db", "this is no database at all, just text....");
  // The braces are needed: with parentheses the statement would declare a new variable called
  // not_db instead of constructing a database from the path.
  EXPECT_THROW(TLumoSqliteDatabase{not_db}, ELumoException);
}

TEST(Sqlite, ParametersTypesAndTheEndFlag) {
  const std::string file = MakeSqliteFile(
      "types.db",
      "CREATE TABLE t (big INTEGER, small INT, flag BOOLEAN, price NUMERIC(10,2), at DATETIME, "
      "raw BLOB);"
      "INSERT INTO t VALUES (5000000000, 7, 1, 12.34, '2024-03-05T14:30:00', x'0102');");
  auto db = std::make_shared<TLumoSqliteDatabase>(file);
  // The parameter is named without its colon and its value is given as text; "7" must still match
  // the integer 7 in the column small.
  TLumoSqliteDataSet set(db, "q", "SELECT *, small * 2 AS twice FROM t WHERE small = :s",
                         {{"s", "7"}});
  set.Open();
  std::string types;
  for (const auto& field : set.Fields()) types += DataTypeName(ColumnTypeOf(field.DataType)) + " ";
  // The declared type alone does not decide: big is INTEGER, as id is in the sales table, but its
  // value 5000000000 needs 64 bits and it becomes dtInt64. The expression twice has no declared
  // type in SQLite and comes out as dtInt64 although its value is only 14.
  EXPECT_EQ(types, "dtInt64 dtInteger dtBoolean dtBCD dtDateTime dtBlob dtInt64 ");
  ASSERT_FALSE(set.Eof());
  EXPECT_EQ(set.AsInteger(0), 5000000000LL);
  // Scaled counts in ten-thousandths, so 12.34 is 123400 and can be compared as an exact integer.
  EXPECT_EQ(set.AsCurrency(3).Scaled(), 123400);
  // A date and time is the sum of the day number and the fraction of the day; the T between them
  // in the stored text must be read like a blank.
  EXPECT_DOUBLE_EQ(set.AsDateTime(4), EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 0, 0));
  EXPECT_EQ(set.AsBlob(5), std::string("\x01\x02"));
  set.Next();
  EXPECT_TRUE(set.Eof());
  // Stepping a finished SQLite statement once more starts it over, so without this guard the first
  // row would come back and Eof would turn false.
  set.Next();  // past the end: the statement is not stepped again
  EXPECT_TRUE(set.Eof());
}

// ---- CSV
// ---------------------------------------------------------------------------------------------

TEST(Csv, BadFilesGiveTheirPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"a,b\n1,2\n3\n", ":3: the record has 1 fields, the header 2"},
      {"a,b\n1,\"x\xE9y\"\n", ":2: the byte 0xE9 in column \"b\" is not UTF-8"},
      // Columns already known to be text still have their bytes checked.
      {"a,b\nx,y\n1,\xE9\n", ":3: the byte 0xE9 in column \"b\" is not UTF-8"},
      {"a,b\n1,\"open\n", ":2: a quoted field is not closed"},
      {"a,a\n1,2\n", ":1: the header names \"a\" twice"},
      {"", ":1: the file has no header row"},
  };
  int n = 0;
  for (const auto& [text, message] : cases) {
    const std::string file = MakeCsvFile("bad" + std::to_string(++n) + ".csv", text);
    // The second argument is the name used in messages. It differs from the path on disk here, so
    // the check below shows that the message uses the given name.
    TLumoCsvDataSet set(file, "f.csv", TCsvEncoding::ceUtf8);
    try {
      set.Prepare();
      ADD_FAILURE() << text;
    } catch (const ELumoException& e) {
      // A find result of 0 means that the message starts with the expected text, so name, line and
      // fault must stand at the front.
      EXPECT_EQ(std::string(e.what()).find("f.csv" + message), 0u) << e.what();
    }
  }
  EXPECT_THROW(TLumoCsvDataSet(TempPath("none.csv"), "none.csv", TCsvEncoding::ceUtf8).Prepare(),
               ELumoException);
}

TEST(Csv, NumbersAndDatesReadAsTheGeneralParseReadsThem) {
  // Each text is a row of a text column; its float and date values must be the very values
  // the general parses give, bit for bit, in the common forms and around them.
  const char* texts[] = {"0",
                         "-0",
                         "-0.0",
                         "0.25",
                         "0.1",
                         "12345.75",
                         "007.5",
                         "-2.5",
                         "123456789012345",
                         "12345678901234.5",
                         "0.000000000000001",
                         "1234567890123456",
                         "9007199254740993",
                         "1.",
                         ".5",
                         "1e5",
                         "+3.5",
                         "1.2.3",
                         "--1",
                         "2024-03-05",
                         "2024-02-30",
                         "2024-13-01",
                         "0000-01-01",
                         "9999-12-31",
                         "2024-3-05",
                         "2024-03-0x",
                         "2024-03-05 10:30",
                         "12/31/2024",
                         "2024/03/05",
                         "2024.03.05",
                         "10:30",
                         "12345678",
                         "1234567.8",
                         "12345678.9",
                         "1.2345678",
                         "1.23456789012345",
                         "1.234567890123456",
                         "-1234567.25",
                         "99999999.9999999",
                         "99999999.99999999",
                         "123456789012345.",
                         "-",
                         "-.5",
                         "0.5.",
                         "1.5x"};
  // Unquoted fields are read from the reader's buffer, quoted ones from a copy.
  for (const bool quoted : {false, true}) {
    std::string text = "v\n";
    for (const char* value : texts)
      text += (quoted ? "\"" + std::string(value) + "\"" : value) + "\n";
    const std::string file = MakeCsvFile("values.csv", text);
    // With the type given as text no value is refused, whatever its form, and the conversion takes
    // place in AsFloat and AsDateTime.
    TLumoCsvDataSet set(file, "values.csv", TCsvEncoding::ceUtf8, {{"v", TFieldType::ftString}});
    set.Open();
    for (const char* value : texts) {
      // The rows are read in step with the array. A missing row has to stop the test, because
      // later values would be compared with the wrong texts.
      ASSERT_FALSE(set.Eof()) << value;
      double real = 0;
      // A text that does not parse counts as 0, which is what the accessors must return for it
      // instead of throwing.
      if (!TryStrToFloat(value, real)) real = 0;
      TDateTime date = 0;
      if (!TryTextToDateTime(value, date)) date = 0;
      // Comparing the bits is stricter than comparing doubles: 0.0 and -0.0 are equal as numbers
      // but differ in the sign bit, and a fast path that rounds the last digit differently would
      // show too. 9007199254740993, for example, is 2^53 + 1 and has no exact double, so both ways
      // must round it alike.
      EXPECT_EQ(std::bit_cast<uint64_t>(set.AsFloat(0)), std::bit_cast<uint64_t>(real)) << value;
      EXPECT_EQ(std::bit_cast<uint64_t>(set.AsDateTime(0)), std::bit_cast<uint64_t>(date)) << value;
      set.Next();
    }
    EXPECT_TRUE(set.Eof());
  }
}

TEST(Csv, GivenTypesEncodingsAndInference) {
  // Windows-1252: "é" is the byte 0xE9.
  const std::string file =
      MakeCsvFile("ansi.csv", "code,when,ok\n007,10:30,true\n012,11:00,false\n");
  TLumoCsvDataSet inferred(file, "ansi.csv", TCsvEncoding::ceAnsi);
  inferred.Open();
  std::string types;
  for (const auto& field : inferred.Fields())
    types += DataTypeName(ColumnTypeOf(field.DataType)) + " ";
  EXPECT_EQ(types, "dtInteger dtTime dtBoolean ");
  // Inference makes code an integer column, where the leading zeros are lost. Naming the type
  // keeps 007 as written.
  TLumoCsvDataSet given(file, "ansi.csv", TCsvEncoding::ceAnsi, {{"code", TFieldType::ftString}});
  given.Open();
  EXPECT_EQ(given.AsString(0), "007");
  const std::string latin = MakeCsvFile("latin.csv", "name\nJos\xE9\n");
  TLumoCsvDataSet ansi(latin, "latin.csv", TCsvEncoding::ceAnsi);
  ansi.Open();
  EXPECT_EQ(ansi.AsString(0), "Jos\xE9");
  // The file starts with the three bytes of the UTF-8 byte order mark. They must not become part
  // of the first column's name, or a lookup of "name" would fail.
  const std::string utf8 = MakeCsvFile("utf8.csv", "\xEF\xBB\xBFname\nJos\xC3\xA9\n");
  TLumoCsvDataSet from_utf8(utf8, "utf8.csv", TCsvEncoding::ceUtf8);
  from_utf8.Open();
  EXPECT_EQ(from_utf8.Fields()[0].Name, "name");
  // The two bytes C3 A9 come back as the single byte E9, the same text that the ANSI file gives,
  // so callers need not know the encoding of the file.
  EXPECT_EQ(from_utf8.AsString(0), "Jos\xE9");
  // The value true is no date, and the fault has to show in Prepare, before any row is read.
  TLumoCsvDataSet wrong(file, "ansi.csv", TCsvEncoding::ceAnsi, {{"ok", TFieldType::ftDate}});
  EXPECT_THROW(wrong.Prepare(), ELumoException);
}

// Every field of a record without quotes, and whether all its bytes are below 0x80.
std::string ExpectedSplit(int line, const std::string& record) {
  std::string text = std::to_string(line);
  text += std::all_of(record.begin(), record.end(), [](char c) { return c >= 0; }) ? ":" : "*:";
  for (const char c : record) text += c == ',' ? '|' : c;
  return text + "\n";
}

TEST(Csv, PlainAndGeneralSplitsGiveTheSameRecords) {
  const std::string field64(64, 'f');
  std::string wide;  // 130 fields
  // The numbers 0 to 129 joined by commas, so this record runs over several 64-byte blocks and has
  // commas in each of them.
  for (int i = 0; i < 130; ++i) wide += (i ? "," : "") + std::to_string(i);
  // The field lengths 15, 16, 17 and 63, 64, 65 lie just around the block sizes, and the rows of
  // 63 and 64 commas fill a block almost or entirely with separators.
  const std::string records[] = {
      "a",
      ",,",
      "1,2.5,Customer 1,2024-01-01,note number 7919",
      std::string(15, 'x') + "," + std::string(16, 'y') + "," + std::string(17, 'z'),
      std::string(63, 'a') + "," + field64 + "," + std::string(65, 'b') + ",",
      std::string(63, ','),
      std::string(64, ','),
      wide,
      "x\xC3\xA9,\xC3\xA9" + field64 + "\xC3\xA9",
      field64 + "\xE2\x82\xAC",
      "ab\"c,d",  // a quote inside an unquoted field is its own byte
  };
  // Lines before the record put its start at every place of a 64-byte block, some ending in a
  // byte above 0x7F; the line after it holds one too.
  for (const std::string& record : records) {
    // An odd count adds two more bytes to the first line, so with LF the record starts at before +
    // 1 for even counts and before + 3 for odd ones. Stopping at 63 would give the odd starts 1 to
    // 63 and the even ones 4 to 66, which together reach each place of a block; the few further
    // rounds repeat some places in the next block.
    for (size_t before = 0; before <= 66; ++before) {
      const std::string first = std::string(before, 'p') + (before % 2 ? "\xC3\xA9" : "");
      const std::string expected = ExpectedSplit(1, first) + ExpectedSplit(2, record);
      const std::pair<std::string, std::string> files[] = {
          {first + "\n" + record + "\n\xC3\xA9\n", expected + "3*:\xC3\xA9\n"},
          {first + "\r\n" + record + "\r\nq\r\n", expected + "3:q\n"},
          // At the end of the bytes without a line end, which only the general split takes.
          {first + "\n" + record, expected},
      };
      for (const auto& [bytes, split] : files) {
        // This reader works on bytes in memory, which it does not own as far as this call shows:
        // the string behind the view has to outlive it. That is also why with_quoted below is a
        // named variable.
        TCsvReader reader(std::string_view(bytes), "s.csv");
        EXPECT_EQ(SplitText(reader), split) << record << " after " << before;
      }
      // The same fields before a quoted one, which only the general split takes.
      const std::string with_quoted = first + "\n" + record + ",\"\"\n";
      TCsvReader quoted(std::string_view(with_quoted), "s.csv");
      std::string split = expected;
      // The expected text ends in a line end, so the extra field goes in front of that last
      // character: "2:a" becomes "2:a|^", an empty field marked as quoted.
      split.insert(split.size() - 1, "|^");
      EXPECT_EQ(SplitText(quoted), split) << record << " after " << before;
    }
  }
  // The last record of a file, without a line end, read behind bytes the first read left.
  std::string text = "h\n";
  std::string expected = "1:h\n";
  // The header takes 2 bytes and the 16384 lines take 4 each, 65538 in all. A first read of 65536
  // bytes thus ends after the "1," of the last full line, and the rest of that line and "x,y" come
  // with the next read.
  for (int line = 2; line <= 16385; ++line) {
    text += "1,2\n";
    expected += std::to_string(line) + ":1|2\n";
  }
  const std::string file = MakeCsvFile("tail.csv", text + "x,y");
  TCsvReader reader(file, "tail.csv");
  EXPECT_EQ(SplitText(reader), expected + "16386:x|y\n");
}

TEST(Csv, InferredTypesAtTheEdgesOfEachType) {
  // Pins the length limit on both sides of the point: 400 digits are still a float and 401 are
  // text, and the same holds for the digits after "1.".
  const std::string digits400(400, '7');
  // Inference goes by form and range, not by the calendar: 2024-02-30 counts as a date although
  // there is no such day, while 2024-1-05 is text for want of a digit. At the integer edge
  // 2147483647 stays dtInteger and 2147483648 becomes dtInt64.
  const std::pair<std::string, const char*> cases[] = {
      {"123456789", "dtInteger"},
      {"1234567890", "dtInteger"},
      {"2147483647", "dtInteger"},
      {"-2147483648", "dtInteger"},
      {"2147483648", "dtInt64"},
      {"-2147483649", "dtInt64"},
      {"007", "dtInteger"},
      {"+", "dtString"},
      {"-", "dtString"},
      {digits400, "dtFloat"},
      {digits400 + "7", "dtString"},
      {"1." + digits400, "dtFloat"},
      {"1." + digits400 + "7", "dtString"},
      {"-.5e-3", "dtFloat"},
      {"5.", "dtFloat"},
      {".", "dtString"},
      {"e5", "dtString"},
      {"1e9999", "dtFloat"},
      {"1e10000", "dtString"},
      {"1e+", "dtString"},
      {"TRUE", "dtBoolean"},
      {"truex", "dtString"},
      {"2024-02-30", "dtDate"},
      {"2024-1-05", "dtString"},
      {"+2024-01-05", "dtString"},
      {"2024-01-05T10:00", "dtDateTime"},
      {"2024-01-05 10:00:00.123456789", "dtDateTime"},
      {"2024-01-05 10:00:00.1234567890", "dtString"},
      {"2024-01-05 10:0", "dtString"},
      {"23:59:59.9", "dtTime"},
      {"1:00", "dtString"},
      {"10:00:00.", "dtString"},
  };
  int n = 0;
  for (const auto& [value, type] : cases) {
    // The value alone, and after a thousand short integers that it must still change.
    std::string after_integers = "n\n";
    for (int i = 0; i < 1000; ++i) after_integers += std::to_string(i) + "\n";
    for (const std::string& text : {"n\n" + value + "\n", after_integers + value + "\n"}) {
      const std::string file = MakeCsvFile("edge" + std::to_string(++n) + ".csv", text);
      TLumoCsvDataSet set(file, "edge.csv", TCsvEncoding::ceUtf8);
      set.Prepare();
      const std::string inferred = DataTypeName(ColumnTypeOf(set.Fields()[0].DataType));
      const bool widens = std::string(type) == "dtInteger" || std::string(type) == "dtInt64" ||
                          std::string(type) == "dtFloat";
      // The size tells the two texts apart: alone, the file is the value plus three bytes, the
      // header line and one line end. After the integers a wider number type takes over the
      // column, whereas a boolean, date or time cannot be joined with integers and leaves only
      // dtString.
      EXPECT_EQ(inferred, text.size() > value.size() + 3 && !widens ? "dtString" : type) << value;
    }
  }
}

TEST(Csv, PlainAndQuotedValuesInferAlike) {
  // A quoted value goes through the general split and its per-record checks; the same value
  // unquoted is classified as the plain split finds it. Both must infer the same type, alone
  // and in a column that is already a float or a date.
  const std::string values[] = {"7",
                                "123456789",
                                "1234567890",
                                "1234567890123456",
                                "00",
                                "1.5",
                                ".5",
                                "5.",
                                ".",
                                "..",
                                "1..2",
                                "1.2.3",
                                "-1.5",
                                "+1",
                                "1e5",
                                "12345678901234.5",
                                "123456789012345.5",
                                "2024-01-05",
                                "2024-01-0x",
                                "2024/01/05",
                                "2024-01-05.",
                                "2024-01-050",
                                "202-401-05",
                                "2024-01-05 10:00",
                                "10:30",
                                "true",
                                "\xC3\xA9",
                                "/:",
                                "1234567890123456789012"};
  // The empty prelude leaves the value alone in the column; the others make it a float or date
  // column before the value arrives, so the value is tested against a type already found.
  const std::string preludes[] = {"", "1.5\n", "2024-01-01\n"};
  int n = 0;
  for (const std::string& value : values) {
    for (const std::string& prelude : preludes) {
      std::string inferred[2];
      for (const bool quoted : {false, true}) {
        const std::string text = "n\n" + prelude + (quoted ? "\"" + value + "\"" : value) + "\n";
        const std::string file = MakeCsvFile("alike" + std::to_string(++n) + ".csv", text);
        TLumoCsvDataSet set(file, "alike.csv", TCsvEncoding::ceUtf8);
        set.Prepare();
        // The flag serves as the index: 0 holds the type from the unquoted file, 1 the one from
        // the quoted file.
        inferred[quoted] = DataTypeName(ColumnTypeOf(set.Fields()[0].DataType));
      }
      // Only the agreement of both ways is checked here, not which type is right; a mistake shared
      // by both would pass.
      EXPECT_EQ(inferred[0], inferred[1]) << value << " after " << prelude;
    }
  }
}

TEST(Csv, FaultsOfPlainRecordsNamedAsInQuotedOnes) {
  // Each record as it stands, and with its second field quoted, which sends it to the general
  // split: the same fault is named first, in column order.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"1", "2"}, "the record has 2 fields, the header 3"},
      {{"x", "2", "3", "4"}, "the record has 4 fields, the header 3"},
      {{"\xE9", "2", "x"}, "the byte 0xE9 in column \"a\" is not UTF-8"},
      {{"1", "\xE9", "x"}, "the byte 0xE9 in column \"b\" is not UTF-8"},
      {{"x", "2", "\xE9"}, "the value \"x\" in column \"a\" is not of its type dtInteger"},
      {{"1", "2", "x"}, "the value \"x\" in column \"c\" is not of its type dtDate"},
  };
  int n = 0;
  for (const auto& [fields, message] : cases) {
    for (const bool quoted : {false, true}) {
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i) {
        // Only the second field is quoted, because one quoted field is enough to send the whole
        // record to the general split.
        row += (i ? "," : "") + (quoted && i == 1 ? "\"" + fields[i] + "\"" : fields[i]);
      }
      const std::string file =
          MakeCsvFile("fault" + std::to_string(++n) + ".csv", "a,b,c\n" + row + "\n");
      // Column b is given no type, so a fault in it can only be one of its bytes, while a and c
      // can also fail by value.
      TLumoCsvDataSet set(file, "f.csv", TCsvEncoding::ceUtf8,
                          {{"a", TFieldType::ftInteger}, {"c", TFieldType::ftDate}});
      try {
        set.Prepare();
        ADD_FAILURE() << row;
      } catch (const ELumoException& e) {
        EXPECT_EQ(std::string(e.what()).find("f.csv:2: " + message), 0u) << e.what();
      }
    }
  }
}

TEST(Csv, WideAndNarrowBlockMasksAgree) {
  // Blocks of one filler byte with the bytes that matter, and their neighbours, at the edges
  // of every 16- and 32-byte half.
  const unsigned char specials[] = {',',  '"',  '\n', '\r', 0x2B, 0x2D, 0x21, 0x23,
                                    0x09, 0x0B, 0x0C, 0x0E, 0x7F, 0x80, 0xFF, 0x00};
  std::vector<std::string> blocks;
  // The fillers that matter themselves test the opposite case: a block full of set bits in which
  // one position must stay clear.
  for (const char filler : {'a', ',', '\n', '\x80'}) {
    for (const unsigned char special : specials) {
      for (const size_t at : {0, 1, 15, 16, 31, 32, 47, 48, 63}) {
        std::string block(64, filler);
        block[at] = static_cast<char>(special);
        blocks.push_back(block);
      }
    }
  }
  // The expected masks are built one byte at a time, with byte k of the block at bit k. A block of
  // a with a comma at 16 gives Commas = 0x10000 and zero in the other two. Quote, LF and CR share
  // the mask Others.
  for (const std::string& block : blocks) {
    TCsvBlockMasks expected{0, 0, 0};
    for (size_t k = 0; k < 64; ++k) {
      // Without the cast a byte from 0x80 up would be negative where char is signed, and the test
      // for High would fail to see it.
      const auto c = static_cast<unsigned char>(block[k]);
      expected.Commas |= uint64_t{c == ','} << k;
      expected.Others |= uint64_t{c == '"' || c == '\n' || c == '\r'} << k;
      expected.High |= uint64_t{c >= 0x80} << k;
    }
    for (const bool wide : {false, true}) {
      // The wide form may only be called on a processor that has its instructions; elsewhere the
      // narrow form alone is compared.
      if (wide && !CsvWideBlocks()) continue;
      const TCsvBlockMasks masks = CsvBlockMasks(block.data(), wide);
      EXPECT_EQ(masks.Commas, expected.Commas) << wide;
      EXPECT_EQ(masks.Others, expected.Others) << wide;
      EXPECT_EQ(masks.High, expected.High) << wide;
    }
  }
  // Placed at the end, so the narrow form has been checked in full before the test reports itself
  // as skipped. Failures recorded above still count.
  if (!CsvWideBlocks()) GTEST_SKIP() << "the processor has no 32-byte instructions";
}

TEST(Csv, IsoDatesAndIntegersReadAsTheGeneralParseReadsThem) {
  std::vector<std::string> texts;
  // The years cover the leap rule: 1600 and 2000 have a February 29, 1700 and 1900 do not, and
  // 2024 does while 2023 does not. Months 0 and 13 and days 0 and 32 lie just outside the valid
  // range, so refusals are compared as well.
  for (const int year : {0, 1, 4, 100, 400, 1600, 1700, 1899, 1900, 1970, 2000, 2023, 2024, 9999}) {
    for (int month = 0; month <= 13; ++month) {
      for (const int day : {0, 1, 28, 29, 30, 31, 32}) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        texts.push_back(text);
      }
    }
  }
  // The integers sit at the ends of the 64-bit range, one above it, and around the lengths of 8
  // and 16 digits, with and without a sign. Forms such as "5-" and a leading blank test what the
  // general parse makes of stray characters.
  for (const char* text :
       {"9223372036854775807", "-9223372036854775808", "9223372036854775808", "+5", "-0", "007",
        "1e3", " 5", "12345678901234567890", "12345678", "123456789", "1234567890123456",
        "-1234567890123456", "+1234567890123456", "12345678901234567", "-", "+", "5-", "1.0"}) {
    texts.push_back(text);
  }
  // Unquoted fields are read from the reader's buffer, quoted ones from a copy.
  for (const bool quoted : {false, true}) {
    std::string text = "v\n";
    for (const std::string& value : texts) text += (quoted ? "\"" + value + "\"" : value) + "\n";
    const std::string file = MakeCsvFile("dates.csv", text);
    TLumoCsvDataSet set(file, "dates.csv", TCsvEncoding::ceUtf8, {{"v", TFieldType::ftString}});
    set.Open();
    for (const std::string& value : texts) {
      ASSERT_FALSE(set.Eof()) << value;
      TDateTime date = 0;
      // As for the floats above, a text that is no date or no integer must read as 0 from the set,
      // so failed parses are compared too.
      if (!TryTextToDateTime(value, date)) date = 0;
      int64_t whole = 0;
      if (!TryStrToInt64(value, whole)) whole = 0;
      EXPECT_EQ(std::bit_cast<uint64_t>(set.AsDateTime(0)), std::bit_cast<uint64_t>(date)) << value;
      EXPECT_EQ(set.AsInteger(0), whole) << value;
      set.Next();
    }
    EXPECT_TRUE(set.Eof());
  }
}

TEST(Csv, NullsFollowEachRecordsQuotes) {
  // A quoted empty field is text, an unquoted one null, in file order and sorted alike.
  const std::string file = MakeCsvFile("nulls.csv", "a,b\n\"\",2\n,1\n\"x\",3\n,0\n");
  TLumoCsvDataSet set(file, "nulls.csv", TCsvEncoding::ceUtf8);
  // Walks the whole set and writes "-" for a null and "t" for a text in column a. The closing "."
  // also requires that past the last row the column reads as null and as empty text, and that the
  // field index -1 reads as null; otherwise the string ends in "!".
  auto nulls = [&] {
    std::string text;
    for (set.First(); !set.Eof(); set.Next()) text += set.IsNull(0) ? "-" : "t";
    return text + (set.IsNull(0) && set.IsNull(-1) && set.AsString(0).empty() ? "." : "!");
  };
  set.Open();
  EXPECT_EQ(nulls(), "t-t-.");
  // The rows have b = 2, 1, 3, 0, and a is null where b is 1 or 0. Sorted by b the two nulls come
  // first, so "t-t-" turns into "--tt". Had the quote marks stayed in file order, the string would
  // not change.
  set.SetSort({"b"});
  EXPECT_EQ(nulls(), "--tt.");
  set.Close();
  // A closed set has no current row, and asking it for a null must still give an answer.
  EXPECT_TRUE(set.IsNull(0));
}

// ---- PostgreSQL
// --------------------------------------------------------------------------------------

TEST(Postgres, ReadOnlySessionAndRefusedQueries) {
  const std::string conninfo = PostgresWithTable();
  ASSERT_FALSE(conninfo.empty());
  auto pg = std::make_shared<TLumoPostgresDatabase>(conninfo);
  // Only :who is a parameter here. The "::text" after it is a cast and ':not' is inside a literal,
  // so neither may be taken for one. The value holds a quote, a semicolon and a comment mark and
  // must come back unchanged, as data.
  TLumoPostgresDataSet settings(
      pg, "settings",
      "SELECT current_setting('transaction_read_only') AS ro, "
      "current_setting('statement_timeout') AS timeout, :who::text AS who, ':not' AS literal",
      {{"who", "O'Brien; --"}});
  settings.Open();
  // The settings are read back from the server itself, so the test shows what is in force in the
  // session rather than what the client asked for.
  EXPECT_EQ(settings.AsString(0), "on");
  EXPECT_EQ(settings.AsString(1), "1min");
  EXPECT_EQ(settings.AsString(2), "O'Brien; --");
  EXPECT_EQ(settings.AsString(3), ":not");
  // Several statements are refused even when all of them only read, as in the third query.
  for (const char* sql : {"DELETE FROM sales", "SELECT 1; DELETE FROM sales",
                          "SELECT * FROM sales; SELECT 1", "SELEC 1"}) {
    TLumoPostgresDataSet set(pg, "q", sql, {});
    EXPECT_THROW(set.Prepare(), ELumoException) << sql;
  }
  // The session is still usable after refused queries, and the table is unchanged.
  TLumoPostgresDataSet count(pg, "count", "SELECT count(*) AS n FROM sales", {});
  // In PostgreSQL an error inside a transaction block blocks further commands until a rollback, so
  // this query works only if each refusal has left the connection in order. Three rows show that
  // neither DELETE took effect.
  count.Open();
  EXPECT_EQ(count.AsInteger(0), 3);
  EXPECT_THROW(TLumoPostgresDatabase("host=/nonexistent/folder dbname=x user=y password=secret"),
               ELumoException);
  // The line above has proved that this connection throws; this second attempt is made only to
  // look at the message, which must not repeat the password from the connection string.
  try {
    TLumoPostgresDatabase("host=/nonexistent/folder dbname=x user=y password=secret");
  } catch (const ELumoException& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

TEST(Postgres, LargeResultsArriveInChunks) {
  const std::string conninfo = PostgresWithTable();
  ASSERT_FALSE(conninfo.empty());
  auto pg = std::make_shared<TLumoPostgresDatabase>(conninfo);
  TLumoPostgresDataSet set(pg, "series", "SELECT g AS n FROM generate_series(1, 2500) AS g", {});
  set.Open();
  // The sum is kept beside the count because a chunk delivered twice in place of another could
  // leave 2500 rows but would change the sum, which has to be 3126250.
  int64_t sum = 0, rows = 0;
  for (; !set.Eof(); set.Next()) {
    sum += set.AsInteger(0);
    ++rows;
  }
  EXPECT_EQ(rows, 2500);
  EXPECT_EQ(sum, 2500LL * 2501 / 2);
}

}  // namespace
}  // namespace lumo::test
