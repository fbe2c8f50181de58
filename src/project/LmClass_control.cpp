// TLumoControl: geometry in inches with the tolerance rule, anchoring, needed height,
// designed and adjusted geometry, mirroring and the print pass of positioned components.
#include <algorithm>

#include "canvas/KwBase.h"
#include "platform/Finally.h"
#include "platform/StrUtils.h"
#include "project/LmClass.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

bool IsExcludedFromMirror(const std::string& name) {
  for (const char* excluded : {"Name", "DevLocked", "Locked", "Mirror", "Top", "Left"}) {
    if (SameText(name, excluded)) return true;
  }
  return false;
}

void CopyProperty(const TPropInfo& p, const TObject& source, TObject& dest) {
  if (!p.IsWritable()) return;
  switch (p.Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
    case TTypeKind::tkInt64:
      if (p.GetOrd && p.SetOrd) p.SetOrd(dest, p.GetOrd(source));
      break;
    case TTypeKind::tkFloat:
      if (p.GetFloat && p.SetFloat) p.SetFloat(dest, p.GetFloat(source));
      break;
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
      if (p.GetStr && p.SetStr) p.SetStr(dest, p.GetStr(source));
      break;
    case TTypeKind::tkClass: {
      if (!p.GetObj || !p.SetObj) break;
      TObject* value = p.GetObj(source);
      const bool is_event =
          dynamic_cast<TLumoEvent*>(value) != nullptr ||
          (p.PropClass() && p.PropClass()->InheritsFrom(TLumoEvent::StaticClass()));
      if (is_event) break;
      p.SetObj(dest, value);
      break;
    }
    default:
      break;
  }
}

}  // namespace

LUMO_DEFINE_CLASS(TLumoControl, TLumoComponent, [](auto& c) {
  c.Prop("Anchor", &TLumoControl::Anchor, &TLumoControl::SetAnchor).Default(0);
  c.Prop("Mirror", &TLumoControl::Mirror, &TLumoControl::SetMirror);
  c.Prop("DisplayOn", &TLumoControl::DisplayOn, &TLumoControl::SetDisplayOn)
      .Default(TDisplayOn::doParent);
})

TLumoControl::TLumoControl(TComponent* owner) : TLumoComponent(owner) {}

TLumoControl::~TLumoControl() {
  if (mirror_) mirror_->DetachMirror(this);
  mirror_ = nullptr;
  for (TLumoControl* user : mirror_users_) user->mirror_ = nullptr;
  mirror_users_.clear();
}

// ---- Geometry ------------------------------------------------------------------------------

void TLumoControl::SetLeft(double value) {
  if (SameMeasure(value, left_)) return;
  left_ = value;
  ChangedAll();
}

void TLumoControl::SetTop(double value) {
  if (SameMeasure(value, top_)) return;
  top_ = value;
  ChangedAll();
}

void TLumoControl::SetWidth(double value) {
  if (SameMeasure(value, width_)) return;
  const double old_width = width_;
  ResizeChildren(true, false, 0, 0, value, old_width);
  if (HAnchor() == 1 && !Loading()) left_ += old_width - value;
  width_ = value;
  ChangedAll();
}

void TLumoControl::SetHeight(double value) {
  if (SameMeasure(value, height_)) return;
  const double old_height = height_;
  ResizeChildren(false, true, value, old_height, 0, 0);
  if (VAnchor() == 1) top_ += old_height - value;
  height_ = value;
  ChangedAll();
}

void TLumoControl::SetRight(double value) {
  if (!SameMeasure(value - GetWidth(), GetLeft())) SetLeft(value - GetWidth());
}

void TLumoControl::SetBottom(double value) {
  if (!SameMeasure(value - GetHeight(), GetTop())) SetTop(value - GetHeight());
}

void TLumoControl::SetBoundsRect(const TLumoRect& rect) {
  const double old_width = GetWidth();
  const double old_height = GetHeight();
  resize_suspended_ = true;
  TryFinally(
      [&] {
        SetLeft(rect.Left);
        SetTop(rect.Top);
        SetWidth(rect.Right - rect.Left);
        SetHeight(rect.Bottom - rect.Top);
      },
      [&] { resize_suspended_ = false; });
  const bool width_changed = !SameMeasure(old_width, GetWidth());
  const bool height_changed = !SameMeasure(old_height, GetHeight());
  if (width_changed || height_changed) {
    ResizeChildren(width_changed, height_changed, GetHeight(), old_height, GetWidth(), old_width);
  }
  ChangedAll();
}

void TLumoControl::SetRectFromPoints(TLumoPoint a, TLumoPoint b) {
  SetLeft(std::min(a.X, b.X));
  SetTop(std::min(a.Y, b.Y));
  SetWidth(a.X > b.X ? a.X - b.X : b.X - a.X);
  SetHeight(a.Y > b.Y ? a.Y - b.Y : b.Y - a.Y);
}

double TLumoControl::PageLeft() const {
  return GetLeft() + mirror_offset_.X + (Parent() ? Parent()->PageLeft() : 0.0);
}

double TLumoControl::PageTop() const {
  return GetTop() + mirror_offset_.Y + (Parent() ? Parent()->PageTop() : 0.0);
}

// ---- Anchoring -----------------------------------------------------------------------------

namespace {

struct AxisAccess {
  double (TLumoControl::*get_pos)() const;
  void (TLumoControl::*set_pos)(double);
  double (TLumoControl::*get_size)() const;
  void (TLumoControl::*set_size)(double);
};

void AdjustAxis(TLumoControl& c, const AxisAccess& a, int anchor, double new_size,
                double old_size) {
  const double d = new_size - old_size;
  const double pos = (c.*a.get_pos)();
  const double size = (c.*a.get_size)();
  switch (anchor) {
    case 1:
      (c.*a.set_pos)(pos + d);
      break;
    case 2:
      (c.*a.set_pos)(pos + d / 2);
      break;
    case 3:
      (c.*a.set_size)(size + d);
      break;
    case 4:
      if (old_size == 0) break;
      (c.*a.set_pos)(pos * (new_size / old_size));
      (c.*a.set_size)(size * (new_size / old_size));
      break;
    case 5:
      if (old_size == size) break;
      (c.*a.set_pos)((new_size - size) * pos / (old_size - size));
      break;
    default:
      break;
  }
}

}  // namespace

void TLumoControl::AnchorAdjust(bool width_changed, bool height_changed, double new_height,
                                double old_height, double new_width, double old_width) {
  if (mirror_) {
    mirror_->AnchorAdjust(width_changed, height_changed, new_height, old_height, new_width,
                          old_width);
    return;
  }
  if (width_changed) {
    AdjustAxis(*this,
               {&TLumoControl::GetLeft, &TLumoControl::SetLeft, &TLumoControl::GetWidth,
                &TLumoControl::SetWidth},
               HAnchor(), new_width, old_width);
  }
  if (height_changed) {
    AdjustAxis(*this,
               {&TLumoControl::GetTop, &TLumoControl::SetTop, &TLumoControl::GetHeight,
                &TLumoControl::SetHeight},
               VAnchor(), new_height, old_height);
  }
}

void TLumoControl::ResizeChildren(bool width_changed, bool height_changed, double new_height,
                                  double old_height, double new_width, double old_width) {
  if (resize_suspended_) return;
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* child = RegisteredCast<TLumoControl>(GetChild(i))) {
      child->AnchorAdjust(width_changed, height_changed, new_height, old_height, new_width,
                          old_width);
    }
  }
}

double TLumoControl::NeededHeight() const {
  if (mirror_) return mirror_->NeededHeight();
  double needed = GetHeight();
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* child = RegisteredCast<const TLumoControl>(GetChild(i))) {
      needed = std::max(needed, child->NeededHeight() + (AdjHeight() - child->AdjHeight()));
    }
  }
  return needed;
}

// ---- Designed and adjusted geometry ----------------------------------------------------------

void TLumoControl::SaveDesigned() {
  TLumoComponent::SaveDesigned();
  designed_ = {GetLeft(), GetTop(), GetWidth(), GetHeight()};
}

void TLumoControl::RestoreDesigned() {
  SetLeft(designed_.Left);
  SetTop(designed_.Top);
  if (mirror_) {
    mirror_->RestoreDesigned();
  } else {
    SetWidth(designed_.Right);
    SetHeight(designed_.Bottom);
  }
  TLumoComponent::RestoreDesigned();
}

void TLumoControl::SaveAdjusted() {
  if (mirror_) mirror_->SaveAdjusted();
  TLumoComponent::SaveAdjusted();
  adjusted_ = {GetLeft(), GetTop(), GetWidth(), GetHeight()};
}

void TLumoControl::RestoreAdjusted() {
  SetLeft(adjusted_.Left);
  SetTop(adjusted_.Top);
  if (mirror_) {
    mirror_->RestoreAdjusted();
  } else {
    SetWidth(adjusted_.Right);
    SetHeight(adjusted_.Bottom);
  }
  TLumoComponent::RestoreAdjusted();
}

// ---- Mirroring -------------------------------------------------------------------------------

bool TLumoControl::MirrorsThroughChain(const TLumoControl* control) const {
  for (const TLumoControl* c = this; c; c = c->mirror_) {
    if (c == control) return true;
  }
  return false;
}

void TLumoControl::SetMirror(TLumoControl* source) {
  if (source == mirror_) return;
  if (source) {
    const TClassInfo& mine = ClassType();
    const TClassInfo& theirs = source->ClassType();
    if (!mine.InheritsFrom(theirs) && !theirs.InheritsFrom(mine)) return;
    // A mirror cycle would print and copy without end.
    if (source->MirrorsThroughChain(this)) return;
  }
  if (mirror_) mirror_->DetachMirror(this);
  mirror_ = source;
  if (mirror_) mirror_->AttachMirror(this);
}

void TLumoControl::AttachMirror(TLumoControl* control) {
  if (std::find(mirror_users_.begin(), mirror_users_.end(), control) == mirror_users_.end()) {
    mirror_users_.push_back(control);
  }
  AssignTo(control);
}

void TLumoControl::DetachMirror(TLumoControl* control) {
  mirror_users_.erase(std::remove(mirror_users_.begin(), mirror_users_.end(), control),
                      mirror_users_.end());
}

void TLumoControl::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TLumoControl*>(dest);
  const TClassInfo* list = nullptr;
  if (target && target->ClassType().InheritsFrom(ClassType())) {
    list = &ClassType();
  } else if (target && ClassType().InheritsFrom(target->ClassType())) {
    list = &target->ClassType();
  }
  if (!list) {
    TLumoComponent::AssignTo(dest);  // the assignment error
    return;
  }
  for (const auto& p : list->Properties()) {
    if (!IsExcludedFromMirror(p->Name)) CopyProperty(*p, *this, *target);
  }
}

void TLumoControl::Reflect() {
  const std::vector<TLumoControl*> users = mirror_users_;
  for (TLumoControl* user : users) {
    AssignTo(user);
    user->Invalidate();
  }
}

void TLumoControl::ChangedAll() {
  if (resize_suspended_) return;
  Changed();
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* child = RegisteredCast<TLumoControl>(GetChild(i))) child->ChangedAll();
  }
  Reflect();
}

void TLumoControl::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  if (mirror_ && mirror_ == old_item) {
    SetMirror(dynamic_cast<TLumoControl*>(new_item));
    if (mirror_ == old_item) SetMirror(nullptr);
  }
  if (!new_item) {
    auto* old_control = dynamic_cast<TLumoControl*>(old_item);
    if (old_control &&
        std::find(mirror_users_.begin(), mirror_users_.end(), old_control) != mirror_users_.end()) {
      old_control->SetMirror(nullptr);
    }
  }
  TLumoComponent::ReplaceReferences(old_item, new_item);
}

// ---- Printing --------------------------------------------------------------------------------

bool TLumoControl::Finished() const {
  if (mirror_ && !mirror_->Finished()) return false;
  return TLumoComponent::Finished();
}

void TLumoControl::PrepareContent() {
  TLumoComponent::PrepareContent();
}
void TLumoControl::ReleaseContent() {
  TLumoComponent::ReleaseContent();
}

bool TLumoControl::PrintVisible() const {
  if (Parent() && Parent()->ContinuingAfterSplit()) return VAnchor() == 3 && Visible();
  return Visible();
}

void TLumoControl::ResolveDisplayOn() {
  if (display_on_ != TDisplayOn::doParent) return;
  if (dynamic_cast<TLumoPage*>(Parent())) {
    display_on_ = TDisplayOn::doAll;
  } else if (auto* parent = dynamic_cast<TLumoControl*>(Parent())) {
    display_on_ = parent->DisplayOn();
  }
}

void TLumoControl::SetOutputFilter(TBaseReport* report) const {
  if (!report) return;
  switch (display_on_) {
    case TDisplayOn::doAll:
      report->AllowAll();
      break;
    case TDisplayOn::doPreviewOnly:
      report->AllowPreviewOnly();
      break;
    case TDisplayOn::doPrinterOnly:
      report->AllowPrinterOnly();
      break;
    case TDisplayOn::doParent:
      break;
  }
}

void TLumoControl::PrintMirrorChildren(TBaseReport* report, const TLumoControl& place) {
  TLumoControl* source = mirror_;
  if (!source) return;
  source->PrintMirrorChildren(report, place);
  if (source->ChildCount() == 0) return;
  source->mirror_offset_ = {place.PageLeft() - source->PageLeft(),
                            place.PageTop() - source->PageTop()};
  TryFinally(
      [&] {
        for (int i = 0; i < source->ChildCount(); ++i) source->GetChild(i)->PrintAll(report);
      },
      [&] { source->mirror_offset_ = {}; });
}

void TLumoControl::PrintAll(TBaseReport* report) {
  BeforePrint();
  // BeforePrint and AfterPrint stay paired also for invisible controls and on failures, so
  // that the print events keep firing on later prints.
  TryFinally(
      [&] {
        PrepareContent();
        if (!PrintVisible()) return;
        ResolveDisplayOn();
        SetOutputFilter(report);
        Print(report);
        PrintMirrorChildren(report, *this);
        for (int i = 0; i < ChildCount(); ++i) GetChild(i)->PrintAll(report);
      },
      [&] { AfterPrint(); });
}

}  // namespace lumo
