// Tests of TStreamHelper (primitive encodings, stream stack, blocks) and TLumoStackList.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "project/LmUtil.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

Bytes Written(const std::function<void(TStreamHelper&)>& write) {
  TMemoryStream stream;
  {
    TStreamHelper helper(&stream);
    write(helper);
  }
  return stream.Bytes();
}

Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// ---- primitive encodings ------------------------------------------------------------------

TEST(StreamHelperTest, CompactIntegersUseTheShortestForm) {
  const struct {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x80, 0x80}},
      {200, {0x80, 0xC8}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x40, 0x00}},
      {0x123456, {0xD2, 0x34, 0x56}},
      {0x1234567, {0xE1, 0x23, 0x45, 0x67}},
      {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
      {0x200000, {0xE0, 0x20, 0x00, 0x00}},
      {0x0FFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
      {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Bytes bytes = Written([&](TStreamHelper& h) { h.PutIndex(c.value); });
    EXPECT_THAT(bytes, ElementsAreArray(c.bytes));
    TMemoryStream stream(bytes);
    TStreamHelper reader(&stream);
    EXPECT_EQ(reader.GetIndex(), c.value);
    EXPECT_TRUE(reader.EndOfStream());
  }
}

TEST(StreamHelperTest, CompactIntegerAboveTheRangeIsRefused) {
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  EXPECT_THROW(helper.PutIndex(0x20000000), ELumoException);
  EXPECT_EQ(stream.Size(), 0);
}

TEST(StreamHelperTest, FixedWidthNumbersAreLittleEndian) {
  const Bytes bytes = Written([](TStreamHelper& h) {
    h.PutByte(0xAB);
    h.PutWord(0x1234);
    h.PutInt32(-2);
    h.PutQuad(int64_t{0x0102030405060708});
    h.PutQuad(1.0);
  });
  EXPECT_THAT(bytes, ElementsAreArray(Bytes{0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x08,
                                            0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0,
                                            0,    0,    0,    0,    0,    0xF0, 0x3F}));
  TMemoryStream stream(bytes);
  TStreamHelper reader(&stream);
  EXPECT_EQ(reader.GetByte(), 0xAB);
  EXPECT_EQ(reader.GetWord(), 0x1234);
  EXPECT_EQ(reader.GetInt32(), -2);
  EXPECT_EQ(reader.GetQuad(), 0x0102030405060708);
  EXPECT_EQ(reader.GetQuadDouble(), 1.0);
  EXPECT_TRUE(reader.EndOfStream());
}

TEST(StreamHelperTest, Int32ExtremesRoundTrip) {
  for (const int32_t value :
       {std::numeric_limits<int32_t>::min(), -1, 0, 40005, std::numeric_limits<int32_t>::max()}) {
    const Bytes bytes = Written([&](TStreamHelper& h) { h.PutInt32(value); });
    TMemoryStream stream(bytes);
    TStreamHelper reader(&stream);
    EXPECT_EQ(reader.GetInt32(), value);
  }
}

TEST(StreamHelperTest, ExtendedIsTheTenByteFloat) {
  EXPECT_THAT(Written([](TStreamHelper& h) { h.PutExtended(1.0); }),
              ElementsAreArray(Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  EXPECT_THAT(Written([](TStreamHelper& h) { h.PutExtended(-2.5); }),
              ElementsAreArray(Bytes{0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}));
  for (const double value : {0.0, 1.0 / 3.0, -1e300, 72.0, 5e-324}) {
    const Bytes bytes = Written([&](TStreamHelper& h) { h.PutExtended(value); });
    ASSERT_EQ(bytes.size(), 10u);
    TMemoryStream stream(bytes);
    TStreamHelper reader(&stream);
    EXPECT_EQ(reader.GetExtended(), value);
  }
}

TEST(StreamHelperTest, TextIsLengthThenBytes) {
  const std::string long_text(200, '\xE9');
  const struct {
    std::string text;
    Bytes head;
  } cases[] = {
      {"", {0x00}},
      {"abc", {0x03}},
      {long_text, {0x80, 0xC8}},
      {std::string("a\0b", 3), {0x03}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const Bytes bytes = Written([&](TStreamHelper& h) { h.PutText(c.text); });
    EXPECT_THAT(bytes, ElementsAreArray(Concat(c.head, Bytes(c.text.begin(), c.text.end()))));
    TMemoryStream stream(bytes);
    TStreamHelper reader(&stream);
    EXPECT_EQ(reader.GetText(), c.text);
    EXPECT_TRUE(reader.EndOfStream());
  }
}

TEST(StreamHelperTest, BuffersAreCopiedAsTheyAre) {
  const Bytes data = {1, 2, 3, 0, 255};
  const Bytes bytes = Written(
      [&](TStreamHelper& h) { h.PutBuffer(data.data(), static_cast<int64_t>(data.size())); });
  EXPECT_EQ(bytes, data);
  TMemoryStream stream(bytes);
  TStreamHelper reader(&stream);
  Bytes back(data.size());
  reader.GetBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
}

TEST(StreamHelperTest, ReadingPastTheEndIsTheStreamReadError) {
  const struct {
    const char* what;
    Bytes bytes;
    std::function<void(TStreamHelper&)> read;
  } cases[] = {
      {"byte", {}, [](TStreamHelper& h) { h.GetByte(); }},
      {"word", {1}, [](TStreamHelper& h) { h.GetWord(); }},
      {"int32", {1, 2, 3}, [](TStreamHelper& h) { h.GetInt32(); }},
      {"quad", {1, 2, 3, 4, 5, 6, 7}, [](TStreamHelper& h) { h.GetQuad(); }},
      {"extended", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF}, [](TStreamHelper& h) { h.GetExtended(); }},
      {"index of 3 bytes", {0xC0, 0x40}, [](TStreamHelper& h) { h.GetIndex(); }},
      {"index of 4 bytes", {0xE0, 0, 0}, [](TStreamHelper& h) { h.GetIndex(); }},
      {"text", {0x05, 'a', 'b'}, [](TStreamHelper& h) { h.GetText(); }},
      {"huge text", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, [](TStreamHelper& h) { h.GetText(); }},
      {"buffer",
       {1, 2},
       [](TStreamHelper& h) {
         uint8_t buffer[3];
         h.GetBuffer(buffer, 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(c.bytes);
    TStreamHelper reader(&stream);
    try {
      c.read(reader);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
  }
}

TEST(StreamHelperTest, PatchSizeStoresTheBytesWrittenSinceTheReservation) {
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  helper.PutByte(7);
  const int64_t at = helper.ReserveSize();
  EXPECT_EQ(at, 1);
  helper.PutText("hello");
  helper.PatchSize(at);
  EXPECT_EQ(stream.Position(), stream.Size());
  helper.PutByte(9);
  EXPECT_THAT(stream.Bytes(),
              ElementsAreArray(Bytes{7, 6, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 9}));
}

TEST(StreamHelperTest, MarkAndReturn) {
  TMemoryStream stream(Bytes{1, 2, 3, 4});
  TStreamHelper helper(&stream);
  EXPECT_EQ(helper.MarkedPosition(), -1);
  helper.GetByte();
  EXPECT_EQ(helper.MarkPosition(), 1);
  EXPECT_EQ(helper.MarkedPosition(), 1);
  EXPECT_EQ(helper.GetWord(), 0x0302);
  helper.ReturnToMark();
  EXPECT_EQ(helper.GetByte(), 2);
}

TEST(StreamHelperTest, EndOfStreamFollowsThePosition) {
  TMemoryStream stream(Bytes{1});
  TStreamHelper helper(&stream);
  EXPECT_FALSE(helper.EndOfStream());
  helper.GetByte();
  EXPECT_TRUE(helper.EndOfStream());
  stream.SetPosition(5);
  EXPECT_TRUE(helper.EndOfStream());
}

// ---- stacks -------------------------------------------------------------------------------

TEST(LumoStackListTest, LastInFirstOut) {
  TLumoStackList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.Top(), nullptr);
  TObject a, b;
  list.Push(&a);
  list.Push(&b);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Top(), &b);
  EXPECT_EQ(list.Items(0), &a);
  EXPECT_THROW(list.Items(2), EListError);
  EXPECT_EQ(list.Pop(), &b);
  EXPECT_EQ(list.Pop(), &a);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Pop(), nullptr);
}

TEST(StreamHelperTest, StreamStackSwitchesTheCurrentStream) {
  TMemoryStream bottom, other;
  {
    TStreamHelper helper(&bottom);
    EXPECT_EQ(helper.CurrentStream(), &bottom);
    EXPECT_EQ(helper.Compression(), DefaultCompression);
    helper.PushStream(&other);
    helper.PutByte(1);
    EXPECT_EQ(helper.PopStream(), &other);
    helper.PutByte(2);
    EXPECT_EQ(helper.PopStream(), &bottom);
    EXPECT_EQ(helper.CurrentStream(), nullptr);
    EXPECT_THROW(helper.PutByte(3), ELumoException);
    helper.PushStream(&other);  // left on the stack: the helper must not free it
  }
  EXPECT_THAT(other.Bytes(), ElementsAreArray(Bytes{1}));
  EXPECT_THAT(bottom.Bytes(), ElementsAreArray(Bytes{2}));
}

// ---- blocks -------------------------------------------------------------------------------

Bytes WrittenBlock(uint8_t method, const std::function<void(TStreamHelper&)>& content) {
  return Written([&](TStreamHelper& h) {
    h.SetCompression(method);
    h.BeginWriteBlock();
    content(h);
    h.EndWriteBlock();
  });
}

TEST(StreamHelperTest, EmptyUncompressedBlockIsFiveZeros) {
  EXPECT_THAT(WrittenBlock(0, [](TStreamHelper&) {}), ElementsAreArray(Bytes{0, 0, 0, 0, 0}));
}

TEST(StreamHelperTest, BlocksCarryMethodAndStoredSize) {
  const auto abc = [](TStreamHelper& h) { h.PutBuffer("abc", 3); };
  EXPECT_THAT(WrittenBlock(0, abc), ElementsAreArray(Bytes{0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  EXPECT_THAT(WrittenBlock(2, abc),
              ElementsAreArray(Bytes{2, 6, 0, 0, 0, 0x80, 0x18, 0x4C, 0x46, 0x38, 0x08}));
  EXPECT_THAT(WrittenBlock(2, [](TStreamHelper&) {}),
              ElementsAreArray(Bytes{2, 3, 0, 0, 0, 0x80, 0x40, 0x40}));
}

// A file-like layout: a leading value, two nested blocks, a trailing value.
Bytes NestedBlocks(uint8_t method) {
  return Written([&](TStreamHelper& h) {
    h.SetCompression(method);
    h.PutText("head");
    h.BeginWriteBlock();
    h.PutText(std::string(3000, 'x'));
    h.BeginWriteBlock();
    h.PutInt32(42);
    h.EndWriteBlock();
    h.PutIndex(99);
    h.EndWriteBlock();
    h.PutText("tail");
  });
}

TEST(StreamHelperTest, NestedBlocksReadBack) {
  for (const uint8_t method : {0, 2}) {
    SCOPED_TRACE(int{method});
    const Bytes bytes = NestedBlocks(method);
    TMemoryStream stream(bytes);
    TStreamHelper helper(&stream);
    EXPECT_EQ(helper.GetText(), "head");
    helper.BeginReadBlock();
    EXPECT_NE(helper.CurrentStream(), &stream);
    EXPECT_EQ(helper.CurrentStream()->Position(), 0);
    EXPECT_EQ(helper.GetText(), std::string(3000, 'x'));
    helper.BeginReadBlock();
    EXPECT_EQ(helper.GetInt32(), 42);
    EXPECT_TRUE(helper.EndOfStream());
    helper.EndReadBlock();
    EXPECT_EQ(helper.GetIndex(), 99u);
    EXPECT_TRUE(helper.EndOfStream());
    helper.EndReadBlock();
    EXPECT_EQ(helper.CurrentStream(), &stream);
    EXPECT_EQ(helper.GetText(), "tail");
    EXPECT_TRUE(helper.EndOfStream());
    EXPECT_EQ(helper.Streams().Count(), 1);
  }
}

TEST(StreamHelperTest, CompressedBlockIsSmallerAndCountsStoredBytes) {
  const Bytes plain = NestedBlocks(0);
  const Bytes packed = NestedBlocks(2);
  EXPECT_LT(packed.size() + 2000, plain.size());
  // head (5 bytes), then the method and the stored size of the outer block
  EXPECT_EQ(packed[5], 2);
  int32_t stored;
  std::memcpy(&stored, &packed[6], 4);
  EXPECT_EQ(static_cast<size_t>(stored), packed.size() - 5 - 5 - 5);
}

TEST(StreamHelperTest, SkipBlockLandsWhereReadingTheBlockEnds) {
  for (const uint8_t method : {0, 2}) {
    SCOPED_TRACE(int{method});
    const Bytes bytes = NestedBlocks(method);
    TMemoryStream read_stream(bytes), skip_stream(bytes);
    TStreamHelper reader(&read_stream), skipper(&skip_stream);
    reader.GetText();
    skipper.GetText();
    reader.BeginReadBlock();
    reader.EndReadBlock();
    skipper.SkipBlock();
    EXPECT_EQ(skip_stream.Position(), read_stream.Position());
    EXPECT_EQ(skipper.GetText(), "tail");
  }
}

TEST(StreamHelperTest, BlockRunningPastTheEndIsTheStreamReadError) {
  const Bytes cases[] = {
      {0, 10, 0, 0, 0, 1, 2, 3},          // count beyond the data
      {2, 0xFF, 0xFF, 0xFF, 0x7F, 0x80},  // count of 2 GB
      {0, 0xFF, 0xFF, 0xFF, 0xFF},        // negative count
      {0, 1, 0},                          // count cut short
  };
  for (const Bytes& bytes : cases) {
    for (const bool skip : {false, true}) {
      TMemoryStream stream(bytes);
      TStreamHelper helper(&stream);
      if (skip) {
        EXPECT_THROW(helper.SkipBlock(), EReadError);
      } else {
        EXPECT_THROW(helper.BeginReadBlock(), EReadError);
      }
      EXPECT_EQ(helper.CurrentStream(), &stream);
    }
  }
}

TEST(StreamHelperTest, UnknownMethodIsNamed) {
  {
    TMemoryStream stream;
    TStreamHelper helper(&stream);
    helper.SetCompression(5);
    helper.BeginWriteBlock();
    helper.PutByte(1);
    try {
      helper.EndWriteBlock();
      ADD_FAILURE() << "no error";
    } catch (const ELumoException& e) {
      EXPECT_STREQ(e.what(), "Unknown compression method 5");
    }
  }
  TMemoryStream stream(Bytes{7, 1, 0, 0, 0, 0});
  TStreamHelper helper(&stream);
  try {
    helper.BeginReadBlock();
    ADD_FAILURE() << "no error";
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(), "Unknown compression method 7");
  }
  EXPECT_EQ(helper.CurrentStream(), &stream);
}

TEST(StreamHelperTest, DamagedCompressedBlockFailsAndLeavesTheStackAlone) {
  // "abc" with its end code cut off
  TMemoryStream stream(Bytes{2, 4, 0, 0, 0, 0x80, 0x18, 0x4C, 0x46});
  TStreamHelper helper(&stream);
  EXPECT_THROW(helper.BeginReadBlock(), ELumoException);
  EXPECT_EQ(helper.CurrentStream(), &stream);
  EXPECT_EQ(helper.Streams().Count(), 1);
}

TEST(StreamHelperTest, BlockEndsWithoutAnOpenBlockAreRefused) {
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  EXPECT_THROW(helper.EndWriteBlock(), ELumoException);
  EXPECT_THROW(helper.EndReadBlock(), ELumoException);
  EXPECT_EQ(helper.CurrentStream(), &stream);
}

TEST(StreamHelperTest, OpenBlocksAreFreedWithTheHelper) {
  TMemoryStream stream(WrittenBlock(0, [](TStreamHelper& h) { h.PutInt32(1); }));
  TStreamHelper helper(&stream);
  helper.BeginReadBlock();
  helper.BeginWriteBlock();
  helper.PutByte(1);
  EXPECT_EQ(helper.Streams().Count(), 3);
  // leak checking of the sanitizer build verifies that both block streams go away
}

TEST(StreamHelperTest, CodecRoutinesAreReplaceable) {
  struct Restore {
    ~Restore() {
      CompressProc = CompressStream;
      DecompressProc = DecompressStream;
    }
  } restore;
  // method 9: every byte inverted
  static const auto invert = [](uint8_t method, TStream& source, TStream& dest) {
    if (method != 9) return CompressStream(method, source, dest);
    for (uint8_t b; source.Read(&b, 1) == 1;) {
      b = static_cast<uint8_t>(~b);
      dest.WriteBuffer(&b, 1);
    }
  };
  CompressProc = +invert;
  DecompressProc = +invert;
  const Bytes bytes = WrittenBlock(9, [](TStreamHelper& h) { h.PutByte(0x0F); });
  EXPECT_THAT(bytes, ElementsAreArray(Bytes{9, 1, 0, 0, 0, 0xF0}));
  TMemoryStream stream(bytes);
  TStreamHelper helper(&stream);
  helper.BeginReadBlock();
  EXPECT_EQ(helper.GetByte(), 0x0F);
  helper.EndReadBlock();
}

}  // namespace
}  // namespace lumo
