// The connection base: its requests, the steps and their events, column definitions with
// aliases, the value writers with the local filter, reading filter entries, and the
// registry of the connections of this process.
#include "data/KwCon.h"

#include <algorithm>
#include <cmath>

#include "data/LmDataField.h"
#include "platform/Finally.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

// Turns each numbered request in the exchange buffer into an answer written over it in the same
// buffer. HandleRequest picks the client and runs the matching step or its event. Column
// definitions must come first: they size each row's offset table and tell the value writers which
// column is next. Filter entries are then stored in those definitions, and while a row is written
// its values are compared with them, which clears row_valid_ and makes the first and next requests
// pass over the row.
LUMO_DEFINE_CLASS(TLmCustomConnection, TKwComponent, [](auto& c) {
  c.Prop("FieldAliasList", &TLmCustomConnection::FieldAliasList,
         &TLmCustomConnection::SetFieldAliasList);
  c.Prop("LocalFilter", &TLmCustomConnection::LocalFilter, &TLmCustomConnection::SetLocalFilter)
      .Default(true);
  c.Prop("RuntimeVisibility", &TLmCustomConnection::RuntimeVisibility,
         &TLmCustomConnection::SetRuntimeVisibility);
})

TLmCustomConnection::TLmCustomConnection(TComponent* owner)
    : TKwComponent(owner),
      exchange_(DataTransport(), true),
      alias_list_(std::make_unique<TStringList>()),
      runtime_(!(owner && owner->ComponentState().Contains(TComponentStateFlag::csDesigning))) {
  // The manager keeps the bare pointer, so the destructor has to take it out again.
  TDataConnectManager::Instance().Add(this);
}

TLmCustomConnection::~TLmCustomConnection() {
  TDataConnectManager::Instance().Remove(this);
}

void TLmCustomConnection::SetName(const std::string& name) {
  if (name == Name()) return;
  // The check runs before anything changes, so a name it refuses by raising leaves the old one in
  // place everywhere.
  if (name_check_) name_check_(name);
  TKwComponent::SetName(name);
  {
    // Other threads read this copy under the mutex; Name() itself is not guarded by it.
    std::lock_guard lock(name_mutex_);
    listened_name_ = name;
  }
  // Raised only after the copy is stored: a thread that sees the new number and then calls
  // ListenedName gets the new name or a later one.
  ++name_generation_;
}

std::string TLmCustomConnection::ListenedName() const {
  std::lock_guard lock(name_mutex_);
  return listened_name_;
}

void TLmCustomConnection::SetNameCheck(std::function<void(const std::string& name)> check) {
  name_check_ = std::move(check);
}

void TLmCustomConnection::SetFieldAliasList(TStringList* lines) {
  if (lines) {
    alias_list_->Assign(lines);
  } else {
    alias_list_->Clear();
  }
}

// ---- Steps --------------------------------------------------------------------------------------

void TLmCustomConnection::First() {
  placeholder_row_ = 0;
}

void TLmCustomConnection::Next() {
  ++placeholder_row_;
}

bool TLmCustomConnection::Eof() {
  // Open sets the count to 1 and the row to 0, so the placeholder gives one row: 0 >= 1 is false,
  // and after one Next 1 >= 1 ends the data. Before Open the count is 0 and the end is reached at
  // once.
  return placeholder_row_ >= placeholder_count_;
}

void TLmCustomConnection::GetCols() {
  DefineColumn("FieldName", TKWDataType::dtString, 30, "FieldName", "");
}

void TLmCustomConnection::GetRow() {
  PutString("", "[" + Translate("Inactive at design-time") + "]");
}

void TLmCustomConnection::SetFilter() {}

void TLmCustomConnection::GetSorts() {
  exchange_.WriteString("");
}

void TLmCustomConnection::SetSort() {}

void TLmCustomConnection::Open() {
  placeholder_count_ = 1;
  placeholder_row_ = 0;
}

void TLmCustomConnection::Restore() {}

void TLmCustomConnection::SelectClient(const void*) {}

void TLmCustomConnection::ReleaseClient(const void*) {}

void TLmCustomConnection::DoFirst() {
  OnFirst ? OnFirst(*this) : First();
}

void TLmCustomConnection::DoNext() {
  OnNext ? OnNext(*this) : Next();
}

bool TLmCustomConnection::DoEof() {
  if (!OnEOF) return Eof();
  // A handler that leaves the flag alone reports that more rows follow.
  bool eof = false;
  OnEOF(*this, eof);
  return eof;
}

// ---- Requests -----------------------------------------------------------------------------------

bool TLmCustomConnection::HandleRequest(const void* client) {
  // The request and its answer share the buffer. Arguments behind the code must be read before a
  // later Reset and write replaces them.
  exchange_.Reset();
  const int32_t code = exchange_.ReadInt32();
  // Codes outside 1 to 10 leave here before a client is selected, so the caller can deal with them
  // without disturbing the current one.
  if (code < drFirst || code > drRestore) return false;
  // has_client_ is needed beside the pointer because nullptr is itself a valid client value, the
  // default of HandleRequest.
  if (!has_client_ || client != current_client_) {
    // Selected before it is recorded: if SelectClient raises, the next request from this client
    // selects again.
    SelectClient(client);
    current_client_ = client;
    has_client_ = true;
  }
  switch (code) {
    case drFirst:
      RequestFirst();
      break;
    case drNext:
      RequestNext();
      break;
    case drEof: {
      const bool eof = DoEof();
      exchange_.Reset();
      // The byte lands at offset 8, so the header then gives a used size of 9.
      exchange_.WriteByte(eof ? 1 : 0);
      exchange_.WriteHeader();
      break;
    }
    case drColumns:
      RequestColumns();
      break;
    case drCurrent:
      // The current row is written as it stands, with no move and no validity test.
      WriteRow();
      break;
    case drFilter:
      RequestFilter();
      break;
    case drSortChoices:
      exchange_.Reset();
      OnGetSorts ? OnGetSorts(*this) : GetSorts();
      exchange_.WriteHeader();
      break;
    case drSort:
      // No Reset before this step: the position still stands behind the request code, where a sort
      // step can read its argument.
      OnSetSort ? OnSetSort(*this) : SetSort();
      exchange_.WriteHeader(0, 0);
      break;
    case drOpen:
      exchange_.Reset();
      OnOpen ? OnOpen(*this) : Open();
      exchange_.WriteHeader(0, 0);
      break;
    case drRestore:
      exchange_.Reset();
      OnRestore ? OnRestore(*this) : Restore();
      ReleaseClient(client);
      // Makes the next request call SelectClient again, even when it comes from the same client.
      has_client_ = false;
      exchange_.WriteHeader(0, 0);
      break;
  }
  return true;
}

bool TLmCustomConnection::IsValidRow() {
  // row_valid_ is a by-product of writing the row, so with the local filter on, WriteRow must have
  // run for this row first.
  const bool valid = local_filter_ ? row_valid_ : true;
  if (!valid) return false;
  if (!OnValidateRow) return ValidateRow();
  bool answer = true;
  OnValidateRow(*this, answer);
  return answer;
}

void TLmCustomConnection::RequestFirst() {
  DoFirst();
  if (local_filter_) WriteRow();
  if (!IsValidRow()) {
    // Nothing has to be undone for the row already written, since WriteRow starts with a Reset.
    RequestNext();
    return;
  }
  if (!local_filter_) WriteRow();
}

void TLmCustomConnection::RequestNext() {
  for (;;) {
    DoNext();
    if (local_filter_) WriteRow();
    // If rows 2 and 3 follow and only 3 passes, row 2 is written and rejected, then row 3
    // overwrites it and ends the loop. When no row passes, the loop relies on DoEof turning true,
    // and the answer is the end-of-data byte.
    if (IsValidRow() || DoEof()) break;
  }
  // Without the local filter the test does not depend on the written values, so only the row
  // finally reached is written.
  if (!local_filter_) WriteRow();
}

void TLmCustomConnection::RequestColumns() {
  exchange_.Reset();
  // The filter values live in these definitions and go with them, so a filter must be sent again
  // after a column request.
  field_defs_.clear();
  column_count_ = 0;
  included_count_ = 0;
  any_filter_ = false;
  const int32_t count_at = exchange_.Position();
  exchange_.WriteInt32(0);
  OnGetCols ? OnGetCols(*this) : GetCols();
  // The count is known only once the step has run, so it is patched in over the zero. Hidden
  // columns are left out: three defined with one hidden gives 2.
  exchange_.PokeInt32(count_at, included_count_);
  exchange_.WriteHeader();
}

void TLmCustomConnection::RequestFilter() {
  // Only FilterSize goes to 0. The old text and numbers stay behind but are not compared while it
  // is 0.
  for (TDataConnectFieldDef& def : field_defs_) def.ClearFilter();
  any_filter_ = false;
  if (local_filter_) {
    // A column holds one filter value, so of two entries for the same column the later one counts.
    while (ReadFilterItem()) {
    }
  } else {
    // Here the step has to read the entries itself, for instance with ReadFilterItem, from the
    // position behind the request code.
    OnSetFilter ? OnSetFilter(*this) : SetFilter();
  }
  exchange_.WriteHeader(0, 0);
}

// ---- Rows ---------------------------------------------------------------------------------------

void TLmCustomConnection::WriteRow() {
  exchange_.Reset();
  if (DoEof()) {
    exchange_.WriteByte(1);
    return;
  }
  // The two indexes part at hidden columns: with the second of three hidden, the third value
  // belongs to column index 2 but to slot 1.
  column_index_ = 0;
  included_index_ = 0;
  // The row's head in one piece: the end-of-data byte 0, the row size (set once the row is
  // written) and the offset table, two zero int32 per included column.
  const int32_t table_size = included_count_ * 8;
  // With two included columns the end-of-data byte is at 8, the size at 9, the block starts at 13
  // and its 16-byte table ends at 29, where the first value goes.
  const int32_t size_at = exchange_.Position() + 1;
  uint8_t* head = exchange_.Reserve(5 + table_size);
  head[0] = 0;
  std::memset(head + 1, 0, 4);
  row_block_start_ = size_at + 4;
  // Offsets count from the block start and data begins behind the table, so 0 can never be the
  // offset of a value.
  TLumoExchange::ZeroBytes(head + 5, static_cast<size_t>(table_size));
  row_valid_ = true;
  // The table is known to the row's writers while the row is written, and only then.
  row_table_open_ = true;
  TryFinally([&] { OnGetRow ? OnGetRow(*this) : GetRow(); }, [&] { row_table_open_ = false; });
  // The size covers the table and the values but not the size field. One string column holding
  // "abc" gives 8 + 15 = 23.
  exchange_.PokeInt32(size_at, exchange_.Position() - row_block_start_);
  exchange_.WriteHeader();
}

// ---- Column definitions -------------------------------------------------------------------------

std::string TLmCustomConnection::AliasOf(const std::string& name) const {
  // The first matching line decides. "City = Town" offers City as Town, while "City=" yields an
  // empty alias, which hides the column.
  for (int i = 0; i < alias_list_->Count(); ++i) {
    const std::string line = alias_list_->Strings(i);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameText(Trim(std::string_view(line).substr(0, eq)), Trim(name))) {
      // The split is at the first equals sign, so an alias may contain further ones.
      return Trim(std::string_view(line).substr(eq + 1));
    }
  }
  return name;
}

int TLmCustomConnection::FindFieldDef(std::string_view name) const {
  // Own names are tried across all columns before any alias, so a column really named B wins over
  // another one offered as B.
  for (size_t i = 0; i < field_defs_.size(); ++i) {
    if (SameText(field_defs_[i].FieldName, name)) return static_cast<int>(i);
  }
  for (size_t i = 0; i < field_defs_.size(); ++i) {
    if (field_defs_[i].Included && SameText(field_defs_[i].Alias, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TLmCustomConnection::DefineColumn(const std::string& name, TKWDataType type, int32_t width,
                                       const std::string& full_name,
                                       const std::string& description) {
  TDataConnectFieldDef def;
  def.DataType = type;
  def.FieldName = name;
  def.Alias = AliasOf(name);
  def.Included = !def.Alias.empty();
  const int32_t last = field_defs_.empty() ? -1 : field_defs_.back().FieldIndex;
  // A hidden column repeats the index before it: with the second of three hidden, the indexes are
  // 0, 0 and 1.
  def.FieldIndex = def.Included ? last + 1 : last;
  // A hidden column is not announced but is still recorded below, so the row step must put a value
  // or a null for it too, or later values would go to the wrong columns.
  if (def.Included) {
    exchange_.WriteString("N");
    exchange_.WriteString(def.Alias);
    // String is the type a reader's column entry starts with, so it needs no key.
    if (type != TKWDataType::dtString) {
      exchange_.WriteString("T");
      exchange_.WriteString(DataTypeName(type));
    }
    if (width > 0) {
      exchange_.WriteString("W");
      exchange_.WriteString(std::to_string(width));
    }
    if (!full_name.empty()) {
      exchange_.WriteString("L");
      exchange_.WriteString(full_name);
    }
    if (!description.empty()) {
      exchange_.WriteString("D");
      exchange_.WriteString(description);
    }
    exchange_.WriteString("");
  }
  if (def.Included) ++included_count_;
  // A row's offset table made before this column has no slot for it.
  row_table_open_ = false;
  // This may move the vector, which invalidates references and pointers into it, such as the
  // column pointer of a TPlainRow.
  field_defs_.push_back(std::move(def));
  column_count_ = static_cast<int>(field_defs_.size());
}

// ---- Value writers ------------------------------------------------------------------------------

void TLmCustomConnection::RefuseValue(bool wrong_type) const {
  if (!wrong_type) RaiseError(Translate("Attempt to write more fields than defined."));
  // The position is counted from 1 and over hidden columns too: the second of four gives 2/4.
  RaiseError(
      Translate(Format("Attempt to write different data type than defined (Column "
                       "%0:s/%1:s).",
                       {std::to_string(column_index_ + 1), std::to_string(field_defs_.size())})));
}

void TLmCustomConnection::RefuseLength() {
  throw ELumoException("A data value of negative length cannot be written");
}

void TLmCustomConnection::PutBlob(const void* buffer, int32_t length) {
  // Stored as a 4-byte length and the bytes, so 5 bytes take 9. A negative length raises before
  // anything is written.
  EncodeBlobValue(ValueSink(), buffer, length);
}

void TLmCustomConnection::PutNull() {
  const TDataConnectFieldDef& def = ValueColumn();
  // A null equals no filter value, so a filter on this column rejects the row.
  if (any_filter_ && local_filter_ && def.FilterSize != 0) row_valid_ = false;
  if (def.Included) {
    // Only the first half of the 8-byte slot becomes -1; the display text offset keeps its 0.
    if (row_valid_) exchange_.PokeInt32(row_block_start_ + included_index_ * 8, -1);
    ++included_index_;
  }
  // Counted even when the row has failed, so that the remaining values still meet their own
  // columns.
  ++column_index_;
}

// ---- Filter entries -----------------------------------------------------------------------------

namespace {

// The code here only asks whether the result is 0, which leaves blob, memo and graphic columns
// unfiltered. The 4 for a string is not its length.
int32_t FilterSizeOf(TKWDataType type) {
  switch (type) {
    case TKWDataType::dtString:
    case TKWDataType::dtInteger:
      return 4;
    case TKWDataType::dtBoolean:
      return 1;
    case TKWDataType::dtFloat:
      return 10;
    case TKWDataType::dtBlob:
    case TKWDataType::dtMemo:
    case TKWDataType::dtGraphic:
      return 0;
    default:
      return 8;
  }
}

// This and the next two tests group types by how a filter value is held: plain integers, doubles
// and scaled integers. Within a group it can be copied without parsing.
bool IsWholeType(TKWDataType type) {
  return type == TKWDataType::dtInteger || type == TKWDataType::dtInt64 ||
         type == TKWDataType::dtBoolean;
}

bool IsRealType(TKWDataType type) {
  return type == TKWDataType::dtFloat || type == TKWDataType::dtDate ||
         type == TKWDataType::dtTime || type == TKWDataType::dtDateTime;
}

bool IsMoneyType(TKWDataType type) {
  return type == TKWDataType::dtCurrency || type == TKWDataType::dtBCD;
}

// The value of a filter entry, kept as read and as any column type asks for it.
struct TFilterValue {
  TKWDataType Type = TKWDataType::dtString;
  std::string Text;
  int64_t Whole = 0;  // integers, booleans, currency (scaled)
  double Real = 0;    // floats and date-times
};

TFilterValue ReadTypedValue(TLumoExchange& exchange, const std::string& text) {
  TFilterValue v;
  v.Text = text;
  const int32_t ordinal = exchange.ReadInt32();
  // Checked before the cast, because the number comes from the buffer and selects how many bytes
  // are read next.
  if (ordinal < 0 || ordinal > static_cast<int32_t>(TKWDataType::dtInt64)) {
    throw ELumoException("The filter entry has an unknown value type " + std::to_string(ordinal));
  }
  v.Type = static_cast<TKWDataType>(ordinal);
  // Each case must consume exactly its type's bytes, or the next entry would be read from the
  // wrong place.
  switch (v.Type) {
    case TKWDataType::dtInteger:
      v.Whole = exchange.ReadInt32();
      break;
    case TKWDataType::dtBoolean:
      v.Whole = exchange.ReadByte();
      break;
    case TKWDataType::dtFloat:
      v.Real = exchange.ReadExtended();
      break;
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
      v.Whole = exchange.ReadInt64();
      break;
    case TKWDataType::dtDate:
    case TKWDataType::dtTime:
    case TKWDataType::dtDateTime:
      v.Real = exchange.ReadDouble();
      break;
    case TKWDataType::dtInt64:
      v.Whole = exchange.ReadInt64();
      break;
    default:
      break;
  }
  return v;
}

// Converts the value to the column's type: a typed value of a related type converts
// exactly, a text value is parsed. False when it cannot be converted.
bool ConvertFilterValue(const TFilterValue& v, TKWDataType column, TDataConnectFieldDef& def) {
  // Set for every column type; a string column compares it exactly, with case and spaces counting.
  def.FilterText = v.Text;
  if (column == TKWDataType::dtString) return true;
  if (v.Type == column || (IsWholeType(v.Type) && IsWholeType(column)) ||
      (IsMoneyType(v.Type) && IsMoneyType(column)) || (IsRealType(v.Type) && IsRealType(column))) {
    // An int64 value for an integer column is not cut down: 3000000000 stays as it is and simply
    // matches no 32-bit value.
    def.FilterInt = v.Whole;
    def.FilterFloat = v.Real;
    if (column == TKWDataType::dtBoolean) def.FilterInt = v.Whole != 0;
    return true;
  }
  if (IsWholeType(v.Type) && IsRealType(column)) {
    def.FilterFloat = static_cast<double>(v.Whole);
    return true;
  }
  if (IsWholeType(v.Type) && IsMoneyType(column)) {
    def.FilterInt = v.Whole * TCurrency::kScale;
    return true;
  }
  if (IsMoneyType(v.Type) && column == TKWDataType::dtFloat) {
    def.FilterFloat = static_cast<double>(v.Whole) / TCurrency::kScale;
    return true;
  }
  // Pairs without a direct conversion, such as a float value for an integer column, are decided by
  // the entry's text alone.
  const std::string text = Trim(v.Text);
  if (IsWholeType(column)) {
    if (column == TKWDataType::dtBoolean) {
      if (SameText(text, "true")) return def.FilterInt = 1, true;
      if (SameText(text, "false")) return def.FilterInt = 0, true;
    }
    int64_t whole = 0;
    if (!TryStrToInt64(text, whole)) return false;
    // Unlike a typed value, text out of range is refused: "3000000000" does not convert for an
    // integer column.
    if (column == TKWDataType::dtInteger && (whole < INT32_MIN || whole > INT32_MAX)) return false;
    // Numbers are accepted for a boolean column as well: "0" is false and "5" is true.
    def.FilterInt = column == TKWDataType::dtBoolean ? whole != 0 : whole;
    return true;
  }
  if (column == TKWDataType::dtFloat) return TryStrToFloat(text, def.FilterFloat);
  if (IsMoneyType(column)) {
    double real = 0;
    // NaN, infinities and magnitudes above 9.2e14 are turned away before the conversion to a
    // scaled integer.
    if (!TryStrToFloat(text, real) || !std::isfinite(real) || std::fabs(real) > 9.2e14) {
      return false;
    }
    def.FilterInt = TCurrency::FromDouble(real).Scaled();
    return true;
  }
  if (IsRealType(column)) return TryTextToDateTime(text, def.FilterFloat);
  return false;
}

}  // namespace

bool TLmCustomConnection::ReadFilterItem() {
  filter_field_ = exchange_.ReadString();
  if (filter_field_.empty()) return false;
  // Kept for a filter step to read through FilterOperator; the local filter compares for equality
  // and does not look at it.
  filter_operator_ = exchange_.ReadString();
  filter_value_ = exchange_.ReadString();
  const TFilterValue value = ReadTypedValue(exchange_, filter_value_);
  const int index = FindFieldDef(filter_field_);
  if (index < 0) {
    throw ELumoException(FormatMessage("The data connection %s has no column ", Name()) + "\"" +
                         filter_field_ + "\" to filter by");
  }
  TDataConnectFieldDef& def = field_defs_[static_cast<size_t>(index)];
  // The entry may have used the alias; from here on FilterField gives the column's own name.
  filter_field_ = def.FieldName;
  if (!ConvertFilterValue(value, def.DataType, def)) {
    throw ELumoException("The filter value \"" + filter_value_ + "\" for the column \"" +
                         def.FieldName + "\" of the data connection " + Name() + " is not a " +
                         DataTypeName(def.DataType) + " value");
  }
  // Set only after the conversion succeeded, since a size other than 0 is what switches the
  // comparison on.
  def.FilterSize = FilterSizeOf(def.DataType);
  if (def.FilterSize != 0) any_filter_ = true;
  return true;
}

// ---- Manager ------------------------------------------------------------------------------------

void TDataConnectManager::Add(TLmCustomConnection* connection) {
  connections_.push_back(connection);
}

void TDataConnectManager::Remove(TLmCustomConnection* connection) {
  // A link that remembers this count can keep trusting its provider pointer until the number
  // changes.
  ++removals_;
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

TLmCustomConnection* TDataConnectManager::Find(std::string_view name) const {
  // The list is in creation order, so of two connections with the same name the older one is
  // found.
  for (TLmCustomConnection* connection : connections_) {
    if (SameText(connection->Name(), name)) return connection;
  }
  return nullptr;
}

}  // namespace lumo
