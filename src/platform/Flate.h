// Flate (zlib format) compression of byte blocks, as offered to PDF streams and used by
// compressed blocks of stored data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"

namespace lumo {

LUMO_DECLARE_EXCEPTION(EZlibError, Exception);
LUMO_DECLARE_EXCEPTION(ECompressionError, EZlibError);
LUMO_DECLARE_EXCEPTION(EDecompressionError, EZlibError);

// Largest output FlateDecompress produces unless told otherwise.
inline constexpr size_t kDefaultMaxInflatedSize = size_t{256} << 20;

// level: 0 (store) to 9 (best), -1 zlib's default.
std::vector<uint8_t> FlateCompress(const uint8_t* data, size_t size, int level = -1);
inline std::vector<uint8_t> FlateCompress(const std::vector<uint8_t>& data, int level = -1) {
  return FlateCompress(data.data(), data.size(), level);
}

// Inflates one zlib stream (bytes after its end are ignored). Damaged or truncated data,
// or output beyond max_size, raises EDecompressionError.
std::vector<uint8_t> FlateDecompress(const uint8_t* data, size_t size,
                                     size_t max_size = kDefaultMaxInflatedSize);
inline std::vector<uint8_t> FlateDecompress(const std::vector<uint8_t>& data,
                                            size_t max_size = kDefaultMaxInflatedSize) {
  return FlateDecompress(data.data(), data.size(), max_size);
}

}  // namespace lumo
