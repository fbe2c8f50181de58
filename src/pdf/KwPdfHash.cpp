// The word-at-a-time hash of the PDF renderer: a multiply-rotate lane over 8-byte words,
// finished by a 64-bit avalanche.
#include "pdf/KwPdfHash.h"

#include <algorithm>
#include <cstring>

namespace lumo {

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kSecondHalf = 0xC2B2AE3D27D4EB4FULL;

uint64_t RotateLeft(uint64_t value, int bits) {
  return value << bits | value >> (64 - bits);
}

uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

void TPdfHash::Mix(uint64_t word) {
  state_ = RotateLeft(state_ ^ word, 29) * kMultiplier;
}

void TPdfHash::Add(const void* data, size_t size) {
  if (size == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  length_ += size;
  if (tail_size_ > 0) {
    const size_t take = std::min(size, sizeof tail_ - tail_size_);
    std::memcpy(tail_ + tail_size_, bytes, take);
    tail_size_ += take;
    bytes += take;
    size -= take;
    if (tail_size_ < sizeof tail_) return;
    uint64_t word;
    std::memcpy(&word, tail_, sizeof word);
    Mix(word);
    tail_size_ = 0;
  }
  for (; size >= 8; bytes += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    Mix(word);
  }
  std::memcpy(tail_, bytes, size);
  tail_size_ = size;
}

uint64_t TPdfHash::Finish(uint64_t state) const {
  // The tail's bytes and the length go in last, so that trailing zero bytes count.
  uint64_t word = 0;
  std::memcpy(&word, tail_, tail_size_);
  return Avalanche(Avalanche(state ^ word) + length_);
}

uint64_t TPdfHash::Value() const {
  return Finish(state_);
}

std::string TPdfHash::HexDigest128() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const uint64_t value = Finish(state_);
  for (const uint64_t half : {value, Avalanche(value ^ kSecondHalf)})
    for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(half >> shift) & 0xF];
  return out;
}

}  // namespace lumo
