// TBaseReport page lifecycle: running a report, the base part of a page change, cancelling
// a page or the run, the page selection and the output filter.
#include "canvas/KwBase.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

void TBaseReport::Execute() {
  ApplyOrientation();
  Start();
  try {
    if (OnPrint || !OnPrintPage) {
      DoPrint();
    } else {
      while (DoPrintPage() && !aborted_) NewPage();
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TBaseReport::NewPage() {
  ApplyOrientation();
  CheckPrinting();
  ++current_page_;
  RefreshStatus();
  page_invalid_ = !(PageInRange(current_page_) && !aborted_);
  origin_x_ = 0;
  origin_y_ = 0;
  ResetTabs();
  // The device may have changed the page size.
  SetMarginBottom(margin_bottom_);
  SetMarginRight(margin_right_);
  SectionToMargins();
  Home();
}

void TBaseReport::AbortPage() {
  CheckPrinting();
  if (page_invalid_) return;
  page_invalid_ = true;
  --current_page_;
}

void TBaseReport::Abort() {
  aborted_ = true;
  page_invalid_ = true;
}

bool TBaseReport::OutputInvalid() const {
  if (page_invalid_) return true;
  const int kind = GetOutputKind();
  if (kind < 0 || kind > 7) return true;
  return ((destination_filter_ >> kind) & 1u) == 0;
}

void TBaseReport::SetTextBKMode(TBKMode value) {
  text_bk_mode_ = value;
  canvas_.SetBKMode(value);
}

namespace {

// Whether one item of a page selection matches the page.
bool SelectionItemMatches(const std::string& raw_token, bool has_start, int start, int page) {
  const std::string token = UpperCase(Trim(raw_token));
  if (token == "E" || token == "EVEN") return page % 2 == 0;
  if (token == "O" || token == "ODD") return page % 2 != 0;
  if (token == "A" || token == "ALL") return true;
  if (token == "R") return false;
  if (has_start && token.empty()) return page >= start;
  const int last = StrToInt(token);
  if (has_start) return start <= page && page <= last;
  return page == last;
}

}  // namespace

bool TBaseReport::PageInRange(int page) const {
  if (selection_.empty()) return first_page_ <= page && page <= last_page_;
  std::string token;
  bool has_start = false;
  int start = 1;
  for (size_t i = 0; i <= selection_.size(); ++i) {
    const char c = i < selection_.size() ? selection_[i] : ',';
    if (c == '-') {
      const std::string number = Trim(token);
      start = number.empty() ? 1 : StrToInt(number);
      has_start = true;
      token.clear();
    } else if (c == ',') {
      if (SelectionItemMatches(token, has_start, start, page)) return true;
      token.clear();
      has_start = false;
    } else {
      token += c;
    }
  }
  return false;
}

}  // namespace lumo
