// The word-at-a-time 64-bit hash of the PDF renderer.
#include "pdf/KwPdfHash.h"

#include <algorithm>
#include <cstring>

namespace lumo {

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

uint64_t Finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

TPdfHash::TPdfHash(uint64_t seed) : state_(Finish(seed ^ 0x243F6A8885A308D3ULL)) {}

void TPdfHash::Mix(uint64_t word) {
  state_ ^= Finish(word);
  state_ = (state_ << 27 | state_ >> 37) * kMultiplier + 0x52DCE729;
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

uint64_t TPdfHash::Value() const {
  uint64_t word = 0;
  std::memcpy(&word, tail_, tail_size_);
  uint64_t h = state_ ^ Finish(word ^ (length_ << 3));
  return Finish(h + length_);
}

std::string HexDigest128(const TPdfHash& first, const TPdfHash& second) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint64_t value : {first.Value(), second.Value()})
    for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  return out;
}

}  // namespace lumo
