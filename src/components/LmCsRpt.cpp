// Regions: the class infos of the band classes, the region pass over its columns, the band
// walk, break requests, the state a measuring pass saves, and the registration of the
// band group.
#include "components/LmCsRpt.h"

#include "canvas/KwBase.h"
#include "platform/Finally.h"
#include "project/LmProj.h"

namespace lumo {

namespace {}  // namespace

// ---- Class infos (stored order) --------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoRegion, TLumoContainerControl, [](auto& c) {
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
  c.Prop("Columns", &TLumoRegion::Columns, &TLumoRegion::SetColumns).Default(1);
  c.Prop("ColumnSpacing", &TLumoRegion::ColumnSpacing, &TLumoRegion::SetColumnSpacing);
})

LUMO_DEFINE_CLASS(TLumoBandStyle, TPersistent, [](auto& c) {
  c.Prop("PrintLoc", &TLumoBandStyle::PrintLoc, &TLumoBandStyle::SetPrintLoc)
      .Default(TBandPrintLocSet{});
  c.Prop("PrintOcc", &TLumoBandStyle::PrintOcc, &TLumoBandStyle::SetPrintOcc)
      .Default(TBandPrintOccSet{TBandPrintOcc::poFirst});
})

// ---- Region ----------------------------------------------------------------------------------

TLumoRegion::TLumoRegion(TComponent* owner) : TLumoContainerControl(owner) {
  SetWidth(3.0);
  SetHeight(3.0);
}

void TLumoRegion::SetColumns(int32_t value) {
  if (value < 1 || value == columns_) return;
  columns_ = value;
  Invalidate();
}

double TLumoRegion::ColumnWidthFor(double region_width) const {
  return (region_width - (columns_ - 1) * column_spacing_) / columns_;
}

bool TLumoRegion::AcceptChild(const TClassInfo& child_class) const {
  return child_class.InheritsFrom(TLumoBand::StaticClass());
}

std::vector<TLumoBand*> TLumoRegion::Bands() const {
  std::vector<TLumoBand*> bands;
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* band = RegisteredCast<TLumoBand>(GetChild(i))) bands.push_back(band);
  }
  return bands;
}

bool TLumoRegion::Finished() const {
  return pending_band_ == nullptr && TLumoContainerControl::Finished();
}

void TLumoRegion::BeforeReport() {
  current_occ_ = TBandPrintOcc::poFirst;
  pending_band_ = nullptr;
  break_before_next_ = false;
  break_requested_ = false;
  TLumoContainerControl::BeforeReport();
}

void TLumoRegion::ResumeNormalFlow() {
  current_occ_ = TBandPrintOcc::poFirst;
  pending_band_ = nullptr;
  break_requested_ = false;
}

void TLumoRegion::RequestBreak(TLumoBand* band) {
  pending_band_ = band;
  break_requested_ = true;
  break_before_next_ = false;
}

void TLumoRegion::BreakBeforeNextBand() {
  pending_band_ = nullptr;
  break_requested_ = false;
  break_before_next_ = true;
}

void TLumoRegion::PrintBands(TBaseReport* report, TLumoIterateBand* controller, TBandPrintLoc loc) {
  for (int i = 0; i < ChildCount(); ++i) {
    auto* band = RegisteredCast<TLumoBand>(GetChild(i));
    if (!band || band->ControllerBand() != controller) continue;
    if (controller && !band->BandStyle()->PrintLoc().Contains(loc)) continue;
    current_loc_ = controller ? loc : TBandPrintLoc::plDetail;
    band->PrintAll(report);
    first_band_ = false;
    if (break_requested_) return;
  }
}

void TLumoRegion::PrintAll(TBaseReport* report) {
  BeforePrint();
  TryFinally(
      [&] {
        if (!PrintVisible()) return;
        // Bands take the region's display mode, resolved once as a control's is.
        ResolveDisplayOn();
        first_band_ = true;
        for (TLumoBand* band : Bands()) {
          band->SetPrintedOnPage(false);
          if (auto* iterate = RegisteredCast<TLumoIterateBand>(band)) iterate->row_bottom_ = 0;
        }
        for (int col = 1; col <= columns_; ++col) {
          current_column_ = col;
          break_requested_ = false;
          next_top_ = 0;
          PrintBands(report, nullptr, TBandPrintLoc::plDetail);
          if (!break_requested_) break;
          if (col >= columns_) {
            current_occ_ = TBandPrintOcc::poNewPage;
            break;
          }
          current_occ_ = TBandPrintOcc::poNewColumn;
        }
      },
      [&] {
        current_column_ = 1;
        AfterPrint();
      });
}

// ---- State of a measuring pass ---------------------------------------------------------------

TLumoRegion::TState TLumoRegion::SaveRunState() const {
  TState saved;
  TState* state = &saved;
  state->NextTop = next_top_;
  state->CurrentLoc = current_loc_;
  state->CurrentOcc = current_occ_;
  state->PendingBand = pending_band_;
  state->BreakLoc = break_loc_;
  state->BreakRequested = break_requested_;
  state->BreakBeforeNext = break_before_next_;
  state->FirstBand = first_band_;
  for (TLumoBand* band : Bands()) state->Bands.emplace_back(band, band->SaveBandState());
  return saved;
}

void TLumoRegion::RestoreRunState(const TState& state) {
  next_top_ = state.NextTop;
  current_loc_ = state.CurrentLoc;
  current_occ_ = state.CurrentOcc;
  pending_band_ = state.PendingBand;
  break_loc_ = state.BreakLoc;
  break_requested_ = state.BreakRequested;
  break_before_next_ = state.BreakBeforeNext;
  first_band_ = state.FirstBand;
  for (const auto& [band, band_state] : state.Bands) band->RestoreBandState(band_state);
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup("Report", "Report", "LmCsRpt",
                           {&TLumoRegion::StaticClass(), &TLumoBand::StaticClass(),
                            &TLumoDataBand::StaticClass(), &TLumoDataCycle::StaticClass()});
    RegisterClass(TLumoIterateBand::StaticClass());
    RegisterClass(TLumoBandStyle::StaticClass());
  });
  return true;
}();
}  // namespace

}  // namespace lumo
