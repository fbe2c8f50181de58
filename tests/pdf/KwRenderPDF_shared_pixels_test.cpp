// Image objects of shared pictures: placements of one pixel buffer share an image object,
// a copy changed after sharing gets its own, and transparency keeps apart pictures whose
// bytes are alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PdfTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Bitmap.h"

namespace lumo {
namespace {

using pdftest::TMemoryPdf;

std::string ImageObjects(const std::string& bytes) {
  const std::string pages = pdftest::Probe("pages", bytes);
  const size_t at = pages.find("image objects ");
  return at == std::string::npos ? pages : pages.substr(at, pages.find('\n', at) - at);
}

TEST(PdfSharedPixels, OneBufferOneImageAndAChangedCopyItsOwn) {
  TMemoryPdf pdf;
  pdf.Begin();
  TBitmap picture(40, 30);
  picture.Fill(0x3366CC);
  TBitmap copy, changed;
  copy.Assign(&picture);
  changed.Assign(&picture);
  changed.SetPixel(3, 3, 0xFFFFFF);
  for (TBitmap* placed : {&picture, &copy, &changed, &picture})
    pdf.Render->PrintBitmapRect(1, 1, 2, 2, *placed);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(pdftest::QpdfProblems(bytes), "");
  EXPECT_EQ(ImageObjects(bytes), "image objects 2");
}

TEST(PdfSharedPixels, ATransparentPictureIsNotTheOpaqueOneWithTheSameBytes) {
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 16 * 16; ++i) bgra.insert(bgra.end(), {0x20, 0x40, 0xC0, 0x00});
  TBitmap opaque, transparent;
  opaque.SetPixels(16, 16, bgra, TPixelFormat::pf32bit, {}, false);
  transparent.SetPixels(16, 16, bgra, TPixelFormat::pf32bit, {}, true);
  TMemoryPdf pdf;
  pdf.Begin();
  pdf.Render->PrintBitmapRect(1, 1, 2, 2, opaque);
  pdf.Render->PrintBitmapRect(3, 1, 4, 2, transparent);
  const std::string bytes = pdf.Finish();
  EXPECT_EQ(ImageObjects(bytes), "image objects 2");
  // The opaque one shows its colour, the transparent one the white paper.
  const pdftest::TRaster page = pdftest::RenderPage(bytes);
  EXPECT_LT(page.At(108, 108) >> 16, 0xE0u);
  EXPECT_GT(page.At(252, 108) >> 16, 0xF0u);
}

}  // namespace
}  // namespace lumo
