// The paths big pictures take without extra copies: memory stream writes that run past the
// end, copies between streams in one piece, bitmaps read from their stored form where it
// stands in memory, a bitmap's bytes encoded at once, and JPEG compression straight from the
// bitmap's own rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Streams.h"
#include "platform/TempFiles.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;

// A small picture in which every pixel differs, so that a shifted or mixed row shows.
std::vector<uint8_t> Gradient(int w, int h, uint8_t alpha) {
  std::vector<uint8_t> bgra;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bgra.push_back(static_cast<uint8_t>(x * 9));
      bgra.push_back(static_cast<uint8_t>(y * 13));
      bgra.push_back(static_cast<uint8_t>((x + y) * 5));
      bgra.push_back(alpha);
    }
  }
  return bgra;
}

TEST(BulkPaths, MemoryStreamWritesAcrossTheEnd) {
  struct Case {
    const char* what;
    int64_t position;
    Bytes expected;
  };
  const Case cases[] = {
      {"inside", 1, {1, 7, 8, 4}},
      {"across the end", 3, {1, 2, 3, 7, 8}},
      {"at the end", 4, {1, 2, 3, 4, 7, 8}},
      {"past the end", 6, {1, 2, 3, 4, 0, 0, 7, 8}},
  };
  for (const Case& c : cases) {
    TMemoryStream s(Bytes{1, 2, 3, 4});
    s.SetPosition(c.position);
    const uint8_t data[] = {7, 8};
    EXPECT_EQ(s.Write(data, 2), 2) << c.what;
    EXPECT_EQ(s.Bytes(), c.expected) << c.what;
    EXPECT_EQ(s.Position(), c.position + 2) << c.what;
  }
}

TEST(BulkPaths, CopyFromEveryKindOfStreamIntoEveryOther) {
  Bytes data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::string name = CreateTempFile("LMcopy");
  WriteFileBytes(name, data);
  const Bytes tail(data.begin() + 3, data.end());
  {
    // Memory to memory and file to memory, from an offset into a stream with a head.
    TMemoryStream memory_source(data);
    TFileStream file_source(name, fmOpenRead);
    const std::vector<TStream*> sources{&memory_source, &file_source};
    for (TStream* source : sources) {
      TMemoryStream dest(Bytes{9, 9});
      dest.SetPosition(2);
      source->SetPosition(3);
      EXPECT_EQ(dest.CopyFrom(*source, static_cast<int64_t>(tail.size())),
                static_cast<int64_t>(tail.size()));
      EXPECT_EQ(source->Position(), static_cast<int64_t>(data.size()));
      EXPECT_EQ(dest.Position(), static_cast<int64_t>(tail.size() + 2));
      EXPECT_EQ(Bytes(dest.Bytes().begin() + 2, dest.Bytes().end()), tail);
      // A source that ends early raises the read error and leaves the copy as it was.
      source->SetPosition(static_cast<int64_t>(data.size()) - 10);
      dest.SetPosition(1);
      EXPECT_THROW(dest.CopyFrom(*source, 11), EReadError);
      EXPECT_EQ(dest.Size(), static_cast<int64_t>(tail.size() + 2));
    }
  }
  {
    // Memory to file, and all of a stream when the count is 0.
    TMemoryStream source(data);
    source.SetPosition(5);
    TFileStream file(name, fmCreate);
    EXPECT_EQ(file.CopyFrom(source, 0), static_cast<int64_t>(data.size()));
  }
  EXPECT_EQ(ReadFileBytes(name), data);
  unlink(name.c_str());
}

TEST(BulkPaths, StoredBitmapsReadInPlaceAndFromFiles) {
  TBitmap first, second;
  first.SetPixels(5, 3, Gradient(5, 3, 255), TPixelFormat::pf24bit);
  second.SetPixels(2, 2, Gradient(2, 2, 255), TPixelFormat::pf24bit);
  TMemoryStream stored;
  first.WriteData(stored);
  second.WriteData(stored);
  stored.WriteValue<uint8_t>(0x5A);

  // Two stored forms one after the other: each read ends exactly where the next begins.
  stored.SetPosition(0);
  TBitmap a, b;
  a.ReadData(stored);
  b.ReadData(stored);
  EXPECT_EQ(stored.ReadValue<uint8_t>(), 0x5A);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(a.Pixel(x, y), first.Pixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(b.Pixel(1, 1), second.Pixel(1, 1));

  // The same bytes from a file stream give the same picture.
  const std::string name = CreateTempFile("LMbulk");
  WriteFileBytes(name, stored.Bytes());
  TBitmap c;
  {
    TFileStream in(name, fmOpenRead);
    c.ReadData(in);
  }
  unlink(name.c_str());
  EXPECT_EQ(c.SaveToBytes(), a.SaveToBytes());

  // A damaged size leaves the bitmap as it was.
  TMemoryStream bad(
      Bytes{20, 0, 0, 0, 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_THROW(a.ReadData(bad), EInvalidGraphic);
  EXPECT_EQ(a.Width(), 5);
}

TEST(BulkPaths, BitmapBytesAreItsFileForm) {
  TBitmap bitmap;
  bitmap.SetPixels(3, 2, Gradient(3, 2, 255), TPixelFormat::pf24bit);
  TMemoryStream file_form;
  bitmap.SaveToStream(file_form);
  EXPECT_EQ(bitmap.SaveToBytes(), file_form.Bytes());
  EXPECT_TRUE(TBitmap().SaveToBytes().empty());
}

TEST(BulkPaths, JpegOfOpaqueRowsMatchesTheRgbPath) {
  // An opaque bitmap is compressed from its own rows, one with alpha through RGB samples
  // laid on white: with every alpha at 255 both must give the same file.
  TBitmap opaque, with_alpha;
  opaque.SetPixels(19, 11, Gradient(19, 11, 255), TPixelFormat::pf24bit);
  with_alpha.SetPixels(19, 11, Gradient(19, 11, 255), TPixelFormat::pf32bit, {}, true);
  ASSERT_FALSE(opaque.HasAlpha());
  ASSERT_TRUE(with_alpha.HasAlpha());
  EXPECT_EQ(JpegCompress(opaque, 90), JpegCompress(with_alpha, 90));

  // Transparent pixels still come out white.
  TBitmap clear;
  clear.SetPixels(8, 8, Gradient(8, 8, 0), TPixelFormat::pf32bit, {}, true);
  const Bytes jpeg = JpegCompress(clear, 95);
  TBitmap back;
  JpegDecode(jpeg.data(), jpeg.size(), back);
  EXPECT_GE(GetRValue(back.Pixel(4, 4)), 250);
  EXPECT_GE(GetBValue(back.Pixel(4, 4)), 250);
}

}  // namespace
}  // namespace lumo
