// Data views: TLumoBaseDataView keeps the current row of a sequence of rows, moves through
// them, records rows while a band looks ahead and replays them afterwards, and finds its
// field components; TLumoDataFieldInfo describes one column. The unit also holds the names
// of fields (bracketing, key parts, component names) and the field-expression language of
// data texts, lookups, master-detail keys and page-number initialisers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/LmDataField.h"
#include "platform/StringList.h"
#include "project/LmProj.h"

namespace lumo {

// One column as a designer shows it.
class TLumoDataFieldInfo {
 public:
  std::string Name;
  TKWDataType DataType = TKWDataType::dtString;
  int32_t Width = 0;
  std::string FullName;
  std::string Description;
};

class TLumoBaseDataView : public TLumoDataObject {
  LUMO_CLASS(TLumoBaseDataView)
 public:
  // Move kinds and the row request codes they use.
  static constexpr int kMoveFirst = 1;
  static constexpr int kMoveNext = 2;
  static constexpr int kMoveCurrent = 5;

  explicit TLumoBaseDataView(TComponent* owner);
  ~TLumoBaseDataView() override;

  // Renames the field components named after the view.
  void SetName(const std::string& name) override;
  bool AcceptChild(const TClassInfo& child_class) const override;

  // ---- Navigation ---------------------------------------------------------------------------
  // Fetches a row from the source into the current row (1 first, 2 next, 5 current).
  virtual void RequestRow(int code) = 0;
  virtual void First();
  virtual void Next();
  virtual void GetCurrentRow();
  virtual bool Eof() const { return eof_; }
  bool Empty() const { return empty_; }
  bool Saving() const { return saving_; }
  bool Opened() const { return opened_; }

  // ---- Recording and replay -----------------------------------------------------------------
  // True when at least count rows follow the current one; the position does not change.
  virtual bool CheckRowsLeft(int count);
  virtual void SaveState();
  virtual void RestoreState();
  // Whether a row follows the current one; the position does not change.
  virtual bool HasNextRow();
  virtual void Peek(int count);
  virtual void Unpeek();

  // ---- Columns, filters, sorts --------------------------------------------------------------
  virtual void GetFieldInfos(std::vector<TLumoDataFieldInfo>& list) = 0;
  // Triples of field name, operator and value text (the value's field attached as the
  // object of the value string, or none), closed by one empty string.
  virtual void SetFilter(const TStringList& list) = 0;
  // Field names closed by one empty string.
  virtual void SetSort(const TStringList& list) = 0;
  // Sort by SortKey, filter by the pairs of DetailKey and MasterKey parts read from
  // MasterView, then go to the first row.
  void SetKeys(const std::string& detail_key, TLumoBaseDataView* master_view,
               const std::string& sort_key, const std::string& master_key);
  // The display expression of the first row whose lookup_field equals value_text, or
  // not_found_text; the filter is removed afterwards.
  std::string Lookup(const std::string& lookup_field, const std::string& value_text,
                     TLumoDataField* value_field, const std::string& display_expression,
                     const std::string& not_found_text);

  // Column name (unbracketed, in column order) -> its field component or none.
  const TStringList& FieldNameList() const { return field_name_list_; }
  // The row fields read: the replayed entry, the last recorded entry while recording, or
  // the current row.
  const TLumoDataRow* CurrentRow() const {
    if (replay_) return replay_;
    if (saving_ && last_) return last_;
    return data_row_.get();
  }

  void Activate() override;
  void Deactivate() override;
  void AfterReport() override;

 protected:
  TLumoDataRow& DataRow() { return *data_row_; }
  TStringList& MutableFieldNameList() { return field_name_list_; }
  void SetOpened(bool value) { opened_ = value; }
  void SetEofFlag(bool value) { eof_ = value; }
  void SetEmpty(bool value) { empty_ = value; }
  bool Replaying() const { return replay_ != nullptr; }
  // Appends an entry to the recorded list and answers it.
  TLumoDataRow* AppendEntry();
  TLumoDataRow* LastEntry() const { return last_; }
  // The field component among the children whose FieldName equals the bracketed name.
  TLumoDataField* ChildFieldNamed(const std::string& bracketed_name) const;
  // Connects a column found at position column: its field (when the types agree) gets the
  // column, and the name joins FieldNameList. A field of another type raises
  // ELumoException naming the view, the field and both types.
  void AddColumn(int column, const std::string& name, TKWDataType type);
  // Drops the recorded list.
  void ClearRecording();

 private:
  void Move(int kind);
  void DropReplayEntry();

  std::unique_ptr<TLumoDataRow> data_row_;
  TLumoDataRow* first_ = nullptr;
  TLumoDataRow* last_ = nullptr;
  TLumoDataRow* replay_ = nullptr;
  bool opened_ = false;
  bool empty_ = false;
  bool eof_ = true;
  bool saving_ = false;
  bool eof_at_save_ = false;
  bool empty_at_save_ = false;
  // What Peek saved.
  bool peek_saving_ = false;
  bool peek_eof_ = false;
  bool peek_empty_ = false;
  TLumoDataRow* peek_replay_ = nullptr;
  // The recorded current row when Peek began while recording.
  TLumoDataRow* peek_entry_ = nullptr;
  TStringList field_name_list_;
};

// ---- Finding fields and their texts ------------------------------------------------------------

// The field of view called name (an optional "ViewName." prefix is removed), or nullptr.
// Opens the view when it is not open yet.
TLumoDataField* FieldByName(TLumoDataObject* view, const std::string& name);
// The field's AsString, or "(invalid)" when there is no view or no such field.
std::string FieldText(TLumoDataObject* view, const std::string& name);

// The text of a field expression: items joined by "+" (directly) or "&" (one blank after
// a non-empty item); items are quoted literals, field names of view, "View.Field",
// "REPORT.Name", "PIVAR.Name" and "PARAM.Name" (with a bracketed fallback expression).
// Context is the component whose project and running report are used.
std::string EvaluateFieldExpression(const TLumoComponent* context, TLumoDataObject* view,
                                    const std::string& expression);

// A data value as plain text for a component that prints text: the canvas reads the bytes
// 0x01 to 0x04 as the start, separators and end of format codes, so they are dropped.
std::string PlainFieldText(std::string text);

// The text "(invalid)" an unknown field or prefix gives.
std::string InvalidFieldText();

// ---- Names -------------------------------------------------------------------------------------

// "<Name>" for a name holding a character other than a letter, a digit or "_", unless it
// starts with "<" already.
std::string BracketName(const std::string& name);
// Removes every "<" and every ">" that closes one.
std::string UnbracketName(const std::string& name);
// The trimmed part of text before the first separator outside "<" and ">"; text keeps the
// trimmed rest after it, separator the one found (0 when none).
std::string NextKeyPart(std::string& text, std::string_view separators, char& separator);
// The component name of a field: the view's name, then the unbracketed field name with
// blanks as "_" and everything but letters, digits and "_" removed.
std::string MakeFieldComponentName(const std::string& view_name, const std::string& field_name);

// Marks the running report of component's project aborted and raises the silent abort;
// nothing when no report is running.
void AbortReport(const TLumoComponent& component);

}  // namespace lumo
