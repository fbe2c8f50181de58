// The Lumo side of the PDF comparison (bench_pdf_vs.sh):
//   bench_pdf_tool snapshot PAGES OUT.snp       writes the text report's snapshot
//   bench_pdf_tool render IN.snp OUT.pdf [stream] renders it, buffered or streaming
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PdfBenchReport.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "snapshot/KwFiler.h"

namespace {

void WriteSnapshot(int pages, const std::string& file_name) {
  using namespace lumo::bench;
  lumo::TLmSNPWriter writer(nullptr);
  lumo::TFileStream file(file_name, lumo::fmCreate);
  writer.SetStreamMode(lumo::TStreamMode::smUser);
  writer.SetUserStream(&file);
  writer.SetTitle("PDF benchmark report");
  writer.OnPrint = [&](lumo::TObject*) {
    writer.SetFontName("Arial");
    writer.SetFontSize(10);
    for (int page = 1; page <= pages; ++page) {
      if (page > 1) writer.NewPage();
      for (int line = 0; line < kLinesPerPage; ++line)
        writer.PrintXY(kLeftInch, kTopInch + line * kLineInch, ReportLine(page, line));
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
    if (argc == 4 && std::strcmp(argv[1], "snapshot") == 0) {
      WriteSnapshot(std::atoi(argv[2]), argv[3]);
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
               "usage: bench_pdf_tool snapshot PAGES OUT.snp\n"
               "       bench_pdf_tool render IN.snp OUT.pdf [stream]\n");
  return 2;
}
