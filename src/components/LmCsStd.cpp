// Font master, page-number initialiser, the text base with its font rules, the one-line
// text, the section with its OnPrint event, and the registration of the standard group.
#include "components/LmCsStd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "canvas/KwBase.h"
#include "data/LmData.h"
#include "platform/Finally.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

// A font of the components' default: Arial, 10 points, no style, black. Its resolution is
// 72 pixels per inch, so that its height is the exact point size the canvas reads.
std::unique_ptr<TLumoFont> MakeDefaultFont() {
  auto font = std::make_unique<TLumoFont>();
  font->SetPixelsPerInch(static_cast<int32_t>(kPointsPerInch));
  font->SetName("Arial");
  font->SetSize(10);
  font->SetColor(clBlack);
  font->SetStyle({});
  return font;
}

// The value of a data-field expression, with view as the default data view.
std::string FieldExpressionValue(const TLumoComponent& component, TLumoDataObject* view,
                                 const std::string& expression) {
  return EvaluateFieldExpression(&component, view, expression);
}

}  // namespace

// ---- Class infos (stored order) --------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoFontMaster, TLumoComponent, [](auto& c) {
  c.Prop("Font", &TLumoFontMaster::Font, &TLumoFontMaster::SetFont);
})
LUMO_DEFINE_CLASS(TLumoPageNumInit, TLumoComponent, [](auto& c) {
  c.Prop("InitValue", &TLumoPageNumInit::InitValue, &TLumoPageNumInit::SetInitValue).Default(1);
  c.Prop("InitDataView", &TLumoPageNumInit::InitDataView, &TLumoPageNumInit::SetInitDataView);
  c.Prop("InitDataField", &TLumoPageNumInit::InitDataField, &TLumoPageNumInit::SetInitDataField);
})
LUMO_DEFINE_CLASS(TLumoCustomText, TLumoControl, kNoProperties)
LUMO_DEFINE_CLASS(TLumoText, TLumoCustomText, [](auto& c) {
  c.Prop("Text", &TLumoCustomText::GetText, &TLumoCustomText::SetText);
  c.Prop("Font", &TLumoCustomText::Font, &TLumoCustomText::SetFont);
  c.Prop("FontJustify", &TLumoCustomText::GetFontJustify, &TLumoCustomText::SetFontJustify)
      .Default(TPrintJustify::pjLeft);
  c.Prop("FontMirror", &TLumoCustomText::FontMirror, &TLumoCustomText::SetFontMirror);
  c.Prop("Color", &TLumoCustomText::GetForeColor, &TLumoCustomText::SetForeColor).Default(clBlack);
  c.Prop("Rotation", &TLumoText::Rotation, &TLumoText::SetRotation).Default(0);
  c.Prop("Truncate", &TLumoText::Truncate, &TLumoText::SetTruncate).Default(false);
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("OnGetText", &TLumoText::OnGetText, &TLumoText::SetOnGetText);
})
LUMO_DEFINE_CLASS(TLumoPrintEvent, TLumoSimpleEvent, [](auto& c) {
  c.Prop("Report", &TLumoPrintEvent::Report, &TLumoPrintEvent::SetReport);
})

void TLumoPrintEvent::PushParams(TLumoModule& module) {
  module.LendObject(report_);
}
LUMO_DEFINE_CLASS(TLumoSection, TLumoContainerControl, [](auto& c) {
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
  c.Prop("WasteFit", &TLumoSection::WasteFit, &TLumoSection::SetWasteFit).Default(false);
  c.Prop("OnPrint", &TLumoSection::OnPrint, &TLumoSection::SetOnPrint);
})

// ---- Font master -----------------------------------------------------------------------------

TLumoFontMaster::TLumoFontMaster(TComponent* owner)
    : TLumoComponent(owner), font_(MakeDefaultFont()) {}

void TLumoFontMaster::SetFont(TLumoFont* font) {
  if (font && font != font_.get()) font_->Assign(font);
}

// ---- Page-number initialiser -----------------------------------------------------------------

TLumoPageNumInit::TLumoPageNumInit(TComponent* owner) : TLumoComponent(owner) {}

TLumoPageNumInit::~TLumoPageNumInit() {
  SetInitDataView(nullptr);
}

void TLumoPageNumInit::SetInitDataView(TLumoDataObject* view) {
  if (view == init_data_view_) return;
  if (init_data_view_) init_data_view_->RemoveFreeNotification(this);
  init_data_view_ = view;
  if (view) view->FreeNotification(this);
}

void TLumoPageNumInit::Notification(TComponent* component, TOperation operation) {
  TLumoComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == init_data_view_) {
    init_data_view_ = nullptr;
  }
}

int32_t PageNumberFromText(const std::string& text) {
  std::string number;
  bool has_point = false;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      number += ch;
    } else if (ch == '-' && number.empty()) {
      number += ch;
    } else if (ch == '.' && !has_point) {
      number += ch;
      has_point = true;
    }
  }
  double value = 0;
  const char* begin = number.data();
  const char* end = begin + number.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (number.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return 1;
  const double truncated = std::trunc(value);
  if (truncated >= 2147483647.0) return INT32_MAX;
  if (truncated <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(truncated);
}

int32_t TLumoPageNumInit::StartValue() const {
  if (init_data_field_.empty()) return init_value_;
  return PageNumberFromText(FieldExpressionValue(*this, init_data_view_, init_data_field_));
}

void TLumoPageNumInit::Print(TBaseReport* report) {
  const int64_t offset = int64_t{StartValue()} - report->CurrentPage();
  report->SetPageNumOffset(static_cast<int>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX)));
}

// ---- Text base -------------------------------------------------------------------------------

TLumoCustomText::TLumoCustomText(TComponent* owner)
    : TLumoControl(owner), font_(MakeDefaultFont()) {}

TLumoCustomText::~TLumoCustomText() {
  SetFontMirror(nullptr);
}

void TLumoCustomText::SetFont(TLumoFont* font) {
  if (font && font != font_.get()) font_->Assign(font);
  FontChanged();
}

void TLumoCustomText::FontChanged() {
  Invalidate();
}

void TLumoCustomText::SetFontMirror(TLumoFontMaster* master) {
  if (master == font_mirror_) return;
  if (font_mirror_) font_mirror_->RemoveFreeNotification(this);
  font_mirror_ = master;
  if (master) master->FreeNotification(this);
  Invalidate();
}

void TLumoCustomText::Notification(TComponent* component, TOperation operation) {
  TLumoControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == font_mirror_) font_mirror_ = nullptr;
}

const TLumoFont& TLumoCustomText::PrintFont() const {
  return font_mirror_ ? *font_mirror_->Font() : *font_;
}

void TLumoCustomText::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  Invalidate();
}

void TLumoCustomText::SetFontJustify(TPrintJustify justify) {
  if (justify == font_justify_) return;
  font_justify_ = justify;
  Invalidate();
}

void TLumoCustomText::SetForeColor(TColor color) {
  if (color == kNoColor) return;
  font_->SetColor(color);
  Invalidate();
}

TColor TLumoCustomText::GetForeColor() const {
  return font_mirror_ ? kNoColor : font_->Color();
}

void TLumoCustomText::ApplyFontPart(int part, const TLumoFont* font) {
  if (!font) return;
  TFontStyles style = font_->Style();
  auto take_style = [&](TFontStyle s) {
    if (font->Style().Contains(s)) {
      style.Include(s);
    } else {
      style.Exclude(s);
    }
    font_->SetStyle(style);
  };
  switch (part) {
    case 0:
      font_->Assign(font);
      break;
    case 1:
      font_->SetName(font->Name());
      break;
    case 2:
      font_->SetSize(font->Size());
      break;
    case 3:
      take_style(TFontStyle::fsBold);
      break;
    case 4:
      take_style(TFontStyle::fsItalic);
      break;
    case 5:
      take_style(TFontStyle::fsUnderline);
      break;
    default:
      return;
  }
  Changed();
}

TLumoFont* TLumoCustomText::EditFont() {
  return font_mirror_ ? nullptr : font_.get();
}

// ---- One-line text ---------------------------------------------------------------------------

TLumoText::TLumoText(TComponent* owner) : TLumoCustomText(owner) {
  SetWidth(1.0);
}

void TLumoText::SetRotation(int32_t degrees) {
  rotation_ = degrees;
  Invalidate();
}

void TLumoText::SetTruncate(bool value) {
  truncate_ = value;
  Invalidate();
}

void TLumoText::SetOnGetText(TLumoStringEvent* event) {
  SetOwnedEvent(on_get_text_, event, this, "OnGetText");
}

double TLumoText::GetHeight() const {
  return std::abs(PrintFont().Size()) / 60.0;
}

std::string TLumoText::OutputText() {
  if (!on_get_text_) return GetText();
  on_get_text_->SetValue(GetText());
  on_get_text_->Execute();
  return on_get_text_->Value();
}

void TLumoText::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  std::string text = OutputText();
  report->CopyFontFrom(PrintFont());
  report->SetFontRotation(rotation_);
  report->SetLineTop(PageTop());
  if (truncate_) text = report->TruncateText(text, GetWidth());
  report->SetTextFieldWidth(GetWidth());
  report->PrintJustify(text, PageLeft(), GetFontJustify(), 0, GetWidth());
}

// ---- Section ---------------------------------------------------------------------------------

TLumoSection::TLumoSection(TComponent* owner) : TLumoContainerControl(owner) {
  SetWidth(3.0);
  SetHeight(3.0);
}

void TLumoSection::SetOnPrint(TLumoPrintEvent* event) {
  SetOwnedEvent(on_print_, event, this, "OnPrint");
}

void TLumoSection::FitIntoPrintableArea(TBaseReport& report) {
  const double left = report.LeftWaste() + 0.01;
  const double top = report.TopWaste() + 0.01;
  const double right = report.PageWidth() - (report.RightWaste() + 0.01);
  const double bottom = report.PageHeight() - (report.BottomWaste() + 0.01);
  const bool outside =
      left - GetLeft() >= kMeasureTolerance || top - GetTop() >= kMeasureTolerance ||
      GetRight() - right >= kMeasureTolerance || GetBottom() - bottom >= kMeasureTolerance;
  if (!outside) return;
  SetBoundsRect({std::max(left, GetLeft()), std::max(top, GetTop()), std::min(right, GetRight()),
                 std::min(bottom, GetBottom())});
}

void TLumoSection::BeforePrint() {
  if (waste_fit_ && Project() && Project()->OutputCanvas()) {
    FitIntoPrintableArea(*Project()->OutputCanvas());
  }
  TLumoContainerControl::BeforePrint();
}

void TLumoSection::Print(TBaseReport* report) {
  if (!on_print_) return;
  report->SetOriginX(PageLeft());
  report->SetOriginY(PageTop());
  TryFinally(
      [&] {
        report->SetSectionLeft(0);
        report->SetSectionTop(0);
        report->SetSectionRight(GetWidth());
        report->SetSectionBottom(GetHeight());
        report->Home();
        on_print_->SetReport(report);
        on_print_->Execute();
      },
      [&] {
        report->SetOriginX(0);
        report->SetOriginY(0);
      });
}

bool TLumoSection::Finished() const {
  if (on_print_ && on_print_->Suspended()) return false;
  return TLumoContainerControl::Finished();
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup(
        "Standard", "Standard", "LmCsStd",
        {&TLumoText::StaticClass(), &TLumoMemo::StaticClass(), &TLumoSection::StaticClass(),
         &TLumoBitmap::StaticClass(), &TLumoMetaFile::StaticClass(),
         &TLumoFontMaster::StaticClass(), &TLumoPageNumInit::StaticClass()});
    // Value classes that files name: events and mail-merge items.
    for (const TClassInfo* info :
         {&TLumoPrintEvent::StaticClass(), &TLumoMailMergeItem::StaticClass(),
          &TLumoMailMergeList::StaticClass()}) {
      RegisterClass(*info);
    }
  });
  return true;
}();
}  // namespace

}  // namespace lumo
