// The PostgreSQL source: the read-only session, named parameters, cursors fetched in
// chunks, column types from the result's type OIDs and the values in text form.
#include "data/LmPostgres.h"

#include <libpq-fe.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "data/LmDataField.h"
#include "platform/CodePage.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

// Type OIDs of the built-in types.
enum : unsigned {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
};

TFieldType TypeOfOid(unsigned oid) {
  switch (oid) {
    case kBool:
      return TFieldType::ftBoolean;
    case kBytea:
      return TFieldType::ftBlob;
    case kInt8:
      return TFieldType::ftLargeint;
    case kInt2:
    case kInt4:
      return TFieldType::ftInteger;
    case kOid:
      return TFieldType::ftLargeint;
    case kFloat4:
    case kFloat8:
      return TFieldType::ftFloat;
    case kMoney:
      return TFieldType::ftCurrency;
    case kNumeric:
      return TFieldType::ftBCD;
    case kDate:
      return TFieldType::ftDate;
    case kTime:
      return TFieldType::ftTime;
    case kTimestamp:
    case kTimestampTz:
      return TFieldType::ftDateTime;
    default:
      return TFieldType::ftString;
  }
}

std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string TrimmedQuery(const std::string& sql) {
  std::string text = Trim(sql);
  while (!text.empty() && (text.back() == ';' || static_cast<unsigned char>(text.back()) <= ' ')) {
    text.pop_back();
  }
  return text;
}

std::string ServerMessage(pg_conn* conn, pg_result* result) {
  std::string message = result ? PQresultErrorMessage(result) : "";
  if (message.empty()) message = PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  return Utf8ToAnsi(message);
}

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

std::string PostgresPositional(const std::string& sql, std::vector<std::string>& names) {
  std::string out;
  size_t i = 0;
  const size_t n = sql.size();
  auto copy_until = [&](const std::string& end) {
    const size_t at = sql.find(end, i);
    const size_t stop = at == std::string::npos ? n : at + end.size();
    out.append(sql, i, stop - i);
    i = stop;
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A quoted literal or name; a doubled quote stays inside.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      const size_t stop = j < n ? j + 1 : n;
      out.append(sql, i, stop - i);
      i = stop;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      copy_until("\n");
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      copy_until("*/");
    } else if (c == '$' && i + 1 < n && (sql[i + 1] == '$' || IsNameStart(sql[i + 1]))) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      if (j < n && sql[j] == '$') {
        const std::string tag = sql.substr(i, j - i + 1);
        out += tag;
        i = j + 1;
        copy_until(tag);
      } else {
        out += c;
        ++i;
      }
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      out += "::";
      i += 2;
    } else if (c == ':' && i + 1 < n && IsNameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      const std::string name = sql.substr(i + 1, j - i - 1);
      size_t number = 0;
      while (number < names.size() && !SameText(names[number], name)) ++number;
      if (number == names.size()) names.push_back(name);
      out += "$" + std::to_string(number + 1);
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// ---- Database
// ------------------------------------------------------------------------------------

TLumoPostgresDatabase::TLumoPostgresDatabase(const std::string& conninfo) {
  conn_ = PQconnectdb(AnsiToUtf8(conninfo).c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = conn_ ? ServerMessage(conn_, nullptr) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw ELumoException("The PostgreSQL database cannot be reached: " + message);
  }
  PQclear(Run("SET client_encoding = 'UTF8'", {}, "The PostgreSQL session"));
  PQclear(Run("SET DateStyle = 'ISO, YMD'", {}, "The PostgreSQL session"));
  PQclear(Run("SET bytea_output = 'hex'", {}, "The PostgreSQL session"));
  Begin();
}

TLumoPostgresDatabase::~TLumoPostgresDatabase() {
  if (conn_) {
    PQclear(PQexec(conn_, "ROLLBACK"));
    PQfinish(conn_);
  }
}

// Every query of the run reads in one read-only transaction with a statement timeout.
void TLumoPostgresDatabase::Begin() {
  PQclear(PQexec(conn_, "BEGIN TRANSACTION READ ONLY"));
  PQclear(PQexec(conn_,
                 ("SET LOCAL statement_timeout = " + std::to_string(kStatementTimeoutMs)).c_str()));
}

pg_result* TLumoPostgresDatabase::Run(const std::string& sql,
                                      const std::vector<std::string>& params,
                                      const std::string& what) {
  std::vector<std::string> utf8;
  std::vector<const char*> values;
  utf8.reserve(params.size());
  for (const std::string& p : params) utf8.push_back(AnsiToUtf8(p));
  for (const std::string& p : utf8) values.push_back(p.c_str());
  pg_result* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const std::string message = ServerMessage(conn_, result);
  PQclear(result);
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    PQclear(PQexec(conn_, "ROLLBACK"));
    Begin();
  }
  throw ELumoException(what + ": " + message);
}

std::string TLumoPostgresDatabase::FindTable(const std::string& name) {
  pg_result* result = Run(
      "SELECT c.relname FROM pg_catalog.pg_class c WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f') "
      "AND pg_catalog.pg_table_is_visible(c.oid) AND lower(c.relname) = lower($1) "
      "ORDER BY c.relname = $1 DESC LIMIT 1",
      {name}, "Looking up the table " + name);
  std::string found;
  if (PQntuples(result) == 1) found = Utf8ToAnsi(PQgetvalue(result, 0, 0));
  PQclear(result);
  return found;
}

std::string TLumoPostgresDatabase::NewCursorName() {
  return "lumo_cursor_" + std::to_string(++cursors_);
}

// ---- Data set
// ------------------------------------------------------------------------------------

struct TLumoPostgresDataSet::TShared {
  std::string name;
  std::string sql;                  // with $n parameters
  std::vector<std::string> values;  // of $1, $2, ...
  bool prepared = false;
  std::vector<TLumoFieldDef> fields;
  std::vector<unsigned> oids;
};

TLumoPostgresDataSet::TLumoPostgresDataSet(std::shared_ptr<TLumoPostgresDatabase> database,
                                           std::string query_name, std::string sql,
                                           TLumoQueryParams params)
    : database_(std::move(database)), shared_(std::make_shared<TShared>()) {
  shared_->name = std::move(query_name);
  std::vector<std::string> names;
  shared_->sql = PostgresPositional(TrimmedQuery(sql), names);
  for (const std::string& name : names) {
    bool found = false;
    for (const auto& [key, value] : params) {
      if (SameText(key, name)) {
        shared_->values.push_back(value);
        found = true;
        break;
      }
    }
    if (!found) {
      throw ELumoException("The query " + shared_->name + " needs the parameter :" + name +
                           " (give it with --sql-param " + name + "=VALUE)");
    }
  }
}

TLumoPostgresDataSet::~TLumoPostgresDataSet() {
  try {
    CloseCursor();
  } catch (...) {
    // The session may be gone; nothing is left to release then.
  }
}

void TLumoPostgresDataSet::CloseCursor() {
  PQclear(chunk_);
  chunk_ = nullptr;
  if (!cursor_.empty() && database_->Handle()) {
    PQclear(PQexec(database_->Handle(), ("CLOSE " + cursor_).c_str()));
  }
  cursor_.clear();
}

void TLumoPostgresDataSet::Declare() {
  CloseCursor();
  RowsStarted();
  std::string sql = AnsiToUtf8(shared_->sql);
  std::vector<std::string> params = shared_->values;
  const bool filtering = Filtered() && !Filter().empty();
  if (filtering || !Sort().empty()) {
    std::string wrapped = "SELECT * FROM (" + sql + ") AS lumo_rows";
    if (filtering) {
      std::string where;
      for (const TLumoFilterTerm& term : Filter()) {
        CheckedFieldIndex(term.Field);
        if (!IsFilterOperator(term.Operator)) {
          throw ELumoException("The filter operator \"" + term.Operator + "\" is not allowed");
        }
        std::string value;
        switch (term.Type) {
          case TKWDataType::dtInteger:
          case TKWDataType::dtInt64:
            value = std::to_string(term.Whole);
            break;
          case TKWDataType::dtBoolean:
            value = term.Whole ? "true" : "false";
            break;
          case TKWDataType::dtCurrency:
          case TKWDataType::dtBCD:
            value = TCurrency::FromScaled(term.Whole).ToString();
            break;
          case TKWDataType::dtFloat:
            value = FloatToStrF(term.Real, TFloatFormat::ffGeneral, 17, 0);
            break;
          case TKWDataType::dtDate:
            value = FormatDateTime("yyyy-mm-dd", term.Real);
            break;
          case TKWDataType::dtTime:
            value = FormatDateTime("hh:nn:ss", term.Real);
            break;
          case TKWDataType::dtDateTime:
            value = FormatDateTime("yyyy-mm-dd hh:nn:ss", term.Real);
            break;
          default:
            value = term.Text;
            break;
        }
        params.push_back(value);
        where += (where.empty() ? " WHERE " : " AND ") + QuoteIdentifier(AnsiToUtf8(term.Field)) +
                 " " + term.Operator + " $" + std::to_string(params.size());
      }
      wrapped += where;
    }
    std::string order;
    for (const std::string& name : Sort()) {
      CheckedFieldIndex(name);
      order += (order.empty() ? " ORDER BY " : ", ") + QuoteIdentifier(AnsiToUtf8(name));
    }
    sql = wrapped + order;
  }
  const std::string cursor = database_->NewCursorName();
  PQclear(database_->Run("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + sql, params,
                         "The query " + shared_->name + " failed"));
  cursor_ = cursor;
  exhausted_ = false;
  row_number_ = 0;
  Fetch();
}

void TLumoPostgresDataSet::Fetch() {
  PQclear(chunk_);
  chunk_ = nullptr;
  chunk_row_ = 0;
  chunk_rows_ = 0;
  if (exhausted_) {
    eof_ = true;
    return;
  }
  chunk_ = database_->Run(
      "FETCH FORWARD " + std::to_string(TLumoPostgresDatabase::kFetchRows) + " FROM " + cursor_, {},
      "The query " + shared_->name + " failed");
  chunk_rows_ = PQntuples(chunk_);
  if (chunk_rows_ < TLumoPostgresDatabase::kFetchRows) exhausted_ = true;
  eof_ = chunk_rows_ == 0;
  if (!eof_) ++row_number_;
}

void TLumoPostgresDataSet::Prepare() {
  if (shared_->prepared) return;
  const std::vector<std::string> params = shared_->values;
  // Describing the query checks it once: one statement that the read-only session can run.
  const std::string cursor = database_->NewCursorName();
  pg_result* result =
      database_->Run("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + AnsiToUtf8(shared_->sql),
                     params, "The query " + shared_->name + " does not compile");
  PQclear(result);
  pg_result* head = database_->Run("FETCH FORWARD 0 FROM " + cursor, {},
                                   "The query " + shared_->name + " failed");
  std::vector<TLumoFieldDef> fields;
  for (int i = 0; i < PQnfields(head); ++i) {
    TLumoFieldDef field;
    field.Name = Utf8ToAnsi(PQfname(head, i));
    shared_->oids.push_back(PQftype(head, i));
    field.DataType = TypeOfOid(PQftype(head, i));
    field.Size = ColumnTypeOf(field.DataType) == TKWDataType::dtString ? 0 : 8;
    fields.push_back(field);
  }
  PQclear(head);
  PQclear(PQexec(database_->Handle(), ("CLOSE " + cursor).c_str()));
  shared_->fields = fields;
  shared_->prepared = true;
  MutableFields() = fields;
}

void TLumoPostgresDataSet::Open() {
  Prepare();
  MutableFields() = shared_->fields;
  open_ = true;
  First();
}

void TLumoPostgresDataSet::Close() {
  CloseCursor();
  open_ = false;
  eof_ = true;
}

void TLumoPostgresDataSet::First() {
  if (!open_) {
    Open();
    return;
  }
  if (!cursor_.empty() && bof_ && row_number_ <= 1 && !ShapeChanged()) return;  // just started
  Declare();
  bof_ = true;
}

void TLumoPostgresDataSet::Next() {
  bof_ = false;
  if (eof_) return;
  if (++chunk_row_ < chunk_rows_) {
    ++row_number_;
    return;
  }
  Fetch();
}

void TLumoPostgresDataSet::GotoBookmark(int64_t bookmark) {
  First();
  while (!eof_ && row_number_ < bookmark) Next();
}

const char* TLumoPostgresDataSet::Value(int field) const {
  if (eof_ || !chunk_ || PQgetisnull(chunk_, chunk_row_, field)) return nullptr;
  return PQgetvalue(chunk_, chunk_row_, field);
}

bool TLumoPostgresDataSet::IsNull(int field) const {
  return Value(field) == nullptr;
}

std::string TLumoPostgresDataSet::AsString(int field) const {
  const char* value = Value(field);
  return value ? Utf8ToAnsi(value) : std::string();
}

int64_t TLumoPostgresDataSet::AsInteger(int field) const {
  const char* value = Value(field);
  return value ? std::strtoll(value, nullptr, 10) : 0;
}

double TLumoPostgresDataSet::AsFloat(int field) const {
  const char* value = Value(field);
  if (!value) return 0;
  double result = 0;
  return TryStrToFloat(value, result) ? result : std::strtod(value, nullptr);
}

bool TLumoPostgresDataSet::AsBoolean(int field) const {
  const char* value = Value(field);
  return value && (value[0] == 't' || value[0] == 'T' || value[0] == '1');
}

TCurrency TLumoPostgresDataSet::AsCurrency(int field) const {
  const char* value = Value(field);
  if (!value) return {};
  std::string text;
  for (const char* p = value; *p; ++p) {
    if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-') text += *p;  // money: "$1,234.50"
  }
  double number = 0;
  if (!TryStrToFloat(text, number) || !std::isfinite(number) || std::fabs(number) > 9.2e14) {
    throw ELumoException("The query " + shared_->name + " gives \"" + value + "\" in column " +
                         Fields()[static_cast<size_t>(field)].Name + ", out of the currency range");
  }
  return TCurrency::FromDouble(number);
}

TDateTime TLumoPostgresDataSet::AsDateTime(int field) const {
  const char* value = Value(field);
  if (!value) return 0;
  TDateTime result = 0;
  if (!TryTextToDateTime(value, result)) {
    throw ELumoException("The query " + shared_->name + " gives \"" + value +
                         "\" in the date column " + Fields()[static_cast<size_t>(field)].Name +
                         ", which is out of the supported range");
  }
  return result;
}

std::string TLumoPostgresDataSet::AsBlob(int field) const {
  const char* value = Value(field);
  if (!value) return {};
  if (shared_->oids[static_cast<size_t>(field)] != kBytea) return value;
  size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &length);
  if (!bytes) return {};
  std::string result(reinterpret_cast<const char*>(bytes), length);
  PQfreemem(bytes);
  return result;
}

std::unique_ptr<TLumoDataSet> TLumoPostgresDataSet::Clone() const {
  auto copy =
      std::make_unique<TLumoPostgresDataSet>(database_, shared_->name, "", TLumoQueryParams{});
  copy->shared_ = shared_;
  copy->MutableFields() = shared_->fields;
  return copy;
}

}  // namespace lumo
