// Pixel buffers: small ones on the heap, big ones in huge-page mappings that are kept for
// reuse when they are freed.
#include "platform/PixelBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace lumo {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Freed mappings kept for reuse; more would only hold memory a run no longer needs.
constexpr size_t kKeptMappings = 2;

struct TMapping {
  uint8_t* Data = nullptr;
  size_t Length = 0;
};

struct TKeptMappings {
  std::mutex Mutex;
  std::vector<TMapping> Mappings;
};

// Never destroyed: bitmaps that outlive the other statics still return their buffers here.
TKeptMappings& Kept() {
  static auto* kept = new TKeptMappings;
  return *kept;
}

size_t RoundToHugePages(size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}

TMapping TakeKeptMapping(size_t length) {
  TKeptMappings& kept = Kept();
  std::lock_guard lock(kept.Mutex);
  auto it = std::find_if(kept.Mappings.begin(), kept.Mappings.end(),
                         [length](const TMapping& m) { return m.Length == length; });
  if (it == kept.Mappings.end()) return {};
  const TMapping found = *it;
  kept.Mappings.erase(it);
  return found;
}

// A mapping of length bytes (a multiple of the huge page) that starts on a huge-page
// boundary, so that the kernel can back it with huge pages.
TMapping MapHugePages(size_t length) {
  if (TMapping kept = TakeKeptMapping(length); kept.Data) return kept;
  const size_t padded = length + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<uint8_t*>(raw);
  const auto address = reinterpret_cast<uintptr_t>(start);
  auto* aligned = reinterpret_cast<uint8_t*>((address + kHugePage - 1) / kHugePage * kHugePage);
  if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
  uint8_t* end = aligned + length;
  if (start + padded > end) munmap(end, static_cast<size_t>(start + padded - end));
  madvise(aligned, length, MADV_HUGEPAGE);
  return {aligned, length};
}

void ReleaseMapping(TMapping mapping) {
  {
    TKeptMappings& kept = Kept();
    std::lock_guard lock(kept.Mutex);
    if (kept.Mappings.size() < kKeptMappings) {
      kept.Mappings.push_back(mapping);
      return;
    }
  }
  munmap(mapping.Data, mapping.Length);
}

}  // namespace

std::shared_ptr<TPixelBuffer> TPixelBuffer::Allocate(size_t size) {
  std::shared_ptr<TPixelBuffer> buffer(new TPixelBuffer);
  buffer->size_ = size;
  if (size >= kMappedSize) {
    const TMapping mapping = MapHugePages(RoundToHugePages(size));
    buffer->data_ = mapping.Data;
    buffer->mapped_ = mapping.Length;
  } else {
    buffer->heap_.resize(size);
    buffer->data_ = buffer->heap_.data();
  }
  return buffer;
}

std::shared_ptr<TPixelBuffer> TPixelBuffer::CopyOf(const uint8_t* data, size_t size) {
  std::shared_ptr<TPixelBuffer> buffer = Allocate(size);
  if (size > 0) std::memcpy(buffer->data_, data, size);
  return buffer;
}

std::shared_ptr<TPixelBuffer> TPixelBuffer::Adopt(std::vector<uint8_t> bytes) {
  std::shared_ptr<TPixelBuffer> buffer(new TPixelBuffer);
  buffer->size_ = bytes.size();
  buffer->heap_ = std::move(bytes);
  buffer->data_ = buffer->heap_.data();
  return buffer;
}

TPixelBuffer::~TPixelBuffer() {
  if (mapped_ > 0) ReleaseMapping({data_, mapped_});
}

}  // namespace lumo
