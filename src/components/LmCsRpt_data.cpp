// The data side of bands: group values read from the fields a group key names (looking
// ahead in every view the key names), data bands that take their rows from a data view,
// and data cycles that print their page once per row.
#include <algorithm>

#include "components/LmCsRpt.h"
#include "data/LmData.h"
#include "project/LmProj.h"

namespace lumo {

// ---- Group values ----------------------------------------------------------------------------

std::vector<TLumoBand::TGroupPart>& TLumoBand::GroupParts() {
  if (group_parts_known_) return group_parts_;
  group_parts_.clear();
  std::string rest = group_key_;
  while (!rest.empty()) {
    char separator = 0;
    std::string part = NextKeyPart(rest, "+", separator);
    if (part.empty()) continue;
    std::string name = part;
    char dot = 0;
    std::string prefix = NextKeyPart(name, ".", dot);
    TGroupPart entry;
    if (dot == '.') {
      TLumoProjectManager* project = Project();
      TComponent* found = project ? project->FindLumoComponent(prefix, project) : nullptr;
      entry.View = dynamic_cast<TLumoBaseDataView*>(found);
      entry.FieldName = name;
    } else {
      entry.View = group_data_view_;
      entry.FieldName = prefix;
    }
    group_parts_.push_back(entry);
  }
  group_parts_known_ = true;
  return group_parts_;
}

void TLumoBand::SetGroupDataView(TLumoBaseDataView* view) {
  group_parts_known_ = false;
  if (view == group_data_view_) return;
  if (group_data_view_) group_data_view_->RemoveFreeNotification(this);
  group_data_view_ = view;
  if (view) view->FreeNotification(this);
}

void TLumoBand::Notification(TComponent* component, TOperation operation) {
  TLumoContainerControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == group_data_view_) group_data_view_ = nullptr;
  group_parts_known_ = false;
}

std::string TLumoBand::GroupValue() {
  if (group_key_.empty()) return {};
  std::string value;
  for (TGroupPart& part : GroupParts()) {
    if (!part.View) continue;
    if (part.View->Eof()) {
      value +=
          "|\x1A"
          "EOF\x1A";
      continue;
    }
    if (!part.FieldLooked) {
      part.Field = FieldByName(part.View, part.FieldName);
      part.FieldLooked = true;
    }
    value += "|" + (part.Field ? part.Field->AsString() : InvalidFieldText());
  }
  value += "|";
  if (!on_get_group_) return value;
  on_get_group_->SetValue(value.substr(1, value.size() - 2));
  on_get_group_->Execute();
  if (on_get_group_->Value() == "\xFF") return {};
  return "|" + on_get_group_->Value() + "|";
}

std::string TLumoBand::NextGroupValue() {
  // Every view the key reads looks one row ahead, not only GroupDataView.
  std::vector<TLumoBaseDataView*> views;
  if (group_data_view_) views.push_back(group_data_view_);
  for (const TGroupPart& part : GroupParts()) {
    if (part.View && std::find(views.begin(), views.end(), part.View) == views.end()) {
      views.push_back(part.View);
    }
  }
  size_t peeked = 0;
  std::string value;
  try {
    for (; peeked < views.size(); ++peeked) views[peeked]->Peek(1);
    value = GroupValue();
  } catch (...) {
    while (peeked > 0) views[--peeked]->Unpeek();
    throw;
  }
  while (peeked > 0) views[--peeked]->Unpeek();
  return value;
}

// ---- Data band -------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataBand, TLumoIterateBand, [](auto& c) {
  c.Prop("DataView", &TLumoDataBand::DataView, &TLumoDataBand::SetDataView);
  c.Prop("MasterDataView", &TLumoDataBand::MasterDataView, &TLumoDataBand::SetMasterDataView);
  c.Prop("MasterKey", &TLumoDataBand::MasterKey, &TLumoDataBand::SetMasterKey);
  c.Prop("SortKey", &TLumoDataBand::SortKey, &TLumoDataBand::SetSortKey);
})

TLumoDataBand::TLumoDataBand(TComponent* owner) : TLumoIterateBand(owner) {}

TLumoDataBand::~TLumoDataBand() {
  SetDataView(nullptr);
  SetMasterDataView(nullptr);
}

namespace {
void FollowView(TComponent* holder, TLumoBaseDataView*& slot, TLumoBaseDataView* view) {
  if (view == slot) return;
  if (slot) slot->RemoveFreeNotification(holder);
  slot = view;
  if (view) view->FreeNotification(holder);
}
}  // namespace

void TLumoDataBand::SetDataView(TLumoBaseDataView* view) {
  FollowView(this, data_view_, view);
}

void TLumoDataBand::SetMasterDataView(TLumoBaseDataView* view) {
  FollowView(this, master_data_view_, view);
}

void TLumoDataBand::Notification(TComponent* component, TOperation operation) {
  TLumoIterateBand::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == data_view_) data_view_ = nullptr;
  if (component == master_data_view_) master_data_view_ = nullptr;
}

void TLumoDataBand::SaveState() {
  TLumoIterateBand::SaveState();
  if (data_view_) data_view_->SaveState();
}

void TLumoDataBand::RestoreState() {
  TLumoIterateBand::RestoreState();
  if (data_view_) data_view_->RestoreState();
}

bool TLumoDataBand::IsSaving() const {
  if (TLumoIterateBand::IsSaving()) return true;
  return data_view_ ? data_view_->Saving() : false;
}

void TLumoDataBand::First() {
  if (data_view_) data_view_->SetKeys(DetailKey(), master_data_view_, sort_key_, master_key_);
}

void TLumoDataBand::Next() {
  if (data_view_) data_view_->Next();
}

void TLumoDataBand::GetCurrentRow() {
  if (data_view_) data_view_->GetCurrentRow();
}

bool TLumoDataBand::Eof() {
  return data_view_ ? data_view_->Eof() : true;
}

bool TLumoDataBand::CheckRowsLeft(int count) {
  return data_view_ ? data_view_->CheckRowsLeft(count) : true;
}

// ---- Data cycle ------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataCycle, TLumoComponent, [](auto& c) {
  c.Prop("DataView", &TLumoDataCycle::DataView, &TLumoDataCycle::SetDataView);
  c.Prop("MasterDataView", &TLumoDataCycle::MasterDataView, &TLumoDataCycle::SetMasterDataView);
  c.Prop("DetailKey", &TLumoDataCycle::DetailKey, &TLumoDataCycle::SetDetailKey);
  c.Prop("MasterKey", &TLumoDataCycle::MasterKey, &TLumoDataCycle::SetMasterKey);
  c.Prop("SortKey", &TLumoDataCycle::SortKey, &TLumoDataCycle::SetSortKey);
  c.Prop("InitToFirst", &TLumoDataCycle::InitToFirst, &TLumoDataCycle::SetInitToFirst)
      .Default(true);
  c.Prop("MaxRows", &TLumoDataCycle::MaxRows, &TLumoDataCycle::SetMaxRows).Default(0);
})

TLumoDataCycle::TLumoDataCycle(TComponent* owner) : TLumoComponent(owner) {}

TLumoDataCycle::~TLumoDataCycle() {
  SetDataView(nullptr);
  SetMasterDataView(nullptr);
}

void TLumoDataCycle::SetDataView(TLumoBaseDataView* view) {
  FollowView(this, data_view_, view);
}

void TLumoDataCycle::SetMasterDataView(TLumoBaseDataView* view) {
  FollowView(this, master_data_view_, view);
}

void TLumoDataCycle::Notification(TComponent* component, TOperation operation) {
  TLumoComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == data_view_) data_view_ = nullptr;
  if (component == master_data_view_) master_data_view_ = nullptr;
}

void TLumoDataCycle::BeforeReport() {
  row_count_ = 0;
  cycling_ = data_view_ != nullptr;
  TLumoComponent::BeforeReport();
}

void TLumoDataCycle::Print(TBaseReport*) {
  if (!cycling_ || !data_view_) return;
  if (row_count_ > 0) {
    data_view_->Next();
  } else if (init_to_first_) {
    data_view_->SetKeys(detail_key_, master_data_view_, sort_key_, master_key_);
  } else {
    data_view_->GetCurrentRow();
  }
  if (Page()) Page()->PrepareContent();
  ++row_count_;
  cycling_ = data_view_->HasNextRow() && !(max_rows_ > 0 && row_count_ >= max_rows_);
}

bool TLumoDataCycle::Finished() const {
  return !(cycling_ && (!data_view_ || !data_view_->Eof()));
}

}  // namespace lumo
