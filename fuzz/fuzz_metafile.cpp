// Fuzz target: arbitrary bytes played as a metafile (EMF when the header says so, else a
// placeable or plain WMF) onto a small bitmap, directly and through TMetafile as the PDF
// renderer receives it.
#include <cstddef>
#include <cstdint>

#include "platform/Bitmap.h"
#include "platform/MetafilePlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumo;
  // Bitmaps inside the records stay small enough for the fuzzer's memory limit.
  SetMaxBitmapPixels(int64_t{1} << 20);
  TBitmap target(96, 64);
  PlayMetafileBytes(data, size, target);
  try {
    TMetafile metafile;
    metafile.LoadFromBytes(data, size);
    TBitmap page(40, 30);
    PlayMetafile(metafile, page);
  } catch (const Exception&) {
  }
  return 0;
}
