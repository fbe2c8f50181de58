// The value classes of the component model: component, persistent and method lists, the
// string list with its platform encoding, the font, stored events and the module factory.
#include <algorithm>

#include "platform/CodePage.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmClass.h"
#include "project/LmProj.h"

namespace lumo {

LUMO_DEFINE_CLASS(TLumoComponentList, TPersistent, kNoProperties)
LUMO_DEFINE_CLASS(TLumoPersistentList, TPersistent, kNoProperties)
LUMO_DEFINE_CLASS(TLumoFont, TFont, [](auto& c) {
  c.Prop("Height", &TFont::Height, &TFont::SetHeight).NotStored();
  c.Prop("Size", &TFont::Size, &TFont::SetSize);
})
LUMO_DEFINE_CLASS(TLumoEvent, TPersistent, [](auto& c) {
  c.Prop("Body", &TLumoEvent::Body, &TLumoEvent::SetBody);
  c.Prop("Header", &TLumoEvent::Header, &TLumoEvent::SetHeader);
  c.Prop("ModuleOwner", &TLumoEvent::ModuleOwner, &TLumoEvent::SetModuleOwner);
  c.Prop("Position", &TLumoEvent::Position, &TLumoEvent::SetPosition);
  c.Prop("Name", &TLumoEvent::EventName, &TLumoEvent::SetEventName);
})
LUMO_DEFINE_CLASS(TLumoSimpleEvent, TLumoEvent,
                  [](auto& c) { c.Prop("Sender", &TLumoEvent::Sender, &TLumoEvent::SetSender); })
LUMO_DEFINE_CLASS(TLumoStringEvent, TLumoSimpleEvent, [](auto& c) {
  c.Prop("Value", &TLumoStringEvent::Value, &TLumoStringEvent::SetValue);
})
LUMO_DEFINE_CLASS(TLumoFloatEvent, TLumoSimpleEvent, [](auto& c) {
  c.Prop("Value", &TLumoFloatEvent::Value, &TLumoFloatEvent::SetValue)
      .Float(TFloatType::ftExtended);
})

// ---- Component list --------------------------------------------------------------------------

void TLumoComponentList::Assign(const TPersistent* source) {
  if (const auto* list = dynamic_cast<const TLumoComponentList*>(source)) {
    if (list != this) items_ = list->items_;
    return;
  }
  TPersistent::Assign(source);
}

TComponent* TLumoComponentList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void TLumoComponentList::SetItems(int index, TComponent* component) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  items_[static_cast<size_t>(index)] = component;
}

void TLumoComponentList::Insert(int index, TComponent* component) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  items_.insert(items_.begin() + index, component);
}

void TLumoComponentList::Delete(int index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  items_.erase(items_.begin() + index);
}

int TLumoComponentList::IndexOf(const TComponent* component) const {
  auto it = std::find(items_.begin(), items_.end(), component);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TLumoComponentList::Remove(const TComponent* component) {
  const int index = IndexOf(component);
  if (index >= 0) Delete(index);
}

// ---- Persistent list -------------------------------------------------------------------------

TPersistent* TLumoPersistentList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void TLumoPersistentList::Clear() {
  std::vector<TPersistent*> items;
  items.swap(items_);
  for (TPersistent* item : items) {
    auto* component = dynamic_cast<TComponent*>(item);
    if (!component || !component->Owner()) delete item;
  }
}

TPersistent* TLumoPersistentList::MakeItem(const std::string& class_name, TComponent* owner) {
  const TClassInfo* info = GetClass(class_name);
  if (!info || !info->InheritsFrom(TPersistent::StaticClass()) || !info->CanCreate()) {
    return nullptr;
  }
  const bool is_component = info->InheritsFrom(TComponent::StaticClass());
  return dynamic_cast<TPersistent*>(info->Create(is_component ? owner : nullptr));
}

// ---- Method list -----------------------------------------------------------------------------

void TLumoMethodList::Remove(const TLumoMethod& method) {
  for (size_t i = items_.size(); i-- > 0;) {
    if (items_[i].Code == method.Code && items_[i].Data == method.Data) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void TLumoMethodList::RemoveOwner(const TObject* data) {
  std::erase_if(items_, [data](const TLumoMethod& m) { return m.Data == data; });
}

void TLumoMethodList::ReplaceOwner(const TObject* old_data, TObject* new_data) {
  for (auto& m : items_) {
    if (m.Data == old_data) m.Data = new_data;
  }
}

// ---- Platform-encoded strings ----------------------------------------------------------------

namespace {

enum : uint8_t {
  kVaList = 1,
  kVaNull = 0,
  kVaString = 6,
  kVaLString = 12,
  kVaWString = 18,
  kVaUtf8String = 20
};

int64_t Remaining(TStream& stream) {
  return stream.Size() - stream.Position();
}

std::string ReadBytes(TStream& stream, int64_t count) {
  if (count < 0 || count > Remaining(stream)) RaiseReadError();
  std::string text(static_cast<size_t>(count), '\0');
  stream.ReadBuffer(text.data(), count);
  return text;
}

std::string Utf16ToUtf8(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low =
          static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

}  // namespace

void WritePlatformString(TStream& stream, const std::string& text) {
  const bool eight_bit =
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  if (eight_bit) {
    const std::string utf8 = AnsiToUtf8(text);
    stream.WriteValue<uint8_t>(kVaUtf8String);
    stream.WriteValue<int32_t>(static_cast<int32_t>(utf8.size()));
    stream.WriteString(utf8);
  } else if (text.size() <= 255) {
    stream.WriteValue<uint8_t>(kVaString);
    stream.WriteValue<uint8_t>(static_cast<uint8_t>(text.size()));
    stream.WriteString(text);
  } else {
    stream.WriteValue<uint8_t>(kVaLString);
    stream.WriteValue<int32_t>(static_cast<int32_t>(text.size()));
    stream.WriteString(text);
  }
}

std::string ReadPlatformString(TStream& stream) {
  switch (stream.ReadValue<uint8_t>()) {
    case kVaString:
      return ReadBytes(stream, stream.ReadValue<uint8_t>());
    case kVaLString:
      return ReadBytes(stream, stream.ReadValue<int32_t>());
    case kVaUtf8String:
      return Utf8ToAnsi(ReadBytes(stream, stream.ReadValue<int32_t>()));
    case kVaWString: {
      const int64_t count = stream.ReadValue<int32_t>();
      return Utf8ToAnsi(Utf16ToUtf8(ReadBytes(stream, count * 2)));
    }
    default:
      throw EReadError("Invalid property value: a string was expected");
  }
}

// ---- String list -----------------------------------------------------------------------------

void ReadStringsPayload(TStrings& lines, TStream& stream) {
  if (stream.ReadValue<uint8_t>() != kVaList) {
    throw EReadError("Invalid property value: a list of strings was expected");
  }
  lines.BeginUpdate();
  try {
    lines.Clear();
    for (;;) {
      const uint8_t code = stream.ReadValue<uint8_t>();
      if (code == kVaNull) break;
      stream.Seek(-1, TSeekOrigin::soCurrent);
      lines.Add(ReadPlatformString(stream));
    }
  } catch (...) {
    lines.EndUpdate();
    throw;
  }
  lines.EndUpdate();
}

void WriteStringsPayload(const TStrings& lines, TStream& stream) {
  stream.WriteValue<uint8_t>(kVaList);
  for (int i = 0; i < lines.Count(); ++i) WritePlatformString(stream, lines.Strings(i));
  stream.WriteValue<uint8_t>(kVaNull);
}

void DefineStringsProperty(TFiler& filer, TStrings& lines) {
  filer.DefineBinaryProperty(
      "Strings", [&lines](TStream& s) { ReadStringsPayload(lines, s); },
      [&lines](TStream& s) { WriteStringsPayload(lines, s); }, lines.Count() > 0);
}

std::vector<std::string> LinesOf(const TStrings& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines.Strings(i));
  return out;
}

// ---- Modules ---------------------------------------------------------------------------------

void TLumoOpaqueModule::WriteTo(TStream& stream) {
  stream.WriteBuffer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
}

TLumoModuleFactory ModuleFactory;

std::unique_ptr<TLumoModule> CreateModule(TStream& stream, TLumoProjectItem* item,
                                          TLumoModuleManager* manager) {
  if (ModuleFactory) return ModuleFactory(stream, item, manager);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, Remaining(stream))));
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return std::make_unique<TLumoOpaqueModule>(std::move(bytes));
}

// ---- Events ----------------------------------------------------------------------------------

TScriptTypeNameHook ScriptTypeNameHook;

namespace {
std::string ScriptTypeName(const TClassInfo* info) {
  if (!ScriptTypeNameHook) return {};
  for (; info; info = info->Parent()) {
    std::string name = ScriptTypeNameHook(*info);
    if (!name.empty()) return name;
  }
  return {};
}

std::string SenderName(const TLumoComponent* sender) {
  return sender ? sender->Name() : "";
}
}  // namespace

std::string TLumoEvent::DeclarationText() const {
  const std::string sender = SenderName(sender_);
  std::string text = "\r\n{ Event for " + sender + "." + name_ + " }\r\n\r\nfunction " + sender +
                     "_" + name_ +
                     "(Self: " + ScriptTypeName(sender_ ? &sender_->ClassType() : nullptr);
  const std::string params = ParamText();
  text += params.empty() ? ");" : "; " + params + ");";
  return text;
}

std::string TLumoEvent::FooterText() const {
  return "end " + SenderName(sender_) + "_" + name_ + ";";
}

void TLumoEvent::AssignTo(TPersistent* dest) const {
  auto* event = dynamic_cast<TLumoEvent*>(dest);
  if (!event) {
    TPersistent::AssignTo(dest);
    return;
  }
  event->header_ = header_;
  event->body_ = body_;
  event->position_ = position_;
}

namespace {
bool skip_all_events = false;
}  // namespace

void TLumoEvent::SkipAll(bool skip) {
  skip_all_events = skip;
}

bool TLumoEvent::SkippingAll() {
  return skip_all_events;
}

void TLumoEvent::Execute() {
  if (skip_all_events || !module_owner_ || !module_owner_->Module()) return;
  TLumoModule& module = *module_owner_->Module();
  if (!suspended_) {
    module.LendObject(sender_);
    PushParams(module);
  }
  module.Run(position_, suspended_);
  if (suspended_ && !CanSuspend()) {
    module.DropSuspendState(suspended_);
    suspended_ = nullptr;
    throw ELumoException(Translate("Suspend call not valid in this event."));
  }
}

}  // namespace lumo
