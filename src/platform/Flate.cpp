// Flate compression and decompression with zlib.
#include "platform/Flate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace lumo {

std::vector<uint8_t> FlateCompress(const uint8_t* data, size_t size, int level) {
  if (level < -1 || level > 9) {
    throw ECompressionError("Flate compression level " + std::to_string(level) +
                            " is not between -1 and 9");
  }
  if (size > UINT32_MAX)
    throw ECompressionError("Flate block of " + std::to_string(size) + " bytes is too large");
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw ECompressionError("Flate compression failed to start");
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw ECompressionError("Flate compression failed");
  out.resize(produced);
  return out;
}

std::vector<uint8_t> FlateDecompress(const uint8_t* data, size_t size, size_t max_size) {
  if (size > UINT32_MAX)
    throw EDecompressionError("Flate block of " + std::to_string(size) + " bytes is too large");
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EDecompressionError("Flate decompression failed to start");
  std::vector<uint8_t> out;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  std::string error;
  // One byte beyond the limit tells a stream that is too long from one that just fits.
  const size_t cap = max_size == SIZE_MAX ? max_size : max_size + 1;
  while (rc != Z_STREAM_END) {
    if (out.size() >= cap) break;
    const size_t old = out.size();
    const size_t grow = std::min({cap - old, std::max<size_t>(old, 16384), size_t{UINT32_MAX}});
    out.resize(old + grow);
    z.next_out = out.data() + old;
    z.avail_out = static_cast<uInt>(grow);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(old + (grow - z.avail_out));
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
      error = std::string("Flate data is not valid: ") + (z.msg ? z.msg : "damaged stream");
      break;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      error = "Flate data ends early";
      break;
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      error = "Flate data ends early";
      break;
    }
  }
  inflateEnd(&z);
  if (error.empty() && out.size() > max_size) {
    error = "Flate data expands beyond " + std::to_string(max_size) + " bytes";
  }
  if (!error.empty()) throw EDecompressionError(error);
  return out;
}

}  // namespace lumo
