// Project items, data objects and pages: parameters, the stored script module, paper
// sizes and orientation, fitting to the canvas and the print pass of a page.
#include <algorithm>
#include <cmath>

#include "canvas/KwBase.h"
#include "platform/Finally.h"
#include "platform/Streams.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

std::unique_ptr<TStringList> CopyLines(const TStrings* lines, bool replace_brackets) {
  auto copy = std::make_unique<TStringList>();
  if (!lines) return copy;
  for (int i = 0; i < lines->Count(); ++i) {
    std::string line = lines->Strings(i);
    if (replace_brackets)
      std::replace_if(
          line.begin(), line.end(), [](char c) { return c == '<' || c == '>'; }, '_');
    copy->Add(line);
  }
  return copy;
}

}  // namespace

// ---- Project item ----------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoProjectItem, TLumoContainerComponent, [](auto& c) {
  c.Prop("CompileNeeded", &TLumoProjectItem::CompileNeeded, &TLumoProjectItem::SetCompileNeeded);
  c.Prop("Description", &TLumoProjectItem::Description, &TLumoProjectItem::SetDescription);
  c.Prop("FullName", &TLumoProjectItem::FullName, &TLumoProjectItem::SetFullName);
})
LUMO_DEFINE_CLASS(TLumoDataObject, TLumoProjectItem, kNoProperties)

TLumoDataObject::~TLumoDataObject() {
  if (auto* project = dynamic_cast<TLumoProjectManager*>(Parent())) project->ForgetItem(this);
}

TLumoProjectItem::TLumoProjectItem(TComponent* owner)
    : TLumoContainerComponent(owner),
      parameters_(std::make_unique<TStringList>()),
      pi_vars_(std::make_unique<TStringList>()) {}

TLumoProjectItem::~TLumoProjectItem() {
  FreeChildren();
}

void TLumoProjectItem::SetName(const std::string& name) {
  if (full_name_ == Name()) {
    const std::string old_full_name = full_name_;
    full_name_ = name;
    try {
      TLumoContainerComponent::SetName(name);
    } catch (...) {
      full_name_ = old_full_name;
      throw;
    }
    if (Name() != name) full_name_ = old_full_name;  // a reserved word was refused
    return;
  }
  TLumoContainerComponent::SetName(name);
}

void TLumoProjectItem::SetParameters(TStringList* lines) {
  parameters_ = CopyLines(lines, true);
}
void TLumoProjectItem::SetPIVars(TStringList* lines) {
  pi_vars_ = CopyLines(lines, false);
}

void TLumoProjectItem::SetCompileNeeded(bool value) {
  // The stored flag is read after the module; it must not hide that the module was lost.
  if (!value && Loading() && module_unreadable_) return;
  compile_needed_ = value;
  if (value && Project() && Project() != this) Project()->SetCompileNeeded(true);
}

void TLumoProjectItem::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TLumoProjectItem::Activate() {
  active_ = true;
}
void TLumoProjectItem::Deactivate() {
  active_ = false;
}

void TLumoProjectItem::DefineProperties(TFiler& filer) {
  TLumoContainerComponent::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Module", [this](TStream& s) { ReadModule(s); }, [this](TStream& s) { WriteModule(s); },
      module_ != nullptr);
}

void TLumoProjectItem::ReadModule(TStream& stream) {
  module_.reset();
  try {
    const int32_t length = stream.ReadValue<int32_t>();
    if (length < 0 || length > stream.Size() - stream.Position()) RaiseReadError();
    TMemoryStream bytes;
    bytes.CopyFrom(stream, length);
    bytes.SetPosition(0);
    if (length == 0) bytes.SetSize(0);
    module_ = CreateModule(bytes, this);
    module_unreadable_ = false;
    module_fault_.clear();
  } catch (const std::exception& e) {
    module_.reset();
    module_unreadable_ = true;
    module_fault_ = e.what();
    SetCompileNeeded(true);
  }
}

void TLumoProjectItem::WriteModule(TStream& stream) {
  TMemoryStream bytes;
  module_->WriteTo(bytes);
  stream.WriteValue<int32_t>(static_cast<int32_t>(bytes.Size()));
  stream.WriteBuffer(bytes.Memory(), bytes.Size());
}

void TLumoProjectItem::AfterLoad() {
  if (module_) module_->FinishLoad();
  TLumoContainerComponent::AfterLoad();
}

void TLumoProjectItem::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  TLumoContainerComponent::ReplaceReferences(old_item, new_item);
  auto* old_project_item = dynamic_cast<TLumoProjectItem*>(old_item);
  auto* new_project_item = dynamic_cast<TLumoProjectItem*>(new_item);
  if (module_ && old_project_item && new_project_item) {
    module_->ReplaceReference(old_project_item->Module(), new_project_item->Module());
  }
}

void TLumoProjectItem::SaveToHelper(TStreamHelper& helper) {
  TLumoWriter writer(helper);
  writer.WriteComponent(*this, true);
}

void TLumoProjectItem::LoadFromHelper(TStreamHelper& helper) {
  TLumoReader reader(helper, Project() ? Project()->DesignProject() : nullptr);
  reader.LoadProjectItem(*this);
}

void TLumoProjectItem::NotifyExecute() {
  if (module_) module_->BindComponentVariables(*this);
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* item = dynamic_cast<TLumoProjectItem*>(GetChild(i))) item->NotifyExecute();
  }
}

// ---- Paper table -----------------------------------------------------------------------------

const std::vector<TLumoPaperInfo> kLumoPaperTable = {
    {-1, "Default", 0, 0},
    {256, "Custom", 0, 0},
    {1, "Letter, 8 1/2- by 11-inches", 8.5, 11},
    {5, "Legal, 8 1/2- by 14-inches", 8.5, 14},
    {9, "A4 Sheet, 210- by 297-millimeters", 8.2677, 11.6929},
    {24, "C Sheet, 17- by 22-inches", 17, 22},
    {25, "D Sheet, 22- by 34-inches", 22, 34},
    {26, "E Sheet, 34- by 44-inches", 34, 44},
    {2, "Letter Small, 8 1/2- by 11-inches", 8.5, 11},
    {3, "Tabloid, 11- by 17-inches", 11, 17},
    {4, "Ledger, 17- by 11-inches", 17, 11},
    {6, "Statement, 5 1/2- by 8 1/2-inches", 5.5, 8.5},
    {7, "Executive, 7 1/4- by 10 1/2-inches", 7.25, 10.5},
    {8, "A3 sheet, 297- by 420-millimeters", 11.6929, 16.5354},
    {10, "A4 small sheet, 210- by 297-millimeters", 8.2677, 11.6929},
    {11, "A5 sheet, 148- by 210-millimeters", 5.8268, 8.2677},
    {12, "B4 sheet, 250- by 354-millimeters", 9.8425, 13.937},
    {13, "B5 sheet, 182- by 257-millimeter paper", 7.1654, 10.1181},
    {14, "Folio, 8 1/2- by 13-inch paper", 8.5, 13},
    {15, "Quarto, 215- by 275-millimeter paper", 8.4646, 10.8268},
    {16, "10- by 14-inch sheet", 10, 14},
    {17, "11- by 17-inch sheet", 11, 17},
    {18, "Note, 8 1/2- by 11-inches", 8.5, 11},
    {19, "#9 Envelope, 3 7/8- by 8 7/8-inches", 3.875, 8.875},
    {20, "#10 Envelope, 4 1/8- by 9 1/2-inches", 4.125, 9.5},
    {21, "#11 Envelope, 4 1/2- by 10 3/8-inches", 4.5, 10.375},
    {22, "#12 Envelope, 4 3/4- by 11-inches", 4.75, 11},
    {23, "#14 Envelope, 5- by 11 1/2-inches", 5, 11.5},
    {27, "DL Envelope, 110- by 220-millimeters", 4.3307, 8.6614},
    {28, "C5 Envelope, 162- by 229-millimeters", 6.378, 9.0157},
    {29, "C3 Envelope,  324- by 458-millimeters", 12.7559, 18.0315},
    {30, "C4 Envelope,  229- by 324-millimeters", 9.0157, 12.7559},
    {31, "C6 Envelope,  114- by 162-millimeters", 4.4882, 6.378},
    {32, "C65 Envelope, 114- by 229-millimeters", 4.4882, 9.0157},
    {33, "B4 Envelope,  250- by 353-millimeters", 9.8425, 13.8976},
    {34, "B5 Envelope,  176- by 250-millimeters", 6.9291, 9.8425},
    {35, "B6 Envelope,  176- by 125-millimeters", 6.9291, 4.9213},
    {36, "Italy Envelope, 110- by 230-millimeters", 4.3307, 9.0551},
    {37, "Monarch Envelope, 3 7/8- by 7 1/2-inches", 3.875, 7.5},
    {38, "6 3/4 Envelope, 3 5/8- by 6 1/2-inches", 3.626, 6.5},
    {39, "US Std Fanfold, 14 7/8- by 11-inches", 14.875, 12},
    {40, "German Std Fanfold, 8 1/2- by 12-inches", 8.5, 12},
    {41, "German Legal Fanfold, 8 1/2- by 13-inches", 8.5, 13},
};

const TLumoPaperInfo* FindPaper(TLumoPaperSize code) {
  for (const auto& paper : kLumoPaperTable) {
    if (paper.Code == code) return &paper;
  }
  return nullptr;
}

// ---- Page ------------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoPage, TLumoProjectItem, [](auto& c) {
  c.Prop("Bin", &TLumoPage::Bin, &TLumoPage::SetBin).Default(-1);
  c.Prop("BinCustom", &TLumoPage::BinCustom, &TLumoPage::SetBinCustom);
  c.Prop("GotoMode", &TLumoPage::GotoMode, &TLumoPage::SetGotoMode).Default(TGotoMode::gmGotoDone);
  c.Prop("GotoPage", &TLumoPage::GotoPage, &TLumoPage::SetGotoPage);
  c.Prop("GridLines", &TLumoPage::GridLines, &TLumoPage::SetGridLines).Default(5);
  c.Prop("GridSpacing", &TLumoPage::GridSpacing, &TLumoPage::SetGridSpacing);
  c.Prop("Orientation", &TLumoPage::Orientation, &TLumoPage::SetOrientation)
      .Default(TOrientation::poDefault);
  c.Prop("PageHeight", &TLumoPage::PageHeight, &TLumoPage::SetPageHeight)
      .Stored(&TLumoPage::IsPageSizeStored);
  c.Prop("PageWidth", &TLumoPage::PageWidth, &TLumoPage::SetPageWidth)
      .Stored(&TLumoPage::IsPageSizeStored);
  c.Prop("PaperSize", &TLumoPage::PaperSize, &TLumoPage::SetPaperSize).Default(-1);
  c.Prop("Parameters", &TLumoProjectItem::Parameters, &TLumoProjectItem::SetParameters);
  c.Prop("PIVars", &TLumoProjectItem::PIVars, &TLumoProjectItem::SetPIVars);
  c.Prop("WasteFit", &TLumoPage::WasteFit, &TLumoPage::SetWasteFit).Default(false);
})

TLumoPage::TLumoPage(TComponent* owner) : TLumoProjectItem(owner) {
  SetPage(this);
  global_ = dynamic_cast<TLumoProjectManager*>(owner) != nullptr;
  grid_spacing_ = 0.1 / UnitsFactor();
}

TLumoPage::~TLumoPage() {
  FreeChildren();
  if (auto* project = dynamic_cast<TLumoProjectManager*>(Parent())) project->ForgetItem(this);
}

void TLumoPage::SetGridLines(int32_t value) {
  if (value == grid_lines_) return;
  grid_lines_ = value;
  Invalidate();
}

void TLumoPage::SetGridSpacing(double value) {
  if (value == grid_spacing_) return;
  grid_spacing_ = value;
  Invalidate();
}

void TLumoPage::TellControls(double old_height, double old_width) {
  const bool width_changed = !SameMeasure(old_width, page_width_);
  const bool height_changed = !SameMeasure(old_height, page_height_);
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* control = dynamic_cast<TLumoControl*>(GetChild(i))) {
      control->AnchorAdjust(width_changed, height_changed, page_height_, old_height, page_width_,
                            old_width);
    }
  }
}

void TLumoPage::SetOrientation(TOrientation value) {
  if (value == orientation_) return;
  if (value == TOrientation::poLandScape || orientation_ == TOrientation::poLandScape) {
    const double old_width = page_width_;
    const double old_height = page_height_;
    std::swap(page_width_, page_height_);
    TellControls(old_height, old_width);
    Invalidate();
  }
  orientation_ = value;
}

void TLumoPage::SetPaperSize(TLumoPaperSize value) {
  if (value == paper_size_) return;
  const double old_width = page_width_;
  const double old_height = page_height_;
  if (const TLumoPaperInfo* paper = FindPaper(value)) {
    const bool landscape = orientation_ == TOrientation::poLandScape;
    if (paper->Width != 0) (landscape ? page_height_ : page_width_) = paper->Width;
    if (paper->Height != 0) (landscape ? page_width_ : page_height_) = paper->Height;
  }
  paper_size_ = value;
  TellControls(old_height, old_width);
  Invalidate();
}

void TLumoPage::SetPageWidth(double value) {
  if (!(value >= kMeasureTolerance) || !std::isfinite(value)) return;
  const double old_width = page_width_;
  page_width_ = value;
  // A stored size is read before the paper code; it must not turn a default paper into
  // a custom one.
  if (!Loading()) paper_size_ = kPaperCustom;
  Invalidate();
  TellControls(page_height_, old_width);
}

void TLumoPage::SetPageHeight(double value) {
  if (!(value >= kMeasureTolerance) || !std::isfinite(value)) return;
  const double old_height = page_height_;
  page_height_ = value;
  // A stored size is read before the paper code; it must not turn a default paper into
  // a custom one.
  if (!Loading()) paper_size_ = kPaperCustom;
  Invalidate();
  TellControls(old_height, page_width_);
}

void TLumoPage::FitToCanvas(double height, double width) {
  if (height == page_height_ && width == page_width_) return;
  RestoreDesigned();
  const double old_width = page_width_;
  const double old_height = page_height_;
  page_width_ = width;
  page_height_ = height;
  paper_size_ = kPaperCustom;
  TellControls(old_height, old_width);
  Invalidate();
  SaveDesigned();
}

void TLumoPage::AssignTo(TPersistent* dest) const {
  auto* page = dynamic_cast<TLumoPage*>(dest);
  if (!page) {
    TLumoProjectItem::AssignTo(dest);
    return;
  }
  const std::string name = Name();
  auto* self = const_cast<TLumoPage*>(this);
  self->SetName("");
  page->SetName(name);
  page->SetTag(Tag());
  page->SetPageWidth(page_width_);
  page->SetPageHeight(page_height_);
}

void TLumoPage::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  TLumoProjectItem::ReplaceReferences(old_item, new_item);
  if (goto_page_ && goto_page_ == old_item) goto_page_ = dynamic_cast<TLumoPage*>(new_item);
}

void TLumoPage::LoadFromHelper(TStreamHelper& helper) {
  TLumoReader reader(helper, nullptr);
  reader.LoadProjectItem(*this);
}

// A page binds the variables of its own module only.
void TLumoPage::NotifyExecute() {
  if (Module()) Module()->BindComponentVariables(*this);
}

void TLumoPage::ApplyWasteFit(TBaseReport& report) {
  const double left = report.LeftWaste() + 0.01;
  const double top = report.TopWaste() + 0.01;
  const double right = report.PageWidth() - (report.RightWaste() + 0.01);
  const double bottom = report.PageHeight() - (report.BottomWaste() + 0.01);
  for (int i = 0; i < ChildCount(); ++i) {
    auto* c = dynamic_cast<TLumoControl*>(GetChild(i));
    if (!c) continue;
    const bool outside =
        left - c->GetLeft() >= kMeasureTolerance || top - c->GetTop() >= kMeasureTolerance ||
        c->GetRight() - right >= kMeasureTolerance || c->GetBottom() - bottom >= kMeasureTolerance;
    if (!outside) continue;
    c->SetBoundsRect({std::max(left, c->GetLeft()), std::max(top, c->GetTop()),
                      std::min(right, c->GetRight()), std::min(bottom, c->GetBottom())});
  }
}

void TLumoPage::PrintAll(TBaseReport* report) {
  BeforePrint();
  // Paired with AfterPrint also for an invisible page and on failures.
  TryFinally(
      [&] {
        if (!PrintVisible()) return;
        RestoreDesigned();
        if (waste_fit_ && report) ApplyWasteFit(*report);
        SaveAdjusted();
        for (int i = 0; i < ChildCount(); ++i) {
          if (report) report->AllowAll();
          GetChild(i)->PrintAll(report);
        }
      },
      [&] { AfterPrint(); });
}

}  // namespace lumo
