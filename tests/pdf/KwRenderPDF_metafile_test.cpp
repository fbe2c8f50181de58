// A metafile stretched onto a PDF page: played at MetafileDPI into one JPEG image of the
// rectangle's size, showing the picture (not a white box), checked by rendering the page.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Application.h"
#include "platform/Bitmap.h"

namespace lumo {
namespace {

TEST(PdfMetafile, StretchDrawPlaysThePictureAtMetafileDpi) {
  TMetafile chart;
  chart.LoadFromFile(std::string(LUMO_TEST_DATA) + "/metafiles/chart.emf");
  pdftest::TMemoryPdf pdf;
  pdf.Render->SetMetafileDPI(150);
  pdf.Begin();
  // 4 x 3 inches at (1, 1).
  pdf.Render->StretchDraw(TRect{72, 72, 72 + 288, 72 + 216}, chart);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  const std::string list = pdftest::PopplerOutput("pdfimages -list", bytes);
  EXPECT_NE(list.find("600   450  rgb     3   8  jpeg"), std::string::npos) << list;

  // The chart's middle bar (green hatch with a dark green outline) and its axis.
  const pdftest::TRaster page = pdftest::RenderPage(bytes);
  int dark = 0, green = 0;
  for (int y = 72; y < 72 + 216; ++y) {
    for (int x = 72; x < 72 + 288; ++x) {
      const uint32_t c = page.At(x, y);
      const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (r < 80 && g < 80 && b < 80) ++dark;
      if (g > r + 40 && g > b + 40) ++green;
    }
  }
  EXPECT_GT(dark, 300);  // axes and labels
  EXPECT_GT(green, 100);
  // Outside the rectangle the page stays white.
  EXPECT_EQ(page.At(40, 40), 0xFFFFFFu);
}

// A record in the middle of the file that claims more bytes than the file has: the picture
// drawn so far is kept, the rest left out, and the user is told through the message hook.
TEST(PdfMetafile, ADamagedRecordIsReportedAndThePictureSoFarKept) {
  TMetafile chart;
  chart.LoadFromFile(std::string(LUMO_TEST_DATA) + "/metafiles/chart.emf");
  std::vector<uint8_t> bytes = chart.Bytes();
  // Walk to the 60th record and give it a size beyond the file.
  size_t at = 0;
  for (int i = 0; i < 60; ++i) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    at += size;
  }
  const uint32_t huge = 0x7FFFFFF0;
  std::memcpy(&bytes[at + 4], &huge, 4);
  TMetafile damaged;
  damaged.LoadFromBytes(bytes);

  std::vector<std::string> messages;
  Application().SetShowMessageHook([&](const std::string& text) { messages.push_back(text); });
  pdftest::TMemoryPdf pdf;
  pdf.Render->SetMetafileDPI(100);
  pdf.Begin();
  pdf.Render->StretchDraw(TRect{72, 72, 72 + 288, 72 + 216}, damaged);
  const std::string file = pdf.Finish();
  Application().SetShowMessageHook(nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Enhanced metafile of 401 x 302 pixels: record 61 "),
            std::string::npos)
      << messages[0];
  EXPECT_NE(messages[0].find("playing stopped"), std::string::npos) << messages[0];
  EXPECT_EQ(pdftest::QpdfProblems(file), "");
  // The title and the first bar were drawn before the damaged record.
  const pdftest::TRaster page = pdftest::RenderPage(file);
  int dark = 0;
  for (int y = 72; y < 72 + 216; ++y) {
    for (int x = 72; x < 72 + 288; ++x) dark += (page.At(x, y) & 0xFF) < 100;
  }
  EXPECT_GT(dark, 50);
}

}  // namespace
}  // namespace lumo
