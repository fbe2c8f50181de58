// The data set interface's shared parts (type mapping, conversions, the filter test) and the
// memory data set.
#include "data/LmDataSet.h"

#include <algorithm>
#include <cmath>

#include "data/LmDataField.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

bool IsFilterOperator(const std::string& op) {
  return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// ---- Data set --------------------------------------------------------------------------------

TLumoDataSet::~TLumoDataSet() = default;

int TLumoDataSet::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (SameText(fields_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

int TLumoDataSet::CheckedFieldIndex(const std::string& name) const {
  const int index = FieldIndex(name);
  if (index < 0) throw ELumoException("The data set has no column \"" + name + "\"");
  return index;
}

int64_t TLumoDataSet::AsInteger(int field) const {
  int64_t value = 0;
  return TryStrToInt64(Trim(AsString(field)), value) ? value : 0;
}

double TLumoDataSet::AsFloat(int field) const {
  double value = 0;
  return TryStrToFloat(Trim(AsString(field)), value) ? value : 0;
}

bool TLumoDataSet::AsBoolean(int field) const {
  const std::string text = Trim(AsString(field));
  return SameText(text, "true") || SameText(text, "t") || SameText(text, "yes") ||
         (!text.empty() && text != "0" && !SameText(text, "false") && !SameText(text, "f") &&
          !SameText(text, "no"));
}

TCurrency TLumoDataSet::AsCurrency(int field) const {
  const double value = AsFloat(field);
  if (!std::isfinite(value) || std::fabs(value) > 9.2e14) return {};
  return TCurrency::FromDouble(value);
}

TDateTime TLumoDataSet::AsDateTime(int field) const {
  TDateTime value = 0;
  return TryTextToDateTime(AsString(field), value) ? value : 0;
}

bool TLumoDataSet::StringView(int, std::string_view&) const {
  return false;
}

std::string TLumoDataSet::DisplayText(int) const {
  return {};
}

void TLumoDataSet::SetFilter(std::vector<TLumoFilterTerm> terms) {
  for (const TLumoFilterTerm& term : terms) {
    CheckedFieldIndex(term.Field);
    if (!IsFilterOperator(term.Operator)) {
      throw ELumoException("The filter operator \"" + term.Operator +
                           "\" is not one of = <> < > <= >=");
    }
  }
  filter_ = std::move(terms);
  shape_changed_ = true;
}

void TLumoDataSet::SetSort(std::vector<std::string> fields) {
  for (const std::string& name : fields) CheckedFieldIndex(name);
  sort_ = std::move(fields);
  shape_changed_ = true;
}

namespace {

bool Holds(const std::string& op, int compared) {
  if (op == "=") return compared == 0;
  if (op == "<>") return compared != 0;
  if (op == "<") return compared < 0;
  if (op == ">") return compared > 0;
  if (op == "<=") return compared <= 0;
  return compared >= 0;
}

bool IsRealColumn(TKWDataType type) {
  return type == TKWDataType::dtFloat || type == TKWDataType::dtDate ||
         type == TKWDataType::dtTime || type == TKWDataType::dtDateTime;
}

bool IsWholeColumn(TKWDataType type) {
  return type == TKWDataType::dtInteger || type == TKWDataType::dtInt64 ||
         type == TKWDataType::dtBoolean || type == TKWDataType::dtCurrency ||
         type == TKWDataType::dtBCD;
}

}  // namespace

int CompareTyped(TKWDataType type, const TLumoCell& a, const TLumoCell& b) {
  if (a.Null || b.Null) return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
  if (IsRealColumn(type)) return a.Real < b.Real ? -1 : (a.Real > b.Real ? 1 : 0);
  if (IsWholeColumn(type)) return a.Whole < b.Whole ? -1 : (a.Whole > b.Whole ? 1 : 0);
  return a.Text.compare(b.Text) < 0 ? -1 : (a.Text == b.Text ? 0 : 1);
}

bool TLumoDataSet::RowMatchesFilter() const {
  if (!filtered_) return true;
  for (const TLumoFilterTerm& term : filter_) {
    const int index = FieldIndex(term.Field);
    if (index < 0 || IsNull(index)) return false;
    TLumoCell value;
    value.Null = false;
    switch (term.Type) {
      case TKWDataType::dtBoolean:
        value.Whole = AsBoolean(index) ? 1 : 0;
        break;
      case TKWDataType::dtInteger:
      case TKWDataType::dtInt64:
        value.Whole = AsInteger(index);
        break;
      case TKWDataType::dtCurrency:
      case TKWDataType::dtBCD:
        value.Whole = AsCurrency(index).Scaled();
        break;
      case TKWDataType::dtFloat:
        value.Real = AsFloat(index);
        break;
      case TKWDataType::dtDate:
      case TKWDataType::dtTime:
      case TKWDataType::dtDateTime:
        value.Real = AsDateTime(index);
        break;
      default:
        value.Text = AsString(index);
        break;
    }
    TLumoCell wanted;
    wanted.Null = false;
    wanted.Text = term.Text;
    wanted.Whole = term.Whole;
    wanted.Real = term.Real;
    if (!Holds(term.Operator, CompareTyped(term.Type, value, wanted))) return false;
  }
  return true;
}

// ---- Memory data set ---------------------------------------------------------------------------

TLumoCell TLumoCell::Of(std::string text) {
  TLumoCell cell;
  cell.Null = false;
  cell.Text = std::move(text);
  return cell;
}

TLumoCell TLumoCell::OfWhole(int64_t value) {
  TLumoCell cell;
  cell.Null = false;
  cell.Whole = value;
  cell.Text = std::to_string(value);
  return cell;
}

TLumoCell TLumoCell::OfReal(double value) {
  TLumoCell cell;
  cell.Null = false;
  cell.Real = value;
  cell.Text = FloatToStr(value);
  return cell;
}

void TLumoMemoryDataSet::Open() {
  active_ = true;
  First();
}

void TLumoMemoryDataSet::BuildOrder() {
  order_.clear();
  const size_t count = rows_->size();
  for (size_t i = 0; i < count; ++i) {
    order_.push_back(i);
  }
  if (Filtered() && !Filter().empty()) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < order_.size(); ++i) {
      position_ = i;
      if (RowMatchesFilter()) kept.push_back(order_[i]);
    }
    order_ = std::move(kept);
  }
  if (!Sort().empty()) {
    std::vector<std::pair<int, TKWDataType>> keys;
    for (const std::string& name : Sort()) {
      const int index = CheckedFieldIndex(name);
      keys.emplace_back(index, ColumnTypeOf(Fields()[static_cast<size_t>(index)].DataType));
    }
    const auto& rows = *rows_;
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      for (const auto& [index, type] : keys) {
        const int compared = CompareTyped(type, rows[a][static_cast<size_t>(index)],
                                          rows[b][static_cast<size_t>(index)]);
        if (compared != 0) return compared < 0;
      }
      return false;
    });
  }
}

void TLumoMemoryDataSet::First() {
  BuildOrder();
  position_ = 0;
  bof_ = true;
}

void TLumoMemoryDataSet::Next() {
  if (position_ < order_.size()) ++position_;
  bof_ = false;
}

void TLumoMemoryDataSet::GotoBookmark(int64_t bookmark) {
  position_ =
      static_cast<size_t>(std::clamp<int64_t>(bookmark, 0, static_cast<int64_t>(order_.size())));
}

const TLumoCell& TLumoMemoryDataSet::Cell(int field) const {
  static const TLumoCell kNull;
  if (position_ >= order_.size()) return kNull;
  const auto& row = (*rows_)[order_[position_]];
  return static_cast<size_t>(field) < row.size() ? row[static_cast<size_t>(field)] : kNull;
}

bool TLumoMemoryDataSet::IsNull(int field) const {
  return Cell(field).Null;
}

std::string TLumoMemoryDataSet::AsString(int field) const {
  return Cell(field).Text;
}

int64_t TLumoMemoryDataSet::AsInteger(int field) const {
  return Cell(field).Whole;
}

double TLumoMemoryDataSet::AsFloat(int field) const {
  return Cell(field).Real;
}

TCurrency TLumoMemoryDataSet::AsCurrency(int field) const {
  return TCurrency::FromScaled(Cell(field).Whole);
}

std::unique_ptr<TLumoDataSet> TLumoMemoryDataSet::Clone() const {
  auto copy = std::make_unique<TLumoMemoryDataSet>();
  for (const TLumoFieldDef& field : Fields()) copy->AddField(field);
  copy->rows_ = rows_;
  return copy;
}

}  // namespace lumo
