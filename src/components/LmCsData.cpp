// Data texts and data memos filled from field expressions (with lookups), data mirrors and
// the data-mirror section that chooses its mirrored section by a data value, and the
// registration of the data group.
#include "components/LmCsData.h"

#include <algorithm>
#include <vector>

#include "data/LmData.h"
#include "platform/Finally.h"
#include "platform/StrUtils.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

void FollowView(TComponent* holder, TLumoBaseDataView*& slot, TLumoBaseDataView* view) {
  if (view == slot) return;
  if (slot) slot->RemoveFreeNotification(holder);
  slot = view;
  if (view) view->FreeNotification(holder);
}

bool Printing(const TLumoComponent& component) {
  return component.Project() && component.Project()->Printing();
}

}  // namespace

// ---- Data text -------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataText, TLumoText, [](auto& c) {
  c.Prop("Text", &TLumoCustomText::GetText, &TLumoCustomText::SetText).NotStored();
  c.Prop("Truncate", &TLumoText::Truncate, &TLumoText::SetTruncate).Default(true);
  c.Prop("DataView", &TLumoDataText::DataView, &TLumoDataText::SetDataView);
  c.Prop("DataField", &TLumoDataText::DataField, &TLumoDataText::SetDataField);
  c.Prop("LookupDataView", &TLumoDataText::LookupDataView, &TLumoDataText::SetLookupDataView);
  c.Prop("LookupField", &TLumoDataText::LookupField, &TLumoDataText::SetLookupField);
  c.Prop("LookupDisplay", &TLumoDataText::LookupDisplay, &TLumoDataText::SetLookupDisplay);
  c.Prop("LookupInvalid", &TLumoDataText::LookupInvalid, &TLumoDataText::SetLookupInvalid);
})

TLumoDataText::TLumoDataText(TComponent* owner) : TLumoText(owner) {
  SetTruncate(true);
}

TLumoDataText::~TLumoDataText() {
  SetDataView(nullptr);
  SetLookupDataView(nullptr);
}

void TLumoDataText::SetDataView(TLumoBaseDataView* view) {
  FollowView(this, data_view_, view);
  ForgetField();
}

void TLumoDataText::BeforeReport() {
  ForgetField();
  TLumoText::BeforeReport();
}

namespace {
// A name of letters, digits and "_" is an expression that is just a field of the view.
bool IsPlainFieldName(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
  });
}
}  // namespace

std::string TLumoDataText::FieldValueText() const {
  if (!data_view_ || !IsPlainFieldName(data_field_)) {
    return EvaluateFieldExpression(this, data_view_, data_field_);
  }
  if (!field_known_) {
    field_ = FieldByName(data_view_, data_field_);
    field_known_ = true;
  }
  return field_ ? field_->AsString() : InvalidFieldText();
}

void TLumoDataText::SetLookupDataView(TLumoBaseDataView* view) {
  FollowView(this, lookup_data_view_, view);
}

void TLumoDataText::Notification(TComponent* component, TOperation operation) {
  TLumoText::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == data_view_) data_view_ = nullptr;
  if (component == lookup_data_view_) lookup_data_view_ = nullptr;
  ForgetField();
}

std::string TLumoDataText::LookedUp(const std::string& value) const {
  if (lookup_data_view_ == data_view_) {
    return EvaluateFieldExpression(this, data_view_, lookup_display_);
  }
  TLumoDataField* field = data_view_ ? FieldByName(data_view_, data_field_) : nullptr;
  return lookup_data_view_->Lookup(lookup_field_, value, field, lookup_display_, lookup_invalid_);
}

std::string TLumoDataText::GetText() const {
  const bool has_lookup = lookup_data_view_ && !lookup_field_.empty() && !lookup_display_.empty();
  if (Printing(*this)) {
    const std::string value = FieldValueText();
    return has_lookup ? LookedUp(value) : value;
  }
  if (data_field_.empty()) return Name();
  if (!has_lookup) return data_field_;
  return data_field_ + "\xBB" + lookup_data_view_->Name() + "." + lookup_display_;
}

// ---- Data memo -------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataMemo, TLumoMemo, [](auto& c) {
  c.Prop("Text", &TLumoCustomText::GetText, &TLumoCustomText::SetText).NotStored();
  c.Prop("DataView", &TLumoDataMemo::DataView, &TLumoDataMemo::SetDataView);
  c.Prop("DataField", &TLumoDataMemo::DataField, &TLumoDataMemo::SetDataField);
  c.Prop("ContainsRTF", &TLumoMemo::ContainsRTF, &TLumoMemo::SetContainsRTF).Default(false);
})

TLumoDataMemo::TLumoDataMemo(TComponent* owner) : TLumoMemo(owner) {}

TLumoDataMemo::~TLumoDataMemo() {
  SetDataView(nullptr);
}

void TLumoDataMemo::SetDataView(TLumoBaseDataView* view) {
  FollowView(this, data_view_, view);
}

void TLumoDataMemo::Notification(TComponent* component, TOperation operation) {
  TLumoMemo::Notification(component, operation);
  if (operation == TOperation::opRemove && component == data_view_) data_view_ = nullptr;
}

std::string TLumoDataMemo::GetText() const {
  if (Printing(*this)) return EvaluateFieldExpression(this, data_view_, data_field_);
  return "[" + (data_field_.empty() ? Name() : data_field_) + "]";
}

bool TLumoDataMemo::PrintVisible() const {
  if (Finished()) return false;
  return TLumoMemo::PrintVisible();
}

// ---- Data mirrors ----------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataMirror, TPersistent, [](auto& c) {
  c.Prop("DataValue", &TLumoDataMirror::DataValue, &TLumoDataMirror::SetDataValue);
  c.Prop("SectionMirror", &TLumoDataMirror::SectionMirror, &TLumoDataMirror::SetSectionMirror);
  c.Prop("IsDefault", &TLumoDataMirror::IsDefault, &TLumoDataMirror::SetIsDefault).Default(false);
})

LUMO_DEFINE_CLASS(TLumoDataMirrorList, TLumoPersistentList, kNoProperties)

void TLumoDataMirror::Assign(const TPersistent* source) {
  if (auto* mirror = dynamic_cast<const TLumoDataMirror*>(source)) {
    data_value_ = mirror->data_value_;
    section_mirror_ = mirror->section_mirror_;
    is_default_ = mirror->is_default_;
    return;
  }
  TPersistent::Assign(source);
}

TPersistent* TLumoDataMirrorList::MakeItem(const std::string&, TComponent*) {
  return new TLumoDataMirror();
}

TLumoDataMirror* TLumoDataMirrorList::Item(int index) const {
  return dynamic_cast<TLumoDataMirror*>(Items(index));
}

// ---- Data-mirror section ---------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoDataMirrorSection, TLumoSection, [](auto& c) {
  c.Prop("DataView", &TLumoDataMirrorSection::DataView, &TLumoDataMirrorSection::SetDataView);
  c.Prop("DataField", &TLumoDataMirrorSection::DataField, &TLumoDataMirrorSection::SetDataField);
  c.Prop("DataMirrors", &TLumoDataMirrorSection::DataMirrors,
         &TLumoDataMirrorSection::SetDataMirrors);
  c.Prop("CompareCase", &TLumoDataMirrorSection::CompareCase,
         &TLumoDataMirrorSection::SetCompareCase)
      .Default(false);
  c.Prop("OnMirrorValue", &TLumoDataMirrorSection::OnMirrorValue,
         &TLumoDataMirrorSection::SetOnMirrorValue);
})

TLumoDataMirrorSection::TLumoDataMirrorSection(TComponent* owner)
    : TLumoSection(owner), own_mirrors_(std::make_unique<TLumoDataMirrorList>()) {
  mirrors_ = own_mirrors_.get();
}

TLumoDataMirrorSection::~TLumoDataMirrorSection() {
  SetDataView(nullptr);
}

void TLumoDataMirrorSection::SetDataView(TLumoBaseDataView* view) {
  FollowView(this, data_view_, view);
}

void TLumoDataMirrorSection::Notification(TComponent* component, TOperation operation) {
  TLumoSection::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == data_view_) data_view_ = nullptr;
  if (component == saved_source_) saved_source_ = nullptr;
}

void TLumoDataMirrorSection::SetDataMirrors(TLumoDataMirrorList* list) {
  if (list == mirrors_) return;
  if (Printing(*this)) {
    mirrors_ = list ? list : own_mirrors_.get();
    return;
  }
  mirrors_ = own_mirrors_.get();
  if (list == own_mirrors_.get()) return;
  own_mirrors_->Clear();
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    const TLumoDataMirror* item = list->Item(i);
    if (!item) continue;
    auto* copy = new TLumoDataMirror();
    copy->Assign(item);
    own_mirrors_->Add(copy);
  }
}

void TLumoDataMirrorSection::SetOnMirrorValue(TLumoStringEvent* event) {
  SetOwnedEvent(on_mirror_value_, event, this, "OnMirrorValue");
}

TLumoSection* TLumoDataMirrorSection::Choose(const std::string& value) const {
  TLumoSection* fallback = nullptr;
  bool has_fallback = false;
  for (int i = 0; mirrors_ && i < mirrors_->Count(); ++i) {
    const TLumoDataMirror* item = mirrors_->Item(i);
    if (!item) continue;
    if (item->IsDefault() && !has_fallback) {
      fallback = item->SectionMirror();
      has_fallback = true;
    }
    const bool same =
        compare_case_ ? item->DataValue() == value : SameText(item->DataValue(), value);
    if (same) return item->SectionMirror();
  }
  return fallback;
}

void TLumoDataMirrorSection::PrepareContent() {
  if (prepared_) {
    TLumoSection::PrepareContent();
    return;
  }
  prepared_ = true;
  saved_source_ = Mirror();
  if (saved_source_) saved_source_->FreeNotification(this);
  TLumoControl* chooser = this;
  std::vector<const TLumoControl*> visited{this};
  for (;;) {
    std::string value = EvaluateFieldExpression(this, data_view_, data_field_);
    if (on_mirror_value_) {
      on_mirror_value_->SetValue(value);
      on_mirror_value_->Execute();
      value = on_mirror_value_->Value();
    }
    TLumoSection* chosen = Choose(value);
    chooser->SetMirror(chosen);
    auto* next = dynamic_cast<TLumoDataMirrorSection*>(chosen);
    if (!next) break;
    // Sections that choose each other would choose without end.
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
      throw ELumoException(
          FormatMessage("Data-mirror section %s chooses sections in a circle: ", Name()) +
          next->Name() + Translate(" leads back to a section already chosen"));
    }
    visited.push_back(next);
    chooser = next;
  }
  TLumoSection::PrepareContent();
  if (Parent() && Parent() == Page()) SaveAdjusted();
}

void TLumoDataMirrorSection::ReleaseContent() {
  if (!prepared_) return;
  prepared_ = false;
  TLumoSection::ReleaseContent();
  if (Mirror() != saved_source_) {
    if (Mirror()) Mirror()->RestoreDesigned();
    SetMirror(saved_source_);
  }
  if (saved_source_) saved_source_->RemoveFreeNotification(this);
  saved_source_ = nullptr;
}

void TLumoDataMirrorSection::PrintAll(TBaseReport* report) {
  PrepareContent();
  TryFinally([&] { TLumoSection::PrintAll(report); }, [&] { ReleaseContent(); });
}

TLumoDataMirrorSection::TKept TLumoDataMirrorSection::Keep() const {
  return {Anchor(), compare_case_, data_field_, mirrors_, data_view_, DisplayOn(), Tag()};
}

void TLumoDataMirrorSection::PutBack(const TKept& kept) {
  SetAnchor(kept.Anchor);
  compare_case_ = kept.CompareCase;
  data_field_ = kept.DataField;
  mirrors_ = kept.DataMirrors ? kept.DataMirrors : own_mirrors_.get();
  SetDataView(kept.DataView);
  SetDisplayOn(kept.DisplayOn);
  SetTag(kept.Tag);
}

void TLumoDataMirrorSection::ForEachMirrorSection(void (TLumoControl::*step)()) {
  if (walking_) return;
  walking_ = true;
  TryFinally([&] { WalkMirrorSections(step); }, [&] { walking_ = false; });
}

void TLumoDataMirrorSection::WalkMirrorSections(void (TLumoControl::*step)()) {
  for (int i = 0; mirrors_ && i < mirrors_->Count(); ++i) {
    const TLumoDataMirror* item = mirrors_->Item(i);
    TLumoSection* section = item ? item->SectionMirror() : nullptr;
    if (section && section != this) (section->*step)();
  }
}

void TLumoDataMirrorSection::SaveDesigned() {
  designed_ = Keep();
  TLumoSection::SaveDesigned();
}

void TLumoDataMirrorSection::RestoreDesigned() {
  PutBack(designed_);
  ReleaseContent();
  TLumoSection::RestoreDesigned();
}

void TLumoDataMirrorSection::SaveAdjusted() {
  TLumoSection::SaveAdjusted();
  adjusted_ = Keep();
  ForEachMirrorSection(&TLumoControl::SaveAdjusted);
}

void TLumoDataMirrorSection::RestoreAdjusted() {
  PutBack(adjusted_);
  ForEachMirrorSection(&TLumoControl::RestoreAdjusted);
  TLumoSection::RestoreAdjusted();
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup(
        "Data", "Data", "LmCsData",
        {&TLumoDataText::StaticClass(), &TLumoDataMemo::StaticClass(),
         &TLumoCalcText::StaticClass(), &TLumoCalcOp::StaticClass(), &TLumoCalcTotal::StaticClass(),
         &TLumoCalcController::StaticClass(), &TLumoDataMirrorSection::StaticClass()});
    for (const TClassInfo* info :
         {&TLumoCalcVariable::StaticClass(), &TLumoDataMirror::StaticClass(),
          &TLumoDataMirrorList::StaticClass()}) {
      RegisterClass(*info);
    }
  });
  return true;
}();
}  // namespace

}  // namespace lumo
