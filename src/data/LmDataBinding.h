// Where a report's data comes from when a program binds it: one database (SQLite or
// PostgreSQL), queries bound to connection names, CSV files bound to connection names, and
// for a connection name bound to nothing the database's table of that name. Also the
// questions a program asks about a project's data: which connections it needs and which
// components read which view.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/KwConDS.h"
#include "data/LmCsv.h"
#include "data/LmDataSet.h"

namespace lumo {

class TComponent;
class TLumoBaseDataView;
class TLumoProjectManager;
class TLumoSqliteDatabase;
class TLumoPostgresDatabase;

struct TLumoDataBindingOptions {
  // "sqlite:FILE" or "postgresql:CONNINFO"; "" for none.
  std::string database;
  // Connection name -> query text, or "@FILE" for a query kept in a file.
  std::vector<std::pair<std::string, std::string>> queries;
  // Connection name -> CSV file.
  std::vector<std::pair<std::string, std::string>> csv_files;
  std::map<std::string, TCsvEncoding> csv_encodings;
  // Connection name -> column -> type.
  std::map<std::string, std::map<std::string, TFieldType>> csv_types;
  TLumoQueryParams sql_params;
};

// The data sets and connections of one run; they live as long as the binding.
class TLumoDataBinding {
 public:
  // Opens the database and checks every bound query and file; raises ELumoException with
  // a message naming the failing one.
  explicit TLumoDataBinding(const TLumoDataBindingOptions& options);
  ~TLumoDataBinding();
  TLumoDataBinding(const TLumoDataBinding&) = delete;
  TLumoDataBinding& operator=(const TLumoDataBinding&) = delete;

  // Makes sure every name has a connection: a bound one, the database's table of that
  // name, or (when served says so) one another process serves; the last are answered.
  // Names nothing provides raise one ELumoException naming them all.
  std::vector<std::string> Provide(const std::vector<std::string>& names,
                                   const std::function<bool(const std::string&)>& served = {});
  // The connection serving name, or nullptr.
  TLmDataSetConnection* Connection(const std::string& name) const;

 private:
  void Serve(const std::string& name, std::unique_ptr<TLumoDataSet> data_set);
  std::unique_ptr<TLumoDataSet> QueryDataSet(const std::string& name, const std::string& sql);

  TLumoQueryParams sql_params_;
  std::shared_ptr<TLumoSqliteDatabase> sqlite_;
  std::shared_ptr<TLumoPostgresDatabase> postgres_;
  std::vector<std::unique_ptr<TLumoDataSet>> data_sets_;
  std::vector<std::unique_ptr<TLmDataSetConnection>> connections_;
};

// A component whose published property holds a data view.
struct TLumoViewUse {
  TComponent* Component = nullptr;
  std::string Property;  // "DataView", "InitDataView", ...
  TLumoBaseDataView* View = nullptr;
  std::string Field;  // the component's field property ("DataField", ...), or ""
};

// Every use of a data view by the components root owns (recursively), in owner order.
std::vector<TLumoViewUse> FindViewUses(TComponent& root);
// The connection names of the direct data views that the components of root use, each
// once, in order of first use: views held by a property, and views of the project named by
// a field expression ("View.Field") in a text property or in the items of a list property.
std::vector<std::string> NeededConnections(TComponent& root);

}  // namespace lumo
