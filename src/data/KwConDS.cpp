// The steps of the data-set connection and the cursors it keeps per client.
#include "data/KwConDS.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "project/LmClass.h"

namespace lumo {

// Serves the rows of a data set to clients through a connection's steps: describing columns,
// filtering, sorting, walking and encoding fields. Open records the data set's state in saved_,
// keyed by the data set's address, and Restore puts it back and drops the entry, so the two belong
// in pairs around the walk. The base class reaches its data through GetDataSet;
// TLmDataSetConnection answers with a clone for each client where cloning works, which gives each
// clone its own position and saved entry.
LUMO_DEFINE_CLASS(TLmCustomDataSetConnection, TLmCustomConnection, [](auto& c) {
  c.Prop("DisableDataSource", &TLmCustomDataSetConnection::DisableDataSource,
         &TLmCustomDataSetConnection::SetDisableDataSource)
      .Default(true);
  c.Prop("RestoreDataSet", &TLmCustomDataSetConnection::RestoreDataSet,
         &TLmCustomDataSetConnection::SetRestoreDataSet)
      .Default(true);
})
LUMO_DEFINE_CLASS(TLmDataSetConnection, TLmCustomDataSetConnection, kNoProperties)

TLmCustomDataSetConnection::TLmCustomDataSetConnection(TComponent* owner)
    : TLmCustomConnection(owner) {}

TLmCustomDataSetConnection::~TLmCustomDataSetConnection() = default;

// Does not return: it throws with the connection's name in the message.
void TLmCustomDataSetConnection::NoDataSet() const {
  throw ELumoException(FormatMessage("The data connection %s has no data set", Name()));
}

void TLmCustomDataSetConnection::First() {
  DataSetOrFail().First();
}

void TLmCustomDataSetConnection::Next() {
  DataSetOrFail().Next();
}

// The first call after Open reports the end only if Bof holds too, which means an empty set. A
// data set that was already active may stand past its last row when Open takes it over; with Eof
// true and Bof false the answer is then false. Later calls report plain Eof.
bool TLmCustomDataSetConnection::Eof() {
  TLumoDataSet& data_set = DataSetOrFail();
  // The counter equals the number of entries with FirstCheck set, so the map lookup is skipped
  // once no first check is outstanding.
  if (pending_first_checks_ > 0) {
    auto it = saved_.find(&data_set);
    if (it != saved_.end() && it->second.FirstCheck) {
      it->second.FirstCheck = false;
      --pending_first_checks_;
      return data_set.Eof() && data_set.Bof();
    }
  }
  return data_set.Eof();
}

void TLmCustomDataSetConnection::GetCols() {
  for (const TLumoFieldDef& field : DataSetOrFail().Fields()) {
    const TKWDataType type = ColumnTypeOf(field.DataType);
    // A display name is passed on only when it adds something; one that is empty or equal to the
    // field name becomes an empty string.
    const bool named = !field.DisplayName.empty() && field.DisplayName != field.Name;
    DefineColumn(field.Name, type, field.Size, named ? field.DisplayName : "", "");
  }
}

namespace {

// A graphic or blob stored behind the platform's 8-byte graphic header (1, 256, length)
// is delivered without it.
std::string WithoutGraphicHeader(std::string content) {
  // Guards the reads below, which take the first 8 bytes.
  if (content.size() < 8) return content;
  uint16_t first = 0, second = 0;
  uint32_t length = 0;
  std::memcpy(&first, content.data(), 2);
  std::memcpy(&second, content.data() + 2, 2);
  std::memcpy(&length, content.data() + 4, 4);
  // All three values must match before anything is cut. Content of 108 bytes starting with 1, 256
  // and 100 loses its first 8; with a stored length of 90 it stays whole.
  if (first == 1 && second == 256 && length == content.size() - 8) content.erase(0, 8);
  return content;
}

}  // namespace

// Encodes one field into the given sink. Callers rule out null fields first, because no branch
// tests for them.
template <class Sink>
[[gnu::always_inline]] inline void TLmCustomDataSetConnection::PutField(Sink&& sink,
                                                                        TLumoDataSet& data_set,
                                                                        int field, TKWDataType type,
                                                                        std::string_view display) {
  switch (type) {
    case TKWDataType::dtString: {
      std::string_view text;
      // Tries for a view of the text first and falls back to a string by value when the data set
      // can't give one.
      if (data_set.StringView(field, text)) {
        EncodeStringValue(sink, display, text);
      } else {
        EncodeStringValue(sink, display, data_set.AsString(field));
      }
      break;
    }
    case TKWDataType::dtInteger:
      // Narrowed to 32 bits here, whereas dtInt64 below passes the value at full width.
      EncodeWholeValue(sink, type, display, static_cast<int32_t>(data_set.AsInteger(field)));
      break;
    case TKWDataType::dtBoolean:
      EncodeBooleanValue(sink, display, data_set.AsBoolean(field));
      break;
    case TKWDataType::dtFloat:
      EncodeFloatValue(sink, display, data_set.AsFloat(field));
      break;
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
      EncodeScaledValue(sink, type, display, data_set.AsCurrency(field));
      break;
    case TKWDataType::dtDate:
    case TKWDataType::dtTime:
    case TKWDataType::dtDateTime:
      EncodeDateTimeValue(sink, display, data_set.AsDateTime(field));
      break;
    case TKWDataType::dtInt64:
      EncodeWholeValue(sink, type, display, data_set.AsInteger(field));
      break;
    case TKWDataType::dtBlob:
    case TKWDataType::dtGraphic: {
      const std::string content = WithoutGraphicHeader(data_set.AsBlob(field));
      EncodeBlobValue(sink, content.data(), static_cast<int32_t>(content.size()));
      break;
    }
    // Memo content skips the header test, so text that happens to begin with the same bytes is
    // delivered unchanged.
    case TKWDataType::dtMemo: {
      const std::string content = data_set.AsBlob(field);
      EncodeBlobValue(sink, content.data(), static_cast<int32_t>(content.size()));
      break;
    }
  }
}

void TLmCustomDataSetConnection::GetRow() {
  TLumoDataSet& data_set = DataSetOrFail();
  if (PlainRow()) {
    GetPlainRow(data_set);
  } else {
    GetTestedRow(data_set);
  }
}

// The fields beyond the defined columns go through PutNull, which refuses them. Neither list
// changes while a row is written: they are walked by pointer.

void TLmCustomDataSetConnection::GetPlainRow(TLumoDataSet& data_set) {
  const auto& fields = data_set.Fields();
  const bool display_texts = data_set.HasDisplayTexts();
  const size_t count = fields.size();
  // With 5 fields and 3 defined columns, the loop handles 3 and the last 2 go to PutNull after the
  // row is ended.
  const size_t defined = std::min(count, FieldDefs().size());
  const TLumoFieldDef* field_def = fields.data();
  TPlainRow row(*this);
  // The row's column, the field index and the definition pointer advance together in the loop
  // header, so each continue below keeps them in step.
  for (int field = 0; field < static_cast<int>(defined); ++field, ++field_def, row.Next()) {
    if (!row.Column().Included) continue;
    if (data_set.IsNull(field)) {
      row.PutNull();
      continue;
    }
    const TKWDataType type = ColumnTypeOf(field_def->DataType);
    if (display_texts) {
      PutField(row.Sink(), data_set, field, type, data_set.DisplayText(field));
    } else {
      PutField(row.Sink(), data_set, field, type, {});
    }
  }
  row.End();
  for (size_t i = defined; i < count; ++i) PutNull();
}

void TLmCustomDataSetConnection::GetTestedRow(TLumoDataSet& data_set) {
  const auto& fields = data_set.Fields();
  const auto& defs = FieldDefs();
  const bool display_texts = data_set.HasDisplayTexts();
  const size_t count = fields.size();
  const size_t defined = std::min(count, defs.size());
  const TLumoFieldDef* field_def = fields.data();
  const TDataConnectFieldDef* def = defs.data();
  for (int field = 0; field < static_cast<int>(defined); ++field, ++field_def, ++def) {
    // An excluded column is written as null here, while the plain path writes nothing for it.
    // Testing Included first also spares the data set a null check.
    if (!def->Included || data_set.IsNull(field)) {
      PutNull();
    } else {
      const TKWDataType type = ColumnTypeOf(field_def->DataType);
      if (display_texts) {
        PutField(ValueSink(), data_set, field, type, data_set.DisplayText(field));
      } else {
        PutField(ValueSink(), data_set, field, type, {});
      }
    }
  }
  for (size_t i = defined; i < count; ++i) PutNull();
}

void TLmCustomDataSetConnection::SetFilter() {
  std::vector<TLumoFilterTerm> terms;
  while (ReadFilterItem()) {
    const TDataConnectFieldDef& def = FieldDefs()[static_cast<size_t>(FindFieldDef(FilterField()))];
    TLumoFilterTerm term;
    term.Field = def.FieldName;
    term.Operator = FilterOperator();
    term.Type = def.DataType;
    term.Text = def.FilterText;
    term.Whole = def.FilterInt;
    term.Real = def.FilterFloat;
    terms.push_back(std::move(term));
  }
  TLumoDataSet& data_set = DataSetOrFail();
  // Taken before the move, since terms can't be relied on afterwards. With no items the filter is
  // emptied and filtering switched off.
  const bool any = !terms.empty();
  data_set.SetFilter(std::move(terms));
  data_set.SetFiltered(any);
}

void TLmCustomDataSetConnection::SetSort() {
  std::vector<std::string> fields;
  // An empty name ends the list. If it comes first, the data set receives an empty sort.
  for (std::string name = ReadString(); !name.empty(); name = ReadString()) {
    const int index = FindFieldDef(name);
    if (index < 0) {
      // Thrown before the data set is touched, so its sort stays as it was. The name is appended
      // outside FormatMessage and so is never read as part of the format string.
      throw ELumoException(FormatMessage("The data connection %s has no column ", Name()) + "\"" +
                           name + "\" to sort by");
    }
    fields.push_back(FieldDefs()[static_cast<size_t>(index)].FieldName);
  }
  DataSetOrFail().SetSort(std::move(fields));
}

void TLmCustomDataSetConnection::Open() {
  TLumoDataSet& data_set = DataSetOrFail();
  TSavedState& state = saved_[&data_set];
  // Opening again before the first Eof must not count the same entry twice.
  if (!state.FirstCheck) ++pending_first_checks_;
  state.FirstCheck = true;
  state.WasActive = data_set.Active();
  // A bookmark is taken only from a data set that was already active, before any later step can
  // move it.
  if (state.WasActive && restore_data_set_) state.Bookmark = data_set.GetBookmark();
  if (disable_data_source_) data_set.DisableControls();
  if (restore_data_set_) {
    state.Filter = data_set.Filter();
    state.Filtered = data_set.Filtered();
    state.Sort = data_set.Sort();
  }
  if (!state.WasActive) {
    data_set.Open();
    data_set.First();
  }
  // Set last, once the steps above have succeeded; Restore ignores an entry without it.
  state.Saved = true;
}

// Undoes Open for the current data set and does nothing without a saved entry, so a second call is
// harmless. Both option flags are read afresh here, so they must hold the values they had during
// Open for the steps to match.
void TLmCustomDataSetConnection::Restore() {
  TLumoDataSet* data_set = GetDataSet();
  if (!data_set) return;
  auto it = saved_.find(data_set);
  if (it == saved_.end() || !it->second.Saved) return;
  TSavedState& state = it->second;
  // Eof was never called for this entry, so its outstanding check leaves the counter with it.
  if (state.FirstCheck) --pending_first_checks_;
  if (!state.WasActive) data_set->Close();
  if (disable_data_source_) data_set->EnableControls();
  if (restore_data_set_) {
    data_set->SetFilter(state.Filter);
    data_set->SetFiltered(state.Filtered);
    data_set->SetSort(state.Sort);
    // Comes after the filter and sort, so that the position is looked up in the rows and order it
    // was taken from.
    if (state.WasActive) data_set->GotoBookmark(state.Bookmark);
  }
  saved_.erase(it);
}

// ---- Data set connection -----------------------------------------------------------------------

TLmDataSetConnection::TLmDataSetConnection(TComponent* owner) : TLmCustomDataSetConnection(owner) {}

TLmDataSetConnection::~TLmDataSetConnection() = default;

// The existing cursors are clones of the previous data set, so they are destroyed and the cached
// pointer into them is cleared.
void TLmDataSetConnection::SetDataSet(TLumoDataSet* data_set) {
  data_set_ = data_set;
  cursors_.clear();
  last_cursor_ = nullptr;
}

// The latest client's cursor is kept at hand (a cursor implies a data set); the others are
// looked up, or made, out of line.
TLumoDataSet* TLmDataSetConnection::GetDataSet() {
  if (last_cursor_ && last_client_ == CurrentClient()) return last_cursor_;
  return FindCursor();
}

// Finds or clones the current client's cursor and caches it for GetDataSet. If Clone gives
// nothing, the client works on data_set_ itself; that result isn't put in cursors_, so cloning is
// tried again once another client has taken over the cache.
TLumoDataSet* TLmDataSetConnection::FindCursor() {
  if (!data_set_) return nullptr;
  TLumoDataSet* result = data_set_;
  auto it = cursors_.find(CurrentClient());
  if (it != cursors_.end()) {
    result = it->second.get();
  } else if (std::unique_ptr<TLumoDataSet> cursor = data_set_->Clone()) {
    result = cursor.get();
    // Moving the owner into the map leaves the cursor at the same address, so result stays valid.
    cursors_.emplace(CurrentClient(), std::move(cursor));
  }
  last_client_ = CurrentClient();
  last_cursor_ = result;
  return result;
}

void TLmDataSetConnection::ReleaseClient(const void* client) {
  cursors_.erase(client);
  // The cached pointer may refer to the cursor just destroyed. Clearing it is enough, since
  // GetDataSet tests it before comparing clients.
  if (last_client_ == client) last_cursor_ = nullptr;
}

}  // namespace lumo
