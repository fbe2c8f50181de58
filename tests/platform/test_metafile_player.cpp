// The metafile player: pictures exported by a drawing program (tests/fixtures/metafiles,
// see the README there) played and compared pixel by pixel with the PNG the same program
// exported of the same drawing; and the records our own tests build, for what the fixtures
// do not show (raster operations, clipping, mapping modes, damaged records).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

}  // namespace
}  // namespace lumo
