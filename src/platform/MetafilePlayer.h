// The metafile player: draws an enhanced metafile (EMF) or a Windows metafile (WMF,
// placeable or plain) onto a bitmap through a Cairo image surface, the way the platform's
// graphics interface plays a metafile into a rectangle of a device.
//
// The picture's frame (EMF) or bounding box (WMF) is stretched over the whole bitmap; the
// bitmap's pixels are the background. Damaged input never throws: a record whose size or
// counts do not fit its bytes stops the playing with a warning, and what was drawn until
// then stays. Unknown records, and EMF+ records inside comments, are skipped.
//
// Playing is bounded: a picture plays at most kMaxMetafileRecords records (nested pictures
// included), nests at most kMaxMetafileNesting pictures deep, and every buffer it builds
// (points, bitmaps, brush patterns) is limited by the bytes present and the picture limits
// of TBitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

class TBitmap;
class TMetafile;

inline constexpr int64_t kMaxMetafileRecords = 1'000'000;
inline constexpr int kMaxMetafileNesting = 4;

struct TMetafilePlayback {
  int64_t Records = 0;                // records played, nested pictures included
  std::vector<std::string> Warnings;  // why playing stopped early, what was left out
};

// Plays the metafile over the whole bitmap. An empty metafile or bitmap draws nothing.
TMetafilePlayback PlayMetafile(const TMetafile& metafile, TBitmap& target);
// The same for the bytes of a metafile file (EMF, placeable WMF or plain WMF).
TMetafilePlayback PlayMetafileBytes(const uint8_t* data, size_t size, TBitmap& target);

// Plays the metafile onto the bitmap and shows each warning through the application's
// message hook, naming the picture's kind and size.
void StretchDrawMetafile(const TMetafile& metafile, TBitmap& target);

}  // namespace lumo
