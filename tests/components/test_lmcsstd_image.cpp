// Image components: the four MatchSide rules, the crossed placeholder, pictures from a
// linked BMP, PNG or JPEG file that are gone after printing, the stored image, metafiles
// through StretchDraw, and bad picture files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/ComponentCanvas.h"
#include "components/LmCsStd.h"
#include "platform/Jpeg.h"
#include "project/LmProj.h"

namespace lumo {
namespace {

using testing::TComponentCanvas;
using testing::TTestDevice;

std::vector<std::string> PrintLog(TLumoComponent& component) {
  TTestDevice device(600);
  TComponentCanvas canvas(&device);
  canvas.Run([&] { component.PrintAll(&canvas); });
  return canvas.log;
}

// A file in a fresh folder that is removed with the fixture.
struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/lumo-img-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder in /tmp");
    path = pattern;
  }
  ~TempDir() {
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(path.c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string file = path + "/" + name;
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    files.push_back(file);
    return file;
  }
  std::string path;
  std::vector<std::string> files;
};

std::unique_ptr<TBitmap> Picture(int width, int height, TColor color = 0x336699) {
  auto bitmap = std::make_unique<TBitmap>(width, height);
  bitmap->Fill(color);
  return bitmap;
}

std::unique_ptr<TLumoBitmap> BitmapAt(double left, double top) {
  auto image = std::make_unique<TLumoBitmap>(nullptr);
  image->SetLeft(left);
  image->SetTop(top);
  return image;
}

TEST(LumoImage, MatchSideFitsA200By100Picture) {
  struct Case {
    TMatchSide side;
    int w, h;
    const char* expected;
  };
  const Case cases[] = {
      {TMatchSide::msWidth, 200, 100, "Bitmap 1.0000 1.0000 4.0000 2.5000 200x100"},
      {TMatchSide::msHeight, 200, 100, "Bitmap 1.0000 1.0000 7.0000 4.0000 200x100"},
      {TMatchSide::msBoth, 200, 100, "Bitmap 1.0000 1.0000 4.0000 4.0000 200x100"},
      {TMatchSide::msInside, 200, 100, "Bitmap 1.0000 1.0000 4.0000 2.5000 200x100"},
      // A tall picture: msWidth overflows the rectangle, msInside fits it to the height.
      {TMatchSide::msWidth, 100, 200, "Bitmap 1.0000 1.0000 4.0000 7.0000 100x200"},
      {TMatchSide::msInside, 100, 200, "Bitmap 1.0000 1.0000 2.5000 4.0000 100x200"},
  };
  for (const Case& c : cases) {
    auto image = BitmapAt(1, 1);
    image->SetImage(Picture(c.w, c.h).get());
    image->SetMatchSide(c.side);
    EXPECT_EQ(PrintLog(*image), std::vector<std::string>{c.expected})
        << static_cast<int>(c.side) << " " << c.w << "x" << c.h;
  }
}

TEST(LumoImage, FitOfADegenerateRectangleStaysFinite) {
  const TLumoRect r = FitImageRect(TMatchSide::msInside, {1, 1, 1, 1}, 200, 100);
  EXPECT_DOUBLE_EQ(r.Right, 1);
  EXPECT_DOUBLE_EQ(r.Bottom, 1);
  const TLumoRect same = FitImageRect(TMatchSide::msWidth, {0, 0, 2, 2}, 0, 100);
  EXPECT_DOUBLE_EQ(same.Bottom, 2);
}

TEST(LumoImage, WithoutAPictureAGreyCrossedBoxPrints) {
  auto image = BitmapAt(1, 2);
  image->SetWidth(2);
  image->SetHeight(1);
  image->SetFileLink("/nonexistent/picture.bmp");
  EXPECT_EQ(PrintLog(*image), (std::vector<std::string>{
                                  "Pen c=8421504 s=psSolid w=1 px=1 m=4",
                                  "Brush c=0 s=1",
                                  "Rectangle 1.0000 2.0000 3.0000 3.0000",
                                  "Line 1.0000 2.0000 3.0000 3.0000 w=1 c=8421504",
                                  "Line 1.0000 3.0000 3.0000 2.0000 w=1 c=8421504",
                              }));
}

TEST(LumoImage, LinkedFilesOfEveryKindPrintAndAreReleasedAfterwards) {
  TempDir dir;
  const auto file_picture = Picture(40, 20, 0x0000FF);
  const auto paletted = Picture(40, 20, 0x0000FF);
  paletted->SetPixelFormat(TPixelFormat::pf8bit);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } files[] = {
      {"a.bmp", EncodeBmp(*file_picture)},
      {"b.bmp", EncodeBmp(*paletted)},
      {"c.png", EncodePng(*file_picture)},
      {"d.jpg", JpegCompress(*file_picture, 90)},
  };
  for (const auto& f : files) {
    const std::string path = dir.Write(f.name, f.bytes);
    auto image = BitmapAt(0, 0);
    image->SetWidth(2);
    image->SetImage(Picture(200, 100).get());
    image->SetFileLink("  " + path + " ");
    EXPECT_EQ(image->FileLink(), path);
    EXPECT_EQ(PrintLog(*image),
              std::vector<std::string>{"Bitmap 0.0000 0.0000 2.0000 1.0000 40x20"})
        << f.name;
    EXPECT_EQ(image->LoadedImage(), nullptr);
    EXPECT_EQ(image->Image()->Width(), 200);
  }
}

TEST(LumoImage, PictureLoadedIntoTheStoredImagePrintsEveryTime) {
  TempDir dir;
  const std::string path = dir.Write("chosen.bmp", EncodeBmp(*Picture(30, 60)));
  TLumoBitmap image(nullptr);
  image.Image()->LoadFromFile(path);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(PrintLog(image),
              std::vector<std::string>{"Bitmap 0.0000 0.0000 3.0000 6.0000 30x60"});
  }
}

TEST(LumoImage, SettingTheImageCopiesIt) {
  TLumoBitmap image(nullptr);
  const auto mine = Picture(5, 7);
  image.SetImage(mine.get());
  EXPECT_NE(image.Image(), mine.get());
  EXPECT_EQ(image.Image()->Width(), 5);
  mine->SetSize(1, 1);
  EXPECT_EQ(image.Image()->Width(), 5);
  image.SetImage(nullptr);
  EXPECT_TRUE(image.Image()->Empty());
  EXPECT_FALSE(image.HasImage());
}

TEST(LumoImage, BadPictureFileEndsPrintingAndLeavesNoLoadedImage) {
  TempDir dir;
  const std::string path = dir.Write("broken.bmp", {'B', 'M', 1, 2, 3});
  TLumoBitmap image(nullptr);
  image.SetFileLink(path);
  TTestDevice device(600);
  TComponentCanvas canvas(&device);
  canvas.Start();
  EXPECT_THROW(image.PrintAll(&canvas), EInvalidGraphic);
  EXPECT_EQ(image.LoadedImage(), nullptr);
  canvas.Finish();
}

TEST(LumoImage, DataFieldTheViewDoesNotKnowIsAnError) {
  TLumoDataObject view(nullptr);
  TLumoBitmap image(nullptr);
  image.SetImage(Picture(10, 10).get());
  image.SetDataView(&view);
  image.SetDataField("Photo");
  EXPECT_THROW(PrintLog(image), ELumoException);
  image.SetDataField("");
  EXPECT_EQ(PrintLog(image).size(), 1u);
}

std::vector<uint8_t> MakeEmf(int32_t frame_right, int32_t frame_bottom) {
  std::vector<uint8_t> b;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(1);   // EMR_HEADER
  put32(88);  // record size
  for (int i = 0; i < 4; ++i) put32(0);
  put32(0), put32(0), put32(static_cast<uint32_t>(frame_right));
  put32(static_cast<uint32_t>(frame_bottom));
  put32(0x464D4520);
  put32(0x10000);
  put32(88 + 20);
  while (b.size() < 88) b.push_back(0);
  put32(14), put32(20), put32(0), put32(16), put32(20);  // EMR_EOF
  return b;
}

TEST(LumoImage, MetafilePrintsThroughStretchDrawInDevicePixels) {
  TLumoMetaFile image(nullptr);
  image.SetLeft(1);
  image.SetTop(1);
  image.Image()->LoadFromBytes(MakeEmf(2540 * 2, 2540));  // 2 x 1 inches
  ASSERT_TRUE(image.HasImage());
  // 3 inches wide, half as tall, at 600 dpi.
  EXPECT_EQ(PrintLog(image), std::vector<std::string>{"StretchDraw 600 600 2400 1500 TMetafile"});
  TLumoMetaFile empty(nullptr);
  EXPECT_EQ(PrintLog(empty).size(), 5u);  // the placeholder
}

// Every MatchSide rule on pictures exported by a drawing program (4 x 3 inches, see
// tests/fixtures/metafiles), linked by FileLink or stored in the component: the fitted
// rectangle follows the metafile's own frame (the plain WMF, without placeable header,
// by the window its records set).
TEST(LumoImage, MetafilesFitByTheirFrame) {
  const std::string dir = std::string(LUMO_TEST_DATA) + "/metafiles/";
  TempDir temp;
  std::vector<uint8_t> wmf;
  {
    FILE* in = std::fopen((dir + "chart.wmf").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    for (int c; (c = std::fgetc(in)) != EOF;) wmf.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
  }
  const std::string plain =
      temp.Write("plain.wmf", std::vector<uint8_t>(wmf.begin() + 22, wmf.end()));
  struct {
    std::string file;
    TMatchSide side;
    const char* expected;
  } cases[] = {
      {dir + "chart.wmf", TMatchSide::msWidth, "StretchDraw 600 600 2400 1950 TMetafile"},
      {dir + "chart.wmf", TMatchSide::msHeight, "StretchDraw 600 600 3000 2400 TMetafile"},
      {dir + "chart.wmf", TMatchSide::msBoth, "StretchDraw 600 600 2400 2400 TMetafile"},
      {dir + "chart.wmf", TMatchSide::msInside, "StretchDraw 600 600 2400 1950 TMetafile"},
      {dir + "chart.emf", TMatchSide::msWidth, "StretchDraw 600 600 2400 1956 TMetafile"},
      {dir + "chart.emf", TMatchSide::msInside, "StretchDraw 600 600 2400 1956 TMetafile"},
      {plain, TMatchSide::msHeight, "StretchDraw 600 600 3000 2400 TMetafile"},
  };
  for (const auto& c : cases) {
    TLumoMetaFile linked(nullptr);
    linked.SetLeft(1);
    linked.SetTop(1);
    linked.SetMatchSide(c.side);
    linked.SetFileLink(c.file);
    EXPECT_EQ(PrintLog(linked), std::vector<std::string>{c.expected}) << c.file;
    EXPECT_TRUE(linked.Image()->Empty());  // the linked picture is gone after printing

    TLumoMetaFile stored(nullptr);
    stored.SetLeft(1);
    stored.SetTop(1);
    stored.SetMatchSide(c.side);
    stored.Image()->LoadFromFile(c.file);
    EXPECT_EQ(PrintLog(stored), std::vector<std::string>{c.expected}) << c.file;
  }
}

TEST(LumoImage, NamesAndFilters) {
  TLumoBitmap bitmap(nullptr);
  TLumoMetaFile metafile(nullptr);
  EXPECT_EQ(bitmap.ImageName(), "Bitmap");
  EXPECT_EQ(bitmap.ImageFilter(), "Bitmap Files (*.bmp)|*.bmp");
  EXPECT_EQ(metafile.ImageName(), "MetaFile");
  EXPECT_EQ(metafile.ImageFilter(), "MetaFile Files(*.emf;*.wmf)|*.emf;*.wmf");
  EXPECT_EQ(bitmap.TLumoBaseImage::ImageName(), "Image");
  EXPECT_EQ(bitmap.TLumoBaseImage::ImageFilter(), "All Files (*.*)|*.*");
  EXPECT_DOUBLE_EQ(bitmap.Width(), 3.0);
  EXPECT_DOUBLE_EQ(bitmap.Height(), 3.0);
  EXPECT_EQ(bitmap.MatchSide(), TMatchSide::msWidth);
}

}  // namespace
}  // namespace lumo
