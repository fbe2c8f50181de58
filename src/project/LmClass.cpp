// TLumoComponent and the two container classes: relations, names, children, the print
// pass of non-positioned components and the registration of the base classes.
#include "project/LmClass.h"

#include <algorithm>
#include <iterator>

#include "platform/Finally.h"
#include "platform/StrUtils.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

// The reserved words of the script language, each enclosed in backquotes.
constexpr std::string_view kReservedWords =
    "`IMPORT`CONST`TYPE`VAR`FUNCTION`IMPLEMENTATION`END`CREATION`DESTRUCTION`";

bool IsReservedWord(const std::string& name) {
  return kReservedWords.find("`" + UpperCase(name) + "`") != std::string_view::npos;
}

template <class T>
T* NearestOnOwnerChain(TComponent* start) {
  for (TComponent* c = start; c; c = c->Owner()) {
    if (auto* found = dynamic_cast<T*>(c)) return found;
  }
  return nullptr;
}

}  // namespace

std::string FormatMessage(const std::string& text, const std::string& argument) {
  std::string message = Translate(text);
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, argument);
  return message;
}

LUMO_DEFINE_CLASS(TLumoComponent, TComponent, [](auto& c) {
  c.Prop("Locked", &TLumoComponent::Locked, &TLumoComponent::SetLocked).Default(false);
  c.Prop("DevLocked", &TLumoComponent::DevLocked, &TLumoComponent::SetDevLocked).Default(false);
  c.Prop("Visible", &TLumoComponent::Visible, &TLumoComponent::SetVisible).Default(true);
  c.Prop("OnBeforeReport", &TLumoComponent::OnBeforeReport, &TLumoComponent::SetOnBeforeReport);
  c.Prop("OnAfterReport", &TLumoComponent::OnAfterReport, &TLumoComponent::SetOnAfterReport);
  c.Prop("OnBeforePrint", &TLumoComponent::OnBeforePrint, &TLumoComponent::SetOnBeforePrint);
  c.Prop("OnAfterPrint", &TLumoComponent::OnAfterPrint, &TLumoComponent::SetOnAfterPrint);
})
LUMO_DEFINE_CLASS(TLumoContainerControl, TLumoControl, kNoProperties)
LUMO_DEFINE_CLASS(TLumoContainerComponent, TLumoComponent, kNoProperties)

TLumoComponent::TLumoComponent(TComponent* owner) : TComponent(owner) {
  EnsureLumoClassesRegistered();
  if (!owner) return;
  if (auto* page = dynamic_cast<TLumoPage*>(owner)) page_ = page;
  project_ = NearestOnOwnerChain<TLumoProjectManager>(owner);
  report_ = NearestOnOwnerChain<TLumoReport>(owner);
}

TLumoComponent::~TLumoComponent() {
  ForgetPendingReferences();
  for (auto& event : events_) event.reset();
  FreeChildren();
  SetParent(nullptr);
}

void TLumoComponent::ForgetPendingReferences() {
  if (project_ && project_ != static_cast<TComponent*>(this) && !project_->IsDestroying()) {
    project_->DropForwardRefsOf(this);
  }
}

double TLumoComponent::UnitsFactor() const {
  return project_ ? project_->UnitsFactor() : 1.0;
}

void TLumoComponent::SetName(const std::string& name) {
  if (IsReservedWord(name)) return;
  TComponent::SetName(name);
  Invalidate();
}

void TLumoComponent::SetParent(TLumoComponent* new_parent) {
  if (parent_) parent_->RemoveChild(this);
  parent_ = nullptr;
  if (new_parent) {
    new_parent->AddChild(this);
    parent_ = new_parent;
  }
}

void TLumoComponent::SetVisible(bool value) {
  if (value == visible_) return;
  if (value) {
    Show();
  } else {
    Hide();
  }
}

void TLumoComponent::SetEvent(int index, TLumoSimpleEvent* value, const char* name) {
  SetOwnedEvent(events_[index], value, this, name);
}

bool TLumoComponent::AcceptParent(const TClassInfo&) const {
  return true;
}
bool TLumoComponent::AcceptChild(const TClassInfo&) const {
  return is_container_;
}

void TLumoComponent::FreeChildren() {
  while (ChildCount() > 0) delete GetChild(ChildCount() - 1);
}

void TLumoComponent::AfterLoad() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->AfterLoad();
}

void TLumoComponent::AddChild(TLumoComponent*) {
  throw ELumoClass(FormatMessage("Class cannot accept children classes: \"%s\"", ClassName()));
}

void TLumoComponent::RemoveChild(TLumoComponent*) {}
TLumoComponent* TLumoComponent::GetChild(int) const {
  return nullptr;
}
int TLumoComponent::ChildCount() const {
  return 0;
}

int TLumoComponent::IndexInParent() const {
  if (!parent_) return 0;
  for (int i = 0; i < parent_->ChildCount(); ++i) {
    if (parent_->GetChild(i) == this) return i;
  }
  return 0;
}

void TLumoComponent::ReorderChild(TLumoComponent*, int) {}

void TLumoComponent::Reorder(int move) {
  if (parent_) parent_->ReorderChild(this, move);
}

bool TLumoComponent::Finished() const {
  for (int i = 0; i < ChildCount(); ++i) {
    if (!GetChild(i)->Finished()) return false;
  }
  return true;
}

void TLumoComponent::BeforeReport() {
  RunEvent(OnBeforeReport());
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->BeforeReport();
}

void TLumoComponent::AfterReport() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->AfterReport();
  RunEvent(OnAfterReport());
}

void TLumoComponent::BeforePrint() {
  ++print_depth_;
  if (print_depth_ <= 1) RunEvent(OnBeforePrint());
}

void TLumoComponent::AfterPrint() {
  --print_depth_;
  if (print_depth_ == 0) RunEvent(OnAfterPrint());
}

void TLumoComponent::Print(TBaseReport*) {}

void TLumoComponent::PrintAll(TBaseReport* report) {
  BeforePrint();
  TryFinally(
      [&] {
        if (!PrintVisible()) return;
        Print(report);
        for (int i = 0; i < ChildCount(); ++i) GetChild(i)->PrintAll(report);
      },
      [&] { AfterPrint(); });
}

void TLumoComponent::PrepareContent() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->PrepareContent();
}

void TLumoComponent::ReleaseContent() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->ReleaseContent();
}

namespace {

// Replaces every published reference to old_item held by object (and by the settings
// objects it holds, such as events) with new_item, or clears it when new_item does not fit.
void ReplaceObjectReferences(TObject& object, TLumoComponent* old_item, TLumoComponent* new_item,
                             int depth) {
  for (const auto& p : object.ClassType().Properties()) {
    if (p->Kind != TTypeKind::tkClass || !p->GetObj) continue;
    TObject* value = p->GetObj(object);
    if (!value) continue;
    switch (p->Role) {
      case TObjectRole::orComponent:
        if (value == old_item && p->SetObj) {
          const TClassInfo* wanted = p->PropClass();
          const bool fits = new_item && (!wanted || new_item->InheritsFrom(*wanted));
          p->SetObj(object, fits ? new_item : nullptr);
          if (p->GetObj(object) == old_item) p->SetObj(object, nullptr);
        }
        break;
      case TObjectRole::orComponentList:
        if (auto* list = dynamic_cast<TLumoComponentList*>(value)) {
          for (int i = list->Count() - 1; i >= 0; --i) {
            if (list->Items(i) != old_item) continue;
            if (new_item) {
              list->SetItems(i, new_item);
            } else {
              list->Delete(i);
            }
          }
        }
        break;
      case TObjectRole::orPersistent:
        if (depth < 4) ReplaceObjectReferences(*value, old_item, new_item, depth + 1);
        break;
      case TObjectRole::orPersistentList:
        if (auto* list = dynamic_cast<TLumoPersistentList*>(value); list && depth < 4) {
          for (int i = 0; i < list->Count(); ++i) {
            if (TPersistent* item = list->Items(i)) {
              ReplaceObjectReferences(*item, old_item, new_item, depth + 1);
            }
          }
        }
        break;
    }
  }
}

}  // namespace

void TLumoComponent::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  if (old_item && old_item != this) ReplaceObjectReferences(*this, old_item, new_item, 0);
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->ReplaceReferences(old_item, new_item);
}

void TLumoComponent::SaveDesigned() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->SaveDesigned();
}
void TLumoComponent::RestoreDesigned() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->RestoreDesigned();
}
void TLumoComponent::SaveAdjusted() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->SaveAdjusted();
}
void TLumoComponent::RestoreAdjusted() {
  for (int i = 0; i < ChildCount(); ++i) GetChild(i)->RestoreAdjusted();
}

bool TLumoComponent::IsChildSelectable(const TLumoComponent* child) const {
  return parent_ ? parent_->IsChildSelectable(child) : true;
}

void TLumoComponent::NotifyListeners(const TLumoMethodList* list, intptr_t param) {
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    const TLumoMethod& m = list->Items(i);
    if (m.Call) m.Call(this, param);
  }
}

// ---- Children lists ------------------------------------------------------------------------

TLumoComponent* TLumoChildList::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void TLumoChildList::Remove(TLumoComponent* child) {
  // Children are freed the last first, so the search starts at the end.
  auto it = std::find(items_.rbegin(), items_.rend(), child);
  if (it != items_.rend()) items_.erase(std::next(it).base());
}

int TLumoChildList::IndexOf(const TLumoComponent* child) const {
  auto it = std::find(items_.begin(), items_.end(), child);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool TLumoChildList::Reorder(TLumoComponent* child, int move) {
  const int index = IndexOf(child);
  if (index < 0) return false;
  int target;
  switch (move) {
    case 1:
      target = 0;
      break;
    case 2:
      target = index - 1;
      break;
    case 3:
      target = index + 1;
      break;
    default:
      target = Count() - 1;
      break;
  }
  if (target < 0 || target >= Count() || target == index) return false;
  items_.erase(items_.begin() + index);
  items_.insert(items_.begin() + target, child);
  return true;
}

void TLumoChildList::FreeAll() {
  while (!items_.empty()) delete items_.back();  // each child leaves the list itself
}

TLumoContainerControl::TLumoContainerControl(TComponent* owner) : TLumoControl(owner) {
  SetIsContainer();
}

TLumoContainerControl::~TLumoContainerControl() {
  FreeChildren();
}

void TLumoContainerControl::FreeChildren() {
  children_.FreeAll();
}

void TLumoContainerControl::ReorderChild(TLumoComponent* child, int move) {
  if (children_.Reorder(child, move)) Invalidate();
}

TLumoContainerComponent::TLumoContainerComponent(TComponent* owner) : TLumoComponent(owner) {
  SetIsContainer();
}

TLumoContainerComponent::~TLumoContainerComponent() {
  FreeChildren();
}

void TLumoContainerComponent::FreeChildren() {
  children_.FreeAll();
}

void TLumoContainerComponent::ReorderChild(TLumoComponent* child, int move) {
  if (children_.Reorder(child, move)) child->Invalidate();
}

// ---- Registration ----------------------------------------------------------------------------

void RegisterComponentGroup(const std::string&, const std::string& caption, const std::string&,
                            const std::vector<const TClassInfo*>& classes) {
  (void)Translate(caption);  // captions reach designer hooks translated; none is installed
  for (const TClassInfo* info : classes) RegisterClass(*info);
}

void EnsureLumoClassesRegistered() {
  static const bool done = [] {
    RunRegistrationProcs("LMCL");
    return true;
  }();
  (void)done;
}

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup(
        "", "", "LmClass",
        {&TLumoComponent::StaticClass(), &TLumoControl::StaticClass(),
         &TLumoContainerControl::StaticClass(), &TLumoContainerComponent::StaticClass(),
         &TLumoProjectItem::StaticClass(), &TLumoPage::StaticClass(),
         &TLumoDataObject::StaticClass()});
    for (const TClassInfo* info :
         {&TLumoFont::StaticClass(), &TLumoSimpleEvent::StaticClass(),
          &TLumoStringEvent::StaticClass(), &TLumoFloatEvent::StaticClass(),
          &TLumoComponentList::StaticClass(), &TLumoPersistentList::StaticClass()}) {
      RegisterClass(*info);
    }
  });
  return true;
}();
}  // namespace

}  // namespace lumo
