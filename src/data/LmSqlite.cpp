// The SQLite source: the read-only database, checking and running one query, its column
// types and values, and the statements that filter and sort its rows.
#include "data/LmSqlite.h"

#include <sqlite3.h>

#include <cmath>

#include "data/LmDataField.h"
#include "platform/CodePage.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

// Queries read; they never attach other files, whatever the statement says.
int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

bool Contains(const std::string& upper, const char* part) {
  return upper.find(part) != std::string::npos;
}

// The query without blanks and semicolons at its end.
std::string TrimmedQuery(const std::string& sql) {
  std::string text = Trim(sql);
  while (!text.empty() && (text.back() == ';' || static_cast<unsigned char>(text.back()) <= ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// ---- Database
// ------------------------------------------------------------------------------------

TLumoSqliteDatabase::TLumoSqliteDatabase(const std::string& file_name) : file_name_(file_name) {
  const std::string path = AnsiToUtf8(file_name);
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](const std::string& reason) {
    const std::string message = "The database file " + file_name + " cannot be opened: " + reason;
    sqlite3_close(db_);
    db_ = nullptr;
    throw ELumoException(message);
  };
  if (rc != SQLITE_OK) fail(Utf8ToAnsi(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_set_authorizer(db_, Authorize, nullptr);
  sqlite3_extended_result_codes(db_, 1);
  // Reading the schema shows at once whether the file is a database.
  char* error = nullptr;
  if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error) !=
      SQLITE_OK) {
    const std::string reason = error ? Utf8ToAnsi(error) : "unknown error";
    sqlite3_free(error);
    fail(reason);
  }
}

TLumoSqliteDatabase::~TLumoSqliteDatabase() {
  sqlite3_close(db_);
}

std::string TLumoSqliteDatabase::FindTable(const std::string& name) const {
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE "
      "NOCASE";
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return {};
  const std::string utf8 = AnsiToUtf8(name);
  sqlite3_bind_text(stmt, 1, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  std::string found;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    found = Utf8ToAnsi(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  return found;
}

TFieldType SqliteDeclaredType(const std::string& declared) {
  const std::string upper = UpperCase(declared);
  if (Contains(upper, "DATETIME") || Contains(upper, "TIMESTAMP")) return TFieldType::ftDateTime;
  if (Contains(upper, "DATE")) return TFieldType::ftDate;
  if (Contains(upper, "TIME")) return TFieldType::ftTime;
  if (Contains(upper, "BOOL")) return TFieldType::ftBoolean;
  if (Contains(upper, "BIGINT") || Contains(upper, "INT8")) return TFieldType::ftLargeint;
  if (Contains(upper, "INT")) return TFieldType::ftInteger;
  if (Contains(upper, "REAL") || Contains(upper, "FLOA") || Contains(upper, "DOUB")) {
    return TFieldType::ftFloat;
  }
  if (Contains(upper, "NUMERIC") || Contains(upper, "DECIMAL")) return TFieldType::ftBCD;
  if (Contains(upper, "BLOB")) return TFieldType::ftBlob;
  return TFieldType::ftString;
}

// ---- Data set
// ------------------------------------------------------------------------------------

// What the clones of one query share.
struct TLumoSqliteDataSet::TShared {
  std::string name;
  std::string sql;
  TLumoQueryParams params;
  bool prepared = false;
  std::vector<TLumoFieldDef> fields;
  int parameter_count = 0;
};

TLumoSqliteDataSet::TLumoSqliteDataSet(std::shared_ptr<TLumoSqliteDatabase> database,
                                       std::string query_name, std::string sql,
                                       TLumoQueryParams params)
    : database_(std::move(database)), shared_(std::make_shared<TShared>()) {
  shared_->name = std::move(query_name);
  shared_->sql = TrimmedQuery(sql);
  for (auto& [key, value] : params) shared_->params[UpperCase(key)] = value;
}

TLumoSqliteDataSet::~TLumoSqliteDataSet() {
  FinishStatement();
}

namespace {

[[noreturn]] void QueryFailure(const std::string& name, const std::string& what) {
  throw ELumoException("The query " + name + " " + what);
}

// Prepares exactly one statement; anything but blanks and comments after it is refused.
sqlite3_stmt* PrepareOne(sqlite3* db, const std::string& name, const std::string& utf8_sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, utf8_sql.c_str(), static_cast<int>(utf8_sql.size()), &stmt, &tail) !=
      SQLITE_OK) {
    QueryFailure(name, "does not compile: " + Utf8ToAnsi(sqlite3_errmsg(db)));
  }
  if (!stmt) QueryFailure(name, "is empty");
  while (tail && *tail) {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, -1, &next, &rest);
    if (next || rc != SQLITE_OK) {
      sqlite3_finalize(next);
      sqlite3_finalize(stmt);
      QueryFailure(name, "holds more than one statement; give one SELECT");
    }
    if (rest == tail) break;
    tail = rest;
  }
  if (!sqlite3_stmt_readonly(stmt)) {
    sqlite3_finalize(stmt);
    QueryFailure(name, "would change the database; only reading queries are allowed");
  }
  return stmt;
}

}  // namespace

void TLumoSqliteDataSet::Prepare() {
  if (shared_->prepared) return;
  sqlite3* db = database_->Handle();
  sqlite3_stmt* stmt = PrepareOne(db, shared_->name, AnsiToUtf8(shared_->sql));
  struct TFinalizer {
    sqlite3_stmt*& s;
    ~TFinalizer() { sqlite3_finalize(s); }
  } finalizer{stmt};
  shared_->parameter_count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= shared_->parameter_count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(stmt, i);
    if (!raw || raw[0] != ':') {
      QueryFailure(shared_->name, "has a parameter without a name; write it as :NAME");
    }
    const std::string name = Utf8ToAnsi(raw + 1);
    if (!shared_->params.count(UpperCase(name))) {
      QueryFailure(shared_->name, "needs the parameter :" + name + " (give it with --sql-param " +
                                      name + "=VALUE)");
    }
  }
  std::vector<TLumoFieldDef> fields;
  const int count = sqlite3_column_count(stmt);
  std::vector<int> untyped;
  for (int i = 0; i < count; ++i) {
    TLumoFieldDef field;
    field.Name = Utf8ToAnsi(sqlite3_column_name(stmt, i));
    const char* declared = sqlite3_column_decltype(stmt, i);
    field.DataType = declared ? SqliteDeclaredType(declared) : TFieldType::ftString;
    if (!declared) untyped.push_back(i);
    fields.push_back(field);
  }
  shared_->fields = fields;
  MutableFields() = fields;
  shared_->prepared = true;
  try {
    // Expressions have no declared type: the first row's values tell theirs.
    if (!untyped.empty()) {
      Open();
      if (!Eof()) {
        for (int i : untyped) {
          switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER:
              fields[static_cast<size_t>(i)].DataType = TFieldType::ftLargeint;
              break;
            case SQLITE_FLOAT:
              fields[static_cast<size_t>(i)].DataType = TFieldType::ftFloat;
              break;
            case SQLITE_BLOB:
              fields[static_cast<size_t>(i)].DataType = TFieldType::ftBlob;
              break;
            default:
              break;
          }
        }
      }
      Close();
    }
    // An integer column whose values leave the 32-bit range is offered as a 64-bit one.
    std::string checks;
    std::vector<size_t> integer_columns;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].DataType != TFieldType::ftInteger) continue;
      checks += (checks.empty() ? "" : ", ") + std::string("max(") +
                QuoteIdentifier(AnsiToUtf8(fields[i].Name)) +
                " NOT BETWEEN -2147483648 AND 2147483647)";
      integer_columns.push_back(i);
    }
    if (!checks.empty()) {
      const std::string sql = "SELECT " + checks + " FROM (" + AnsiToUtf8(shared_->sql) + ")";
      sqlite3_stmt* check = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &check, nullptr) == SQLITE_OK) {
        for (int i = 1; i <= sqlite3_bind_parameter_count(check); ++i) {
          const std::string value = AnsiToUtf8(
              shared_->params[UpperCase(Utf8ToAnsi(sqlite3_bind_parameter_name(check, i) + 1))]);
          sqlite3_bind_text(check, i, value.c_str(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT);
        }
        if (sqlite3_step(check) == SQLITE_ROW) {
          for (size_t k = 0; k < integer_columns.size(); ++k) {
            if (sqlite3_column_int(check, static_cast<int>(k)) == 1) {
              fields[integer_columns[k]].DataType = TFieldType::ftLargeint;
            }
          }
        }
      }
      sqlite3_finalize(check);
    }
    for (TLumoFieldDef& field : fields) {
      field.Size = ColumnTypeOf(field.DataType) == TKWDataType::dtString ? 0 : 8;
    }
  } catch (...) {
    shared_->prepared = false;
    throw;
  }
  shared_->fields = fields;
  MutableFields() = fields;
}

void TLumoSqliteDataSet::FinishStatement() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

namespace {

std::string FilterValueText(const TLumoFilterTerm& term) {
  switch (term.Type) {
    case TKWDataType::dtDate:
      return FormatDateTime("yyyy-mm-dd", term.Real);
    case TKWDataType::dtTime:
      return FormatDateTime("hh:nn:ss", term.Real);
    default:
      return FormatDateTime("yyyy-mm-dd hh:nn:ss", term.Real);
  }
}

void BindTerm(sqlite3_stmt* stmt, int index, const TLumoFilterTerm& term) {
  switch (term.Type) {
    case TKWDataType::dtInteger:
    case TKWDataType::dtInt64:
    case TKWDataType::dtBoolean:
      sqlite3_bind_int64(stmt, index, term.Whole);
      break;
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
      sqlite3_bind_double(stmt, index, static_cast<double>(term.Whole) / TCurrency::kScale);
      break;
    case TKWDataType::dtFloat:
      sqlite3_bind_double(stmt, index, term.Real);
      break;
    case TKWDataType::dtDate:
    case TKWDataType::dtTime:
    case TKWDataType::dtDateTime: {
      const std::string text = FilterValueText(term);
      sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const std::string text = AnsiToUtf8(term.Text);
      sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

}  // namespace

// The filter and sort wrap the query: column names are checked against its columns and
// quoted, values are bound, never written into the statement.
void TLumoSqliteDataSet::StartStatement() {
  FinishStatement();
  RowsStarted();
  std::string sql = AnsiToUtf8(shared_->sql);
  const bool filtering = Filtered() && !Filter().empty();
  if (filtering || !Sort().empty()) {
    std::string wrapped = "SELECT * FROM (" + sql + ") AS lumo_rows";
    if (filtering) {
      int index = shared_->parameter_count;
      std::string where;
      for (const TLumoFilterTerm& term : Filter()) {
        CheckedFieldIndex(term.Field);
        if (!IsFilterOperator(term.Operator)) {
          throw ELumoException("The filter operator \"" + term.Operator + "\" is not allowed");
        }
        where += (where.empty() ? " WHERE " : " AND ") + QuoteIdentifier(AnsiToUtf8(term.Field)) +
                 " " + term.Operator + " ?" + std::to_string(++index);
      }
      wrapped += where;
    }
    if (!Sort().empty()) {
      std::string order;
      for (const std::string& name : Sort()) {
        CheckedFieldIndex(name);
        order += (order.empty() ? " ORDER BY " : ", ") + QuoteIdentifier(AnsiToUtf8(name));
      }
      wrapped += order;
    }
    sql = wrapped;
  }
  sqlite3* db = database_->Handle();
  stmt_ = PrepareOne(db, shared_->name, sql);
  for (int i = 1; i <= shared_->parameter_count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(stmt_, i);
    const std::string value =
        AnsiToUtf8(shared_->params[UpperCase(Utf8ToAnsi(raw ? raw + 1 : ""))]);
    sqlite3_bind_text(stmt_, i, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  if (filtering) {
    int index = shared_->parameter_count;
    for (const TLumoFilterTerm& term : Filter()) BindTerm(stmt_, ++index, term);
  }
  row_number_ = 0;
  eof_ = false;
  Step();
  bof_ = true;
}

void TLumoSqliteDataSet::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    ++row_number_;
    return;
  }
  eof_ = true;
  if (rc != SQLITE_DONE) {
    QueryFailure(shared_->name, "failed: " + Utf8ToAnsi(sqlite3_errmsg(database_->Handle())));
  }
}

void TLumoSqliteDataSet::Open() {
  Prepare();
  MutableFields() = shared_->fields;
  StartStatement();
}

void TLumoSqliteDataSet::Close() {
  FinishStatement();
  eof_ = true;
}

void TLumoSqliteDataSet::First() {
  if (stmt_ && bof_ && row_number_ <= 1 && !ShapeChanged()) return;  // just started
  StartStatement();
}

// A statement stepped after its end would start again: the end flag stops here.
void TLumoSqliteDataSet::Next() {
  bof_ = false;
  if (eof_ || !stmt_) return;
  Step();
}

void TLumoSqliteDataSet::GotoBookmark(int64_t bookmark) {
  StartStatement();
  while (!eof_ && row_number_ < bookmark) Step();
}

bool TLumoSqliteDataSet::IsNull(int field) const {
  return !stmt_ || eof_ || sqlite3_column_type(stmt_, field) == SQLITE_NULL;
}

std::string TLumoSqliteDataSet::Utf8Column(int field) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, field));
  if (!text) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, field)));
}

std::string TLumoSqliteDataSet::AsString(int field) const {
  if (IsNull(field)) return {};
  return Utf8ToAnsi(Utf8Column(field));
}

int64_t TLumoSqliteDataSet::AsInteger(int field) const {
  return IsNull(field) ? 0 : sqlite3_column_int64(stmt_, field);
}

double TLumoSqliteDataSet::AsFloat(int field) const {
  return IsNull(field) ? 0 : sqlite3_column_double(stmt_, field);
}

bool TLumoSqliteDataSet::AsBoolean(int field) const {
  if (IsNull(field)) return false;
  if (sqlite3_column_type(stmt_, field) == SQLITE_TEXT) return TLumoDataSet::AsBoolean(field);
  return sqlite3_column_int64(stmt_, field) != 0;
}

TCurrency TLumoSqliteDataSet::AsCurrency(int field) const {
  if (IsNull(field)) return {};
  if (sqlite3_column_type(stmt_, field) == SQLITE_INTEGER) {
    const int64_t whole = sqlite3_column_int64(stmt_, field);
    constexpr int64_t kLimit = INT64_MAX / TCurrency::kScale;
    if (whole > kLimit || whole < -kLimit) {
      QueryFailure(shared_->name, "gives a value out of the currency range in column " +
                                      Fields()[static_cast<size_t>(field)].Name);
    }
    return TCurrency::FromScaled(whole * TCurrency::kScale);
  }
  const double value = sqlite3_column_double(stmt_, field);
  if (!std::isfinite(value) || std::fabs(value) > 9.2e14) {
    QueryFailure(shared_->name, "gives a value out of the currency range in column " +
                                    Fields()[static_cast<size_t>(field)].Name);
  }
  return TCurrency::FromDouble(value);
}

TDateTime TLumoSqliteDataSet::AsDateTime(int field) const {
  if (IsNull(field)) return 0;
  const std::string text = AsString(field);
  TDateTime value = 0;
  if (!TryTextToDateTime(text, value)) {
    QueryFailure(shared_->name, "gives \"" + text + "\" in the date column " +
                                    Fields()[static_cast<size_t>(field)].Name +
                                    ", which is not an ISO 8601 date or time");
  }
  return value;
}

std::string TLumoSqliteDataSet::AsBlob(int field) const {
  if (IsNull(field)) return {};
  const void* bytes = sqlite3_column_blob(stmt_, field);
  const int size = sqlite3_column_bytes(stmt_, field);
  if (!bytes || size <= 0) return {};
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

std::unique_ptr<TLumoDataSet> TLumoSqliteDataSet::Clone() const {
  auto copy =
      std::make_unique<TLumoSqliteDataSet>(database_, shared_->name, "", TLumoQueryParams{});
  copy->shared_ = shared_;
  copy->MutableFields() = shared_->fields;
  return copy;
}

}  // namespace lumo
