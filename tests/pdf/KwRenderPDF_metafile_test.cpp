// A metafile stretched onto a PDF page: played at MetafileDPI into one JPEG image of the
// rectangle's size, showing the picture (not a white box), checked by rendering the page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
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

}  // namespace
}  // namespace lumo
