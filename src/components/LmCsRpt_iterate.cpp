// Iterate bands: the body over the rows with the bands printed at the eight locations,
// measuring passes (KeepBodyTogether, OrphanRows, KeepRowTogether) that leave no trace,
// MaxRows over the whole run of a body, master parts laid out side by side in cells, and
// the "CalcNewData" listeners told of every new row.
#include <algorithm>

#include "canvas/KwBase.h"
#include "components/LmCsRpt.h"
#include "platform/Finally.h"
#include "platform/StrUtils.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

constexpr double kEps = kMeasureTolerance;
constexpr const char* kCalcNewData = "CalcNewData";

}  // namespace

LUMO_DEFINE_CLASS(TLumoIterateBand, TLumoBand, [](auto& c) {
  c.Prop("Columns", &TLumoIterateBand::Columns, &TLumoIterateBand::SetColumns).Default(1);
  c.Prop("ColumnSpacing", &TLumoIterateBand::ColumnSpacing, &TLumoIterateBand::SetColumnSpacing);
  c.Prop("DetailKey", &TLumoIterateBand::DetailKey, &TLumoIterateBand::SetDetailKey);
  c.Prop("KeepBodyTogether", &TLumoIterateBand::KeepBodyTogether,
         &TLumoIterateBand::SetKeepBodyTogether)
      .Default(false);
  c.Prop("KeepRowTogether", &TLumoIterateBand::KeepRowTogether,
         &TLumoIterateBand::SetKeepRowTogether)
      .Default(false);
  c.Prop("MaxRows", &TLumoIterateBand::MaxRows, &TLumoIterateBand::SetMaxRows).Default(0);
  c.Prop("InitToFirst", &TLumoIterateBand::InitToFirst, &TLumoIterateBand::SetInitToFirst)
      .Default(true);
  c.Prop("OrphanRows", &TLumoIterateBand::OrphanRows, &TLumoIterateBand::SetOrphanRows).Default(0);
  c.Prop("WidowRows", &TLumoIterateBand::WidowRows, &TLumoIterateBand::SetWidowRows).Default(0);
})

TLumoIterateBand::TLumoIterateBand(TComponent* owner) : TLumoBand(owner) {}

TLumoIterateBand::~TLumoIterateBand() {
  for (TLumoBand* band : controlled_) band->controller_ = nullptr;
  controlled_.clear();
}

void TLumoIterateBand::SetColumns(int32_t value) {
  if (value >= 1) columns_ = value;
}

void TLumoIterateBand::AttachControlled(TLumoBand* band) {
  if (std::find(controlled_.begin(), controlled_.end(), band) == controlled_.end()) {
    controlled_.push_back(band);
  }
}

void TLumoIterateBand::DetachControlled(TLumoBand* band) {
  controlled_.erase(std::remove(controlled_.begin(), controlled_.end(), band), controlled_.end());
}

// ---- Geometry --------------------------------------------------------------------------------

double TLumoIterateBand::CellWidth() const {
  const TLumoRegion* region = Region();
  const double column = region ? region->ColumnWidth() : 0.0;
  return (column - (columns_ - 1) * column_spacing_) / columns_;
}

double TLumoIterateBand::GetWidth() const {
  return CellWidth();
}

double TLumoIterateBand::GetLeft() const {
  const double left = TLumoBand::GetLeft();
  const bool printing = Project() && Project()->Printing();
  if (!printing || columns_ < 2) return left;
  return left + (CellWidth() + column_spacing_) * std::max(cell_column_ - 1, 0);
}

void TLumoIterateBand::SetPosition() {
  TLumoBand::SetPosition();
  TLumoRegion* region = Region();
  if (!region) return;
  if (columns_ <= 1) {
    row_bottom_ = 0;
    return;
  }
  cell_column_ = cell_column_ % columns_ + 1;
  if (cell_column_ != 1 && region->CurrentColumn() == row_region_column_ &&
      region->NextTop() < cell_bottom_ + kEps) {
    row_bottom_ = std::max(row_bottom_, region->NextTop());
    region->SetNextTop(row_top_);
    SetTop(row_top_);
    return;
  }
  cell_column_ = 1;
  row_top_ = region->NextTop();
  row_region_column_ = region->CurrentColumn();
  row_bottom_ = 0;
}

// ---- State -----------------------------------------------------------------------------------

TLumoBand::TBandState TLumoIterateBand::SaveBandState() const {
  TBandState state = TLumoBand::SaveBandState();
  state.NewDataPending = new_data_pending_;
  state.InProgress = in_progress_;
  state.RestartLoc = restart_loc_;
  state.CellColumn = cell_column_;
  state.RowTop = row_top_;
  state.RowBottom = row_bottom_;
  state.CellBottom = cell_bottom_;
  state.RowRegionColumn = row_region_column_;
  state.RowsPrinted = rows_printed_;
  state.RowMoved = row_moved_;
  return state;
}

void TLumoIterateBand::RestoreBandState(const TBandState& state) {
  TLumoBand::RestoreBandState(state);
  new_data_pending_ = state.NewDataPending;
  in_progress_ = state.InProgress;
  restart_loc_ = state.RestartLoc;
  cell_column_ = state.CellColumn;
  row_top_ = state.RowTop;
  row_bottom_ = state.RowBottom;
  cell_bottom_ = state.CellBottom;
  row_region_column_ = state.RowRegionColumn;
  rows_printed_ = state.RowsPrinted;
  row_moved_ = state.RowMoved;
}

void TLumoIterateBand::BeforeReport() {
  new_data_pending_ = false;
  in_progress_ = false;
  restart_loc_ = TBandPrintLoc::plBodyHeader;
  cell_column_ = 0;
  row_top_ = row_bottom_ = cell_bottom_ = 0;
  row_region_column_ = 0;
  rows_printed_ = 0;
  row_moved_ = false;
  TLumoBand::BeforeReport();
}

// ---- Listeners -------------------------------------------------------------------------------

void TLumoIterateBand::AddListener(const std::string& name, const TLumoMethod& method) {
  TLumoBand::AddListener(name, method);
  if (!SameText(name, kCalcNewData)) return;
  if (!calc_new_data_) calc_new_data_ = std::make_unique<TLumoMethodList>();
  calc_new_data_->Add(method);
}

void TLumoIterateBand::RemoveListener(const std::string& name, const TLumoMethod& method) {
  TLumoBand::RemoveListener(name, method);
  if (calc_new_data_ && SameText(name, kCalcNewData)) calc_new_data_->Remove(method);
}

bool TLumoIterateBand::Listens(const std::string& name) const {
  return SameText(name, kCalcNewData);
}

void TLumoIterateBand::FireCalcNewData() {
  if (!new_data_pending_) return;
  new_data_pending_ = false;
  NotifyListeners(calc_new_data_.get(), 0);
}

void TLumoIterateBand::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  if (!new_item) {
    if (auto* band = dynamic_cast<TLumoBand*>(old_item)) DetachControlled(band);
  }
  if (calc_new_data_) {
    if (new_item) {
      calc_new_data_->ReplaceOwner(old_item, new_item);
    } else {
      calc_new_data_->RemoveOwner(old_item);
    }
  }
  TLumoBand::ReplaceReferences(old_item, new_item);
}

// ---- The body --------------------------------------------------------------------------------

void TLumoIterateBand::PrintAll(TBaseReport* report) {
  TLumoRegion* region = Region();
  if (!region || !PrintVisible()) return;
  if (region->PendingBand() && !in_progress_) return;
  const bool fresh = !in_progress_;
  in_progress_ = true;
  RunBody(report, fresh);
  if (!region->BreakRequested()) in_progress_ = false;
}

void TLumoIterateBand::RunBody(TBaseReport* report, bool fresh) {
  TLumoRegion& region = *Region();
  // A body is measured once, when it starts in normal flow: a body that moved to a new
  // sheet and still does not fit prints there with breaks.
  const bool may_measure =
      fresh && region.CurrentOcc() == TBandPrintOcc::poFirst && !IsSaving() && !region.FirstBand();
  if (may_measure && keep_body_together_) {
    if (!Iterate(report, 0, true)) region.BreakBeforeNextBand();
  } else if (may_measure && orphan_rows_ > 0) {
    if (!Iterate(report, orphan_rows_, true)) region.BreakBeforeNextBand();
  }
  Iterate(report, 0, false);
}

bool TLumoIterateBand::Iterate(TBaseReport* report, int rows, bool measuring) {
  TLumoRegion& region = *Region();
  if (region.CurrentOcc() == TBandPrintOcc::poNewPage) cell_column_ = 0;
  if (region.CurrentOcc() == TBandPrintOcc::poFirst) {
    cell_column_ = 0;
    rows_printed_ = 0;
    for (TLumoBand* band : controlled_) band->ClearGroup();
    if (init_to_first_) {
      First();
    } else {
      GetCurrentRow();
    }
    if (!Eof()) new_data_pending_ = true;
  }
  if (!measuring) return IterateRows(report, rows);
  return Measure([&] { return IterateRows(report, rows); });
}

template <class Body>
bool TLumoIterateBand::Measure(Body body) {
  TLumoRegion& region = *Region();
  const TLumoRegion::TState saved = region.SaveRunState();
  SaveState();
  bool fitted = false;
  TryFinally([&] { fitted = body(); },
             [&] {
               RestoreState();
               region.RestoreRunState(saved);
             });
  return fitted;
}

bool TLumoIterateBand::IterateRows(TBaseReport* report, int rows) {
  TLumoRegion& region = *Region();
  if (Eof() && !region.PendingBand()) return true;
  if (!PrintAtLoc(report, TBandPrintLoc::plBodyHeader)) return false;
  int printed = 0;
  while (!Eof()) {
    if (!PrintAtLoc(report, TBandPrintLoc::plGroupHeader)) return false;
    if (!PrintRow(report)) return false;
    if (rows > 0 && ++printed >= rows) return true;
    if (!PrintAtLoc(report, TBandPrintLoc::plGroupFooter)) return false;
    ++rows_printed_;
    if (max_rows_ > 0 && rows_printed_ >= max_rows_) break;
    Next();
    if (!Eof()) new_data_pending_ = true;
  }
  return PrintAtLoc(report, TBandPrintLoc::plBodyFooter);
}

bool TLumoIterateBand::PrintAtLoc(TBaseReport* report, TBandPrintLoc loc) {
  TLumoRegion& region = *Region();
  if (loc == TBandPrintLoc::plMaster) {
    region.SetCurrentLoc(TBandPrintLoc::plMaster);
    TLumoBand::PrintAll(report);
    cell_bottom_ = region.NextTop();
    if (region.NextTop() < row_bottom_) region.SetNextTop(row_bottom_);
  } else {
    region.PrintBands(report, this, loc);
  }
  if (region.BreakRequested()) {
    restart_loc_ = loc;
    return false;
  }
  return true;
}

bool TLumoIterateBand::PrintRow(TBaseReport* report) {
  TLumoRegion& region = *Region();
  // A row is tried whole once; when it moved to a new sheet it prints with breaks there.
  if (keep_row_together_ && !IsSaving() && !region.FirstBand() && !row_moved_) {
    if (!Measure([&] { return PrintRowParts(report); })) {
      region.BreakBeforeNextBand();
      row_moved_ = true;
    }
  }
  const bool printed = PrintRowParts(report);
  if (printed) row_moved_ = false;
  return printed;
}

bool TLumoIterateBand::PrintRowParts(TBaseReport* report) {
  for (TBandPrintLoc loc : {TBandPrintLoc::plRowHeader, TBandPrintLoc::plMaster,
                            TBandPrintLoc::plDetail, TBandPrintLoc::plRowFooter}) {
    if (!PrintAtLoc(report, loc)) return false;
  }
  return true;
}

}  // namespace lumo
