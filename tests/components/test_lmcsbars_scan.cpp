// Bar codes read by a real scanner: components print through the snapshot writer into a
// PDF, poppler renders each page at 600 dpi in grey, and zbarimg decodes it with only the
// symbology under test enabled. Each PDF holds one symbology at one bar width, one page per
// rotation, every case of the symbology on each page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "components/LmCsBars.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Streams.h"
#include "snapshot/KwFiler.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

// The narrowest module the bars keep at a 600-dpi device: the one-pixel trim leaves one of
// two pixels, which the pen's outline fills back.
constexpr double kSmallestBarWidth = 2.0 / 600.0;

struct TScanCase {
  std::string Text;      // the component's Text
  std::string Expected;  // what the scanner reads
  std::function<void(TLumoBaseBarCode&)> Setup = nullptr;
};

struct TSymbology {
  const char* Name;
  std::function<std::unique_ptr<TLumoBaseBarCode>()> Make;
  std::string ZbarOptions;  // the decoder settings with only this symbology enabled
  std::vector<TScanCase> Cases;
};

template <class T>
std::function<std::unique_ptr<TLumoBaseBarCode>()> Maker() {
  return [] { return std::make_unique<T>(nullptr); };
}

// Lays the cases out with room for the quiet zones: rows for the horizontal rotations,
// columns for the vertical ones, all within the top-left 7 x 7 inches that are scanned.
// Positions are a quarter of a 600-dpi pixel off the raster: the pen's outline puts every
// edge of a code that starts on a whole pixel onto a half pixel, where the rasteriser's
// rounding of exact halves goes either way and can turn a two-pixel bar into one or three.
void PlaceCase(TLumoBaseBarCode& code, TBarCodeRotation rotation, size_t index) {
  const double step = 0.9;
  const double off_raster = 1.0 / 2400;
  const double at = 0.5 + step * static_cast<double>(index) + off_raster;
  code.SetBarCodeRotation(rotation);
  if (rotation == TBarCodeRotation::Rot0 || rotation == TBarCodeRotation::Rot180) {
    code.SetLeft(1.0 + off_raster);
    code.SetTop(at);
  } else {
    // A code turned up runs from the box's bottom towards the top of the page, one turned
    // down from the box's top.
    code.SetLeft(at);
    code.SetTop(3.5 + off_raster);
  }
}

std::string PrintPages(const TSymbology& symbology, double bar_width) {
  static const TBarCodeRotation kRotations[] = {TBarCodeRotation::Rot0, TBarCodeRotation::Rot90,
                                                TBarCodeRotation::Rot180, TBarCodeRotation::Rot270};
  TMemoryStream snapshot;
  {
    TLmSNPWriter writer(nullptr);
    writer.SetStreamMode(TStreamMode::smUser);
    writer.SetUserStream(&snapshot);
    writer.OnPrint = [&](TObject*) {
      bool first = true;
      for (TBarCodeRotation rotation : kRotations) {
        if (!first) writer.NewPage();
        first = false;
        for (size_t i = 0; i < symbology.Cases.size(); ++i) {
          auto code = symbology.Make();
          code->SetBarWidth(bar_width);
          if (symbology.Cases[i].Setup) symbology.Cases[i].Setup(*code);
          code->SetText(symbology.Cases[i].Text);
          PlaceCase(*code, rotation, i);
          code->PrintAll(&writer);
        }
      }
    };
    writer.Execute();
  }
  TLmRenderPDF render(nullptr);
  TMemoryStream output;
  render.SetOutputStream(&output);
  render.Render(&snapshot);
  return std::string(reinterpret_cast<const char*>(output.Memory()),
                     static_cast<size_t>(output.Size()));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The decoded texts of each page, sorted.
std::vector<std::vector<std::string>> Scan(const TSymbology& symbology, double bar_width) {
  const std::string pdf = PrintPages(symbology, bar_width);
  const std::string base = test::TempPath(std::string("scan_") + symbology.Name);
  test::WriteFile(base + ".pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
  int status = 0;
  const std::string rendered = test::Shell(
      "pdftoppm -r 600 -gray -x 0 -y 0 -W 4200 -H 4200 '" + base + ".pdf' '" + base + "'", &status);
  EXPECT_EQ(status, 0) << rendered;
  std::vector<std::vector<std::string>> pages;
  for (int page = 1; page <= 4; ++page) {
    const std::string image = base + "-" + std::to_string(page) + ".pgm";
    EXPECT_TRUE(test::Exists(image)) << image;
    const std::string out = test::Shell(
        "zbarimg --raw -q --nodbus -Sdisable " + symbology.ZbarOptions + " '" + image + "'",
        &status);
    pages.push_back(Lines(status == 0 || status == 4 ? out : ""));
    EXPECT_TRUE(status == 0 || status == 4) << "zbarimg failed: " << out;
    std::remove(image.c_str());
  }
  std::remove((base + ".pdf").c_str());
  return pages;
}

const std::vector<TSymbology>& Symbologies() {
  auto extended = [](TLumoBaseBarCode& c) {
    static_cast<TLumoCode39BarCode&>(c).SetExtended(true);
  };
  static const std::vector<TSymbology> kAll = {
      {"code39",
       Maker<TLumoCode39BarCode>(),
       "-Scode39.enable",
       {{"CODE-39 $/+%", "CODE-39 $/+%"}, {"A1B2", "A1B2"}}},
      {"code39ext",
       Maker<TLumoCode39BarCode>(),
       "-Scode39.enable",
       // zbar reads the Full ASCII pairs of the standard as they stand.
       {{"code39 Ext!", "+C+O+D+E39 E+X+T/A", extended}, {"a@b~", "+A%V+B%S", extended}}},
      {"code128",
       Maker<TLumoCode128BarCode>(),
       "-Scode128.enable",
       {{"ABC", "ABC"},
        {"abc", "abc"},
        {"123456", "123456"},
        {"AB123456cd", "AB123456cd"},
        {"A1234567B", "A1234567B"},
        {"AB\xF1"
         "12",
         "AB\x1D"
         "12"}}},
      {"i25",
       Maker<TLumoI2of5BarCode>(),
       "-Si25.enable -Si25.min-length=4",
       {{"123456", "123456"},
        {"12345", "012345"},
        {"1234567", "12345670", [](TLumoBaseBarCode& c) { c.SetUseChecksum(true); }}}},
      {"upca",
       Maker<TLumoUPCBarCode>(),
       "-Sean13.enable -Supca.enable",
       {{"03600029145", "036000291452"}}},
      {"ean13",
       Maker<TLumoEANBarCode>(),
       "-Sean13.enable",
       {{"400638133393", "4006381333931"}, {"590123412345", "5901234123457"}}},
  };
  return kAll;
}

class BarCodeScan : public ::testing::TestWithParam<std::tuple<size_t, double>> {};

TEST_P(BarCodeScan, EveryRotationDecodesToTheText) {
  const TSymbology& symbology = Symbologies()[std::get<0>(GetParam())];
  const double bar_width = std::get<1>(GetParam());
  std::vector<std::string> expected;
  for (const auto& c : symbology.Cases) expected.push_back(c.Expected);
  std::sort(expected.begin(), expected.end());
  const auto pages = Scan(symbology, bar_width);
  const char* rotations[] = {"Rot0", "Rot90", "Rot180", "Rot270"};
  for (size_t page = 0; page < pages.size(); ++page) {
    EXPECT_EQ(pages[page], expected)
        << symbology.Name << " " << rotations[page] << " at " << bar_width << " inch";
  }
}

INSTANTIATE_TEST_SUITE_P(SymbologiesAndWidths, BarCodeScan,
                         ::testing::Combine(::testing::Range<size_t>(0, 6),
                                            ::testing::Values(0.01, kSmallestBarWidth)),
                         [](const auto& info) {
                           return std::string(Symbologies()[std::get<0>(info.param)].Name) +
                                  (std::get<1>(info.param) == 0.01 ? "_default" : "_smallest");
                         });

}  // namespace
}  // namespace lumo
