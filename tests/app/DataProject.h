// A data-bound project for the command tests: a view on the connection "sales" and a memo
// printing its fields, with the small SQLite table it reads.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "components/LmCsStd.h"
#include "data/LmDirectDataView.h"
#include "project/LmProj.h"

namespace lumo::test {

inline constexpr const char* kTable =
    "CREATE TABLE sales (id INTEGER, amount REAL, name TEXT);"
    "INSERT INTO sales VALUES (1, 2.5, 'Ann');"
    "INSERT INTO sales VALUES (2, 10, 'Bob');";

// A view on the connection "sales" (read by the page-number initialiser when with_init, so
// that a component holds the view) and a memo printing "Name <<N>> owes <<A>> for <<T>>".
inline void SaveDataProject(const std::string& path, bool with_init = true) {
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  project.New();
  auto* view = new TLumoDataView(&project);
  view->SetName("SalesView");
  view->SetParent(&project);
  view->SetConnectionName("sales");
  for (const char* name : {"name", "id"}) {
    TLumoDataField* field = name[0] == 'n'
                                ? static_cast<TLumoDataField*>(new TLumoStringField(view))
                                : new TLumoIntegerField(view);
    field->SetName(MakeFieldComponentName("SalesView", name));
    field->SetFieldName(name);
    field->SetParent(view);
  }
  auto* amount = new TLumoFloatField(view);
  amount->SetName("SalesViewamount");
  amount->SetFieldName("amount");
  amount->SetParent(view);
  TLumoPage* page = project.CurrentReport()->FirstPage();
  if (with_init) {
    auto* init = new TLumoPageNumInit(page);
    init->SetParent(page);
    init->SetName("Numbers");
    init->SetInitDataView(view);
    init->SetInitDataField("id");
  }
  auto* memo = new TLumoMemo(page);
  memo->SetParent(page);
  memo->SetName("Letter");
  memo->SetBoundsRect({1, 1, 6, 2});
  memo->SetText("Name <<N>> owes <<A>> for <<T>>");
  TLumoMailMergeList list;
  for (const auto& [token, expression] :
       std::vector<std::pair<const char*, const char*>>{{"<<N>>", "SalesView.name"},
                                                        {"<<A>>", "SalesView.amount"},
                                                        {"<<T>>", "PARAM.Title('nothing')"}}) {
    auto* item = new TLumoMailMergeItem();
    item->SetSearchToken(token);
    item->SetReplaceString(expression);
    list.Add(item);
  }
  memo->SetMailMergeItems(&list);
  project.SaveToFile(path);
}

inline void MakeSqlite(const std::string& path, const char* sql) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace lumo::test
