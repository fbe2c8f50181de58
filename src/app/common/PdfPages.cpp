#include "app/common/PdfPages.h"

#include "platform/Exceptions.h"

namespace lumo::app {

void TCountingRenderPDF::PageBegin() {
  TLmRenderPDF::PageBegin();
  ++written_pages_;
}

void TCountingRenderPDF::DocEnd() {
  if (Converter()) snapshot_pages_ = Converter()->ReportHeader().PageCount;
  TLmRenderPDF::DocEnd();
}

void CheckPagesWritten(const TCountingRenderPDF& render, const std::string& selection) {
  if (render.WrittenPages() > 0 || render.SnapshotPages() == 0) return;
  throw Exception("The page selection \"" + selection + "\" selects none of the report's " +
                  std::to_string(render.SnapshotPages()) + " pages; nothing was written");
}

std::string PagesLeftOutNote(int report_pages, int written_pages, const std::string& selection) {
  if (written_pages >= report_pages) return "";
  return "the report has " + std::to_string(report_pages) + " pages; the page selection \"" +
         selection + "\" wrote " + std::to_string(written_pages);
}

}  // namespace lumo::app
