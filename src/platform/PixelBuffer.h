// TPixelBuffer: the memory behind a bitmap's pixels. A buffer is sized once and then shared
// by every bitmap that holds the same picture; a bitmap that changes its pixels first takes
// a copy of its own (copy on write), so a shared buffer is never changed.
//
// Big buffers are mapped in huge pages and a few freed ones are kept for the next buffer of
// the same size: a run that decodes, copies and encodes big pictures then does not have the
// kernel map and zero-fill fresh memory page by page for each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumo {

class TPixelBuffer {
 public:
  // A buffer of size bytes whose content is undefined until written.
  static std::shared_ptr<TPixelBuffer> Allocate(size_t size);
  // A buffer holding a copy of size bytes from data.
  static std::shared_ptr<TPixelBuffer> CopyOf(const uint8_t* data, size_t size);
  // A buffer that takes over the vector's bytes (no copy).
  static std::shared_ptr<TPixelBuffer> Adopt(std::vector<uint8_t> bytes);

  ~TPixelBuffer();
  TPixelBuffer(const TPixelBuffer&) = delete;
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;

  // Every writable access counts as a change of the content (see Version).
  uint8_t* Data() {
    ++version_;
    return data_;
  }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Grows with every writable access: whoever watches a buffer without holding it can tell
  // whether its owner may have changed it since.
  uint64_t Version() const { return version_; }

  // Buffers of at least this many bytes are mapped in huge pages.
  static constexpr size_t kMappedSize = size_t{4} << 20;

 private:
  TPixelBuffer() = default;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // length of the mapping, 0 for heap memory
  uint64_t version_ = 0;
  std::vector<uint8_t> heap_;
};

}  // namespace lumo
