// TBaseReport tab stops: setting and clearing tabs, moving to the next tab with its
// shading and box lines, closing a row of boxes, tab queries, the tab stack and slots.
#include <algorithm>

#include "canvas/KwBase.h"

namespace lumo {

void TBaseReport::SetTab(double pos, TPrintJustify justify, double width, double margin,
                         int box_lines, int shade) {
  if (!tabs_) {
    tabs_ = std::make_unique<TTabList>();
    tab_restart_ = true;
  }
  TTab tab;
  if (pos >= 0) {
    tab.CellLeft = UnitsToInches(pos);
  } else if (const TTab* current = TabAt(0)) {
    tab.CellLeft = current->CellLeft + current->CellWidth;
  } else {
    tab.CellLeft = left_boundary_;
  }
  tab.CellJustify = justify;
  if (width > 0) {
    tab.CellWidth = UnitsToInches(width);
    tab.CellMargin = margin / 100.0;
    tab.BoxLeft = (box_lines & BOXLINELEFT) != 0;
    tab.BoxRight = (box_lines & BOXLINERIGHT) != 0;
    tab.BoxTop = (box_lines & BOXLINETOP) != 0;
    tab.BoxBottom = (box_lines & BOXLINEBOTTOM) != 0;
    tab.CellShade = static_cast<uint8_t>(std::clamp(shade, 0, 100));
  }
  tabs_->push_back(tab);
  current_tab_ = static_cast<int>(tabs_->size()) - 1;
}

void TBaseReport::ClearTabs() {
  tabs_.reset();
  ResetTabs();
}

void TBaseReport::ClearAllTabs() {
  ClearTabs();
  for (auto& slot : tab_slots_) slot.reset();
}

void TBaseReport::ResetTabs() {
  current_tab_ = -1;
  tab_pending_ = false;
  tab_restart_ = true;
}

void TBaseReport::SetTabShade(int value) {
  tab_shade_ = std::clamp(value, 0, 100);
}

const TTab* TBaseReport::TabAt(int index) const {
  if (!tabs_) return nullptr;
  const int at = index == 0 ? current_tab_ : index - 1;
  if (at < 0 || at >= static_cast<int>(tabs_->size())) return nullptr;
  return &(*tabs_)[static_cast<size_t>(at)];
}

double TBaseReport::TabStart(int index) const {
  const TTab* tab = TabAt(index);
  return tab ? InchesToUnits(tab->CellLeft + tab->CellMargin) : 0;
}

double TBaseReport::TabEnd(int index) const {
  const TTab* tab = TabAt(index);
  return tab ? InchesToUnits(tab->CellLeft + tab->CellWidth - tab->CellMargin) : 0;
}

double TBaseReport::TabWidth(int index) const {
  const TTab* tab = TabAt(index);
  return tab ? InchesToUnits(tab->CellWidth - 2 * tab->CellMargin) : 0;
}

void TBaseReport::Tab(int left_width, int right_width, int top_width, int bottom_width, int shade) {
  CheckPrinting();
  if (OutputInvalid()) return;
  const int count = tabs_ ? static_cast<int>(tabs_->size()) : 0;
  int next = count;
  if (tab_restart_) {
    next = 0;
    tab_restart_ = false;
  } else if (current_tab_ >= 0) {
    next = std::min(current_tab_ + 1, count);
  } else if (current_tab_ < 0) {
    next = count;
  }
  if (next >= count) {
    // Past the last tab: the sequence has run out until it is reset.
    current_tab_ = count;
    tab_pending_ = false;
    return;
  }
  current_tab_ = next;
  tab_pending_ = true;
  const TTab tab = (*tabs_)[static_cast<size_t>(next)];
  if (tab.CellWidth == 0) return;
  DrawTabBox(tab, left_width, right_width, top_width, bottom_width, shade);
}

void TBaseReport::DrawTabBox(const TTab& tab, int left_width, int right_width, int top_width,
                             int bottom_width, int shade) {
  const double x0 = (column_num_ - 1) * column_pitch_ + tab.CellLeft;
  const double x1 = x0 + tab.CellWidth;
  int s = shade;
  if (shade == NA) s = tab.CellShade != 0 ? tab.CellShade : tab_shade_;
  if (s > 0) {
    TBrush saved_brush;
    saved_brush.Assign(&canvas_.Brush());
    TPen saved_pen;
    saved_pen.Assign(&canvas_.Pen());
    const TBKMode saved_mode = canvas_.BKMode();
    canvas_.Brush().SetStyle(TBrushStyle::bsSolid);
    canvas_.Brush().SetColor(ShadeColor(tab_color_, std::min(s, 100)));
    const std::unique_ptr<TPen> clear_pen =
        NewPen(box_line_color_, TPenStyle::psClear, 1, TPenMode::pmMask);
    canvas_.Pen().Assign(clear_pen.get());
    canvas_.SetBKMode(TBKMode::bkTransparent);
    TabRectangle(InchesToUnits(x0), LineTop(), InchesToUnits(x1), LineBottom());
    canvas_.SetBKMode(saved_mode);
    canvas_.Brush().Assign(&saved_brush);
    canvas_.Pen().Assign(&saved_pen);
  }
  TPen tab_pen;
  tab_pen.Assign(&canvas_.Pen());
  const double top = LineTop();
  const double bottom = LineBottom();
  const double h = LineHeight();
  const double left = InchesToUnits(x0);
  const double right = InchesToUnits(x1);
  DrawBoxSide(tab.BoxLeft, left_width, tab_pen, left, bottom, left, bottom - h);
  DrawBoxSide(tab.BoxRight, right_width, tab_pen, right, top, right, top + h);
  DrawBoxSide(tab.BoxTop, top_width, tab_pen, left, top, right, top);
  DrawBoxSide(tab.BoxBottom, bottom_width, tab_pen, right, bottom, left, bottom);
  canvas_.Pen().Assign(&tab_pen);
}

void TBaseReport::DrawBoxSide(bool flag, int width, const TPen& tab_pen, double x1, double y1,
                              double x2, double y2) {
  if (width == NA) {
    if (!flag) return;
    canvas_.Pen().Assign(&tab_pen);
  } else {
    if (width == 0) return;
    const std::unique_ptr<TPen> pen = NewPen(clBlack, TPenStyle::psSolid, width, TPenMode::pmCopy);
    canvas_.Pen().Assign(pen.get());
  }
  MoveTo(x1, y1);
  LineTo(x2, y2);
}

void TBaseReport::FinishTabBox(int width) {
  CheckPrinting();
  if (OutputInvalid()) return;
  ResetTabs();
  tab_pending_ = true;
  do {
    Tab(0, 0, width, 0, 0);
  } while (tab_pending_);
  ResetTabs();
}

bool TBaseReport::PushTabs() {
  if (!tabs_) return false;
  tab_stack_.push_back(*tabs_);
  return true;
}

bool TBaseReport::PopTabs() {
  if (tab_stack_.empty()) return false;
  tabs_ = std::make_unique<TTabList>(std::move(tab_stack_.back()));
  tab_stack_.pop_back();
  ResetTabs();
  return true;
}

bool TBaseReport::SaveTabs(int index) {
  if (!tabs_ || index < 1 || index > kSlotCount) return false;
  tab_slots_[static_cast<size_t>(index - 1)] = *tabs_;
  return true;
}

bool TBaseReport::RestoreTabs(int index) {
  if (index < 1 || index > kSlotCount) return false;
  const auto& slot = tab_slots_[static_cast<size_t>(index - 1)];
  if (!slot) return false;
  tabs_ = std::make_unique<TTabList>(*slot);
  ResetTabs();
  return true;
}

}  // namespace lumo
