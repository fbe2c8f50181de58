// The writer and reader of the binary project format: component records, tagged property
// values, defined properties, overrides, component references with their owner prefixes,
// the absorbing of unknown or refused components and the pending references.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Application.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmFormat.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

using namespace lmformat;

// Names of defined properties whose payload a reader can step over without the class.
bool IsKnownDefinedName(const std::string& name) {
  for (const char* known : {"Module", "Params", "Strings", "Data"}) {
    if (SameText(name, known)) return true;
  }
  return false;
}

std::string KindMessage(const char* text, TTypeKind kind) {
  return Translate(text) + std::to_string(static_cast<int>(kind));
}

int64_t Remaining(TStream& stream) {
  return stream.Size() - stream.Position();
}

// The largest measure a page can hold, in inches: 32767 points, the largest number a PDF
// reader takes.
constexpr double kMaxDrawableInches = 32767.0 / 72.0;

std::string MeasureText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A control placed or sized where no page can draw it (not a number, infinite, or beyond
// kMaxDrawableInches) is brought to the nearest drawable value, and the user is told once.
void ClampUndrawableGeometry(TLumoComponent& component) {
  auto* control = dynamic_cast<TLumoControl*>(&component);
  if (!control) return;
  const struct {
    const char* name;
    double (TLumoControl::*get)() const;
    void (TLumoControl::*set)(double);
  } measures[] = {
      {"Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft},
      {"Top", &TLumoControl::GetTop, &TLumoControl::SetTop},
      {"Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth},
      {"Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight},
  };
  for (const auto& measure : measures) {
    const double value = (control->*measure.get)();
    if (std::abs(value) <= kMaxDrawableInches) continue;  // also false for NaN
    const double drawable =
        std::isnan(value) ? 0.0 : std::clamp(value, -kMaxDrawableInches, kMaxDrawableInches);
    (control->*measure.set)(drawable);
    // A report runs on a copy of its project: the user heard of it when the project loaded.
    if (control->Project() && control->Project()->IsRunCopy()) continue;
    Application().ShowMessage(QualifiedName(*control) + ": " + measure.name + " = " +
                              MeasureText(value) + " cannot be drawn; " + MeasureText(drawable) +
                              " is used");
  }
}

}  // namespace

std::string QualifiedName(const TComponent& component) {
  return (component.Owner() ? component.Owner()->Name() : std::string()) + "." + component.Name();
}

// ---- Filer -----------------------------------------------------------------------------------

const TPropertyOverride* TLumoFiler::FindOverride(std::string_view name) const {
  for (const auto& o : overrides_) {
    if (SameText(o.Name, name)) return &o;
  }
  return nullptr;
}

// ---- Pending references ----------------------------------------------------------------------

void TLumoForwardRefs::Apply(const TLumoForwardRef& ref, TComponent* target) {
  if (!ref.Instance || !ref.PropInfo || !target) return;
  if (ref.Index >= 0) {
    auto* list = dynamic_cast<TLumoComponentList*>(
        ref.PropInfo->GetObj ? ref.PropInfo->GetObj(*ref.Instance) : nullptr);
    if (list && ref.Index < list->Count()) list->SetItems(ref.Index, target);
    return;
  }
  const TClassInfo* wanted = ref.PropInfo->PropClass();
  if (ref.PropInfo->SetObj && (!wanted || target->InheritsFrom(*wanted))) {
    ref.PropInfo->SetObj(*ref.Instance, target);
  }
}

void TLumoForwardRefs::Add(TLumoForwardRef ref) {
  by_key_[ref.Key].push_back(slots_.size());
  slots_.push_back({std::move(ref), true});
  ++live_;
}

void TLumoForwardRefs::Clear() {
  slots_.clear();
  by_key_.clear();
  live_ = 0;
}

void TLumoForwardRefs::CompactIfSparse() {
  const size_t dead = slots_.size() - static_cast<size_t>(live_);
  if (dead < 64 || dead < static_cast<size_t>(live_)) return;
  std::vector<TSlot> slots;
  slots.reserve(static_cast<size_t>(live_));
  by_key_.clear();
  for (auto& slot : slots_) {
    if (!slot.Live) continue;
    by_key_[slot.Ref.Key].push_back(slots.size());
    slots.push_back(std::move(slot));
  }
  slots_.swap(slots);
}

void TLumoForwardRefs::Fill(const std::string& key, TComponent* target) {
  auto found = by_key_.find(key);
  if (found == by_key_.end()) return;
  const std::vector<size_t> positions = std::move(found->second);
  by_key_.erase(found);
  std::vector<TLumoForwardRef> matched;
  for (size_t at : positions) {
    TSlot& slot = slots_[at];
    if (!slot.Live) continue;
    slot.Live = false;
    --live_;
    matched.push_back(std::move(slot.Ref));
  }
  CompactIfSparse();
  // A setter may free components, which drops their references from here.
  for (const auto& ref : matched) Apply(ref, target);
}

void TLumoForwardRefs::DropHolder(const TComponent* holder) {
  if (live_ == 0) return;
  for (auto& slot : slots_) {
    if (slot.Live && (slot.Ref.Holder == holder || slot.Ref.Instance == holder)) {
      slot.Live = false;
      --live_;
    }
  }
  CompactIfSparse();
}

void TLumoForwardRefs::ResolveAll(
    const std::function<TComponent*(const TLumoForwardRef&)>& lookup) {
  std::vector<TSlot> slots;
  slots.swap(slots_);
  Clear();
  for (const auto& slot : slots) {
    if (!slot.Live) continue;
    if (TComponent* target = lookup(slot.Ref)) Apply(slot.Ref, target);
  }
  Clear();
}

// ---- Writer ----------------------------------------------------------------------------------

void TLumoWriter::AddOverride(const std::string& name, std::function<void(TLumoWriter&)> write,
                              std::function<void(TLumoReader&)>) {
  if (write) overrides_.push_back({name, nullptr, std::move(write)});
}

void TLumoWriter::DefineBinaryProperty(const std::string& name, std::function<void(TStream&)>,
                                       std::function<void(TStream&)> write, bool has_data) {
  if (!has_data || !write) return;
  TMemoryStream payload;
  payload.SetPictureShelf(helper_.PictureShelf());
  write(payload);
  helper_.PutText(name);
  helper_.PutIndex(static_cast<uint32_t>(payload.Size()));
  helper_.PutBuffer(payload.Memory(), payload.Size());
}

void TLumoWriter::WriteComponent(TLumoComponent& component, bool with_children) {
  TComponent* saved_root = root_owner_;
  root_owner_ = component.Owner();
  helper_.PutByte(kRecordTag);
  helper_.PutText(component.ClassName());
  helper_.PutText(component.Name());
  WritePropertyList(component);
  if (with_children) {
    helper_.PutIndex(static_cast<uint32_t>(component.ChildCount()));
    for (int i = 0; i < component.ChildCount(); ++i) WriteComponent(*component.GetChild(i), true);
  } else {
    helper_.PutIndex(0);
  }
  root_owner_ = saved_root;
}

void TLumoWriter::WritePropertyList(TObject& object) {
  if (++depth_ > TLumoReader::kMaxDepth) {
    --depth_;
    throw ELumoException(Translate("Objects nest too deeply to be written."));
  }
  std::vector<TPropertyOverride> saved_overrides;
  saved_overrides.swap(overrides_);
  try {
    helper_.PutByte(kTagList);
    if (auto* component = dynamic_cast<TLumoComponent*>(&object)) component->DefineOverrides(*this);
    if (auto* persistent = dynamic_cast<TPersistent*>(&object)) persistent->DefineProperties(*this);
    if (auto* lines = dynamic_cast<TStrings*>(&object)) DefineStringsProperty(*this, *lines);
    const bool is_component = dynamic_cast<TComponent*>(&object) != nullptr;
    for (const auto& p : object.ClassType().Properties()) {
      if (is_component && p->Name == "Name") continue;
      if (const TPropertyOverride* o = FindOverride(p->Name); o && o->Write) {
        o->Write(*this);
      } else {
        WriteProperty(object, *p);
      }
    }
    helper_.PutText("");
  } catch (...) {
    overrides_.swap(saved_overrides);
    --depth_;
    throw;
  }
  overrides_.swap(saved_overrides);
  --depth_;
}

void TLumoWriter::WriteProperty(TObject& object, const TPropInfo& p) {
  if (!p.IsWritable() || !p.IsStored(object)) return;
  const auto at_default = [&](int64_t value) { return p.HasDefault && value == p.Default; };
  switch (p.Kind) {
    case TTypeKind::tkInteger: {
      const int64_t v = p.GetOrd(object);
      if (at_default(v)) return;
      helper_.PutText(p.Name);
      WriteInteger(v);
      return;
    }
    case TTypeKind::tkChar: {
      const int64_t v = p.GetOrd(object);
      if (at_default(v)) return;
      helper_.PutText(p.Name);
      WriteChar(static_cast<char>(v));
      return;
    }
    case TTypeKind::tkEnumeration: {
      const int64_t v = p.GetOrd(object);
      if (at_default(v)) return;
      helper_.PutText(p.Name);
      WriteIdent(p.EnumType ? p.EnumType->Identifier(v) : std::to_string(v));
      return;
    }
    case TTypeKind::tkFloat:
      helper_.PutText(p.Name);
      WriteFloat(p.GetFloat(object));
      return;
    case TTypeKind::tkString:
    case TTypeKind::tkLString: {
      const std::string v = p.GetStr(object);
      if (v.empty()) return;
      helper_.PutText(p.Name);
      WriteString(v);
      return;
    }
    case TTypeKind::tkSet: {
      const int64_t v = p.GetOrd(object);
      if (at_default(v)) return;
      helper_.PutText(p.Name);
      helper_.PutByte(kTagSet);
      for (int bit = 0; bit < 32; ++bit) {
        if ((static_cast<uint64_t>(v) >> bit) & 1u) {
          helper_.PutText(p.EnumType ? p.EnumType->Identifier(bit) : std::to_string(bit));
        }
      }
      helper_.PutText("");
      return;
    }
    case TTypeKind::tkClass:
      WriteObjectValue(p.Name, p, p.GetObj(object));
      return;
    default:
      throw ELumoException(
          KindMessage("Attempt to write invalid property type.  TTypeKind = ", p.Kind));
  }
}

void TLumoWriter::WriteObjectValue(const std::string& name, const TPropInfo& p, TObject* value) {
  if (auto* component = dynamic_cast<TComponent*>(value); component && !component->Name().empty()) {
    helper_.PutText(name);
    WriteIdent(ReferenceName(*component));
    return;
  }
  if (!value || dynamic_cast<TComponent*>(value)) {
    // nil (an unnamed component cannot be found again either)
    if (p.HasDefault && p.Default != 0) {
      helper_.PutText(name);
      helper_.PutByte(kTagPositive);
      helper_.PutIndex(0);
    }
    return;
  }
  if (auto* list = dynamic_cast<TLumoComponentList*>(value)) {
    helper_.PutText(name);
    helper_.PutByte(kTagComponentList);
    for (TComponent* element : list->List()) {
      const bool named = element && !element->Name().empty();
      helper_.PutText(named ? ReferenceName(*element) : std::string(kNilElementName));
    }
    helper_.PutText("");
    return;
  }
  if (auto* list = dynamic_cast<TLumoPersistentList*>(value)) {
    helper_.PutText(name);
    helper_.PutByte(kTagPersistentList);
    for (int i = 0; i < list->Count(); ++i) {
      TPersistent* item = list->Items(i);
      if (!item) continue;
      helper_.PutText(item->ClassName());
      WritePropertyList(*item);
    }
    helper_.PutText("");
    return;
  }
  if (dynamic_cast<TPersistent*>(value)) {
    helper_.PutText(name);
    WritePropertyList(*value);
    return;
  }
  throw ELumoException(Translate("Attempt to write invalid class type."));
}

std::string TLumoWriter::ReferenceName(const TComponent& component) const {
  std::string name = component.Name();
  const TComponent* owner = component.Owner();
  if (owner && owner != root_owner_ && !dynamic_cast<const TLumoProjectManager*>(owner)) {
    name = owner->Name() + "." + name;
  }
  const auto* lumo = dynamic_cast<const TLumoComponent*>(&component);
  if (lumo && lumo->LinkToMaster()) name = "*" + name;
  return name;
}

void TLumoWriter::WriteIdent(const std::string& value) {
  helper_.PutByte(kTagIdent);
  helper_.PutText(value);
}

void TLumoWriter::WriteInteger(int64_t value) {
  if (value >= 0 && value < 0x10000000) {
    helper_.PutByte(kTagPositive);
    helper_.PutIndex(static_cast<uint32_t>(value));
  } else if (value < 0 && value > -0x10000000) {
    helper_.PutByte(kTagNegative);
    helper_.PutIndex(static_cast<uint32_t>(-value));
  } else {
    helper_.PutByte(kTagInt32);
    helper_.PutInt32(static_cast<int32_t>(value));
  }
}

void TLumoWriter::WriteChar(char value) {
  helper_.PutByte(kTagChar);
  helper_.PutByte(static_cast<uint8_t>(value));
}

void TLumoWriter::WriteFloat(double value) {
  helper_.PutByte(kTagFloat);
  helper_.PutExtended(value);
}

void TLumoWriter::WriteString(const std::string& value) {
  helper_.PutByte(kTagString);
  helper_.PutText(value);
}

// ---- Reader ----------------------------------------------------------------------------------

struct TLumoReader::DepthGuard {
  explicit DepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth) {
      --depth_;
      throw ELumoException(Translate("Invalid project file: objects nest too deeply."));
    }
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  int& depth_;
};

TLumoReader::TLumoReader(TStreamHelper& helper, TLumoProjectManager* master)
    : TLumoFiler(helper), master_(master) {
  EnsureLumoClassesRegistered();
}

void TLumoReader::AddOverride(const std::string& name, std::function<void(TLumoWriter&)>,
                              std::function<void(TLumoReader&)> read) {
  if (read) overrides_.push_back({name, std::move(read), nullptr});
}

void TLumoReader::DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                                       std::function<void(TStream&)>, bool) {
  if (!defining_ || consumed_ || !read || !SameText(name, property_name_)) return;
  consumed_ = true;
  const uint32_t size = helper_.GetIndex();
  TStream& stream = *helper_.CurrentStream();
  if (static_cast<int64_t>(size) > Remaining(stream)) RaiseReadError();
  TMemoryStream payload;
  payload.SetPictureShelf(helper_.PictureShelf());
  if (size > 0) payload.CopyFrom(stream, size);
  payload.SetPosition(0);
  read(payload);
}

TLumoForwardRefs& TLumoReader::Pending() {
  auto* root = dynamic_cast<TLumoComponent*>(root_owner_);
  if (root && root->Project()) return root->Project()->ForwardRefs();
  return local_refs_;
}

void TLumoReader::AddPending(const std::string& name, TObject* instance, const TPropInfo* prop,
                             int index) {
  std::string key = name;
  if (!key.empty() && key[0] == '*') key.erase(0, 1);
  if (key.find('.') == std::string::npos) {
    key = (root_owner_ ? root_owner_->Name() : std::string()) + "." + key;
  }
  Pending().Add({std::move(key), instance, prop, index, holder_});
}

void TLumoReader::FillPending(const TComponent& named) {
  Pending().Fill(QualifiedName(named), const_cast<TComponent*>(&named));
}

TComponent* TLumoReader::ResolveReference(const std::string& name) const {
  if (master_ && !name.empty() && name[0] == '*') {
    return master_->FindLumoComponent(std::string_view(name).substr(1), nullptr);
  }
  std::string_view wanted = name;
  if (!wanted.empty() && wanted[0] == '*') wanted.remove_prefix(1);
  auto* root = dynamic_cast<TLumoComponent*>(root_owner_);
  if (!root || !root->Project()) return nullptr;
  return root->Project()->FindLumoComponent(wanted, root_owner_);
}

void TLumoReader::ReadRecordBody(TComponent* owner, TLumoComponent* object) {
  helper_.GetByte();  // the 8 that opens the property list
  ReadPropertyList(object);
  const uint32_t children = helper_.GetIndex();
  for (uint32_t i = 0; i < children; ++i) ReadComponent(owner, object);
}

TLumoComponent* TLumoReader::ReadComponent(TComponent* owner, TLumoComponent* parent) {
  DepthGuard guard(depth_);
  TComponent* saved_root = root_owner_;
  TLumoComponent* saved_parent = parent_;
  TLumoComponent* saved_current = current_;
  TComponent* saved_holder = holder_;
  const int saved_absorb = absorb_;
  root_owner_ = owner;
  parent_ = parent;
  auto restore = [&] {
    root_owner_ = saved_root;
    parent_ = saved_parent;
    current_ = saved_current;
    holder_ = saved_holder;
    absorb_ = saved_absorb;
  };
  // Reads the rest of the record without building anything.
  auto absorb_record = [&]() -> TLumoComponent* {
    ++absorb_;
    current_ = nullptr;
    holder_ = nullptr;
    try {
      ReadRecordBody(owner, nullptr);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    return nullptr;
  };

  helper_.GetByte();  // record tag, not used
  const std::string class_name = helper_.GetText();
  const std::string name = helper_.GetText();
  const TClassInfo* info = GetClass(class_name);
  if (info && (!info->InheritsFrom(TLumoComponent::StaticClass()) || !info->CanCreate())) {
    info = nullptr;
  }

  if (!info) {
    Application().ShowMessage(FormatMessage(
        "Unknown class \"%s\" found.  You will need to include the unit containing this "
        "component to your uses clause.",
        class_name));
    return absorb_record();
  }

  // Reports and project managers are items of their own and never nest in a record: such
  // a record is read and dropped without building anything.
  if (info->InheritsFrom(TLumoReport::StaticClass()) ||
      info->InheritsFrom(TLumoProjectManager::StaticClass())) {
    return absorb_record();
  }

  std::unique_ptr<TObject> created(info->Create(owner));
  auto* component = dynamic_cast<TLumoComponent*>(created.get());
  if (!component) {
    restore();
    return nullptr;
  }
  component->SetLoading(true);
  // Children of a record that is being absorbed are discarded with it.
  const bool accepted = !IsAbsorbing() && parent && component->AcceptParent(parent->ClassType()) &&
                        parent->AcceptChild(*info);
  current_ = component;
  holder_ = component;
  try {
    if (accepted) {
      component->SetParent(parent);
      component->SetName(name);
      FillPending(*component);
    } else {
      ++absorb_;
    }
    ReadRecordBody(owner, component);
  } catch (...) {
    component->SetLoading(false);
    restore();
    if (accepted) {
      created.release();  // belongs to its owner and parent now
    }
    throw;
  }
  component->SetLoading(false);
  restore();
  if (!accepted) return nullptr;  // freed with its children
  ClampUndrawableGeometry(*component);
  created.release();
  return component;
}

void TLumoReader::LoadProjectItem(TLumoProjectItem& item) {
  DepthGuard guard(depth_);
  absorb_ = 0;
  item.SetLoading(true);
  root_owner_ = item.Owner();
  current_ = &item;
  holder_ = &item;
  parent_ = nullptr;
  try {
    helper_.GetByte();
    const std::string class_name = helper_.GetText();
    const std::string name = helper_.GetText();
    const TClassInfo& info = FindClass(class_name);
    if (&info == &item.ClassType()) {
      item.SetName(name);
      FillPending(item);
      helper_.GetByte();
      ReadPropertyList(&item);
      const uint32_t children = helper_.GetIndex();
      for (uint32_t i = 0; i < children; ++i) ReadComponent(&item, &item);
    }
  } catch (...) {
    item.SetLoading(false);
    throw;
  }
  item.SetLoading(false);
}

bool TLumoReader::SkipUnknownDefinedProperty(const std::string& name) {
  TStream& stream = *helper_.CurrentStream();
  const int64_t at = stream.Position();
  const uint8_t first = helper_.GetByte();
  stream.SetPosition(at);
  if (!IsKnownDefinedName(name) && first <= kTagPersistentList) return false;
  const uint32_t size = helper_.GetIndex();
  if (static_cast<int64_t>(size) > Remaining(stream)) RaiseReadError();
  stream.Seek(size, TSeekOrigin::soCurrent);
  return true;
}

void TLumoReader::ReadPropertyList(TObject* object) {
  DepthGuard guard(depth_);
  std::vector<TPropertyOverride> saved_overrides;
  saved_overrides.swap(overrides_);
  auto* persistent = dynamic_cast<TPersistent*>(object);
  try {
    if (auto* component = dynamic_cast<TLumoComponent*>(object)) component->DefineOverrides(*this);
    for (;;) {
      const std::string name = helper_.GetText();
      if (name.empty()) break;
      if (persistent && name != "Left" && name != "Top") {
        property_name_ = name;
        defining_ = true;
        consumed_ = false;
        try {
          persistent->DefineProperties(*this);
          if (auto* lines = dynamic_cast<TStrings*>(persistent))
            DefineStringsProperty(*this, *lines);
        } catch (...) {
          defining_ = false;
          throw;
        }
        defining_ = false;
        if (consumed_) continue;
      }
      if (const TPropertyOverride* o = FindOverride(name); o && o->Read) {
        const auto read = o->Read;
        read(*this);
        continue;
      }
      const TPropInfo* p = object ? object->ClassType().FindProperty(name) : nullptr;
      if (p) {
        ReadProperty(object, p);
      } else if (!SkipUnknownDefinedProperty(name)) {
        ++absorb_;
        try {
          ReadProperty(object, nullptr);
        } catch (...) {
          --absorb_;
          throw;
        }
        --absorb_;
      }
    }
  } catch (...) {
    overrides_.swap(saved_overrides);
    throw;
  }
  overrides_.swap(saved_overrides);
}

int64_t TLumoReader::ReadOrdinalValue(uint8_t tag) {
  switch (tag) {
    case kTagPositive:
      return helper_.GetIndex();
    case kTagNegative:
      return -static_cast<int64_t>(helper_.GetIndex());
    case kTagInt32:
      return helper_.GetInt32();
    default:
      return 0;
  }
}

void TLumoReader::ReadProperty(TObject* object, const TPropInfo* p) {
  const uint8_t tag = helper_.GetByte();
  TTypeKind kind;
  if (p) {
    kind = p->Kind;
  } else {
    switch (tag) {
      case kTagIdent:
        kind = TTypeKind::tkEnumeration;
        break;
      case kTagPositive:
      case kTagNegative:
      case kTagInt32:
        kind = TTypeKind::tkInteger;
        break;
      case kTagChar:
        kind = TTypeKind::tkChar;
        break;
      case kTagFloat:
        kind = TTypeKind::tkFloat;
        break;
      case kTagString:
        kind = TTypeKind::tkLString;
        break;
      case kTagSet:
        kind = TTypeKind::tkSet;
        break;
      case kTagList:
      case kTagComponentList:
      case kTagPersistentList:
        kind = TTypeKind::tkClass;
        break;
      default:
        throw ELumoException(
            FormatMessage("Invalid property value (tag %s) in project file.", std::to_string(tag)));
    }
  }
  const bool apply = !IsAbsorbing() && object && p && p->IsWritable();
  switch (kind) {
    case TTypeKind::tkInteger: {
      const int64_t v = ReadOrdinalValue(tag);
      if (apply && p->SetOrd) p->SetOrd(*object, v);
      return;
    }
    case TTypeKind::tkChar: {
      const uint8_t v = helper_.GetByte();
      if (apply && p->SetOrd) p->SetOrd(*object, static_cast<char>(v));
      return;
    }
    case TTypeKind::tkFloat: {
      const double v = helper_.GetExtended();
      // A damaged value that is not a number is not applied, and the user is told.
      if (apply && p->SetFloat && !std::isfinite(v)) {
        const auto* component = dynamic_cast<const TComponent*>(object);
        Application().ShowMessage((component ? QualifiedName(*component) : object->ClassName()) +
                                  ": " + p->Name + " = " + MeasureText(v) +
                                  " is not a number a page can use; it keeps its default");
        return;
      }
      if (apply && p->SetFloat) p->SetFloat(*object, v);
      return;
    }
    case TTypeKind::tkString:
    case TTypeKind::tkLString: {
      const std::string v = helper_.GetText();
      if (apply && p->SetStr) p->SetStr(*object, v);
      return;
    }
    case TTypeKind::tkEnumeration: {
      const std::string v = helper_.GetText();
      if (!apply || !p->SetOrd || !p->EnumType) return;
      const int ordinal = p->EnumType->Ordinal(v);
      if (ordinal >= 0) p->SetOrd(*object, ordinal);
      return;
    }
    case TTypeKind::tkSet: {
      uint32_t bits = 0;
      for (;;) {
        const std::string element = helper_.GetText();
        if (element.empty()) break;
        const int ordinal = p && p->EnumType ? p->EnumType->Ordinal(element) : -1;
        if (ordinal >= 0 && ordinal < 32) bits |= 1u << ordinal;
      }
      if (apply && p->SetOrd) p->SetOrd(*object, bits);
      return;
    }
    case TTypeKind::tkClass:
      ReadObjectValue(object, p, tag, apply);
      return;
    default:
      throw ELumoException(
          KindMessage("Attempt to read invalid property type.  TTypeKind = ", kind));
  }
}

void TLumoReader::ReadObjectValue(TObject* object, const TPropInfo* p, uint8_t tag, bool apply) {
  switch (tag) {
    case kTagIdent: {
      const std::string name = helper_.GetText();
      if (!apply || p->Role != TObjectRole::orComponent || !p->SetObj) return;
      TComponent* found = ResolveReference(name);
      const TClassInfo* wanted = p->PropClass();
      if (found) {
        if (!wanted || found->InheritsFrom(*wanted)) p->SetObj(*object, found);
      } else {
        AddPending(name, object, p, -1);
      }
      return;
    }
    case kTagPositive:
      helper_.GetIndex();
      if (apply && p->SetObj && p->Role != TObjectRole::orPersistent) p->SetObj(*object, nullptr);
      return;
    case kTagList:
      ReadNestedObject(object, p, apply);
      return;
    case kTagComponentList:
      ReadComponentListValue(object, p, apply);
      return;
    case kTagPersistentList:
      ReadPersistentListValue(object, p, apply);
      return;
    default:
      return;
  }
}

void TLumoReader::ReadNestedObject(TObject* object, const TPropInfo* p, bool apply) {
  if (!apply || p->Role != TObjectRole::orPersistent || !p->GetObj) {
    ReadPropertyList(nullptr);
    return;
  }
  TObject* held = p->GetObj(*object);
  if (!held) {
    const TClassInfo* cls = p->PropClass();
    if (cls && cls->CanCreate() && p->SetObj) {
      std::unique_ptr<TObject> fresh(cls->Create(nullptr));
      p->SetObj(*object, fresh.get());
      held = p->GetObj(*object);
      if (held == fresh.get()) fresh.release();  // the setter took it over
    }
  }
  if (auto* event = dynamic_cast<TLumoEvent*>(held)) event->SetSender(current_);
  ReadPropertyList(held);
}

void TLumoReader::ReadComponentListValue(TObject* object, const TPropInfo* p, bool apply) {
  apply = apply && p->Role == TObjectRole::orComponentList && p->SetObj;
  TLumoComponentList list;
  std::vector<std::pair<int, std::string>> unresolved;
  for (;;) {
    const std::string name = helper_.GetText();
    if (name.empty()) break;
    if (!apply) continue;
    TComponent* found = name == kNilElementName ? nullptr : ResolveReference(name);
    if (!found && name != kNilElementName) unresolved.emplace_back(list.Count(), name);
    list.Add(found);
  }
  if (!apply) return;
  p->SetObj(*object, &list);
  for (const auto& [index, name] : unresolved) AddPending(name, object, p, index);
}

void TLumoReader::ReadPersistentListValue(TObject* object, const TPropInfo* p, bool apply) {
  TLumoPersistentList* list = nullptr;
  if (apply && p->Role == TObjectRole::orPersistentList && p->GetObj) {
    list = dynamic_cast<TLumoPersistentList*>(p->GetObj(*object));
  }
  if (list) list->Clear();
  for (;;) {
    const std::string class_name = helper_.GetText();
    if (class_name.empty()) break;
    helper_.GetByte();  // the 8 of the item's property list
    TPersistent* item = list ? list->MakeItem(class_name, root_owner_) : nullptr;
    if (item) list->Add(item);  // owned by the list (or its owner) from here on
    ReadPropertyList(item);
  }
}

}  // namespace lumo
