// Compiled script modules: TLCPUModule with its byte format, its scope (type table and
// identifier table), the type and identifier classes, imports and their resolution by
// name, the module's global data and the variables in it, and the binding of
// component-named variables before a report run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "project/LmClass.h"
#include "project/LmUtil.h"
#include "script/LcHeap.h"

namespace lumo {

class TLCPUModule;
class TLCPURunner;
class TLumoModuleManager;
class TLumoProjectItem;
class TLCSuspendState;

// A type named by (module index, type index): module 0 is the module itself, k >= 1 its
// k-th import; the type index is 1-based. (0, 0) is no type.
struct TTypeRef {
  uint32_t Module = 0;
  uint32_t Index = 0;
  bool Empty() const { return Module == 0 && Index == 0; }
  bool operator==(const TTypeRef&) const = default;
};

enum class TStructKind : uint8_t { Simple, Enumerated, Array, Record, Func, Class };
// The type kind of managed strings.
inline constexpr uint8_t kStringTypeKind = 11;
// Largest size of a type or of the global data.
inline constexpr uint64_t kMaxDataSize = 0x7FFFFFFF;
// Largest global data, code and stack of a module (the offset range of an address).
inline constexpr uint32_t kMaxRegionSize = 1u << 24;

// ---- Types -------------------------------------------------------------------------------

class TBaseType {
 public:
  virtual ~TBaseType() = default;

  uint8_t StructKind = 0;
  int32_t Size = 0;  // 0: computed from the type's structure
  uint8_t TypeKind = 0;

  // Reads the record after its common fields, and writes it whole.
  virtual void ReadRecord(TStreamHelper& in) = 0;
  void WriteRecord(TStreamHelper& out) const;
  // The size in bytes of a value. Raises ELumoException for a type that contains itself,
  // a size above kMaxDataSize or a reference to a type that does not exist.
  uint32_t DataSize(const TLCPUModule& owner) const;
  // Whether a value holds managed strings, and their byte offsets within a value.
  bool NeedsRelease(const TLCPUModule& owner) const;
  void StringOffsets(const TLCPUModule& owner, uint32_t base, std::vector<uint32_t>& out) const;

 protected:
  friend class TLCPUModule;
  virtual void WriteBody(TStreamHelper& out) const = 0;
  // The size from the structure; depth guards against types that contain themselves.
  virtual uint64_t StructureSize(const TLCPUModule& owner, int depth) const = 0;

 public:
  // The size and string offsets at a nesting depth (deeper than a limit is a type that
  // contains itself).
  virtual void CollectStrings(const TLCPUModule& owner, uint64_t base, int depth,
                              std::vector<uint32_t>& out) const;
  uint64_t SizeAt(const TLCPUModule& owner, int depth) const;
};

class TSimpleType : public TBaseType {
 public:
  int32_t Low = 0;
  int32_t High = 0;
  void ReadRecord(TStreamHelper& in) override;

 protected:
  void WriteBody(TStreamHelper& out) const override;
  uint64_t StructureSize(const TLCPUModule&, int) const override;
};

class TEnumeratedType : public TBaseType {
 public:
  uint8_t High = 0;
  void ReadRecord(TStreamHelper& in) override;

 protected:
  void WriteBody(TStreamHelper& out) const override;
  uint64_t StructureSize(const TLCPUModule&, int) const override { return 1; }
};

struct TRange {
  uint32_t Low = 0;
  uint32_t High = 0;
  TTypeRef IndexType;
};

class TArrayType : public TBaseType {
 public:
  std::vector<TRange> Dimensions;
  TTypeRef ElementType;
  void ReadRecord(TStreamHelper& in) override;
  uint64_t ElementCount() const;

 protected:
  void WriteBody(TStreamHelper& out) const override;
  uint64_t StructureSize(const TLCPUModule& owner, int depth) const override;
  void CollectStrings(const TLCPUModule& owner, uint64_t base, int depth,
                      std::vector<uint32_t>& out) const override;
};

enum class TMemberKind : uint8_t { Member, ClassMember, MethodMember, PropertyMember };

struct TStructureMember {
  std::string Name;
  uint8_t Kind = 0;
  TTypeRef Type;
  uint8_t Scope = 0;  // kinds 1 to 3
  uint32_t ReadIndex = 0;
  uint32_t WriteIndex = 0;  // property members
};

class TStructureType : public TBaseType {
 public:
  std::vector<TStructureMember> Members;
  // The position and byte offset of a member (case-insensitive); false when not found.
  virtual bool FindMember(const TLCPUModule& owner, std::string_view name, int& position,
                          uint32_t& offset) const;

 protected:
  void ReadMembers(TStreamHelper& in);
  void WriteMembers(TStreamHelper& out) const;
  uint64_t MembersSize(const TLCPUModule& owner, int depth) const;
  void CollectStrings(const TLCPUModule& owner, uint64_t base, int depth,
                      std::vector<uint32_t>& out) const override;
};

class TRecordType : public TStructureType {
 public:
  void ReadRecord(TStreamHelper& in) override { ReadMembers(in); }

 protected:
  void WriteBody(TStreamHelper& out) const override { WriteMembers(out); }
  uint64_t StructureSize(const TLCPUModule& owner, int depth) const override {
    return MembersSize(owner, depth);
  }
};

struct TFuncParam {
  std::string Name;
  uint8_t Kind = 0;
  TTypeRef Type;
  uint32_t Extra1 = 0;
  uint32_t Extra2 = 0;
};

class TFuncType : public TBaseType {
 public:
  std::vector<TFuncParam> Params;
  TTypeRef ResultType;
  void ReadRecord(TStreamHelper& in) override;

 protected:
  void WriteBody(TStreamHelper& out) const override;
  uint64_t StructureSize(const TLCPUModule&, int) const override { return 4; }
};

class TClassType : public TStructureType {
 public:
  TTypeRef Parent;
  std::string EngineClass;
  int32_t InstanceSize = -1;  // -1: the parent's instance size plus the members
  void ReadRecord(TStreamHelper& in) override;
  bool FindMember(const TLCPUModule& owner, std::string_view name, int& position,
                  uint32_t& offset) const override;
  uint32_t ComputedInstanceSize(const TLCPUModule& owner) const;
  // The parent class type, or null.
  const TClassType* ParentClass(const TLCPUModule& owner) const;

 protected:
  void WriteBody(TStreamHelper& out) const override;
  uint64_t StructureSize(const TLCPUModule&, int) const override { return 4; }
  // An object reference holds no strings of its own.
  void CollectStrings(const TLCPUModule&, uint64_t, int, std::vector<uint32_t>&) const override {}
};

// The type table: types numbered from 1 in the order of reading.
class TTypeManager {
 public:
  int Count() const { return static_cast<int>(types_.size()); }
  // The type of a 1-based number, or null.
  TBaseType* Type(uint32_t number) const {
    return number >= 1 && number <= types_.size() ? types_[number - 1].get() : nullptr;
  }
  void Add(std::unique_ptr<TBaseType> type) { types_.push_back(std::move(type)); }
  void Read(TStreamHelper& in);
  void Write(TStreamHelper& out) const;

 private:
  std::vector<std::unique_ptr<TBaseType>> types_;
};

// ---- Identifiers -------------------------------------------------------------------------

enum class TIDKind : uint8_t { Var, Type, Const, Func, Method, Op };

class TBaseID {
 public:
  virtual ~TBaseID() = default;
  uint8_t Kind = 0;
  std::string Name;
  TTypeRef Type;
  uint32_t ImportIndex = 0;  // set by FindIdentifier: 0 for the module itself

  virtual void ReadRecord(TStreamHelper&) {}
  virtual void WriteRecord(TStreamHelper&) const {}
};

class TVarID : public TBaseID {
 public:
  uint32_t Offset = 0;
  uint8_t Location = 0;
  void ReadRecord(TStreamHelper& in) override;
  void WriteRecord(TStreamHelper& out) const override;
};

class TTypeID : public TBaseID {};

class TConstID : public TBaseID {
 public:
  std::vector<uint8_t> Bytes;
  void ReadRecord(TStreamHelper& in) override;
  void WriteRecord(TStreamHelper& out) const override;
};

class TFuncID : public TBaseID {
 public:
  uint32_t CodeLabel = 0;
  uint32_t CodePosition = 0;
  void ReadRecord(TStreamHelper& in) override;
  void WriteRecord(TStreamHelper& out) const override;
};

class TMethodID : public TFuncID {};

class TOpID : public TBaseID {
 public:
  uint8_t OpKind = 0;
  void ReadRecord(TStreamHelper& in) override;
  void WriteRecord(TStreamHelper& out) const override;
};

// A new identifier of the kind, its Kind set; nullptr for a byte that names no kind.
std::unique_ptr<TBaseID> NewIdentifier(uint8_t kind);

// The identifier table, sorted by name (case-insensitive) and searched by halves.
class TIDManager {
 public:
  int Count() const { return static_cast<int>(ids_.size()); }
  TBaseID* ID(int index) const { return ids_.at(static_cast<size_t>(index)).get(); }
  TBaseID* Find(std::string_view name) const;
  // Adds the identifier unless its name is taken; answers whether it was added.
  bool Add(std::unique_ptr<TBaseID> id);
  void Read(TStreamHelper& in);
  void Write(TStreamHelper& out) const;

 private:
  std::vector<std::unique_ptr<TBaseID>> ids_;
};

// A type table and an identifier table with an optional enclosing scope.
class TScopeManager {
 public:
  TTypeManager Types;
  TIDManager IDs;
  TScopeManager* Enclosing = nullptr;
  // The identifier in this scope or an enclosing one, or null.
  TBaseID* Lookup(std::string_view name) const;
};

struct TFixup {
  std::string Name;  // upper case
  uint32_t Offset = 0;
};

// An argument of the next run: a word, or (Cell >= 0) the address of a lent host cell.
struct TArgumentWord {
  uint32_t Word = 0;
  int Cell = -1;
};

struct TPendingImport {
  std::string Name;
  size_t Slot = 0;
};

// A host value lent to a run (an event parameter).
struct THostCell {
  enum class TKind : uint8_t { Object, String, Float } Kind = TKind::Object;
  TObject* Object = nullptr;
  std::string* String = nullptr;
  double* Float = nullptr;
};

// ---- The module ---------------------------------------------------------------------------

class TLCPUModule : public TLumoModule, public TLCRootSource {
 public:
  // An empty module.
  TLCPUModule();
  // The module of a project item (or of the module manager when item is null) read from
  // the stream; imports are resolved through the item's project and the manager.
  TLCPUModule(TStream& stream, TLumoProjectItem* item, TLumoModuleManager* manager);
  ~TLCPUModule() override;
  TLCPUModule(const TLCPUModule&) = delete;
  TLCPUModule& operator=(const TLCPUModule&) = delete;

  // Reads a module from its bytes without owner or manager.
  static std::unique_ptr<TLCPUModule> FromBytes(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> ToBytes();

  uint16_t FormatVersion = 600;
  uint16_t FormatRevision = 3;
  uint64_t Timestamp = 0;  // the 8 bytes of a date-time, kept as stored
  std::vector<TLCPUModule*> Imports;
  std::vector<std::string> ImportNames;  // as stored, "+" marking project item modules
  std::vector<TPendingImport> PendingImports;
  TScopeManager Scope;
  uint32_t GlobalSize = 0;
  std::vector<uint8_t> Code;
  uint32_t StackBytes = 16384;
  uint32_t EntryPosition = 0;
  uint32_t StoredPosition2 = 0;
  uint32_t StoredPosition3 = 0;
  std::vector<TFixup> Fixups;  // sorted by name
  std::vector<TArgumentWord> Arguments;
  TLumoProjectItem* OwnerItem = nullptr;
  TLumoModuleManager* ModuleManager = nullptr;
  // Instructions a run may execute before it stops (0: the process-wide default).
  uint64_t InstructionBudget = 0;

  // The global data, allocated zero-filled on first use.
  std::vector<uint8_t>& GlobalData();
  bool HasGlobalData() const { return global_data_allocated_; }
  // Zero-fills the global data (the strings it held are released).
  void ZeroGlobals();

  // The import of index (0: this module); null for an empty or missing entry.
  TLCPUModule* Import(uint32_t index) {
    if (index == 0) return this;
    return index <= Imports.size() ? Imports[index - 1] : nullptr;
  }
  // The type a reference names, or null.
  const TBaseType* ResolveType(const TTypeRef& ref) const;

  // Resolves a name as an import and appends it.
  void AddImport(const std::string& name);
  TBaseID* FindIdentifier(const std::string& name);
  // The fixup at a code offset, or null.
  const TFixup* FixupAt(uint32_t offset) const;

  void FinishLoad() override;
  void WriteTo(TStream& stream) override;
  void Run(int32_t position, void*& suspend_state) override;
  void SetStringVariable(const std::string& name, const std::string& value) override;
  std::string GetStringVariable(const std::string& name) override;
  void SetIntegerVariable(const std::string& name, int32_t value) override;
  int32_t GetIntegerVariable(const std::string& name) override;
  void SetFloatVariable(const std::string& name, double value) override;
  double GetFloatVariable(const std::string& name) override;
  void SetObjectVariable(const std::string& name, TObject* object);
  void PushArgument(uint32_t word) override { Arguments.push_back({word, -1}); }
  void LendObject(TObject* object) override;
  void LendString(std::string* cell) override;
  void LendFloat(double* cell) override;
  void ReplaceReference(TLumoModule* old_module, TLumoModule* new_module) override;
  void GenerateSource() override;
  void CompileSource(int flag) override;
  void ConnectEvents() override;
  void BindComponentVariables(TLumoProjectItem& item) override;
  void DropSuspendState(void* suspend_state) override;

  std::vector<THostCell> LentCells;

  void Roots(void (*mark)(const uint8_t*, size_t, void*), void* context) const override {
    mark(global_data_.data(), global_data_.size(), context);
  }
  // Every module that exists (imports of a freed module are cleared through it).
  static const std::vector<TLCPUModule*>& LiveModules();

 private:
  void Read(TStream& stream);
  void ReadImports(TStreamHelper& in);
  void ReadFixups(TStreamHelper& in);
  void CheckTypes() const;
  // The variable of a name whose size bytes lie inside the global data, or null.
  uint8_t* VariableCell(const std::string& name, uint32_t size);
  TLCPUModule* FindItemModule(const std::string& name) const;
  TBaseID* FindDotted(TLCPUModule& module, const std::string& name,
                      std::vector<std::string>& visited);

  std::vector<uint8_t> global_data_;
  bool global_data_allocated_ = false;
  std::vector<std::unique_ptr<TLCSuspendState>> suspended_;
  // The runner of the last run, kept with its stack for the next one; taken while a run
  // is on (a run started from a native of that run gets a runner of its own).
  std::unique_ptr<TLCPURunner> idle_runner_;
};

// The script module of project items and the module manager: installs TLCPUModule as the
// module factory (once; later calls do nothing).
void InstallScriptEngine();

}  // namespace lumo
