// LZW encoder and decoder of the block codec. The encoder finds strings through a hash
// keyed by the slot of the prefix string and the next byte; the decoder rebuilds strings
// from prefix links. Both keep their tables for the length of one call only.
#include "project/LzwCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

// Packs codes most significant bit first into the output buffer, four whole bytes at a
// time. Kept in a local variable of the encoding loop, so that its fields live in registers.
struct TBitPacker {
  uint64_t bits = 0;  // the low count bits are not yet stored
  int count = 0;
  uint8_t* next = nullptr;

  // The word is stored whether or not it is complete (an incomplete one is stored again
  // later), which spares an unpredictable branch.
  void Put(uint32_t code, int width) {
    bits = bits << width | code;
    count += width;
    const int full = count >> 5;  // 1 when 32 bits wait
    count &= 31;
    const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(bits >> count));
    std::memcpy(next, &word, sizeof word);
    next += 4 * full;
  }

  // Stores the remaining bits, the last byte completed with zero bits.
  void Finish() {
    for (int shift = count - 8; shift > -8; shift -= 8) {
      *next++ = static_cast<uint8_t>(shift >= 0 ? bits >> shift : bits << -shift);
    }
    count = 0;
  }
};

// Strings are found through an open-addressing hash with linear probing. The pending
// string is known by the position of its slot; a single byte by a position of its own
// with kRoot set. The home slot of (prefix, byte) is 3 x the prefix's position plus a
// random number per byte, modulo the slot count. For a given byte, different prefixes
// thus have different home slots, so a string in its home slot is identified by the byte
// and whether the prefix is a single byte, and a slot of two bytes is enough:
//   bit 15  prefix is a single byte   bits 9-8  1 in the home slot, 2 elsewhere
//   bits 7-0  byte
// A free slot is 0. A string pushed out of its home slot (rare at eight slots per code)
// is confirmed through its prefix, kept apart. The code of each slot's string is kept in
// a table of its own, read only when a code is written. A found string's position is its
// home slot, known before the slot is read, so lookups that go on do not wait for memory.
// A table reset clears only the two-byte slots.
class TLzwEncoder {
 public:
  TLzwEncoder(const TLzwParams& params, const TLzwReadProc& read, const TLzwWriteProc& write)
      : p_(params),
        read_(read),
        write_(write),
        slot_count_(1u << (params.max_bits + kSlotBitsExtra)),
        slots_(new uint16_t[slot_count_]),
        codes_(new uint16_t[slot_count_]),
        prefixes_(new uint32_t[slot_count_]) {
    for (uint32_t c = 0, random = 0x2545F491u; c < 256; ++c) {
      random = random * 1664525u + 1013904223u;
      bytes_[c].home = random % slot_count_;
      // an odd multiple modulo the slot count keeps the roots apart
      bytes_[c].root = kRoot | (c * 0x9E3779B1u & (slot_count_ - 1));
    }
  }

  void Run() {
    if (slot_count_ == 1u << (kLzwMaxBits + kSlotBitsExtra)) {
      Encode<1u << (kLzwMaxBits + kSlotBitsExtra)>();
    } else {
      Encode<0>();
    }
  }

 private:
  struct TCodeState {
    int width;
    int last_code;
    int grow_at;  // the code at which the codes widen or the table is full
  };

  struct TByteInfo {
    uint32_t home;  // random offset of the home slots of strings ending in the byte
    uint32_t root;  // position of the byte itself
  };

  static constexpr int kSlotBitsExtra = 3;  // eight slots per code
  static constexpr uint32_t kRoot = 1u << 31;
  static constexpr uint32_t kHomeTag = 1 << 8;
  static constexpr uint32_t kAwayTag = 2 << 8;

  // kSlotCount is the slot count fixed at compile time for the usual parameters, 0 for
  // others.
  template <uint32_t kSlotCount>
  void Encode() {
    const uint32_t mask = (kSlotCount != 0 ? kSlotCount : slot_count_) - 1;
    const TByteInfo* const bytes = bytes_;
    uint16_t* const slots = slots_.get();
    uint16_t* const codes = codes_.get();
    TBitPacker packer;
    packer.next = output_;
    TCodeState state = InitialState();
    packer.Put(static_cast<uint32_t>(p_.clear_code), state.width);
    uint32_t pending = 0;       // position of the pending string
    uint32_t pending_byte = 0;  // the pending string's byte while it is a single one
    bool started = false;
    for (int count; (count = ReadChunk(read_, input_, kBufferSize)) > 0;) {
      CheckByteWidth(count);
      const uint8_t* in = input_;
      const uint8_t* const end = input_ + count;
      if (!started) {
        pending_byte = *in++;
        pending = bytes[pending_byte].root;
        started = true;
      }
      while (in != end) {
        const uint32_t c = *in++;
        const uint32_t home = (pending * 3 + bytes[c].home) & mask;
        uint32_t tag = (pending >> 16 & 0x8000) | kHomeTag | c;
        const uint32_t slot = slots[home];
        if (slot == tag) {
          pending = home;
          continue;
        }
        uint32_t index = home;
        if (slot != 0) {
          index = Probe(home, pending, tag);
          if (slots[index] != 0) {
            pending = index;
            continue;
          }
        }
        packer.Put(pending & kRoot ? pending_byte : codes[pending], state.width);
        if (++state.last_code < state.grow_at || Grow(state, packer)) {
          slots[index] = static_cast<uint16_t>(tag);
          codes[index] = static_cast<uint16_t>(state.last_code);
          if (index != home) prefixes_[index] = pending;
        }
        pending = bytes[c].root;
        pending_byte = c;
        if (packer.next > output_ + kEncoderFlushLevel) {
          Flush(packer.next);  // the bits of a partly filled word stay in the packer
          packer.next = output_;
        }
      }
    }
    if (started) packer.Put(pending & kRoot ? pending_byte : codes[pending], state.width);
    // The decoder widens its codes as soon as its newest entry reaches capacity - 1,
    // expecting the entry the encoder adds after each code; after the last code no entry
    // comes, so the end code must already have the wider width to be read back.
    if (state.last_code == (1 << state.width) - 1 && state.width < p_.max_bits) ++state.width;
    packer.Put(static_cast<uint32_t>(p_.end_code), state.width);
    packer.Finish();
    Flush(packer.next);
  }

  // Walks on from the occupied home slot of (prefix, byte) that does not hold the string;
  // returns the slot holding it, or the free slot where it belongs, and sets tag to what
  // that slot holds or is to hold.
  uint32_t Probe(uint32_t index, uint32_t prefix, uint32_t& tag) const {
    const uint32_t mask = slot_count_ - 1;
    tag = (tag & ~kHomeTag) | kAwayTag;
    for (;;) {
      index = (index + 1) & mask;
      const uint32_t slot = slots_[index];
      if (slot == 0 || (slot == tag && prefixes_[index] == prefix)) return index;
    }
  }

  // The single-byte strings need no entries: a byte is its own code.
  TCodeState InitialState() {
    std::memset(slots_.get(), 0, sizeof(uint16_t) * slot_count_);
    return {p_.initial_width, p_.end_code, GrowLevel(p_.initial_width)};
  }

  // The table fills at capacity - 1 at the widest width, otherwise the codes widen when
  // the newest code reaches the capacity.
  int GrowLevel(int width) const { return width == p_.max_bits ? (1 << width) - 1 : 1 << width; }

  // Called when the newest code reached grow_at: widens the codes, or, when the table is
  // full, writes the clear code and resets. Returns whether the new code gets an entry.
  // Inlined so that the state and the packer stay in registers.
  [[gnu::always_inline]] bool Grow(TCodeState& state, TBitPacker& packer) {
    if (state.width == p_.max_bits) {
      packer.Put(static_cast<uint32_t>(p_.clear_code), state.width);
      state = InitialState();
      return false;
    }
    ++state.width;
    state.grow_at = GrowLevel(state.width);
    return true;
  }

  void CheckByteWidth(int count) {
    if (p_.data_bits == 8) return;
    for (int i = 0; i < count; ++i) {
      if (input_[i] >= p_.clear_code) RaiseByteTooWide(input_[i], input_position_ + i);
    }
    input_position_ += count;
  }

  // Hands the bytes stored before end on, at most a buffer's worth per call.
  void Flush(const uint8_t* end) {
    for (const uint8_t* from = output_; from < end; from += kBufferSize) {
      write_(from, static_cast<int>(std::min<ptrdiff_t>(end - from, kBufferSize)));
    }
  }

  [[noreturn]] void RaiseByteTooWide(uint8_t c, int64_t position) const {
    throw ELumoException("LZW input byte " + std::to_string(c) + " at position " +
                         std::to_string(position) + " does not fit in " +
                         std::to_string(p_.data_bits) + " data bits");
  }

  const TLzwParams p_;
  const TLzwReadProc& read_;
  const TLzwWriteProc& write_;
  const uint32_t slot_count_;
  std::unique_ptr<uint16_t[]> slots_;
  std::unique_ptr<uint16_t[]> codes_;     // by position
  std::unique_ptr<uint32_t[]> prefixes_;  // by position, only away from home
  TByteInfo bytes_[256];
  int64_t input_position_ = 0;  // counted only when bytes are checked
  uint8_t input_[kBufferSize];
  // Room for the codes written after the last flush check: up to two codes, stored in
  // whole 4-byte words, and the final bytes.
  uint8_t output_[kBufferSize + 8];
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
