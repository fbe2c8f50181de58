// The type and identifier classes of script modules: their records in the byte format,
// sizes, member lookup and the places of managed strings inside values.
#include <algorithm>

#include "platform/StrUtils.h"
#include "script/LcModule.h"

namespace lumo {

namespace {

// Deeper nesting than this means a type that contains itself.
constexpr int kMaxTypeDepth = 64;

TTypeRef ReadTypeRef(TStreamHelper& in) {
  TTypeRef ref;
  ref.Module = in.GetIndex();
  ref.Index = in.GetIndex();
  return ref;
}

void WriteTypeRef(TStreamHelper& out, const TTypeRef& ref) {
  out.PutIndex(ref.Module);
  out.PutIndex(ref.Index);
}

[[noreturn]] void TypeFault(const std::string& what) {
  throw ELumoException(Translate(what));
}

// Bounded counts read from the stream: each entry takes at least one byte.
uint32_t ReadCount(TStreamHelper& in) {
  const uint32_t count = in.GetIndex();
  TStream& stream = *in.CurrentStream();
  if (count > stream.Size() - stream.Position()) RaiseReadError();
  return count;
}

}  // namespace

// ---- Base type ------------------------------------------------------------------------------

void TBaseType::WriteRecord(TStreamHelper& out) const {
  out.PutByte(StructKind);
  out.PutInt32(Size);
  out.PutByte(TypeKind);
  WriteBody(out);
}

uint64_t TBaseType::SizeAt(const TLCPUModule& owner, int depth) const {
  if (depth > kMaxTypeDepth) TypeFault("A type of the module contains itself");
  if (Size < 0) TypeFault("A type of the module has a negative size");
  const uint64_t size = Size != 0 ? static_cast<uint64_t>(Size) : StructureSize(owner, depth);
  if (size > kMaxDataSize) TypeFault("A type of the module is too large");
  return size;
}

uint32_t TBaseType::DataSize(const TLCPUModule& owner) const {
  return static_cast<uint32_t>(SizeAt(owner, 0));
}

void TBaseType::CollectStrings(const TLCPUModule&, uint64_t base, int,
                               std::vector<uint32_t>& out) const {
  if (TypeKind == kStringTypeKind && StructKind == static_cast<uint8_t>(TStructKind::Simple)) {
    out.push_back(static_cast<uint32_t>(base));
  }
}

bool TBaseType::NeedsRelease(const TLCPUModule& owner) const {
  std::vector<uint32_t> offsets;
  StringOffsets(owner, 0, offsets);
  return !offsets.empty();
}

void TBaseType::StringOffsets(const TLCPUModule& owner, uint32_t base,
                              std::vector<uint32_t>& out) const {
  CollectStrings(owner, base, 0, out);
}

// A referenced type, or a fault naming what is missing.
static const TBaseType& Referenced(const TLCPUModule& owner, const TTypeRef& ref) {
  const TBaseType* type = owner.ResolveType(ref);
  if (!type) {
    throw ELumoException(Translate("The module refers to a missing type") + " (" +
                         std::to_string(ref.Module) + ", " + std::to_string(ref.Index) + ")");
  }
  return *type;
}

// The module that holds a referenced type (types refer to their own module's imports).
static const TLCPUModule& Holder(const TLCPUModule& owner, const TTypeRef& ref) {
  if (ref.Module == 0) return owner;
  auto& self = const_cast<TLCPUModule&>(owner);
  return *self.Import(ref.Module);
}

// ---- Simple and enumerated types ------------------------------------------------------------

void TSimpleType::ReadRecord(TStreamHelper& in) {
  Low = in.GetInt32();
  High = in.GetInt32();
}

void TSimpleType::WriteBody(TStreamHelper& out) const {
  out.PutInt32(Low);
  out.PutInt32(High);
}

uint64_t TSimpleType::StructureSize(const TLCPUModule&, int) const {
  static constexpr uint8_t kSizes[] = {1, 1, 1, 2, 2, 4, 4, 8, 10, 8, 1, 4, 4};
  return TypeKind < std::size(kSizes) ? kSizes[TypeKind] : 0;
}

void TEnumeratedType::ReadRecord(TStreamHelper& in) {
  High = in.GetByte();
}

void TEnumeratedType::WriteBody(TStreamHelper& out) const {
  out.PutByte(High);
}

// ---- Arrays ---------------------------------------------------------------------------------

void TArrayType::ReadRecord(TStreamHelper& in) {
  const uint32_t count = ReadCount(in);
  Dimensions.resize(count);
  for (TRange& range : Dimensions) {
    range.Low = in.GetIndex();
    range.High = in.GetIndex();
    range.IndexType = ReadTypeRef(in);
  }
  ElementType = ReadTypeRef(in);
}

void TArrayType::WriteBody(TStreamHelper& out) const {
  out.PutIndex(static_cast<uint32_t>(Dimensions.size()));
  for (const TRange& range : Dimensions) {
    out.PutIndex(range.Low);
    out.PutIndex(range.High);
    WriteTypeRef(out, range.IndexType);
  }
  WriteTypeRef(out, ElementType);
}

uint64_t TArrayType::ElementCount() const {
  uint64_t count = 1;
  for (const TRange& range : Dimensions) {
    const uint64_t length = range.High >= range.Low ? uint64_t{range.High} - range.Low + 1 : 0;
    count *= length;
    if (count > kMaxDataSize) TypeFault("A type of the module is too large");
  }
  return count;
}

uint64_t TArrayType::StructureSize(const TLCPUModule& owner, int depth) const {
  const uint64_t element =
      Referenced(owner, ElementType).SizeAt(Holder(owner, ElementType), depth + 1);
  const uint64_t count = ElementCount();
  if (element != 0 && count > kMaxDataSize / element)
    TypeFault("A type of the module is too large");
  return element * count;
}

void TArrayType::CollectStrings(const TLCPUModule& owner, uint64_t base, int depth,
                                std::vector<uint32_t>& out) const {
  if (depth > kMaxTypeDepth) TypeFault("A type of the module contains itself");
  const TBaseType& element = Referenced(owner, ElementType);
  const TLCPUModule& holder = Holder(owner, ElementType);
  std::vector<uint32_t> inner;
  element.CollectStrings(holder, 0, depth + 1, inner);
  if (inner.empty()) return;
  const uint64_t size = element.SizeAt(holder, depth + 1);
  const uint64_t count = ElementCount();
  for (uint64_t i = 0; i < count; ++i) {
    for (uint32_t offset : inner) out.push_back(static_cast<uint32_t>(base + i * size + offset));
  }
}

// ---- Records and classes --------------------------------------------------------------------

void TStructureType::ReadMembers(TStreamHelper& in) {
  const uint32_t count = ReadCount(in);
  Members.resize(count);
  for (TStructureMember& member : Members) {
    member.Name = in.GetText();
    member.Kind = in.GetByte();
    member.Type = ReadTypeRef(in);
    if (member.Kind >= 1 && member.Kind <= 3) member.Scope = in.GetByte();
    if (member.Kind == 2) in.GetByte();
    if (member.Kind == 3) {
      member.ReadIndex = in.GetIndex();
      member.WriteIndex = in.GetIndex();
    }
  }
}

void TStructureType::WriteMembers(TStreamHelper& out) const {
  out.PutIndex(static_cast<uint32_t>(Members.size()));
  for (const TStructureMember& member : Members) {
    out.PutText(member.Name);
    out.PutByte(member.Kind);
    WriteTypeRef(out, member.Type);
    if (member.Kind >= 1 && member.Kind <= 3) out.PutByte(member.Scope);
    if (member.Kind == 2) out.PutByte(0);
    if (member.Kind == 3) {
      out.PutIndex(member.ReadIndex);
      out.PutIndex(member.WriteIndex);
    }
  }
}

uint64_t TStructureType::MembersSize(const TLCPUModule& owner, int depth) const {
  uint64_t size = 0;
  for (const TStructureMember& member : Members) {
    if (member.Type.Empty()) continue;
    size += Referenced(owner, member.Type).SizeAt(Holder(owner, member.Type), depth + 1);
    if (size > kMaxDataSize) TypeFault("A type of the module is too large");
  }
  return size;
}

void TStructureType::CollectStrings(const TLCPUModule& owner, uint64_t base, int depth,
                                    std::vector<uint32_t>& out) const {
  if (depth > kMaxTypeDepth) TypeFault("A type of the module contains itself");
  uint64_t offset = 0;
  for (const TStructureMember& member : Members) {
    if (member.Type.Empty()) continue;
    const TBaseType& type = Referenced(owner, member.Type);
    const TLCPUModule& holder = Holder(owner, member.Type);
    type.CollectStrings(holder, base + offset, depth + 1, out);
    offset += type.SizeAt(holder, depth + 1);
  }
}

bool TStructureType::FindMember(const TLCPUModule& owner, std::string_view name, int& position,
                                uint32_t& offset) const {
  uint64_t at = 0;
  for (size_t i = 0; i < Members.size(); ++i) {
    const TStructureMember& member = Members[i];
    if (SameText(member.Name, name)) {
      position = static_cast<int>(i);
      offset = static_cast<uint32_t>(at);
      return true;
    }
    if (!member.Type.Empty()) {
      at += Referenced(owner, member.Type).DataSize(Holder(owner, member.Type));
    }
  }
  return false;
}

void TFuncType::ReadRecord(TStreamHelper& in) {
  const uint32_t count = ReadCount(in);
  Params.resize(count);
  for (TFuncParam& param : Params) {
    param.Name = in.GetText();
    param.Kind = in.GetByte();
    param.Type = ReadTypeRef(in);
    param.Extra1 = in.GetIndex();
    param.Extra2 = in.GetIndex();
  }
  ResultType = ReadTypeRef(in);
}

void TFuncType::WriteBody(TStreamHelper& out) const {
  out.PutIndex(static_cast<uint32_t>(Params.size()));
  for (const TFuncParam& param : Params) {
    out.PutText(param.Name);
    out.PutByte(param.Kind);
    WriteTypeRef(out, param.Type);
    out.PutIndex(param.Extra1);
    out.PutIndex(param.Extra2);
  }
  WriteTypeRef(out, ResultType);
}

void TClassType::ReadRecord(TStreamHelper& in) {
  ReadMembers(in);
  Parent = ReadTypeRef(in);
  EngineClass = in.GetText();
  // -1 ("computed") is stored as the largest compact value.
  const uint32_t instance = in.GetIndex();
  InstanceSize = instance == kMaxIndexValue ? -1 : static_cast<int32_t>(instance);
}

void TClassType::WriteBody(TStreamHelper& out) const {
  WriteMembers(out);
  WriteTypeRef(out, Parent);
  out.PutText(EngineClass);
  out.PutIndex(InstanceSize < 0 ? kMaxIndexValue : static_cast<uint32_t>(InstanceSize));
}

const TClassType* TClassType::ParentClass(const TLCPUModule& owner) const {
  if (Parent.Empty()) return nullptr;
  return dynamic_cast<const TClassType*>(owner.ResolveType(Parent));
}

uint32_t TClassType::ComputedInstanceSize(const TLCPUModule& owner) const {
  // Walk up to the first class with a stored size, then add the members on the way down.
  std::vector<std::pair<const TClassType*, const TLCPUModule*>> chain;
  const TClassType* type = this;
  const TLCPUModule* module = &owner;
  uint64_t size = 0;
  while (type) {
    if (chain.size() > static_cast<size_t>(kMaxTypeDepth)) {
      TypeFault("A class of the module is its own ancestor");
    }
    chain.emplace_back(type, module);
    if (type->InstanceSize != -1) {
      size = static_cast<uint32_t>(type->InstanceSize);
      chain.pop_back();
      break;
    }
    const TClassType* parent = type->ParentClass(*module);
    if (parent) module = &Holder(*module, type->Parent);
    type = parent;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    size += it->first->MembersSize(*it->second, 0);
    if (size > kMaxDataSize) TypeFault("A type of the module is too large");
  }
  return static_cast<uint32_t>(size);
}

bool TClassType::FindMember(const TLCPUModule& owner, std::string_view name, int& position,
                            uint32_t& offset) const {
  const TClassType* type = this;
  const TLCPUModule* module = &owner;
  for (int depth = 0; type; ++depth) {
    if (depth > kMaxTypeDepth) TypeFault("A class of the module is its own ancestor");
    if (type->TStructureType::FindMember(*module, name, position, offset)) return true;
    const TClassType* parent = type->ParentClass(*module);
    if (parent) module = &Holder(*module, type->Parent);
    type = parent;
  }
  return false;
}

// ---- Type table -----------------------------------------------------------------------------

void TTypeManager::Read(TStreamHelper& in) {
  const uint32_t count = ReadCount(in);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t kind = in.GetByte();
    std::unique_ptr<TBaseType> type;
    switch (static_cast<TStructKind>(kind)) {
      case TStructKind::Simple:
        type = std::make_unique<TSimpleType>();
        break;
      case TStructKind::Enumerated:
        type = std::make_unique<TEnumeratedType>();
        break;
      case TStructKind::Array:
        type = std::make_unique<TArrayType>();
        break;
      case TStructKind::Record:
        type = std::make_unique<TRecordType>();
        break;
      case TStructKind::Func:
        type = std::make_unique<TFuncType>();
        break;
      case TStructKind::Class:
        type = std::make_unique<TClassType>();
        break;
      default:
        throw ELumoException(Translate("Unknown type structure") + " " + std::to_string(kind) +
                             " (type " + std::to_string(i + 1) + ")");
    }
    type->StructKind = kind;
    type->Size = in.GetInt32();
    type->TypeKind = in.GetByte();
    type->ReadRecord(in);
    types_.push_back(std::move(type));
  }
}

void TTypeManager::Write(TStreamHelper& out) const {
  out.PutIndex(static_cast<uint32_t>(types_.size()));
  for (const auto& type : types_) type->WriteRecord(out);
}

// ---- Identifiers ----------------------------------------------------------------------------

void TVarID::ReadRecord(TStreamHelper& in) {
  Offset = in.GetIndex();
  Location = in.GetByte();
}
void TVarID::WriteRecord(TStreamHelper& out) const {
  out.PutIndex(Offset);
  out.PutByte(Location);
}

void TConstID::ReadRecord(TStreamHelper& in) {
  Bytes.resize(ReadCount(in));
  in.GetBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}
void TConstID::WriteRecord(TStreamHelper& out) const {
  out.PutIndex(static_cast<uint32_t>(Bytes.size()));
  out.PutBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

void TFuncID::ReadRecord(TStreamHelper& in) {
  CodeLabel = in.GetIndex();
  CodePosition = in.GetIndex();
}
void TFuncID::WriteRecord(TStreamHelper& out) const {
  out.PutIndex(CodeLabel);
  out.PutIndex(CodePosition);
}

void TOpID::ReadRecord(TStreamHelper& in) {
  OpKind = in.GetByte();
}
void TOpID::WriteRecord(TStreamHelper& out) const {
  out.PutByte(OpKind);
}

namespace {

bool NameLess(const std::unique_ptr<TBaseID>& id, std::string_view name) {
  return CompareText(id->Name, name) < 0;
}

}  // namespace

TBaseID* TIDManager::Find(std::string_view name) const {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), name, NameLess);
  return it != ids_.end() && CompareText((*it)->Name, name) == 0 ? it->get() : nullptr;
}

bool TIDManager::Add(std::unique_ptr<TBaseID> id) {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), id->Name, NameLess);
  if (it != ids_.end() && CompareText((*it)->Name, id->Name) == 0) return false;
  ids_.insert(it, std::move(id));
  return true;
}

void TIDManager::Read(TStreamHelper& in) {
  const uint32_t count = ReadCount(in);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t kind = in.GetByte();
    std::unique_ptr<TBaseID> id = NewIdentifier(kind);
    if (!id) {
      throw ELumoException(Translate("Unknown identifier kind") + " " + std::to_string(kind));
    }
    id->Name = in.GetText();
    id->Type = ReadTypeRef(in);
    id->ReadRecord(in);
    Add(std::move(id));
  }
}

void TIDManager::Write(TStreamHelper& out) const {
  out.PutIndex(static_cast<uint32_t>(ids_.size()));
  for (const auto& id : ids_) {
    out.PutByte(id->Kind);
    out.PutText(id->Name);
    WriteTypeRef(out, id->Type);
    id->WriteRecord(out);
  }
}

TBaseID* TScopeManager::Lookup(std::string_view name) const {
  for (const TScopeManager* scope = this; scope; scope = scope->Enclosing) {
    if (TBaseID* id = scope->IDs.Find(name)) return id;
  }
  return nullptr;
}

std::unique_ptr<TBaseID> NewIdentifier(uint8_t kind) {
  std::unique_ptr<TBaseID> id;
  switch (static_cast<TIDKind>(kind)) {
    case TIDKind::Var:
      id = std::make_unique<TVarID>();
      break;
    case TIDKind::Type:
      id = std::make_unique<TTypeID>();
      break;
    case TIDKind::Const:
      id = std::make_unique<TConstID>();
      break;
    case TIDKind::Func:
      id = std::make_unique<TFuncID>();
      break;
    case TIDKind::Method:
      id = std::make_unique<TMethodID>();
      break;
    case TIDKind::Op:
      id = std::make_unique<TOpID>();
      break;
    default:
      return nullptr;
  }
  id->Kind = kind;
  return id;
}

}  // namespace lumo
