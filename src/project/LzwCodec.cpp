// LZW encoder and decoder of the block codec. The encoder finds strings through a hash of
// (prefix code, byte); the decoder rebuilds strings from prefix links. Both keep their
// tables for the length of one call only.
#include "project/LzwCodec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "project/LmUtil.h"

namespace lumo {

namespace {

constexpr uint16_t kNone = 0xFFFF;
constexpr int kBufferSize = 1024;
// The encoder hands its output on once more than this many bytes wait after a code.
constexpr int kEncoderFlushLevel = kBufferSize - 4;

struct TLzwParams {
  int data_bits;
  int max_bits;
  int initial_width;
  int clear_code;
  int end_code;
};

TLzwParams CheckParams(int data_bits, int max_bits) {
  TLzwParams params{};
  params.data_bits = data_bits;
  params.max_bits = max_bits;
  params.initial_width = data_bits + 1 == 2 ? 3 : data_bits + 1;
  params.clear_code = 1 << data_bits;
  params.end_code = params.clear_code + 1;
  if (data_bits < 1 || data_bits > 8 || max_bits < params.initial_width || max_bits > 16) {
    throw ELumoException("Unsupported LZW parameters: " + std::to_string(data_bits) +
                         " data bits, " + std::to_string(max_bits) +
                         " code bits (expected 1 to 8 data bits and up to 16 code bits)");
  }
  return params;
}

int ReadChunk(const TLzwReadProc& read, uint8_t* buffer, int max_count) {
  const int count = read(buffer, max_count);
  if (count > max_count) {
    throw ELumoException("LZW read routine delivered " + std::to_string(count) +
                         " bytes where at most " + std::to_string(max_count) + " were asked");
  }
  return count > 0 ? count : 0;
}

// ---- encoder ----------------------------------------------------------------------------

class TLzwEncoder {
 public:
  TLzwEncoder(const TLzwParams& params, const TLzwReadProc& read, const TLzwWriteProc& write)
      : p_(params),
        read_(read),
        write_(write),
        slot_bits_(params.max_bits + 1),
        slots_(size_t{1} << slot_bits_) {}

  void Run() {
    Reset();
    PutCode(p_.clear_code);
    int pending = -1;
    int64_t input_position = 0;
    for (int count; (count = ReadChunk(read_, input_, kBufferSize)) > 0;) {
      for (int i = 0; i < count; ++i) {
        const uint8_t c = input_[i];
        if (c >= p_.clear_code) RaiseByteTooWide(c, input_position + i);
        // Should c end the pending string, (c, next byte) is looked up next: fetch its slot
        // while this lookup runs.
        if (i + 1 < count) __builtin_prefetch(&slots_[SlotOf(KeyOf(c, input_[i + 1]))]);
        pending = pending < 0 ? c : Step(pending, c);
      }
      input_position += count;
    }
    if (pending >= 0) PutCode(pending);
    // The decoder widens its codes as soon as its newest entry reaches capacity - 1,
    // expecting the entry the encoder adds after each code; after the last code no entry
    // comes, so the end code must already have the wider width to be read back.
    if (last_code_ == capacity_ - 1 && width_ < p_.max_bits) ++width_;
    PutCode(p_.end_code);
    if (bit_count_ > 0) output_[output_count_++] = static_cast<uint8_t>(bits_ << (8 - bit_count_));
    Flush();
  }

 private:
  // Extends the pending string by c; returns the new pending code. Strings are found
  // through an open-addressing hash keyed by (prefix code, byte).
  int Step(int pending, uint8_t c) {
    const uint32_t key = KeyOf(pending, c);
    const uint32_t mask = (1u << slot_bits_) - 1;
    uint32_t index = SlotOf(key);
    for (; slots_[index].key != 0; index = (index + 1) & mask) {
      if (slots_[index].key == key) return slots_[index].code;
    }
    PutCode(pending);
    if (const int code = AddEntry(); code >= 0) {
      slots_[index] = {key, static_cast<uint16_t>(code)};
    }
    return c;
  }

  static uint32_t KeyOf(int pending, uint8_t c) {
    return (static_cast<uint32_t>(pending) << 8 | c) + 1;  // 0 marks a free slot
  }
  uint32_t SlotOf(uint32_t key) const { return (key * 0x9E3779B1u) >> (32 - slot_bits_); }

  // Takes the code of the next new string and returns it; when that filled the table,
  // writes the clear code, resets and returns -1 instead.
  int AddEntry() {
    const int code = ++last_code_;
    if ((code == capacity_ - 1 && width_ == p_.max_bits) || code == capacity_) {
      if (width_ == p_.max_bits) {
        PutCode(p_.clear_code);
        Reset();
        return -1;
      }
      ++width_;
      capacity_ *= 2;
    }
    return code;
  }

  // The single-byte strings need no entries: a byte is its own code.
  void Reset() {
    width_ = p_.initial_width;
    capacity_ = 1 << width_;
    last_code_ = p_.end_code;
    std::fill(slots_.begin(), slots_.end(), TSlot{});
  }

  void PutCode(int code) {
    bits_ = (bits_ << width_) | static_cast<uint32_t>(code);
    bit_count_ += width_;
    while (bit_count_ >= 8) {
      bit_count_ -= 8;
      output_[output_count_++] = static_cast<uint8_t>(bits_ >> bit_count_);
    }
    if (output_count_ > kEncoderFlushLevel) Flush();
  }

  void Flush() {
    if (output_count_ > 0) write_(output_, output_count_);
    output_count_ = 0;
  }

  [[noreturn]] void RaiseByteTooWide(uint8_t c, int64_t position) const {
    throw ELumoException("LZW input byte " + std::to_string(c) + " at position " +
                         std::to_string(position) + " does not fit in " +
                         std::to_string(p_.data_bits) + " data bits");
  }

  const TLzwParams p_;
  const TLzwReadProc& read_;
  const TLzwWriteProc& write_;
  const int slot_bits_;  // the hash has four times as many slots as there are codes
  struct TSlot {
    uint32_t key = 0;
    uint16_t code = 0;
  };
  std::vector<TSlot> slots_;
  uint8_t input_[kBufferSize];
  uint8_t output_[kBufferSize];
  int output_count_ = 0;
  uint32_t bits_ = 0;  // the low bit_count_ bits are not yet written
  int bit_count_ = 0;
  int width_ = 0;
  int capacity_ = 0;
  int last_code_ = 0;
};

// ---- decoder ----------------------------------------------------------------------------

class TLzwDecoder {
 public:
  TLzwDecoder(const TLzwParams& params, const TLzwReadProc& read, const TLzwWriteProc& write,
              int64_t max_output)
      : p_(params),
        read_(read),
        write_(write),
        max_output_(max_output),
        entries_(size_t{1} << params.max_bits),
        staging_(size_t{1} << params.max_bits) {}

  void Run() {
    if (!TopUpInput()) return;  // no data at all: nothing to expand
    Reset();
    if (GetCode() != p_.clear_code) RaiseDamaged("it does not start with a clear code");
    bool after_clear = true;
    int previous = 0;
    for (;;) {
      const int code = GetCode();
      if (code == p_.clear_code) {
        Reset();
        after_clear = true;
      } else if (code == p_.end_code) {
        break;
      } else if (after_clear) {
        if (code > p_.clear_code) {
          RaiseDamaged("code " + std::to_string(code) +
                       " follows a clear code where a single byte or the end code belongs");
        }
        Emit(code);
        previous = code;
        after_clear = false;
      } else {
        AddEntry(previous, ExpandNext(code, previous));
        previous = code;
        if (widened_ && EndsWithNarrowEndCode()) break;
        widened_ = false;
      }
    }
    Flush();
  }

 private:
  // Outputs the string of code (or, for the code about to be defined, the string of
  // previous and its first byte); returns the first byte output.
  uint8_t ExpandNext(int code, int previous) {
    if (code <= last_code_) return Emit(code);
    if (code != last_code_ + 1) {
      RaiseDamaged("code " + std::to_string(code) + " is not defined (expected at most " +
                   std::to_string(last_code_ + 1) + ")");
    }
    const uint8_t first = Emit(previous);
    EmitByte(first);
    return first;
  }

  void AddEntry(int prefix, uint8_t c) {
    const int code = last_code_ + 1;
    if (code == capacity_ - 1) {
      if (width_ == p_.max_bits) throw ELumoException("Hash Table overflow.");
      ++width_;
      capacity_ *= 2;
      widened_ = true;
    }
    last_code_ = code;
    entries_[code] = {static_cast<uint16_t>(prefix),
                      static_cast<uint16_t>(entries_[prefix].length + 1), c};
  }

  void Reset() {
    width_ = p_.initial_width;
    capacity_ = 1 << width_;
    last_code_ = p_.end_code;
    for (int code = 0; code <= p_.end_code; ++code) {
      entries_[code] = {kNone, 1, static_cast<uint8_t>(code)};
    }
  }

  // Writes the string of a defined code; returns its first byte.
  uint8_t Emit(int code) {
    const int length = entries_[code].length;
    CountOutput(length);
    if (length <= kBufferSize - output_count_) {
      uint8_t* end = output_ + output_count_ + length;
      const uint8_t first = FillBackwards(code, end, length);
      output_count_ += length;
      return first;
    }
    const uint8_t* staged = staging_.data();
    const uint8_t first = FillBackwards(code, staging_.data() + length, length);
    for (int left = length; left > 0;) {
      const int n = std::min(left, kBufferSize - output_count_);
      std::memcpy(output_ + output_count_, staged, static_cast<size_t>(n));
      output_count_ += n;
      staged += n;
      left -= n;
      if (output_count_ == kBufferSize) Flush();
    }
    return first;
  }

  // Stores the string of code in the length bytes before end, following prefix links
  // from its last byte back to its first.
  uint8_t FillBackwards(int code, uint8_t* end, int length) {
    for (int i = 0; i < length; ++i) {
      *--end = entries_[code].suffix;
      code = entries_[code].prefix;
    }
    return *end;
  }

  void EmitByte(uint8_t c) {
    CountOutput(1);
    if (output_count_ == kBufferSize) Flush();
    output_[output_count_++] = c;
  }

  void CountOutput(int length) {
    total_output_ += length;
    if (max_output_ >= 0 && total_output_ > max_output_) {
      throw ELumoException("Compressed block expands beyond the limit of " +
                           std::to_string(max_output_) + " bytes");
    }
  }

  int GetCode() {
    KeepLookahead();
    while (bit_count_ < width_) {
      if (input_position_ == input_count_ && !TopUpInput()) {
        throw ELumoException("Compressed block is truncated: its data ends after byte " +
                             std::to_string(consumed_) + " before the end code");
      }
      bits_ = (bits_ << 8) | input_[input_position_++];
      bit_count_ += 8;
      ++consumed_;
    }
    bit_count_ -= width_;
    return static_cast<int>((bits_ >> bit_count_) & ((1u << width_) - 1));
  }

  // Keeps at least 4 unread bytes in the input buffer until the input ends.
  void KeepLookahead() {
    while (input_count_ - input_position_ < 4 && !input_ended_) TopUpInput();
  }

  // Moves the unread bytes to the start of the input buffer and fills the rest; false
  // when the read routine has nothing more.
  bool TopUpInput() {
    const int unread = input_count_ - input_position_;
    std::memmove(input_, input_ + input_position_, static_cast<size_t>(unread));
    const int count = ReadChunk(read_, input_ + unread, kBufferSize - unread);
    input_ended_ = count == 0;
    input_count_ = unread + count;
    input_position_ = 0;
    return count > 0;
  }

  // An encoder that writes the end code after a final code that made the decoder widen
  // its codes may still use the narrower width for it. The data then ends with that end
  // code and fewer than 8 zero bits; no stream of wider codes can end that way when the
  // codes are at least 7 bits wide.
  bool EndsWithNarrowEndCode() {
    const int narrow = width_ - 1;
    if (p_.initial_width < 7) return false;
    KeepLookahead();
    const int unread = input_count_ - input_position_;
    const int available = bit_count_ + 8 * unread;
    if (!input_ended_ || available < narrow || available >= narrow + 8) return false;
    uint32_t rest = bits_ & ((1u << bit_count_) - 1);
    for (int i = input_position_; i < input_count_; ++i) rest = rest << 8 | input_[i];
    const int padding = available - narrow;
    return (rest >> padding) == static_cast<uint32_t>(p_.end_code) &&
           (rest & ((1u << padding) - 1)) == 0;
  }

  void Flush() {
    if (output_count_ > 0) write_(output_, output_count_);
    output_count_ = 0;
  }

  [[noreturn]] void RaiseDamaged(const std::string& what) const {
    throw ELumoException("Compressed block is damaged at byte " + std::to_string(consumed_) + ": " +
                         what);
  }

  const TLzwParams p_;
  const TLzwReadProc& read_;
  const TLzwWriteProc& write_;
  const int64_t max_output_;
  // One entry per code, kept together for locality while strings are rebuilt.
  struct TEntry {
    uint16_t prefix;  // kNone for a single byte
    uint16_t length;  // of the code's string
    uint8_t suffix;   // last byte of the string
  };
  std::vector<TEntry> entries_;
  std::vector<uint8_t> staging_;
  uint8_t input_[kBufferSize];
  uint8_t output_[kBufferSize];
  int input_count_ = 0;
  int input_position_ = 0;
  bool input_ended_ = false;
  bool widened_ = false;  // the last entry added made the codes one bit wider
  int64_t consumed_ = 0;
  int output_count_ = 0;
  int64_t total_output_ = 0;
  uint32_t bits_ = 0;  // the low bit_count_ bits are not yet read
  int bit_count_ = 0;
  int width_ = 0;
  int capacity_ = 0;
  int last_code_ = 0;
};

}  // namespace

void LzwEncode(int data_bits, int max_bits, const TLzwReadProc& read, const TLzwWriteProc& write) {
  TLzwEncoder(CheckParams(data_bits, max_bits), read, write).Run();
}

void LzwDecode(int data_bits, int max_bits, const TLzwReadProc& read, const TLzwWriteProc& write,
               int64_t max_output) {
  TLzwDecoder(CheckParams(data_bits, max_bits), read, write, max_output).Run();
}

}  // namespace lumo
