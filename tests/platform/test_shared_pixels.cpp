// Shared pixels: copies of a bitmap share its buffer until one of them changes it, big
// buffers taken again start as their owner fills them, pictures handed over on a picture
// shelf, and files read through a mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Streams.h"
#include "platform/TempFiles.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;

// Every pixel differs, so that a pixel taken from the wrong place shows.
std::unique_ptr<TBitmap> Gradient(int w, int h) {
  Bytes bgra;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bgra.push_back(static_cast<uint8_t>(x * 9));
      bgra.push_back(static_cast<uint8_t>(y * 13));
      bgra.push_back(static_cast<uint8_t>((x + y) * 5));
      bgra.push_back(255);
    }
  }
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixels(w, h, std::move(bgra));
  return bitmap;
}

TEST(SharedPixels, AChangeReachesOnlyTheBitmapItIsMadeOn) {
  struct Case {
    const char* what;
    std::function<void(TBitmap&)> change;
  };
  const Case cases[] = {
      {"SetPixel", [](TBitmap& b) { b.SetPixel(1, 1, clRed); }},
      {"ScanLine", [](TBitmap& b) { b.ScanLine(2)[4] ^= 0xFF; }},
      {"Fill", [](TBitmap& b) { b.Fill(clLime); }},
      {"SetPixelFormat", [](TBitmap& b) { b.SetPixelFormat(TPixelFormat::pf15bit); }},
      {"SetSize", [](TBitmap& b) { b.SetSize(3, 2); }},
      {"StretchDraw", [](TBitmap& b) { b.StretchDraw(*Gradient(2, 2)); }},
  };
  for (const Case& c : cases) {
    const auto source = Gradient(7, 5);
    const TBitmap& original = *source;
    const Bytes before = original.SaveToBytes();
    TBitmap first, second;
    first.Assign(&original);
    second.Assign(&first);
    ASSERT_TRUE(first.SharesPictureWith(original)) << c.what;
    ASSERT_TRUE(second.SharesPictureWith(original)) << c.what;

    c.change(second);
    EXPECT_NE(second.SaveToBytes(), before) << c.what;
    EXPECT_EQ(first.SaveToBytes(), before) << c.what;
    EXPECT_EQ(original.SaveToBytes(), before) << c.what;
    EXPECT_FALSE(second.SharesPictureWith(first)) << c.what;
    // The two left still share.
    EXPECT_TRUE(first.SharesPictureWith(original)) << c.what;
  }
}

TEST(SharedPixels, ReadersShareAndCopiesOfEqualSizeAreNotCopied) {
  const auto source = Gradient(4, 3);
  const TBitmap& original = *source;
  TBitmap stretched(4, 3);
  stretched.StretchDraw(original);
  EXPECT_TRUE(stretched.SharesPictureWith(original));
  // Reading rows, pixels and compressing them leaves the buffer shared.
  const TBitmap& reader = stretched;
  EXPECT_EQ(reader.ScanLine(1)[0], original.ScanLine(1)[0]);
  JpegCompress(reader, 90);
  EXPECT_TRUE(reader.SharesPictureWith(original));
  // A bitmap with its own buffer writes in place.
  const auto own = Gradient(4, 3);
  const auto* buffer = own->SharedPixels().get();
  own->SetPixel(0, 0, clBlue);
  EXPECT_EQ(own->SharedPixels().get(), buffer);
}

// Buffers of this size come from mappings that are kept and given out again when freed.
TEST(SharedPixels, ABigBufferTakenAgainStartsAsItsNewOwnerFillsIt) {
  const int w = 1200;
  const int h = 1000;
  ASSERT_GE(size_t{4} * w * h, TPixelBuffer::kMappedSize);
  for (int round = 0; round < 3; ++round) {
    TBitmap dirty(w, h);
    dirty.Fill(clBlack);
  }
  TBitmap fresh(w, h);
  int not_white = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = fresh.ScanLine(y);
    for (int i = 0; i < w * 4; ++i) not_white += row[i] != 0xFF;
  }
  EXPECT_EQ(not_white, 0);

  // A big picture decoded into a buffer taken again holds the file's pixels.
  const Bytes bmp = Gradient(w, h)->SaveToBytes();
  {
    TBitmap dirty(w, h);
    dirty.Fill(clBlack);
  }
  TBitmap decoded;
  decoded.LoadFromBytes(bmp);
  EXPECT_EQ(decoded.SaveToBytes(), bmp);
}

TEST(SharedPixels, AShelfCarriesBitmapsByReference) {
  const auto source = Gradient(5, 4);
  const TBitmap& original = *source;
  TMemoryStream stream;
  stream.SetPictureShelf(std::make_shared<TPictureShelf>());
  original.WriteData(stream);
  original.WriteData(stream);
  // Two places of the same picture: one entry, four bytes each.
  EXPECT_EQ(stream.Size(), 8);
  EXPECT_EQ(stream.PictureShelf()->Count(), 1);
  stream.SetPosition(0);
  TBitmap first, second;
  first.ReadData(stream);
  second.ReadData(stream);
  EXPECT_TRUE(first.SharesPictureWith(original));
  EXPECT_TRUE(second.SharesPictureWith(original));

  // An empty bitmap keeps its stored form; a picture in another format is a place of its own.
  TBitmap paletted;
  paletted.Assign(&original);
  paletted.SetPixelFormat(TPixelFormat::pf8bit);
  paletted.WriteData(stream);
  EXPECT_EQ(stream.PictureShelf()->Count(), 2);
  TBitmap().WriteData(stream);
  EXPECT_EQ(stream.PictureShelf()->Count(), 2);
}

TEST(SharedPixels, AShelfReferenceIsRefusedWhereNoShelfIsAndOutsideTheShelf) {
  TMemoryStream with_shelf;
  with_shelf.SetPictureShelf(std::make_shared<TPictureShelf>());
  Gradient(2, 2)->WriteData(with_shelf);

  // The same bytes in a stream without a shelf, as in a file.
  TMemoryStream without(with_shelf.Bytes());
  const auto kept = Gradient(3, 3);
  TBitmap& bitmap = *kept;
  try {
    bitmap.ReadData(without);
    FAIL() << "a shelf reference read without a shelf";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("Bitmap image is not valid"), std::string::npos);
  }
  EXPECT_EQ(bitmap.Width(), 3);

  TMemoryStream outside;
  outside.SetPictureShelf(std::make_shared<TPictureShelf>());
  outside.WriteValue<int32_t>(TPictureShelf::StoredSizeOf(4));
  outside.SetPosition(0);
  EXPECT_THROW(bitmap.ReadData(outside), EInvalidGraphic);
  EXPECT_EQ(bitmap.Width(), 3);
}

TEST(SharedPixels, AFileViewHoldsTheFileBytes) {
  const std::string name = CreateTempFile("LMview");
  const Bytes bytes = Gradient(9, 7)->SaveToBytes();
  WriteFileBytes(name, bytes);
  {
    const TFileView view(name);
    ASSERT_EQ(view.Size(), bytes.size());
    EXPECT_EQ(Bytes(view.Data(), view.Data() + view.Size()), bytes);
    TBitmap loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.SaveToBytes(), bytes);
  }
  WriteFileBytes(name, {});
  EXPECT_EQ(TFileView(name).Size(), 0u);
  EXPECT_THROW(TBitmap().LoadFromFile(name), EInvalidGraphic);
  unlink(name.c_str());
  EXPECT_THROW(TFileView{name}, EFOpenError);
}

}  // namespace
}  // namespace lumo
