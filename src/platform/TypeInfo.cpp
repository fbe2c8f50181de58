#include "platform/TypeInfo.h"

#include <mutex>
#include <unordered_map>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace lumo {

int TEnumInfo::Ordinal(std::string_view identifier) const {
  for (size_t i = 0; i < Identifiers.size(); ++i) {
    if (SameText(Identifiers[i], identifier)) return static_cast<int>(i);
  }
  return -1;
}

const std::string& TEnumInfo::Identifier(int64_t ordinal) const {
  static const std::string empty;
  if (ordinal < 0 || ordinal >= static_cast<int64_t>(Identifiers.size())) return empty;
  return Identifiers[static_cast<size_t>(ordinal)];
}

const TEnumInfo& BooleanEnumInfo() {
  static const TEnumInfo info{"Boolean", {"False", "True"}};
  return info;
}

bool TPropInfo::IsOrdinal() const {
  switch (Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
    case TTypeKind::tkInt64:
      return true;
    default:
      return false;
  }
}

bool TPropInfo::IsWritable() const {
  return static_cast<bool>(SetOrd) || static_cast<bool>(SetFloat) || static_cast<bool>(SetStr) ||
         static_cast<bool>(SetObj);
}

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent, Factory factory)
    : name_(std::move(name)), parent_(parent), factory_(std::move(factory)) {
  if (parent_) props_ = parent_->props_;
}

bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  for (const TClassInfo* c = this; c; c = c->parent_) {
    if (c == &ancestor) return true;
  }
  return false;
}

TObject* TClassInfo::Create(TComponent* owner) const {
  if (!factory_) throw EClassNotFound("Class " + name_ + " cannot be created");
  return factory_(owner);
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const auto& p : props_) {
    if (SameText(p->Name, name)) return p.get();
  }
  return nullptr;
}

void TClassInfo::AddProperty(TPropInfo info) {
  for (auto& existing : props_) {
    if (SameText(existing->Name, info.Name)) {
      existing = std::make_shared<const TPropInfo>(std::move(info));
      return;
    }
  }
  props_.push_back(std::make_shared<const TPropInfo>(std::move(info)));
}

// ---- Class registry ---------------------------------------------------------------------

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, const TClassInfo*, CaseInsensitiveHash, CaseInsensitiveEqual>
      classes;
  struct ProcGroup {
    std::vector<std::function<void()>> procs;
    bool ran = false;
  };
  std::unordered_map<std::string, ProcGroup, CaseInsensitiveHash, CaseInsensitiveEqual> groups;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterClass(const TClassInfo& info) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.classes[info.Name()] = &info;
}

void UnregisterClass(const TClassInfo& info) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  auto it = r.classes.find(info.Name());
  if (it != r.classes.end() && it->second == &info) r.classes.erase(it);
}

const TClassInfo* GetClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second;
}

const TClassInfo& FindClass(std::string_view name) {
  const TClassInfo* info = GetClass(name);
  if (!info) RaiseClassNotFound(std::string(name));
  return *info;
}

std::vector<const TClassInfo*> RegisteredClasses() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  std::vector<const TClassInfo*> classes;
  classes.reserve(r.classes.size());
  for (const auto& entry : r.classes) classes.push_back(entry.second);
  return classes;
}

void AddRegistrationProc(std::string_view key, std::function<void()> proc) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.groups[std::string(key)].procs.push_back(std::move(proc));
}

void RunRegistrationProcs(std::string_view key) {
  std::vector<std::function<void()>> to_run;
  {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto& group = r.groups[std::string(key)];
    if (group.ran) return;
    group.ran = true;
    to_run = group.procs;
  }
  for (auto& proc : to_run) proc();
}

// ---- Access by name ---------------------------------------------------------------------

const TPropInfo& GetPropInfo(const TObject& instance, std::string_view name) {
  const TPropInfo* p = instance.ClassType().FindProperty(name);
  if (!p) throw EPropertyError("Property " + std::string(name) + " does not exist");
  return *p;
}

namespace {

[[noreturn]] void KindMismatch(const TPropInfo& p, const char* wanted) {
  throw EPropertyError("Property " + p.Name + " is not " + wanted);
}

[[noreturn]] void ReadOnly(const TPropInfo& p) {
  throw EPropertyError("Property " + p.Name + " is read-only");
}

const TPropInfo& Ordinal(const TObject& instance, std::string_view name) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (!p.IsOrdinal()) KindMismatch(p, "an ordinal");
  return p;
}

}  // namespace

int64_t GetOrdProp(const TObject& instance, std::string_view name) {
  return Ordinal(instance, name).GetOrd(instance);
}

void SetOrdProp(TObject& instance, std::string_view name, int64_t value) {
  const TPropInfo& p = Ordinal(instance, name);
  if (!p.SetOrd) ReadOnly(p);
  p.SetOrd(instance, value);
}

std::string GetEnumProp(const TObject& instance, std::string_view name) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkEnumeration) KindMismatch(p, "an enumeration");
  return p.EnumType->Identifier(p.GetOrd(instance));
}

void SetEnumProp(TObject& instance, std::string_view name, std::string_view identifier) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkEnumeration) KindMismatch(p, "an enumeration");
  const int ordinal = p.EnumType->Ordinal(identifier);
  if (ordinal < 0) {
    throw EPropertyError("Invalid property value " + std::string(identifier) + " for " + p.Name);
  }
  if (!p.SetOrd) ReadOnly(p);
  p.SetOrd(instance, ordinal);
}

std::string SetToString(const TEnumInfo& elements, uint32_t bits) {
  std::string result;
  for (unsigned i = 0; i < 32; ++i) {
    if (!((bits >> i) & 1u)) continue;
    if (!result.empty()) result += ',';
    const std::string& ident = elements.Identifier(i);
    result += ident.empty() ? std::to_string(i) : ident;
  }
  return result;
}

uint32_t StringToSet(const TEnumInfo& elements, std::string_view text) {
  uint32_t bits = 0;
  if (!text.empty() && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    const int ordinal = elements.Ordinal(item);
    if (ordinal < 0 || ordinal > 31) {
      throw EPropertyError("Invalid property element " + item + " of " + elements.Name);
    }
    bits |= 1u << ordinal;
  }
  return bits;
}

std::string GetSetProp(const TObject& instance, std::string_view name) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkSet) KindMismatch(p, "a set");
  return SetToString(*p.EnumType, static_cast<uint32_t>(p.GetOrd(instance)));
}

void SetSetProp(TObject& instance, std::string_view name, std::string_view elements) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkSet) KindMismatch(p, "a set");
  const uint32_t bits = StringToSet(*p.EnumType, elements);
  if (!p.SetOrd) ReadOnly(p);
  p.SetOrd(instance, bits);
}

double GetFloatProp(const TObject& instance, std::string_view name) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkFloat) KindMismatch(p, "a float");
  return p.GetFloat(instance);
}

void SetFloatProp(TObject& instance, std::string_view name, double value) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkFloat) KindMismatch(p, "a float");
  if (!p.SetFloat) ReadOnly(p);
  p.SetFloat(instance, value);
}

std::string GetStrProp(const TObject& instance, std::string_view name) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (!p.GetStr) KindMismatch(p, "a string");
  return p.GetStr(instance);
}

void SetStrProp(TObject& instance, std::string_view name, const std::string& value) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (!p.GetStr) KindMismatch(p, "a string");
  if (!p.SetStr) ReadOnly(p);
  p.SetStr(instance, value);
}

TObject* GetObjectProp(const TObject& instance, std::string_view name) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkClass) KindMismatch(p, "an object");
  return p.GetObj(instance);
}

void SetObjectProp(TObject& instance, std::string_view name, TObject* value) {
  const TPropInfo& p = GetPropInfo(instance, name);
  if (p.Kind != TTypeKind::tkClass) KindMismatch(p, "an object");
  if (!p.SetObj) ReadOnly(p);
  if (value && !value->InheritsFrom(*p.PropClass())) RaiseInvalidCast();
  p.SetObj(instance, value);
}

}  // namespace lumo
