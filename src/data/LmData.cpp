// The base data view: moving, recording and replay, keys and lookups, finding fields; the
// names of fields and aborting a running report.
#include "data/LmData.h"

#include <algorithm>

#include "canvas/KwBase.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace lumo {

LUMO_DEFINE_CLASS(TLumoBaseDataView, TLumoDataObject, kNoProperties)

TLumoBaseDataView::TLumoBaseDataView(TComponent* owner)
    : TLumoDataObject(owner), data_row_(std::make_unique<TLumoDataRow>()) {
  field_name_list_.SetCaseSensitive(false);
}

TLumoBaseDataView::~TLumoBaseDataView() {
  ClearRecording();
}

bool TLumoBaseDataView::AcceptChild(const TClassInfo& child_class) const {
  return child_class.InheritsFrom(TLumoDataField::StaticClass());
}

void TLumoBaseDataView::SetName(const std::string& name) {
  const std::string old_name = Name();
  TLumoDataObject::SetName(name);
  if (old_name.empty() || old_name == name) return;
  for (int i = 0; i < ChildCount(); ++i) {
    auto* field = dynamic_cast<TLumoDataField*>(GetChild(i));
    if (!field) continue;
    if (field->Name() == MakeFieldComponentName(old_name, field->FieldName())) {
      field->SetName(MakeFieldComponentName(name, field->FieldName()));
    }
  }
}

// ---- Recorded list -----------------------------------------------------------------------------

TLumoDataRow* TLumoBaseDataView::AppendEntry() {
  auto* entry = new TLumoDataRow();
  if (last_) {
    last_->SetNext(entry);
  } else {
    first_ = entry;
  }
  last_ = entry;
  return entry;
}

void TLumoBaseDataView::ClearRecording() {
  TLumoDataRow* entry = first_;
  while (entry) {
    TLumoDataRow* next = entry->Next();
    delete entry;
    entry = next;
  }
  first_ = last_ = replay_ = nullptr;
  peek_replay_ = peek_entry_ = nullptr;
}

void TLumoBaseDataView::DropReplayEntry() {
  TLumoDataRow* dropped = replay_;
  replay_ = dropped->Next();
  if (saving_) return;
  if (dropped != first_) throw ELumoException(Translate("ValueList mismatch."));
  first_ = dropped->Next();
  if (!first_) last_ = nullptr;
  if (peek_replay_ == dropped) peek_replay_ = nullptr;
  if (peek_entry_ == dropped) peek_entry_ = nullptr;
  delete dropped;
}

// ---- Moving ------------------------------------------------------------------------------------

void TLumoBaseDataView::Move(int kind) {
  if (replay_) {
    if (kind == kMoveFirst) {
      if (!replay_->HasBlock()) {
        DropReplayEntry();
        eof_ = true;
        empty_ = true;
        return;
      }
    } else {
      eof_ = replay_->RowType() == TLumoDataRow::kLastRow;
      if (kind == kMoveNext) {
        DropReplayEntry();
      } else {
        empty_ = !replay_->HasBlock();
      }
      if (eof_) return;
    }
  }
  if (!replay_) {
    Activate();
    RequestRow(kind);
  }
}

void TLumoBaseDataView::First() {
  empty_ = false;
  eof_ = false;
  Move(kMoveFirst);
}

void TLumoBaseDataView::Next() {
  if (!Eof()) Move(kMoveNext);
}

void TLumoBaseDataView::GetCurrentRow() {
  eof_ = false;
  Move(kMoveCurrent);
}

// ---- Recording and replay
// ------------------------------------------------------------------------

void TLumoBaseDataView::SaveState() {
  if (saving_) throw ELumoException(Translate("DataView.SaveState called while Saving."));
  saving_ = true;
  eof_at_save_ = eof_;
  empty_at_save_ = empty_;
  if (replay_) return;
  TLumoDataRow* entry = AppendEntry();
  if (eof_) {
    entry->SetRowType(TLumoDataRow::kLastRow);
  } else {
    entry->SetRowType(TLumoDataRow::kFirstRow);
    data_row_->MoveBlockTo(*entry);
  }
}

void TLumoBaseDataView::RestoreState() {
  if (!saving_) throw ELumoException(Translate("DataView.RestoreState called when not saving."));
  saving_ = false;
  replay_ = first_;
  eof_ = eof_at_save_;
  // Recording that reached the end marked the view empty; replay starts again on the row
  // recorded first, which is not, so that mark is undone with the end-of-data flag.
  empty_ = empty_at_save_;
}

void TLumoBaseDataView::Peek(int count) {
  peek_saving_ = saving_;
  peek_eof_ = eof_;
  peek_empty_ = empty_;
  peek_replay_ = replay_;
  peek_entry_ = saving_ && !replay_ ? last_ : nullptr;
  if (!saving_) SaveState();
  for (int i = 0; i < count && !Eof(); ++i) Next();
}

// While recording, the peeked rows stay in the list and replay starts again where Peek
// began, so that no row is skipped. Without a saved replay position (recording started by
// Peek itself), replay starts at the recorded current row. Reaching the end while peeking
// marks the view empty; the row Peek began on is not, so that mark is undone as well.
void TLumoBaseDataView::Unpeek() {
  eof_ = peek_eof_;
  empty_ = peek_empty_;
  replay_ = peek_replay_ ? peek_replay_ : peek_entry_;
  peek_entry_ = nullptr;
  if (!peek_saving_) RestoreState();
}

bool TLumoBaseDataView::CheckRowsLeft(int count) {
  Peek(count);
  const bool left = !Eof();
  Unpeek();
  return left;
}

bool TLumoBaseDataView::HasNextRow() {
  Peek(1);
  const bool has_next = !Eof();
  Unpeek();
  if (!has_next && replay_ && !saving_) {
    // The recorded current row becomes the current row again; the rest of the recording
    // (the end mark) is dropped so that a later recording starts clean.
    replay_->MoveBlockTo(*data_row_);
    ClearRecording();
  }
  return has_next;
}

// ---- Keys and lookups
// ----------------------------------------------------------------------------

void TLumoBaseDataView::SetKeys(const std::string& detail_key, TLumoBaseDataView* master_view,
                                const std::string& sort_key, const std::string& master_key) {
  if (!sort_key.empty()) {
    TStringList sorts;
    std::string rest = sort_key;
    char separator = 0;
    while (!rest.empty()) {
      const std::string part = NextKeyPart(rest, "+", separator);
      if (!part.empty()) sorts.Add(UnbracketName(part));
    }
    sorts.Add("");
    SetSort(sorts);
  }
  if (master_view && !master_key.empty() && !detail_key.empty()) {
    TStringList filter;
    std::string details = detail_key;
    std::string masters = master_key;
    char separator = 0;
    for (;;) {
      std::string detail = NextKeyPart(details, "+", separator);
      const std::string master = NextKeyPart(masters, "+", separator);
      if (detail.empty() || master.empty()) break;
      char dot = 0;
      std::string copy = detail;
      const std::string head = NextKeyPart(copy, ".", dot);
      if (dot == '.') detail = copy;
      filter.Add(UnbracketName(detail));
      filter.Add("=");
      if (TLumoDataField* field = FieldByName(master_view, master)) {
        filter.AddObject(field->AsString(), field);
      } else {
        filter.Add(EvaluateFieldExpression(master_view, master_view, master));
      }
    }
    filter.Add("");
    SetFilter(filter);
  }
  First();
}

std::string TLumoBaseDataView::Lookup(const std::string& lookup_field,
                                      const std::string& value_text, TLumoDataField* value_field,
                                      const std::string& display_expression,
                                      const std::string& not_found_text) {
  TStringList filter;
  filter.Add(UnbracketName(lookup_field));
  filter.Add("=");
  filter.AddObject(value_text, value_field);
  filter.Add("");
  SetFilter(filter);
  First();
  std::string result =
      Eof() ? not_found_text : EvaluateFieldExpression(this, this, display_expression);
  TStringList clear;
  clear.Add("");
  SetFilter(clear);
  return result;
}

// ---- Columns and fields
// --------------------------------------------------------------------------

TLumoDataField* TLumoBaseDataView::ChildFieldNamed(const std::string& bracketed_name) const {
  for (int i = 0; i < ChildCount(); ++i) {
    auto* field = dynamic_cast<TLumoDataField*>(GetChild(i));
    if (field && SameText(field->FieldName(), bracketed_name)) return field;
  }
  return nullptr;
}

void TLumoBaseDataView::AddColumn(int column, const std::string& name, TKWDataType type) {
  const std::string bracketed = BracketName(name);
  TLumoDataField* field = ChildFieldNamed(bracketed);
  if (field) {
    if (field->DataType() != type) {
      throw ELumoException(Format(Translate("Field %0:s:%1:s.  Datatype expected: %2:s  Datatype "
                                            "found: %3:s"),
                                  {Name(), UnbracketName(field->FieldName()),
                                   DataTypeName(field->DataType()), DataTypeName(type)}));
    }
    field->SetColumnIndex(column);
  }
  field_name_list_.AddObject(UnbracketName(bracketed), field);
}

// ---- Opening and closing
// ---------------------------------------------------------------------------

void TLumoBaseDataView::Activate() {
  TLumoDataObject::Activate();
}

void TLumoBaseDataView::Deactivate() {
  TLumoDataObject::Deactivate();
  if (opened_) ClearRecording();
  saving_ = false;
}

void TLumoBaseDataView::AfterReport() {
  TLumoDataObject::AfterReport();
}

// ---- Finding fields
// ------------------------------------------------------------------------------

TLumoDataField* FieldByName(TLumoDataObject* object, const std::string& name) {
  auto* view = dynamic_cast<TLumoBaseDataView*>(object);
  if (!view) return nullptr;
  if (!view->Opened()) {
    view->Activate();
    view->GetCurrentRow();
  }
  std::string_view field_name = name;
  const std::string& view_name = view->Name();
  if (!view_name.empty() && field_name.size() > view_name.size() &&
      field_name[view_name.size()] == '.' &&
      SameText(field_name.substr(0, view_name.size()), view_name)) {
    field_name.remove_prefix(view_name.size() + 1);
  }
  const TStringList& list = view->FieldNameList();
  const int index = list.IndexOf(UnbracketName(std::string(field_name)));
  if (index < 0) return nullptr;
  return dynamic_cast<TLumoDataField*>(list.Objects(index));
}

std::string PlainFieldText(std::string text) {
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c >= '\x01' && c <= '\x04'; }),
      text.end());
  return text;
}

std::string InvalidFieldText() {
  return "(invalid)";
}

std::string FieldText(TLumoDataObject* view, const std::string& name) {
  TLumoDataField* field = view ? FieldByName(view, name) : nullptr;
  return field ? field->AsString() : InvalidFieldText();
}

// ---- Names
// ---------------------------------------------------------------------------------------

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string BracketName(const std::string& name) {
  if (!name.empty() && name[0] == '<') return name;
  for (char c : name) {
    if (!IsNameChar(c)) return "<" + name + ">";
  }
  return name;
}

std::string UnbracketName(const std::string& name) {
  std::string result;
  int depth = 0;
  for (char c : name) {
    if (c == '<') {
      ++depth;
      continue;
    }
    if (c == '>' && depth > 0) {
      --depth;
      continue;
    }
    result += c;
  }
  return result;
}

std::string NextKeyPart(std::string& text, std::string_view separators, char& separator) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0 && separators.find(c) != std::string_view::npos) {
      std::string part = Trim(std::string_view(text).substr(0, i));
      text = Trim(std::string_view(text).substr(i + 1));
      separator = c;
      return part;
    }
  }
  std::string part = Trim(text);
  text.clear();
  separator = 0;
  return part;
}

std::string MakeFieldComponentName(const std::string& view_name, const std::string& field_name) {
  std::string result = view_name;
  for (char c : UnbracketName(field_name)) {
    if (c == ' ') {
      result += '_';
    } else if (IsNameChar(c)) {
      result += c;
    }
  }
  return result;
}

// ---- Aborting
// ------------------------------------------------------------------------------------

void AbortReport(const TLumoComponent& component) {
  TLumoProjectManager* project = component.Project();
  if (!project && dynamic_cast<const TLumoProjectManager*>(component.Owner())) {
    project = static_cast<TLumoProjectManager*>(component.Owner());
  }
  TBaseReport* canvas = project ? project->OutputCanvas() : nullptr;
  if (!canvas || !project->Printing()) return;
  canvas->Abort();
  throw EAbort();
}

}  // namespace lumo
