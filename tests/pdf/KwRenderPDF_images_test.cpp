// Tests of the PDF images: placement matrices, naming and resources in both modes, the
// JPEG streams (checked with pdfimages and by rendering), stretched graphics and decoded
// image streams.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Bitmap.h"

namespace lumo {
namespace {

using pdftest::TMemoryPdf;

// "pdfimages -list" rows as "page width height color bpc enc".
std::vector<std::string> ImageRows(const std::string& bytes) {
  std::istringstream lines(pdftest::PopplerOutput("pdfimages -list", bytes));
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, num, type, width, height, color, comp, bpc, enc;
    if (!(fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc))
      continue;
    if (page == "page" || page[0] == '-') continue;
    rows.push_back(page + " " + width + " " + height + " " + color + " " + bpc + " " + enc);
  }
  return rows;
}

TEST(PdfImages, PrintBitmapPlacesThePictureAtSeventyTwoPixelsPerInch) {
  TMemoryPdf pdf;
  pdf.Begin();
  TBitmap bitmap(200, 100);
  bitmap.Fill(0x0000FF);  // red
  pdf.Render->PrintBitmap(1, 1, 1, 1, bitmap);
  const std::string content = pdf.ContentSoFar();
  EXPECT_NE(content.find("q\r\n200.0000 0 0 100.0000 72.0000 620.0000 cm\r\n/G1 Do\r\nQ\r\n"),
            std::string::npos)
      << content;
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  EXPECT_NE(bytes.find("/XObject <<\r\n/G1 7 0 R\r\n>>\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("[/PDF /Text /ImageB /ImageC /ImageI]"), std::string::npos);
  EXPECT_NE(bytes.find("/Subtype /Image\r\n/Name /G1\r\n/Width 200 /Height 100 \r\n"
                       "/BitsPerComponent 8\r\n/ColorSpace /DeviceRGB /Length "),
            std::string::npos);
  EXPECT_EQ(ImageRows(bytes), std::vector<std::string>{"1 200 100 rgb 8 jpeg"});
  const pdftest::TRaster page = pdftest::RenderPage(bytes);
  ASSERT_EQ(page.Width, 612);
  const uint32_t inside = page.At(144, 100);
  EXPECT_GT(inside >> 16, 0xE0u);
  EXPECT_LT(inside & 0xFFFF, 0x2020u);
  EXPECT_EQ(page.At(300, 100), 0xFFFFFFu);  // right of the picture
}

TEST(PdfImages, SamePixelsShareOneImageAndEachPageListsWhatItDraws) {
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "streaming");
    TMemoryPdf pdf;
    pdf.Begin(buffered);
    TBitmap logo(4, 3);
    logo.Fill(0x00FF00);
    TBitmap same_pixels(4, 3);  // another bitmap, equal pixels
    same_pixels.Fill(0x00FF00);
    TBitmap one_pixel_off(4, 3);
    one_pixel_off.Fill(0x00FF00);
    one_pixel_off.SetPixel(3, 2, 0x00FE00);
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, logo);
    pdf.Render->PrintBitmapRect(3, 1, 4, 2, same_pixels);
    pdf.Render->PageEnd();
    pdf.Render->PageBegin();
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, one_pixel_off);
    pdf.Render->PageEnd();
    pdf.Render->PageBegin();
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, logo);
    pdf.Render->SetImageQuality(50);  // the same pixels at another quality
    pdf.Render->PrintBitmapRect(3, 1, 4, 2, logo);
    const std::string bytes = pdf.Finish();
    EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
    const std::string facts = pdftest::Probe("pages", bytes);
    EXPECT_NE(facts.find("image objects 3\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("page 1 listed fonts= images=G1 patterns=\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("page 2 listed fonts= images=G2 patterns=\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("page 3 listed fonts= images=G1,G3 patterns=\n"), std::string::npos)
        << facts;
    for (const char* page : {"1", "2", "3"}) {
      const std::string listed = facts.substr(facts.find(std::string("page ") + page + " listed"));
      const std::string drawn = facts.substr(facts.find(std::string("page ") + page + " drawn"));
      EXPECT_EQ(listed.substr(listed.find("fonts="), listed.find('\n') - listed.find("fonts=")),
                drawn.substr(drawn.find("fonts="), drawn.find('\n') - drawn.find("fonts=")))
          << page;
    }
    // Pages 1 and 3 refer to one object for G1.
    std::smatch first, third;
    ASSERT_TRUE(std::regex_search(facts, first, std::regex("page 1 image G1 object (\\d+)")));
    ASSERT_TRUE(std::regex_search(facts, third, std::regex("page 3 image G1 object (\\d+)")));
    EXPECT_EQ(first[1], third[1]);
    EXPECT_EQ(ImageRows(bytes).size(), 5u);  // five placements
  }
}

TEST(PdfImages, PicturesBeyondTheMemoryForRecognisingThemAreStoredAgain) {
  TMemoryPdf pdf;
  pdf.Render->SetImageMemory(4 * 3 * 4);  // the pixels of one 4 x 3 picture
  pdf.Begin(false);
  TBitmap first(4, 3), second(4, 3);
  first.Fill(0x0000FF);
  second.Fill(0xFF0000);
  for (TBitmap* picture : {&first, &second, &second, &first})
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, *picture);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  // The second picture is still known when placed again; the first was forgotten.
  EXPECT_NE(pdftest::Probe("pages", bytes).find("image objects 3\n"), std::string::npos);
}

TEST(PdfImages, StreamingImageNumbersRunOnAcrossDocuments) {
  TMemoryPdf pdf;
  TBitmap bitmap(2, 2);
  for (const char* expected : {"/G1 Do", "/G2 Do"}) {
    pdf.Output.Clear();
    pdf.Begin(false);
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, bitmap);
    EXPECT_NE(pdf.ContentSoFar().find(expected), std::string::npos);
    EXPECT_EQ(pdftest::QpdfProblems(pdf.Finish()), "");
  }
}

TEST(PdfImages, StretchDrawRasterisesAtMetafileDpiAndDrawUsesThePictureSize) {
  TMemoryPdf pdf;
  pdf.Begin();
  TBitmap bitmap(30, 20);
  bitmap.Fill(0xFF0000);
  pdf.Render->StretchDraw(TRect{72, 72, 216, 144}, bitmap);
  pdf.Render->Draw(4, 4, bitmap);
  const std::string content = pdf.ContentSoFar();
  EXPECT_NE(content.find("144.0000 0 0 72.0000 72.0000 648.0000 cm"), std::string::npos);
  EXPECT_NE(content.find("30.0000 0 0 20.0000 288.0000 484.0000 cm"), std::string::npos);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  EXPECT_EQ(ImageRows(bytes),
            (std::vector<std::string>{"1 600 300 rgb 8 jpeg", "1 30 20 rgb 8 jpeg"}));
}

TEST(PdfImages, ImageQualitySetsTheJpegSize) {
  size_t sizes[2] = {};
  const int qualities[2] = {10, 100};
  for (int i = 0; i < 2; ++i) {
    TMemoryPdf pdf;
    pdf.Render->SetImageQuality(qualities[i]);
    pdf.Begin();
    TBitmap bitmap(64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) bitmap.SetPixel(x, y, (x * 37 + y * 91) % 0xFFFFFF);
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, bitmap);
    const std::string bytes = pdf.Finish();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        bytes, m, std::regex("/DeviceRGB /Length (\\d+) /Filter \\[/DCTDecode \\]")));
    sizes[i] = std::stoul(m[1]);
    // The stream holds exactly the JPEG, its last two bytes the end-of-image marker, and
    // a line end outside /Length puts "endstream" on its own line.
    const size_t start = bytes.find("stream\r\n", bytes.find("/DCTDecode")) + 8;
    EXPECT_EQ(bytes.substr(start + sizes[i] - 2, 15), "\xFF\xD9\r\nendstream\r\n");
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

TEST(PdfImages, DecodedImageStreamsNeedAHandlerAndEmptyPicturesAreLeftOut) {
  TMemoryPdf pdf;
  pdf.Begin();
  TMemoryStream data;
  data.WriteBuffer("xyz", 3);
  data.SetPosition(0);
  pdf.Render->PrintImageRect(1, 1, 2, 2, data, "TEST");
  EXPECT_EQ(pdf.ContentSoFar().find(" Do"), std::string::npos);
  std::string seen_type;
  pdf.Render->OnDecodeImage = [&](TObject*, TStream&, const std::string& type, TBitmap& bitmap) {
    seen_type = type;
    bitmap.SetSize(8, 5);
  };
  pdf.Render->PrintImageRect(1, 1, 2, 2, data, "TEST");
  EXPECT_EQ(seen_type, "TEST");
  TBitmap empty;
  pdf.Render->PrintBitmapRect(1, 1, 2, 2, empty);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  EXPECT_EQ(ImageRows(bytes), std::vector<std::string>{"1 8 5 rgb 8 jpeg"});
}

TEST(PdfImages, FailingDecoderPropagates) {
  TMemoryPdf pdf;
  pdf.Begin();
  pdf.Render->OnDecodeImage = [](TObject*, TStream&, const std::string&, TBitmap&) {
    throw Exception("cannot decode");
  };
  TMemoryStream data;
  EXPECT_THROW(pdf.Render->PrintImageRect(1, 1, 2, 2, data, "X"), Exception);
  EXPECT_EQ(pdftest::QpdfProblems(pdf.Finish()), "");
}

}  // namespace
}  // namespace lumo
