// The table of the data benchmarks: ROWS rows of five columns (integer, float, text, date,
// text) written to a SQLite file and to a CSV file, and the two ways of reading each: a data
// view (First/Next, every field's AsString) and the plain loop it is compared with.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/KwConDS.h"
#include "data/LmCsv.h"
#include "data/LmDirectDataView.h"
#include "data/LmSqlite.h"
#include "project/LmProj.h"

namespace lumo::bench {

inline std::string BenchFile(const std::string& name) {
  return "/tmp/lumo_bench_" + std::to_string(getpid()) + "_" + name;
}

inline std::string NoteOf(int64_t i) {
  return "note number " + std::to_string(i * 7919 % 100000);
}

inline void MakeSqliteTable(const std::string& path, int64_t rows) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE t (id INTEGER, amount REAL, name TEXT, day DATE, note TEXT);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
  char day[16];
  for (int64_t i = 0; i < rows; ++i) {
    std::snprintf(day, sizeof day, "20%02d-%02d-%02d", static_cast<int>(i % 30),
                  static_cast<int>(i % 12 + 1), static_cast<int>(i % 28 + 1));
    const std::string name = "Customer " + std::to_string(i);
    const std::string note = NoteOf(i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_double(insert, 2, static_cast<double>(i) * 0.25);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, day, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

inline void MakeCsvTable(const std::string& path, int64_t rows) {
  std::ofstream out(path, std::ios::binary);
  out << "id,amount,name,day,note\n";
  char day[16];
  for (int64_t i = 0; i < rows; ++i) {
    std::snprintf(day, sizeof day, "20%02d-%02d-%02d", static_cast<int>(i % 30),
                  static_cast<int>(i % 12 + 1), static_cast<int>(i % 28 + 1));
    out << i << ',' << static_cast<double>(i) * 0.25 << ",Customer " << i << ',' << day << ','
        << NoteOf(i) << '\n';
  }
}

// Reads every row through a data view on the connection called connection_name (of this
// process or another), handing each field's text to `take`; answers the rows read.
template <class TTake>
int64_t ForEachViewText(const std::string& connection_name, TTake&& take) {
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetParent(&project);
  view->SetName("Bench");
  view->SetConnectionName(connection_name);
  std::vector<TLumoDataField*> fields;
  auto add = [&](TLumoDataField* field, const char* name) {
    field->SetFieldName(name);
    field->SetParent(view);
    fields.push_back(field);
  };
  add(new TLumoIntegerField(view), "id");
  add(new TLumoFloatField(view), "amount");
  add(new TLumoStringField(view), "name");
  add(new TLumoDateField(view), "day");
  add(new TLumoStringField(view), "note");
  int64_t rows = 0;
  for (view->First(); !view->Eof(); view->Next()) {
    for (size_t i = 0; i < fields.size(); ++i) take(i, fields[i]->AsString());
    ++rows;
  }
  view->AfterReport();
  return rows;
}

// Every row through a data view on the connection called connection_name; adds the text
// lengths to checksum and answers the rows.
inline int64_t ReadView(const std::string& connection_name, size_t& checksum) {
  return ForEachViewText(connection_name,
                         [&](size_t, const std::string& text) { checksum += text.size(); });
}

// Every row through a data view on a data-set connection of this process.
inline int64_t ReadThroughView(TLumoDataSet& data_set, size_t& checksum) {
  TLmDataSetConnection connection(nullptr);
  connection.SetName("BenchTable");
  connection.SetDataSet(&data_set);
  return ReadView("BenchTable", checksum);
}

// Every row through a data view to stdout, the fields separated by tabs.
inline void WriteViewTexts(TLumoDataSet& data_set) {
  TLmDataSetConnection connection(nullptr);
  connection.SetName("BenchTable");
  connection.SetDataSet(&data_set);
  ForEachViewText("BenchTable", [](size_t i, const std::string& text) {
    if (i > 0) std::fputc('\t', stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (i == 4) std::fputc('\n', stdout);
  });
}

// The plain loop: the same query's columns as text.
inline int64_t ReadPlainSqlite(const std::string& path, size_t& checksum) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, amount, name, day, note FROM t", -1, &stmt, nullptr);
  int64_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < 5; ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      checksum += text ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0;
    }
    ++rows;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Reading the file and splitting every line at its commas, nothing more.
inline int64_t ReadPlainCsv(const std::string& path, size_t& checksum) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::vector<std::string> fields;
  std::getline(in, line);
  int64_t rows = 0;
  while (std::getline(in, line)) {
    fields.clear();
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
      fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    for (const std::string& field : fields) checksum += field.size();
    ++rows;
  }
  return rows;
}

inline std::unique_ptr<TLumoDataSet> SqliteSet(const std::string& path) {
  auto db = std::make_shared<TLumoSqliteDatabase>(path);
  auto set = std::make_unique<TLumoSqliteDataSet>(
      db, "bench", "SELECT id, amount, name, day, note FROM t", TLumoQueryParams{});
  set->Prepare();
  return set;
}

inline std::unique_ptr<TLumoDataSet> CsvSet(const std::string& path) {
  auto set = std::make_unique<TLumoCsvDataSet>(path, path, TCsvEncoding::ceUtf8);
  set->Prepare();
  return set;
}

}  // namespace lumo::bench
