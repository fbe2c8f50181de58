// The metafile player: pictures exported by a drawing program (tests/fixtures/metafiles,
// see the README there) played and compared pixel by pixel with the PNG the same program
// exported of the same drawing; and the records our own tests build, for what the fixtures
// do not show (raster operations, clipping, mapping modes, damaged records).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/MetafilePlayer.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixtures = std::string(LUMO_TEST_DATA) + "/metafiles/";

bool Close(const TBitmap& a, int x, int y, const TBitmap& b, int u, int v) {
  const TColor p = a.Pixel(x, y), q = b.Pixel(u, v);
  if (q < 0) return false;
  for (int k = 0; k < 24; k += 8) {
    if (std::abs(((p >> k) & 0xFF) - ((q >> k) & 0xFF)) > 64) return false;
  }
  return true;
}

// The share of pixels whose red, green or blue differs by more than a quarter of the range
// from the reference pixel at the same place (reach 0) or from every reference pixel up to
// `reach` pixels away (edges placed a pixel apart by rounding or anti-aliasing).
// Only the area both pictures cover counts.
double DifferingFraction(const TBitmap& a, const TBitmap& b, int reach) {
  const int width = std::min(a.Width(), b.Width()), height = std::min(a.Height(), b.Height());
  if (width <= 0 || height <= 0) return 1.0;
  int64_t differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool matched = false;
      for (int dy = -reach; dy <= reach && !matched; ++dy) {
        for (int dx = -reach; dx <= reach && !matched; ++dx) {
          matched = Close(a, x, y, b, x + dx, y + dy);
        }
      }
      if (!matched) ++differing;
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(width) * height);
}

struct TFixtureCase {
  const char* name;
  const char* extension;
};

void PrintTo(const TFixtureCase& c, std::ostream* os) {
  *os << c.name << "." << c.extension;
}

// The resolution the reference PNGs were exported at.
constexpr int kFixtureDpi = 192;

class MetafileFixture : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(MetafileFixture, PlaysLikeTheExportingProgramDrawsIt) {
  const TFixtureCase c = GetParam();
  TBitmap expected;
  expected.LoadFromFile(kFixtures + c.name + ".png");
  TMetafile metafile;
  metafile.LoadFromFile(kFixtures + c.name + "." + c.extension);
  // Played at the PNG's resolution over the picture's own frame, as the PDF renderer does
  // at its metafile resolution.
  TBitmap played(static_cast<int>(std::lround(metafile.MMWidth() * kFixtureDpi / 2540.0)),
                 static_cast<int>(std::lround(metafile.MMHeight() * kFixtureDpi / 2540.0)));
  EXPECT_NEAR(played.Width(), expected.Width(), expected.Width() / 50);
  EXPECT_NEAR(played.Height(), expected.Height(), expected.Height() / 50);
  played.Fill(0xFFFFFF);
  const TMetafilePlayback result = PlayMetafile(metafile, played);
  for (const std::string& w : result.Warnings) ADD_FAILURE() << w;
  EXPECT_GT(result.Records, 10);
  const double fraction = DifferingFraction(played, expected, 0);
  const double near_fraction = DifferingFraction(played, expected, 1);
  if (const char* dump = std::getenv("LUMO_METAFILE_DUMP")) {
    test::WriteFile(std::string(dump) + "/" + c.name + "_" + c.extension + ".png",
                    EncodePng(played));
    TBitmap diff(played.Width(), played.Height());
    diff.Fill(0xFFFFFF);
    for (int y = 0; y < diff.Height(); ++y) {
      for (int x = 0; x < diff.Width(); ++x) {
        const TColor p = played.Pixel(x, y), q = expected.Pixel(x, y);
        for (int k = 0; k < 24; k += 8) {
          if (std::abs(((p >> k) & 0xFF) - ((q >> k) & 0xFF)) > 64) diff.SetPixel(x, y, 0);
        }
      }
    }
    test::WriteFile(std::string(dump) + "/" + c.name + "_" + c.extension + "_diff.png",
                    EncodePng(diff));
  }
  RecordProperty("differing_fraction", std::to_string(fraction));
  RecordProperty("differing_fraction_within_1px", std::to_string(near_fraction));
  std::printf("%s.%s: %.3f %% of pixels differ by more than a quarter, %.3f %% within 1 px\n",
              c.name, c.extension, fraction * 100, near_fraction * 100);
  EXPECT_LT(fraction, 0.02);
  EXPECT_LT(near_fraction, 0.01);
}

// The exporter writes each EMF frame about 0.4 % larger than the page it draws, so the EMF
// pictures come out a few pixels larger than the PNG, with the drawing at the same scale.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MetafileFixture,
    ::testing::Values(TFixtureCase{"logo", "emf"}, TFixtureCase{"logo", "wmf"},
                      TFixtureCase{"chart", "emf"}, TFixtureCase{"chart", "wmf"},
                      TFixtureCase{"photo", "emf"}, TFixtureCase{"photo", "wmf"},
                      TFixtureCase{"rotated", "emf"}, TFixtureCase{"rotated", "wmf"}),
    [](const auto& info) { return std::string(info.param.name) + "_" + info.param.extension; });

// ---- Pictures built record by record --------------------------------------------------------

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
}

// An enhanced metafile of a reference device of 1000 x 1000 pixels on 100 x 100 mm whose
// frame is that whole device, so that in MM_TEXT one logical unit is one device pixel and a
// 100 x 100 bitmap shows ten of them per pixel.
class TEmf {
 public:
  TEmf& Record(uint32_t type, std::initializer_list<uint32_t> values) {
    Put32(records_, type);
    Put32(records_, static_cast<uint32_t>(8 + values.size() * 4));
    for (uint32_t v : values) Put32(records_, v);
    return *this;
  }
  TEmf& Raw(const Bytes& bytes) {
    records_.insert(records_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TEmf& Frame(int32_t right, int32_t bottom) {
    frame_right_ = right, frame_bottom_ = bottom;
    return *this;
  }
  // A solid brush in slot 1, selected, and a filled rectangle without outline.
  TEmf& FilledRect(uint32_t color, int l, int t, int r, int b) {
    Record(39, {1, 0, color, 0});                                      // EMR_CREATEBRUSHINDIRECT
    Record(37, {1});                                                   // EMR_SELECTOBJECT
    Record(37, {0x80000008});                                          // NULL_PEN
    Record(43, {uint32_t(l), uint32_t(t), uint32_t(r), uint32_t(b)});  // EMR_RECTANGLE
    return *this;
  }
  Bytes Build(bool with_eof = true) const {
    Bytes b;
    Put32(b, 1), Put32(b, 88);
    for (int i = 0; i < 4; ++i) Put32(b, 0);  // bounds
    Put32(b, 0), Put32(b, 0), Put32(b, static_cast<uint32_t>(frame_right_)),
        Put32(b, static_cast<uint32_t>(frame_bottom_));
    Put32(b, 0x464D4520), Put32(b, 0x10000);
    Put32(b, 0), Put32(b, 0);  // bytes and records, filled in below
    Put16(b, 4), Put16(b, 0);  // handles
    Put32(b, 0), Put32(b, 0), Put32(b, 0);
    Put32(b, 1000), Put32(b, 1000), Put32(b, 100), Put32(b, 100);
    b.insert(b.end(), records_.begin(), records_.end());
    if (with_eof) Put32(b, 14), Put32(b, 20), Put32(b, 0), Put32(b, 16), Put32(b, 20);
    const uint32_t size = static_cast<uint32_t>(b.size());
    std::memcpy(&b[48], &size, 4);
    return b;
  }

 private:
  Bytes records_;
  int32_t frame_right_ = 10000, frame_bottom_ = 10000;
};

std::unique_ptr<TBitmap> Play(const Bytes& file, TMetafilePlayback* result = nullptr,
                              int size = 100) {
  auto target = std::make_unique<TBitmap>(size, size);
  target->Fill(0xFFFFFF);
  const TMetafilePlayback played = PlayMetafileBytes(file.data(), file.size(), *target);
  if (result) *result = played;
  return target;
}

std::string AllWarnings(const TMetafilePlayback& p) {
  std::string all;
  for (const std::string& w : p.Warnings) all += w + "\n";
  return all;
}

TEST(MetafilePlayer, MappingModesWindowAndWorldTransformPlaceTheShape) {
  constexpr uint32_t kRed = 0x0000FF;
  const uint32_t anisotropic = 8, himetric = 3;
  struct {
    const char* name;
    TEmf emf;
    int x, y;    // a pixel inside the shape
    int ox, oy;  // one outside it
  } cases[] = {
      // MM_TEXT: device pixels, (200..400) -> bitmap 20..40.
      {"text", TEmf().FilledRect(kRed, 200, 200, 400, 400), 30, 30, 50, 50},
      // A window of 0..100 on a viewport of 0..500 device pixels: 5 device pixels a unit.
      {"anisotropic",
       TEmf()
           .Record(17, {anisotropic})
           .Record(9, {100, 100})
           .Record(11, {500, 500})
           .FilledRect(kRed, 60, 60, 100, 100),
       40, 40, 20, 20},
      // 0.01 mm with y up: (1000, -1000)..(2000, -2000) is 10..20 mm from the top left.
      {"himetric", TEmf().Record(17, {himetric}).FilledRect(kRed, 1000, -1000, 2000, -2000), 15, 15,
       25, 25},
      // The world transform moves the shape by 500 device pixels to the right.
      {"world",
       TEmf()
           .Record(35, {0x3F800000, 0, 0, 0x3F800000, 0x43FA0000, 0})  // 1 0 0 1 500 0
           .FilledRect(kRed, 0, 0, 200, 200),
       60, 10, 10, 10},
  };
  for (auto& c : cases) {
    TMetafilePlayback result;
    const auto b = Play(c.emf.Build(), &result);
    EXPECT_EQ(AllWarnings(result), "") << c.name;
    EXPECT_EQ(b->Pixel(c.x, c.y), TColor(kRed)) << c.name;
    EXPECT_EQ(b->Pixel(c.ox, c.oy), TColor(0xFFFFFF)) << c.name;
  }
}

// Every closed shape filled red without outline, and where it reaches.
TEST(MetafilePlayer, ShapesCoverTheirArea) {
  struct {
    const char* name;
    uint32_t type;
    std::vector<uint32_t> values;
    std::vector<std::pair<int, int>> inside, outside;
  } cases[] = {
      {"rectangle", 43, {100, 100, 900, 900}, {{15, 15}, {85, 85}}, {{5, 5}, {95, 50}}},
      {"ellipse", 42, {0, 0, 1000, 1000}, {{50, 50}, {5, 50}}, {{8, 8}, {92, 92}}},
      {"round rectangle", 44, {0, 0, 1000, 1000, 400, 400}, {{50, 2}, {10, 10}}, {{2, 2}}},
      // Counter-clockwise from the right to the top: the top right quarter.
      {"pie", 47, {0, 0, 1000, 1000, 1000, 500, 500, 0}, {{70, 30}}, {{30, 30}, {70, 70}}},
      {"chord", 46, {0, 0, 1000, 1000, 1000, 500, 500, 0}, {{80, 20}}, {{55, 45}, {30, 70}}},
      {"polygon", 3, {0, 0, 0, 0, 3, 0, 0, 1000, 0, 0, 1000}, {{20, 20}}, {{80, 80}}},
      // Two squares, one inside the other: alternate filling leaves a hole.
      {"poly-polygon",
       8,
       {0,    0,    0, 0,    2,   8,   4,   4,   0,   0,   1000, 0,
        1000, 1000, 0, 1000, 300, 300, 700, 300, 700, 700, 300,  700},
       {{10, 10}},
       {{50, 50}}},
      // A Bezier from the top left to the bottom right bulging to the top right, closed by
      // the path's fill.
      {"bezier", 2, {0, 0, 0, 0, 4, 0, 0, 1000, 0, 1000, 0, 1000, 1000}, {{80, 20}}, {{20, 80}}},
  };
  for (const auto& c : cases) {
    TEmf emf;
    emf.FilledRect(0x0000FF, 0, 0, 0, 0);
    if (c.type == 2) emf.Record(59, {});
    Bytes record;
    Put32(record, c.type), Put32(record, static_cast<uint32_t>(8 + 4 * c.values.size()));
    for (uint32_t v : c.values) Put32(record, v);
    emf.Raw(record);
    if (c.type == 2) emf.Record(61, {}).Record(60, {}).Record(62, {});
    TMetafilePlayback result;
    const auto b = Play(emf.Build(), &result);
    EXPECT_EQ(AllWarnings(result), "") << c.name;
    for (auto [x, y] : c.inside)
      EXPECT_EQ(b->Pixel(x, y), TColor(0x0000FF)) << c.name << x << "," << y;
    for (auto [x, y] : c.outside)
      EXPECT_EQ(b->Pixel(x, y), TColor(0xFFFFFF)) << c.name << x << "," << y;
  }
}

TEST(MetafilePlayer, GradientFillsShadeRectanglesAndTriangles) {
  // Black at the left to white at the right, over the top half; a triangle below it whose
  // corners are red, green and blue.
  Bytes rect;
  Put32(rect, 118), Put32(rect, 36 + 2 * 16 + 8);
  for (int i = 0; i < 4; ++i) Put32(rect, 0);
  Put32(rect, 2), Put32(rect, 1), Put32(rect, 0);
  Put32(rect, 0), Put32(rect, 0), Put16(rect, 0), Put16(rect, 0), Put16(rect, 0), Put16(rect, 0);
  Put32(rect, 1000), Put32(rect, 500);
  Put16(rect, 0xFF00), Put16(rect, 0xFF00), Put16(rect, 0xFF00), Put16(rect, 0);
  Put32(rect, 0), Put32(rect, 1);
  Bytes triangle;
  Put32(triangle, 118), Put32(triangle, 36 + 3 * 16 + 12);
  for (int i = 0; i < 4; ++i) Put32(triangle, 0);
  Put32(triangle, 3), Put32(triangle, 1), Put32(triangle, 2);
  const int corners[3][2] = {{0, 500}, {1000, 500}, {500, 1000}};
  const uint16_t colours[3][3] = {{0xFF00, 0, 0}, {0, 0xFF00, 0}, {0, 0, 0xFF00}};
  for (int i = 0; i < 3; ++i) {
    Put32(triangle, uint32_t(corners[i][0])), Put32(triangle, uint32_t(corners[i][1]));
    for (uint16_t c : colours[i]) Put16(triangle, c);
    Put16(triangle, 0);
  }
  Put32(triangle, 0), Put32(triangle, 1), Put32(triangle, 2);
  TMetafilePlayback result;
  const auto b = Play(TEmf().Raw(rect).Raw(triangle).Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_LT(b->Pixel(2, 25) & 0xFF, 20);
  EXPECT_NEAR(b->Pixel(50, 25) & 0xFF, 128, 10);
  EXPECT_GT(b->Pixel(97, 25) & 0xFF, 235);
  EXPECT_EQ(b->Pixel(50, 25) & 0xFF, (b->Pixel(50, 25) >> 16) & 0xFF);  // grey
  const TColor near_red = b->Pixel(8, 52), near_blue = b->Pixel(50, 95);
  EXPECT_GT(GetRValue(near_red), 200);
  EXPECT_GT(GetBValue(near_blue), 200);
  EXPECT_EQ(b->Pixel(10, 90), TColor(0xFFFFFF));  // outside the triangle
}

TEST(MetafilePlayer, PenStylesAndWidths) {
  // A horizontal line across the middle in pens of several styles.
  const auto row = [](uint32_t style, uint32_t width) {
    TEmf e;
    e.Record(38, {1, style, width, 0, 0});  // EMR_CREATEPEN, black
    e.Record(37, {1}).Record(27, {0, 500}).Record(54, {1000, 500});
    return Play(e.Build());
  };
  const auto dark_in_row = [](const TBitmap& b, int y) {
    int n = 0;
    for (int x = 0; x < b.Width(); ++x) n += (b.Pixel(x, y) & 0xFF) < 128;
    return n;
  };
  // A world transform scaling by 2^100 makes a 1-unit geometric pen wider than the picture:
  // it covers all of it (and is not built at its full width, which would take minutes).
  TEmf huge;
  huge.Record(35, {0x71800000, 0, 0, 0x71800000, 0, 0});
  huge.Record(95, {2, 0, 0, 0, 0, 0x10000, 1, 0, 0, 0, 0}).Record(37, {2});
  huge.Record(37, {0x80000005}).Record(43, {0, 0, 1, 1});
  const auto covered = Play(huge.Build());
  EXPECT_EQ(covered->Pixel(99, 99), TColor(0));

  const auto solid = row(0, 0), dashed = row(1, 0), none = row(5, 0), wide = row(0, 100);
  EXPECT_GE(dark_in_row(*solid, 50), 98);
  EXPECT_GT(dark_in_row(*dashed, 50), 40);
  EXPECT_LT(dark_in_row(*dashed, 50), 90);
  EXPECT_EQ(dark_in_row(*none, 50), 0);
  EXPECT_EQ(dark_in_row(*solid, 44), 0);
  EXPECT_GE(dark_in_row(*wide, 46), 90);  // 100 device pixels: 10 bitmap pixels thick
  EXPECT_EQ(dark_in_row(*wide, 40), 0);
}

TEST(MetafilePlayer, ClippingSavedStatesAndRasterOperations) {
  // Clip to the left half inside a saved state, fill, restore, fill a strip again:
  // the strip is not clipped any more.
  TEmf emf;
  emf.Record(33, {})                             // SAVEDC
      .Record(30, {0, 0, 500, 1000})             // INTERSECTCLIPRECT
      .FilledRect(0x00FF00, 0, 0, 1000, 500)     // green top, left half only
      .Record(34, {0xFFFFFFFF})                  // RESTOREDC -1
      .FilledRect(0xFF0000, 0, 600, 1000, 700);  // blue strip, whole width
  // A white PATCOPY over a black DSTINVERT... : BLACKNESS, then DSTINVERT gives white.
  emf.Record(76, {0, 0, 0,          0, 0, 800, 200, 200, 0x00000042, 0, 0, 0x3F800000,
                  0, 0, 0x3F800000, 0, 0, 0,   0,   0,   0,          0, 0})  // BITBLT without
                                                                             // source: BLACKNESS
      .Record(76, {0, 0, 0,          0, 0, 800, 100, 200, 0x00550009, 0, 0, 0x3F800000,
                   0, 0, 0x3F800000, 0, 0, 0,   0,   0,   0,          0, 0});  // DSTINVERT the left
                                                                               // half of it
  TMetafilePlayback result;
  const auto b = Play(emf.Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(b->Pixel(20, 20), TColor(0x00FF00));
  EXPECT_EQ(b->Pixel(80, 20), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(80, 65), TColor(0xFF0000));
  EXPECT_EQ(b->Pixel(5, 90), TColor(0xFFFFFF));   // black, inverted
  EXPECT_EQ(b->Pixel(15, 90), TColor(0x000000));  // black
}

TEST(MetafilePlayer, MixModesCombineShapesWithWhatIsDrawn) {
  // A red square over the left half, then a red (or, for R2_NOT, any) rectangle over the
  // top half with the mix mode.
  struct {
    uint32_t mode;
    TColor over_red, over_white;
  } cases[] = {
      {7, 0x000000, 0xFFFF00},   // R2_XORPEN
      {6, 0xFFFF00, 0x000000},   // R2_NOT
      {9, 0x0000FF, 0x0000FF},   // R2_MASKPEN
      {11, 0x0000FF, 0xFFFFFF},  // R2_NOP
      {1, 0x000000, 0x000000},   // R2_BLACK
  };
  for (const auto& c : cases) {
    const auto b = Play(TEmf()
                            .FilledRect(0x0000FF, 0, 0, 500, 1000)
                            .Record(20, {c.mode})
                            .FilledRect(0x0000FF, 0, 0, 1000, 500)
                            .Build());
    EXPECT_EQ(b->Pixel(25, 25), c.over_red) << c.mode;
    EXPECT_EQ(b->Pixel(75, 25), c.over_white) << c.mode;
    EXPECT_EQ(b->Pixel(25, 75), TColor(0x0000FF)) << c.mode;
    EXPECT_EQ(b->Pixel(75, 75), TColor(0xFFFFFF)) << c.mode;
  }
}

TEST(MetafilePlayer, PathsFillStrokeWidenAndClip) {
  // A geometric pen 100 device pixels wide, a red brush.
  const auto pen = [] {
    Bytes b;
    Put32(b, 95), Put32(b, 52), Put32(b, 2), Put32(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, 0);
    Put32(b, 0x10000 | 0x200), Put32(b, 100), Put32(b, 0), Put32(b, 0x00FF00), Put32(b, 0);
    Put32(b, 0);
    return b;
  };
  const auto triangle = [](TEmf& e) {
    e.Record(59, {}).Record(27, {100, 100}).Record(54, {900, 100}).Record(54, {500, 900});
    e.Record(61, {}).Record(60, {});
  };
  TEmf filled;
  filled.FilledRect(0x0000FF, 0, 0, 0, 0);  // selects the red brush and the null pen
  triangle(filled);
  filled.Record(62, {});  // FILLPATH
  auto b = Play(filled.Build());
  EXPECT_EQ(b->Pixel(50, 30), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(15, 50), TColor(0xFFFFFF));

  TEmf widened;
  widened.FilledRect(0x0000FF, 0, 0, 0, 0).Raw(pen()).Record(37, {2});
  triangle(widened);
  widened.Record(66, {}).Record(62, {});  // WIDENPATH, FILLPATH: the pen's band in red
  b = Play(widened.Build());
  EXPECT_EQ(b->Pixel(50, 10), TColor(0x0000FF));  // on the top edge
  EXPECT_EQ(b->Pixel(50, 40), TColor(0xFFFFFF));  // inside the band

  TEmf clipped;
  triangle(clipped);
  clipped.Record(67, {5});  // SELECTCLIPPATH, RGN_COPY
  clipped.FilledRect(0x0000FF, 0, 0, 1000, 1000);
  b = Play(clipped.Build());
  EXPECT_EQ(b->Pixel(50, 30), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(10, 90), TColor(0xFFFFFF));
}

TEST(MetafilePlayer, ClipRegionsInDeviceUnits) {
  // EXTSELECTCLIPRGN with one rectangle of the left half: RGN_AND keeps it, RGN_DIFF takes
  // it away, RGN_COPY without a region resets the clip.
  const auto region = [](uint32_t mode) {
    TEmf e;
    e.Record(75, {48, mode, 32, 1, 1, 16, 0, 0, 500, 1000, 0, 0, 500, 1000});
    return e;
  };
  struct {
    uint32_t mode;
    TColor left, right;
  } cases[] = {{1, 0x0000FF, 0xFFFFFF}, {4, 0xFFFFFF, 0x0000FF}};
  for (const auto& c : cases) {
    const auto b = Play(region(c.mode).FilledRect(0x0000FF, 0, 0, 1000, 1000).Build());
    EXPECT_EQ(b->Pixel(25, 50), c.left) << c.mode;
    EXPECT_EQ(b->Pixel(75, 50), c.right) << c.mode;
  }
  const auto reset =
      Play(region(1).Record(75, {0, 5}).FilledRect(0x0000FF, 0, 0, 1000, 1000).Build());
  EXPECT_EQ(reset->Pixel(75, 50), TColor(0x0000FF));
}

TEST(MetafilePlayer, EveryClipCombinationOfRegionsPathsAndRectangles) {
  // The clip starts as the left half; the bottom half is combined with it, as a region or
  // as a path, then the whole picture is filled: the quadrants show the combination.
  struct {
    uint32_t mode;
    bool top_left, top_right, bottom_left, bottom_right;
  } cases[] = {
      {1, false, false, true, false},  // RGN_AND
      {2, true, false, true, true},    // RGN_OR
      {3, true, false, false, true},   // RGN_XOR
      {4, true, false, false, false},  // RGN_DIFF
      {5, false, false, true, true},   // RGN_COPY
  };
  for (bool by_path : {false, true}) {
    for (const auto& c : cases) {
      TEmf e;
      e.Record(30, {0, 0, 500, 1000});  // INTERSECTCLIPRECT
      if (by_path) {
        e.Record(59, {}).Record(43, {0, 500, 1000, 1000}).Record(60, {}).Record(67, {c.mode});
      } else {
        e.Record(75, {48, c.mode, 32, 1, 1, 16, 0, 500, 1000, 1000, 0, 500, 1000, 1000});
      }
      TMetafilePlayback result;
      const auto b = Play(e.FilledRect(0x0000FF, 0, 0, 1000, 1000).Build(), &result);
      EXPECT_EQ(AllWarnings(result), "");
      const auto red = [&](int x, int y) { return b->Pixel(x, y) == TColor(0x0000FF); };
      const std::string what = std::to_string(c.mode) + (by_path ? " path" : " region");
      EXPECT_EQ(red(25, 25), c.top_left) << what;
      EXPECT_EQ(red(75, 25), c.top_right) << what;
      EXPECT_EQ(red(25, 75), c.bottom_left) << what;
      EXPECT_EQ(red(75, 75), c.bottom_right) << what;
    }
  }
  // An excluded rectangle after a union: a hole in the joined clip; a saved state brings
  // back the clip before the union.
  TEmf e;
  e.Record(30, {0, 0, 500, 1000})
      .Record(33, {})  // SAVEDC
      .Record(75, {48, 2, 32, 1, 1, 16, 500, 0, 1000, 1000, 500, 0, 1000, 1000})
      .Record(29, {400, 400, 600, 600})  // EXCLUDECLIPRECT
      .FilledRect(0x0000FF, 0, 0, 1000, 1000)
      .Record(34, {0xFFFFFFFF})
      .FilledRect(0x00FF00, 0, 900, 1000, 1000);
  const auto b = Play(e.Build());
  EXPECT_EQ(b->Pixel(85, 50), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(50, 50), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(25, 95), TColor(0x00FF00));
  EXPECT_EQ(b->Pixel(75, 95), TColor(0x0000FF));
}

TEST(MetafilePlayer, AWidenedPathIsStrokedByItsOutlineAndClipsToItsBand) {
  // A geometric pen of flat caps 200 device pixels wide widens a horizontal line into the
  // band y 400..600; a second pen 20 wide strokes it.
  const auto pen = [](uint32_t slot, uint32_t width, uint32_t color) {
    Bytes b;
    Put32(b, 95), Put32(b, 52), Put32(b, slot), Put32(b, 0), Put32(b, 0), Put32(b, 0);
    Put32(b, 0), Put32(b, 0x10000 | 0x200), Put32(b, width), Put32(b, 0), Put32(b, color);
    Put32(b, 0), Put32(b, 0);
    return b;
  };
  const auto widened_line = [&](TEmf& e) {
    e.FilledRect(0x0000FF, 0, 0, 0, 0).Raw(pen(2, 200, 0x00FF00)).Record(37, {2});
    e.Record(59, {}).Record(27, {100, 500}).Record(54, {900, 500}).Record(60, {});
    e.Record(66, {});                             // WIDENPATH
    e.Raw(pen(3, 20, 0xFF0000)).Record(37, {3});  // a blue pen 20 wide
  };
  TEmf stroked;
  widened_line(stroked);
  stroked.Record(64, {});  // STROKEPATH: the band's outline in blue
  auto b = Play(stroked.Build());
  EXPECT_EQ(b->Pixel(50, 40), TColor(0xFF0000));
  EXPECT_EQ(b->Pixel(50, 59), TColor(0xFF0000));
  EXPECT_EQ(b->Pixel(50, 50), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(50, 30), TColor(0xFFFFFF));

  TEmf both;
  widened_line(both);
  both.Record(63, {});  // STROKEANDFILLPATH: the band red, its outline blue
  b = Play(both.Build());
  EXPECT_EQ(b->Pixel(50, 50), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(50, 40), TColor(0xFF0000));

  TEmf clipped;
  widened_line(clipped);
  clipped.Record(67, {5}).FilledRect(0x00FFFF, 0, 0, 1000, 1000);  // clip to the band
  b = Play(clipped.Build());
  EXPECT_EQ(b->Pixel(50, 45), TColor(0x00FFFF));
  EXPECT_EQ(b->Pixel(50, 35), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(5, 50), TColor(0xFFFFFF));  // beyond the flat cap
}

TEST(MetafilePlayer, EmfPlusCommentsAreSkippedAndTheEmfRecordsBesideThemDrawn) {
  TEmf emf;
  Bytes comment;
  Put32(comment, 70), Put32(comment, 28), Put32(comment, 16);     // EMR_GDICOMMENT, 16 bytes
  Put32(comment, 0x2B464D45);                                     // "EMF+"
  Put32(comment, 0x4001), Put32(comment, 12), Put32(comment, 0);  // an EMF+ header record
  emf.Raw(comment).FilledRect(0x0000FF, 0, 0, 1000, 1000).Record(999, {1, 2, 3});
  TMetafilePlayback result;
  const auto b = Play(emf.Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(b->Pixel(50, 50), TColor(0x0000FF));
}

// A bottom-up 24-bit DIB of 2 x 2 pixels: its info header and its bits (rows padded to 4).
Bytes DibInfo() {
  Bytes b;
  Put32(b, 40), Put32(b, 2), Put32(b, 2), Put16(b, 1), Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  return b;
}
Bytes DibBits() {
  // Bottom row blue, white; top row red, green (bytes B, G, R).
  return {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0};
}

TEST(MetafilePlayer, BitmapsStretchIntoTheirRectangleWithRasterOperations) {
  const Bytes info = DibInfo(), bits = DibBits();
  // EMR_STRETCHDIBITS of the whole 2 x 2 bitmap onto the whole device, SRCCOPY.
  Bytes stretch;
  Put32(stretch, 81), Put32(stretch, static_cast<uint32_t>(80 + info.size() + bits.size()));
  for (int i = 0; i < 4; ++i) Put32(stretch, 0);
  Put32(stretch, 0), Put32(stretch, 0), Put32(stretch, 0), Put32(stretch, 0);  // dest, src
  Put32(stretch, 2), Put32(stretch, 2);                                        // source size
  Put32(stretch, 80), Put32(stretch, static_cast<uint32_t>(info.size()));
  Put32(stretch, static_cast<uint32_t>(80 + info.size()));
  Put32(stretch, static_cast<uint32_t>(bits.size()));
  Put32(stretch, 0), Put32(stretch, 0x00CC0020), Put32(stretch, 1000), Put32(stretch, 1000);
  stretch.insert(stretch.end(), info.begin(), info.end());
  stretch.insert(stretch.end(), bits.begin(), bits.end());
  // EMR_STRETCHBLT of the same bitmap with SRCINVERT over the right half: its columns
  // land on 50..75 and 75..100 of the bitmap.
  Bytes blt;
  Put32(blt, 77), Put32(blt, static_cast<uint32_t>(108 + info.size() + bits.size()));
  for (int i = 0; i < 4; ++i) Put32(blt, 0);
  Put32(blt, 500), Put32(blt, 0), Put32(blt, 500), Put32(blt, 1000);  // dest
  Put32(blt, 0x00660046), Put32(blt, 0), Put32(blt, 0);               // SRCINVERT from (0, 0)
  Put32(blt, 0x3F800000), Put32(blt, 0), Put32(blt, 0), Put32(blt, 0x3F800000);
  Put32(blt, 0), Put32(blt, 0);  // source transform
  Put32(blt, 0), Put32(blt, 0);  // background, usage
  Put32(blt, 108), Put32(blt, static_cast<uint32_t>(info.size()));
  Put32(blt, static_cast<uint32_t>(108 + info.size()));
  Put32(blt, static_cast<uint32_t>(bits.size()));
  Put32(blt, 2), Put32(blt, 2);  // source size
  blt.insert(blt.end(), info.begin(), info.end());
  blt.insert(blt.end(), bits.begin(), bits.end());

  TMetafilePlayback result;
  const auto b = Play(TEmf().Raw(stretch).Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(b->Pixel(25, 25), TColor(0x0000FF));  // red top left
  EXPECT_EQ(b->Pixel(75, 25), TColor(0x00FF00));
  EXPECT_EQ(b->Pixel(25, 75), TColor(0xFF0000));
  EXPECT_EQ(b->Pixel(75, 75), TColor(0xFFFFFF));
  const auto x = Play(TEmf().Raw(stretch).Raw(blt).Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(x->Pixel(25, 25), TColor(0x0000FF));             // untouched
  EXPECT_EQ(x->Pixel(60, 25), TColor(0x00FF00 ^ 0x0000FF));  // green xor red
  EXPECT_EQ(x->Pixel(90, 25), TColor(0));                    // green xor green
  EXPECT_EQ(x->Pixel(60, 75), TColor(0xFFFFFF ^ 0xFF0000));  // white xor blue
  EXPECT_EQ(x->Pixel(90, 75), TColor(0));                    // white xor white
}

TEST(MetafilePlayer, TransparentMaskedAndParallelogramBlits) {
  // Logical units of half the bitmap; the picture starts black. The 2 x 2 source is red,
  // green over blue, white; the 1-bit mask is set at top left and bottom right.
  const Bytes info = DibInfo(), bits = DibBits();
  Bytes mask_info;
  Put32(mask_info, 40), Put32(mask_info, 2), Put32(mask_info, 2), Put16(mask_info, 1);
  Put16(mask_info, 1), Put32(mask_info, 0), Put32(mask_info, 0), Put32(mask_info, 0);
  Put32(mask_info, 0), Put32(mask_info, 2), Put32(mask_info, 0);
  Put32(mask_info, 0), Put32(mask_info, 0xFFFFFF);         // black, white
  const Bytes mask_bits = {0x40, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row first
  const auto start = [] {
    TEmf e;
    e.Record(17, {8}).Record(9, {2, 2}).Record(11, {1000, 1000});
    e.FilledRect(0x000000, 0, 0, 2, 2);
    return e;
  };
  // Header fields up to the bitmap offsets, then source and (when given) mask.
  const auto blit = [&](uint32_t type, const std::vector<uint32_t>& fields, bool masked,
                        const std::vector<uint32_t>& after_source) {
    const uint32_t fixed = static_cast<uint32_t>(8 + fields.size() * 4 + 16 +
                                                 after_source.size() * 4 + (masked ? 16 : 0));
    Bytes b;
    Put32(b, type), Put32(b, 0);
    for (uint32_t v : fields) Put32(b, v);
    uint32_t at = fixed;
    Put32(b, at), Put32(b, static_cast<uint32_t>(info.size()));
    at += static_cast<uint32_t>(info.size());
    Put32(b, at), Put32(b, static_cast<uint32_t>(bits.size()));
    at += static_cast<uint32_t>(bits.size());
    for (uint32_t v : after_source) Put32(b, v);
    if (masked) {
      Put32(b, at), Put32(b, static_cast<uint32_t>(mask_info.size()));
      at += static_cast<uint32_t>(mask_info.size());
      Put32(b, at), Put32(b, static_cast<uint32_t>(mask_bits.size()));
    }
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), bits.begin(), bits.end());
    if (masked) {
      b.insert(b.end(), mask_info.begin(), mask_info.end());
      b.insert(b.end(), mask_bits.begin(), mask_bits.end());
    }
    const uint32_t size = static_cast<uint32_t>(b.size());
    std::memcpy(&b[4], &size, 4);
    return b;
  };
  const uint32_t one = 0x3F800000;
  const std::vector<uint32_t> bounds = {0, 0, 0, 0};
  const auto with = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // EMR_TRANSPARENTBLT leaving out white; EMR_MASKBLT copying under the mask and keeping
  // the destination elsewhere; EMR_PLGBLT mirrored left to right, with and without mask.
  const Bytes transparent = blit(
      116, with(bounds, {0, 0, 2, 2, 0xFFFFFF, 0, 0, one, 0, 0, one, 0, 0, 0, 0}), false, {2, 2});
  const Bytes masked =
      blit(78, with(bounds, {0, 0, 2, 2, 0xAACC0020, 0, 0, one, 0, 0, one, 0, 0, 0, 0}), true,
           {0, 0, 0});
  const std::vector<uint32_t> plg =
      with(bounds, {2, 0, 0, 0, 2, 2, 0, 0, 2, 2, one, 0, 0, one, 0, 0, 0, 0});
  const Bytes mirrored = blit(79, plg, false, {0, 0, 0, 0, 0, 0, 0});
  const Bytes mirrored_masked = blit(79, plg, true, {0, 0, 0});
  struct {
    const char* name;
    Bytes record;
    TColor top_left, top_right, bottom_left, bottom_right;
  } cases[] = {
      {"TransparentBlt", transparent, 0x0000FF, 0x00FF00, 0xFF0000, 0x000000},
      {"MaskBlt", masked, 0x0000FF, 0x000000, 0x000000, 0xFFFFFF},
      {"PlgBlt", mirrored, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFF0000},
      {"PlgBlt with mask", mirrored_masked, 0x000000, 0x0000FF, 0xFFFFFF, 0x000000},
  };
  for (const auto& c : cases) {
    TMetafilePlayback result;
    const auto b = Play(start().Raw(c.record).Build(), &result);
    EXPECT_EQ(AllWarnings(result), "") << c.name;
    EXPECT_EQ(b->Pixel(25, 25), c.top_left) << c.name;
    EXPECT_EQ(b->Pixel(75, 25), c.top_right) << c.name;
    EXPECT_EQ(b->Pixel(25, 75), c.bottom_left) << c.name;
    EXPECT_EQ(b->Pixel(75, 75), c.bottom_right) << c.name;
  }
  // A mask whose bits lie beyond the record stops playing, keeping the black square.
  Bytes cut = masked;
  const uint32_t far = 100000;
  std::memcpy(&cut[120], &far, 4);
  TMetafilePlayback result;
  const auto b = Play(start().Raw(cut).Build(), &result);
  EXPECT_NE(AllWarnings(result).find("playing stopped"), std::string::npos) << AllWarnings(result);
  EXPECT_EQ(b->Pixel(25, 25), TColor(0x000000));
}

TEST(MetafilePlayer, PatternBrushesTileTheirBitmap) {
  const auto brush = [](const Bytes& info, const Bytes& bits) {
    Bytes b;
    Put32(b, 94), Put32(b, static_cast<uint32_t>(32 + info.size() + bits.size()));
    Put32(b, 1), Put32(b, 0), Put32(b, 32), Put32(b, static_cast<uint32_t>(info.size()));
    Put32(b, static_cast<uint32_t>(32 + info.size())), Put32(b, static_cast<uint32_t>(bits.size()));
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), bits.begin(), bits.end());
    return b;
  };
  const auto fill = [](TEmf& e) {
    e.Record(37, {1}).Record(37, {0x80000008}).Record(43, {0, 0, 1000, 1000});
  };
  TEmf tiled;
  tiled.Raw(brush(DibInfo(), DibBits()));
  fill(tiled);
  TMetafilePlayback result;
  const auto b = Play(tiled.Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  // One pattern pixel per bitmap pixel here: red, green over blue, white, repeated.
  EXPECT_EQ(b->Pixel(10, 10), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(11, 10), TColor(0x00FF00));
  EXPECT_EQ(b->Pixel(10, 11), TColor(0xFF0000));
  EXPECT_EQ(b->Pixel(11, 11), TColor(0xFFFFFF));

  // The brush origin, one bitmap pixel to the right, moves the pattern with it.
  TEmf moved;
  moved.Record(13, {10, 0}).Raw(brush(DibInfo(), DibBits()));  // SETBRUSHORGEX
  fill(moved);
  const auto m = Play(moved.Build(), &result);
  EXPECT_EQ(m->Pixel(11, 10), TColor(0x0000FF));
  EXPECT_EQ(m->Pixel(10, 10), TColor(0x00FF00));

  // So does it a hatch: the vertical line of each 8-pixel cell moves 3 pixels over.
  for (const auto& [origin, column] : {std::pair{0u, 4}, {30u, 7}}) {
    TEmf hatched;
    hatched.Record(13, {origin, 0}).Record(39, {1, 2, 0x0000FF, 1});  // HS_VERTICAL, red
    fill(hatched);
    const auto h = Play(hatched.Build(), &result);
    EXPECT_EQ(h->Pixel(8 + column, 5), TColor(0x0000FF)) << origin;
    EXPECT_EQ(h->Pixel(8 + (column + 4) % 8, 5), TColor(0xFFFFFF)) << origin;
  }

  // A pattern far larger than a brush needs is refused before it is decoded.
  Bytes big = DibInfo();
  const uint32_t side = 20000;
  std::memcpy(&big[4], &side, 4);
  std::memcpy(&big[8], &side, 4);
  TEmf huge;
  huge.Raw(brush(big, DibBits()));
  fill(huge);
  const auto grey = Play(huge.Build(), &result);
  EXPECT_NE(AllWarnings(result).find("20000 x 20000 pixels is drawn grey"), std::string::npos);
  EXPECT_EQ(grey->Pixel(50, 50), TColor(0x808080));
}

TEST(MetafilePlayer, TextIsAlignedOnItsReferencePointAndRotatedByItsEscapement) {
  const auto font = [](int32_t escapement, int32_t height = -200, int32_t width = 0) {
    Bytes b;
    Put32(b, 82), Put32(b, 8 + 4 + 92), Put32(b, 2);
    // By default 200 device pixels (20 bitmap ones) high, of the font's own width.
    Put32(b, static_cast<uint32_t>(height)), Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(escapement)), Put32(b, static_cast<uint32_t>(escapement));
    Put32(b, 700);
    for (int i = 0; i < 8; ++i) b.push_back(0);
    const std::u16string face = u"Liberation Sans";
    for (size_t i = 0; i < 32; ++i) Put16(b, i < face.size() ? face[i] : 0);
    return b;
  };
  const auto text = [](const std::u16string& s) {
    Bytes b;
    const uint32_t size = static_cast<uint32_t>(76 + ((s.size() * 2 + 3) & ~size_t{3}));
    Put32(b, 84), Put32(b, size);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put32(b, 1), Put32(b, 0), Put32(b, 0);
    Put32(b, 500), Put32(b, 500);  // reference point
    Put32(b, static_cast<uint32_t>(s.size())), Put32(b, 76), Put32(b, 0);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put32(b, 0);  // no advances
    for (char16_t c : s) Put16(b, c);
    while (b.size() < size) b.push_back(0);
    return b;
  };
  struct Box {
    int left = 1000, top = 1000, right = -1, bottom = -1;
  };
  const auto ink = [](const TBitmap& b) {
    Box box;
    for (int y = 0; y < b.Height(); ++y) {
      for (int x = 0; x < b.Width(); ++x) {
        if ((b.Pixel(x, y) & 0xFF) < 128) {
          box.left = std::min(box.left, x), box.right = std::max(box.right, x);
          box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
        }
      }
    }
    return box;
  };
  const uint32_t center_baseline = 6 | 24, right_top = 2;
  TMetafilePlayback result;
  // Centred on the baseline: ink on both sides of x = 50, above y = 50.
  const Box centred = ink(*Play(
      TEmf().Raw(font(0)).Record(37, {2}).Record(22, {center_baseline}).Raw(text(u"HHHH")).Build(),
      &result));
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_NEAR((centred.left + centred.right) / 2.0, 50, 2);
  EXPECT_LE(centred.bottom, 50);
  EXPECT_GE(centred.top, 34);  // cap height of a 20-pixel em
  // Right-aligned from the top: ink left of x = 50, below y = 50.
  const Box right = ink(
      *Play(TEmf().Raw(font(0)).Record(37, {2}).Record(22, {right_top}).Raw(text(u"HH")).Build(),
            &result));
  EXPECT_LE(right.right, 50);
  EXPECT_GE(right.top, 50);
  // Escapement 90 degrees: the text runs upwards from the reference point.
  const Box up = ink(*Play(
      TEmf().Raw(font(900)).Record(37, {2}).Record(22, {24}).Raw(text(u"HHHH")).Build(), &result));
  EXPECT_LE(up.bottom, 51);
  EXPECT_LT(up.top, 30);
  EXPECT_LE(up.right, 51);
  EXPECT_GT(up.bottom - up.top, 2 * (up.right - up.left));
  // A glyph 15000 pixels high and stretched twenty-fold is beyond what FreeType can size:
  // it is drawn at the largest size it can (and the font cache loses nothing, which the
  // leak checker of the sanitizer build watches).
  const auto wide = Play(TEmf()
                             .Raw(font(0, -150000, 10'000'000))
                             .Record(37, {2})
                             .Record(22, {center_baseline})
                             .Raw(text(u"I"))
                             .Build(),
                         &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(wide->Pixel(50, 25), TColor(0));  // inside the stem of the huge I
  // EMR_SMALLTEXTOUT with 8-bit characters and no rectangle, from its reference point.
  Bytes small;
  Put32(small, 108), Put32(small, 40), Put32(small, 500), Put32(small, 500), Put32(small, 4);
  Put32(small, 0x300), Put32(small, 1), Put32(small, 0), Put32(small, 0);
  small.insert(small.end(), {'H', 'H', 'H', 'H'});
  const Box small_box =
      ink(*Play(TEmf().Raw(font(0)).Record(37, {2}).Record(22, {24}).Raw(small).Build(), &result));
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_GE(small_box.left, 50);
  EXPECT_LE(small_box.bottom, 50);
  EXPECT_GT(small_box.right, 70);

  // EMR_POLYTEXTOUTW: two strings, each from its own reference point; a count beyond the
  // record stops playing.
  const auto poly = [](uint32_t count, uint32_t written) {
    Bytes b;
    Put32(b, 97), Put32(b, 0);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put32(b, 1), Put32(b, 0), Put32(b, 0), Put32(b, count);
    const uint32_t strings_at = 40 + written * 40;
    for (uint32_t i = 0; i < written; ++i) {
      Put32(b, 100 + i * 600), Put32(b, 100 + i * 600), Put32(b, 1), Put32(b, strings_at + i * 4);
      Put32(b, 0);
      for (int k = 0; k < 4; ++k) Put32(b, 0);
      Put32(b, 0);
    }
    for (uint32_t i = 0; i < written; ++i) Put16(b, 'H'), Put16(b, 0);
    const uint32_t size = static_cast<uint32_t>(b.size());
    std::memcpy(&b[4], &size, 4);
    return b;
  };
  const auto two = Play(TEmf().Raw(font(0)).Record(37, {2}).Raw(poly(2, 2)).Build(), &result);
  EXPECT_EQ(AllWarnings(result), "");
  const auto inked = [](const TBitmap& b, int x0, int y0) {
    for (int y = y0; y < y0 + 30; ++y) {
      for (int x = x0; x < x0 + 30; ++x) {
        if ((b.Pixel(x, y) & 0xFF) < 128) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(*two, 10, 10));
  EXPECT_TRUE(inked(*two, 70, 70));
  EXPECT_FALSE(inked(*two, 70, 10));
  Play(TEmf().Raw(font(0)).Record(37, {2}).Raw(poly(0xFFFFFFF0, 2)).Build(), &result);
  EXPECT_NE(AllWarnings(result).find("too short"), std::string::npos) << AllWarnings(result);

  // ETO_PDY: advances in pairs, the second of each lifting the glyphs after it.
  const auto spaced = [](uint32_t options, const std::vector<uint32_t>& dx) {
    Bytes b;
    const uint32_t size = static_cast<uint32_t>(80 + dx.size() * 4);
    Put32(b, 84), Put32(b, size);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put32(b, 1), Put32(b, 0), Put32(b, 0);
    Put32(b, 200), Put32(b, 500);
    Put32(b, 2), Put32(b, 76), Put32(b, options);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put32(b, 80);
    Put16(b, 'I'), Put16(b, 'I');
    for (uint32_t d : dx) Put32(b, d);
    return b;
  };
  for (const auto& [options, dx, lift] :
       {std::tuple{0u, std::vector<uint32_t>{400, 400}, 0},
        std::tuple{0x2000u, std::vector<uint32_t>{400, 300, 400, 0}, 30}}) {
    TEmf e;
    e.Raw(font(0)).Record(37, {2});
    const auto drawn = Play(e.Raw(spaced(options, dx)).Build(), &result);
    EXPECT_EQ(AllWarnings(result), "");
    Box first, second;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        if ((drawn->Pixel(x, y) & 0xFF) >= 128) continue;
        Box& box = x < 50 ? first : second;
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
    }
    EXPECT_NEAR(first.top - second.top, lift, 1) << options;
    EXPECT_GE(first.top, 50) << options;
  }
}

// Damaged records: playing stops at the record with a warning naming it, and what was
// drawn before stays.
TEST(MetafilePlayer, ARecordThatDoesNotFitStopsPlayingAndKeepsTheDrawing) {
  const uint32_t kBillions = 0xFFFFFFF0;
  struct {
    const char* name;
    Bytes record;
    const char* warning;
  } cases[] = {
      {"size 0",
       [] {
         Bytes b;
         Put32(b, 43), Put32(b, 0);
         return b;
       }(),
       "gives the size 0"},
      {"size beyond the file",
       [] {
         Bytes b;
         Put32(b, 43), Put32(b, 0x7FFFFFF0);
         return b;
       }(),
       "does not fit"},
      {"unaligned size",
       [] {
         Bytes b;
         Put32(b, 43), Put32(b, 10), Put16(b, 0);
         return b;
       }(),
       "gives the size 10"},
      {"billions of points",
       [&] {
         Bytes b;
         Put32(b, 3), Put32(b, 28);
         for (int i = 0; i < 4; ++i) Put32(b, 0);
         Put32(b, kBillions);
         return b;
       }(),
       "too short"},
      {"poly-polygon counts",
       [&] {
         Bytes b;
         Put32(b, 8), Put32(b, 48);
         for (int i = 0; i < 4; ++i) Put32(b, 0);
         Put32(b, 1), Put32(b, 1), Put32(b, kBillions), Put32(b, 0), Put32(b, 0);
         return b;
       }(),
       "exceed"},
      {"text of billions of characters",
       [&] {
         Bytes b;
         Put32(b, 84), Put32(b, 76);
         for (int i = 0; i < 9; ++i) Put32(b, 0);
         Put32(b, kBillions), Put32(b, 76);
         for (int i = 0; i < 6; ++i) Put32(b, 0);
         return b;
       }(),
       "too short"},
      {"bitmap beyond the record",
       [] {
         Bytes b;
         Put32(b, 81), Put32(b, 80);
         for (int i = 0; i < 10; ++i) Put32(b, 0);
         Put32(b, 0x10000), Put32(b, 40), Put32(b, 0x20000), Put32(b, 4);
         for (int i = 0; i < 4; ++i) Put32(b, 0);
         return b;
       }(),
       "too short"},
  };
  for (const auto& c : cases) {
    TMetafilePlayback result;
    const auto b = Play(TEmf().FilledRect(0x0000FF, 0, 0, 500, 500).Raw(c.record).Build(), &result);
    ASSERT_EQ(result.Warnings.size(), 1u) << c.name << ": " << AllWarnings(result);
    EXPECT_NE(result.Warnings[0].find(c.warning), std::string::npos) << result.Warnings[0];
    EXPECT_NE(result.Warnings[0].find("record 6 "), std::string::npos) << result.Warnings[0];
    EXPECT_EQ(b->Pixel(20, 20), TColor(0x0000FF)) << c.name;
  }
}

TEST(MetafilePlayer, ExtentsOfZeroAndTwoToTheThirtyFirstDrawNothingWrong) {
  const uint32_t kMin = 0x80000000, kMax = 0x7FFFFFFF;
  // Window and viewport extents of 0 are refused; huge ones map far outside the bitmap.
  for (const auto& [wx, vx] : {std::pair{0u, 500u}, {kMin, kMax}, {kMax, kMin}, {1u, kMax}}) {
    TMetafilePlayback result;
    const Bytes file = TEmf()
                           .Record(17, {8})
                           .Record(9, {wx, wx})
                           .Record(11, {vx, vx})
                           .Record(10, {kMin, kMax})
                           .FilledRect(0x0000FF, 0, 0, 10, 10)
                           .Record(42, {kMin, kMin, kMax, kMax})
                           .Build();
    Play(file, &result);
    EXPECT_EQ(AllWarnings(result), "");
  }
  // A frame of 0 plays nothing; a frame of 2^31 - 1 plays (the picture is tiny in it).
  TMetafilePlayback empty;
  Play(TEmf().Frame(0, 0).FilledRect(0x0000FF, 0, 0, 1000, 1000).Build(), &empty);
  EXPECT_NE(AllWarnings(empty).find("frame is empty"), std::string::npos);
  TMetafile huge;
  huge.LoadFromBytes(TEmf().Frame(0x7FFFFFFF, 0x7FFFFFFF).FilledRect(0xFF, 0, 0, 9, 9).Build());
  EXPECT_GT(huge.Width(), 0);
  TBitmap target(50, 50);
  EXPECT_EQ(PlayMetafile(huge, target).Warnings.size(), 0u);
}

// An EMR_GDICOMMENT of multiple formats holding `inner` for the logical rectangle given.
Bytes MultiFormats(const Bytes& inner, int32_t l, int32_t t, int32_t r, int32_t b) {
  Bytes c;
  Put32(c, 70), Put32(c, 0), Put32(c, 0);  // sizes filled in below
  Put32(c, 0x43494447), Put32(c, 0x40000004);
  Put32(c, uint32_t(l)), Put32(c, uint32_t(t)), Put32(c, uint32_t(r)), Put32(c, uint32_t(b));
  Put32(c, 1);
  Put32(c, 0x464D4520), Put32(c, 0x10000), Put32(c, static_cast<uint32_t>(inner.size()));
  Put32(c, 44);  // from the comment identifier
  c.insert(c.end(), inner.begin(), inner.end());
  while (c.size() % 4) c.push_back(0);
  const uint32_t size = static_cast<uint32_t>(c.size()), data = size - 12;
  std::memcpy(&c[4], &size, 4);
  std::memcpy(&c[8], &data, 4);
  return c;
}

// A picture holding a picture that holds one again, and so on.
Bytes Nested(int depth) {
  TEmf emf;
  emf.FilledRect(depth % 2 ? 0x0000FF : 0x00FF00, 0, 0, 1000, 1000);  // red, green, red...
  if (depth > 0) emf.Raw(MultiFormats(Nested(depth - 1), 250, 250, 750, 750));
  return emf.Build();
}

TEST(MetafilePlayer, NestedPicturesPlayIntoTheirRectangleUpToADepth) {
  TMetafilePlayback one;
  const auto b = Play(Nested(1), &one);
  EXPECT_EQ(AllWarnings(one), "");
  EXPECT_EQ(b->Pixel(10, 10), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(30, 70), TColor(0x00FF00));  // the inner picture in 25..75
  EXPECT_EQ(b->Pixel(80, 80), TColor(0x0000FF));
  EXPECT_EQ(one.Records, 7 + 6);  // header, 4 records, comment, end; the inner one's
  // A nested picture that resets its clip still stays inside the clip around it.
  const Bytes resetting = TEmf().Record(75, {0, 5}).FilledRect(0x00FF00, 0, 0, 1000, 1000).Build();
  const auto clipped = Play(
      TEmf().Record(30, {0, 0, 500, 1000}).Raw(MultiFormats(resetting, 0, 0, 1000, 1000)).Build());
  EXPECT_EQ(clipped->Pixel(25, 50), TColor(0x00FF00));
  EXPECT_EQ(clipped->Pixel(75, 50), TColor(0xFFFFFF));
  TMetafilePlayback deep;
  Play(Nested(12), &deep);
  EXPECT_NE(AllWarnings(deep).find("nested more than 4"), std::string::npos);
  EXPECT_EQ(deep.Records, 4 * 7);  // the four levels played
}

TEST(MetafilePlayer, PlayingStopsAfterAMillionRecords) {
  TEmf emf;
  Bytes many;
  for (int i = 0; i < 1'000'010; ++i) Put32(many, 18), Put32(many, 12), Put32(many, 1);
  TMetafilePlayback result;
  Play(emf.Raw(many).Build(), &result, 10);
  EXPECT_EQ(result.Records, kMaxMetafileRecords);
  EXPECT_NE(AllWarnings(result).find("more than 1000000 records"), std::string::npos);
}

TEST(MetafilePlayer, TruncatedFixturesKeepWhatWasDrawn) {
  for (const char* name : {"chart.emf", "chart.wmf", "photo.emf", "photo.wmf"}) {
    const Bytes whole = test::ReadFile(kFixtures + name);
    ASSERT_GT(whole.size(), 1000u);
    for (size_t cut :
         {size_t{30}, size_t{100}, whole.size() / 3, whole.size() * 2 / 3, whole.size() - 3}) {
      const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      TMetafilePlayback result;
      const auto b = Play(part, &result, 80);
      EXPECT_FALSE(result.Warnings.empty()) << name << " cut at " << cut;
      if (cut >= whole.size() * 2 / 3) {
        int drawn = 0;
        for (int y = 0; y < 80; ++y)
          for (int x = 0; x < 80; ++x) drawn += b->Pixel(x, y) != 0xFFFFFF;
        EXPECT_GT(drawn, 100) << name << " cut at " << cut;
      }
    }
  }
}

// ---- Windows metafiles built record by record ------------------------------------------------

// A placeable metafile of 0..100 logical units at 100 per inch.
Bytes Wmf(const std::vector<Bytes>& records) {
  Bytes b;
  Put32(b, 0x9AC6CDD7), Put16(b, 0);
  Put16(b, 0), Put16(b, 0), Put16(b, 100), Put16(b, 100), Put16(b, 100), Put32(b, 0);
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b[i] | b[i + 1] << 8);
  Put16(b, sum);
  Put16(b, 1), Put16(b, 9), Put16(b, 0x300), Put32(b, 0), Put16(b, 4), Put32(b, 0), Put16(b, 0);
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  Put32(b, 3), Put16(b, 0);
  return b;
}

Bytes WmfRecord(uint16_t function, std::initializer_list<int16_t> words) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(3 + words.size()));
  Put16(b, function);
  for (int16_t w : words) Put16(b, static_cast<uint16_t>(w));
  return b;
}

TEST(MetafilePlayer, WindowsMetafileRecordsDrawAndDamagedOnesStop) {
  // A red solid brush (COLORREF 0x000000FF as two words), a null pen, a rectangle.
  const Bytes brush = WmfRecord(0x02FC, {0, 0xFF, 0, 0});
  const Bytes select_brush = WmfRecord(0x012D, {0});
  const Bytes null_pen = WmfRecord(0x02FA, {5, 0, 0, 0, 0});
  const Bytes select_pen = WmfRecord(0x012D, {1});
  const Bytes rect = WmfRecord(0x041B, {50, 50, 0, 0});  // bottom, right, top, left
  TMetafilePlayback result;
  const Bytes good = Wmf({brush, select_brush, null_pen, select_pen, rect});
  const auto b = Play(good, &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(b->Pixel(25, 25), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(75, 75), TColor(0xFFFFFF));

  // The same without placeable header: the window its records set is the picture.
  Bytes plain(good.begin() + 22, good.end());
  const Bytes window = WmfRecord(0x020C, {100, 100});
  plain.insert(plain.begin() + 18, window.begin(), window.end());
  const auto p = Play(plain, &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(p->Pixel(25, 25), TColor(0x0000FF));
  EXPECT_EQ(p->Pixel(75, 75), TColor(0xFFFFFF));

  Bytes zero;
  Put32(zero, 0), Put16(zero, 0x041B);
  Bytes beyond;
  Put32(beyond, 0x40000000), Put16(beyond, 0x041B);
  const Bytes polygon = WmfRecord(0x0324, {30000, 1, 1});  // 30000 points in 1 word pair
  for (const auto& [bad, warning] : {std::pair{zero, "size of 0 words"},
                                     {beyond, "does not fit the file"},
                                     {polygon, "too short"}}) {
    TMetafilePlayback r;
    const auto drawn = Play(Wmf({brush, select_brush, null_pen, select_pen, rect, bad}), &r);
    ASSERT_EQ(r.Warnings.size(), 1u) << warning;
    EXPECT_NE(r.Warnings[0].find(warning), std::string::npos) << r.Warnings[0];
    EXPECT_EQ(drawn->Pixel(25, 25), TColor(0x0000FF));
  }
}

TEST(MetafilePlayer, WindowsMetafileViewportsAndFixedMappingModesPlaceTheShape) {
  // The placeable box of 0..100 at 100 units per inch is the device, stretched over the
  // 100 x 100 bitmap; each case draws a red rectangle and gives where it lands.
  const Bytes red = WmfRecord(0x02FC, {0, 0xFF, 0, 0});
  const Bytes null_pen = WmfRecord(0x02FA, {5, 0, 0, 0, 0});
  const auto rect = [](int16_t l, int16_t t, int16_t r, int16_t b) {
    return WmfRecord(0x041B, {b, r, t, l});
  };
  struct {
    const char* name;
    std::vector<Bytes> records;
    int left, top, right, bottom;
  } cases[] = {
      {"viewport extent", {WmfRecord(0x020E, {50, 50}), rect(0, 0, 100, 100)}, 0, 0, 49, 49},
      {"viewport origin", {WmfRecord(0x020D, {50, 50}), rect(0, 0, 50, 50)}, 50, 50, 99, 99},
      {"offset viewport origin",
       {WmfRecord(0x020D, {0, 50}), WmfRecord(0x0211, {50, -25}), rect(0, 0, 50, 50)},
       25,
       50,
       74,
       99},
      {"scaled viewport extent",
       {WmfRecord(0x0412, {4, 1, 2, 1}), rect(0, 0, 100, 100)},
       0,
       0,
       49,
       24},
      {"MM_TEXT ignores the window extent",
       {WmfRecord(0x0103, {1}), WmfRecord(0x020C, {200, 200}), rect(0, 0, 50, 50)},
       0,
       0,
       49,
       49},
      {"MM_LOMETRIC, y upwards", {WmfRecord(0x0103, {2}), rect(0, 0, 127, -127)}, 0, 0, 49, 49},
      {"MM_ISOTROPIC keeps the aspect",
       {WmfRecord(0x0103, {7}), WmfRecord(0x020C, {100, 200}), rect(0, 0, 200, 100)},
       0,
       0,
       99,
       49},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> records = {red, WmfRecord(0x012D, {0}), null_pen, WmfRecord(0x012D, {1})};
    records.insert(records.end(), c.records.begin(), c.records.end());
    TMetafilePlayback result;
    const auto b = Play(Wmf(records), &result);
    EXPECT_EQ(AllWarnings(result), "") << c.name;
    int left = 100, top = 100, right = -1, bottom = -1;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        if (b->Pixel(x, y) != TColor(0x0000FF)) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    EXPECT_NEAR(left, c.left, 1) << c.name;
    EXPECT_NEAR(top, c.top, 1) << c.name;
    EXPECT_NEAR(right, c.right, 1) << c.name;
    EXPECT_NEAR(bottom, c.bottom, 1) << c.name;
  }
}

TEST(MetafilePlayer, DeviceDependentBitmapsOfOldWindowsMetafilesDraw) {
  const Bytes red_text = WmfRecord(0x0209, {0xFF, 0});   // SETTEXTCOLOR
  const Bytes blue_back = WmfRecord(0x0201, {0, 0xFF});  // SETBKCOLOR
  const Bytes null_pen = WmfRecord(0x02FA, {5, 0, 0, 0, 0});
  // A 2 x 2 checkerboard of 1-bit pixels: its 0s take the text colour, its 1s the
  // background's, one pattern pixel per bitmap pixel on a 96-pixel bitmap.
  const Bytes pattern =
      WmfRecord(0x01F9, {0, 2, 2, 2, 0x0101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0040, 0x0080});
  TMetafilePlayback result;
  const auto p = Play(Wmf({red_text, blue_back, pattern, WmfRecord(0x012D, {0}), null_pen,
                           WmfRecord(0x012D, {1}), WmfRecord(0x041B, {100, 100, 0, 0})}),
                      &result, 96);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(p->Pixel(10, 10), TColor(0x0000FF));
  EXPECT_EQ(p->Pixel(11, 10), TColor(0xFF0000));
  EXPECT_EQ(p->Pixel(10, 11), TColor(0xFF0000));
  EXPECT_EQ(p->Pixel(11, 11), TColor(0x0000FF));

  // META_BITBLT of a 24-bit red and green pair at (10, 5); META_STRETCHBLT of a 1-bit pair
  // over 40 x 20 at (0, 50); META_DIBBITBLT and META_DIBSTRETCHBLT without bitmap black out
  // their rectangles.
  const Bytes bitblt =
      WmfRecord(0x0922, {0x20, 0xCC, 0, 0, 1, 2, 5, 10, 0, 2, 1, 6, 0x1801, 0, 0xFF, 0xFF});
  const Bytes stretch =
      WmfRecord(0x0B23, {0x20, 0xCC, 1, 2, 0, 0, 20, 40, 50, 0, 0, 2, 1, 2, 0x0101, 0x0040});
  const Bytes blackness = WmfRecord(0x0940, {0x42, 0, 0, 0, 0, 20, 30, 70, 60});
  const Bytes stretched_blackness = WmfRecord(0x0B41, {0x42, 0, 0, 0, 0, 0, 0, 10, 10, 0, 90});
  const auto b =
      Play(Wmf({red_text, blue_back, bitblt, stretch, blackness, stretched_blackness}), &result);
  EXPECT_EQ(AllWarnings(result), "");
  EXPECT_EQ(b->Pixel(10, 5), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(11, 5), TColor(0x00FF00));
  EXPECT_EQ(b->Pixel(12, 5), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(10, 60), TColor(0x0000FF));
  EXPECT_EQ(b->Pixel(30, 60), TColor(0xFF0000));
  EXPECT_EQ(b->Pixel(50, 60), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(65, 75), TColor(0x000000));
  EXPECT_EQ(b->Pixel(55, 75), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(65, 95), TColor(0xFFFFFF));
  EXPECT_EQ(b->Pixel(95, 5), TColor(0x000000));
  EXPECT_EQ(b->Pixel(85, 5), TColor(0xFFFFFF));

  // Bits beyond the record stop playing; an 8-bit bitmap, whose colours are the device's,
  // is left out with a warning.
  const Bytes beyond =
      WmfRecord(0x0B23, {0x20, 0xCC, 1, 2, 0, 0, 20, 40, 50, 0, 0, 2, 1000, 2, 0x0101, 0x0040});
  const Bytes eight_bits =
      WmfRecord(0x0922, {0x20, 0xCC, 0, 0, 1, 2, 5, 10, 0, 2, 1, 2, 0x0801, 0x0102});
  for (const auto& [bad, warning] :
       {std::pair{beyond, "too short"}, {eight_bits, "8 bits per pixel is left out"}}) {
    TMetafilePlayback r;
    const auto drawn = Play(Wmf({red_text, blue_back, bitblt, bad}), &r);
    ASSERT_EQ(r.Warnings.size(), 1u) << warning;
    EXPECT_NE(r.Warnings[0].find(warning), std::string::npos) << r.Warnings[0];
    EXPECT_EQ(drawn->Pixel(10, 5), TColor(0x0000FF));
  }
}

}  // namespace
}  // namespace lumo
