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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMO_CSV_WIDE_BLOCKS 1
#endif

#include "data/LmDataField.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

namespace {

constexpr size_t kChunk = 1 << 16;
// The bytes classified at once by the plain split; the buffer holds this many bytes of room
// behind the bytes read, so that a block never reads past it.
constexpr size_t kBlock = 64;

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

void ClassifyBlockNarrow(const char* bytes, TCsvBlockMasks& out) {
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i quote = _mm_set1_epi8('"');
  uint64_t commas[4];
  uint64_t others[4];
  uint64_t high[4];
  for (size_t k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    const __m128i other = _mm_or_si128(
        _mm_cmpeq_epi8(v, quote),
        _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return)));
    commas[k] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    others[k] = static_cast<uint32_t>(_mm_movemask_epi8(other));
    high[k] = static_cast<uint32_t>(_mm_movemask_epi8(v));
  }
  const auto join = [](const uint64_t* parts) {
    return parts[0] | parts[1] << 16 | parts[2] << 32 | parts[3] << 48;
  };
  out = {join(commas), join(others), join(high)};
#else
  TCsvBlockMasks masks{0, 0, 0};
  for (size_t k = 0; k < kBlock; ++k) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    masks.Commas |= uint64_t{c == ','} << k;
    masks.Others |= uint64_t{c == '"' || c == '\n' || c == '\r'} << k;
    masks.High |= uint64_t{c >= 0x80} << k;
  }
  out = masks;
#endif
}

#ifdef LUMO_CSV_WIDE_BLOCKS
[[gnu::target("avx2")]] inline uint64_t WideMask(__m256i v) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(v))};
}

// The same with 32-byte registers: half the instructions.
[[gnu::target("avx2")]] void ClassifyBlockWide(const char* bytes, TCsvBlockMasks& out) {
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i carriage_return = _mm256_set1_epi8('\r');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const __m256i low_others = _mm256_or_si256(
      _mm256_cmpeq_epi8(low, quote),
      _mm256_or_si256(_mm256_cmpeq_epi8(low, line_feed), _mm256_cmpeq_epi8(low, carriage_return)));
  const __m256i high_others = _mm256_or_si256(
      _mm256_cmpeq_epi8(high, quote), _mm256_or_si256(_mm256_cmpeq_epi8(high, line_feed),
                                                      _mm256_cmpeq_epi8(high, carriage_return)));
  out = {WideMask(_mm256_cmpeq_epi8(low, comma)) | WideMask(_mm256_cmpeq_epi8(high, comma)) << 32,
         WideMask(low_others) | WideMask(high_others) << 32, WideMask(low) | WideMask(high) << 32};
}
#endif

// Each writes the masks of the 64 bytes at bytes to out.
using TClassifyBlock = void (*)(const char* bytes, TCsvBlockMasks& out);

TClassifyBlock ChosenClassifier() {
#ifdef LUMO_CSV_WIDE_BLOCKS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return ClassifyBlockWide;
#endif
  return ClassifyBlockNarrow;
}

// The classifier for the processor the program runs on, chosen once as the program starts;
// the narrow one, which every processor runs, for a reader used before that.
TClassifyBlock classify_block = ClassifyBlockNarrow;
[[maybe_unused]] const bool kClassifierChosen = [] {
  classify_block = ChosenClassifier();
  return true;
}();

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

TCsvBlockMasks CsvBlockMasks(const char* bytes, bool wide) {
  TCsvBlockMasks masks{0, 0, 0};
#ifdef LUMO_CSV_WIDE_BLOCKS
  if (wide) {
    ClassifyBlockWide(bytes, masks);
    return masks;
  }
#endif
  (void)wide;
  ClassifyBlockNarrow(bytes, masks);
  return masks;
}

bool CsvWideBlocks() {
  return ChosenClassifier() != ClassifyBlockNarrow;
}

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
    : source_name_(source_name), buffer_(bytes), size_(buffer_.size()), at_end_(true) {
  buffer_.resize(size_ + kBlock);
}

TCsvReader::~TCsvReader() {
  if (file_) std::fclose(file_);
}

// A record longer than the bytes held doubles what is read, so that splitting it again from
// its start costs no more than reading it. The buffer only grows: bytes behind size_ are room
// for the next read (and kBlock more for the plain split), never cleared again.
bool TCsvReader::Fill() {
  if (at_end_) return false;
  const size_t kept = size_ - pos_;
  if (pos_ > 0 && kept > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
  pos_ = 0;
  size_ = kept;
  mask_block_ = SIZE_MAX;
  const size_t want = std::max(kChunk, kept);
  if (buffer_.size() < size_ + want + kBlock) buffer_.resize(size_ + want + kBlock);
  const size_t got = std::fread(buffer_.data() + size_, 1, want, file_);
  size_ += got;
  if (got == 0) at_end_ = true;
  return got > 0;
}

bool TCsvReader::Next(TCsvRecord& record) {
  if (!first_ && pos_ < size_ && ParsePlain(record)) return true;
  return NextGeneral(record);
}

bool TCsvReader::NextGeneral(TCsvRecord& record) {
  if (first_) {
    while (size_ - pos_ < 3 && Fill()) {
    }
    first_ = false;
    // A UTF-8 byte-order mark before the header is not part of the first name.
    if (std::string_view(buffer_.data() + pos_, size_ - pos_).substr(0, 3) == "\xEF\xBB\xBF") {
      pos_ += 3;
    }
    if (pos_ < size_ && ParsePlain(record)) return true;
  }
  for (;;) {
    switch (Parse(record)) {
      case TParse::kRecord:
        return true;
      case TParse::kEnd:
        return false;
      case TParse::kMore:
        Fill();
        if (pos_ < size_ && ParsePlain(record)) return true;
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

[[gnu::always_inline]] inline void TCsvReader::LoadMasks(size_t block) {
  classify_block(buffer_.data() + block, masks_);
  if (size_ - block < kBlock) [[unlikely]] {
    const uint64_t held = (uint64_t{1} << (size_ - block)) - 1;
    masks_.Commas &= held;
    masks_.Others &= held;
    masks_.High &= held;
  }
  mask_block_ = block;
}

namespace {

// Doubles the room for fields of a record all of whose fields are taken; answers the first
// new place.
[[gnu::noinline]] std::string_view* GrowFields(TCsvRecord& record) {
  const size_t count = record.Fields.size();
  record.Fields.resize(std::max<size_t>(8, count * 2));
  return record.Fields.data() + count;
}

}  // namespace

// Each byte is classified once: the masks of a block serve every record that starts in it.
// A record's fields end at the commas before its first quote or line end.
template <class TField>
[[gnu::always_inline]] inline size_t TCsvReader::WalkPlain(TField&& field, uint64_t& high) {
  const char* const bytes = buffer_.data();
  const size_t n = size_;
  size_t from = pos_;  // where the current field starts
  size_t block = from & ~(kBlock - 1);
  uint64_t mine = ~uint64_t{0} << (from - block);  // the bits of this record in the block
  for (; block < n; block += kBlock, mine = ~uint64_t{0}) {
    if (block != mask_block_) LoadMasks(block);
    const uint64_t others = masks_.Others & mine;
    const uint64_t first_other = others & (0 - others);
    // The bits before the first quote or line end, or all of them.
    const uint64_t before = first_other - 1;
    high |= masks_.High & mine & before;
    for (uint64_t commas = masks_.Commas & mine & before; commas != 0; commas &= commas - 1) {
      const size_t at = block + static_cast<unsigned>(__builtin_ctzll(commas));
      field(from, at);
      from = at + 1;
    }
    if (others == 0) continue;
    const size_t at = block + static_cast<unsigned>(__builtin_ctzll(others));
    const char c = bytes[at];
    // A quote in the record leaves it to the general split.
    if (c == '"') return std::string::npos;
    size_t end = at + 1;
    if (c == '\r') {
      // A lone carriage return, or one whose line feed is not read yet: the general split.
      if (end >= n || bytes[end] != '\n') return std::string::npos;
      ++end;
    }
    field(from, at);
    return end;
  }
  return std::string::npos;
}

// The buffer is read into a local first: a field stored through the record could alias the
// members.
bool TCsvReader::ParsePlain(TCsvRecord& record) {
  const char* const bytes = buffer_.data();
  uint64_t high = 0;
  std::string_view* out = record.Fields.data();
  std::string_view* room_end = out + record.Fields.size();
  // Stores a field, growing the record only when it has more fields than the last one.
  const size_t end = WalkPlain(
      [&](size_t from, size_t to) {
        if (out == room_end) [[unlikely]] {
          out = GrowFields(record);
          room_end = record.Fields.data() + record.Fields.size();
        }
        *out++ = std::string_view(bytes + from, to - from);
      },
      high);
  if (end == std::string::npos) return false;
  const auto count = static_cast<size_t>(out - record.Fields.data());
  if (out != room_end) record.Fields.resize(count);
  if (record.AnyQuoted || record.Quoted.size() != count) {
    record.Quoted.assign(count, 0);
    record.AnyQuoted = false;
  }
  record.Line = line_;
  record.Ascii = high == 0;
  pos_ = end;
  ++line_;
  return true;
}

template <class TTake, class TKeep>
bool TCsvReader::SkimPlain(TTake&& take, TKeep&& keep) {
  if (first_ || pos_ >= size_) return false;
  const char* const bytes = buffer_.data();
  uint64_t high = 0;
  size_t count = 0;
  const size_t end = WalkPlain(
      [&](size_t from, size_t to) { take(count++, std::string_view(bytes + from, to - from)); },
      high);
  if (end == std::string::npos) return false;
  if (!keep(count, high == 0, std::string_view(bytes + pos_, end - pos_))) return false;
  pos_ = end;
  ++line_;
  return true;
}

TCsvReader::TParse TCsvReader::Parse(TCsvRecord& record) {
  const size_t n = size_;
  if (pos_ >= n) return at_end_ ? TParse::kEnd : TParse::kMore;
  const char* bytes = buffer_.data();
  unescaped_.clear();
  unescaped_fields_.clear();
  size_t count = 0;
  // Sets field count, growing the vectors only when a record has more fields than any before
  // (the plain split may have grown Fields alone).
  auto put = [&](std::string_view text, uint8_t quoted) {
    if (count == record.Fields.size()) {
      record.Fields.push_back(text);
    } else {
      record.Fields[count] = text;
    }
    if (count == record.Quoted.size()) {
      record.Quoted.push_back(quoted);
    } else {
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
  record.AnyQuoted =
      std::find(record.Quoted.begin(), record.Quoted.end(), 1) != record.Quoted.end();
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
  stored.AnyQuoted = record.AnyQuoted;
  stored.Ascii = record.Ascii;
  stored.Line = record.Line;
  return stored;
}

void TCsvStoredRecord::ViewInto(TCsvRecord& record) const {
  record.Fields.assign(Texts.begin(), Texts.end());
  record.Quoted = Quoted;
  record.AnyQuoted = AnyQuoted;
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

bool IsDigit(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'} <= 9;
}

// The value of an integer text (a sign, then 1 to 19 digits); false for any other text and
// beyond the 64-bit range.
bool IntegerTextValue(std::string_view s, int64_t& value) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p == end || end - p > 19) return false;
  uint64_t magnitude = 0;
  do {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) return false;
    magnitude = magnitude * 10 + digit;
  } while (++p < end);
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// The types a value's text fits, one bit each.
enum : uint8_t {
  kFitsInt32 = 1,
  kFitsInt64 = 2,
  kFitsFloat = 4,
  kFitsBoolean = 8,
  kFitsDate = 16,
  kFitsDateTime = 32,
  kFitsTime = 64,
  kFitsAny = 127,
};

// The most digits a float text holds before its point, and after it.
constexpr size_t kMaxFloatDigits = 400;

// hh:mm[:ss[.f]] with 1 to 9 digits of fraction, the whole of [p, end).
bool IsTimeAt(const char* p, const char* end) {
  if (end - p < 5 || !IsDigit(p[0]) || !IsDigit(p[1]) || p[2] != ':' || !IsDigit(p[3]) ||
      !IsDigit(p[4])) {
    return false;
  }
  p += 5;
  if (p == end) return true;
  if (*p != ':' || end - p < 3 || !IsDigit(p[1]) || !IsDigit(p[2])) return false;
  p += 3;
  if (p == end) return true;
  if (*p != '.') return false;
  const char* const fraction = ++p;
  while (p < end && p - fraction < 9 && IsDigit(*p)) ++p;
  return p > fraction && p == end;
}

// The types of a text that starts with four digits and a dash: yyyy-mm-dd is a date (and a
// date and time), yyyy-mm-dd hh:mm[...] (or with a T) a date and time.
uint8_t DateTypes(std::string_view s) {
  if (s.size() < 10 || !IsDigit(s[5]) || !IsDigit(s[6]) || s[7] != '-' || !IsDigit(s[8]) ||
      !IsDigit(s[9])) {
    return 0;
  }
  if (s.size() == 10) return kFitsDate | kFitsDateTime;
  if (s[10] != ' ' && s[10] != 'T') return 0;
  return IsTimeAt(s.data() + 11, s.data() + s.size()) ? kFitsDateTime : 0;
}

// The rest of a float text from its point or exponent at p, after `digits` digits:
// [.digits][e|E[sign]1 to 4 digits], with a digit before or after the point.
bool IsFloatRest(const char* p, const char* end, size_t digits) {
  if (digits > kMaxFloatDigits) return false;
  if (*p == '.') {
    const char* const fraction = ++p;
    while (p < end && IsDigit(*p)) ++p;
    if (static_cast<size_t>(p - fraction) > kMaxFloatDigits) return false;
    digits += static_cast<size_t>(p - fraction);
  }
  if (digits == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const exponent = p;
    while (p < end && p - exponent < 5 && IsDigit(*p)) ++p;
    if (p == exponent || p - exponent > 4) return false;
  }
  return p == end;
}

bool IsBooleanText(std::string_view s) {
  return SameText(s, "true") || SameText(s, "false");
}

// Whether every byte of the word at p is a digit.
template <class TWord>
bool DigitBytes(const char* p) {
  TWord word;
  std::memcpy(&word, p, sizeof word);
  constexpr auto kHigh = static_cast<TWord>(0xF0F0F0F0F0F0F0F0ULL);
  constexpr auto kZeros = static_cast<TWord>(0x3030303030303030ULL);
  constexpr auto kSixes = static_cast<TWord>(0x0606060606060606ULL);
  // Bytes 0x30 to 0x3F, and of those the ones that stay below 0x40 with 6 added (no carry).
  return static_cast<TWord>(word & kHigh) == kZeros &&
         static_cast<TWord>((word + kSixes) & kHigh) == kZeros;
}

// Whether all of 1 to 16 bytes are digits, read as two words that overlap in the middle.
bool AllDigits(const char* p, size_t n) {
  if (n >= 8) return DigitBytes<uint64_t>(p) && DigitBytes<uint64_t>(p + n - 8);
  if (n >= 4) return DigitBytes<uint32_t>(p) && DigitBytes<uint32_t>(p + n - 4);
  if (n >= 2) return DigitBytes<uint16_t>(p) && DigitBytes<uint16_t>(p + n - 2);
  return IsDigit(*p);
}

// yyyy-mm-dd: digits at every place but the two dashes.
bool IsIsoDateShape(std::string_view s) {
  if (s.size() != 10) return false;
  uint64_t word;  // yyyy-mm-
  std::memcpy(&word, s.data(), sizeof word);
  constexpr uint64_t kDashPlaces = 0xFF0000FF00000000ULL;  // bytes 4 and 7
  constexpr uint64_t kDashes = 0x2D00002D00000000ULL;
  constexpr uint64_t kZerosThere = 0x3000003000000000ULL;
  if ((word & kDashPlaces) != kDashes) return false;
  const uint64_t digits = (word & ~kDashPlaces) | kZerosThere;
  char bytes[8];
  std::memcpy(bytes, &digits, sizeof bytes);
  return DigitBytes<uint64_t>(bytes) && DigitBytes<uint16_t>(s.data() + 8);
}

// Every type the text fits, found in one pass over its leading sign and digits and a look at
// what follows them: an integer (of 32 or 64 bits, also a float), a float, a boolean, a date
// yyyy-mm-dd (also a date and time), a date and time, a time hh:mm[:ss[.f]].
[[gnu::noinline]] uint8_t GeneralValueTypes(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p == end) return 0;
  const bool negative = *p == '-';
  const bool sign = negative || *p == '+';
  p += sign;
  const char* const digits_from = p;
  uint64_t magnitude = 0;  // exact for up to 19 digits
  for (unsigned digit = 0; p < end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9;
       ++p) {
    magnitude = magnitude * 10 + digit;
  }
  const auto digits = static_cast<size_t>(p - digits_from);
  if (p == end) {
    if (digits == 0) return 0;
    uint8_t types = digits <= kMaxFloatDigits ? kFitsFloat : 0;
    if (digits <= 19 && magnitude <= (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) {
      types |= kFitsInt64;
      if (magnitude <= (negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1))
        types |= kFitsInt32;
    }
    return types;
  }
  const char next = *p;
  if (!sign && digits == 4 && next == '-') return DateTypes(s);
  if (!sign && digits == 2 && next == ':') return IsTimeAt(s.data(), end) ? kFitsTime : 0;
  if (next == '.' || next == 'e' || next == 'E')
    return IsFloatRest(p, end, digits) ? kFitsFloat : 0;
  if (!sign && digits == 0 && IsBooleanText(s)) return kFitsBoolean;
  return 0;
}

// Whether a text is a float text: GeneralValueTypes for a column that can only still be a
// float.
[[gnu::noinline]] bool IsFloatText(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* const digits_from = p;
  while (p < end && IsDigit(*p)) ++p;
  const auto digits = static_cast<size_t>(p - digits_from);
  if (p == end) return digits > 0 && digits <= kMaxFloatDigits;
  return (*p == '.' || *p == 'e' || *p == 'E') && IsFloatRest(p, end, digits);
}

// The types of `open` (those a column can still be) that the text fits, and perhaps others:
// the common forms (up to nine digits, a date) by their shape, the others by
// GeneralValueTypes.
inline uint8_t ValueTypes(std::string_view s, uint8_t open) {
  if (open == kFitsFloat) return IsFloatText(s) ? kFitsFloat : 0;
  if ((open & kFitsInt64) && s.size() - 1 < 9 && AllDigits(s.data(), s.size())) {
    return kFitsInt32 | kFitsInt64 | kFitsFloat;
  }
  if ((open & kFitsDateTime) && IsIsoDateShape(s)) return kFitsDate | kFitsDateTime;
  return GeneralValueTypes(s);
}

// The bytes of a text of 1 to 16 bytes, from which 16 bytes can be read, that are digits,
// and those that are points, one bit each.
struct TDigitMasks {
  uint32_t digits;
  uint32_t points;
};

[[gnu::always_inline]] inline TDigitMasks PaddedDigitMasks(const char* p, size_t n) {
  const uint32_t held = (uint32_t{1} << n) - 1;
#ifdef __SSE2__
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
  const __m128i point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
  return {static_cast<uint32_t>(_mm_movemask_epi8(digit)) & held,
          static_cast<uint32_t>(_mm_movemask_epi8(point)) & held};
#else
  TDigitMasks masks{0, 0};
  for (size_t k = 0; k < n; ++k) {
    masks.digits |= uint32_t{IsDigit(p[k])} << k;
    masks.points |= uint32_t{p[k] == '.'} << k;
  }
  return masks;
#endif
}

// The same for the dashes.
[[gnu::always_inline]] inline uint32_t PaddedDashMask(const char* p, size_t n) {
  const uint32_t held = (uint32_t{1} << n) - 1;
#ifdef __SSE2__
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')))) & held;
#else
  uint32_t dashes = 0;
  for (size_t k = 0; k < n; ++k) dashes |= uint32_t{p[k] == '-'} << k;
  return dashes;
#endif
}

// The masks of yyyy-mm-dd.
constexpr uint32_t kDateDigits = 0b1101101111;
constexpr uint32_t kDateDashes = 0b0010010000;

// ValueTypes of a text of 1 to 16 bytes from whose start 16 bytes can be read (a field of the
// plain split, in the reader's buffer): the shapes of the common forms read from masks of its
// digits, points and dashes, all digits (up to nine: every whole-number type), digits with
// one point (a float) and yyyy-mm-dd. Any other text goes to ValueTypes.
inline uint8_t PaddedValueTypes(std::string_view s, uint8_t open) {
  const TDigitMasks masks = PaddedDigitMasks(s.data(), s.size());
  const uint32_t held = (uint32_t{1} << s.size()) - 1;
  const uint32_t digits = masks.digits;
  if (digits == held && s.size() <= 9) return kFitsInt32 | kFitsInt64 | kFitsFloat;
  const uint32_t points = masks.points;
  if (digits != 0 && (digits | points) == held && points != 0 && (points & (points - 1)) == 0) {
    return kFitsFloat;
  }
  if ((open & kFitsDateTime) && s.size() == 10 && digits == kDateDigits &&
      PaddedDashMask(s.data(), s.size()) == kDateDashes) {
    return kFitsDate | kFitsDateTime;
  }
  return ValueTypes(s, open);
}

// Which types every value of a column so far fits.
struct TInference {
  bool any = false;
  uint8_t types = kFitsAny;

  // Whether a later value can still change the result.
  bool Open() const { return types != 0; }

  void Add(std::string_view v) {
    any = true;
    if (types != 0) types &= ValueTypes(v, types);
  }
  // Add of a text of 1 to 16 bytes from whose start 16 bytes can be read, while Open.
  void AddPadded(std::string_view v) {
    any = true;
    types &= PaddedValueTypes(v, types);
  }
  TFieldType Result() const {
    if (!any) return TFieldType::ftString;
    // The narrowest type first.
    static constexpr std::pair<uint8_t, TFieldType> kOrder[] = {
        {kFitsInt32, TFieldType::ftInteger}, {kFitsInt64, TFieldType::ftLargeint},
        {kFitsFloat, TFieldType::ftFloat},   {kFitsBoolean, TFieldType::ftBoolean},
        {kFitsDate, TFieldType::ftDate},     {kFitsDateTime, TFieldType::ftDateTime},
        {kFitsTime, TFieldType::ftTime}};
    for (const auto& [bit, type] : kOrder) {
      if (types & bit) return type;
    }
    return TFieldType::ftString;
  }
};

// Whether a value fits a given type.
bool Fits(TFieldType type, std::string_view v) {
  switch (ColumnTypeOf(type)) {
    case TKWDataType::dtInteger:
      return (ValueTypes(v, kFitsAny) & kFitsInt32) != 0;
    case TKWDataType::dtInt64:
      return (ValueTypes(v, kFitsAny) & kFitsInt64) != 0;
    case TKWDataType::dtFloat:
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
      return (ValueTypes(v, kFitsAny) & kFitsFloat) != 0;
    case TKWDataType::dtBoolean:
      return (ValueTypes(v, kFitsAny) & kFitsBoolean) != 0 || v == "0" || v == "1";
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
// so one division gives the correctly rounded value, the one a full parse answers when the
// decimal separator is the point. False for any other text, which the caller parses in full.
bool PlainDecimalValue(std::string_view s, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p < end && *p == '-';
  p += negative;
  const char* const whole_from = p;
  uint64_t digits_value = 0;
  unsigned digit = 0;
  for (; p < end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
    digits_value = digits_value * 10 + digit;
  }
  const auto whole = static_cast<size_t>(p - whole_from);
  size_t fraction = 0;
  if (p < end) {
    if (*p != '.' || whole == 0) return false;
    const char* const fraction_from = ++p;
    for (; p < end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      digits_value = digits_value * 10 + digit;
    }
    fraction = static_cast<size_t>(p - fraction_from);
    if (p < end || fraction == 0) return false;
  }
  if (whole == 0 || whole + fraction > 15) return false;
  const double magnitude = static_cast<double>(digits_value) / kPowers[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}

// The value of the first 1 to 8 bytes of a word, digits in the order of memory: the digits
// moved to the end of the word and combined pairwise, then in fours, then in eights.
[[gnu::always_inline]] inline uint64_t DigitWordValue(uint64_t word, size_t n) {
  word = (word & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - n));
  word = (word * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FFULL;
  word = (word * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFFULL;
  return (word * (10000 * (uint64_t{1} << 32) + 1)) >> 32;
}

[[gnu::always_inline]] inline uint64_t WordAt(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The value of 1 to 16 digits at p, from which 24 bytes can be read.
[[gnu::always_inline]] inline uint64_t PaddedDigitsValue(const char* p, size_t n) {
  if (n <= 8) return DigitWordValue(WordAt(p), n);
  return DigitWordValue(WordAt(p), n - 8) * 100000000 + DigitWordValue(WordAt(p + n - 8), 8);
}

// IntegerTextValue of a text whose bytes can be read 24 past its start, for a sign and up to
// 16 digits; false (value unchanged) for any other text, which the caller reads in full.
inline bool PaddedIntegerValue(std::string_view s, int64_t& value) {
  if (s.empty()) return false;
  const bool negative = s[0] == '-';
  const size_t sign = negative || s[0] == '+';
  const size_t n = s.size() - sign;
  if (n - 1 >= 16) return false;
  const char* const p = s.data() + sign;
  if (PaddedDigitMasks(p, n).digits != (uint32_t{1} << n) - 1) return false;
  const uint64_t magnitude = PaddedDigitsValue(p, n);
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// PlainDecimalValue of a text whose bytes can be read 24 past its start, its digits read a
// word at a time; false for any text PlainDecimalValue does not take or that is longer than
// 16 bytes after its sign.
inline bool PaddedDecimalValue(std::string_view s, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr uint64_t kWholePowers[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000};
  if (s.empty()) return false;
  const bool negative = s[0] == '-';
  const size_t n = s.size() - negative;
  if (n - 1 >= 16) return false;
  const char* const p = s.data() + negative;
  const uint32_t held = (uint32_t{1} << n) - 1;
  const TDigitMasks masks = PaddedDigitMasks(p, n);
  uint64_t digits_value = 0;
  size_t fraction = 0;
  if (masks.points == 0) {
    if (masks.digits != held || n > 15) return false;
    digits_value = PaddedDigitsValue(p, n);
  } else {
    // One point, with digits before and after it.
    const auto whole = static_cast<size_t>(__builtin_ctz(masks.points));
    fraction = n - whole - 1;
    if ((masks.digits | masks.points) != held || (masks.points & (masks.points - 1)) != 0 ||
        whole == 0 || fraction == 0) {
      return false;
    }
    if (n <= 8) {
      // The digits of one word with the point taken out.
      const uint64_t word = WordAt(p);
      const uint64_t before_point = word & ((uint64_t{1} << (8 * whole)) - 1);
      const uint64_t after_point = word >> (8 * whole) >> 8 << (8 * whole);
      digits_value = DigitWordValue(before_point | after_point, n - 1);
    } else {
      digits_value = PaddedDigitsValue(p, whole) * kWholePowers[fraction] +
                     PaddedDigitsValue(p + whole + 1, fraction);
    }
  }
  const double magnitude = static_cast<double>(digits_value) / kPowers[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}

// The value of a date text yyyy-mm-dd, the common form, without the general scan: true when
// the text has that form, value then holding the date (0 for no valid date of the years 1 to
// 9999, as the general scan answers for it). False for any other text.
// With padded, 16 bytes can be read from the text's start.
bool IsoDateValue(std::string_view s, TDateTime& value, bool padded) {
  if (padded) {
    if (s.size() != 10) return false;
    if (PaddedDigitMasks(s.data(), s.size()).digits != kDateDigits ||
        PaddedDashMask(s.data(), s.size()) != kDateDashes) {
      return false;
    }
  } else if (!IsIsoDateShape(s)) {
    return false;
  }
  const auto digit = [&](size_t i) { return static_cast<unsigned char>(s[i]) - unsigned{'0'}; };
  const unsigned year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
  const unsigned month = digit(5) * 10 + digit(6);
  const unsigned day = digit(8) * 10 + digit(9);
  if (!TryEncodeDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                     value)) {
    value = 0;
  }
  return true;
}

// Raises the failure of a field of a UTF-8 file whose bytes are not UTF-8.
void CheckUtf8Field(const std::string& source, const TCsvRecord& record, size_t i,
                    const std::string& column) {
  const std::string_view value = record.Fields[i];
  size_t bad = 0;
  if (IsValidUtf8(value, bad)) return;
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(value[bad]));
  CsvFailure(source, record.Line,
             std::string("the byte ") + hex + " in column \"" + column +
                 "\" is not UTF-8 (give the file's encoding with --csv-encoding)");
}

[[noreturn]] void NotOfGivenType(const std::string& source, int line, std::string_view value,
                                 bool utf8, const std::string& column, TFieldType type) {
  CsvFailure(source, line,
             "the value \"" + (utf8 ? Utf8ToAnsi(value) : std::string(value)) + "\" in column \"" +
                 column + "\" is not of its type " + DataTypeName(ColumnTypeOf(type)));
}

// What reading a column's values does: checks them against its given type, or adds them to
// its inference while a later value can still change it (a column whose inference is closed
// stays text whatever follows).
struct TColumnPlan {
  const TFieldType* given;
  TInference* inference;  // null once closed
};

// The pass over every record behind the header that checks the values and infers the types.
class TValuePass {
 public:
  TValuePass(const std::string& source, const std::vector<TLumoFieldDef>& fields,
             const std::vector<const TFieldType*>& given, std::vector<TInference>& inference,
             bool utf8)
      : source_(source), fields_(fields), utf8_(utf8) {
    for (size_t i = 0; i < fields.size(); ++i) {
      plan_.push_back({given[i], given[i] ? nullptr : &inference[i]});
    }
  }

  // A plain record is taken field by field as it is split; one that is not of the header's
  // shape, not UTF-8 or not of a given type is left to TakeRecord, which names the fault.
  // Adding a value to an inference twice changes nothing.
  void Read(TCsvReader& reader) {
    TColumnPlan* const columns = plan_.data();
    const size_t column_count = plan_.size();
    const bool utf8 = utf8_;
    bool misfit = false;
    auto take = [&](size_t i, std::string_view value) {
      if (i >= column_count || value.empty()) return;
      TColumnPlan& column = columns[i];
      if (column.inference) {
        // The reader's buffer holds room behind the bytes of a field of the plain split.
        if (value.size() <= 16) {
          column.inference->AddPadded(value);
        } else {
          column.inference->Add(value);
        }
        if (!column.inference->Open()) column.inference = nullptr;
      } else if (column.given && !Fits(*column.given, value)) {
        misfit = true;
      }
    };
    auto keep = [&](size_t count, bool ascii, std::string_view bytes) {
      size_t bad = 0;
      return count == column_count && !misfit && (ascii || !utf8 || IsValidUtf8(bytes, bad));
    };
    TCsvRecord record;
    for (;;) {
      misfit = false;
      if (reader.SkimPlain(take, keep)) continue;
      if (!reader.Next(record)) break;
      TakeRecord(record);
    }
  }

 private:
  // A record of the general split: its shape, every field's bytes, and the values' types, in
  // column order.
  [[gnu::noinline]] void TakeRecord(const TCsvRecord& record) {
    if (record.Fields.size() != fields_.size()) {
      CsvFailure(source_, record.Line,
                 "the record has " + std::to_string(record.Fields.size()) + " fields, the header " +
                     std::to_string(fields_.size()));
    }
    const bool check_bytes = utf8_ && !record.Ascii;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (check_bytes) CheckUtf8Field(source_, record, i, fields_[i].Name);
      if (record.IsNullField(i)) continue;
      TColumnPlan& column = plan_[i];
      const std::string_view value = record.Fields[i];
      if (column.inference) {
        column.inference->Add(value);
        if (!column.inference->Open()) column.inference = nullptr;
      } else if (column.given && !Fits(*column.given, value)) {
        NotOfGivenType(source_, record.Line, value, utf8_, fields_[i].Name, *column.given);
      }
    }
  }

  const std::string& source_;
  const std::vector<TLumoFieldDef>& fields_;
  bool utf8_;
  std::vector<TColumnPlan> plan_;
};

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
  utf8_ = encoding == TCsvEncoding::ceUtf8;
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
  TValuePass(source, fields, given, inference, utf8).Read(reader);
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
  SetEof();
  reader_.reset();
  sorted_.clear();
  active_ = false;
}

void TLumoCsvDataSet::SetEof() {
  eof_ = true;
  record_.Fields.clear();
  record_.Quoted.clear();
  record_.AnyQuoted = false;
  fields_held_ = 0;
  padded_ = false;
}

void TLumoCsvDataSet::First() {
  if (!active_) Open();
  if ((reader_ || use_sorted_) && bof_ && row_number_ <= 1 && !ShapeChanged()) return;
  RowsStarted();
  point_decimal_ = FormatSettings().DecimalSeparator == '.';
  columns_ = Fields().size();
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
  if (use_sorted_ && !reader_) {
    // Filtered while the rows were gathered.
    if (sorted_pos_ == sorted_.size()) return SetEof();
    sorted_[sorted_pos_++].ViewInto(record_);
    padded_ = false;
    TakeRecord();
    return;
  }
  do {
    if (!reader_ || !reader_->Next(record_)) return SetEof();
    // Fields without quotes are views into the reader's buffer, which holds room behind them.
    padded_ = !record_.AnyQuoted;
    TakeRecord();
  } while (!RowMatchesFilter());
}

void TLumoCsvDataSet::TakeRecord() {
  fields_held_ = record_.Fields.size();
  if (fields_held_ != columns_) {
    CsvFailure(shared_->source_name, record_.Line, "the record changed its number of fields");
  }
  ++row_number_;
}

void TLumoCsvDataSet::Next() {
  bof_ = false;
  if (!eof_) Advance();
}

void TLumoCsvDataSet::GotoBookmark(int64_t bookmark) {
  First();
  while (!eof_ && row_number_ < bookmark) Next();
}

// A negative field is beyond every record too; no record has fields past the last row.
std::string_view TLumoCsvDataSet::Raw(int field) const {
  const auto i = static_cast<size_t>(field);
  return i < fields_held_ ? record_.Fields[i] : std::string_view();
}

bool TLumoCsvDataSet::IsNull(int field) const {
  const auto i = static_cast<size_t>(field);
  return i >= fields_held_ || record_.IsNullField(i);
}

std::string TLumoCsvDataSet::AsString(int field) const {
  const std::string_view raw = Raw(field);
  if (utf8_ && !record_.Ascii) return Utf8ToAnsi(raw);
  return std::string(raw);
}

int64_t TLumoCsvDataSet::AsInteger(int field) const {
  const std::string_view raw = Raw(field);
  int64_t value = 0;
  if (padded_ ? PaddedIntegerValue(raw, value) : IntegerTextValue(raw, value)) return value;
  return TryStrToInt64(raw, value) ? value : 0;
}

bool TLumoCsvDataSet::StringView(int field, std::string_view& text) const {
  if (utf8_ && !record_.Ascii) return false;
  text = Raw(field);
  return true;
}

double TLumoCsvDataSet::AsFloat(int field) const {
  const std::string_view raw = Raw(field);
  double value = 0;
  if (point_decimal_ &&
      (padded_ ? PaddedDecimalValue(raw, value) : PlainDecimalValue(raw, value))) {
    return value;
  }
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
  if (IsoDateValue(raw, value, padded_)) return value;
  return TryTextToDateTime(raw, value) ? value : 0;
}

std::unique_ptr<TLumoDataSet> TLumoCsvDataSet::Clone() const {
  auto copy = std::make_unique<TLumoCsvDataSet>("", "", shared_->encoding);
  copy->shared_ = shared_;
  copy->MutableFields() = shared_->fields;
  return copy;
}

}  // namespace lumo
