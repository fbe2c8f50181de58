// The Lumo side of the label-sheet comparison (bench_labels_vs.sh): a sheet of LABELS
// labels, each an EAN-13 and a Code 128 bar-code component printed through the snapshot
// writer into memory and rendered into a PDF file, as a report run does.
//   bench_labels_tool LABELS OUT.pdf
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LabelBenchSheet.h"
#include "components/LmCsBars.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Streams.h"
#include "snapshot/KwFiler.h"

namespace {

using namespace lumo;
using namespace lumo::bench;

void PrintSheet(int labels, const std::string& file_name) {
  TMemoryStream snapshot;
  {
    TLmSNPWriter writer(nullptr);
    writer.SetStreamMode(TStreamMode::smUser);
    writer.SetUserStream(&snapshot);
    writer.SetTitle("Label sheet");
    TLumoEANBarCode ean(nullptr);
    ean.SetBarWidth(kEanModule);
    ean.SetHeight(kEanHeight);
    TLumoCode128BarCode code128(nullptr);
    code128.SetBarWidth(kCode128Module);
    code128.SetHeight(kCode128Height);
    writer.OnPrint = [&](TObject*) {
      const int per_page = kLabelColumns * kLabelRows;
      for (int n = 0; n < labels; ++n) {
        if (n > 0 && n % per_page == 0) writer.NewPage();
        const int slot = n % per_page;
        const double left = kLabelLeft + (slot % kLabelColumns) * kLabelWidth + kMarginX;
        const double top = kLabelTop + (slot / kLabelColumns) * kLabelHeight + kMarginY;
        ean.SetText(EanData(n));
        ean.SetLeft(left);
        ean.SetTop(top);
        ean.PrintAll(&writer);
        code128.SetText(Code128Text(n));
        code128.SetLeft(left);
        code128.SetTop(top + kCode128Offset);
        code128.PrintAll(&writer);
      }
    };
    writer.Execute();
  }
  snapshot.SetPosition(0);
  TLmRenderPDF render;
  render.PrintRender(&snapshot, file_name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_labels_tool LABELS OUT.pdf\n");
    return 2;
  }
  try {
    PrintSheet(std::atoi(argv[1]), argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_labels_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
