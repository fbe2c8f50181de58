// Binding connection names to queries, CSV files and tables, and finding the data views a
// design uses.
#include "data/LmDataBinding.h"

#include <fstream>
#include <sstream>

#include "data/LmDirectDataView.h"
#include "data/LmPostgres.h"
#include "data/LmSqlite.h"
#include "platform/StrUtils.h"

namespace lumo {

namespace {

std::string ReadQueryFile(const std::string& name, const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) {
    throw ELumoException("The query file " + file_name + " of the connection " + name +
                         " cannot be read");
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

TLumoDataBinding::TLumoDataBinding(const TLumoDataBindingOptions& options)
    : sql_params_(options.sql_params) {
  if (StartsWith(options.database, "sqlite:")) {
    sqlite_ = std::make_shared<TLumoSqliteDatabase>(options.database.substr(7));
  } else if (StartsWith(options.database, "postgresql:")) {
    postgres_ = std::make_shared<TLumoPostgresDatabase>(options.database.substr(11));
  } else if (!options.database.empty()) {
    // Only the kind is named: the rest may be a connection string with a password.
    const std::string kind = options.database.substr(0, options.database.find(':'));
    throw ELumoException("The database kind \"" + kind +
                         "\" is not known: give sqlite:FILE or postgresql:CONNINFO");
  }
  for (const auto& [name, query] : options.queries) {
    if (Connection(name)) throw ELumoException("The connection " + name + " is bound twice");
    const bool from_file = !query.empty() && query[0] == '@';
    const std::string sql = from_file ? ReadQueryFile(name, query.substr(1)) : query;
    Serve(name, QueryDataSet(from_file ? query.substr(1) : name, sql));
  }
  for (const auto& [name, file] : options.csv_files) {
    if (Connection(name)) throw ELumoException("The connection " + name + " is bound twice");
    const auto encoding = options.csv_encodings.find(name);
    const auto types = options.csv_types.find(name);
    auto csv = std::make_unique<TLumoCsvDataSet>(
        file, file,
        encoding == options.csv_encodings.end() ? TCsvEncoding::ceUtf8 : encoding->second,
        types == options.csv_types.end() ? std::map<std::string, TFieldType>{} : types->second);
    csv->Prepare();
    Serve(name, std::move(csv));
  }
  for (const auto& [name, types] : options.csv_types) {
    if (!Connection(name))
      throw ELumoException("Column types are given for " + name + ", which is no CSV file");
  }
}

TLumoDataBinding::~TLumoDataBinding() {
  // Connections first: they refer to the data sets.
  connections_.clear();
  data_sets_.clear();
}

std::unique_ptr<TLumoDataSet> TLumoDataBinding::QueryDataSet(const std::string& name,
                                                             const std::string& sql) {
  if (sqlite_) {
    auto set = std::make_unique<TLumoSqliteDataSet>(sqlite_, name, sql, sql_params_);
    set->Prepare();
    return set;
  }
  if (postgres_) {
    auto set = std::make_unique<TLumoPostgresDataSet>(postgres_, name, sql, sql_params_);
    set->Prepare();
    return set;
  }
  throw ELumoException("The query " + name + " needs a database: give one with --db");
}

void TLumoDataBinding::Serve(const std::string& name, std::unique_ptr<TLumoDataSet> data_set) {
  auto connection = std::make_unique<TLmDataSetConnection>(nullptr);
  connection->SetName(name);
  connection->SetDataSet(data_set.get());
  data_sets_.push_back(std::move(data_set));
  connections_.push_back(std::move(connection));
}

TLmDataSetConnection* TLumoDataBinding::Connection(const std::string& name) const {
  for (const auto& connection : connections_) {
    if (SameText(connection->Name(), name)) return connection.get();
  }
  return nullptr;
}

std::vector<std::string> TLumoDataBinding::Provide(
    const std::vector<std::string>& names, const std::function<bool(const std::string&)>& served) {
  std::vector<std::string> missing;
  std::vector<std::string> remote;
  for (const std::string& name : names) {
    if (Connection(name) || TDataConnectManager::Instance().Find(name)) continue;
    std::string table;
    if (sqlite_) table = sqlite_->FindTable(name);
    if (postgres_) table = postgres_->FindTable(name);
    if (table.empty()) {
      (served && served(name) ? remote : missing).push_back(name);
      continue;
    }
    std::string quoted = "\"";
    for (char c : table) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    Serve(name, QueryDataSet(name, "SELECT * FROM " + quoted + "\""));
  }
  if (missing.empty()) return remote;
  std::string list;
  for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
  throw ELumoException(
      std::string(missing.size() == 1 ? "The data connection " : "The data connections ") + list +
      " that the report reads " + (missing.size() == 1 ? "is" : "are") +
      " bound to nothing: give a query with --bind NAME=QUERY, a file with --csv NAME=FILE, or a "
      "database with a table of that name");
}

// ---- Finding views
// ----------------------------------------------------------------------------------

namespace {

void CollectUses(TComponent& component, std::vector<TLumoViewUse>& uses) {
  for (const auto& prop : component.ClassType().Properties()) {
    if (!prop->GetObj) continue;
    auto* view = dynamic_cast<TLumoBaseDataView*>(prop->GetObj(component));
    if (!view) continue;
    TLumoViewUse use{&component, prop->Name, view, ""};
    std::string field_property = prop->Name;
    const size_t at = field_property.rfind("View");
    if (at != std::string::npos) {
      field_property.replace(at, 4, "Field");
      if (const TPropInfo* field = component.ClassType().FindProperty(field_property)) {
        if (field->GetStr) use.Field = field->GetStr(component);
      }
    }
    uses.push_back(use);
  }
  for (int i = 0; i < component.ComponentCount(); ++i) CollectUses(*component.Components(i), uses);
}

}  // namespace

std::vector<TLumoViewUse> FindViewUses(TComponent& root) {
  std::vector<TLumoViewUse> uses;
  CollectUses(root, uses);
  return uses;
}

std::vector<std::string> NeededConnections(TComponent& root) {
  std::vector<std::string> names;
  for (const TLumoViewUse& use : FindViewUses(root)) {
    auto* view = dynamic_cast<TLumoDataView*>(use.View);
    if (!view || view->ConnectionName().empty()) continue;
    bool known = false;
    for (const std::string& name : names) known = known || SameText(name, view->ConnectionName());
    if (!known) names.push_back(view->ConnectionName());
  }
  return names;
}

}  // namespace lumo
