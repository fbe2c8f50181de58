// Fuzz target: arbitrary bytes loaded as a picture (BMP, PNG, JPEG, metafile, icon chosen
// by content), through each graphic class directly and through the stored form of a
// picture. A bitmap that loads is written as BMP and read back.
#include <cstddef>
#include <cstdint>

#include "platform/Bitmap.h"
#include "platform/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumo;
  // Keep every decoded picture small enough for the fuzzer's memory limit.
  SetMaxBitmapPixels(int64_t{1} << 22);
  try {
    TPicture picture;
    picture.LoadFromBytes(data, size);
    if (auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic())) {
      TBitmap back;
      back.LoadFromBytes(bitmap->SaveToBytes());
      if (back.Width() != bitmap->Width() || back.Height() != bitmap->Height()) __builtin_trap();
    } else if (auto* icon = dynamic_cast<TIcon*>(picture.Graphic())) {
      TBitmap shown;
      icon->ToBitmap(shown);
    }
  } catch (const Exception&) {
  }
  for (TGraphic* graphic :
       {static_cast<TGraphic*>(new TBitmap), static_cast<TGraphic*>(new TMetafile),
        static_cast<TGraphic*>(new TIcon)}) {
    try {
      graphic->LoadFromBytes(data, size);
    } catch (const Exception&) {
    }
    delete graphic;
  }
  try {
    TMemoryStream stored(std::vector<uint8_t>(data, data + size));
    TPicture picture;
    picture.ReadData(stored);
  } catch (const Exception&) {
  }
  return 0;
}
