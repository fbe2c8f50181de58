// The libharu side of the PDF comparison (bench_pdf_vs.sh): the text report of
// PdfBenchReport.h drawn with libhpdf.   hpdf_driver PAGES OUT.pdf
#include <hpdf.h>

#include <cstdio>
#include <cstdlib>

#include "PdfBenchReport.h"

namespace {
void OnError(HPDF_STATUS error, HPDF_STATUS detail, void*) {
  std::fprintf(stderr, "hpdf_driver: libharu error %04X (%u)\n", static_cast<unsigned>(error),
               static_cast<unsigned>(detail));
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  using namespace lumo::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: hpdf_driver PAGES OUT.pdf\n");
    return 2;
  }
  const int pages = std::atoi(argv[1]);
  HPDF_Doc pdf = HPDF_New(OnError, nullptr);
  HPDF_Font font = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
  for (int page = 1; page <= pages; ++page) {
    HPDF_Page p = HPDF_AddPage(pdf);
    HPDF_Page_SetWidth(p, 612);
    HPDF_Page_SetHeight(p, 792);
    HPDF_Page_BeginText(p);
    HPDF_Page_SetFontAndSize(p, font, 10);
    for (int line = 0; line < kLinesPerPage; ++line) {
      const double y = 792.0 - (kTopInch + line * kLineInch) * 72.0;
      HPDF_Page_TextOut(p, static_cast<HPDF_REAL>(kLeftInch * 72.0), static_cast<HPDF_REAL>(y),
                        ReportLine(page, line).c_str());
    }
    HPDF_Page_EndText(p);
  }
  HPDF_SaveToFile(pdf, argv[2]);
  HPDF_Free(pdf);
  return 0;
}
