// A fast hash of byte runs, fed piece by piece: its 64-bit value keys the image objects a
// document shares between placements, its 128-bit digest is the document's file
// identifier. Not a cryptographic hash: equal image keys are always confirmed by
// comparing the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo {

class TPdfHash {
 public:
  TPdfHash() = default;
  // Adds bytes; the result is the same however the bytes are split into calls.
  void Add(const void* data, size_t size);
  // The hash of every byte added so far (adding may go on).
  uint64_t Value() const;
  // 32 hexadecimal digits: Value and a second mix of it.
  std::string HexDigest128() const;

 private:
  void Mix(uint64_t word);
  uint64_t Finish(uint64_t state) const;

  uint64_t state_ = 0x243F6A8885A308D3ULL;
  uint64_t length_ = 0;
  uint8_t tail_[8] = {};
  size_t tail_size_ = 0;
};

}  // namespace lumo
