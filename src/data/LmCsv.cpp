// The CSV source: splitting the stream into records, checking shape and encoding, inferring
// column types, and the data set that streams the records (or sorts them in memory).
#include "data/LmCsv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "data/LmDataField.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

constexpr size_t kChunk = 1 << 16;

// The bytes that end an unquoted field: comma and the line ends.
constexpr std::array<bool, 256> kFieldEnd = [] {
  std::array<bool, 256> end{};
  for (unsigned char c : {',', '\n', '\r'}) end[c] = true;
  return end;
}();

// The offset of the first comma or line end in bytes[from, n), or n. Sixteen bytes at a time
// where the processor offers it: fields are short and records many.
size_t FieldEnd(const char* bytes, size_t from, size_t n) {
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  for (; from + 16 <= n; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const __m128i ends =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, line_feed)),
                     _mm_cmpeq_epi8(block, carriage_return));
    const int mask = _mm_movemask_epi8(ends);
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (from < n && !kFieldEnd[static_cast<unsigned char>(bytes[from])]) ++from;
  return from;
}

bool IsAscii(std::string_view text) {
  uint64_t seen = 0;
  size_t i = 0;
#ifdef __SSE2__
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)));
  }
  if (_mm_movemask_epi8(any) != 0) return false;
#endif
  for (uint64_t word = 0; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ULL) == 0;
}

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
    : source_name_(source_name), buffer_(bytes), size_(buffer_.size()), at_end_(true) {}

TCsvReader::~TCsvReader() {
  if (file_) std::fclose(file_);
}

// A record longer than the bytes held doubles what is read, so that splitting it again from
// its start costs no more than reading it. The buffer only grows: bytes behind size_ are room
// for the next read, never cleared again.
bool TCsvReader::Fill() {
  if (at_end_) return false;
  const size_t kept = size_ - pos_;
  if (pos_ > 0 && kept > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
  pos_ = 0;
  size_ = kept;
  const size_t want = std::max(kChunk, kept);
  if (buffer_.size() < size_ + want) buffer_.resize(size_ + want);
  const size_t got = std::fread(buffer_.data() + size_, 1, want, file_);
  size_ += got;
  if (got == 0) at_end_ = true;
  return got > 0;
}

bool TCsvReader::Next(TCsvRecord& record) {
  if (first_) {
    while (size_ - pos_ < 3 && Fill()) {
    }
    first_ = false;
    // A UTF-8 byte-order mark before the header is not part of the first name.
    if (std::string_view(buffer_.data() + pos_, size_ - pos_).substr(0, 3) == "\xEF\xBB\xBF") {
      pos_ += 3;
    }
  }
  for (;;) {
    switch (Parse(record)) {
      case TParse::kRecord:
        return true;
      case TParse::kEnd:
        return false;
      case TParse::kMore:
        Fill();
        break;
    }
  }
}

size_t TCsvReader::ParseQuoted(size_t p, int& line, std::string_view& text, bool& copied) {
  const size_t n = size_;
  const char* bytes = buffer_.data();
  const int start_line = line;
  const size_t first = p + 1;
  size_t piece = first;  // the start of the bytes not yet unescaped
  copied = false;
  for (size_t from = first;;) {
    const void* found = std::memchr(bytes + from, '"', n - from);
    const size_t quote = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : n;
    line += static_cast<int>(std::count(bytes + from, bytes + quote, '\n'));
    if (quote == n) {
      if (!at_end_) return std::string::npos;
      CsvFailure(source_name_, start_line, "a quoted field is not closed");
    }
    // Whether the quote is doubled shows only in the byte after it.
    if (quote + 1 == n && !at_end_) return std::string::npos;
    if (quote + 1 < n && bytes[quote + 1] == '"') {
      unescaped_.append(bytes + piece, quote + 1 - piece);
      piece = from = quote + 2;
      copied = true;
      continue;
    }
    const size_t after = quote + 1;
    if (after < n && bytes[after] != ',' && bytes[after] != '\n' && bytes[after] != '\r') {
      CsvFailure(source_name_, line, "a closing quote must end its field");
    }
    if (copied) {
      unescaped_.append(bytes + piece, quote - piece);
      text = {};
    } else {
      text = std::string_view(bytes + first, quote - first);
    }
    return after;
  }
}

#ifdef __SSE2__
// Sixteen bytes at a time: the commas and line ends of a record are the set bits of one
// mask per block, so most records are split without looking at each byte.
bool TCsvReader::ParsePlain(TCsvRecord& record) {
  const size_t n = size_;
  const char* const bytes = buffer_.data();
  const size_t start = pos_;
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i quote = _mm_set1_epi8('"');
  // The offsets of the field ends (commas and the line end), kept here until the record is
  // whole; a record of more fields than this goes to the general split.
  constexpr size_t kMaxFields = 64;
  uint32_t field_ends[kMaxFields];
  size_t count = 0;
  unsigned high = 0;
  for (size_t block = start; block + 16 <= n; block += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + block));
    const auto lines = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return))));
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const auto upper = static_cast<unsigned>(_mm_movemask_epi8(v));
    auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    // Only the bytes before the first line end of the block belong to the record.
    const unsigned line_at = lines ? static_cast<unsigned>(__builtin_ctz(lines)) : 16;
    const unsigned inside = (1u << line_at) - 1;
    // A quote in the record leaves it to the general split.
    if ((quotes & inside) != 0) return false;
    for (commas &= inside; commas != 0; commas &= commas - 1) {
      if (count == kMaxFields) return false;
      field_ends[count++] = static_cast<uint32_t>(block + __builtin_ctz(commas) - start);
    }
    if (line_at == 16) {
      high |= upper;
      continue;
    }
    const size_t at = block + line_at;
    size_t end = at + 1;
    if (bytes[at] == '\r') {
      // A lone carriage return, or one whose line feed is not read yet: the general split.
      if (end >= n || bytes[end] != '\n') return false;
      ++end;
    }
    if (count == kMaxFields) return false;
    field_ends[count++] = static_cast<uint32_t>(at - start);
    high |= upper & inside;
    record.Fields.resize(count);
    record.Quoted.assign(count, 0);
    const char* field = bytes + start;
    for (size_t k = 0; k < count; ++k) {
      const char* field_end = bytes + start + field_ends[k];
      record.Fields[k] = std::string_view(field, static_cast<size_t>(field_end - field));
      field = field_end + 1;
    }
    record.Line = line_;
    record.Ascii = high == 0;
    pos_ = end;
    ++line_;
    return true;
  }
  return false;
}
#endif

TCsvReader::TParse TCsvReader::Parse(TCsvRecord& record) {
  const size_t n = size_;
  if (pos_ >= n) return at_end_ ? TParse::kEnd : TParse::kMore;
#ifdef __SSE2__
  if (ParsePlain(record)) return TParse::kRecord;
#endif
  const char* bytes = buffer_.data();
  unescaped_.clear();
  unescaped_fields_.clear();
  size_t count = 0;
  // Sets field count, growing the vectors only when a record has more fields than any before.
  auto put = [&](std::string_view text, uint8_t quoted) {
    if (count == record.Fields.size()) {
      record.Fields.push_back(text);
      record.Quoted.push_back(quoted);
    } else {
      record.Fields[count] = text;
      record.Quoted[count] = quoted;
    }
    ++count;
  };
  int line = line_;
  size_t p = pos_;
  for (;;) {
    if (p < n && bytes[p] == '"') {
      const size_t unescaped_at = unescaped_.size();
      std::string_view text;
      bool copied = false;
      p = ParseQuoted(p, line, text, copied);
      if (p == std::string::npos) return TParse::kMore;
      if (copied) unescaped_fields_.emplace_back(count, unescaped_at);
      put(text, 1);
    } else {
      // An unquoted field runs to the next comma or line end; quotes in it are its own.
      const size_t run = FieldEnd(bytes, p, n);
      if (run == n && !at_end_) return TParse::kMore;
      put(std::string_view(bytes + p, run - p), 0);
      p = run;
    }
    if (p == n) break;
    if (bytes[p] == ',') {
      ++p;
      continue;
    }
    if (bytes[p] == '\r') {
      if (p + 1 == n && !at_end_) return TParse::kMore;
      if (p + 1 < n && bytes[p + 1] == '\n') ++p;
    }
    ++p;
    ++line;
    break;
  }
  record.Fields.resize(count);
  record.Quoted.resize(count);
  for (size_t k = 0; k < unescaped_fields_.size(); ++k) {
    const auto [field, at] = unescaped_fields_[k];
    const size_t stop =
        k + 1 < unescaped_fields_.size() ? unescaped_fields_[k + 1].second : unescaped_.size();
    record.Fields[field] = std::string_view(unescaped_.data() + at, stop - at);
  }
  record.Line = line_;
  record.Ascii = IsAscii(std::string_view(bytes + pos_, p - pos_));
  pos_ = p;
  line_ = line;
  return TParse::kRecord;
}

TCsvStoredRecord TCsvStoredRecord::Of(const TCsvRecord& record) {
  TCsvStoredRecord stored;
  stored.Texts.assign(record.Fields.begin(), record.Fields.end());
  stored.Quoted = record.Quoted;
  stored.Ascii = record.Ascii;
  stored.Line = record.Line;
  return stored;
}

void TCsvStoredRecord::ViewInto(TCsvRecord& record) const {
  record.Fields.assign(Texts.begin(), Texts.end());
  record.Quoted = Quoted;
  record.Ascii = Ascii;
  record.Line = Line;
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

// The value of an integer text (a sign, then 1 to 19 digits); false for any other text and
// beyond the 64-bit range.
bool IntegerTextValue(std::string_view s, int64_t& value) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  const size_t digits = s.size() - i;
  if (digits < 1 || digits > 19) return false;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(s[i]) - unsigned{'0'};
    if (digit > 9) return false;
    magnitude = magnitude * 10 + digit;
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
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

// yyyy-mm-dd: digits at every place but the two dashes.
bool IsDateText(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  static constexpr size_t kDigitPlaces[] = {0, 1, 2, 3, 5, 6, 8, 9};
  for (const size_t i : kDigitPlaces) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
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

  // Whether a later value can still change the result.
  bool Open() const { return int64 || real || boolean || date || date_time || time; }

  void Add(std::string_view v) {
    any = true;
    if (!Open()) return;
    if (int64) {
      int64_t value = 0;
      if (IntegerTextValue(v, value)) {
        if (value < INT32_MIN || value > INT32_MAX) int32 = false;
        // An integer text is a float text, and no boolean, date or time.
        boolean = date = date_time = time = false;
        return;
      }
      int32 = int64 = false;
    }
    if (real && !IsFloatText(v)) real = false;
    if (boolean && !IsBooleanText(v)) boolean = false;
    const bool is_date = (date || date_time) && IsDateText(v);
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
      int64_t value = 0;
      return IntegerTextValue(v, value) && value >= INT32_MIN && value <= INT32_MAX;
    }
    case TKWDataType::dtInt64: {
      int64_t value = 0;
      return IntegerTextValue(v, value);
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

// The value of a plain decimal text, [-]digits[.digits] with at most 15 digits in all: the
// digits read as a whole number are exact in a double and so is a power of ten up to 10^22,
// so one division gives the correctly rounded value, the one a full parse answers. False for
// any other text (and when the decimal separator is not the point), which the caller parses
// in full.
bool PlainDecimalValue(std::string_view s, double& value) {
  if (FormatSettings().DecimalSeparator != '.') return false;
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  uint64_t whole = 0;
  size_t digits = 0;
  size_t fraction = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(s[i]) - unsigned{'0'};
    if (digit <= 9) {
      whole = whole * 10 + digit;
      ++digits;
      if (point) ++fraction;
    } else if (s[i] == '.' && !point && digits > 0) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15 || (point && fraction == 0)) return false;
  const double magnitude = static_cast<double>(whole) / kPowers[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}

// The value of a date text yyyy-mm-dd, the common form, without the general scan: true when
// the text has that form, value then holding the date (0 for no valid date, as the general
// scan answers for it). False for any other text.
bool IsoDateValue(std::string_view s, TDateTime& value) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  static constexpr size_t kStarts[] = {0, 5, 8};
  static constexpr size_t kEnds[] = {4, 7, 10};
  for (size_t k = 0; k < 3; ++k) {
    for (size_t i = kStarts[k]; i < kEnds[k]; ++i) {
      const unsigned digit = static_cast<unsigned char>(s[i]) - unsigned{'0'};
      if (digit > 9) return false;
      parts[k] = parts[k] * 10 + static_cast<int>(digit);
    }
  }
  if (!TryEncodeDate(parts[0], parts[1], parts[2], value)) value = 0;
  return true;
}

bool IsNullCell(const TCsvRecord& record, size_t i) {
  return record.Fields[i].empty() && !record.Quoted[i];
}

[[noreturn]] void NotOfGivenType(const std::string& source, int line, std::string_view value,
                                 bool utf8, const std::string& column, TFieldType type) {
  CsvFailure(source, line,
             "the value \"" + (utf8 ? Utf8ToAnsi(value) : std::string(value)) + "\" in column \"" +
                 column + "\" is not of its type " + DataTypeName(ColumnTypeOf(type)));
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
    std::string name(header.Fields[i]);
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
  // Checks one value against its given type or adds it to its column's inference.
  auto take = [&](const TCsvRecord& record, size_t i) {
    if (IsNullCell(record, i)) return;
    const std::string_view value = record.Fields[i];
    if (!given[i]) {
      inference[i].Add(value);
    } else if (!Fits(*given[i], value)) {
      NotOfGivenType(source, record.Line, value, utf8, fields[i].Name, *given[i]);
    }
  };
  // The columns a later value can still change or fail: a column whose inference is closed
  // stays text whatever follows.
  std::vector<size_t> watched(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) watched[i] = i;
  TCsvRecord record;
  while (reader.Next(record)) {
    if (record.Fields.size() != fields.size()) {
      CsvFailure(source, record.Line,
                 "the record has " + std::to_string(record.Fields.size()) + " fields, the header " +
                     std::to_string(fields.size()));
    }
    if (utf8 && !record.Ascii) {
      // Every field's bytes are checked, in column order with the values' types.
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::string_view value = record.Fields[i];
        size_t bad = 0;
        if (!IsValidUtf8(value, bad)) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(value[bad]));
          CsvFailure(source, record.Line,
                     std::string("the byte ") + hex + " in column \"" + fields[i].Name +
                         "\" is not UTF-8 (give the file's encoding with --csv-encoding)");
        }
        if (given[i] || inference[i].Open()) take(record, i);
      }
    } else {
      for (const size_t i : watched) take(record, i);
    }
    size_t kept = 0;
    for (size_t k = 0; k < watched.size(); ++k) {
      if (given[watched[k]] || inference[watched[k]].Open()) watched[kept++] = watched[k];
    }
    watched.resize(kept);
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
    std::vector<std::pair<std::vector<TLumoCell>, TCsvStoredRecord>> rows;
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
      rows.emplace_back(std::move(cells), TCsvStoredRecord::Of(record_));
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
      if (got) sorted_[sorted_pos_++].ViewInto(record_);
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

std::string_view TLumoCsvDataSet::Raw(int field) const {
  if (eof_ || field < 0 || static_cast<size_t>(field) >= record_.Fields.size()) return {};
  return record_.Fields[static_cast<size_t>(field)];
}

bool TLumoCsvDataSet::IsNull(int field) const {
  if (eof_ || field < 0 || static_cast<size_t>(field) >= record_.Fields.size()) return true;
  return IsNullCell(record_, static_cast<size_t>(field));
}

std::string TLumoCsvDataSet::AsString(int field) const {
  const std::string_view raw = Raw(field);
  if (shared_->encoding == TCsvEncoding::ceUtf8 && !record_.Ascii) return Utf8ToAnsi(raw);
  return std::string(raw);
}

int64_t TLumoCsvDataSet::AsInteger(int field) const {
  const std::string_view raw = Raw(field);
  int64_t value = 0;
  if (IntegerTextValue(raw, value)) return value;
  return TryStrToInt64(raw, value) ? value : 0;
}

bool TLumoCsvDataSet::StringView(int field, std::string_view& text) const {
  if (shared_->encoding == TCsvEncoding::ceUtf8 && !record_.Ascii) return false;
  text = Raw(field);
  return true;
}

double TLumoCsvDataSet::AsFloat(int field) const {
  const std::string_view raw = Raw(field);
  double value = 0;
  if (PlainDecimalValue(raw, value)) return value;
  return TryStrToFloat(raw, value) ? value : 0;
}

bool TLumoCsvDataSet::AsBoolean(int field) const {
  const std::string_view raw = Raw(field);
  return SameText(raw, "true") || raw == "1";
}

TCurrency TLumoCsvDataSet::AsCurrency(int field) const {
  return TLumoDataSet::AsCurrency(field);
}

TDateTime TLumoCsvDataSet::AsDateTime(int field) const {
  const std::string_view raw = Raw(field);
  TDateTime value = 0;
  if (IsoDateValue(raw, value)) return value;
  return TryTextToDateTime(raw, value) ? value : 0;
}

std::unique_ptr<TLumoDataSet> TLumoCsvDataSet::Clone() const {
  auto copy = std::make_unique<TLumoCsvDataSet>("", "", shared_->encoding);
  copy->shared_ = shared_;
  copy->MutableFields() = shared_->fields;
  return copy;
}

}  // namespace lumo
