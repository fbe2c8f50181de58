// The bar-code components: published properties, keeping the object placed by the control's
// geometry, printing on the page in four rotations, texts from data fields, the printed
// problem of a text that cannot be encoded, and the registration of the bar-code group.
#include "components/LmCsBars.h"

#include <cmath>
#include <cstdio>

#include "canvas/KwBase.h"
#include "data/LmData.h"
#include "platform/Application.h"
#include "platform/Finally.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

// Arial at the given size; 72 pixels per inch, so that its height is the point size the
// canvas reads.
std::unique_ptr<TLumoFont> MakeBarCodeFont(double size) {
  auto font = std::make_unique<TLumoFont>();
  font->SetPixelsPerInch(static_cast<int32_t>(kPointsPerInch));
  font->SetName("Arial");
  font->SetSize(size);
  font->SetColor(clBlack);
  font->SetStyle({});
  return font;
}

// A measure as the designer shows it: four decimals, trailing zeros and point cut off.
std::string DisplayMeasure(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

// What a data-field expression gives for a name it does not find.
constexpr const char* kInvalidFieldText = "(invalid)";

template <class Builder>
void DeclareText(Builder& c) {
  c.Prop("Text", &TLumoBaseBarCode::GetText, &TLumoBaseBarCode::SetText);
}

}  // namespace

// ---- Class infos (stored order) --------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoBaseBarCode, TLumoControl, [](auto& c) {
  using B = TLumoBaseBarCode;
  c.Prop("DataField", &B::DataField, &B::SetDataField);
  c.Prop("DataView", &B::DataView, &B::SetDataView);
  c.Prop("AutoSize", &B::AutoSize, &B::SetAutoSize).Default(true);
  c.Prop("BarCodeJustify", &B::BarCodeJustify, &B::SetBarCodeJustify)
      .Default(TPrintJustify::pjLeft);
  c.Prop("Left", &TLumoControl::GetLeft, &B::SetLeft).Stored(&B::IsLeftStored);
  c.Prop("Right", &TLumoControl::GetRight, &B::SetRightEdge).Stored(&B::IsRightStored);
  c.Prop("Center", &B::GetCenter, &B::SetCenter).Stored(&B::IsCenterStored);
  c.Prop("Top", &TLumoControl::GetTop, &B::SetTop);
  // The bottom follows from Top and Height; storing it too would move a code when read.
  c.Prop("Bottom", &TLumoControl::GetBottom, &TLumoControl::SetBottom).NotStored();
  c.Prop("Height", &TLumoControl::GetHeight, &B::SetHeight);
  c.Prop("Width", &TLumoControl::GetWidth, &B::SetWidth);
  c.Prop("Font", &B::Font, &B::SetFont);
  c.Prop("BarWidth", &B::BarWidth, &B::SetBarWidth);
  c.Prop("BarHeight", &B::BarHeight, &B::SetBarHeight);
  c.Prop("BarTop", &B::BarTop, &B::SetBarTop).NotStored();
  c.Prop("TextJustify", &B::TextJustify, &B::SetTextJustify).Default(TPrintJustify::pjLeft);
  c.Prop("UseChecksum", &B::UseChecksum, &B::SetUseChecksum).Stored(&B::IsUseChecksumStored);
  c.Prop("WideFactor", &B::WideFactor, &B::SetWideFactor);
  c.Prop("PrintReadable", &B::PrintReadable, &B::SetPrintReadable).Default(true);
  c.Prop("PrintChecksum", &B::PrintChecksum, &B::SetPrintChecksum).Default(false);
  c.Prop("PrintTop", &B::PrintTop, &B::SetPrintTop).Default(false);
  c.Prop("BarCodeRotation", &B::BarCodeRotation, &B::SetBarCodeRotation)
      .Default(TBarCodeRotation::Rot0);
})
LUMO_DEFINE_CLASS(TLumoPostNetBarCode, TLumoBaseBarCode, [](auto& c) {
  using B = TLumoBaseBarCode;
  c.Prop("PrintReadable", &B::PrintReadable, &B::SetPrintReadable).Default(false);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoPostNetBarCode::SetHeight);
  DeclareText(c);
})
LUMO_DEFINE_CLASS(TLumoI2of5BarCode, TLumoBaseBarCode, [](auto& c) { DeclareText(c); })
LUMO_DEFINE_CLASS(TLumoCode39BarCode, TLumoBaseBarCode, [](auto& c) {
  DeclareText(c);
  c.Prop("Extended", &TLumoCode39BarCode::Extended, &TLumoCode39BarCode::SetExtended)
      .Default(false);
})
LUMO_DEFINE_CLASS(TLumoCode128BarCode, TLumoBaseBarCode, [](auto& c) {
  DeclareText(c);
  c.Prop("CodePage", &TLumoCode128BarCode::CodePage, &TLumoCode128BarCode::SetCodePage)
      .Default(TCodePage128::cpCodeA);
  c.Prop("Optimize", &TLumoCode128BarCode::Optimize, &TLumoCode128BarCode::SetOptimize)
      .Default(true);
})
LUMO_DEFINE_CLASS(TLumoUPCBarCode, TLumoBaseBarCode, [](auto& c) { DeclareText(c); })
LUMO_DEFINE_CLASS(TLumoEANBarCode, TLumoBaseBarCode, [](auto& c) { DeclareText(c); })

// ---- Construction ----------------------------------------------------------------------------

TLumoBaseBarCode::TLumoBaseBarCode(TComponent* owner)
    : TLumoControl(owner), font_(MakeBarCodeFont(10)) {}

TLumoBaseBarCode::~TLumoBaseBarCode() {
  SetDataView(nullptr);
}

void TLumoBaseBarCode::InitBarCode(double height) {
  bar_code_ = CreateBarCode();
  default_checksum_ = bar_code_->UseChecksum();
  // The declared default of TextJustify, so that a stored design reads back as it was.
  bar_code_->SetTextJustify(TPrintJustify::pjLeft);
  TLumoControl::SetWidth(0.5);
  SetHeight(height);
  Changed();
}

void TLumoBaseBarCode::SetDataView(TLumoDataObject* view) {
  if (view == data_view_) return;
  if (data_view_) data_view_->RemoveFreeNotification(this);
  data_view_ = view;
  if (view) view->FreeNotification(this);
}

void TLumoBaseBarCode::Notification(TComponent* component, TOperation operation) {
  TLumoControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == data_view_) data_view_ = nullptr;
}

void TLumoBaseBarCode::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  TLumoControl::ReplaceReferences(old_item, new_item);
  if (data_view_ && data_view_ == old_item) {
    SetDataView(dynamic_cast<TLumoDataObject*>(new_item));
  }
}

void TLumoBaseBarCode::SetFont(TLumoFont* font) {
  if (font && font != font_.get()) font_->Assign(font);
}

bool TLumoBaseBarCode::IsUseChecksumStored() const {
  return UseChecksum() != default_checksum_;
}

// ---- Property operations ---------------------------------------------------------------------

void TLumoBaseBarCode::AssignTo(TPersistent* dest) const {
  auto* code = dynamic_cast<TLumoBaseBarCode*>(dest);
  if (!code) {
    TLumoControl::AssignTo(dest);
    return;
  }
  const double left = code->GetLeft();
  const double top = code->GetTop();
  TLumoControl::AssignTo(dest);
  // Right and Center, copied after BarCodeJustify, have also changed the justification.
  code->SetBarCodeJustify(BarCodeJustify());
  code->SetLeft(left);
  code->SetTop(top);
}

void TLumoBaseBarCode::Changed() {
  if (bar_code_) {
    TKWBarsBase& b = *bar_code_;
    switch (b.BarCodeJustify()) {
      case TPrintJustify::pjCenter:
        b.PlaceCenter((GetLeft() + GetRight()) / 2);
        break;
      case TPrintJustify::pjRight:
        b.PlaceRight(GetRight());
        break;
      default:
        b.PlaceLeft(GetLeft());
        break;
    }
    b.SetTop(GetTop());
    b.PlaceBottom(GetBottom());
    b.SetBarHeight(GetBottom() - GetTop() - b.ReadableHeight());
    if (auto_size_ && DisplayMeasure(b.CodeWidth()) != DisplayMeasure(GetWidth())) {
      TLumoControl::SetWidth(b.CodeWidth());
    }
  }
  TLumoControl::Changed();
}

void TLumoBaseBarCode::SetLeft(double value) {
  TKWBarsBase& b = *bar_code_;
  const TPrintJustify justify = b.BarCodeJustify();
  b.PlaceLeft(value);
  TLumoControl::SetLeft(value);
  b.ChangeJustify(justify);
  Changed();
}

void TLumoBaseBarCode::SetRightEdge(double value) {
  if (Loading()) {
    pending_right_ = value;
    pending_center_.reset();
  }
  bar_code_->PlaceRight(value);
  TLumoControl::SetLeft(value - GetWidth());
  Changed();
}

void TLumoBaseBarCode::SetCenter(double value) {
  if (Loading()) {
    pending_center_ = value;
    pending_right_.reset();
  }
  bar_code_->PlaceCenter(value);
  TLumoControl::SetLeft(bar_code_->CodeCenter() - GetWidth() / 2);
  Changed();
}

void TLumoBaseBarCode::AfterLoad() {
  TLumoControl::AfterLoad();
  // The width read from a file can change once the text is read, after the right end or
  // centre: both are applied again with the final width.
  if (pending_right_) SetRightEdge(*pending_right_);
  if (pending_center_) SetCenter(*pending_center_);
  pending_right_.reset();
  pending_center_.reset();
}

void TLumoBaseBarCode::SetBarCodeJustify(TPrintJustify justify) {
  TKWBarsBase& b = *bar_code_;
  const double left = GetLeft();
  b.ChangeJustify(justify);
  switch (justify) {
    case TPrintJustify::pjCenter:
      b.PlaceCenter(left + GetWidth() / 2);
      break;
    case TPrintJustify::pjRight:
      b.PlaceRight(left + GetWidth());
      break;
    default:
      b.PlaceLeft(left);
      break;
  }
  Changed();
}

void TLumoBaseBarCode::SetTop(double value) {
  bar_code_->SetTop(value);
  TLumoControl::SetTop(value);
  Changed();
}

void TLumoBaseBarCode::SetBarTop(double value) {
  bar_code_->SetBarTop(value);
  TLumoControl::SetTop(bar_code_->Top());
}

void TLumoBaseBarCode::SetHeight(double value) {
  bar_code_->SetBarHeight(value - bar_code_->ReadableHeight());
  TLumoControl::SetHeight(bar_code_->TotalHeight());
}

void TLumoBaseBarCode::SetWidth(double value) {
  TLumoControl::SetWidth(auto_size_ && bar_code_ ? bar_code_->CodeWidth() : value);
}

void TLumoBaseBarCode::SetAutoSize(bool value) {
  auto_size_ = value;
  SetHeight(bar_code_->TotalHeight());
  SetWidth(bar_code_->CodeWidth());
  Changed();
}

void TLumoBaseBarCode::SetBarWidth(double value) {
  bar_code_->SetBarWidth(value);
  Changed();
}

void TLumoBaseBarCode::SetBarHeight(double value) {
  bar_code_->SetBarHeight(value);
  Changed();
}

void TLumoBaseBarCode::SetWideFactor(double value) {
  bar_code_->SetWideFactor(value);
  Changed();
}

void TLumoBaseBarCode::SetUseChecksum(bool value) {
  bar_code_->SetUseChecksum(value);
  Changed();
}

void TLumoBaseBarCode::SetText(const std::string& text) {
  text_ = text;
  bar_code_->SetText(text);
  Changed();
}

void TLumoBaseBarCode::BeforeReport() {
  saved_text_ = text_;
  warned_ = false;
  TLumoControl::BeforeReport();
}

void TLumoBaseBarCode::AfterReport() {
  TLumoControl::AfterReport();
  // Undoes the texts taken from data fields.
  SetText(saved_text_);
}

// ---- Printing --------------------------------------------------------------------------------

std::string TLumoBaseBarCode::PrintProblem(const std::string& text, bool from_field) const {
  if (from_field && text.empty()) {
    return "The data field \"" + data_field_ + "\" gives no value to encode";
  }
  // A field expression names a field or data view it cannot find with this marker.
  if (from_field && text.find(kInvalidFieldText) != std::string::npos) {
    return "The data field \"" + data_field_ + "\" names a field that is not found";
  }
  return bar_code_->EncodeProblem(text);
}

void TLumoBaseBarCode::PlaceOnPage() {
  TKWBarsBase& b = *bar_code_;
  const double fs = font_->Size();
  const TPrintJustify j = b.BarCodeJustify();
  const bool center = j == TPrintJustify::pjCenter;
  const bool right = j == TPrintJustify::pjRight;
  auto place = [&](double at_center, double at_right, double at_left) {
    if (center) {
      b.PlaceCenter(at_center);
    } else if (right) {
      b.PlaceRight(at_right);
    } else {
      b.PlaceLeft(at_left);
    }
  };
  const double w = GetWidth();
  const double h = GetHeight();
  switch (b.BarCodeRotation()) {
    case TBarCodeRotation::Rot0:
      place(PageLeft() + w / 2, PageLeft() + w, b.CodeStart() + PageLeft() - GetLeft());
      b.SetTop(PageTop() + (b.Top() - GetTop()));
      break;
    case TBarCodeRotation::Rot90:
      place(PageTop() + h - w / 2, PageTop() + h - w, PageTop() + h);
      b.SetTop(PageLeft() + (b.Top() - GetTop()));
      break;
    case TBarCodeRotation::Rot180:
      place(PageLeft() + w / 2, PageLeft(), PageLeft() + w);
      b.SetTop(PageBottom() + fs / 60);
      break;
    case TBarCodeRotation::Rot270:
      place(PageTop() + w / 2, PageTop() + w, PageTop());
      b.SetTop(PageLeft() + b.BarHeight() + fs / 60);
      break;
  }
}

void TLumoBaseBarCode::PrintProblemText(TBaseReport& report, const std::string& problem) {
  report.SetLineTop(PageTop());
  report.PrintLeft(problem, PageLeft());
  if (warned_) return;
  warned_ = true;
  Application().Warn("bar code " + Name() + ": " + problem + "; no symbol printed");
}

void TLumoBaseBarCode::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  TKWBarsBase& b = *bar_code_;
  const bool from_field = !data_field_.empty();
  const std::string text =
      from_field ? EvaluateFieldExpression(this, data_view_, data_field_) : text_;
  if (from_field) b.StoreText(text);
  const std::string problem = PrintProblem(text, from_field);
  b.SetReport(report);
  report->CopyFontFrom(*font_);
  b.SetBarCallback(nullptr);
  const double saved_top = b.Top();
  const double saved_anchor = b.Anchor();
  const TPrintJustify saved_justify = b.BarCodeJustify();
  TryFinally(
      [&] {
        if (!problem.empty()) {
          PrintProblemText(*report, problem);
          return;
        }
        PlaceOnPage();
        b.DrawBars();
      },
      [&] {
        b.SetTop(saved_top);
        b.ChangeJustify(saved_justify);
        switch (saved_justify) {
          case TPrintJustify::pjCenter:
            b.PlaceCenter(saved_anchor);
            break;
          case TPrintJustify::pjRight:
            b.PlaceRight(saved_anchor);
            break;
          default:
            b.PlaceLeft(saved_anchor);
            break;
        }
        b.SetReport(nullptr);
      });
}

// ---- Concrete components ---------------------------------------------------------------------

TLumoPostNetBarCode::TLumoPostNetBarCode(TComponent* owner) : TLumoBaseBarCode(owner) {
  InitBarCode(0.125);
  BarCode().SetPrintReadable(false);
}

std::unique_ptr<TKWBarsBase> TLumoPostNetBarCode::CreateBarCode() const {
  return std::make_unique<TKWBarsPostNet>();
}

void TLumoPostNetBarCode::SetHeight(double) {
  TLumoBaseBarCode::SetHeight(0.125);
}

TLumoI2of5BarCode::TLumoI2of5BarCode(TComponent* owner) : TLumoBaseBarCode(owner) {
  InitBarCode(0.25);
}

std::unique_ptr<TKWBarsBase> TLumoI2of5BarCode::CreateBarCode() const {
  return std::make_unique<TKWBars2of5>();
}

TLumoCode39BarCode::TLumoCode39BarCode(TComponent* owner) : TLumoBaseBarCode(owner) {
  InitBarCode(0.25);
}

std::unique_ptr<TKWBarsBase> TLumoCode39BarCode::CreateBarCode() const {
  return std::make_unique<TKWBarsCode39>();
}

bool TLumoCode39BarCode::Extended() const {
  return static_cast<const TKWBarsCode39&>(BarCode()).Extended();
}

void TLumoCode39BarCode::SetExtended(bool value) {
  static_cast<TKWBarsCode39&>(BarCode()).SetExtended(value);
  Changed();
}

TLumoCode128BarCode::TLumoCode128BarCode(TComponent* owner) : TLumoBaseBarCode(owner) {
  InitBarCode(0.25);
}

std::unique_ptr<TKWBarsBase> TLumoCode128BarCode::CreateBarCode() const {
  return std::make_unique<TKWBarsCode128>();
}

TCodePage128 TLumoCode128BarCode::CodePage() const {
  return static_cast<const TKWBarsCode128&>(BarCode()).CodePage();
}

void TLumoCode128BarCode::SetCodePage(TCodePage128 value) {
  static_cast<TKWBarsCode128&>(BarCode()).SetCodePage(value);
  Changed();
}

bool TLumoCode128BarCode::Optimize() const {
  return static_cast<const TKWBarsCode128&>(BarCode()).Optimize();
}

void TLumoCode128BarCode::SetOptimize(bool value) {
  static_cast<TKWBarsCode128&>(BarCode()).SetOptimize(value);
  Changed();
}

TLumoUPCBarCode::TLumoUPCBarCode(TComponent* owner) : TLumoBaseBarCode(owner) {
  Font()->SetSize(11);
  InitBarCode(0.5);
}

std::unique_ptr<TKWBarsBase> TLumoUPCBarCode::CreateBarCode() const {
  return std::make_unique<TKWBarsUPC>();
}

TLumoEANBarCode::TLumoEANBarCode(TComponent* owner) : TLumoBaseBarCode(owner) {
  Font()->SetSize(11);
  InitBarCode(0.5);
}

std::unique_ptr<TKWBarsBase> TLumoEANBarCode::CreateBarCode() const {
  return std::make_unique<TKWBarsEAN>();
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup("BarCodes", "Bar Code", "LMCsBars",
                           {&TLumoPostNetBarCode::StaticClass(), &TLumoI2of5BarCode::StaticClass(),
                            &TLumoCode39BarCode::StaticClass(), &TLumoCode128BarCode::StaticClass(),
                            &TLumoUPCBarCode::StaticClass(), &TLumoEANBarCode::StaticClass()});
  });
  return true;
}();
}  // namespace

}  // namespace lumo
