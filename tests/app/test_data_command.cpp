// `lumo pdf` with data and `lumo describe`: a project whose memo prints fields of a data
// view is run against SQLite, CSV and PostgreSQL bindings; bad bindings end with exit
// status 1, one message, no PDF and the database unchanged.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "DataProject.h"
#include "components/LmCsStd.h"
#include "data/LmDirectDataView.h"
#include "project/LmProj.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::Exists;
using test::kTable;
using test::MakeSqlite;
using test::ReadFile;
using test::RunLumo;
using test::SaveDataProject;
using test::Shell;
using test::TempPath;

class DataCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveDataProject(project);
    MakeSqlite(db, kTable);
    test::WriteFile(csv, Bytes("id,amount,name\n1,2.5,Ann\n2,10,Bob\n"));
  }
  void TearDown() override {
    for (const std::string& f : {project, db, csv, pdf, query}) std::remove(f.c_str());
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
  std::string Text() { return Shell("pdftotext -q '" + pdf + "' -"); }
  std::vector<std::string> Pdf(std::vector<std::string> args) {
    args.insert(args.begin(), {"pdf", project, "-o", pdf});
    return args;
  }

  std::string project = TempPath("data.lum");
  std::string db = TempPath("data.db");
  std::string csv = TempPath("sales.csv");
  std::string pdf = TempPath("data.pdf");
  std::string query = TempPath("query.sql");
};

TEST_F(DataCommand, BindsQueriesTablesAndFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  test::WriteFile(query, Bytes("SELECT * FROM sales WHERE name = :who\n"));
  const Case cases[] = {
      {{"--db", "sqlite:" + db, "--bind", "sales=SELECT * FROM sales WHERE id = :id", "--sql-param",
        "id=2", "--param", "Title=March"},
       "Name Bob owes 10 for March"},
      {{"--db", "sqlite:" + db}, "Name Ann owes 2.5 for nothing"},  // the table sales
      {{"--csv", "sales=" + csv}, "Name Ann owes 2.5 for nothing"},
      {{"--db", "sqlite:" + db, "--bind", "sales=@" + query, "--sql-param", "who=Bob"},
       "Name Bob owes 10 for nothing"},
  };
  for (const Case& c : cases) {
    std::remove(pdf.c_str());
    const auto o = RunLumo(Pdf(c.args));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(Text().find(c.expected), std::string::npos) << Text();
  }
}

TEST_F(DataCommand, BadBindingsStopBeforeAnythingIsWritten) {
  const std::vector<uint8_t> before = ReadFile(db);
  const std::string ragged = TempPath("ragged.csv");
  test::WriteFile(ragged, Bytes("id,name\n1,Ann\n2\n"));
  const std::string latin = TempPath("latin.csv");
  test::WriteFile(latin, Bytes("id,name\n1,Jos\xE9\n"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--db", "sqlite:" + TempPath("none.db")}, "cannot be opened"},
      {{"--db", "sqlite:" + db, "--bind", "sales=SELEC * FROM sales"},
       "The query sales does not compile: near \"SELEC\": syntax error"},
      {{"--db", "sqlite:" + db, "--bind", "sales=DELETE FROM sales"}, "would change the database"},
      {{"--db", "sqlite:" + db, "--bind", "sales=ATTACH '" + db + "' AS again"}, "not authorized"},
      {{"--db", "sqlite:" + db, "--bind", "sales=SELECT 1; DELETE FROM sales"},
       "more than one statement"},
      {{"--csv", "other=" + csv},
       "The data connection sales that the report reads is bound to nothing"},
      {{}, "The data connection sales that the report reads is bound to nothing"},
      {{"--csv", "sales=" + ragged}, ":3: the record has 1 fields, the header 2"},
      {{"--csv", "sales=" + latin}, ":2: the byte 0xE9 in column \"name\" is not UTF-8"},
      {{"--db", "mysql:host=db password=secret"}, "The database kind \"mysql\" is not known"},
  };
  for (const Case& c : cases) {
    std::remove(pdf.c_str());
    const auto o = RunLumo(Pdf(c.args));
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("lumo: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(Exists(pdf)) << c.message;
    EXPECT_EQ(o.err.find("secret"), std::string::npos) << o.err;
  }
  // A parameter holding quotes and ";" is a value, not statement text.
  const auto o =
      RunLumo(Pdf({"--db", "sqlite:" + db, "--bind", "sales=SELECT * FROM sales WHERE name = :who",
                   "--sql-param", "who=x'; DROP TABLE sales; --"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(db), before);
  std::remove(ragged.c_str());
  std::remove(latin.c_str());
}

// A view named only in a field expression (no component holds it) is needed all the same.
TEST_F(DataCommand, ViewNamedOnlyInAnExpressionIsNeeded) {
  SaveDataProject(project, false);
  ASSERT_EQ(RunLumo({"describe", project}).out.find("uses "), std::string::npos);
  const auto o = RunLumo(Pdf({"--csv", "other=" + csv}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("The data connection sales that the report reads is bound to nothing"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(RunLumo(Pdf({"--csv", "sales=" + csv})).status, 0);
  EXPECT_NE(Text().find("Name Ann owes 2.5"), std::string::npos) << Text();
}

TEST_F(DataCommand, ReadsPostgres) {
  const auto& server = test::TPostgresServer::Instance();
  ASSERT_FALSE(server.ConnInfo().empty()) << server.Error();
  pg_conn* conn = PQconnectdb(server.ConnInfo().c_str());
  PQclear(PQexec(conn, "DROP TABLE IF EXISTS sales"));
  PQclear(PQexec(conn, "CREATE TABLE sales (id integer, amount double precision, name text)"));
  PQclear(PQexec(conn, "INSERT INTO sales VALUES (1, 2.5, 'Ann'), (2, 10, 'Bob')"));
  const auto bound =
      RunLumo(Pdf({"--db", "postgresql:" + server.ConnInfo(), "--bind",
                   "sales=SELECT * FROM sales WHERE id = :id::int", "--sql-param", "id=2"}));
  ASSERT_EQ(bound.status, 0) << bound.err;
  EXPECT_NE(Text().find("Name Bob owes 10"), std::string::npos) << Text();
  const auto table = RunLumo(Pdf({"--db", "postgresql:" + server.ConnInfo()}));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(Text().find("Name Ann owes 2.5"), std::string::npos) << Text();
  std::remove(pdf.c_str());
  const auto writes = RunLumo(
      Pdf({"--db", "postgresql:" + server.ConnInfo(), "--bind", "sales=DELETE FROM sales"}));
  EXPECT_EQ(writes.status, 1);
  EXPECT_FALSE(Exists(pdf));
  pg_result* count = PQexec(conn, "SELECT count(*) FROM sales");
  EXPECT_STREQ(PQgetvalue(count, 0, 0), "2");
  PQclear(count);
  PQfinish(conn);
}

TEST_F(DataCommand, DescribeListsWhatTheReportNeeds) {
  const auto o = RunLumo({"describe", project});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "report Report1\n"
            "  page Page1\n"
            "data view SalesView  connection sales\n"
            "  field name: dtString  (TLumoStringField SalesViewname)\n"
            "  field id: dtInteger  (TLumoIntegerField SalesViewid)\n"
            "  field amount: dtFloat  (TLumoFloatField SalesViewamount)\n"
            "uses Page1.Numbers: InitDataView=SalesView field id\n");
  EXPECT_EQ(RunLumo({"describe", TempPath("missing.lum")}).status, 1);
}

}  // namespace
}  // namespace lumo
