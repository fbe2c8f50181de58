// Row blocks, the field properties and every field class's getters and display rules.
#include "data/LmDataField.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "data/LmData.h"
#include "platform/Extended.h"
#include "platform/NumberText.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

// ---- Row blocks ------------------------------------------------------------------------------

namespace {

[[noreturn]] void DamagedRow(int64_t offset) {
  throw ELumoException("The data row is damaged: a value at byte " + std::to_string(offset) +
                       " lies outside its block");
}

}  // namespace

std::string_view TLumoDataRow::Bytes(int64_t offset, int64_t count) const {
  if (offset < 0 || count < 0 || offset + count > Size()) DamagedRow(offset);
  return {reinterpret_cast<const char*>(data_.get()) + offset, static_cast<size_t>(count)};
}

int32_t TLumoDataRow::ReadInt32(int64_t offset) const {
  int32_t value = 0;
  std::memcpy(&value, Bytes(offset, 4).data(), 4);
  return value;
}

std::string_view TLumoDataRow::TextChain(int64_t offset) const {
  std::string_view text;
  for (;;) {
    const int32_t kind = ReadInt32(offset);
    if (kind == 0) return text;
    const int32_t length = ReadInt32(offset + 4);
    const std::string_view bytes = Bytes(offset + 8, length);
    if (kind == 1) text = bytes;
    offset += 8 + int64_t{length};
  }
}

void TLumoDataRow::MoveBlockTo(TLumoDataRow& dest) {
  dest.data_ = std::move(data_);
  dest.size_ = size_;
  dest.capacity_ = capacity_;
  size_ = 0;
  capacity_ = 0;
}

void TLumoDataRow::Resize(int32_t n) {
  uint8_t* block = Prepare(n);
  if (size_ > 0) std::memset(block, 0, static_cast<size_t>(size_));
}

// A first block is as large as asked (a recorded row keeps it). The rows a view's current
// row takes one after the other differ little in size: a block that grows gets some room
// more, which spares most of the later ones a new block.
void TLumoDataRow::Grow(int32_t n) {
  const int64_t wanted = capacity_ == 0 ? n : int64_t{n} + n / 4 + 64;
  const int64_t room = wanted < INT32_MAX ? wanted : INT32_MAX;
  data_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(room));
  capacity_ = static_cast<int32_t>(room);
}

// ---- Field properties ------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataField, TLumoComponent, [](auto& c) {
  c.Prop("FieldName", &TLumoDataField::FieldName, &TLumoDataField::SetFieldName);
  c.Prop("FullName", &TLumoDataField::FullName, &TLumoDataField::SetFullName);
  c.Prop("Description", &TLumoDataField::Description, &TLumoDataField::SetDescription);
  c.Prop("NullText", &TLumoDataField::NullText, &TLumoDataField::SetNullText);
  c.Prop("Size", &TLumoDataField::Size, &TLumoDataField::SetSize).Default(10);
  c.Prop("Calculated", &TLumoDataField::Calculated, &TLumoDataField::SetCalculated).Default(false);
})
LUMO_DEFINE_CLASS(TLumoFormattedField, TLumoDataField, [](auto& c) {
  c.Prop("DisplayFormat", &TLumoFormattedField::DisplayFormat,
         &TLumoFormattedField::SetDisplayFormat);
})
LUMO_DEFINE_CLASS(TLumoStringField, TLumoDataField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoBooleanField, TLumoDataField, [](auto& c) {
  c.Prop("TextTrue", &TLumoBooleanField::TextTrue, &TLumoBooleanField::SetTextTrue);
  c.Prop("TextFalse", &TLumoBooleanField::TextFalse, &TLumoBooleanField::SetTextFalse);
})
LUMO_DEFINE_CLASS(TLumoIntegerField, TLumoFormattedField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoInt64Field, TLumoFormattedField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoFloatField, TLumoFormattedField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoCurrencyField, TLumoFormattedField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoBCDField, TLumoCurrencyField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoDateTimeField, TLumoFormattedField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoDateField, TLumoDateTimeField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoTimeField, TLumoDateTimeField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoBlobField, TLumoDataField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoMemoField, TLumoBlobField, kNoProperties)
LUMO_DEFINE_CLASS(TLumoGraphicField, TLumoBlobField, kNoProperties)

TLumoDataField::TLumoDataField(TComponent* owner) : TLumoComponent(owner) {}

TLumoDataField::~TLumoDataField() = default;

void TLumoDataField::SetFieldName(const std::string& value) {
  if (value == field_name_) return;
  if (full_name_ == UnbracketName(field_name_)) full_name_ = UnbracketName(value);
  field_name_ = BracketName(value);
}

void TLumoDataField::SetParent(TLumoComponent* new_parent) {
  TLumoComponent::SetParent(new_parent);
  view_ = dynamic_cast<TLumoBaseDataView*>(Parent());
}

bool TLumoDataField::AcceptParent(const TClassInfo& parent_class) const {
  return parent_class.InheritsFrom(TLumoBaseDataView::StaticClass());
}

const TLumoDataRow* TLumoDataField::Row() const {
  const TLumoBaseDataView* view = DataView();
  return view ? view->CurrentRow() : nullptr;
}

int32_t TLumoDataField::Offset() const {
  const TLumoBaseDataView* view = DataView();
  if (!view || view->Empty()) return -1;
  const TLumoDataRow* row = view->CurrentRow();
  return row ? row->ValueOffset(column_index_) : -1;
}

bool TLumoDataField::IsNull() const {
  return Offset() < 0;
}

std::string TLumoDataField::DisplayText() const {
  const TLumoBaseDataView* view = DataView();
  if (!view || view->Empty()) return {};
  const TLumoDataRow* row = view->CurrentRow();
  return row ? DisplayTextIn(*row) : std::string();
}

std::string TLumoDataField::DisplayTextIn(const TLumoDataRow& row) const {
  return std::string(DisplayTextViewIn(row));
}

[[gnu::always_inline]] inline int32_t TLumoDataField::Offset(const TLumoDataRow*& row) const {
  const TLumoBaseDataView* view = DataView();
  row = nullptr;
  if (!view || view->Empty()) return -1;
  row = view->CurrentRow();
  return row ? row->ValueOffset(column_index_) : -1;
}

std::string TLumoDataField::StoredString() const {
  const int32_t offset = Offset();
  return offset < 0 ? std::string() : Row()->ReadString(offset);
}

std::string_view TLumoDataField::StoredBlob() const {
  const int32_t offset = Offset();
  if (offset < 0) return {};
  const TLumoDataRow* row = Row();
  return row->Bytes(int64_t{offset} + 4, row->ReadInt32(offset));
}

namespace {

int32_t FixedSize(TKWDataType type) {
  switch (type) {
    case TKWDataType::dtInteger:
      return 4;
    case TKWDataType::dtBoolean:
      return 1;
    case TKWDataType::dtFloat:
      return 10;
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
    case TKWDataType::dtDate:
    case TKWDataType::dtTime:
    case TKWDataType::dtDateTime:
    case TKWDataType::dtInt64:
      return 8;
    default:
      return -1;
  }
}

bool IsBlobType(TKWDataType type) {
  return type == TKWDataType::dtBlob || type == TKWDataType::dtMemo ||
         type == TKWDataType::dtGraphic;
}

}  // namespace

// A string value is a chain of chunks, not a length and bytes: its size and raw bytes are
// those of the text the chain holds.
std::string_view TLumoDataField::AsBlob() const {
  const int32_t offset = Offset();
  if (offset < 0) return {};
  const TLumoDataRow* row = Row();
  const TKWDataType type = DataType();
  if (IsBlobType(type)) return StoredBlob();
  if (type == TKWDataType::dtString) return row->TextAt(offset);
  return row->Bytes(offset, FixedSize(type));
}

int32_t TLumoDataField::DataSize() const {
  const int32_t fixed = FixedSize(DataType());
  if (fixed > 0) return fixed;
  return static_cast<int32_t>(AsBlob().size());
}

// ---- Base getters: from the text ---------------------------------------------------------------

std::string TLumoDataField::AsString() const {
  return DisplayText();
}

int32_t TLumoDataField::AsInteger() const {
  int32_t value = 0;
  return TryStrToInt(Trim(AsString()), value) ? value : 0;
}

int64_t TLumoDataField::AsInt64() const {
  int64_t value = 0;
  return TryStrToInt64(Trim(AsString()), value) ? value : 0;
}

bool TLumoDataField::AsBoolean() const {
  return AsInteger() != 0;
}

double TLumoDataField::AsFloat() const {
  double value = 0;
  return TryStrToFloat(Trim(AsString()), value) ? value : 0;
}

TCurrency TLumoDataField::AsCurrency() const {
  double value = 0;
  if (!TryStrToFloat(Trim(AsString()), value)) return {};
  try {
    return TCurrency::FromDouble(value);
  } catch (const EConvertError&) {
    return {};
  }
}

TDateTime TLumoDataField::AsDateTime() const {
  TDateTime value = 0;
  return TryTextToDateTime(AsString(), value) ? value : 0;
}

TDateTime TLumoDataField::AsDate() const {
  return std::trunc(AsDateTime());
}

TDateTime TLumoDataField::AsTime() const {
  const TDateTime value = AsDateTime();
  return std::fabs(value - std::trunc(value));
}

// ---- String and boolean ------------------------------------------------------------------------

namespace {

// A text that lies in row's block as a std::string: a short one is copied as one fixed block
// when the block holds that many bytes from the text's start.
std::string TextInRow(const TLumoDataRow& row, std::string_view text) {
  if (!text.empty() && text.size() <= kShortTextSize) {
    const char* const block_end = reinterpret_cast<const char*>(row.Data() + row.Size());
    if (block_end - text.data() >= static_cast<ptrdiff_t>(kShortTextSize)) {
      return TextOfPadded(text.data(), text.size());
    }
  }
  return std::string(text);
}

}  // namespace

std::string TLumoStringField::AsString() const {
  const TLumoDataRow* row = nullptr;
  const int32_t offset = Offset(row);
  if (offset < 0) return NullText();
  std::string_view text = DisplayTextViewIn(*row);
  if (text.empty()) text = row->TextAt(offset);
  return TextInRow(*row, text);
}

bool TLumoBooleanField::AsBoolean() const {
  const int32_t offset = Offset();
  if (offset < 0) return NullText() == TextTrue();
  return Row()->Bytes(offset, 1)[0] != 0;
}

std::string TLumoBooleanField::AsString() const {
  if (IsNull()) return NullText();
  const bool value = AsBoolean();
  const std::string& own = value ? TextTrue() : TextFalse();
  if (!own.empty()) return own;
  std::string text = DisplayText();
  if (!text.empty()) return text;
  return value ? "True" : "False";
}

// ---- Numbers -----------------------------------------------------------------------------------

namespace {

template <class T>
T ReadFixed(const TLumoDataRow& row, int32_t offset) {
  T value{};
  std::memcpy(&value, row.Bytes(offset, sizeof(T)).data(), sizeof(T));
  return value;
}

double ReadExtendedAt(const TLumoDataRow& row, int32_t offset) {
  TExtendedBytes bytes;  // every byte copied below
  std::memcpy(bytes.data(), row.Bytes(offset, 10).data(), 10);
  return DecodeExtended(bytes);
}

double NullNumber(const std::string& null_text) {
  double value = 0;
  return TryStrToFloat(Trim(null_text), value) ? value : 0;
}

TCurrency ScaledCurrency(double units) {
  try {
    return TCurrency::FromDouble(units);
  } catch (const EConvertError&) {
    return {};
  }
}

// Number text: DisplayFormat, else the display text in row, else the plain text.
template <class Plain>
std::string NumberText(const TLumoFormattedField& field, const TLumoDataRow& row, double value,
                       Plain plain) {
  if (!field.DisplayFormat().empty()) return FormatFloat(field.DisplayFormat(), value);
  const std::string_view text = field.DisplayTextViewIn(row);
  return text.empty() ? plain() : std::string(text);
}

// Truncation towards zero into the int32 or int64 range (saturating).
template <class T>
T Truncated(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

}  // namespace

int32_t TLumoIntegerField::AsInteger() const {
  const int32_t offset = Offset();
  if (offset < 0) return StrToIntDef(Trim(NullText()), 0);
  return ReadFixed<int32_t>(*Row(), offset);
}

std::string TLumoIntegerField::AsString() const {
  const TLumoDataRow* row = nullptr;
  const int32_t offset = Offset(row);
  if (offset < 0) return NullText();
  const int32_t value = ReadFixed<int32_t>(*row, offset);
  return NumberText(*this, *row, value, [&] { return IntToStr(value); });
}

TCurrency TLumoIntegerField::AsCurrency() const {
  return TCurrency::FromScaled(static_cast<int64_t>(AsInteger()) * TCurrency::kScale);
}

int64_t TLumoInt64Field::AsInt64() const {
  const int32_t offset = Offset();
  if (offset < 0) {
    int64_t value = 0;
    return TryStrToInt64(Trim(NullText()), value) ? value : 0;
  }
  return ReadFixed<int64_t>(*Row(), offset);
}

int32_t TLumoInt64Field::AsInteger() const {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(AsInt64())));
}

std::string TLumoInt64Field::AsString() const {
  const TLumoDataRow* row = nullptr;
  const int32_t offset = Offset(row);
  if (offset < 0) return NullText();
  const int64_t value = ReadFixed<int64_t>(*row, offset);
  return NumberText(*this, *row, static_cast<double>(value), [&] { return IntToStr(value); });
}

TCurrency TLumoInt64Field::AsCurrency() const {
  const int64_t value = AsInt64();
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / TCurrency::kScale;
  if (value > kLimit || value < -kLimit) return {};
  return TCurrency::FromScaled(value * TCurrency::kScale);
}

double TLumoFloatField::AsFloat() const {
  const int32_t offset = Offset();
  if (offset < 0) return NullNumber(NullText());
  return ReadExtendedAt(*Row(), offset);
}

int32_t TLumoFloatField::AsInteger() const {
  return Truncated<int32_t>(AsFloat());
}

int64_t TLumoFloatField::AsInt64() const {
  return Truncated<int64_t>(AsFloat());
}

TCurrency TLumoFloatField::AsCurrency() const {
  return ScaledCurrency(AsFloat());
}

std::string TLumoFloatField::AsString() const {
  const TLumoDataRow* row = nullptr;
  const int32_t offset = Offset(row);
  if (offset < 0) return NullText();
  const double value = ReadExtendedAt(*row, offset);
  return NumberText(*this, *row, value, [&] { return FloatToStr(value); });
}

TCurrency TLumoCurrencyField::AsCurrency() const {
  const int32_t offset = Offset();
  if (offset < 0) return ScaledCurrency(NullNumber(NullText()));
  return TCurrency::FromScaled(ReadFixed<int64_t>(*Row(), offset));
}

int32_t TLumoCurrencyField::AsInteger() const {
  return Truncated<int32_t>(static_cast<double>(AsCurrency().Scaled() / TCurrency::kScale));
}

int64_t TLumoCurrencyField::AsInt64() const {
  return AsCurrency().Scaled() / TCurrency::kScale;
}

std::string TLumoCurrencyField::AsString() const {
  const TLumoDataRow* row = nullptr;
  const int32_t offset = Offset(row);
  if (offset < 0) return NullText();
  const TCurrency value = TCurrency::FromScaled(ReadFixed<int64_t>(*row, offset));
  return NumberText(*this, *row, value.ToDouble(), [&] { return CurrToStr(value); });
}

// ---- Dates and times -------------------------------------------------------------------------

TDateTime TLumoDateTimeField::StoredDateTime() const {
  const int32_t offset = Offset();
  if (offset < 0) {
    TDateTime value = 0;
    return TryTextToDateTime(NullText(), value) ? value : 0;
  }
  return ReadFixed<double>(*Row(), offset);
}

// The plain text of a day is written from the value itself, which DayToStr cuts.
[[gnu::always_inline]] inline std::string TLumoDateTimeField::DateTimeText(const TLumoDataRow& row,
                                                                           TDateTime value,
                                                                           bool day_only) const {
  if (!DisplayFormat().empty()) {
    return FormatDateTime(DisplayFormat(), day_only ? std::trunc(value) : value);
  }
  const std::string_view text = DisplayTextViewIn(row);
  if (!text.empty()) return std::string(text);
  return day_only ? DayToStr(value) : DateTimeToStr(value);
}

TDateTime TLumoDateTimeField::AsDateTime() const {
  return StoredDateTime();
}

TDateTime TLumoDateTimeField::AsDate() const {
  return std::trunc(AsDateTime());
}

TDateTime TLumoDateTimeField::AsTime() const {
  const TDateTime value = AsDateTime();
  return std::fabs(value - std::trunc(value));
}

std::string TLumoDateTimeField::AsString() const {
  const TLumoDataRow* row = nullptr;
  if (Offset(row) < 0) return NullText();
  return DateTimeText(*row, AsDateTime());
}

TDateTime TLumoDateField::AsDate() const {
  return std::trunc(StoredDateTime());
}

std::string TLumoDateField::AsString() const {
  const TLumoDataRow* row = nullptr;
  const int32_t offset = Offset(row);
  if (offset < 0) return NullText();
  return DateTimeText(*row, ReadFixed<double>(*row, offset), true);
}

TDateTime TLumoTimeField::AsTime() const {
  const TDateTime value = StoredDateTime();
  return std::fabs(value - std::trunc(value));
}

// A time alone reads as the long time: the "c" format would put the date 12/30/1899 before
// every time of day.
std::string TLumoTimeField::AsString() const {
  const TLumoDataRow* row = nullptr;
  if (Offset(row) < 0) return NullText();
  const TDateTime value = AsTime();
  if (DisplayFormat().empty() && DisplayTextViewIn(*row).empty()) {
    return FormatDateTime("tt", value);
  }
  return DateTimeText(*row, value);
}

// ---- Blobs -------------------------------------------------------------------------------------

std::string TLumoBlobField::AsString() const {
  if (IsNull()) return NullText();
  return std::string(StoredBlob());
}

std::string TLumoGraphicField::AsString() const {
  if (IsNull()) return NullText();
  const std::string_view bytes = StoredBlob();
  return bytes.empty() ? std::string("(Graphic)") : std::string(bytes);
}

// ---- Types and classes -----------------------------------------------------------------------

const TClassInfo& FieldClassFor(TKWDataType type) {
  switch (type) {
    case TKWDataType::dtString:
      return TLumoStringField::StaticClass();
    case TKWDataType::dtInteger:
      return TLumoIntegerField::StaticClass();
    case TKWDataType::dtBoolean:
      return TLumoBooleanField::StaticClass();
    case TKWDataType::dtFloat:
      return TLumoFloatField::StaticClass();
    case TKWDataType::dtCurrency:
      return TLumoCurrencyField::StaticClass();
    case TKWDataType::dtBCD:
      return TLumoBCDField::StaticClass();
    case TKWDataType::dtDate:
      return TLumoDateField::StaticClass();
    case TKWDataType::dtTime:
      return TLumoTimeField::StaticClass();
    case TKWDataType::dtDateTime:
      return TLumoDateTimeField::StaticClass();
    case TKWDataType::dtBlob:
      return TLumoBlobField::StaticClass();
    case TKWDataType::dtMemo:
      return TLumoMemoField::StaticClass();
    case TKWDataType::dtGraphic:
      return TLumoGraphicField::StaticClass();
    case TKWDataType::dtInt64:
      return TLumoInt64Field::StaticClass();
  }
  return TLumoStringField::StaticClass();
}

std::string DataTypeName(TKWDataType type) {
  const auto& names = EnumInfo<TKWDataType>().Identifiers;
  const auto index = static_cast<size_t>(type);
  return index < names.size() ? names[index] : std::to_string(index);
}

bool DataTypeFromName(std::string_view name, TKWDataType& type) {
  const auto& names = EnumInfo<TKWDataType>().Identifiers;
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameText(names[i], name)) {
      type = static_cast<TKWDataType>(i);
      return true;
    }
  }
  return false;
}

// ---- Text to date-time -----------------------------------------------------------------------

namespace {

struct TTextScanner {
  std::string_view text;
  size_t pos = 0;
  bool Digits(int min_count, int max_count, int& value) {
    value = 0;
    int count = 0;
    while (pos < text.size() && count < max_count && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++count;
    }
    return count >= min_count;
  }
  bool Char(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos == text.size(); }
};

// hh:nn[:ss[.zzz]]
bool ScanTime(TTextScanner& s, TDateTime& value) {
  int hour = 0, minute = 0, second = 0, milli = 0;
  if (!s.Digits(1, 2, hour) || !s.Char(':') || !s.Digits(2, 2, minute)) return false;
  if (s.Char(':')) {
    if (!s.Digits(2, 2, second)) return false;
    if (s.Char('.')) {
      const size_t start = s.pos;
      int fraction = 0;
      if (!s.Digits(1, 9, fraction)) return false;
      int digits = static_cast<int>(s.pos - start);
      while (digits > 3) {
        fraction /= 10;
        --digits;
      }
      while (digits < 3) {
        fraction *= 10;
        ++digits;
      }
      milli = fraction;
    }
  }
  // A UTC offset or zone letter is accepted and ignored: the text names a local time.
  if (s.Char('Z')) return true;
  if (s.pos < s.text.size() && (s.text[s.pos] == '+' || s.text[s.pos] == '-')) {
    ++s.pos;
    int zone = 0;
    if (!s.Digits(2, 2, zone)) return false;
    if (s.Char(':')) {
      if (!s.Digits(2, 2, zone)) return false;
    } else {
      s.Digits(0, 2, zone);
    }
  }
  return TryEncodeTime(hour, minute, second, milli, value);
}

bool ScanDate(TTextScanner& s, TDateTime& value) {
  const size_t start = s.pos;
  int a = 0, b = 0, c = 0;
  if (s.Digits(4, 4, a) && s.Char('-') && s.Digits(1, 2, b) && s.Char('-') && s.Digits(1, 2, c)) {
    return TryEncodeDate(a, b, c, value);
  }
  // The platform's short date: m/d/yyyy.
  s.pos = start;
  if (s.Digits(1, 2, a) && s.Char('/') && s.Digits(1, 2, b) && s.Char('/') && s.Digits(2, 4, c)) {
    if (c < 100) c += c < 50 ? 2000 : 1900;
    return TryEncodeDate(c, a, b, value);
  }
  return false;
}

}  // namespace

bool TryTextToDateTime(std::string_view text, TDateTime& value) {
  // The blanks and control characters Trim drops, without a copy.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  TTextScanner s{text};
  if (s.AtEnd()) return false;
  TDateTime date = 0;
  const size_t start = s.pos;
  if (!ScanDate(s, date)) {
    s.pos = start;
    TDateTime time = 0;
    if (!ScanTime(s, time) || !s.AtEnd()) return false;
    value = time;
    return true;
  }
  if (s.AtEnd()) {
    value = date;
    return true;
  }
  if (!s.Char('T') && !s.Char(' ')) return false;
  TDateTime time = 0;
  if (!ScanTime(s, time) || !s.AtEnd()) return false;
  value = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace lumo
