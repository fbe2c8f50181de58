// The exchange buffers: the in-process transport and the primitive encodings of the
// exchange with their bounds checks and overflow growth.
#include <cstring>
#include <mutex>

#include "data/KwCon.h"
#include "platform/Extended.h"

namespace lumo {

// ---- Transport ---------------------------------------------------------------------------------

bool TLumoDataTransport::ConnectRemote(const std::string&, TLumoDataConnection&) {
  // A transport that keeps these defaults serves only local data: false says that no provider was
  // reached, and the empty list that none is known.
  return false;
}

bool TLumoDataTransport::RequestRemote(TLumoDataConnection&, int32_t) {
  return false;
}

void TLumoDataTransport::DisconnectRemote(TLumoDataConnection&) {}

std::vector<TLumoConnectionRecord> TLumoDataTransport::ListRemote() {
  return {};
}

namespace {

// The size is fixed at construction and the bytes start as zero, so a pointer from Data() stays
// valid for as long as the block lives.
class TMemoryBlock : public TLumoBufferBlock {
 public:
  explicit TMemoryBlock(int32_t size) : bytes_(static_cast<size_t>(size), 0) {}
  uint8_t* Data() override { return bytes_.data(); }
  int32_t Size() const override { return static_cast<int32_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Buffers in the memory of this process: a block lives while a view of it exists, as a
// mapping does. A replaced overflow block stays valid for views that still hold it.
class TInProcessTransport : public TLumoDataTransport {
 public:
  // Made at first use and then kept, so every exchange on this transport works on the same base
  // buffer.
  std::shared_ptr<TLumoBufferBlock> BaseBuffer() override {
    if (!base_) base_ = std::make_shared<TMemoryBlock>(kExchangeBufferSize);
    return base_;
  }
  std::shared_ptr<TLumoBufferBlock> CreateOverflow(int number, int32_t size) override {
    // A live block that is large enough is handed out again with its old contents; only a new one
    // starts zeroed.
    std::shared_ptr<TLumoBufferBlock> block = overflow_[Slot(number)].lock();
    if (!block || block->Size() < size) block = std::make_shared<TMemoryBlock>(size);
    // The slot holds a weak reference, so the caller must keep the returned pointer: once the last
    // holder lets go, OpenOverflow gives null.
    overflow_[Slot(number)] = block;
    return block;
  }
  std::shared_ptr<TLumoBufferBlock> OpenOverflow(int number) override {
    return overflow_[Slot(number)].lock();
  }
  bool LockControl(int) override {
    // One thread of one process runs reports: the lock is always free here.
    return true;
  }
  void UnlockControl() override {}

 private:
  static size_t Slot(int number) { return number == 2 ? 1 : 0; }

  std::shared_ptr<TLumoBufferBlock> base_;
  std::weak_ptr<TLumoBufferBlock> overflow_[2];
};

std::unique_ptr<TLumoDataTransport>& TransportSlot() {
  static std::unique_ptr<TLumoDataTransport> transport = MakeInProcessTransport();
  return transport;
}

[[noreturn]] void DamagedAnswer(int32_t position, int32_t count, int32_t size) {
  throw ELumoException("The data exchange is damaged: " + std::to_string(count) +
                       " bytes at offset " + std::to_string(position) +
                       " lie outside the buffer of " + std::to_string(size) + " bytes");
}

}  // namespace

std::unique_ptr<TLumoDataTransport> MakeInProcessTransport() {
  return std::make_unique<TInProcessTransport>();
}

TLumoDataTransport& DataTransport() {
  return *TransportSlot();
}

// Destroys the transport used so far, so references from DataTransport() and exchanges built on it
// must be gone by then. The new one must not be null, as DataTransport() dereferences it.
void SetDataTransport(std::unique_ptr<TLumoDataTransport> transport) {
  TransportSlot() = std::move(transport);
}

// ---- Exchange ----------------------------------------------------------------------------------

TLumoExchange::TLumoExchange(TLumoDataTransport& transport, bool provider)
    : transport_(transport),
      provider_(provider),
      base_(transport.BaseBuffer()),
      base_data_(base_->Data()) {
  Track();
}

// Caches address and size of the buffer in use, the overflow block if there is one, else the base.
// It has to run after every change of overflow_, or reads and writes go to the old block.
void TLumoExchange::Track() {
  TLumoBufferBlock& block = overflow_ ? *overflow_ : *base_;
  current_data_ = block.Data();
  current_size_ = block.Size();
}

TLumoExchange::~TLumoExchange() = default;

uint8_t* TLumoExchange::Base() {
  return base_data_;
}

void TLumoExchange::DropOverflow() {
  overflow_.reset();
  overflow_number_ = 0;
  Track();
}

void TLumoExchange::NotInBuffer(int32_t count) const {
  DamagedAnswer(position_, count, CurrentSize());
}

void TLumoExchange::Grow(int32_t count) {
  if (count < 0) throw ELumoException("A data value of negative length cannot be written");
  // Summed in 64 bits, since position_ plus count could pass the int32_t range. An exact fit needs
  // no growth: position 96 and count 4 fill a buffer of 100.
  const int64_t needed = static_cast<int64_t>(position_) + count;
  if (needed <= CurrentSize()) return;
  if (!provider_) {
    throw ELumoException("The data request does not fit the exchange buffer of " +
                         std::to_string(CurrentSize()) + " bytes");
  }
  // GrowTo adds the slack to needed, and that sum must still fit an int32_t.
  if (needed > INT32_MAX - kOverflowSlack) {
    throw ELumoException("The data row is too large for the exchange buffer");
  }
  GrowTo(static_cast<int32_t>(needed));
}

// Positions are offsets from the start of a buffer, so the copied bytes keep them.
void TLumoExchange::GrowTo(int32_t needed) {
  // Alternates between the two blocks, 0 to 1, 1 to 2, 2 to 1, so the new block is never the one
  // being copied from.
  const int number = overflow_number_ % 2 + 1;
  std::shared_ptr<TLumoBufferBlock> grown =
      transport_.CreateOverflow(number, needed + kOverflowSlack);
  // Only the bytes before position_ move; this must happen before overflow_ is replaced, which may
  // free the source.
  std::memcpy(grown->Data(), Current(), static_cast<size_t>(position_));
  overflow_ = std::move(grown);
  overflow_number_ = number;
  Track();
  // Zero bytes used plus the block number sends the reader to the overflow. It is written after
  // the copy because the first growth copies from the base, whose header this overwrites.
  int32_t header[2] = {0, number};
  std::memcpy(base_data_, header, sizeof header);
}

void TLumoExchange::WriteExtended(double value) {
  const TExtendedBytes bytes = EncodeExtended(value);
  WriteBytes(bytes.data(), 10);
}

void TLumoExchange::WriteString(std::string_view value) {
  // The 12 bytes match what ReadString consumes besides the text: kind, length and the closing
  // kind 0, 4 bytes each. "abc" thus takes 15.
  StoreString(Reserve(12 + static_cast<int32_t>(value.size())), value);
}

void TLumoExchange::PokeOutside(int32_t offset) const {
  DamagedAnswer(offset, 4, CurrentSize());
}

double TLumoExchange::ReadExtended() {
  TExtendedBytes bytes{};
  ReadBytes(bytes.data(), 10);
  return DecodeExtended(bytes);
}

std::string TLumoExchange::ReadString() {
  std::string text;
  // Parts follow each other until kind 0. Kind 1 is the text, a later one replacing an earlier;
  // other kinds are skipped by their length.
  for (;;) {
    const int32_t kind = ReadInt32();
    if (kind == 0) return text;
    const int32_t length = ReadInt32();
    // The length comes from the buffer itself, so it is checked before it is used to copy or to
    // move position_.
    Need(length);
    if (kind == 1) {
      text.assign(reinterpret_cast<const char*>(Current() + position_),
                  static_cast<size_t>(length));
    }
    position_ += length;
  }
}

void TLumoExchange::PointBaseAtOverflow() {
  const int32_t base_header[2] = {0, overflow_number_};
  std::memcpy(base_data_, base_header, sizeof base_header);
}

void TLumoExchange::OpenOverflowAnswer(int32_t number) {
  // Checked here because the transports map every number other than 2 to the first slot, so a 3
  // would silently open block 1.
  if (number != 1 && number != 2) {
    throw ELumoException("The data exchange is damaged: it names overflow buffer " +
                         std::to_string(number));
  }
  overflow_ = transport_.OpenOverflow(number);
  // Runs before the null check: the old block may be freed by now, and with no new one the cached
  // pointer falls back to the base.
  Track();
  if (!overflow_) {
    throw ELumoException("The data exchange names overflow buffer " + std::to_string(number) +
                         ", which does not exist");
  }
  overflow_number_ = number;
}

}  // namespace lumo
