// The Lumo side of the PDF comparisons (bench_pdf_vs.sh, pdf_embedded_fonts.sh):
//   bench_pdf_tool snapshot PAGES OUT.snp [VARIANT]  writes the text report's snapshot;
//     VARIANT "fonts": the lines alternate between the TrueType faces of PdfBenchReport.h;
//     "logo": every page also draws the same 64 x 64 picture;
//     "justified": the lines are justified to the line width (block text)
//   bench_pdf_tool render IN.snp OUT.pdf [stream] renders it, buffered or streaming
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PdfBenchReport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "snapshot/KwFiler.h"

namespace {

void WriteSnapshot(int pages, const std::string& file_name, const std::string& variant) {
  using namespace lumo::bench;
  lumo::TLmSNPWriter writer(nullptr);
  lumo::TFileStream file(file_name, lumo::fmCreate);
  writer.SetStreamMode(lumo::TStreamMode::smUser);
  writer.SetUserStream(&file);
  writer.SetTitle("PDF benchmark report");
  lumo::TBitmap logo(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) logo.SetPixel(x, y, (x * 4) | (y * 4) << 8 | 0x800000);
  writer.OnPrint = [&](lumo::TObject*) {
    writer.SetFontName("Arial");
    writer.SetFontSize(10);
    for (int page = 1; page <= pages; ++page) {
      if (page > 1) writer.NewPage();
      if (variant == "logo") writer.PrintBitmapRect(6.5, 0.25, 7.5, 1.25, &logo);
      for (int line = 0; line < kLinesPerPage; ++line) {
        if (variant == "fonts") writer.SetFontName(kTrueTypeFaces[line % 2]);
        const double y = kTopInch + line * kLineInch;
        if (variant == "justified") {
          writer.GotoXY(kLeftInch, y);
          writer.PrintBlock(ReportLine(page, line), kLeftInch, kJustifiedWidthInch);
        } else {
          writer.PrintXY(kLeftInch, y, ReportLine(page, line));
        }
      }
    }
  };
  writer.Execute();
}

void Render(const std::string& in, const std::string& out, bool stream) {
  lumo::TLmRenderPDF render;
  render.SetBufferDocument(!stream);
  lumo::TFileStream snapshot(in, lumo::fmOpenRead);
  render.PrintRender(&snapshot, out);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "snapshot") == 0) {
      WriteSnapshot(std::atoi(argv[2]), argv[3], argc == 5 ? argv[4] : "");
      return 0;
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "render") == 0) {
      Render(argv[2], argv[3], argc == 5 && std::strcmp(argv[4], "stream") == 0);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pdf_tool: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_pdf_tool snapshot PAGES OUT.snp [fonts|logo|justified]\n"
               "       bench_pdf_tool render IN.snp OUT.pdf [stream]\n");
  return 2;
}
