// PostgreSQL as a data source (libpq): one connection per database in one read-only
// transaction with a statement timeout; each data set reads its query through its own
// cursor, fetched in chunks, so a large result never sits in memory whole and two views of
// one query keep their own positions. ":NAME" parameters, filter values and sort columns
// are bound or checked and quoted, never joined into the statement as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/LmDataSet.h"

struct pg_conn;
struct pg_result;

namespace lumo {

class TLumoPostgresDatabase {
 public:
  // Rows fetched per round trip.
  static constexpr int kFetchRows = 1000;
  // Longest a statement may run.
  static constexpr int kStatementTimeoutMs = 60000;

  // Connects; a failure raises ELumoException with the server's message (never the
  // connection string, which may hold a password).
  explicit TLumoPostgresDatabase(const std::string& conninfo);
  ~TLumoPostgresDatabase();
  TLumoPostgresDatabase(const TLumoPostgresDatabase&) = delete;
  TLumoPostgresDatabase& operator=(const TLumoPostgresDatabase&) = delete;

  pg_conn* Handle() const { return conn_; }
  // Runs a command with text parameters; a failure raises with the server's message
  // prefixed by what, and starts the transaction anew.
  pg_result* Run(const std::string& sql, const std::vector<std::string>& params,
                 const std::string& what);
  // The stored name of a table or view called name (any case) on the search path, or "".
  std::string FindTable(const std::string& name);
  std::string NewCursorName();

 private:
  void Begin();

  pg_conn* conn_ = nullptr;
  int cursors_ = 0;
};

// ":NAME" parameters as "$n": the names in order of their numbers; literals, quoted names,
// comments, dollar quotes and "::" casts are left alone.
std::string PostgresPositional(const std::string& sql, std::vector<std::string>& names);

class TLumoPostgresDataSet : public TLumoDataSet {
 public:
  TLumoPostgresDataSet(std::shared_ptr<TLumoPostgresDatabase> database, std::string query_name,
                       std::string sql, TLumoQueryParams params);
  ~TLumoPostgresDataSet() override;

  // Declares the query once and reads its columns; raises with the server's message and
  // the query's name.
  void Prepare();

  void Open() override;
  void Close() override;
  bool Active() const override { return open_; }
  void First() override;
  void Next() override;
  bool Eof() const override { return eof_; }
  bool Bof() const override { return bof_; }
  bool IsNull(int field) const override;
  std::string AsString(int field) const override;
  int64_t AsInteger(int field) const override;
  double AsFloat(int field) const override;
  bool AsBoolean(int field) const override;
  TCurrency AsCurrency(int field) const override;
  TDateTime AsDateTime(int field) const override;
  std::string AsBlob(int field) const override;
  int64_t GetBookmark() const override { return row_number_; }
  void GotoBookmark(int64_t bookmark) override;
  std::unique_ptr<TLumoDataSet> Clone() const override;

 private:
  struct TShared;
  void Declare();
  void CloseCursor();
  void Fetch();
  const char* Value(int field) const;

  std::shared_ptr<TLumoPostgresDatabase> database_;
  std::shared_ptr<TShared> shared_;
  std::string cursor_;
  pg_result* chunk_ = nullptr;
  int chunk_row_ = 0;
  int chunk_rows_ = 0;
  bool open_ = false;
  bool eof_ = true;
  bool bof_ = true;
  bool exhausted_ = false;
  int64_t row_number_ = 0;
};

}  // namespace lumo
