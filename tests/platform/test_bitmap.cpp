// Tests of TBitmap's BMP reader and writer (every header generation, depth and
// compression, damaged input), PNG loading, TMetafile, TIcon and TPicture.
#include <gtest/gtest.h>
#include <png.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Picture.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Packs top-down rows of values into the bottom-up (or top-down) padded rows of a BMP.
Bytes PackRows(const std::vector<std::vector<uint32_t>>& rows, int bits, bool top_down) {
  Bytes out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[top_down ? i : rows.size() - 1 - i];
    Bytes packed;
    int bit = 0;
    for (uint32_t v : row) {
      if (bits < 8) {
        if (bit % 8 == 0) packed.push_back(0);
        packed.back() |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        bit += bits;
      } else {
        for (int k = 0; k < bits / 8; ++k) packed.push_back(static_cast<uint8_t>(v >> (8 * k)));
      }
    }
    while (packed.size() % 4) packed.push_back(0);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// A BMP file assembled field by field, so that every header variant and every damage can
// be expressed.
struct BmpSpec {
  uint32_t header_size = 40;
  int32_t width = 3;
  int32_t height = 2;
  uint16_t planes = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colors_used = 0;
  std::vector<TColor> palette;
  std::vector<uint32_t> masks;  // after a 40-byte header, or inside a longer one
  Bytes pixels;
  uint32_t gap = 0;        // bytes between colour table and pixels
  int64_t off_bits = -1;   // -1: computed
  size_t truncate_to = 0;  // 0: whole file

  Bytes Build() const {
    Bytes info;
    Put32(info, header_size);
    if (header_size == 12) {
      Put16(info, static_cast<uint32_t>(width));
      Put16(info, static_cast<uint32_t>(height));
      Put16(info, planes);
      Put16(info, bits);
    } else {
      Put32(info, static_cast<uint32_t>(width));
      Put32(info, static_cast<uint32_t>(height));
      Put16(info, planes);
      Put16(info, bits);
      Put32(info, compression);
      Put32(info, static_cast<uint32_t>(pixels.size()));
      Put32(info, 3780);
      Put32(info, 3780);
      Put32(info, colors_used);
      Put32(info, 0);
      size_t m = 0;
      while (info.size() < header_size) {
        Put32(info, header_size > 40 && m < masks.size() ? masks[m] : 0);
        ++m;
      }
      info.resize(header_size);
      if (header_size == 40) {
        for (uint32_t mask : masks) Put32(info, mask);
      }
    }
    for (TColor c : palette) {
      info.push_back(GetBValue(c));
      info.push_back(GetGValue(c));
      info.push_back(GetRValue(c));
      if (header_size != 12) info.push_back(0);
    }
    info.resize(info.size() + gap, 0xEE);
    Bytes file{'B', 'M'};
    const auto offset = static_cast<uint32_t>(off_bits >= 0 ? off_bits : 14 + info.size());
    Put32(file, static_cast<uint32_t>(14 + info.size() + pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    if (truncate_to) file.resize(truncate_to);
    return file;
  }
};

const std::vector<TColor> kPalette = {clBlack, clWhite, clRed, clLime, clBlue, clYellow};
// The 3 x 2 test picture, top-down, as palette indices and as colours.
const std::vector<std::vector<uint32_t>> kIndices = {{2, 3, 4}, {1, 0, 5}};
const std::vector<std::vector<TColor>> kColors = {{clRed, clLime, clBlue},
                                                  {clWhite, clBlack, clYellow}};

// The colours as 0x00RRGGBB values, which a little-endian 24/32-bit pixel stores as B, G, R.
std::vector<std::vector<uint32_t>> Values(uint32_t (*encode)(TColor)) {
  std::vector<std::vector<uint32_t>> rows;
  for (const auto& row : kColors) {
    rows.emplace_back();
    for (TColor c : row) rows.back().push_back(encode(c));
  }
  return rows;
}
uint32_t Xrgb(TColor c) {
  return GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
}
uint32_t Rgb555(TColor c) {
  return (GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | GetBValue(c) >> 3;
}
uint32_t Rgb565(TColor c) {
  return (GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 | GetBValue(c) >> 3;
}
// Red in the low byte: an unusual bit-field order.
uint32_t Xbgr(TColor c) {
  return static_cast<uint32_t>(c) | 0xAB000000u;
}

void ExpectPicture(const TBitmap& b, const std::vector<std::vector<TColor>>& expected) {
  ASSERT_EQ(b.Height(), static_cast<int>(expected.size()));
  ASSERT_EQ(b.Width(), static_cast<int>(expected[0].size()));
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      EXPECT_EQ(b.Pixel(x, y), expected[y][x]) << "pixel " << x << "," << y;
    }
  }
}

struct ReadCase {
  const char* name;
  BmpSpec spec;
  TPixelFormat format;
  std::vector<std::vector<TColor>> expected = kColors;
};

std::vector<ReadCase> ReadCases() {
  std::vector<ReadCase> cases;
  auto indexed = [](const char* name, uint32_t header, uint16_t bits, TPixelFormat format) {
    BmpSpec s;
    s.header_size = header;
    s.bits = bits;
    s.palette = kPalette;
    s.palette.resize(size_t{1} << bits, clGray);
    s.pixels = PackRows(kIndices, bits, false);
    return ReadCase{name, s, format};
  };
  cases.push_back(indexed("4-bit", 40, 4, TPixelFormat::pf4bit));
  cases.push_back(indexed("8-bit", 40, 8, TPixelFormat::pf8bit));
  cases.push_back(indexed("8-bit OS/2 core header", 12, 8, TPixelFormat::pf8bit));
  cases.push_back(indexed("8-bit OS/2 2.x header", 64, 8, TPixelFormat::pf8bit));
  {
    ReadCase c = indexed("8-bit short colour table", 40, 8, TPixelFormat::pf8bit);
    c.spec.palette = kPalette;
    c.spec.colors_used = 6;
    cases.push_back(c);
  }
  {
    ReadCase c = indexed("8-bit with gap before the pixels", 40, 8, TPixelFormat::pf8bit);
    c.spec.gap = 10;
    cases.push_back(c);
  }
  {
    BmpSpec s;
    s.bits = 1;
    s.palette = {clNavy, clOlive};
    s.pixels = PackRows({{1, 0, 1}, {0, 1, 1}}, 1, false);
    cases.push_back({"1-bit",
                     s,
                     TPixelFormat::pf1bit,
                     {{clOlive, clNavy, clOlive}, {clNavy, clOlive, clOlive}}});
  }
  auto direct = [](const char* name, uint32_t header, uint16_t bits, uint32_t (*encode)(TColor),
                   TPixelFormat format) {
    BmpSpec s;
    s.header_size = header;
    s.bits = bits;
    s.pixels = PackRows(Values(encode), bits, false);
    return ReadCase{name, s, format};
  };
  cases.push_back(direct("24-bit", 40, 24, Xrgb, TPixelFormat::pf24bit));
  cases.push_back(direct("24-bit OS/2 core header", 12, 24, Xrgb, TPixelFormat::pf24bit));
  cases.push_back(direct("24-bit V4 header", 108, 24, Xrgb, TPixelFormat::pf24bit));
  cases.push_back(direct(
      "32-bit, fourth byte ignored", 40, 32, [](TColor c) { return Xrgb(c) | 0x5A000000u; },
      TPixelFormat::pf32bit));
  cases.push_back(direct("16-bit 5-5-5", 40, 16, Rgb555, TPixelFormat::pf15bit));
  {
    ReadCase c = direct("24-bit top-down", 40, 24, Xrgb, TPixelFormat::pf24bit);
    c.spec.height = -2;
    c.spec.pixels = PackRows(Values(Xrgb), 24, true);
    cases.push_back(c);
  }
  {
    ReadCase c = direct("16-bit 5-6-5 bit fields", 40, 16, Rgb565, TPixelFormat::pf16bit);
    c.spec.compression = 3;
    c.spec.masks = {0xF800, 0x07E0, 0x001F};
    cases.push_back(c);
  }
  {
    ReadCase c = direct("32-bit bit fields, red low", 40, 32, Xbgr, TPixelFormat::pf32bit);
    c.spec.compression = 3;
    c.spec.masks = {0x0000FF, 0x00FF00, 0xFF0000};
    cases.push_back(c);
  }
  {
    ReadCase c = direct("32-bit V3 header bit fields", 56, 32, Xbgr, TPixelFormat::pf32bit);
    c.spec.compression = 3;
    c.spec.masks = {0x0000FF, 0x00FF00, 0xFF0000, 0};
    cases.push_back(c);
  }
  {
    // V5 header with an alpha mask that is zero everywhere: the picture is opaque.
    ReadCase c = direct("32-bit V5 unused alpha", 124, 32, Xrgb, TPixelFormat::pf32bit);
    c.spec.compression = 3;
    c.spec.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000};
    cases.push_back(c);
  }
  {
    // RLE8: a run, an absolute run with padding, end of line, a delta, end of bitmap.
    BmpSpec s;
    s.bits = 8;
    s.compression = 1;
    s.width = 4;
    s.height = 3;
    s.palette = kPalette;
    s.palette.resize(256, clGray);
    // Bottom row first: 2 x red, then absolute lime, blue, yellow ... (3 pixels, padded).
    s.pixels = {2, 2, 0, 3, 3, 4, 5, 0, 0, 0,
                // row 1: delta right by 2 and up by 1 -> continue at (2, row 2)
                0, 2, 2, 1,
                // row 2 (top): two white pixels from x = 2, then end of bitmap
                2, 1, 0, 1};
    cases.push_back({"RLE8",
                     s,
                     TPixelFormat::pf8bit,
                     {{clBlack, clBlack, clWhite, clWhite},
                      {clBlack, clBlack, clBlack, clBlack},
                      {clRed, clRed, clLime, clBlue}}});
  }
  {
    BmpSpec s;
    s.bits = 4;
    s.compression = 2;
    s.width = 5;
    s.height = 2;
    s.palette = kPalette;
    s.palette.resize(16, clGray);
    // Bottom row: run of 5 alternating red/lime; top row: absolute 3 pixels blue, yellow,
    // white, then end of line, end of bitmap.
    s.pixels = {5, 0x23, 0, 0, 0, 3, 0x45, 0x10, 0, 0, 0, 1};
    cases.push_back(
        {"RLE4",
         s,
         TPixelFormat::pf4bit,
         {{clBlue, clYellow, clWhite, clBlack, clBlack}, {clRed, clLime, clRed, clLime, clRed}}});
  }
  return cases;
}

TEST(BitmapRead, EveryVariantGivesItsPixels) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    ASSERT_NO_THROW(b.LoadFromBytes(c.spec.Build()));
    ExpectPicture(b, c.expected);
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_FALSE(b.HasAlpha());
  }
}

TEST(BitmapRead, AlphaMaskOfV5HeaderGivesTransparency) {
  BmpSpec s;
  s.header_size = 124;
  s.bits = 32;
  s.compression = 3;
  s.width = 2;
  s.height = 1;
  s.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000};
  s.pixels = PackRows({{0x80FF0000u, 0xFF0000FFu}}, 32, false);
  TBitmap b;
  b.LoadFromBytes(s.Build());
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.ScanLine(0)[3], 0x80);
  EXPECT_EQ(b.ScanLine(0)[7], 0xFF);
  // Half-transparent red blends onto white for RGB output.
  const Bytes rgb = b.RGBPixels();
  EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), (Bytes{255, 127, 127}));
  EXPECT_EQ(Bytes(rgb.begin() + 3, rgb.end()), (Bytes{0, 0, 255}));
}

struct BadCase {
  const char* name;
  Bytes file;
  const char* message_part;
};

std::vector<BadCase> BadCases() {
  std::vector<BadCase> cases;
  auto spec = [] {
    BmpSpec s;
    s.pixels = PackRows(Values(Xrgb), 24, false);
    return s;
  };
  auto add = [&](const char* name, BmpSpec s, const char* part) {
    cases.push_back({name, s.Build(), part});
  };
  cases.push_back({"not a bitmap", Bytes(40, 'x'), "does not start with \"BM\""});
  cases.push_back({"too short", Bytes{'B', 'M', 1, 2}, "too short"});
  {
    BmpSpec s = spec();
    s.planes = 3;
    add("three planes", s, "3 planes");
  }
  {
    BmpSpec s = spec();
    s.header_size = 200;
    add("unknown header size", s, "information header");
  }
  {
    BmpSpec s = spec();
    s.width = 0;
    add("zero width", s, "width 0 is not positive");
  }
  {
    BmpSpec s = spec();
    s.width = -3;
    add("negative width", s, "not positive");
  }
  {
    BmpSpec s = spec();
    s.height = 0;
    add("zero height", s, "height is 0");
  }
  {
    BmpSpec s = spec();
    s.height = INT32_MIN;
    add("smallest height", s, "height is out of range");
  }
  {
    BmpSpec s = spec();
    s.width = 0x7FFFFFFF;
    s.height = 0x7FFFFFFF;
    add("width times height overflows", s, "exceeds the limit");
  }
  {
    BmpSpec s = spec();
    s.width = kMaxBitmapDimension + 1;
    s.height = 1;
    add("too wide", s, "exceeds the limit");
  }
  {
    BmpSpec s = spec();
    s.width = 10000;
    s.height = 10000;
    add("large picture without its data", s, "ends early");
  }
  {
    BmpSpec s = spec();
    s.bits = 7;
    add("7 bits", s, "7 bits per pixel");
  }
  {
    BmpSpec s = spec();
    s.compression = 1;
    add("RLE8 at 24 bits", s, "RLE8 compression needs 8 bits");
  }
  {
    BmpSpec s = spec();
    s.compression = 9;
    add("unknown compression", s, "compression method 9");
  }
  {
    BmpSpec s = spec();
    s.truncate_to = 14 + 40 + 10;
    add("truncated pixel array", s, "ends early: 10 of 21 bytes");
  }
  {
    BmpSpec s = spec();
    s.off_bits = 5000;
    add("pixel offset beyond the end", s, "beyond the end");
  }
  {
    BmpSpec s = spec();
    s.off_bits = 20;
    add("pixel offset inside the header", s, "inside the header");
  }
  {
    BmpSpec s;
    s.bits = 8;
    s.palette = kPalette;
    s.palette.resize(256);
    s.pixels = PackRows(kIndices, 8, false);
    s.truncate_to = 14 + 40 + 100;
    add("truncated colour table", s, "colour table of 256 entries is cut off");
  }
  {
    BmpSpec s;
    s.bits = 8;
    s.compression = 1;
    s.palette = kPalette;
    s.pixels = {3, 2, 0};  // a run, then a lone byte
    s.colors_used = 6;
    add("truncated RLE data", s, "compressed pixel data ends early");
  }
  {
    BmpSpec s;
    s.bits = 8;
    s.compression = 1;
    s.width = 10000;
    s.height = 10000;
    s.palette = kPalette;
    s.colors_used = 6;
    s.pixels = {0, 1};
    add("RLE picture far larger than its data", s, "cannot hold");
  }
  {
    BmpSpec s = spec();
    s.bits = 16;
    s.compression = 3;
    s.truncate_to = 14 + 40 + 4;
    add("bit fields without masks", s, "colour masks are missing");
  }
  return cases;
}

TEST(BitmapRead, DamagedFilesRaiseAndKeepThePicture) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    TBitmap b(1, 1);
    b.SetPixel(0, 0, clRed);
    try {
      b.LoadFromBytes(c.file);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Bitmap image is not valid: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Pixel(0, 0), clRed);
  }
}

TEST(BitmapRead, EmptyStreamIsAnEmptyBitmapButAnEmptyFileIsAnError) {
  TBitmap b(2, 2);
  b.LoadFromBytes(Bytes{});
  EXPECT_TRUE(b.Empty());
  EXPECT_TRUE(b.SaveToBytes().empty());

  const std::string path = std::string(testing::TempDir()) + "/h3_empty.bmp";
  WriteFileBytes(path, {});
  b.SetSize(1, 1);
  try {
    b.LoadFromFile(path);
    ADD_FAILURE();
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("h3_empty.bmp\" is empty"), std::string::npos);
  }
  EXPECT_EQ(b.Width(), 1);
  // A damaged file's message names the file.
  BmpSpec s;
  s.planes = 2;
  WriteFileBytes(path, s.Build());
  try {
    b.LoadFromFile(path);
    ADD_FAILURE();
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("planes, expected 1 (file \"" + path + "\")"),
              std::string::npos)
        << e.what();
  }
  std::remove(path.c_str());
}

TEST(BitmapWrite, EveryFormatRoundTrips) {
  const TPixelFormat formats[] = {
      TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit, TPixelFormat::pf15bit,
      TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
  for (TPixelFormat format : formats) {
    SCOPED_TRACE(static_cast<int>(format));
    TBitmap b(5, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) b.SetPixel(x, y, RGB(x * 60, y * 100, 200 - x * 40));
    }
    b.SetPixelFormat(format);
    TBitmap original;
    original.Assign(&b);
    const Bytes file = b.SaveToBytes();
    TBitmap back;
    back.LoadFromBytes(file);
    EXPECT_EQ(back.PixelFormat(), format);
    ASSERT_EQ(back.Width(), 5);
    ASSERT_EQ(back.Height(), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(back.Pixel(x, y), original.Pixel(x, y));
    }
  }
}

TEST(BitmapWrite, PaletteOfALoadedBitmapIsKept) {
  BmpSpec s;
  s.bits = 8;
  s.palette = kPalette;
  s.colors_used = 6;
  s.pixels = PackRows(kIndices, 8, false);
  TBitmap b;
  b.LoadFromBytes(s.Build());
  const Bytes file = b.SaveToBytes();
  // 8 bits per pixel, 6 colours, and the same indices as the source.
  EXPECT_EQ(file[28], 8);
  EXPECT_EQ(file[46], 6);
  EXPECT_EQ(Bytes(file.begin() + 14 + 40 + 24, file.end()), s.pixels);
}

TEST(BitmapWrite, TransparencySurvivesAsV5Header) {
  TBitmap b;
  b.SetPixels(1, 1, {10, 20, 30, 40}, TPixelFormat::pf32bit, {}, true);
  TBitmap back;
  back.LoadFromBytes(b.SaveToBytes());
  ASSERT_TRUE(back.HasAlpha());
  EXPECT_EQ(Bytes(back.ScanLine(0), back.ScanLine(0) + 4), (Bytes{10, 20, 30, 40}));
}

TEST(Bitmap, SizeScanLinesAndPixels) {
  TBitmap b(2, 2);
  EXPECT_EQ(b.Pixel(1, 1), clWhite);  // new pixels are white
  b.SetPixel(1, 0, clBtnFace);        // system colours are resolved
  EXPECT_EQ(b.Pixel(1, 0), ColorToRGB(clBtnFace));
  b.SetSize(3, 1);
  EXPECT_EQ(b.Pixel(1, 0), ColorToRGB(clBtnFace));
  EXPECT_EQ(b.Pixel(2, 0), clWhite);
  EXPECT_EQ(b.Pixel(3, 0), -1);
  EXPECT_EQ(b.Pixel(0, -1), -1);
  EXPECT_THROW(b.ScanLine(1), EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
  EXPECT_THROW(b.SetSize(kMaxBitmapDimension + 1, 1), EInvalidGraphicOperation);
  b.SetWidth(-4);
  EXPECT_TRUE(b.Empty());
}

TEST(Bitmap, StretchDrawCopiesOrScales) {
  TBitmap source(2, 1);
  source.SetPixel(0, 0, clBlack);
  source.SetPixel(1, 0, clWhite);
  TBitmap same(2, 1);
  same.StretchDraw(source);
  EXPECT_EQ(same.Pixel(0, 0), clBlack);
  EXPECT_EQ(same.Pixel(1, 0), clWhite);
  TBitmap wide(4, 2);
  wide.StretchDraw(source);
  EXPECT_EQ(wide.Pixel(0, 1), clBlack);
  EXPECT_EQ(wide.Pixel(3, 0), clWhite);
  EXPECT_GT(GetRValue(wide.Pixel(1, 0)), 0);
  EXPECT_LT(GetRValue(wide.Pixel(1, 0)), 255);
}

TEST(Bitmap, AssignCopiesAndNotifies) {
  TBitmap a(2, 1);
  a.SetPixel(0, 0, clRed);
  TBitmap b;
  int changes = 0;
  b.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &b);
    ++changes;
  };
  b.Assign(&a);
  EXPECT_EQ(changes, 1);
  a.SetPixel(0, 0, clBlue);
  EXPECT_EQ(b.Pixel(0, 0), clRed);
  b.Assign(nullptr);
  EXPECT_TRUE(b.Empty());
  TMetafile m;
  EXPECT_THROW(b.Assign(&m), EConvertError);
}

TEST(Bitmap, StoredFormHasSizePrefix) {
  TBitmap b(1, 1);
  TMemoryStream stream;
  b.WriteData(stream);
  const Bytes& data = stream.Bytes();
  int32_t size = 0;
  std::memcpy(&size, data.data(), 4);
  EXPECT_EQ(size, static_cast<int32_t>(data.size() - 4));
  EXPECT_EQ(data[4], 'B');
  stream.SetPosition(0);
  TBitmap back;
  back.ReadData(stream);
  EXPECT_EQ(back.Width(), 1);
  // A size larger than the data is refused before anything is allocated.
  TMemoryStream bad(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'B', 'M'});
  EXPECT_THROW(back.ReadData(bad), EInvalidGraphic);
}

// ---- PNG ------------------------------------------------------------------------------------

Bytes MakePng(int w, int h, png_uint_32 format, const Bytes& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(BitmapPng, ColourGreyAndAlphaPicturesLoad) {
  TBitmap b;
  b.LoadFromBytes(MakePng(2, 1, PNG_FORMAT_RGB, {255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(b.Pixel(0, 0), clRed);
  EXPECT_EQ(b.Pixel(1, 0), clBlue);
  EXPECT_FALSE(b.HasAlpha());

  b.LoadFromBytes(MakePng(1, 2, PNG_FORMAT_GRAY, {0x40, 0xC0}));
  EXPECT_EQ(b.Pixel(0, 0), RGB(0x40, 0x40, 0x40));
  EXPECT_EQ(b.Pixel(0, 1), RGB(0xC0, 0xC0, 0xC0));

  b.LoadFromBytes(MakePng(1, 1, PNG_FORMAT_RGBA, {0, 255, 0, 0}));
  EXPECT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(b.RGBPixels(), (Bytes{255, 255, 255}));  // fully transparent: paper white
}

TEST(BitmapPng, EncodeDecodeRoundTrip) {
  TBitmap b(3, 2);
  b.SetPixel(0, 0, clTeal);
  b.SetPixel(2, 1, clMaroon);
  TBitmap back;
  back.LoadFromBytes(EncodePng(b));
  ASSERT_EQ(back.Width(), 3);
  EXPECT_EQ(back.Pixel(0, 0), clTeal);
  EXPECT_EQ(back.Pixel(2, 1), clMaroon);
  EXPECT_EQ(back.Pixel(1, 1), clWhite);
}

TEST(BitmapPng, DamagedFilesRaise) {
  const Bytes good = MakePng(4, 4, PNG_FORMAT_RGB, Bytes(48, 7));
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes bad_crc = good;
  bad_crc[40] ^= 0x55;
  Bytes huge = good;  // IHDR claims 30000 x 30000, with a correct CRC
  huge[16] = 0, huge[17] = 0, huge[18] = 0x75, huge[19] = 0x30;
  huge[20] = 0, huge[21] = 0, huge[22] = 0x75, huge[23] = 0x30;
  const uLong crc = crc32(0, huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  for (const Bytes& file : {truncated, bad_crc, huge}) {
    TBitmap b;
    try {
      b.LoadFromBytes(file);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()).rfind("PNG image is not valid: ", 0), 0u) << e.what();
    }
  }
}

// ---- Metafiles, icons and pictures -------------------------------------------------------

Bytes MakeEmf(int32_t frame_right, int32_t frame_bottom) {
  Bytes b;
  Put32(b, 1);                              // EMR_HEADER
  Put32(b, 88);                             // record size
  for (int i = 0; i < 4; ++i) Put32(b, 0);  // bounds
  Put32(b, 0), Put32(b, 0), Put32(b, static_cast<uint32_t>(frame_right));
  Put32(b, static_cast<uint32_t>(frame_bottom));
  Put32(b, 0x464D4520);
  Put32(b, 0x10000);
  Put32(b, 88 + 20);  // total bytes
  while (b.size() < 88) b.push_back(0);
  Put32(b, 14), Put32(b, 20), Put32(b, 0), Put32(b, 16), Put32(b, 20);  // EMR_EOF
  return b;
}

Bytes MakePlaceableWmf(int16_t right, int16_t bottom, uint16_t inch) {
  Bytes b;
  Put32(b, 0x9AC6CDD7);
  Put16(b, 0);
  Put16(b, 0), Put16(b, 0), Put16(b, static_cast<uint16_t>(right)),
      Put16(b, static_cast<uint16_t>(bottom));
  Put16(b, inch);
  Put32(b, 0);
  uint16_t checksum = 0;
  for (size_t i = 0; i < 20; i += 2) checksum ^= static_cast<uint16_t>(b[i] | b[i + 1] << 8);
  Put16(b, checksum);
  Put16(b, 1), Put16(b, 9), Put16(b, 0x300), Put32(b, 12), Put16(b, 0), Put32(b, 3), Put16(b, 0);
  Put32(b, 3), Put16(b, 0);  // end record
  return b;
}

TEST(Metafile, SizesComeFromTheHeaders) {
  TMetafile emf;
  emf.LoadFromBytes(MakeEmf(2540 * 2, 2540));  // 2 x 1 inches
  EXPECT_TRUE(emf.Enhanced());
  EXPECT_EQ(emf.Width(), 192);
  EXPECT_EQ(emf.Height(), 96);
  EXPECT_EQ(emf.MMWidth(), 5080);

  TMetafile wmf;
  wmf.LoadFromBytes(MakePlaceableWmf(1440, 720, 1440));  // 1 x 0.5 inches
  EXPECT_FALSE(wmf.Enhanced());
  EXPECT_EQ(wmf.Width(), 96);
  EXPECT_EQ(wmf.Height(), 48);
  EXPECT_EQ(wmf.SaveToBytes(), MakePlaceableWmf(1440, 720, 1440));

  TMemoryStream stored;
  wmf.WriteData(stored);
  stored.SetPosition(0);
  TMetafile back;
  back.ReadData(stored);
  EXPECT_EQ(back.Bytes(), wmf.Bytes());
}

TEST(Metafile, DamagedFilesRaise) {
  Bytes bad_checksum = MakePlaceableWmf(100, 100, 96);
  bad_checksum[20] ^= 1;
  Bytes short_emf = MakeEmf(100, 100);
  short_emf.resize(90);
  const Bytes placeable = MakePlaceableWmf(1, 1, 1);
  const Bytes plain_wmf(placeable.begin() + 22, placeable.end());
  const std::pair<Bytes, const char*> cases[] = {
      {bad_checksum, "checksum"},
      {short_emf, "ends early"},
      {plain_wmf, "without placeable header"},
      {Bytes{'B', 'M', 0, 0}, "neither"},
  };
  for (const auto& [file, part] : cases) {
    TMetafile m;
    try {
      m.LoadFromBytes(file);
      ADD_FAILURE() << part;
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Metafile is not valid", 0), 0u);
    }
  }
}

// An icon with a 2 x 2 24-bit image whose mask makes the top-left pixel transparent, and
// a 32 x 32 entry that is shown in preference.
Bytes MakeIcon(bool with_32) {
  auto image = [](int size) {
    Bytes dib;
    Put32(dib, 40), Put32(dib, static_cast<uint32_t>(size)),
        Put32(dib, static_cast<uint32_t>(size * 2));
    Put16(dib, 1), Put16(dib, 24);
    for (int i = 0; i < 6; ++i) Put32(dib, 0);
    std::vector<std::vector<uint32_t>> rows(
        static_cast<size_t>(size), std::vector<uint32_t>(static_cast<size_t>(size), Xrgb(clRed)));
    const Bytes px = PackRows(rows, 24, false);
    dib.insert(dib.end(), px.begin(), px.end());
    std::vector<std::vector<uint32_t>> mask(static_cast<size_t>(size),
                                            std::vector<uint32_t>(static_cast<size_t>(size), 0));
    mask[0][0] = 1;
    const Bytes m = PackRows(mask, 1, false);
    dib.insert(dib.end(), m.begin(), m.end());
    return dib;
  };
  std::vector<Bytes> images{image(2)};
  if (with_32) images.push_back(image(32));
  Bytes file;
  Put16(file, 0), Put16(file, 1), Put16(file, static_cast<uint32_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const uint8_t size = i == 0 ? 2 : 32;
    file.insert(file.end(), {size, size, 0, 0});
    Put16(file, 1), Put16(file, 24), Put32(file, static_cast<uint32_t>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& img : images) file.insert(file.end(), img.begin(), img.end());
  return file;
}

TEST(Icon, SizeImageAndMask) {
  TIcon icon;
  icon.LoadFromBytes(MakeIcon(false));
  EXPECT_EQ(icon.Width(), 2);
  EXPECT_EQ(icon.ImageCount(), 1);
  TBitmap b;
  icon.ToBitmap(b);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.ScanLine(0)[3], 0);  // top-left is masked out
  EXPECT_EQ(b.ScanLine(0)[7], 0xFF);
  EXPECT_EQ(b.ScanLine(1)[3], 0xFF);
  EXPECT_EQ(b.Pixel(1, 1), clRed);

  icon.LoadFromBytes(MakeIcon(true));
  EXPECT_EQ(icon.Width(), 32);
  EXPECT_EQ(icon.SaveToBytes(), MakeIcon(true));

  Bytes outside = MakeIcon(false);
  outside[18] = 0xFF;  // the image offset points far beyond the file
  EXPECT_THROW(icon.LoadFromBytes(outside), EInvalidGraphic);
  EXPECT_EQ(icon.Width(), 32);  // unchanged
}

TEST(Picture, LoadsByContentAndNamesTheFile) {
  const std::string dir = std::string(testing::TempDir());
  struct Case {
    std::string name;
    Bytes bytes;
    const TClassInfo* cls;
    int width;
  };
  BmpSpec bmp;
  bmp.pixels = PackRows(Values(Xrgb), 24, false);
  const Case cases[] = {
      {"pic.png.bmp", MakePng(2, 1, PNG_FORMAT_RGB, Bytes(6, 1)), &TBitmap::StaticClass(), 2},
      {"pic.emf", MakeEmf(2540, 2540), &TMetafile::StaticClass(), 96},
      {"pic.ico", MakeIcon(false), &TIcon::StaticClass(), 2},
      {"pic.dat", bmp.Build(), &TBitmap::StaticClass(), 3},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/h3_" + c.name;
    WriteFileBytes(path, c.bytes);
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    picture.LoadFromFile(path);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(&picture.Graphic()->ClassType(), c.cls) << c.name;
    EXPECT_EQ(picture.Width(), c.width);
    EXPECT_EQ(changes, 1);
    std::remove(path.c_str());
  }
  const std::string junk = dir + "/h3_junk.bmp";
  WriteFileBytes(junk, Bytes{'x', 'y', 'z'});
  TPicture picture;
  try {
    picture.LoadFromFile(junk);
    ADD_FAILURE();
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown picture format"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(junk), std::string::npos);
  }
  std::remove(junk.c_str());
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST(Picture, StoredDataCarriesTheClassName) {
  TPicture picture;
  picture.Bitmap()->SetSize(2, 1);
  picture.Bitmap()->SetPixel(1, 0, clNavy);
  TMemoryStream stored;
  picture.WriteData(stored);
  EXPECT_EQ(stored.Bytes()[0], 7);
  EXPECT_EQ(std::string(stored.Bytes().begin() + 1, stored.Bytes().begin() + 8), "TBitmap");
  stored.SetPosition(0);
  TPicture back;
  back.ReadData(stored);
  ASSERT_NE(dynamic_cast<TBitmap*>(back.Graphic()), nullptr);
  EXPECT_EQ(back.Bitmap()->Pixel(1, 0), clNavy);

  // An unknown class whose data is a known format (after a size) is read by content.
  TMemoryStream foreign;
  const std::string name = "TPngImage";
  foreign.WriteValue(static_cast<uint8_t>(name.size()));
  foreign.WriteString(name);
  const Bytes png = MakePng(1, 1, PNG_FORMAT_RGB, {0, 0, 255});
  foreign.WriteValue(static_cast<int32_t>(png.size()));
  foreign.WriteBytes(png);
  foreign.SetPosition(0);
  back.ReadData(foreign);
  EXPECT_EQ(back.Bitmap()->Pixel(0, 0), clBlue);

  TMemoryStream empty(Bytes{0});
  back.ReadData(empty);
  EXPECT_EQ(back.Graphic(), nullptr);
}

TEST(Picture, AssignCopiesTheGraphic) {
  TMetafile m;
  m.LoadFromBytes(MakeEmf(2540, 2540));
  TPicture a;
  a.Assign(&m);
  ASSERT_NE(a.Graphic(), &m);
  EXPECT_EQ(a.Width(), 96);
  TPicture b;
  b.Assign(&a);
  EXPECT_NE(b.Graphic(), a.Graphic());
  EXPECT_EQ(b.Metafile()->Bytes(), m.Bytes());
  // A graphic can be assigned from a picture holding its class.
  TMetafile c;
  c.Assign(&b);
  EXPECT_EQ(c.Bytes(), m.Bytes());
  // Asking for a bitmap replaces the metafile.
  EXPECT_TRUE(b.Bitmap()->Empty());
  b.Assign(nullptr);
  EXPECT_EQ(b.Graphic(), nullptr);
}

}  // namespace
}  // namespace lumo
