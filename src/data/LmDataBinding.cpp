// Binding connection names to queries, CSV files and tables, and finding the data views a
// design uses.
#include "data/LmDataBinding.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "data/LmDirectDataView.h"
#include "data/LmPostgres.h"
#include "data/LmSqlite.h"
#include "platform/StrUtils.h"
#include "platform/TypeInfo.h"
#include "project/LmProj.h"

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

namespace {

// The texts of an object's string properties, and those of the items of its list
// properties (mail-merge items and the like).
void CollectTexts(TObject& object, std::vector<std::string>& texts, int depth) {
  for (const auto& prop : object.ClassType().Properties()) {
    if (prop->GetStr) {
      texts.push_back(prop->GetStr(object));
    } else if (prop->GetObj && depth < 2) {
      if (auto* list = dynamic_cast<TLumoPersistentList*>(prop->GetObj(object))) {
        for (int i = 0; i < list->Count(); ++i) {
          if (TPersistent* item = list->Items(i)) CollectTexts(*item, texts, depth + 1);
        }
      }
    }
  }
}

void CollectComponentTexts(TComponent& component, std::vector<std::string>& texts) {
  CollectTexts(component, texts, 0);
  for (int i = 0; i < component.ComponentCount(); ++i) {
    CollectComponentTexts(*component.Components(i), texts);
  }
}

// Whether text names view as the prefix of an item ("View.Field", any case).
bool NamesView(const std::string& text, const std::string& view) {
  if (view.empty()) return false;
  const std::string upper = UpperCase(text);
  const std::string key = UpperCase(view) + ".";
  for (size_t at = upper.find(key); at != std::string::npos; at = upper.find(key, at + 1)) {
    const bool starts_item = at == 0 || !(std::isalnum(static_cast<unsigned char>(upper[at - 1])) ||
                                          upper[at - 1] == '_');
    if (starts_item) return true;
  }
  return false;
}

void AddName(std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return;
  for (const std::string& known : names) {
    if (SameText(known, name)) return;
  }
  names.push_back(name);
}

}  // namespace

std::vector<std::string> NeededConnections(TComponent& root) {
  std::vector<std::string> names;
  for (const TLumoViewUse& use : FindViewUses(root)) {
    if (auto* view = dynamic_cast<TLumoDataView*>(use.View)) AddName(names, view->ConnectionName());
  }
  auto* item = dynamic_cast<TLumoComponent*>(&root);
  TLumoProjectManager* project = item ? item->Project() : nullptr;
  if (!project) return names;
  std::vector<std::string> texts;
  CollectComponentTexts(root, texts);
  for (TLumoDataObject* object : project->DataObjects()) {
    auto* view = dynamic_cast<TLumoDataView*>(object);
    if (!view) continue;
    for (const std::string& text : texts) {
      if (NamesView(text, view->Name())) {
        AddName(names, view->ConnectionName());
        break;
      }
    }
  }
  return names;
}

}  // namespace lumo
