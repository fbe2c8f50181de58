// Tests of the LZW block codec: exact output, round trips across table clears, other
// parameters, and damaged input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "project/LmUtil.h"
#include "project/LzwCodec.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

Bytes FromText(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Read routine over a byte vector, delivering at most piece bytes per call.
TLzwReadProc ReaderOver(const Bytes& data, int piece = 1 << 30) {
  // The position is shared because copies of the returned function must go on from the same place.
  // The data is held by reference, so it has to outlive the function.
  auto position = std::make_shared<size_t>(0);
  return [&data, position, piece](uint8_t* buffer, int max_count) {
    const size_t n = std::min(
        {data.size() - *position, static_cast<size_t>(max_count), static_cast<size_t>(piece)});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(buffer, data.data() + *position, n);
    *position += n;
    // A result of 0 tells the codec that the input has ended; a short count above 0 does not.
    return static_cast<int>(n);
  };
}

// Also checks that the codec hands over its output in portions of at most 1024 bytes. The vector
// is held by reference and must outlive the function.
TLzwWriteProc WriterInto(Bytes& out) {
  return [&out](const uint8_t* buffer, int count) {
    EXPECT_LE(count, 1024);
    out.insert(out.end(), buffer, buffer + count);
  };
}

Bytes Encode(const Bytes& data, int data_bits = 8, int max_bits = 13, int piece = 1 << 30) {
  Bytes out;
  LzwEncode(data_bits, max_bits, ReaderOver(data, piece), WriterInto(out));
  return out;
}

// A negative max_output means no limit on the size of the result.
Bytes Decode(const Bytes& data, int data_bits = 8, int max_bits = 13, int piece = 1 << 30,
             int64_t max_output = -1) {
  Bytes out;
  LzwDecode(data_bits, max_bits, ReaderOver(data, piece), WriterInto(out), max_output);
  return out;
}

// Returns the message of the codec's exception, or "no error" if decoding succeeds, so that one
// string comparison covers both outcomes. Other exceptions pass through and fail the test.
std::string DecodeError(const Bytes& data, int64_t max_output = -1) {
  try {
    Decode(data, 8, 13, 1 << 30, max_output);
  } catch (const ELumoException& e) {
    return e.what();
  }
  return "no error";
}

// Deterministic test data.
uint32_t NextRandom(uint32_t& state) {
  // A linear congruential generator that relies on unsigned arithmetic wrapping at 2^32. The low
  // eight bits are dropped because they repeat after short periods in such a generator.
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  Bytes data(size);
  // The seed is a by-value parameter that serves as the running state, so the same seed gives the
  // same bytes on each call.
  for (uint8_t& b : data) b = static_cast<uint8_t>(NextRandom(seed));
  return data;
}

Bytes WordText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"report",   "page",    "band", "total",  "the", "of",
                                       "customer", "invoice", "2024", "amount", "\r\n"};
  Bytes data;
  while (data.size() < size) {
    const std::string word = kWords[NextRandom(seed) % std::size(kWords)];
    data.insert(data.end(), word.begin(), word.end());
    data.push_back(' ');
  }
  // The loop stops after a whole word and its space, which may go past the requested size; the
  // surplus is cut off.
  data.resize(size);
  return data;
}

// Packs codes most significant bit first, each at its own width.
class CodeWriter {
 public:
  void Put(int code, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
      // A fresh zero byte is added at each multiple of eight bits, so the unused bits of the last
      // byte stay zero and serve as padding. Put(256, 9) gives 0x80 0x00 with seven bits free.
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((code >> bit) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t count_ = 0;
};

// The encoder written the plain way: each code's children in a list sorted by byte, codes
// packed one bit at a time. Records the input position of every byte that made the table
// clear.
Bytes ReferenceEncode(const Bytes& data, int data_bits = 8, int max_bits = 13,
                      std::vector<size_t>* clears = nullptr) {
  // The minimum of 3 matters for one data bit: literals, clear code and end code take up 0 to 3,
  // so the first string code, 4, already needs three bits.
  const int initial_width = std::max(data_bits + 1, 3);
  const int clear_code = 1 << data_bits;
  const int end_code = clear_code + 1;
  // All three lists are indexed by code, with -1 as the end of a chain. A reset clears the chains
  // of codes up to the end code only; those of later codes are set when the code is assigned
  // again.
  std::vector<int> first_child(size_t{1} << max_bits), next_sibling(size_t{1} << max_bits);
  std::vector<int> suffix(size_t{1} << max_bits);
  int width = 0, capacity = 0, last_code = 0;
  const auto reset = [&] {
    width = initial_width;
    capacity = 1 << width;
    last_code = end_code;
    std::fill(first_child.begin(), first_child.begin() + end_code + 1, -1);
  };
  CodeWriter out;
  reset();
  out.Put(clear_code, width);
  int pending = -1;
  for (size_t i = 0; i < data.size(); ++i) {
    const int c = data[i];
    if (pending < 0) {
      pending = c;
      continue;
    }
    // The link points at the place where the next code number is kept, be it the head of the list
    // or a sibling's field. The insertion below therefore needs no special case for the front.
    int* link = &first_child[static_cast<size_t>(pending)];
    while (*link >= 0 && suffix[static_cast<size_t>(*link)] < c) {
      link = &next_sibling[static_cast<size_t>(*link)];
    }
    if (*link >= 0 && suffix[static_cast<size_t>(*link)] == c) {
      pending = *link;
      continue;
    }
    // The string so far plus this byte is not in the table: the string's code goes out, the longer
    // string gets the next number, and the byte starts a new string.
    out.Put(pending, width);
    const int code = ++last_code;
    pending = c;
    // Below the full width, codes widen when a new number no longer fits: 512 takes the width from
    // 9 to 10. At the full width the table is cleared one number earlier, at 8191 for 13 bits, and
    // that entry is never stored.
    if ((code == capacity - 1 && width == max_bits) || code == capacity) {
      if (width == max_bits) {
        out.Put(clear_code, width);
        reset();
        if (clears != nullptr) clears->push_back(i);
        // The byte stays pending, so it becomes the first code after the clear code.
        continue;
      }
      ++width;
      capacity *= 2;
    }
    suffix[static_cast<size_t>(code)] = c;
    first_child[static_cast<size_t>(code)] = -1;
    // Putting the new code in front of the first larger byte keeps the list sorted, which the
    // search above needs to stop early.
    next_sibling[static_cast<size_t>(code)] = *link;
    *link = code;
  }
  // The last string adds no entry here, but the decoder still adds one when it reads the code.
  // That is why the width is checked once more before the end code.
  if (pending >= 0) out.Put(pending, width);
  // the decoder has widened already when the last code made its table reach capacity - 1
  if (last_code == capacity - 1 && width < max_bits) ++width;
  out.Put(end_code, width);
  return out.bytes();
}

// The counterpart of CodeWriter: reads width bits from a bit offset, highest first. It checks no
// bounds, so the caller must stay within the data.
int CodeAt(const Bytes& bytes, size_t bit, int width) {
  int code = 0;
  for (int i = 0; i < width; ++i, ++bit) code = code << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
  return code;
}

// Width of the index-th code after a clear code when every code adds an entry (8/13).
int WidthOfCode(int index) {
  // The first code after a clear adds nothing to the decoder's table, so code number n completes
  // entry 257 + n. The limits are where that reaches 511, 1023, 2047 and 4095: 257 + 254 = 511.
  if (index <= 254) return 9;
  if (index <= 766) return 10;
  if (index <= 1790) return 11;
  if (index <= 3838) return 12;
  return 13;
}

TEST(LzwTest, ExactOutputOfTheSmallCases) {
  // Empty input gives just the clear and end codes: 256 and 257 at nine bits are 100000000
  // 100000001, padded to 80 40 40. "aaaa" becomes 256, 97, 258, 97, 257, where 258 stands for "aa"
  // and is used by the very code that defines it.
  const struct {
    std::string text;
    Bytes packed;
  } cases[] = {
      {"", {0x80, 0x40, 0x40}},
      {"abc", {0x80, 0x18, 0x4C, 0x46, 0x38, 0x08}},
      {"aaaa", {0x80, 0x18, 0x60, 0x46, 0x18, 0x08}},  // 258 arrives before its entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Encode(FromText(c.text)), ElementsAreArray(c.packed));
    EXPECT_EQ(Decode(c.packed), FromText(c.text));
  }
}

// Zero bytes are accepted as an empty result although there is no clear or end code; a single byte
// is already reported as truncated.
TEST(LzwTest, NoInputAtAllDecodesToNothing) {
  EXPECT_TRUE(Decode({}).empty());
}

TEST(LzwTest, TableClearsRightAfterEntry8191) {
  // Random bytes: every code adds an entry, so the clear code's place is fixed.
  const Bytes data = RandomBytes(40000, 7);
  const Bytes packed = Encode(data);
  size_t bit = 9;  // after the leading clear code
  // Codes 0 to 7933 bring the table to 257 + 7934 = 8191. Their widths add up so that the clear
  // code starts at bit 96499, still 13 bits wide, and the code after it is back at nine bits.
  for (int index = 0; index < 7934; ++index) bit += static_cast<size_t>(WidthOfCode(index));
  EXPECT_EQ(CodeAt(packed, bit, 13), 256);
  EXPECT_LT(CodeAt(packed, bit + 13, 9), 256);
  EXPECT_EQ(Decode(packed), data);
}

TEST(LzwTest, SeveralMegabytesRoundTrip) {
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"text", WordText(3 << 20, 1)},
      {"random", RandomBytes(1 << 20, 2)},
      {"zeros", Bytes(8 << 20, 0)},  // strings far longer than the 1024-byte buffers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes packed = Encode(c.data);
    EXPECT_EQ(Decode(packed), c.data);
  }
  // Guards against an encoder that round-trips but hardly compresses.
  EXPECT_LT(Encode(cases[0].data).size(), cases[0].data.size() / 2);
}

TEST(LzwTest, PieceSizesOfTheReadRoutineDoNotMatter) {
  const Bytes data = WordText(50000, 3);
  const Bytes packed = Encode(data);
  // With pieces of one byte each call returns less than was asked for, so a codec that took a
  // short read for the end would fail here.
  for (const int piece : {1, 3, 1000}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Encode(data, 8, 13, piece), packed);
    EXPECT_EQ(Decode(packed, 8, 13, piece), data);
  }
}

TEST(LzwTest, OtherParametersRoundTrip) {
  const struct {
    int data_bits, max_bits;
  } cases[] = {{8, 9}, {8, 12}, {8, 16}, {4, 10}, {1, 3}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_bits << "/" << c.max_bits);
    Bytes data = WordText(300000, 4);
    // The first half becomes runs of about 143 equal bytes (1000 / 7), so the data has long
    // strings as well as words.
    for (size_t i = 0; i < data.size() / 2; ++i) data[i] = static_cast<uint8_t>(i * 7 / 1000);
    // Bytes wider than data_bits are refused by the encoder, so the surplus bits are masked off
    // first.
    for (uint8_t& b : data) b = static_cast<uint8_t>(b & ((1 << c.data_bits) - 1));
    EXPECT_EQ(Decode(Encode(data, c.data_bits, c.max_bits), c.data_bits, c.max_bits), data);
  }
}

// Picture-like rows: flat runs, gradients, and noisy stretches.
Bytes PictureBytes(size_t size, uint32_t seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    // Three bytes make a pixel and 700 pixels a row. The channels are a horizontal gradient, a
    // vertical one and a constant; the lines below lay flat blocks and a noisy band over them.
    const size_t pixel = i / 3, x = pixel % 700, y = pixel / 700;
    uint8_t value = static_cast<uint8_t>(i % 3 == 0 ? x / 3 : i % 3 == 1 ? y : 0xE0);
    if ((x / 90 + y / 40) % 3 == 0) value = static_cast<uint8_t>(0x40 * (i % 3));
    if (x > 400 && x < 550) value = static_cast<uint8_t>(value + NextRandom(seed) % 7);
    data[i] = value;
  }
  return data;
}

TEST(LzwTest, OutputEqualsThePlainEncoderOnMegabytesOfData) {
  Bytes mixed = WordText(300000, 21);
  for (const Bytes& part : {RandomBytes(200000, 22), PictureBytes(300000, 23), Bytes(100000, 0xFF),
                            WordText(200000, 24)}) {
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  Bytes every_byte(600000);
  for (size_t i = 0; i < every_byte.size(); ++i) {
    every_byte[i] = static_cast<uint8_t>((i * i) >> 7 ^ i / 5000);
  }
  const struct {
    const char* what;
    Bytes data;
    // The least number of table clears the data must cause, so that the comparison cannot pass
    // without having reached them. Zeros cause none: their strings grow by one byte each time, and
    // about 1447 codes cover the megabyte.
    size_t min_clears;
  } cases[] = {
      {"text", WordText(2 << 20, 11), 10},
      {"random", RandomBytes(1 << 20, 12), 100},
      {"picture", PictureBytes(2 << 20, 13), 10},
      {"zeros", Bytes(1 << 20, 0), 0},  // strings up to 1447 bytes long
      {"mixed", mixed, 10},
      {"every byte value", every_byte, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> clears;
    const Bytes expected = ReferenceEncode(c.data, 8, 13, &clears);
    EXPECT_GE(clears.size(), c.min_clears);
    EXPECT_TRUE(Encode(c.data) == expected);
  }
}

// Inputs ending right before, at and right after each byte that clears the table, and at
// every length across the width changes.
TEST(LzwTest, OutputEqualsThePlainEncoderAtTableClearsAndWidthChanges) {
  for (const Bytes& data :
       {RandomBytes(40000, 31), WordText(400000, 32), PictureBytes(400000, 33)}) {
    std::vector<size_t> clears;
    ReferenceEncode(data, 8, 13, &clears);
    ASSERT_GE(clears.size(), 3u);
    for (const size_t at : {clears[0], clears[1], clears.back()}) {
      // A recorded position is the index of the byte that caused the clear, so a part of size at
      // ends just before it and one of size at + 1 includes it.
      for (size_t size = at - 2; size <= at + 2; ++size) {
        const Bytes part(data.begin(), data.begin() + static_cast<ptrdiff_t>(size));
        ASSERT_TRUE(Encode(part) == ReferenceEncode(part)) << size;
      }
    }
  }
  // Random bytes give nearly one code each, so 2400 of them pass the changes to 10, 11 and 12
  // bits; the change to 13 would need about 3839 codes.
  const Bytes random = RandomBytes(2400, 34);
  for (size_t size = 0; size <= random.size(); ++size) {
    const Bytes part(random.begin(), random.begin() + static_cast<ptrdiff_t>(size));
    ASSERT_TRUE(Encode(part) == ReferenceEncode(part)) << size;
  }
}

TEST(LzwTest, OutputEqualsThePlainEncoderWithOtherParameters) {
  const struct {
    int data_bits, max_bits;
  } cases[] = {{8, 9}, {8, 12}, {8, 14}, {8, 16}, {7, 12}, {4, 10}, {1, 3}, {2, 3}, {3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_bits << "/" << c.max_bits);
    Bytes data = WordText(200000, 41);
    const Bytes noise = RandomBytes(100000, 42);
    data.insert(data.end(), noise.begin(), noise.end());
    for (uint8_t& b : data) b = static_cast<uint8_t>(b & ((1 << c.data_bits) - 1));
    EXPECT_TRUE(Encode(data, c.data_bits, c.max_bits) ==
                ReferenceEncode(data, c.data_bits, c.max_bits));
  }
}

TEST(LzwTest, InvalidParametersAndWideBytesAreRefused) {
  // Each pair breaks one limit: data bits below 1 or above 8, a maximum width not above the data
  // bits, and one above 16. The input is empty, so the parameters must be checked even when there
  // is nothing to code.
  for (const auto& [data_bits, max_bits] : {std::pair{0, 9}, {9, 12}, {8, 8}, {8, 17}}) {
    EXPECT_THROW(Encode({}, data_bits, max_bits), ELumoException);
    EXPECT_THROW(Decode({}, data_bits, max_bits), ELumoException);
  }
  // The value 16 needs five bits and does not fit into the four data bits given.
  EXPECT_THROW(Encode({1, 2, 16}, 4, 12), ELumoException);
}

TEST(LzwTest, TableFullWithoutClearIsHashTableOverflow) {
  CodeWriter codes;
  codes.Put(256, 9);
  // Each 'a' is sent as a literal and still adds an entry, so the code with index 7933 fills the
  // table at 8191. The one after it, index 7934, is not the clear code that must come there.
  for (int index = 0; index <= 7934; ++index) codes.Put('a', WidthOfCode(index));
  EXPECT_EQ(DecodeError(codes.bytes()), "Hash Table overflow.");

  // The same codes with the clear code in time decode fine.
  CodeWriter good;
  good.Put(256, 9);
  for (int index = 0; index <= 7933; ++index) good.Put('a', WidthOfCode(index));
  good.Put(256, 13);
  // After the clear code the width is nine bits again, for the literal as well as for the end
  // code.
  good.Put('b', 9);
  good.Put(257, 9);
  Bytes expected(7934, 'a');
  expected.push_back('b');
  EXPECT_EQ(Decode(good.bytes()), expected);
}

// A last code that makes the decoder widen its codes (the 255th, 767th... after a clear)
// must be followed by an end code of the wider width.
TEST(LzwTest, EveryLengthRoundTripsAcrossWidthChanges) {
  const Bytes random = RandomBytes(2400, 9);
  const Bytes pattern = [] {
    Bytes data;
    // The repeating pattern makes long strings, so the width changes fall at other lengths than
    // with random bytes, where nearly every byte is a code.
    for (int i = 0; i < 2400; ++i) data.push_back(static_cast<uint8_t>("\x20\x60\xC0"[i % 3]));
    return data;
  }();
  for (const Bytes* data : {&random, &pattern}) {
    for (size_t size = 0; size <= data->size(); ++size) {
      const Bytes part(data->begin(), data->begin() + static_cast<ptrdiff_t>(size));
      ASSERT_EQ(Decode(Encode(part)), part) << size;
    }
  }
}

// 255 codes after the clear code make the decoder widen to 10 bits; an encoder that then
// writes the end code at 9 bits still gets its data back.
TEST(LzwTest, EndCodeOfTheNarrowerWidthIsAccepted) {
  Bytes expected;
  for (int index = 0; index <= 254; ++index) expected.push_back(index % 2 ? 'y' : 'x');
  for (const int end_width : {9, 10}) {
    SCOPED_TRACE(end_width);
    CodeWriter codes;
    codes.Put(256, 9);
    for (const uint8_t c : expected) codes.Put(c, 9);
    // Clear code and literals take 256 * 9 = 2304 bits, exactly 288 bytes. A narrow end code
    // leaves seven padding bits, and read at ten bits it looks like 514 and not 257, so the
    // decoder has to recognise it separately.
    codes.Put(257, end_width);
    EXPECT_EQ(Decode(codes.bytes()), expected);
  }
  CodeWriter damaged;  // a narrow end code followed by more than padding
  damaged.Put(256, 9);
  for (const uint8_t c : expected) damaged.Put(c, 9);
  damaged.Put(257, 9);
  damaged.Put(0xFF, 8);
  EXPECT_NE(DecodeError(damaged.bytes()), "no error");
}

// After 256 and 97 the next entry is 258. That code may already be used, as "aaaa" shows, but 259
// may not. In the valid stream at the end the table starts afresh after the repeated clear codes,
// so 258 means "bc" and the result is "abcbc".
TEST(LzwTest, DamagedStreamsAreReported) {
  const auto packed = [](std::initializer_list<int> nine_bit_codes) {
    CodeWriter codes;
    // Nine bits are right for these lists because the width first changes after 255 codes.
    for (const int code : nine_bit_codes) codes.Put(code, 9);
    return codes.bytes();
  };
  const struct {
    const char* what;
    Bytes data;
    const char* message;
  } cases[] = {
      {"no leading clear code", packed({97, 257}), "does not start with a clear code"},
      {"string code after clear", packed({256, 258, 257}), "code 258 follows a clear code"},
      {"code not yet defined", packed({256, 97, 259, 257}), "code 259 is not defined"},
      {"far undefined code", packed({256, 97, 98, 500, 257}), "code 500 is not defined"},
      {"no end code", packed({256, 97, 98}), "truncated"},
      {"only a clear code", packed({256}), "truncated"},
      {"single byte", {0x80}, "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(DecodeError(c.data), HasSubstr(c.message));
  }
  // "abc" followed by clear codes in a row and more data.
  EXPECT_EQ(Decode(packed({256, 97, 256, 256, 98, 99, 258, 257})), FromText("abcbc"));
  EXPECT_EQ(Decode(packed({256, 257})), Bytes{});
}

TEST(LzwTest, EveryTruncationIsAnError) {
  const Bytes packed = Encode(WordText(3000, 5));
  // Starts at 1 because an empty stream is valid and decodes to nothing.
  for (size_t size = 1; size < packed.size(); ++size) {
    const Bytes cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_THAT(DecodeError(cut), HasSubstr("truncated")) << size;
  }
}

TEST(LzwTest, CorruptedStreamsFailCleanlyOrDecode) {
  const Bytes packed = Encode(WordText(20000, 6));
  uint32_t seed = 11;
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes bad = packed;
    for (int flips = 1 + round % 4; flips > 0; --flips) {
      // The mask is between 1 and 255, never 0, so each step really changes the byte it hits.
      bad[NextRandom(seed) % bad.size()] ^= static_cast<uint8_t>(1 + NextRandom(seed) % 255);
    }
    try {
      // Either outcome is fine as long as a failure is an ELumoException. The limit of 4 MiB
      // bounds the output of a damaged stream.
      Decode(bad, 8, 13, 1 << 30, 1 << 22);
    } catch (const ELumoException&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

TEST(LzwTest, OutputLimitStopsExpansion) {
  const Bytes packed = Encode(Bytes(100000, 'z'));
  // A limit equal to the size of the result must pass; one byte less must fail.
  EXPECT_EQ(Decode(packed, 8, 13, 1 << 30, 100000).size(), 100000u);
  EXPECT_THAT(DecodeError(packed, 99999), HasSubstr("beyond the limit of 99999 bytes"));
}

TEST(LzwTest, StreamDispatchers) {
  const Bytes data = WordText(10000, 8);
  for (const uint8_t method : {0, 2}) {
    TMemoryStream source(data), packed, unpacked;
    source.SetPosition(100);  // only the rest is taken
    CompressStream(method, source, packed);
    // Writing leaves the position at the end, so the stream has to be rewound before it is read.
    packed.SetPosition(0);
    DecompressStream(method, packed, unpacked);
    EXPECT_EQ(unpacked.Bytes(), Bytes(data.begin() + 100, data.end()));
  }
  TMemoryStream source, dest;
  // Methods 1 and 255 must be refused even though the source is empty.
  EXPECT_THROW(CompressStream(1, source, dest), ELumoException);
  EXPECT_THROW(DecompressStream(255, source, dest), ELumoException);
}

}  // namespace
}  // namespace lumo
