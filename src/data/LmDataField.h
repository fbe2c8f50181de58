// Data rows and data fields: TLumoDataRow holds one row block as the connection wrote it
// (an offset table, then the values), TLumoDataField and its thirteen concrete classes read
// one column of the current row of their data view, typed or as display text.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwDefine.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "project/LmClass.h"

namespace lumo {

class TLumoBaseDataView;

// One row block and its place in a recorded list. Every read is checked against the block:
// a block that came from another process is outside input.
class TLumoDataRow {
 public:
  // RowType: first row of a recording, a middle one, or the end-of-data mark.
  static constexpr int32_t kFirstRow = 0;
  static constexpr int32_t kMiddleRow = 1;
  static constexpr int32_t kLastRow = 2;

  TLumoDataRow() = default;

  bool HasBlock() const { return size_ != 0; }
  int32_t Size() const { return size_; }
  int32_t RowType() const { return row_type_; }
  void SetRowType(int32_t value) { row_type_ = value; }
  TLumoDataRow* Next() const { return next_; }
  void SetNext(TLumoDataRow* next) { next_ = next; }

  // Offset in the block of the value of column (counted from 0), or -1: no block, a null
  // value, or a column beyond the offset table.
  int32_t ValueOffset(int column) const {
    const int32_t offset = Slot(column, 0);
    return offset < 0 ? -1 : offset;
  }
  // Offset of the display text of column, or -1 when the value has none.
  int32_t TextOffset(int column) const {
    const int32_t offset = Slot(column, 4);
    return offset <= 0 ? -1 : offset;
  }
  // A string in the chunk format at offset (kind-1 chunks give the text, others are
  // skipped); a chain that leaves the block raises ELumoException.
  std::string ReadString(int64_t offset) const { return std::string(TextAt(offset)); }
  // The same text in place, valid while the block is. The usual string, one kind-1 chunk
  // and the closing kind 0, is read here; any other chain by TextChain.
  std::string_view TextAt(int64_t offset) const {
    if (offset >= 0 && offset + 8 <= size_) {
      int32_t head[2];
      std::memcpy(head, data_.get() + offset, sizeof head);
      const int64_t end = offset + 8 + int64_t{head[1]};
      if (head[0] == 1 && head[1] >= 0 && end + 4 <= size_) {
        int32_t kind = 0;
        std::memcpy(&kind, data_.get() + end, 4);
        if (kind == 0) {
          return {reinterpret_cast<const char*>(data_.get()) + offset + 8,
                  static_cast<size_t>(head[1])};
        }
      }
    }
    return TextChain(offset);
  }
  // count bytes at offset; outside the block raises ELumoException. Offsets are 64-bit so
  // that an offset plus a length read from a damaged block cannot overflow.
  std::string_view Bytes(int64_t offset, int64_t count) const;
  int32_t ReadInt32(int64_t offset) const;

  // Gives this block to dest (which gets a block of the same size); this one is emptied.
  void MoveBlockTo(TLumoDataRow& dest);
  // A new block of n zero bytes.
  void Resize(int32_t n);
  // A block of n bytes for the caller to fill: what it held before is not kept.
  uint8_t* Prepare(int32_t n) {
    const int32_t size = n < 0 ? 0 : n;
    if (size > capacity_) Grow(size);
    size_ = size;
    return data_.get();
  }
  // A block holding a copy of n bytes at data.
  void Assign(const uint8_t* data, int32_t n) {
    uint8_t* into = Prepare(n);
    if (size_ > 0) std::memcpy(into, data, static_cast<size_t>(size_));
  }
  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  void Clear() { size_ = 0; }

 private:
  // The int32 at byte at of column's slot in the offset table, or -1 beyond the table.
  int32_t Slot(int column, int at) const {
    if (column < 0 || (static_cast<int64_t>(column) + 1) * 8 > size_) return -1;
    int32_t value = 0;
    std::memcpy(&value, data_.get() + static_cast<size_t>(column) * 8 + at, 4);
    return value;
  }
  // TextAt of a chain of several chunks, or of one that leaves the block.
  std::string_view TextChain(int64_t offset) const;
  // Room for at least n bytes; what the block held is not kept.
  void Grow(int32_t n);

  std::unique_ptr<uint8_t[]> data_;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  int32_t row_type_ = kMiddleRow;
  TLumoDataRow* next_ = nullptr;
};

// A typed column of a data view. Its parent (and owner) is the view.
class TLumoDataField : public TLumoComponent {
  LUMO_CLASS(TLumoDataField)
 public:
  explicit TLumoDataField(TComponent* owner);
  ~TLumoDataField() override;

  // ---- Published properties ---------------------------------------------------------------
  const std::string& FieldName() const { return field_name_; }
  // Stored bracketed; a FullName that followed the old name follows the new one.
  void SetFieldName(const std::string& value);
  const std::string& FullName() const { return full_name_; }
  void SetFullName(const std::string& value) { full_name_ = value; }
  const TLumoMemoString& Description() const { return description_; }
  void SetDescription(const TLumoMemoString& value) { description_ = value; }
  const std::string& NullText() const { return null_text_; }
  void SetNullText(const std::string& value) { null_text_ = value; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t value) { size_ = value; }
  bool Calculated() const { return calculated_; }
  void SetCalculated(bool value) { calculated_ = value; }

  // The column position in the view's rows, set when the view opens; -1: no column.
  int32_t ColumnIndex() const { return column_index_; }
  void SetColumnIndex(int32_t value) { column_index_ = value; }
  // The view this field belongs to (its parent), or nullptr.
  TLumoBaseDataView* DataView() const { return view_; }
  void SetParent(TLumoComponent* new_parent) override;

  // ---- Values -------------------------------------------------------------------------------
  virtual TKWDataType DataType() const { return TKWDataType::dtString; }
  virtual std::string AsString() const;
  virtual bool AsBoolean() const;
  virtual int32_t AsInteger() const;
  virtual int64_t AsInt64() const;
  virtual double AsFloat() const;
  virtual TCurrency AsCurrency() const;
  virtual TDateTime AsDateTime() const;
  virtual TDateTime AsDate() const;
  virtual TDateTime AsTime() const;
  // The raw bytes of the value (valid while the row stays current): the content of a
  // string or blob value, the DataSize bytes of any other; empty when null.
  virtual std::string_view AsBlob() const;
  // Bytes of the value: fixed by type, the content length for strings and blobs, 0 when null.
  int32_t DataSize() const;
  bool IsNull() const;
  // The separate display text stored with the value ("" when none).
  std::string DisplayText() const;
  // The same in row, a row the field reads.
  std::string DisplayTextIn(const TLumoDataRow& row) const;
  // Inlined so that its look-up of the column's slot merges with the value's just before it.
  [[gnu::always_inline]] std::string_view DisplayTextViewIn(const TLumoDataRow& row) const {
    const int32_t offset = row.TextOffset(column_index_);
    return offset < 0 ? std::string_view() : row.TextAt(offset);
  }

  bool AcceptParent(const TClassInfo& parent_class) const override;

 protected:
  // The row the field reads (the view's current row), or nullptr.
  const TLumoDataRow* Row() const;
  // Offset of the value in Row(), or -1 when null.
  int32_t Offset() const;
  // The same, with the row it is in (nullptr when there is none).
  int32_t Offset(const TLumoDataRow*& row) const;
  // The stored string of a string value ("" when null).
  std::string StoredString() const;
  // The bytes of a blob value after its length.
  std::string_view StoredBlob() const;

 private:
  std::string field_name_;
  std::string full_name_;
  TLumoMemoString description_;
  std::string null_text_;
  int32_t size_ = 10;
  bool calculated_ = false;
  int32_t column_index_ = -1;
  TLumoBaseDataView* view_ = nullptr;  // the parent as a view, kept as values are read often
};

// Adds DisplayFormat, applied by the number, currency and date-time fields.
class TLumoFormattedField : public TLumoDataField {
  LUMO_CLASS(TLumoFormattedField)
 public:
  using TLumoDataField::TLumoDataField;
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& value) { display_format_ = value; }

 private:
  std::string display_format_;
};

class TLumoStringField : public TLumoDataField {
  LUMO_CLASS(TLumoStringField)
 public:
  using TLumoDataField::TLumoDataField;
  TKWDataType DataType() const override { return TKWDataType::dtString; }
  std::string AsString() const override;
};

class TLumoBooleanField : public TLumoDataField {
  LUMO_CLASS(TLumoBooleanField)
 public:
  using TLumoDataField::TLumoDataField;
  const std::string& TextTrue() const { return text_true_; }
  void SetTextTrue(const std::string& value) { text_true_ = value; }
  const std::string& TextFalse() const { return text_false_; }
  void SetTextFalse(const std::string& value) { text_false_ = value; }

  TKWDataType DataType() const override { return TKWDataType::dtBoolean; }
  std::string AsString() const override;
  bool AsBoolean() const override;

 private:
  std::string text_true_;
  std::string text_false_;
};

class TLumoIntegerField : public TLumoFormattedField {
  LUMO_CLASS(TLumoIntegerField)
 public:
  using TLumoFormattedField::TLumoFormattedField;
  TKWDataType DataType() const override { return TKWDataType::dtInteger; }
  std::string AsString() const override;
  int32_t AsInteger() const override;
  int64_t AsInt64() const override { return AsInteger(); }
  double AsFloat() const override { return AsInteger(); }
  TCurrency AsCurrency() const override;
};

class TLumoInt64Field : public TLumoFormattedField {
  LUMO_CLASS(TLumoInt64Field)
 public:
  using TLumoFormattedField::TLumoFormattedField;
  TKWDataType DataType() const override { return TKWDataType::dtInt64; }
  std::string AsString() const override;
  int32_t AsInteger() const override;
  int64_t AsInt64() const override;
  double AsFloat() const override { return static_cast<double>(AsInt64()); }
  TCurrency AsCurrency() const override;
};

class TLumoFloatField : public TLumoFormattedField {
  LUMO_CLASS(TLumoFloatField)
 public:
  using TLumoFormattedField::TLumoFormattedField;
  TKWDataType DataType() const override { return TKWDataType::dtFloat; }
  std::string AsString() const override;
  double AsFloat() const override;
  int32_t AsInteger() const override;
  int64_t AsInt64() const override;
  TCurrency AsCurrency() const override;
};

class TLumoCurrencyField : public TLumoFormattedField {
  LUMO_CLASS(TLumoCurrencyField)
 public:
  using TLumoFormattedField::TLumoFormattedField;
  TKWDataType DataType() const override { return TKWDataType::dtCurrency; }
  std::string AsString() const override;
  TCurrency AsCurrency() const override;
  double AsFloat() const override { return AsCurrency().ToDouble(); }
  int32_t AsInteger() const override;
  int64_t AsInt64() const override;
};

class TLumoBCDField : public TLumoCurrencyField {
  LUMO_CLASS(TLumoBCDField)
 public:
  using TLumoCurrencyField::TLumoCurrencyField;
  TKWDataType DataType() const override { return TKWDataType::dtBCD; }
};

class TLumoDateTimeField : public TLumoFormattedField {
  LUMO_CLASS(TLumoDateTimeField)
 public:
  using TLumoFormattedField::TLumoFormattedField;
  TKWDataType DataType() const override { return TKWDataType::dtDateTime; }
  std::string AsString() const override;
  TDateTime AsDateTime() const override;
  TDateTime AsDate() const override;
  TDateTime AsTime() const override;
  double AsFloat() const override { return AsDateTime(); }

 protected:
  // The text of value: DisplayFormat, else the display text in row, else the "c" format;
  // with day_only, of the day of value (its time of day cut off).
  std::string DateTimeText(const TLumoDataRow& row, TDateTime value, bool day_only = false) const;
  // The stored double, or NullText as a date-time when null.
  TDateTime StoredDateTime() const;
};

class TLumoDateField : public TLumoDateTimeField {
  LUMO_CLASS(TLumoDateField)
 public:
  using TLumoDateTimeField::TLumoDateTimeField;
  TKWDataType DataType() const override { return TKWDataType::dtDate; }
  std::string AsString() const override;
  TDateTime AsDate() const override;
  TDateTime AsDateTime() const override { return AsDate(); }
  TDateTime AsTime() const override { return 0; }
};

class TLumoTimeField : public TLumoDateTimeField {
  LUMO_CLASS(TLumoTimeField)
 public:
  using TLumoDateTimeField::TLumoDateTimeField;
  TKWDataType DataType() const override { return TKWDataType::dtTime; }
  std::string AsString() const override;
  TDateTime AsTime() const override;
  TDateTime AsDateTime() const override { return AsTime(); }
  TDateTime AsDate() const override { return 0; }
};

class TLumoBlobField : public TLumoDataField {
  LUMO_CLASS(TLumoBlobField)
 public:
  using TLumoDataField::TLumoDataField;
  TKWDataType DataType() const override { return TKWDataType::dtBlob; }
  std::string AsString() const override;
};

class TLumoMemoField : public TLumoBlobField {
  LUMO_CLASS(TLumoMemoField)
 public:
  using TLumoBlobField::TLumoBlobField;
  TKWDataType DataType() const override { return TKWDataType::dtMemo; }
};

class TLumoGraphicField : public TLumoBlobField {
  LUMO_CLASS(TLumoGraphicField)
 public:
  using TLumoBlobField::TLumoBlobField;
  TKWDataType DataType() const override { return TKWDataType::dtGraphic; }
  std::string AsString() const override;
};

// The field class that serves a column type.
const TClassInfo& FieldClassFor(TKWDataType type);
// The identifier of a data type ("dtInteger").
std::string DataTypeName(TKWDataType type);
// The data type of an identifier; false when it names none.
bool DataTypeFromName(std::string_view name, TKWDataType& type);

// Text to a date-time as the platform converts it: ISO 8601 ("2024-03-05", "2024-03-05
// 14:30:00", "T" allowed, "14:30"), or the short date format with an optional time;
// false when the text is not one.
bool TryTextToDateTime(std::string_view text, TDateTime& value);

}  // namespace lumo
