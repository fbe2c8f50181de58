// SQLite as a data source: a database file opened read-only (no extension loading, an
// authorizer that refuses ATTACH and DETACH) and data sets over one read-only query each,
// with ":NAME" parameters bound from outside, filters and sorts as prepared statements
// around the query, and column types from the declared types.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/LmDataSet.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumo {

class TLumoSqliteDatabase {
 public:
  // Opens the file read-only; a missing file or one that is not a database raises
  // ELumoException naming the file and giving SQLite's message.
  explicit TLumoSqliteDatabase(const std::string& file_name);
  ~TLumoSqliteDatabase();
  TLumoSqliteDatabase(const TLumoSqliteDatabase&) = delete;
  TLumoSqliteDatabase& operator=(const TLumoSqliteDatabase&) = delete;

  sqlite3* Handle() const { return db_; }
  const std::string& FileName() const { return file_name_; }
  // The stored name of a table or view called name (any case), or "".
  std::string FindTable(const std::string& name) const;

 private:
  sqlite3* db_ = nullptr;
  std::string file_name_;
};

// The column type of a declared SQLite type.
TFieldType SqliteDeclaredType(const std::string& declared);

class TLumoSqliteDataSet : public TLumoDataSet {
 public:
  // query_name names the query in messages (the connection name or the file of the query).
  TLumoSqliteDataSet(std::shared_ptr<TLumoSqliteDatabase> database, std::string query_name,
                     std::string sql, TLumoQueryParams params);
  ~TLumoSqliteDataSet() override;

  // Compiles the query and reads its columns; raises ELumoException with the database's
  // message and the query's name when it does not compile, holds more than one statement,
  // would write, or needs a parameter that is not given.
  void Prepare();

  void Open() override;
  void Close() override;
  bool Active() const override { return stmt_ != nullptr; }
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
  // The statement for the current filter and sort, bound and ready to step.
  void StartStatement();
  void Step();
  void FinishStatement();
  std::string Utf8Column(int field) const;

  std::shared_ptr<TLumoSqliteDatabase> database_;
  std::shared_ptr<TShared> shared_;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  bool bof_ = true;
  int64_t row_number_ = 0;
};

}  // namespace lumo
