// Fuzz target of the block codec: arbitrary bytes as the content of a compressed
// (method 2) block. Expanding may fail, but only with an engine exception; whatever does
// expand must survive a round trip through the encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "project/LmUtil.h"
#include "project/LzwCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// At most about 2400 times the input; bounded so that a large corpus file cannot exhaust
// memory.
constexpr int64_t kMaxExpanded = int64_t{1} << 26;

lumo::TLzwReadProc ReaderOver(const uint8_t* data, size_t size) {
  return [data, size, position = size_t{0}](uint8_t* buffer, int max_count) mutable {
    const size_t n = std::min(size - position, static_cast<size_t>(max_count));
    if (n > 0) std::memcpy(buffer, data + position, n);
    position += n;
    return static_cast<int>(n);
  };
}

lumo::TLzwWriteProc WriterInto(Bytes& out) {
  return
      [&out](const uint8_t* buffer, int count) { out.insert(out.end(), buffer, buffer + count); };
}

Bytes ExpandAsBlock(const uint8_t* data, size_t size) {
  lumo::TMemoryStream file;
  lumo::TStreamHelper writer(&file);
  writer.PutByte(lumo::kCompressionLzw);
  writer.PutInt32(static_cast<int32_t>(size));
  writer.PutBuffer(data, static_cast<int64_t>(size));
  file.SetPosition(0);
  lumo::TStreamHelper reader(&file);
  reader.BeginReadBlock();
  lumo::TStream& content = *reader.CurrentStream();
  Bytes expanded(static_cast<size_t>(content.Size()));
  reader.GetBuffer(expanded.data(), static_cast<int64_t>(expanded.size()));
  reader.EndReadBlock();
  if (!reader.EndOfStream()) std::abort();
  return expanded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes expanded;
  try {
    lumo::LzwDecode(lumo::kLzwDataBits, lumo::kLzwMaxBits, ReaderOver(data, size),
                    WriterInto(expanded), kMaxExpanded);
  } catch (const lumo::Exception&) {
    return 0;
  }
  if (ExpandAsBlock(data, size) != expanded) std::abort();
  Bytes packed, again;
  lumo::LzwEncode(lumo::kLzwDataBits, lumo::kLzwMaxBits,
                  ReaderOver(expanded.data(), expanded.size()), WriterInto(packed));
  lumo::LzwDecode(lumo::kLzwDataBits, lumo::kLzwMaxBits, ReaderOver(packed.data(), packed.size()),
                  WriterInto(again));
  if (again != expanded) std::abort();
  return 0;
}
