// The data set a data-set connection serves: a cursor over rows with typed fields, display
// names, bookmarks, a filter of typed terms, a sort order and disabled controls. Sources
// implement it (SQLite, CSV files, PostgreSQL); TLumoMemoryDataSet keeps its rows in memory.
// Every text a data set answers is in the ANSI code page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwDefine.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"

namespace lumo {

// Query parameters by name (without ":").
using TLumoQueryParams = std::map<std::string, std::string>;

// The platform's field types that sources report.
enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

// The column type a data-set connection offers for a field type (inline: rows ask it for
// every value).
constexpr TKWDataType ColumnTypeOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      return TKWDataType::dtString;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return TKWDataType::dtInteger;
    case TFieldType::ftBoolean:
      return TKWDataType::dtBoolean;
    case TFieldType::ftFloat:
      return TKWDataType::dtFloat;
    case TFieldType::ftCurrency:
      return TKWDataType::dtCurrency;
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return TKWDataType::dtBCD;
    case TFieldType::ftDate:
      return TKWDataType::dtDate;
    case TFieldType::ftTime:
      return TKWDataType::dtTime;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return TKWDataType::dtDateTime;
    case TFieldType::ftMemo:
      return TKWDataType::dtMemo;
    case TFieldType::ftGraphic:
      return TKWDataType::dtGraphic;
    case TFieldType::ftLargeint:
      return TKWDataType::dtInt64;
    default:
      return TKWDataType::dtBlob;
  }
}

struct TLumoFieldDef {
  std::string Name;
  std::string DisplayName;  // "" or the same as Name: no separate display name
  TFieldType DataType = TFieldType::ftString;
  int32_t Size = 0;  // bytes of the value (the declared width of a text)
};

// One filter term: the column's real name, an operator ("=", "<>", "<", ">", "<=", ">=")
// and the value already converted to the column's type.
struct TLumoFilterTerm {
  std::string Field;
  std::string Operator = "=";
  TKWDataType Type = TKWDataType::dtString;
  std::string Text;   // strings
  int64_t Whole = 0;  // integers, booleans, currency scaled by 10,000
  double Real = 0;    // floats, dates and times
};

// The operators a filter term may use; anything else is refused.
bool IsFilterOperator(const std::string& op);

class TLumoDataSet {
 public:
  virtual ~TLumoDataSet();

  // Runs the query or reads the file; a failure raises with the source's own message.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  // True before the first Next after First (and for an empty set).
  virtual bool Bof() const = 0;

  const std::vector<TLumoFieldDef>& Fields() const { return fields_; }
  int FieldIndex(const std::string& name) const;

  // Values of the current row; the typed getters convert as the field's type asks.
  virtual bool IsNull(int field) const = 0;
  virtual std::string AsString(int field) const = 0;
  // The text AsString answers, without a copy, when the source holds it as it stands (it
  // stays valid until the cursor moves); false when it has to be made.
  virtual bool StringView(int field, std::string_view& text) const;
  virtual int64_t AsInteger(int field) const;
  virtual double AsFloat(int field) const;
  virtual bool AsBoolean(int field) const;
  virtual TCurrency AsCurrency(int field) const;
  virtual TDateTime AsDateTime(int field) const;
  virtual std::string AsBlob(int field) const { return AsString(field); }
  // The field's own display text, "" for none: a string field shows its text, the other
  // columns format their values themselves.
  virtual std::string DisplayText(int field) const;
  // Whether DisplayText may answer anything but "" for some field: a source without
  // display texts spares its readers the question for every value.
  virtual bool HasDisplayTexts() const { return false; }

  // Row number of the current row, and back to it.
  virtual int64_t GetBookmark() const = 0;
  virtual void GotoBookmark(int64_t bookmark) = 0;

  // Filter terms (all must hold) and whether they apply; takes effect at the next First.
  const std::vector<TLumoFilterTerm>& Filter() const { return filter_; }
  virtual void SetFilter(std::vector<TLumoFilterTerm> terms);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) {
    if (value != filtered_) shape_changed_ = true;
    filtered_ = value;
  }
  // Column names to order the rows by (stable); takes effect at the next First.
  const std::vector<std::string>& Sort() const { return sort_; }
  virtual void SetSort(std::vector<std::string> fields);

  void DisableControls() { ++disabled_controls_; }
  void EnableControls() {
    if (disabled_controls_ > 0) --disabled_controls_;
  }
  bool ControlsDisabled() const { return disabled_controls_ > 0; }

  // An independent cursor over the same rows (closed), or nullptr when the source has none.
  virtual std::unique_ptr<TLumoDataSet> Clone() const { return nullptr; }

 protected:
  std::vector<TLumoFieldDef>& MutableFields() { return fields_; }
  // Whether the current row passes the active filter, compared with the typed getters.
  bool RowMatchesFilter() const;
  // The index of a filter or sort column; an unknown name raises ELumoException.
  int CheckedFieldIndex(const std::string& name) const;
  // Whether the filter or sort changed since the rows were last started; starting them
  // again clears the mark. A First right after the rows started need not start them again.
  bool ShapeChanged() const { return shape_changed_; }
  void RowsStarted() { shape_changed_ = false; }

 private:
  std::vector<TLumoFieldDef> fields_;
  std::vector<TLumoFilterTerm> filter_;
  bool filtered_ = false;
  std::vector<std::string> sort_;
  int disabled_controls_ = 0;
  bool shape_changed_ = true;
};

// One value of a memory row.
struct TLumoCell {
  bool Null = true;
  std::string Text;   // strings and blobs
  int64_t Whole = 0;  // integers, booleans, currency scaled by 10,000
  double Real = 0;    // floats, dates and times

  static TLumoCell Of(std::string text);
  static TLumoCell OfWhole(int64_t value);
  static TLumoCell OfReal(double value);
};

// Rows kept in memory, filtered and sorted in place of a query.
class TLumoMemoryDataSet : public TLumoDataSet {
 public:
  TLumoMemoryDataSet() = default;
  void AddField(TLumoFieldDef field) { MutableFields().push_back(std::move(field)); }
  void AddRow(std::vector<TLumoCell> row) { rows_->push_back(std::move(row)); }

  void Open() override;
  void Close() override { active_ = false; }
  bool Active() const override { return active_; }
  void First() override;
  void Next() override;
  bool Eof() const override { return position_ >= order_.size(); }
  bool Bof() const override { return bof_; }
  bool IsNull(int field) const override;
  std::string AsString(int field) const override;
  int64_t AsInteger(int field) const override;
  double AsFloat(int field) const override;
  bool AsBoolean(int field) const override { return AsInteger(field) != 0; }
  TCurrency AsCurrency(int field) const override;
  TDateTime AsDateTime(int field) const override { return AsFloat(field); }
  int64_t GetBookmark() const override { return static_cast<int64_t>(position_); }
  void GotoBookmark(int64_t bookmark) override;
  std::unique_ptr<TLumoDataSet> Clone() const override;

 private:
  const TLumoCell& Cell(int field) const;
  void BuildOrder();

  std::shared_ptr<std::vector<std::vector<TLumoCell>>> rows_ =
      std::make_shared<std::vector<std::vector<TLumoCell>>>();
  std::vector<size_t> order_;
  size_t position_ = 0;
  bool active_ = false;
  bool bof_ = true;
};

// Compares two values of a column type: negative, 0 or positive. Strings compare by bytes.
int CompareTyped(TKWDataType type, const TLumoCell& a, const TLumoCell& b);

}  // namespace lumo
