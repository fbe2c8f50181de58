// Tests of the compression codecs: JPEG (baseline compression at a quality, decoding into
// a bitmap, damaged files) and Flate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Flate.h"
#include "platform/Jpeg.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;

// A picture with four flat quadrants, which JPEG keeps close to the original.
void Quadrants(TBitmap& b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      b.SetPixel(x, y, right ? (bottom ? clBlue : clRed) : (bottom ? clLime : clWhite));
    }
  }
}

int Distance(TColor a, TColor b) {
  return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
         std::abs(GetBValue(a) - GetBValue(b));
}

// The start-of-frame marker of a JPEG stream, or 0.
int FrameMarker(const Bytes& jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xCF && jpeg[i + 1] != 0xC4 &&
        jpeg[i + 1] != 0xC8 && jpeg[i + 1] != 0xCC) {
      return jpeg[i + 1];
    }
  }
  return 0;
}

TEST(Jpeg, BaselineRoundTripKeepsSizeAndColours) {
  TBitmap source;
  Quadrants(source, 32, 16);
  const Bytes jpeg = JpegCompress(source, 90);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(FrameMarker(jpeg), 0xC0);  // baseline DCT
  TBitmap back;
  back.LoadFromBytes(jpeg);  // recognised by its signature
  ASSERT_EQ(back.Width(), 32);
  ASSERT_EQ(back.Height(), 16);
  EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf24bit);
  for (auto [x, y] : {std::pair{3, 3}, {28, 3}, {3, 12}, {28, 12}}) {
    EXPECT_LT(Distance(back.Pixel(x, y), source.Pixel(x, y)), 24) << x << "," << y;
  }
}

TEST(Jpeg, QualityChangesTheSizeAndIsClamped) {
  TBitmap noise(64, 64);
  uint32_t seed = 1;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      seed = seed * 1103515245 + 12345;
      noise.SetPixel(x, y, static_cast<TColor>(seed >> 8) & 0xFFFFFF);
    }
  }
  const size_t low = JpegCompress(noise, 10).size();
  const size_t high = JpegCompress(noise, 100).size();
  EXPECT_LT(low * 2, high);
  EXPECT_EQ(JpegCompress(noise, 0), JpegCompress(noise, 1));
  EXPECT_EQ(JpegCompress(noise, 250), JpegCompress(noise, 100));
}

TEST(Jpeg, TransparentPixelsBecomeWhite) {
  TBitmap b;
  b.SetPixels(8, 8, Bytes(8 * 8 * 4, 0), TPixelFormat::pf32bit, {}, true);
  TBitmap back;
  JpegDecode(JpegCompress(b).data(), JpegCompress(b).size(), back);
  EXPECT_LT(Distance(back.Pixel(4, 4), clWhite), 6);
}

TEST(Jpeg, EmptyBitmapCannotBeCompressed) {
  TBitmap empty;
  EXPECT_THROW(JpegCompress(empty), EJPEG);
}

TEST(Jpeg, DamagedFilesRaiseAndKeepThePicture) {
  TBitmap source;
  Quadrants(source, 16, 16);
  const Bytes good = JpegCompress(source);
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  Bytes no_frame = {0xFF, 0xD8, 0xFF, 0xD9};
  Bytes lossless = good;     // a lossless frame, a process the decoder does not have
  Bytes huge = good;         // the frame header claims 30000 x 30000
  Bytes implausible = good;  // 5000 x 5000 is within the limits but not in these bytes
  for (size_t i = 2; i + 8 < good.size(); ++i) {
    if (good[i] == 0xFF && good[i + 1] == 0xC0) {
      lossless[i + 1] = 0xC3;
      huge[i + 5] = 0x75, huge[i + 6] = 0x30, huge[i + 7] = 0x75, huge[i + 8] = 0x30;
      implausible[i + 5] = 0x13, implausible[i + 6] = 0x88;
      implausible[i + 7] = 0x13, implausible[i + 8] = 0x88;
      break;
    }
  }
  for (const Bytes& file : {truncated, no_frame, lossless, huge, implausible}) {
    TBitmap b(1, 1);
    try {
      b.LoadFromBytes(file);
      ADD_FAILURE() << "no exception";
    } catch (const EJPEG& e) {
      EXPECT_EQ(std::string(e.what()).rfind("JPEG image is not valid: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(b.Width(), 1);
  }
}

TEST(Flate, RoundTripAndLevels) {
  Bytes data;
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<uint8_t>(i % 7));
  const Bytes packed = FlateCompress(data);
  EXPECT_LT(packed.size(), data.size() / 10);
  EXPECT_EQ(packed[0], 0x78);  // zlib header
  EXPECT_EQ(FlateDecompress(packed), data);
  EXPECT_EQ(FlateDecompress(FlateCompress(data, 0)), data);
  EXPECT_EQ(FlateDecompress(FlateCompress(Bytes{})), Bytes{});
  EXPECT_THROW(FlateCompress(data, 12), ECompressionError);
}

TEST(Flate, DamagedTruncatedAndOversizedDataRaise) {
  Bytes data(100000, 'a');
  const Bytes packed = FlateCompress(data);
  Bytes truncated(packed.begin(), packed.end() - 6);
  Bytes damaged = packed;
  damaged[0] = 0x12;
  for (const Bytes& bad : {truncated, damaged, Bytes{}}) {
    EXPECT_THROW(FlateDecompress(bad), EDecompressionError);
  }
  try {
    FlateDecompress(packed, 1000);
    ADD_FAILURE();
  } catch (const EDecompressionError& e) {
    EXPECT_NE(std::string(e.what()).find("beyond 1000 bytes"), std::string::npos);
  }
  EXPECT_EQ(FlateDecompress(packed, data.size()), data);
}

}  // namespace
}  // namespace lumo
