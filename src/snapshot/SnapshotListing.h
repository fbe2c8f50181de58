// A readable listing of a snapshot stream: the header fields, every page head with its
// links, and every record with its operands, offsets in front. Placeholders are shown as
// such («macro 11», «var Total») and bytes that are not printable as \xNN.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace lumo {

// A snapshot that cannot be listed to its end; the message names the error and the
// offset of the record (or header field) where it happened.
class ESnapshotListing : public Exception {
 public:
  ESnapshotListing(const std::string& error, int64_t offset);
  int64_t Offset() const { return offset_; }

 private:
  int64_t offset_;
};

// Writes the listing of the whole stream (from offset 0, pages in stream order). What was
// read before a damage is written first; then ESnapshotListing is raised.
void WriteSnapshotListing(TStream& stream, std::ostream& out);

// A text from the stream made readable: placeholders named, other control bytes escaped.
std::string ListingText(const std::string& text);

}  // namespace lumo
