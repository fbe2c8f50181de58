// The CSV source: splitting the stream into records, checking shape and encoding, inferring
// column types, and the data set that streams the records (or sorts them in memory).
#include "data/LmCsv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "data/LmDataField.h"
#include "platform/CodePage.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

constexpr size_t kChunk = 1 << 16;

// The bytes that end a run of ordinary field bytes: comma, quote and the line ends.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : {',', '"', '\n', '\r'}) special[c] = true;
  return special;
}();

[[noreturn]] void CsvFailure(const std::string& source, int line, const std::string& what) {
  throw ELumoException(source + ":" + std::to_string(line) + ": " + what);
}

}  // namespace

bool IsValidUtf8(std::string_view text, size_t& bad_at) {
  size_t i = 0;
  const size_t n = text.size();
  // Plain ASCII, eight bytes at a time, before the first byte that may start a sequence.
  for (uint64_t word = 0; i + 8 <= n; i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      bad_at = i;
      return false;
    }
    if (i + static_cast<size_t>(extra) >= n) {
      bad_at = i;
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        bad_at = i;
        return false;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad_at = i;
      return false;
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// ---- Reader
// ----------------------------------------------------------------------------------------

TCsvReader::TCsvReader(const std::string& file_name, const std::string& source_name)
    : source_name_(source_name) {
  file_ = std::fopen(file_name.c_str(), "rb");
  if (!file_) {
    throw ELumoException("The CSV file " + file_name +
                         " cannot be opened: " + std::strerror(errno));
  }
}

TCsvReader::TCsvReader(std::string_view bytes, const std::string& source_name)
    : source_name_(source_name), buffer_(bytes), at_end_(true) {}

TCsvReader::~TCsvReader() {
  if (file_) std::fclose(file_);
}

bool TCsvReader::Fill() {
  if (at_end_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  const size_t got = std::fread(buffer_.data() + old, 1, kChunk, file_);
  buffer_.resize(old + got);
  if (got == 0) at_end_ = true;
  return got > 0;
}

int TCsvReader::Peek() {
  if (pos_ >= buffer_.size() && !Fill()) return EOF;
  return static_cast<unsigned char>(buffer_[pos_]);
}

int TCsvReader::Get() {
  const int c = Peek();
  if (c != EOF) ++pos_;
  return c;
}

// Fields are filled in place (their strings keep their storage from record to record), and
// runs of ordinary bytes are appended at once.
bool TCsvReader::Next(TCsvRecord& record) {
  if (first_) {
    first_ = false;
    // A UTF-8 byte-order mark before the header is not part of the first name.
    if (Peek() == 0xEF && buffer_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
  }
  if (Peek() == EOF) return false;
  record.Line = line_;
  size_t count = 0;
  auto next_field = [&]() -> std::string& {
    if (count == record.Fields.size()) {
      record.Fields.emplace_back();
      record.Quoted.push_back(false);
    }
    record.Fields[count].clear();
    record.Quoted[count] = false;
    return record.Fields[count++];
  };
  std::string* field = &next_field();
  for (;;) {
    // Ordinary bytes up to the next comma, quote or line end.
    size_t run = pos_;
    const size_t size = buffer_.size();
    const char* bytes = buffer_.data();
    while (run < size && !kSpecial[static_cast<unsigned char>(bytes[run])]) ++run;
    if (run > pos_) {
      field->append(bytes + pos_, run - pos_);
      pos_ = run;
      if (run == size) continue;  // the buffer ends inside the field: read on
    }
    int c = Get();
    if (c == '"' && field->empty() && !record.Quoted[count - 1]) {
      record.Quoted[count - 1] = true;
      const int start = line_;
      for (;;) {
        c = Get();
        if (c == EOF) CsvFailure(source_name_, start, "a quoted field is not closed");
        if (c == '"') {
          if (Peek() != '"') break;
          Get();
        } else if (c == '\n') {
          ++line_;
        }
        *field += static_cast<char>(c);
      }
      const int after = Peek();
      if (after != ',' && after != '\n' && after != '\r' && after != EOF) {
        CsvFailure(source_name_, line_, "a closing quote must end its field");
      }
      continue;
    }
    if (c == ',') {
      field = &next_field();
      continue;
    }
    if (c == '\r' || c == '\n' || c == EOF) {
      if (c == '\r' && Peek() == '\n') Get();
      if (c != EOF) ++line_;
      record.Fields.resize(count);
      record.Quoted.resize(count);
      return true;
    }
    *field += static_cast<char>(c);
  }
}

// ---- Types
// -------------------------------------------------------------------------------------------

bool CsvTypeFromName(const std::string& name, TFieldType& type) {
  static const std::pair<const char*, TFieldType> kNames[] = {
      {"integer", TFieldType::ftInteger},   {"int64", TFieldType::ftLargeint},
      {"float", TFieldType::ftFloat},       {"currency", TFieldType::ftCurrency},
      {"bcd", TFieldType::ftBCD},           {"boolean", TFieldType::ftBoolean},
      {"date", TFieldType::ftDate},         {"time", TFieldType::ftTime},
      {"datetime", TFieldType::ftDateTime}, {"string", TFieldType::ftString},
      {"blob", TFieldType::ftBlob},         {"memo", TFieldType::ftMemo}};
  for (const auto& [n, t] : kNames) {
    if (SameText(n, name)) {
      type = t;
      return true;
    }
  }
  return false;
}

namespace {

bool Digits(std::string_view s, size_t& i, size_t min, size_t max) {
  const size_t start = i;
  while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') ++i;
  return i - start >= min;
}

bool IsIntegerText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  return Digits(s, i, 1, 19) && i == s.size();
}

bool IsFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t before = i;
  Digits(s, i, 0, 400);
  bool digits = i > before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t fraction = i;
    Digits(s, i, 0, 400);
    digits = digits || i > fraction;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!Digits(s, i, 1, 4)) return false;
  }
  return i == s.size();
}

bool IsDateText(std::string_view s) {
  size_t i = 0;
  return s.size() == 10 && Digits(s, i, 4, 4) && s[i++] == '-' && Digits(s, i, 2, 2) &&
         s[i++] == '-' && Digits(s, i, 2, 2);
}

bool IsTimeText(std::string_view s) {
  size_t i = 0;
  if (!Digits(s, i, 2, 2) || i >= s.size() || s[i++] != ':' || !Digits(s, i, 2, 2)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, 2)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!Digits(s, i, 1, 9)) return false;
    }
  }
  return i == s.size();
}

bool IsDateTimeText(std::string_view s) {
  if (s.size() < 16 || (s[10] != ' ' && s[10] != 'T')) return false;
  return IsDateText(s.substr(0, 10)) && IsTimeText(s.substr(11));
}

bool IsBooleanText(std::string_view s) {
  return SameText(s, "true") || SameText(s, "false");
}

// Which types every value of a column so far fits.
struct TInference {
  bool any = false;
  bool int32 = true, int64 = true, real = true, boolean = true, date = true, date_time = true,
       time = true;

  void Add(std::string_view v) {
    any = true;
    if (int64 && !IsIntegerText(v)) int32 = int64 = false;
    if (int64) {
      int64_t value = 0;
      if (!TryStrToInt64(v, value)) {
        int32 = int64 = false;
      } else if (value < INT32_MIN || value > INT32_MAX) {
        int32 = false;
      }
    }
    if (real && !IsFloatText(v)) real = false;
    if (boolean && !IsBooleanText(v)) boolean = false;
    const bool is_date = IsDateText(v);
    if (date && !is_date) date = false;
    if (date_time && !is_date && !IsDateTimeText(v)) date_time = false;
    if (time && !IsTimeText(v)) time = false;
  }
  TFieldType Result() const {
    if (!any) return TFieldType::ftString;
    if (int32) return TFieldType::ftInteger;
    if (int64) return TFieldType::ftLargeint;
    if (real) return TFieldType::ftFloat;
    if (boolean) return TFieldType::ftBoolean;
    if (date) return TFieldType::ftDate;
    if (date_time) return TFieldType::ftDateTime;
    if (time) return TFieldType::ftTime;
    return TFieldType::ftString;
  }
};

// Whether a value fits a given type.
bool Fits(TFieldType type, std::string_view v) {
  switch (ColumnTypeOf(type)) {
    case TKWDataType::dtInteger: {
      int32_t value = 0;
      return TryStrToInt(v, value) && IsIntegerText(v);
    }
    case TKWDataType::dtInt64: {
      int64_t value = 0;
      return TryStrToInt64(v, value) && IsIntegerText(v);
    }
    case TKWDataType::dtFloat:
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
      return IsFloatText(v);
    case TKWDataType::dtBoolean:
      return IsBooleanText(v) || v == "0" || v == "1";
    case TKWDataType::dtDate:
    case TKWDataType::dtTime:
    case TKWDataType::dtDateTime: {
      TDateTime value = 0;
      return TryTextToDateTime(v, value);
    }
    default:
      return true;
  }
}

bool IsNullCell(const TCsvRecord& record, size_t i) {
  return record.Fields[i].empty() && !record.Quoted[i];
}

}  // namespace

// ---- Data set
// ----------------------------------------------------------------------------------------

struct TLumoCsvDataSet::TShared {
  std::string file_name;
  std::string source_name;
  TCsvEncoding encoding;
  std::map<std::string, TFieldType> given;
  bool prepared = false;
  std::vector<TLumoFieldDef> fields;
};

TLumoCsvDataSet::TLumoCsvDataSet(std::string file_name, std::string source_name,
                                 TCsvEncoding encoding, std::map<std::string, TFieldType> types)
    : shared_(std::make_shared<TShared>()) {
  shared_->file_name = std::move(file_name);
  shared_->source_name = std::move(source_name);
  shared_->encoding = encoding;
  shared_->given = std::move(types);
}

TLumoCsvDataSet::~TLumoCsvDataSet() = default;

void TLumoCsvDataSet::Prepare() {
  if (shared_->prepared) return;
  const std::string& source = shared_->source_name;
  TCsvReader reader(shared_->file_name, source);
  TCsvRecord header;
  if (!reader.Next(header)) CsvFailure(source, 1, "the file has no header row");
  const bool utf8 = shared_->encoding == TCsvEncoding::ceUtf8;
  std::vector<TLumoFieldDef> fields;
  for (size_t i = 0; i < header.Fields.size(); ++i) {
    std::string name = header.Fields[i];
    size_t bad = 0;
    if (utf8 && !IsValidUtf8(name, bad)) {
      CsvFailure(source, header.Line, "the header holds a byte that is not UTF-8");
    }
    name = Trim(utf8 ? Utf8ToAnsi(name) : name);
    if (name.empty()) {
      CsvFailure(source, header.Line,
                 "column " + std::to_string(i + 1) + " of the header has no name");
    }
    for (const TLumoFieldDef& other : fields) {
      if (SameText(other.Name, name))
        CsvFailure(source, header.Line, "the header names \"" + name + "\" twice");
    }
    fields.push_back({name, "", TFieldType::ftString, 0});
  }
  for (const auto& entry : shared_->given) {
    const std::string& name = entry.first;
    const bool known = std::any_of(fields.begin(), fields.end(),
                                   [&](const TLumoFieldDef& f) { return SameText(f.Name, name); });
    if (!known)
      CsvFailure(source, header.Line, "the header has no column \"" + name + "\" to type");
  }
  std::vector<TInference> inference(fields.size());
  std::vector<const TFieldType*> given(fields.size(), nullptr);
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const auto& [name, type] : shared_->given) {
      if (SameText(fields[i].Name, name)) given[i] = &type;
    }
  }
  TCsvRecord record;
  while (reader.Next(record)) {
    if (record.Fields.size() != fields.size()) {
      CsvFailure(source, record.Line,
                 "the record has " + std::to_string(record.Fields.size()) + " fields, the header " +
                     std::to_string(fields.size()));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string& value = record.Fields[i];
      size_t bad = 0;
      if (utf8 && !IsValidUtf8(value, bad)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(value[bad]));
        CsvFailure(source, record.Line,
                   std::string("the byte ") + hex + " in column \"" + fields[i].Name +
                       "\" is not UTF-8 (give the file's encoding with --csv-encoding)");
      }
      if (IsNullCell(record, i)) continue;
      if (given[i]) {
        if (!Fits(*given[i], value)) {
          CsvFailure(source, record.Line,
                     "the value \"" + (utf8 ? Utf8ToAnsi(value) : value) + "\" in column \"" +
                         fields[i].Name + "\" is not of its type " +
                         DataTypeName(ColumnTypeOf(*given[i])));
        }
      } else {
        inference[i].Add(value);
      }
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].DataType = given[i] ? *given[i] : inference[i].Result();
  }
  shared_->fields = std::move(fields);
  shared_->prepared = true;
  MutableFields() = shared_->fields;
}

void TLumoCsvDataSet::Open() {
  Prepare();
  MutableFields() = shared_->fields;
  active_ = true;
  First();
}

void TLumoCsvDataSet::Close() {
  reader_.reset();
  sorted_.clear();
  active_ = false;
  eof_ = true;
}

void TLumoCsvDataSet::First() {
  if (!active_) Open();
  if ((reader_ || use_sorted_) && bof_ && row_number_ <= 1 && !ShapeChanged()) return;
  RowsStarted();
  reader_ = std::make_unique<TCsvReader>(shared_->file_name, shared_->source_name);
  TCsvRecord header;
  reader_->Next(header);
  row_number_ = 0;
  eof_ = false;
  bof_ = true;
  use_sorted_ = !Sort().empty();
  sorted_.clear();
  sorted_pos_ = 0;
  if (use_sorted_) {
    std::vector<std::pair<int, TKWDataType>> keys;
    for (const std::string& name : Sort()) {
      const int index = CheckedFieldIndex(name);
      keys.emplace_back(index, ColumnTypeOf(Fields()[static_cast<size_t>(index)].DataType));
    }
    // Every passing record with the typed values of its sort columns.
    std::vector<std::pair<std::vector<TLumoCell>, TCsvRecord>> rows;
    for (;;) {
      Advance();
      if (eof_) break;
      std::vector<TLumoCell> cells;
      for (const auto& [index, type] : keys) {
        TLumoCell cell;
        cell.Null = IsNull(index);
        cell.Text = AsString(index);
        if (type == TKWDataType::dtFloat || type == TKWDataType::dtDate ||
            type == TKWDataType::dtTime || type == TKWDataType::dtDateTime) {
          cell.Real = type == TKWDataType::dtFloat ? AsFloat(index) : AsDateTime(index);
        } else if (type == TKWDataType::dtCurrency || type == TKWDataType::dtBCD) {
          cell.Whole = AsCurrency(index).Scaled();
        } else {
          cell.Whole = type == TKWDataType::dtBoolean ? AsBoolean(index) : AsInteger(index);
        }
        cells.push_back(std::move(cell));
      }
      rows.emplace_back(std::move(cells), record_);
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const int compared = CompareTyped(keys[k].second, a.first[k], b.first[k]);
        if (compared != 0) return compared < 0;
      }
      return false;
    });
    for (auto& row : rows) sorted_.push_back(std::move(row.second));
    reader_.reset();
    eof_ = false;
    row_number_ = 0;
  }
  Advance();
  bof_ = true;
}

void TLumoCsvDataSet::Advance() {
  for (;;) {
    bool got = false;
    if (use_sorted_ && !reader_) {
      got = sorted_pos_ < sorted_.size();
      if (got) record_ = sorted_[sorted_pos_++];
    } else {
      got = reader_ && reader_->Next(record_);
    }
    if (!got) {
      eof_ = true;
      return;
    }
    if (record_.Fields.size() != Fields().size()) {
      CsvFailure(shared_->source_name, record_.Line, "the record changed its number of fields");
    }
    ++row_number_;
    if (use_sorted_ && !reader_) return;  // filtered while the rows were gathered
    if (RowMatchesFilter()) return;
  }
}

void TLumoCsvDataSet::Next() {
  bof_ = false;
  if (!eof_) Advance();
}

void TLumoCsvDataSet::GotoBookmark(int64_t bookmark) {
  First();
  while (!eof_ && row_number_ < bookmark) Next();
}

const std::string& TLumoCsvDataSet::Raw(int field) const {
  static const std::string kEmpty;
  if (eof_ || field < 0 || static_cast<size_t>(field) >= record_.Fields.size()) return kEmpty;
  return record_.Fields[static_cast<size_t>(field)];
}

bool TLumoCsvDataSet::IsNull(int field) const {
  if (eof_ || field < 0 || static_cast<size_t>(field) >= record_.Fields.size()) return true;
  return IsNullCell(record_, static_cast<size_t>(field));
}

std::string TLumoCsvDataSet::AsString(int field) const {
  const std::string& raw = Raw(field);
  return shared_->encoding == TCsvEncoding::ceUtf8 ? Utf8ToAnsi(raw) : raw;
}

int64_t TLumoCsvDataSet::AsInteger(int field) const {
  int64_t value = 0;
  return TryStrToInt64(Raw(field), value) ? value : 0;
}

double TLumoCsvDataSet::AsFloat(int field) const {
  double value = 0;
  return TryStrToFloat(Raw(field), value) ? value : 0;
}

bool TLumoCsvDataSet::AsBoolean(int field) const {
  const std::string& raw = Raw(field);
  return SameText(raw, "true") || raw == "1";
}

TCurrency TLumoCsvDataSet::AsCurrency(int field) const {
  return TLumoDataSet::AsCurrency(field);
}

TDateTime TLumoCsvDataSet::AsDateTime(int field) const {
  TDateTime value = 0;
  return TryTextToDateTime(Raw(field), value) ? value : 0;
}

std::unique_ptr<TLumoDataSet> TLumoCsvDataSet::Clone() const {
  auto copy = std::make_unique<TLumoCsvDataSet>("", "", shared_->encoding);
  copy->shared_ = shared_;
  copy->MutableFields() = shared_->fields;
  return copy;
}

}  // namespace lumo
