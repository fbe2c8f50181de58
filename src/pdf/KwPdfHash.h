// A fast 64-bit hash of byte runs, fed piece by piece: the key of the image objects a
// document shares between placements and the source of the document's file identifier.
// Not a cryptographic hash: equal keys are always confirmed by comparing the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo {

class TPdfHash {
 public:
  explicit TPdfHash(uint64_t seed = 0);
  // Adds bytes; the result is the same however the bytes are split into calls.
  void Add(const void* data, size_t size);
  // The hash of every byte added so far (adding may go on).
  uint64_t Value() const;

 private:
  void Mix(uint64_t word);

  uint64_t state_;
  uint64_t length_ = 0;
  uint8_t tail_[8] = {};
  size_t tail_size_ = 0;
};

// 32 hexadecimal digits of two hashes of the same bytes with different seeds.
std::string HexDigest128(const TPdfHash& first, const TPdfHash& second);

}  // namespace lumo
