// Tests of the snapshot field decoder's read-ahead: positions, seeks and skips inside and
// outside the block read ahead, reads across and beyond blocks, reads past the end, and
// handing the stream to a caller in the middle of a replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "snapshot/SnpFormat.h"

namespace lumo::snp {
namespace {

// A memory stream that counts the reads made on it.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(std::vector<uint8_t> bytes) : memory_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++reads_;
    return memory_.Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override { return memory_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return memory_.Seek(offset, origin); }
  int64_t Size() override { return memory_.Size(); }
  int Reads() const { return reads_; }

 private:
  TMemoryStream memory_;
  int reads_ = 0;
};

// Three and a bit read-ahead blocks of bytes that differ from their neighbours.
constexpr int64_t kSize = 200000;
uint8_t ByteAt(int64_t at) {
  return static_cast<uint8_t>(at * 7 + at / 251);
}
std::vector<uint8_t> Bytes() {
  std::vector<uint8_t> bytes(kSize);
  for (int64_t i = 0; i < kSize; ++i) bytes[static_cast<size_t>(i)] = ByteAt(i);
  return bytes;
}

TEST(ByteDecoder, ReadsEveryByteInOrderWithFewReadsOnTheStream) {
  TCountingStream stream(Bytes());
  TByteDecoder in(stream);
  for (int64_t i = 0; i < kSize; ++i) {
    ASSERT_EQ(in.Byte(), ByteAt(i)) << "at " << i;
  }
  EXPECT_EQ(in.Position(), kSize);
  EXPECT_EQ(in.Remaining(), 0);
  EXPECT_LE(stream.Reads(), 8);
  EXPECT_THROW(in.Byte(), EReadError);
}

TEST(ByteDecoder, SeeksSkipsAndRawReadsLandOnTheRightBytes) {
  // Each step moves (seek or skip) and then reads `count` raw bytes.
  const struct {
    bool seek;
    int64_t where;  // absolute offset to seek to, or count to skip
    int64_t count;
  } steps[] = {
      {true, 10, 4},         // inside the first block
      {true, 2, 3},          // back inside the block
      {false, 65000, 1000},  // skip; the read spans the block's end
      {true, 0, 70000},      // back to the start; a read longer than a block
      {false, 0, 1},         // right after the long read
      {true, 150000, 2},     // forward, outside the block
      {true, 149990, 20},    // just before the block
      {false, 49980, 10},    // up to the end
      {true, kSize - 1, 1},  // the last byte
  };
  TCountingStream stream(Bytes());
  TByteDecoder in(stream);
  for (const auto& step : steps) {
    const int64_t start = step.seek ? step.where : in.Position() + step.where;
    if (step.seek)
      in.Seek(step.where);
    else
      in.Skip(step.where);
    ASSERT_EQ(in.Position(), start);
    std::vector<uint8_t> got(static_cast<size_t>(step.count));
    in.Raw(got.data(), step.count);
    for (int64_t k = 0; k < step.count; ++k)
      ASSERT_EQ(got[static_cast<size_t>(k)], ByteAt(start + k)) << "at " << start + k;
    EXPECT_EQ(in.Position(), start + step.count);
  }
}

TEST(ByteDecoder, FieldsAcrossABlockBoundaryAndReadsPastTheEnd) {
  TByteEncoder enc;
  enc.Raw(std::vector<uint8_t>(65534, 0).data(), 65534);
  enc.Int32(-123456789);
  enc.String("spans the block");
  enc.Single(2.5);
  TMemoryStream stream(enc.Bytes());
  TByteDecoder in(stream);
  in.Skip(65534);
  EXPECT_EQ(in.Int32(), -123456789);
  EXPECT_EQ(in.String(), "spans the block");
  EXPECT_EQ(in.Single(), 2.5);
  EXPECT_EQ(in.Remaining(), 0);

  in.Seek(in.Size() - 2);
  char two[3];
  EXPECT_THROW(in.Raw(two, 3), EReadError);
  EXPECT_THROW(in.Seek(in.Size() + 1), EReadError);
  EXPECT_THROW(in.Seek(-1), EReadError);
  in.Seek(in.Size() - 2);
  EXPECT_THROW(in.Skip(3), EReadError);
  EXPECT_THROW(in.Raw(two, -1), EReadError);
  std::vector<uint8_t> large(100000);
  in.Seek(0);
  EXPECT_THROW(in.Raw(large.data(), static_cast<int64_t>(large.size())), EReadError);
}

TEST(ByteDecoder, TheStreamHandedOutStandsAtTheNextUnreadByte) {
  TCountingStream stream(Bytes());
  {
    TByteDecoder in(stream);
    in.Seek(1000);
    in.Byte();
    // A renderer reads a data block straight from the stream.
    uint8_t block[10];
    in.Stream().ReadBuffer(block, sizeof block);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(block[k], ByteAt(1001 + k));
    EXPECT_EQ(in.Position(), 1011);
    EXPECT_EQ(in.Byte(), ByteAt(1011));
    in.Seek(5000);
    EXPECT_EQ(in.Byte(), ByteAt(5000));
  }
  // The decoder gone, the stream stands where the decoder stopped reading.
  EXPECT_EQ(stream.Position(), 5001);
}

}  // namespace
}  // namespace lumo::snp
