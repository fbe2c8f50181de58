// The PDF renderer as the programs use it: it counts the pages of the snapshot it replays
// and the pages it writes, so that a page selection that leaves pages out can be reported
// and one that selects none can be refused before the output replaces anything.
#pragma once

#include <string>

#include "pdf/KwRenderPDF.h"

namespace lumo::app {

class TCountingRenderPDF : public TLmRenderPDF {
 public:
  using TLmRenderPDF::TLmRenderPDF;

  int SnapshotPages() const { return snapshot_pages_; }
  int WrittenPages() const { return written_pages_; }

  void PageBegin() override;
  void DocEnd() override;

 private:
  int snapshot_pages_ = 0;
  int written_pages_ = 0;
};

// Raises lumo::Exception when the selection wrote no page of the snapshot.
void CheckPagesWritten(const TCountingRenderPDF& render, const std::string& selection);
// "" when every page was written, else how many pages the report had and how many the
// selection wrote.
std::string PagesLeftOutNote(int report_pages, int written_pages, const std::string& selection);

}  // namespace lumo::app
