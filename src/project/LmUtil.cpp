// TLumoStackList, the block codec dispatch and TStreamHelper.
#include "project/LmUtil.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "platform/Extended.h"
#include "project/LzwCodec.h"

namespace lumo {

namespace {

[[noreturn]] void RaiseUnknownMethod(uint8_t method) {
  std::string message = Translate("Unknown compression method %s");
  const auto at = message.find("%s");
  const std::string number = std::to_string(method);
  if (at == std::string::npos) {
    message += " " + number;
  } else {
    message.replace(at, 2, number);
  }
  throw ELumoException(message);
}

void CopyRest(TStream& source, TStream& dest) {
  uint8_t buffer[65536];
  for (int64_t n; (n = source.Read(buffer, sizeof buffer)) > 0;) dest.WriteBuffer(buffer, n);
}

TLzwReadProc ReaderOf(TStream& source) {
  return [&source](uint8_t* buffer, int max_count) {
    return static_cast<int>(source.Read(buffer, max_count));
  };
}

TLzwWriteProc WriterOf(TStream& dest) {
  return [&dest](const uint8_t* buffer, int count) { dest.WriteBuffer(buffer, count); };
}

// Copies exactly count bytes in pieces, so that a damaged count fails with the stream read
// error before much memory is taken.
void CopyExactly(TStream& source, TStream& dest, int64_t count) {
  uint8_t buffer[65536];
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, sizeof buffer);
    source.ReadBuffer(buffer, n);
    dest.WriteBuffer(buffer, n);
    count -= n;
  }
}

// The stored bytes of a block. A block inside a memory stream is copied out in one piece
// of its exact size; other streams are copied in pieces.
std::unique_ptr<TMemoryStream> TakeStoredBlock(TStream& source, int32_t stored_size) {
  auto* memory = dynamic_cast<TMemoryStream*>(&source);
  if (memory && stored_size <= memory->Size() - memory->Position()) {
    const uint8_t* begin = memory->Memory() + memory->Position();
    memory->Seek(stored_size, TSeekOrigin::soCurrent);
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>(begin, begin + stored_size));
  }
  auto stored = std::make_unique<TMemoryStream>();
  CopyExactly(source, *stored, stored_size);
  return stored;
}

}  // namespace

// ---- TLumoStackList ---------------------------------------------------------------------

TObject* TLumoStackList::Pop() {
  if (items_.empty()) return nullptr;
  TObject* top = items_.back();
  items_.pop_back();
  return top;
}

TObject* TLumoStackList::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

// ---- codec dispatch ---------------------------------------------------------------------

uint8_t DefaultCompression = kCompressionNone;
TCompressProc CompressProc = CompressStream;
TCompressProc DecompressProc = DecompressStream;

void CompressStream(uint8_t method, TStream& source, TStream& dest) {
  switch (method) {
    case kCompressionNone:
      CopyRest(source, dest);
      break;
    case kCompressionLzw:
      LzwEncode(kLzwDataBits, kLzwMaxBits, ReaderOf(source), WriterOf(dest));
      break;
    default:
      RaiseUnknownMethod(method);
  }
}

void DecompressStream(uint8_t method, TStream& source, TStream& dest) {
  switch (method) {
    case kCompressionNone:
      CopyRest(source, dest);
      break;
    case kCompressionLzw:
      LzwDecode(kLzwDataBits, kLzwMaxBits, ReaderOf(source), WriterOf(dest));
      break;
    default:
      RaiseUnknownMethod(method);
  }
}

// ---- TStreamHelper: stack ---------------------------------------------------------------

TStreamHelper::TStreamHelper(TStream* stream) : compression_(DefaultCompression) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(stream)) picture_shelf_ = memory->PictureShelf();
  PushStream(stream);
}

// Frees the block streams still open (a failure inside a block leaves them); streams that
// others pushed are theirs.
TStreamHelper::~TStreamHelper() {
  while (!streams_.IsEmpty()) {
    const bool owned = !owned_.empty() && owned_.back() == current_;
    TStream* top = PopStream();
    if (owned) delete top;
  }
}

void TStreamHelper::PushStream(TStream* stream) {
  streams_.Push(stream);
  current_ = stream;
}

TStream* TStreamHelper::PopStream() {
  auto* top = static_cast<TStream*>(streams_.Pop());
  if (top && !owned_.empty() && owned_.back() == top) owned_.pop_back();
  current_ = static_cast<TStream*>(streams_.Top());
  return top;
}

void TStreamHelper::PushOwned(TStream* stream) {
  owned_.push_back(stream);
  PushStream(stream);
}

TStream* TStreamHelper::PopOwned(const char* operation) {
  if (owned_.empty() || owned_.back() != current_) {
    throw ELumoException(std::string(operation) + " without a block being open");
  }
  return PopStream();
}

TStream& TStreamHelper::Stream() {
  if (!current_) throw ELumoException("The stream helper has no stream left to work on");
  return *current_;
}

int64_t TStreamHelper::MarkPosition() {
  const int64_t position = Stream().Position();
  marked_position_ = static_cast<int32_t>(static_cast<uint32_t>(position));
  return position;
}

void TStreamHelper::ReturnToMark() {
  Stream().SetPosition(marked_position_);
}

bool TStreamHelper::EndOfStream() {
  TStream& stream = Stream();
  return stream.Position() >= stream.Size();
}

// ---- TStreamHelper: writing -------------------------------------------------------------

void TStreamHelper::PutByte(uint8_t value) {
  Write(&value, 1);
}

void TStreamHelper::PutWord(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  Write(bytes, 2);
}

void TStreamHelper::PutInt32(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  Write(bytes, 4);
}

void TStreamHelper::PutQuad(int64_t value) {
  uint8_t bytes[8];
  auto v = static_cast<uint64_t>(value);
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(v);
    v >>= 8;
  }
  Write(bytes, 8);
}

void TStreamHelper::PutQuad(double value) {
  PutQuad(std::bit_cast<int64_t>(value));
}

void TStreamHelper::PutExtended(double value) {
  const TExtendedBytes bytes = EncodeExtended(value);
  Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TStreamHelper::PutIndex(uint32_t value) {
  uint8_t bytes[4];
  int count;
  if (value <= 0x7F) {
    bytes[0] = static_cast<uint8_t>(value);
    count = 1;
  } else if (value <= 0x3FFF) {
    bytes[0] = static_cast<uint8_t>(0x80 + (value >> 8));
    count = 2;
  } else if (value <= 0x1FFFFF) {
    bytes[0] = static_cast<uint8_t>(0xC0 + (value >> 16));
    count = 3;
  } else if (value <= kMaxIndexValue) {
    bytes[0] = static_cast<uint8_t>(0xE0 + (value >> 24));
    count = 4;
  } else {
    throw ELumoException("The value " + std::to_string(value) +
                         " is too large for a compact integer (at most 536870911)");
  }
  for (int i = 1; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
  }
  Write(bytes, count);
}

void TStreamHelper::PutText(const std::string& text) {
  if (text.size() > kMaxIndexValue) {
    throw ELumoException("A string of " + std::to_string(text.size()) +
                         " bytes is too long to be stored (at most 536870911)");
  }
  PutIndex(static_cast<uint32_t>(text.size()));
  Write(text.data(), static_cast<int64_t>(text.size()));
}

void TStreamHelper::PutBuffer(const void* buffer, int64_t count) {
  Write(buffer, count);
}

// ---- TStreamHelper: reading -------------------------------------------------------------

uint8_t TStreamHelper::GetByte() {
  uint8_t value;
  Read(&value, 1);
  return value;
}

uint16_t TStreamHelper::GetWord() {
  uint8_t bytes[2];
  Read(bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

int32_t TStreamHelper::GetInt32() {
  uint8_t bytes[4];
  Read(bytes, 4);
  return static_cast<int32_t>(uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) |
                              (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24));
}

int64_t TStreamHelper::GetQuad() {
  uint8_t bytes[8];
  Read(bytes, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return static_cast<int64_t>(v);
}

double TStreamHelper::GetQuadDouble() {
  return std::bit_cast<double>(GetQuad());
}

double TStreamHelper::GetExtended() {
  TExtendedBytes bytes;
  Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  return DecodeExtended(bytes);
}

uint32_t TStreamHelper::GetIndex() {
  const uint8_t first = GetByte();
  if (first < 0x80) return first;
  int more;
  uint32_t value;
  if (first < 0xC0) {
    more = 1;
    value = first - 0x80u;
  } else if (first < 0xE0) {
    more = 2;
    value = first - 0xC0u;
  } else {
    more = 3;
    value = first - 0xE0u;
  }
  uint8_t bytes[3];
  Read(bytes, more);
  for (int i = 0; i < more; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::string TStreamHelper::GetText() {
  uint32_t length = GetIndex();
  std::string text;
  // Read in pieces so that a damaged length fails at the end of the stream instead of
  // reserving up to half a gigabyte first.
  constexpr uint32_t kPiece = 65536;
  while (length > 0) {
    const uint32_t n = std::min(length, kPiece);
    const size_t at = text.size();
    text.resize(at + n);
    Read(text.data() + at, n);
    length -= n;
  }
  return text;
}

void TStreamHelper::GetBuffer(void* buffer, int64_t count) {
  Read(buffer, count);
}

// ---- TStreamHelper: sizes and blocks ----------------------------------------------------

int64_t TStreamHelper::ReserveSize() {
  const int64_t position = Stream().Position();
  PutInt32(0);
  return position;
}

void TStreamHelper::PatchSize(int64_t position) {
  TStream& stream = Stream();
  const int64_t here = stream.Position();
  const int64_t size = here - position - 4;
  if (size < 0 || size > INT32_MAX) {
    throw ELumoException("A block of " + std::to_string(size) +
                         " bytes cannot be stored (at most 2147483647)");
  }
  stream.SetPosition(position);
  PutInt32(static_cast<int32_t>(size));
  stream.SetPosition(here);
}

void TStreamHelper::BeginWriteBlock() {
  PushOwned(new TMemoryStream);
}

void TStreamHelper::EndWriteBlock() {
  std::unique_ptr<TStream> content(PopOwned("EndWriteBlock"));
  PutByte(compression_);
  const int64_t size_position = ReserveSize();
  content->SetPosition(0);
  CompressProc(compression_, *content, Stream());
  PatchSize(size_position);
}

void TStreamHelper::BeginReadBlock() {
  const uint8_t method = GetByte();
  const int32_t stored_size = GetInt32();
  if (stored_size < 0) RaiseReadError();
  std::unique_ptr<TMemoryStream> stored = TakeStoredBlock(Stream(), stored_size);
  std::unique_ptr<TMemoryStream> content;
  if (method == kCompressionNone) {
    content = std::move(stored);
  } else {
    content = std::make_unique<TMemoryStream>();
    stored->SetPosition(0);
    DecompressProc(method, *stored, *content);
  }
  content->SetPosition(0);
  PushOwned(content.release());
}

void TStreamHelper::EndReadBlock() {
  delete PopOwned("EndReadBlock");
}

void TStreamHelper::SkipBlock() {
  GetByte();  // the method
  const int32_t stored_size = GetInt32();
  TStream& stream = Stream();
  const int64_t end = stream.Position() + stored_size;
  if (stored_size < 0 || end > stream.Size()) RaiseReadError();
  stream.SetPosition(end);
}

}  // namespace lumo
