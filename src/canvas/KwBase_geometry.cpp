// TBaseReport geometry: units and conversions to device pixels, page size, margins and
// sections, the line model with every cursor movement, columns, saved positions,
// orientation and paper size.
#include <algorithm>
#include <cmath>
#include <limits>

#include "canvas/KwBase.h"

namespace lumo {

namespace {

// Trunc of a double, kept within the int range (NaN counts as 0).
int TruncToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

const TPaperSizeEntry* FindPaperSize(int code) {
  for (const TPaperSizeEntry& entry : kPaperSizes) {
    if (entry.Code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

// ---- Units ------------------------------------------------------------------------------

void TBaseReport::SetUnits(TPrintUnits units) {
  units_ = units;
  if (units != TPrintUnits::unUser) units_factor_ = UnitsFactorOf(units);
}

void TBaseReport::SetUnitsFactor(double factor) {
  if (!(factor > 0)) return;
  units_factor_ = factor;
  units_ = UnitsOfFactor(factor);
}

int32_t TBaseReport::InchesToDeviceX(double x) const {
  const double scaled = (x + origin_x_) * (scale_x_ * zoom_ / 10000.0) - left_waste_;
  return RoundHalfToEven(scaled * xdpi_) + pixel_offset_x_;
}

int32_t TBaseReport::InchesToDeviceY(double y) const {
  const double scaled = (y + origin_y_) * (scale_y_ * zoom_ / 10000.0) - top_waste_;
  return RoundHalfToEven(scaled * ydpi_) + pixel_offset_y_;
}

double TBaseReport::DeviceToInchesX(int32_t x) const {
  return (static_cast<double>(x - pixel_offset_x_) / xdpi_ + left_waste_) *
             (10000.0 / (scale_x_ * zoom_)) -
         origin_x_;
}

double TBaseReport::DeviceToInchesY(int32_t y) const {
  return (static_cast<double>(y - pixel_offset_y_) / ydpi_ + top_waste_) *
             (10000.0 / (scale_y_ * zoom_)) -
         origin_y_;
}

TRect TBaseReport::DeviceRect(double x1, double y1, double x2, double y2) const {
  return {UnitsToDeviceX(x1), UnitsToDeviceY(y1), UnitsToDeviceX(x2), UnitsToDeviceY(y2)};
}

// ---- Page size and margins --------------------------------------------------------------

double TBaseReport::PageWidthInches() const {
  if (NoPrinterMode()) return UnitsToInches(no_printer_page_width_);
  return static_cast<double>(Device().PrintableWidth()) / xdpi_ + left_waste_ + right_waste_;
}

double TBaseReport::PageHeightInches() const {
  if (NoPrinterMode()) return UnitsToInches(no_printer_page_height_);
  return static_cast<double>(Device().PrintableHeight()) / ydpi_ + top_waste_ + bottom_waste_;
}

double TBaseReport::PageWidth() const {
  return InchesToUnits(PageWidthInches());
}
double TBaseReport::PageHeight() const {
  return InchesToUnits(PageHeightInches());
}

void TBaseReport::SetMarginLeft(double value) {
  margin_left_ = value;
  left_boundary_ = UnitsToInches(value);
  SetSectionLeft(InchesToUnits(left_boundary_));
}

void TBaseReport::SetMarginTop(double value) {
  margin_top_ = value;
  top_boundary_ = UnitsToInches(value);
  SetSectionTop(InchesToUnits(top_boundary_));
}

void TBaseReport::SetMarginRight(double value) {
  margin_right_ = value;
  SetRightBoundary();
}

void TBaseReport::SetMarginBottom(double value) {
  margin_bottom_ = value;
  SetBottomBoundary();
}

void TBaseReport::SetRightBoundary() {
  right_boundary_ = PageWidthInches() - UnitsToInches(margin_right_);
  SetSectionRight(InchesToUnits(right_boundary_));
}

void TBaseReport::SetBottomBoundary() {
  bottom_boundary_ = PageHeightInches() - UnitsToInches(margin_bottom_);
  SetSectionBottom(InchesToUnits(bottom_boundary_));
}

void TBaseReport::SetSectionLeft(double value) {
  section_left_ = UnitsToInches(value);
  if (x_pos_ < section_left_) x_pos_ = section_left_;
}

void TBaseReport::SetSectionRight(double value) {
  section_right_ = UnitsToInches(value);
  if (x_pos_ > section_right_) x_pos_ = section_right_;
}

void TBaseReport::SetSectionTop(double value) {
  section_top_ = UnitsToInches(value);
  if (y_pos_ < section_top_) y_pos_ = section_top_;
}

void TBaseReport::SetSectionBottom(double value) {
  section_bottom_ = UnitsToInches(value);
  if (y_pos_ > section_bottom_) y_pos_ = section_bottom_;
}

void TBaseReport::SectionToMargins() {
  section_left_ = left_boundary_;
  section_right_ = right_boundary_;
  section_top_ = top_boundary_;
  section_bottom_ = bottom_boundary_;
}

void TBaseReport::RefreshMargins() {
  CheckNotPrinting();
  ReadDeviceMetrics();
  SetMarginLeft(margin_left_);
  SetMarginRight(margin_right_);
  SetMarginTop(margin_top_);
  SetMarginBottom(margin_bottom_);
  SectionToMargins();
}

// ---- Orientation and paper size ---------------------------------------------------------

void TBaseReport::SetOrientation(TOrientation value) {
  requested_orientation_ = value;
  if (!printing_) ApplyOrientation();
}

void TBaseReport::ApplyOrientation() {
  const TOrientation request = requested_orientation_;
  if (NoPrinterMode()) {
    const bool landscape =
        request == TOrientation::poLandScape || orientation_ == TOrientation::poLandScape;
    if (request != orientation_ && landscape) {
      std::swap(no_printer_page_width_, no_printer_page_height_);
    }
  } else if (request != TOrientation::poDefault) {
    Device().SetOrientation(request == TOrientation::poLandScape ? TKWBaseDevice::kLandscape
                                                                 : TKWBaseDevice::kPortrait);
    ReadDeviceMetrics();
  }
  orientation_ = request;
}

int TBaseReport::SelectPaperSize(int size, double width, double height) {
  CheckNotPrinting();
  if (NoPrinterMode()) {
    SelectNoPrinterPaper(size, width, height);
    return size;
  }
  const int w = RoundHalfToEven(UnitsToInches(width) * 254);
  const int h = RoundHalfToEven(UnitsToInches(height) * 254);
  const bool accepted = Device().SetPaperSize(size, w, h);
  ReadDeviceMetrics();
  return accepted ? size : 0;
}

void TBaseReport::SelectNoPrinterPaper(int size, double width, double height) {
  int paper_code = paper::kUser;
  if (width == 0 && height == 0) {
    // A size code alone: the page takes the table's size, as a device would.
    const TPaperSizeEntry* entry = FindPaperSize(size);
    if (!entry || entry->Width <= 0 || entry->Height <= 0) return;
    width = InchesToUnits(entry->Width);
    height = InchesToUnits(entry->Height);
    paper_code = size;
  } else if (width == 0 || height == 0) {
    return;
  }
  // The paper is given upright; the no-printer page is held in the current orientation.
  if (orientation_ == TOrientation::poLandScape) std::swap(width, height);
  no_printer_page_width_ = width;
  no_printer_page_height_ = height;
  no_printer_paper_ = paper_code;
}

void TBaseReport::UseRenderDevice(TKWBaseDevice* device) {
  const bool from_no_printer = NoPrinterMode();
  render_device_ = device;
  if (!device || !from_no_printer) return;
  const bool landscape = orientation_ == TOrientation::poLandScape;
  double width = UnitsToInches(no_printer_page_width_);
  double height = UnitsToInches(no_printer_page_height_);
  if (landscape) std::swap(width, height);
  device->SetOrientation(landscape ? TKWBaseDevice::kLandscape : TKWBaseDevice::kPortrait);
  device_started_landscape_ = landscape;
  if (no_printer_paper_ != paper::kUser) {
    device->SetPaperSize(no_printer_paper_, 0, 0);
    return;
  }
  // A custom size goes over exactly (not in the tenths of a millimetre of SetPaperSize),
  // so that the page keeps the size the report gave.
  constexpr double kLargest = 40000;  // inches: a page that large is no page size
  if (width > 0 && height > 0 && width < kLargest && height < kLargest) {
    device->SetPageSizeInches(width, height);
  }
}

void TBaseReport::DropRenderDevice() {
  if (!render_device_) return;
  const bool landscape = render_device_->Orientation() == TKWBaseDevice::kLandscape;
  if (landscape != device_started_landscape_) {
    std::swap(no_printer_page_width_, no_printer_page_height_);
  }
  render_device_ = nullptr;
}

// ---- The line model ---------------------------------------------------------------------

void TBaseReport::SetYPos(double value) {
  ResetLineHeight();
  y_pos_ = UnitsToInches(value);
}

void TBaseReport::GotoXY(double x, double y) {
  SetXPos(x);
  SetYPos(y);
}

double TBaseReport::FontTop() const {
  return InchesToUnits(y_pos_ - ascent_);
}
double TBaseReport::FontBottom() const {
  return InchesToUnits(y_pos_ + descent_);
}
double TBaseReport::LineTop() const {
  return InchesToUnits(y_pos_ + descent_ - line_height_);
}
double TBaseReport::LineMiddle() const {
  return InchesToUnits(y_pos_ + descent_ - line_height_ / 2);
}

void TBaseReport::SetFontTop(double value) {
  ResetLineHeight();
  y_pos_ = UnitsToInches(value) + ascent_;
}

void TBaseReport::SetFontBaseline(double value) {
  SetYPos(value);
}

void TBaseReport::SetFontBottom(double value) {
  ResetLineHeight();
  y_pos_ = UnitsToInches(value) - descent_;
}

void TBaseReport::SetLineTop(double value) {
  ResetLineHeight();
  y_pos_ = UnitsToInches(value) + line_height_ - descent_;
}

void TBaseReport::SetLineMiddle(double value) {
  ResetLineHeight();
  y_pos_ = UnitsToInches(value) + line_height_ / 2 - descent_;
}

void TBaseReport::SetLineHeight(double value) {
  line_height_ = UnitsToInches(value);
  line_height_method_ = TLineHeightMethod::lhmUser;
}

void TBaseReport::SetLinesPerInch(int value) {
  if (value > 0) lines_per_inch_ = value;
}

void TBaseReport::ResetLineHeight() {
  if (!printing_) return;
  RefreshFontMetrics();
  ascent_ = font_.Ascent;
  descent_ = font_.Descent;
  switch (line_height_method_) {
    case TLineHeightMethod::lhmLinesPerInch:
      line_height_ = 1.0 / lines_per_inch_;
      break;
    case TLineHeightMethod::lhmFont:
      line_height_ = font_.Size / 60.0;
      break;
    case TLineHeightMethod::lhmUser:
      break;
  }
}

double TBaseReport::ColumnStartInches() const {
  return (column_num_ - 1) * column_pitch_ + section_left_;
}

void TBaseReport::SetLineNum(int value) {
  line_num_ = value;
  ResetLineHeight();
  ResetTabs();
  x_pos_ = ColumnStartInches();
  y_pos_ = value * line_height_ + section_top_ - descent_;
}

void TBaseReport::SetColumnNum(int value) {
  column_num_ = value;
  x_pos_ = ColumnStartInches();
  ResetTabs();
}

void TBaseReport::CR() {
  x_pos_ = ColumnStartInches();
}

void TBaseReport::LF() {
  ResetLineHeight();
  ++line_num_;
  y_pos_ += line_height_;
}

void TBaseReport::SoftLine() {
  if (column_num_ >= columns_ || LinesLeft() > 1) {
    CR();
    LF();
  } else {
    SetLineNum(1);
    SetColumnNum(column_num_ + 1);
    DoNewColumn();
  }
  ResetTabs();
  if (section_bottom_ <= y_pos_ + descent_) DoEndOfSection();
}

void TBaseReport::NewLine() {
  SoftLine();
  AfterNewLine();
}

void TBaseReport::CRLF() {
  NewLine();
}

void TBaseReport::NewColumn() {
  if (column_num_ >= columns_) {
    NewPage();
    return;
  }
  SetLineNum(1);
  SetColumnNum(column_num_ + 1);
  DoNewColumn();
}

void TBaseReport::Home() {
  SetColumnNum(1);
  SetLineNum(1);
}

void TBaseReport::GotoHeader() {
  ResetLineHeight();
  x_pos_ = ColumnStartInches();
  y_pos_ = section_top_ + line_height_ - descent_;
}

void TBaseReport::GotoFooter() {
  ResetLineHeight();
  x_pos_ = ColumnStartInches();
  y_pos_ = section_bottom_ - descent_;
}

void TBaseReport::SetTopOfPage() {
  SetSectionTop(FontBottom());
  SetLineNum(0);
}

void TBaseReport::AdjustLine() {
  if (!printing_) return;
  SetLineTop(LineTop());
}

int TBaseReport::LinesLeft() const {
  const double bottom = y_pos_ + descent_;
  if (bottom > section_bottom_) return 0;
  return TruncToInt((section_bottom_ - bottom) / line_height_) + 1;
}

int TBaseReport::ColumnLinesLeft() const {
  const double bottom = y_pos_ + descent_;
  if (bottom > section_bottom_ && column_num_ >= columns_) return 0;
  const int per_column = TruncToInt((section_bottom_ - section_top_) / line_height_);
  const int64_t total = static_cast<int64_t>(LinesLeft()) +
                        static_cast<int64_t>(std::max(0, columns_ - column_num_)) * per_column;
  return static_cast<int>(
      std::clamp<int64_t>(total, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// ---- Columns ----------------------------------------------------------------------------

void TBaseReport::SetColumns(int count, double between) {
  if (count <= 0) count = 1;
  const double gap = UnitsToInches(between);
  column_pitch_ = (gap + SectionWidthInches()) / count;
  column_gap_ = gap;
  columns_ = count;
  SetColumnNum(1);
  DoNewColumn();
}

void TBaseReport::SetColumnWidth(double width, double between) {
  const double gap = UnitsToInches(between);
  column_pitch_ = UnitsToInches(width) + gap;
  if (!(column_pitch_ > 0)) column_pitch_ = SectionWidthInches();
  column_gap_ = gap;
  // At least one column, also when the section is narrower than one column.
  columns_ = std::max(1, TruncToInt(SectionWidthInches() / column_pitch_));
  SetColumnNum(1);
  DoNewColumn();
}

void TBaseReport::ClearColumns() {
  column_pitch_ = SectionWidthInches();
  column_gap_ = 0;
  columns_ = 1;
  SetColumnNum(1);
}

// ---- Saved positions --------------------------------------------------------------------

void TBaseReport::PushPos() {
  pos_stack_.push_back({x_pos_, y_pos_});
}

bool TBaseReport::PopPos() {
  if (pos_stack_.empty()) return false;
  x_pos_ = pos_stack_.back().X;
  y_pos_ = pos_stack_.back().Y;
  pos_stack_.pop_back();
  return true;
}

bool TBaseReport::SavePos(int index) {
  if (index < 1 || index > kSlotCount) return false;
  pos_slots_[static_cast<size_t>(index - 1)] = TFloatPoint{x_pos_, y_pos_};
  return true;
}

bool TBaseReport::RestorePos(int index) {
  if (index < 1 || index > kSlotCount) return false;
  const auto& slot = pos_slots_[static_cast<size_t>(index - 1)];
  if (!slot) return false;
  x_pos_ = slot->X;
  y_pos_ = slot->Y;
  return true;
}

}  // namespace lumo
