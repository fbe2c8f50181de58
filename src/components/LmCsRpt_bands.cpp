// Bands: the band style, the controller link, placing one band in its region (resume
// check, group and occurrence tests, forced breaks, measuring, splitting, output), the
// band's geometry inside its region's column, and the state a measuring pass saves.
#include <algorithm>
#include <cstdio>

#include "canvas/KwBase.h"
#include "components/LmCsRpt.h"
#include "data/LmData.h"
#include "platform/Finally.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

constexpr double kEps = kMeasureTolerance;

TLumoBand* continued_band = nullptr;

std::string Inches(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

bool IsGroupLoc(TBandPrintLoc loc) {
  return loc == TBandPrintLoc::plGroupHeader || loc == TBandPrintLoc::plGroupFooter;
}

}  // namespace

LUMO_DEFINE_CLASS(TLumoBand, TLumoContainerControl, [](auto& c) {
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
  c.Prop("BandStyle", &TLumoBand::BandStyle, &TLumoBand::SetBandStyle);
  c.Prop("ControllerBand", &TLumoBand::ControllerBand, &TLumoBand::SetControllerBand);
  c.Prop("AllowSplit", &TLumoBand::AllowSplit, &TLumoBand::SetAllowSplit).Default(false);
  c.Prop("StartNewPage", &TLumoBand::StartNewPage, &TLumoBand::SetStartNewPage).Default(false);
  c.Prop("FinishNewPage", &TLumoBand::FinishNewPage, &TLumoBand::SetFinishNewPage).Default(false);
  c.Prop("MinHeightLeft", &TLumoBand::MinHeightLeft, &TLumoBand::SetMinHeightLeft);
  c.Prop("PositionMode", &TLumoBand::PositionMode, &TLumoBand::SetPositionMode)
      .Default(TBandPositionMode::pmOffset);
  c.Prop("PositionValue", &TLumoBand::PositionValue, &TLumoBand::SetPositionValue);
  c.Prop("ReprintLocs", &TLumoBand::ReprintLocs, &TLumoBand::SetReprintLocs).Default(kAllPrintLocs);
  c.Prop("GroupDataView", &TLumoBand::GroupDataView, &TLumoBand::SetGroupDataView);
  c.Prop("GroupKey", &TLumoBand::GroupKey, &TLumoBand::SetGroupKey);
  c.Prop("OnGetGroup", &TLumoBand::OnGetGroup, &TLumoBand::SetOnGetGroup);
  c.Prop("DesignerHide", &TLumoBand::DesignerHide, &TLumoBand::SetDesignerHide).Default(false);
})

// ---- Band style ------------------------------------------------------------------------------

void TLumoBandStyle::Assign(const TPersistent* source) {
  if (auto* style = dynamic_cast<const TLumoBandStyle*>(source)) {
    print_loc_ = style->print_loc_;
    print_occ_ = style->print_occ_;
    return;
  }
  TPersistent::Assign(source);
}

// ---- Band: settings --------------------------------------------------------------------------

TLumoBand::TLumoBand(TComponent* owner)
    : TLumoContainerControl(owner), band_style_(std::make_unique<TLumoBandStyle>()) {
  SetHeight(0.2);
  SetAnchor(3);
}

TLumoBand::~TLumoBand() {
  if (continued_band == this) continued_band = nullptr;
  if (controller_) controller_->DetachControlled(this);
  controller_ = nullptr;
  SetGroupDataView(nullptr);
}

void TLumoBand::SetParent(TLumoComponent* new_parent) {
  TLumoContainerControl::SetParent(new_parent);
  region_ = dynamic_cast<TLumoRegion*>(Parent());
}

TLumoBand* TLumoBand::ContinuedBand() {
  return continued_band;
}

void TLumoBand::SetBandStyle(TLumoBandStyle* style) {
  if (style && style != band_style_.get()) band_style_->Assign(style);
}

void TLumoBand::SetOnGetGroup(TLumoStringEvent* event) {
  SetOwnedEvent(on_get_group_, event, this, "OnGetGroup");
}

void TLumoBand::SetControllerBand(TLumoIterateBand* band) {
  if (band == controller_) return;
  if (band && band->Parent() != Parent()) return;  // a band of another region
  if (band) {
    // Bands that control each other would print each other without end.
    for (const TLumoBand* link = band; link; link = link->controller_) {
      if (link != this) continue;
      if (band == this) {
        throw ELumoException(FormatMessage("Band %s cannot be its own ControllerBand", Name()));
      }
      throw ELumoException(FormatMessage("Band %s cannot be controlled by ", Name()) +
                           band->Name() +
                           Translate(": the bands would control each other in a circle"));
    }
  }
  if (controller_) controller_->DetachControlled(this);
  controller_ = band;
  if (controller_) controller_->AttachControlled(this);
  Invalidate();
}

void TLumoBand::SetName(const std::string& name) {
  TLumoContainerControl::SetName(name);
  Invalidate();
}

bool TLumoBand::AcceptParent(const TClassInfo& parent_class) const {
  return parent_class.InheritsFrom(TLumoRegion::StaticClass());
}

bool TLumoBand::IsChildSelectable(const TLumoComponent* child) const {
  return !designer_hide_ && TLumoContainerControl::IsChildSelectable(child);
}

void TLumoBand::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  TLumoContainerControl::ReplaceReferences(old_item, new_item);
}

// ---- Band: geometry --------------------------------------------------------------------------

double TLumoBand::GetLeft() const {
  const TLumoRegion* region = Region();
  return region ? region->ColumnLeft() : 0.0;
}

double TLumoBand::GetWidth() const {
  const TLumoRegion* region = Region();
  return region ? region->ColumnWidth() : 0.0;
}

void TLumoBand::AnchorAdjust(bool width_changed, bool, double, double, double new_width,
                             double old_width) {
  if (!width_changed) return;
  const TLumoRegion* region = Region();
  if (!region) return;
  ResizeChildren(true, false, GetHeight(), GetHeight(), region->ColumnWidthFor(new_width),
                 region->ColumnWidthFor(old_width));
}

void TLumoBand::Changed() {
  // The stored left of a band is never used: it stays 0.
  if (TLumoControl::GetLeft() != 0) TLumoControl::SetLeft(0);
  TLumoContainerControl::Changed();
}

bool TLumoBand::ContinuingAfterSplit() const {
  return continued_band == this;
}

void TLumoBand::SetPosition() {
  TLumoRegion* region = Region();
  if (!region) return;
  if (position_mode_ == TBandPositionMode::pmAbsolute) {
    SetTop(position_value_);
  } else {
    SetTop(region->NextTop() + position_value_);
  }
}

// ---- Band: state -----------------------------------------------------------------------------

void TLumoBand::SaveState() {
  if (IsSaving()) throw ELumoException(Translate("SaveState called while already saving."));
  saving_ = true;
}

void TLumoBand::RestoreState() {
  if (!IsSaving()) throw ELumoException(Translate("RestoreState called while not saving."));
  saving_ = false;
}

bool TLumoBand::IsSaving() const {
  if (saving_) return true;
  return controller_ ? controller_->IsSaving() : false;
}

TLumoBand::TBandState TLumoBand::SaveBandState() const {
  TBandState state;
  state.PrintedOnPage = printed_on_page_;
  state.SplitPending = split_pending_;
  state.LastGroup = last_group_;
  return state;
}

void TLumoBand::RestoreBandState(const TBandState& state) {
  printed_on_page_ = state.PrintedOnPage;
  split_pending_ = state.SplitPending;
  last_group_ = state.LastGroup;
}

void TLumoBand::BeforeReport() {
  printed_on_page_ = false;
  split_pending_ = false;
  saving_ = false;
  last_group_.clear();
  group_parts_known_ = false;
  if (continued_band == this) continued_band = nullptr;
  TLumoContainerControl::BeforeReport();
}

// ---- Band: placing ---------------------------------------------------------------------------

void TLumoBand::PrintAll(TBaseReport* report) {
  BeforePrint();
  TryFinally(
      [&] {
        if (PrintVisible()) Place(report);
      },
      [&] { AfterPrint(); });
}

bool TLumoBand::PassesGroupTest(TLumoRegion& region, std::string& group) {
  group.clear();
  const TBandPrintLoc loc = region.CurrentLoc();
  if (!IsGroupLoc(loc) || region.CurrentOcc() != TBandPrintOcc::poFirst) return true;
  const bool footer = loc == TBandPrintLoc::plGroupFooter;
  if (footer) {
    if (last_group_.empty()) last_group_ = GroupValue();
    group = NextGroupValue();
  } else {
    group = GroupValue();
  }
  if (group == last_group_) return false;
  if (footer && last_group_.empty()) {
    last_group_ = group;
    return false;
  }
  return true;
}

bool TLumoBand::PassesOccurrenceTest(const TLumoRegion& region) const {
  if (!band_style_->PrintOcc().Contains(region.CurrentOcc())) return false;
  if (!region.PendingBand()) return true;
  if (auto* self = dynamic_cast<const TLumoIterateBand*>(this);
      self && reprint_locs_.Contains(self->RestartLoc())) {
    return true;
  }
  return controller_ && reprint_locs_.Contains(controller_->RestartLoc());
}

void TLumoBand::FailNeverFits(const TLumoRegion& region) const {
  std::string need;
  if (region.SpaceLeft() <= min_height_left_ - kEps) {
    need = Translate("it asks for MinHeightLeft ") + Inches(min_height_left_);
  } else {
    need = Translate("it needs ") + Inches(std::max(AdjHeight(), NeededHeight()) + position_value_);
  }
  throw ELumoException(FormatMessage("Band %s can never be printed: ", Name()) + need +
                       Translate(" inches, but an empty column of region ") + region.Name() +
                       Translate(" is ") + Inches(region.GetHeight()) + Translate(" inches high"));
}

void TLumoBand::Place(TBaseReport* report) {
  TLumoRegion* region = Region();
  if (!region) return;
  // Resume check.
  if (!region->PendingBand()) {
    region->SetBreakLoc(region->CurrentLoc());
  } else if (region->PendingBand() == this && region->BreakLoc() == region->CurrentLoc()) {
    region->ResumeNormalFlow();
  }
  std::string group;
  if (!PassesGroupTest(*region, group)) return;
  if (!PassesOccurrenceTest(*region)) return;
  // Forced breaks.
  if (region->BreakBeforeNext() || (start_new_page_ && printed_on_page_)) {
    region->RequestBreak(this);
    return;
  }
  // Measuring.
  const bool column_empty = region->NextTop() < kEps;
  RestoreAdjusted();
  if (!split_pending_) PrepareContent();
  double height = NeededHeight();
  SetPosition();
  const bool fits = position_mode_ == TBandPositionMode::pmAbsolute ||
                    height + position_value_ < region->SpaceLeft() + kEps;
  const bool may_split = allow_split_ || !printed_on_page_;
  if (region->SpaceLeft() <= min_height_left_ - kEps) {
    if (column_empty && !IsSaving()) FailNeverFits(*region);
    region->RequestBreak(this);
    return;
  }
  const bool was_split = split_pending_;
  continued_band = split_pending_ ? this : nullptr;
  split_pending_ = false;
  if (!fits) {
    if (may_split && region->SpaceLeft() > AdjHeight() - kEps) {
      split_pending_ = true;
      height = region->SpaceLeft();
    } else {
      if (column_empty && may_split && !IsSaving()) FailNeverFits(*region);
      // The content still continues where it stopped when the band is placed again.
      split_pending_ = was_split;
      continued_band = nullptr;
      region->RequestBreak(this);
      return;
    }
  }
  Output(report, height, group);
  // Completion.
  if (!split_pending_ || Finished()) {
    split_pending_ = false;
    ReleaseContent();
    if (finish_new_page_) region->BreakBeforeNextBand();
  } else {
    region->RequestBreak(this);
  }
}

void TLumoBand::Output(TBaseReport* report, double height, const std::string& group) {
  TLumoRegion* region = Region();
  SetHeight(height);
  printed_on_page_ = true;
  if (!IsSaving()) {
    FireCalcNewData();
    TryFinally([&] { TLumoContainerControl::PrintAll(report); }, [&] { continued_band = nullptr; });
    if (GetHeight() >= kEps && report) report->NewLine();
  }
  continued_band = nullptr;
  if (position_mode_ == TBandPositionMode::pmOffset) region->SetNextTop(GetTop() + height);
  if (IsGroupLoc(region->CurrentLoc()) && !group.empty()) last_group_ = group;
}

}  // namespace lumo
