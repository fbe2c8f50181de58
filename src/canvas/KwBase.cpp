// TBaseReport: construction and destruction, the published settings, devices and their
// metrics, the printing checks, report events, the status line, macros and the printer
// pass-through settings.
#include "canvas/KwBase.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

LUMO_DEFINE_CLASS(TBaseReport, TKWBaseComponent, [](auto& c) {
  using T = TBaseReport;
  c.Prop("FirstPage", &T::FirstPage, &T::SetFirstPage).Default(1);
  c.Prop("LastPage", &T::LastPage, &T::SetLastPage).Default(9999);
  c.Prop("Selection", &T::Selection, &T::SetSelection);
  c.Prop("Copies", &T::Copies, &T::SetCopies).Default(1);
  c.Prop("Orientation", &T::Orientation, &T::SetOrientation).Default(TOrientation::poPortrait);
  c.Prop("Title", &T::Title, &T::SetTitle);
  c.Prop("Units", &T::Units, &T::SetUnits).Default(TPrintUnits::unInch);
  c.Prop("UnitsFactor", &T::UnitsFactor, &T::SetUnitsFactor);
  c.Prop("MarginLeft", &T::MarginLeft, &T::SetMarginLeft);
  c.Prop("MarginRight", &T::MarginRight, &T::SetMarginRight);
  c.Prop("MarginTop", &T::MarginTop, &T::SetMarginTop);
  c.Prop("MarginBottom", &T::MarginBottom, &T::SetMarginBottom);
  c.Prop("ScaleX", &T::ScaleX, &T::SetScaleX);
  c.Prop("ScaleY", &T::ScaleY, &T::SetScaleY);
  c.Prop("LineHeightMethod", &T::LineHeightMethod, &T::SetLineHeightMethod)
      .Default(TLineHeightMethod::lhmFont);
  c.Prop("LinesPerInch", &T::LinesPerInch, &T::SetLinesPerInch).Default(6);
  c.Prop("StatusFormat", &T::StatusFormat, &T::SetStatusFormat);
  c.Prop("TabShade", &T::TabShade, &T::SetTabShade).Default(0);
  c.Prop("TabColor", &T::TabColor, &T::SetTabColor).Default(clBlack);
  c.Prop("BoxLineColor", &T::BoxLineColor, &T::SetBoxLineColor).Default(clBlack);
  c.Prop("TextBKMode", &T::TextBKMode, &T::SetTextBKMode).Default(TBKMode::bkTransparent);
  c.Prop("FixedTabWidth", &T::FixedTabWidth, &T::SetFixedTabWidth);
  c.Prop("NoBufferLine", &T::NoBufferLine, &T::SetNoBufferLine).Default(false);
  c.Prop("TransparentBitmaps", &T::TransparentBitmaps, &T::SetTransparentBitmaps).Default(false);
  c.Prop("NoPrinterPageWidth", &T::NoPrinterPageWidth, &T::SetNoPrinterPageWidth);
  c.Prop("NoPrinterPageHeight", &T::NoPrinterPageHeight, &T::SetNoPrinterPageHeight);
  c.Prop("ParaJustify", &T::ParaJustify, &T::SetParaJustify).Default(4);
  c.Prop("UseDrawText", &T::UseDrawText, &T::SetUseDrawText).Default(false);
  c.Prop("IgnoreKWTF", &T::IgnoreKWTF, &T::SetIgnoreKWTF).Default(false);
  c.Prop("NoNTColorFix", &T::NoNTColorFix, &T::SetNoNTColorFix).Default(false);
})

TBaseReport::TBaseReport(TComponent* owner) : TKWBaseComponent(owner) {
  canvas_.Font().OnChange = TFontChangeHook{this};
  SyncCanvasFont();
  font_slots_.fill(font_);
  status_format_ = Translate("Printing page %p");
  SetMarginLeft(0);
  SetMarginRight(0);
  SetMarginTop(0);
  SetMarginBottom(0);
  column_pitch_ = SectionWidthInches();
  AddPageEvent(1, [](TBaseReport* canvas) { canvas->FlushLineBuffer(); });
}

TBaseReport::~TBaseReport() {
  Destroying();
  canvas_.Font().OnChange = nullptr;
  // The render device may already be gone: free the cache without touching it.
  previous_device_font_.reset();
  font_cache_.clear();
}

// ---- Devices ----------------------------------------------------------------------------

TKWBaseDevice& TBaseReport::Device() const {
  if (render_device_) return *render_device_;
  if (!own_device_) own_device_ = std::make_unique<TKWRenderDevice>();
  return *own_device_;
}

TKWCanvas& TBaseReport::GetCanvas() {
  if (!Device().Printing()) RaiseError(Translate(kwmsg::kCanvasNotActive));
  return canvas_;
}

void TBaseReport::ReadDeviceMetrics() {
  ReadResolutionAndWaste();
  // The page size may have changed with the resolution: keep the right and bottom margin
  // boundaries at their distance from the page edges (the section follows at the next
  // page or SectionToMargins).
  right_boundary_ = PageWidthInches() - UnitsToInches(margin_right_);
  bottom_boundary_ = PageHeightInches() - UnitsToInches(margin_bottom_);
  // The device canvas font holds pixels: keep it at the record's size.
  SyncCanvasFont();
}

void TBaseReport::ReadResolutionAndWaste() {
  left_waste_ = right_waste_ = top_waste_ = bottom_waste_ = 0;
  TKWBaseDevice& device = Device();
  if (NoPrinterMode()) {
    xdpi_ = device.XDPI() > 0 ? device.XDPI() : 300;
    ydpi_ = device.YDPI() > 0 ? device.YDPI() : 300;
    return;
  }
  const int kind = GetOutputKind();
  if (kind != kOutputPrinter && kind != kOutputSnapshot) return;
  device.ApplySettings();
  xdpi_ = device.XDPI();
  ydpi_ = device.YDPI();
  if (xdpi_ <= 0 || ydpi_ <= 0) {
    xdpi_ = ydpi_ = 300;  // a device without a resolution would make every position infinite
  }
  const TDeviceMargins m = device.UnprintableMargins();
  left_waste_ = static_cast<double>(m.Left) / xdpi_;
  top_waste_ = static_cast<double>(m.Top) / ydpi_;
  right_waste_ = static_cast<double>(m.Right) / xdpi_;
  bottom_waste_ = static_cast<double>(m.Bottom) / ydpi_;
}

void TBaseReport::YieldToApplication() {
  Application().ProcessMessages();
}

// ---- Checks -----------------------------------------------------------------------------

void TBaseReport::CheckPrinting() const {
  if (!printing_) RaiseError(Translate(kwmsg::kNotPrinting));
  if (aborted_) throw EAbort();
}

void TBaseReport::CheckNotPrinting() const {
  if (printing_) RaiseError(Translate(kwmsg::kAlreadyPrinting));
}

// ---- Report events ----------------------------------------------------------------------

void TBaseReport::AddPageEvent(int kind, TReportEvent handler) {
  auto& list = kind == 0 ? page_start_events_ : page_end_events_;
  list.insert(list.begin(), std::move(handler));
}

void TBaseReport::RunPageEvents(int kind) {
  // A copy, so that a handler may add events without invalidating the iteration.
  const std::vector<TReportEvent> list = kind == 0 ? page_start_events_ : page_end_events_;
  for (const TReportEvent& handler : list) {
    if (handler) handler(this);
  }
}

void TBaseReport::DoPrint() {
  if (OnPrint) OnPrint(this);
}

bool TBaseReport::DoPrintPage() {
  if (!OnPrintPage) return false;
  return OnPrintPage(this, current_page_);
}

void TBaseReport::DoBeforePrint() {
  if (OnBeforePrint) OnBeforePrint(this);
  if (requested_orientation_ != TOrientation::poDefault ||
      orientation_ != TOrientation::poDefault) {
    ApplyOrientation();
  }
}

void TBaseReport::DoAfterPrint() {
  if (OnAfterPrint) OnAfterPrint(this);
}
void TBaseReport::DoNewPage() {
  if (OnNewPage) OnNewPage(this);
}
void TBaseReport::DoNewColumn() {
  if (OnNewColumn) OnNewColumn(this);
}
void TBaseReport::DoPrintHeader() {
  if (OnPrintHeader) OnPrintHeader(this);
}
void TBaseReport::DoPrintFooter() {
  if (OnPrintFooter) OnPrintFooter(this);
}
void TBaseReport::DoEndOfSection() {
  if (OnEndOfSection) OnEndOfSection(this);
}

// ---- Status line ------------------------------------------------------------------------

std::string TBaseReport::DeviceName() const {
  return GetOutputKind() == kOutputPreview ? "Preview" : "Render";
}
std::string TBaseReport::DriverName() const {
  return GetOutputKind() == kOutputPreview ? "Preview" : "Render";
}
std::string TBaseReport::Port() const {
  return GetOutputKind() == kOutputPreview ? "Screen" : "Render";
}

std::string TBaseReport::StatusLine() const {
  std::string line = status_format_;
  size_t i = line.find('%');
  while (i != std::string::npos && i + 1 < line.size()) {
    const char code = UpCase(line[i + 1]);
    std::string value;
    if (code >= '0' && code <= '9') {
      // A missing line inserts nothing.
      const size_t index = static_cast<size_t>(code - '0');
      if (index < status_text_.size()) value = status_text_[index];
    } else {
      switch (code) {
        case '%':
          value = "%";
          break;
        case 'C':
          value = IntToStr(current_pass_);
          break;
        case 'D':
          value = DeviceName();
          break;
        case 'F':
          value = IntToStr(first_page_);
          break;
        case 'L':
          value = IntToStr(last_page_);
          break;
        case 'N':
          value = "\r";
          break;
        case 'P':
          value = IntToStr(current_page_);
          break;
        case 'R':
          value = DriverName();
          break;
        case 'S':
          value = IntToStr(total_passes_);
          break;
        case 'T':
          value = Port();
          break;
        default:
          value = std::string("<ERROR-%") + code + ">";
          break;
      }
    }
    line.replace(i, 2, value);
    i = line.find('%', i + value.size());
  }
  return line;
}

void TBaseReport::RefreshStatus() {
  if (!StatusLabel) return;
  StatusLabel(StatusLine());
  Application().ProcessMessages();
}

// ---- Macros -----------------------------------------------------------------------------

std::string TBaseReport::Macro(int id) const {
  if (GetOutputKind() == kOutputSnapshot && id != 12) {
    if (id < 0 || id > 99) return "";  // no two-digit placeholder exists for it
    std::string placeholder = "\xFD$KWCM";
    placeholder += static_cast<char>('0' + (id / 10) % 10);
    placeholder += static_cast<char>('0' + id % 10);
    return placeholder;
  }
  switch (id) {
    case 0:
      return FormatReportDateTime("ddddd");
    case 1:
      return FormatReportDateTime("dddddd");
    case 2:
      return FormatReportDateTime("mm/dd/yy");
    case 3:
      return FormatReportDateTime("dd/mm/yy");
    case 4:
      return FormatReportDateTime("t");
    case 5:
      return FormatReportDateTime("tt");
    case 6:
      return FormatReportDateTime("hh:nn ampm");
    case 7:
      return FormatReportDateTime("hh:nn");
    case 8:
      return IntToStr(first_page_);
    case 9:
      return IntToStr(last_page_);
    case 10:
      return IntToStr(total_pages_);
    case 11:
      return IntToStr(current_page_);
    case 12:
      return IntToStr(RelativePage());
    case 13:
      return DeviceName();
    case 14:
      return DriverName();
    case 15:
      return Port();
    default:
      break;
  }
  if (id >= 16 && id <= 35) {
    const size_t line = static_cast<size_t>(id - 16);
    return line < macro_strings_.size() ? macro_strings_[line] : std::string();
  }
  return "";
}

std::string TBaseReport::FormatReportDateTime(const char* format) const {
  return FormatDateTime(format, report_date_time_);
}

// ---- Printer pass-through ---------------------------------------------------------------

void TBaseReport::SetCopies(int value) {
  CheckNotPrinting();
  copies_ = value;
  Device().SetCopies(value);
}

void TBaseReport::SetPrinterIndex(int value) {
  CheckNotPrinting();
  // There is no printer list: only "no printer" (-1) is a valid choice.
  printer_index_ = NoPrinterMode() ? -1 : value;
}

void TBaseReport::SetOutputName(const std::string& value) {
  CheckNotPrinting();
  output_name_ = value;
}

void TBaseReport::SelectBin(const std::string& name) {
  if (NoPrinterMode()) return;
  Device().SetBinName(name);
}

void TBaseReport::SetDuplex(TDuplex value) {
  CheckNotPrinting();
  duplex_ = value;
  Device().SetDuplex(static_cast<int>(value));
}

void TBaseReport::SetCollate(bool value) {
  CheckNotPrinting();
  collate_ = value;
  Device().SetCollation(value);
}

}  // namespace lumo
