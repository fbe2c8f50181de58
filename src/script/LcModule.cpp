// TLCPUModule: reading and writing the byte format, imports and their resolution, finding
// identifiers, the variables in the global data, runs, and the module factory.
#include "script/LcModule.h"

#include <algorithm>
#include <cstring>

#include "platform/DateTime.h"
#include "platform/Extended.h"
#include "platform/StrUtils.h"
#include "project/LmProj.h"
#include "script/LcNative.h"
#include "script/LcNatives.h"
#include "script/LcRunner.h"

namespace lumo {

namespace {

std::vector<TLCPUModule*>& Live() {
  static std::vector<TLCPUModule*> modules;
  return modules;
}

// Names of the modules being read, innermost last: an import of one of them is a cycle.
std::vector<std::string>& Reading() {
  static std::vector<std::string> names;
  return names;
}

uint64_t NowTimestamp() {
  const double now = Now();
  uint64_t bits;
  std::memcpy(&bits, &now, sizeof bits);
  return bits;
}

uint32_t BoundedIndex(TStreamHelper& in, uint32_t limit, const char* what) {
  const uint32_t value = in.GetIndex();
  if (value > limit) {
    throw ELumoException(Translate(what) + " (" + std::to_string(value) + " bytes, at most " +
                         std::to_string(limit) + ")");
  }
  return value;
}

TLCPUModule* AsScriptModule(TLumoModule* module) {
  return dynamic_cast<TLCPUModule*>(module);
}

}  // namespace

const std::vector<TLCPUModule*>& TLCPUModule::LiveModules() {
  return Live();
}

// ---- Life ------------------------------------------------------------------------------------

TLCPUModule::TLCPUModule() : Timestamp(NowTimestamp()) {
  SetModuleId("Module1");
  Live().push_back(this);
}

TLCPUModule::TLCPUModule(TStream& stream, TLumoProjectItem* item, TLumoModuleManager* manager)
    : OwnerItem(item), ModuleManager(manager) {
  Live().push_back(this);
  if (!ModuleManager && item && item->Project()) ModuleManager = &item->Project()->ModuleManager();
  try {
    Read(stream);
  } catch (const Exception& e) {
    Live().erase(std::find(Live().begin(), Live().end(), this));
    throw ELumoException(FormatMessage(Translate("module \"%s\""), ModuleId()) + ": " + e.what());
  } catch (...) {
    Live().erase(std::find(Live().begin(), Live().end(), this));
    throw;
  }
}

TLCPUModule::~TLCPUModule() {
  auto& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  for (TLCPUModule* other : live) {
    std::replace(other->Imports.begin(), other->Imports.end(), this,
                 static_cast<TLCPUModule*>(nullptr));
  }
  suspended_.clear();
  idle_runner_.reset();
  global_data_.clear();
  ScriptStrings().Collect();
}

std::unique_ptr<TLCPUModule> TLCPUModule::FromBytes(const std::vector<uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  return std::make_unique<TLCPUModule>(stream, nullptr, nullptr);
}

std::vector<uint8_t> TLCPUModule::ToBytes() {
  TMemoryStream stream;
  WriteTo(stream);
  return stream.TakeBytes();
}

// ---- Reading ---------------------------------------------------------------------------------

void TLCPUModule::Read(TStream& stream) {
  TStreamHelper in(&stream);
  SetModuleId(in.GetText());
  in.GetByte();
  FormatVersion = in.GetWord();
  FormatRevision = in.GetWord();
  Timestamp = static_cast<uint64_t>(in.GetQuad());
  Reading().push_back(ModuleId());
  try {
    ReadImports(in);
  } catch (...) {
    Reading().pop_back();
    throw;
  }
  Reading().pop_back();
  Scope.Types.Read(in);
  Scope.IDs.Read(in);
  GlobalSize = BoundedIndex(in, kMaxRegionSize, "The global data of the module is too large");
  const uint32_t code_size =
      BoundedIndex(in, kMaxRegionSize, "The code of the module is too large");
  if (code_size > stream.Size() - stream.Position()) RaiseReadError();
  Code.resize(code_size);
  in.GetBuffer(Code.data(), code_size);
  StackBytes = BoundedIndex(in, kMaxRegionSize, "The stack of the module is too large");
  EntryPosition = in.GetIndex();
  StoredPosition2 = in.GetIndex();
  StoredPosition3 = in.GetIndex();
  ReadFixups(in);
  CheckTypes();
}

void TLCPUModule::ReadImports(TStreamHelper& in) {
  const uint32_t count = in.GetIndex();
  TStream& stream = *in.CurrentStream();
  if (count > stream.Size() - stream.Position()) RaiseReadError();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = in.GetText();
    ImportNames.push_back(name);
    if (name.empty()) {
      Imports.push_back(nullptr);
    } else if (name[0] == '+') {
      PendingImports.push_back({name.substr(1), Imports.size()});
      Imports.push_back(nullptr);
    } else if (!OwnerItem && !ModuleManager) {
      Imports.push_back(nullptr);  // read on its own (a listing): the name is kept
    } else {
      AddImport(name);
    }
  }
}

void TLCPUModule::ReadFixups(TStreamHelper& in) {
  const uint32_t count = in.GetIndex();
  TStream& stream = *in.CurrentStream();
  if (count > stream.Size() - stream.Position()) RaiseReadError();
  for (uint32_t i = 0; i < count; ++i) {
    TFixup fixup;
    fixup.Name = UpperCase(in.GetText());
    fixup.Offset = in.GetIndex();
    if (uint64_t{fixup.Offset} + 4 > Code.size()) {
      throw ELumoException(Translate("A native fixup lies outside the code") + " (" + fixup.Name +
                           " at " + std::to_string(fixup.Offset) + ")");
    }
    Fixups.push_back(std::move(fixup));
  }
  std::stable_sort(Fixups.begin(), Fixups.end(), [](const TFixup& a, const TFixup& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Offset < b.Offset;
  });
}

// Sizes of every type that refers to this module only, and class ancestries, checked now
// so that a type containing itself or too large is refused with the module.
void TLCPUModule::CheckTypes() const {
  for (int i = 1; i <= Scope.Types.Count(); ++i) {
    const TBaseType* type = Scope.Types.Type(static_cast<uint32_t>(i));
    try {
      type->DataSize(*this);
      if (auto* class_type = dynamic_cast<const TClassType*>(type)) {
        class_type->ComputedInstanceSize(*this);
      }
    } catch (const ELumoException& e) {
      // A reference to an import not linked yet is checked when the type is used.
      if (std::string(e.what()).find(Translate("The module refers to a missing type")) == 0 &&
          !PendingImports.empty()) {
        continue;
      }
      throw ELumoException(std::string(e.what()) + " (type " + std::to_string(i) + ")");
    }
  }
}

const TBaseType* TLCPUModule::ResolveType(const TTypeRef& ref) const {
  const TLCPUModule* module = const_cast<TLCPUModule*>(this)->Import(ref.Module);
  return module ? module->Scope.Types.Type(ref.Index) : nullptr;
}

// ---- Imports ---------------------------------------------------------------------------------

TLCPUModule* TLCPUModule::FindItemModule(const std::string& name) const {
  if (!OwnerItem) return nullptr;
  TComponent* start = OwnerItem;
  if (!dynamic_cast<TLumoProjectManager*>(OwnerItem) && !dynamic_cast<TLumoReport*>(OwnerItem)) {
    start = OwnerItem->Owner();
  }
  auto* item = dynamic_cast<TLumoProjectItem*>(start);
  while (item) {
    for (int i = 0; i < item->ComponentCount(); ++i) {
      auto* owned = dynamic_cast<TLumoProjectItem*>(item->Components(i));
      if (owned && owned->Module() && SameText(owned->Module()->ModuleId(), name)) {
        return AsScriptModule(owned->Module());
      }
    }
    auto* owner = dynamic_cast<TLumoProjectItem*>(item->Owner());
    if (!owner) {
      if (item->Module() && SameText(item->Module()->ModuleId(), name)) {
        return AsScriptModule(item->Module());
      }
      return nullptr;
    }
    item = owner;
  }
  return nullptr;
}

void TLCPUModule::AddImport(const std::string& name) {
  const auto& reading = Reading();
  if (reading.size() > 64 || std::any_of(reading.begin(), reading.end(),
                                         [&](const std::string& r) { return SameText(r, name); })) {
    std::string chain;
    for (const std::string& r : reading) chain += r + " -> ";
    throw ELumoException(Translate("Import cycle") + ": " + chain + name);
  }
  TLCPUModule* module = FindItemModule(name);
  if (!module && ModuleManager) {
    try {
      module = AsScriptModule(ModuleManager->GetModule(name));
    } catch (const ELumoException& e) {
      if (std::string(e.what()).rfind(Translate("Import cycle"), 0) == 0) throw;
      throw ELumoException(FormatMessage(Translate("Could not load module [%s]"), name) + ": " +
                           e.what());
    } catch (const Exception& e) {
      throw ELumoException(FormatMessage(Translate("Could not load module [%s]"), name) + ": " +
                           e.what());
    }
  }
  if (!module) throw ELumoException(FormatMessage(Translate("Could not load module [%s]"), name));
  Imports.push_back(module);
  if (ImportNames.size() < Imports.size()) ImportNames.push_back(name);
}

void TLCPUModule::FinishLoad() {
  for (const TPendingImport& pending : PendingImports) {
    Imports[pending.Slot] = FindItemModule(pending.Name);
  }
  PendingImports.clear();
}

void TLCPUModule::ReplaceReference(TLumoModule* old_module, TLumoModule*) {
  auto it = std::find(Imports.begin(), Imports.end(), AsScriptModule(old_module));
  if (it != Imports.end() && *it) {
    ImportNames.erase(ImportNames.begin() + (it - Imports.begin()));
    Imports.erase(it);
  }
}

// ---- Identifiers -----------------------------------------------------------------------------

TBaseID* TLCPUModule::FindDotted(TLCPUModule& module, const std::string& name,
                                 std::vector<std::string>& visited) {
  for (const std::string& seen : visited) {
    if (SameText(seen, module.ModuleId())) return nullptr;
  }
  visited.push_back(module.ModuleId());
  if (TBaseID* id = module.Scope.Lookup(name)) {
    if (&module == this) {
      id->ImportIndex = 0;
      return id;
    }
    auto it = std::find(Imports.begin(), Imports.end(), &module);
    if (it == Imports.end()) {
      Imports.push_back(&module);
      ImportNames.push_back(module.ModuleId());
      it = Imports.end() - 1;
    }
    id->ImportIndex = static_cast<uint32_t>(it - Imports.begin() + 1);
    return id;
  }
  for (TLCPUModule* import : module.Imports) {
    if (!import) continue;
    if (TBaseID* id = FindDotted(*import, name, visited)) return id;
  }
  return nullptr;
}

TBaseID* TLCPUModule::FindIdentifier(const std::string& name) {
  if (name.find('.') != std::string::npos) {
    std::vector<std::string> visited;
    return FindDotted(*this, name, visited);
  }
  if (TBaseID* id = Scope.Lookup(name)) {
    id->ImportIndex = 0;
    return id;
  }
  for (size_t i = 0; i < Imports.size(); ++i) {
    if (!Imports[i]) continue;
    if (TBaseID* id = Imports[i]->Scope.Lookup(name)) {
      id->ImportIndex = static_cast<uint32_t>(i + 1);
      return id;
    }
  }
  return nullptr;
}

const TFixup* TLCPUModule::FixupAt(uint32_t offset) const {
  for (const TFixup& fixup : Fixups) {
    if (fixup.Offset == offset) return &fixup;
  }
  return nullptr;
}

// ---- Writing ---------------------------------------------------------------------------------

void TLCPUModule::WriteTo(TStream& stream) {
  if (Scope.Enclosing) throw ELumoCompiler(Translate("Cannot save a nested module state."));
  TStreamHelper out(&stream);
  out.PutText(ModuleId());
  out.PutByte(26);
  out.PutWord(FormatVersion);
  out.PutWord(FormatRevision);
  out.PutQuad(static_cast<int64_t>(Timestamp));
  out.PutIndex(static_cast<uint32_t>(Imports.size()));
  for (size_t i = 0; i < Imports.size(); ++i) {
    const TLCPUModule* import = Imports[i];
    if (!import) {
      out.PutText(i < ImportNames.size() ? ImportNames[i] : std::string());
    } else {
      out.PutText((import->OwnerItem ? "+" : "") + import->ModuleId());
    }
  }
  Scope.Types.Write(out);
  Scope.IDs.Write(out);
  out.PutIndex(GlobalSize);
  out.PutIndex(static_cast<uint32_t>(Code.size()));
  std::vector<uint8_t> code = Code;
  for (const TFixup& fixup : Fixups) {
    if (uint64_t{fixup.Offset} + 4 <= code.size()) std::memset(code.data() + fixup.Offset, 0, 4);
  }
  out.PutBuffer(code.data(), static_cast<int64_t>(code.size()));
  out.PutIndex(StackBytes);
  out.PutIndex(EntryPosition);
  out.PutIndex(StoredPosition2);
  out.PutIndex(StoredPosition3);
  out.PutIndex(static_cast<uint32_t>(Fixups.size()));
  for (const TFixup& fixup : Fixups) {
    out.PutText(fixup.Name);
    out.PutIndex(fixup.Offset);
  }
}

// ---- Global data and variables ----------------------------------------------------------------

std::vector<uint8_t>& TLCPUModule::GlobalData() {
  if (!global_data_allocated_) {
    global_data_.assign(GlobalSize, 0);
    global_data_allocated_ = true;
  }
  return global_data_;
}

void TLCPUModule::ZeroGlobals() {
  std::vector<uint8_t>& data = GlobalData();
  std::fill(data.begin(), data.end(), uint8_t{0});
  ScriptStrings().Collect();
}

uint8_t* TLCPUModule::VariableCell(const std::string& name, uint32_t size) {
  auto* id = dynamic_cast<TVarID*>(FindIdentifier(name));
  if (!id || id->Kind != static_cast<uint8_t>(TIDKind::Var)) return nullptr;
  TLCPUModule* holder = Import(id->ImportIndex);
  if (!holder) return nullptr;
  std::vector<uint8_t>& data = holder->GlobalData();
  if (uint64_t{id->Offset} + size > data.size()) return nullptr;
  return data.data() + id->Offset;
}

void TLCPUModule::SetIntegerVariable(const std::string& name, int32_t value) {
  if (uint8_t* cell = VariableCell(name, 4)) std::memcpy(cell, &value, 4);
}

int32_t TLCPUModule::GetIntegerVariable(const std::string& name) {
  int32_t value = 0;
  if (const uint8_t* cell = VariableCell(name, 4)) std::memcpy(&value, cell, 4);
  return value;
}

void TLCPUModule::SetObjectVariable(const std::string& name, TObject* object) {
  if (uint8_t* cell = VariableCell(name, 4)) {
    const uint32_t handle = ScriptObjects().Handle(object);
    std::memcpy(cell, &handle, 4);
  }
}

void TLCPUModule::SetStringVariable(const std::string& name, const std::string& value) {
  if (uint8_t* cell = VariableCell(name, 4)) {
    const uint32_t handle = ScriptStrings().New(value);
    std::memcpy(cell, &handle, 4);
  }
}

std::string TLCPUModule::GetStringVariable(const std::string& name) {
  const uint8_t* cell = VariableCell(name, 4);
  if (!cell) return {};
  uint32_t handle;
  std::memcpy(&handle, cell, 4);
  const TLCStringTable& strings = ScriptStrings();
  return strings.Valid(handle) ? strings.Text(handle) : std::string();
}

void TLCPUModule::SetFloatVariable(const std::string& name, double value) {
  if (uint8_t* cell = VariableCell(name, 10)) {
    const TExtendedBytes bytes = EncodeExtended(value);
    std::memcpy(cell, bytes.data(), bytes.size());
  }
}

double TLCPUModule::GetFloatVariable(const std::string& name) {
  const uint8_t* cell = VariableCell(name, 10);
  if (!cell) return 0;
  TExtendedBytes bytes;
  std::memcpy(bytes.data(), cell, bytes.size());
  return DecodeExtended(bytes);
}

// ---- Runs ------------------------------------------------------------------------------------

void TLCPUModule::LendObject(TObject* object) {
  LentCells.push_back({THostCell::TKind::Object, object, nullptr, nullptr});
  Arguments.push_back({0, static_cast<int>(LentCells.size() - 1)});
}

void TLCPUModule::LendString(std::string* cell) {
  LentCells.push_back({THostCell::TKind::String, nullptr, cell, nullptr});
  Arguments.push_back({0, static_cast<int>(LentCells.size() - 1)});
}

void TLCPUModule::LendFloat(double* cell) {
  LentCells.push_back({THostCell::TKind::Float, nullptr, nullptr, cell});
  Arguments.push_back({0, static_cast<int>(LentCells.size() - 1)});
}

void TLCPUModule::Run(int32_t position, void*& suspend_state) {
  std::unique_ptr<TLCSuspendState> state;
  if (suspend_state) {
    auto it = std::find_if(suspended_.begin(), suspended_.end(),
                           [&](const auto& s) { return s.get() == suspend_state; });
    if (it == suspended_.end()) {
      throw ELumoException(Translate("The suspended run does not belong to this module"));
    }
    state = std::move(*it);
    suspended_.erase(it);
    suspend_state = nullptr;
  }
  EntryPosition = static_cast<uint32_t>(position);
  std::vector<TArgumentWord> arguments = std::move(Arguments);
  std::vector<THostCell> cells = std::move(LentCells);
  Arguments.clear();
  LentCells.clear();
  std::unique_ptr<TLCPURunner> runner =
      idle_runner_ ? std::move(idle_runner_) : std::make_unique<TLCPURunner>(*this);
  std::unique_ptr<TLCSuspendState> result;
  try {
    result = runner->Execute(state ? nullptr : &arguments, std::move(state), cells);
  } catch (...) {
    idle_runner_ = std::move(runner);
    throw;
  }
  idle_runner_ = std::move(runner);
  if (result) {
    suspend_state = result.get();
    suspended_.push_back(std::move(result));
  }
}

void TLCPUModule::DropSuspendState(void* suspend_state) {
  auto it = std::find_if(suspended_.begin(), suspended_.end(),
                         [&](const auto& s) { return s.get() == suspend_state; });
  if (it == suspended_.end()) return;
  suspended_.erase(it);
  ScriptStrings().Collect();
}

void TLCPUModule::GenerateSource() {}

void TLCPUModule::CompileSource(int) {
  throw ELumoCompiler(Translate("No script compiler is part of this program"));
}

// Events are connected by the compiler that knows their handlers; without one the stored
// positions of the events stand.
void TLCPUModule::ConnectEvents() {}

void TLCPUModule::BindComponentVariables(TLumoProjectItem& item) {
  ZeroGlobals();
  if (auto* manager = dynamic_cast<TLumoProjectManager*>(&item)) {
    SetObjectVariable(manager->Name(), manager);
  }
  for (int i = 0; i < item.ComponentCount(); ++i) {
    TComponent* component = item.Components(i);
    if (!component->Name().empty()) SetObjectVariable(component->Name(), component);
  }
}

// ---- Factory ---------------------------------------------------------------------------------

void InstallScriptEngine() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  RegisterEngineNatives();
  ModuleFactory = [](TStream& stream, TLumoProjectItem* item,
                     TLumoModuleManager* manager) -> std::unique_ptr<TLumoModule> {
    if (stream.Size() == 0) {
      auto module = std::make_unique<TLCPUModule>();
      module->OwnerItem = item;
      module->ModuleManager = manager;
      return module;
    }
    auto module = std::make_unique<TLCPUModule>(stream, item, manager);
    if (!item) BindNatives(*module);
    return module;
  };
}

}  // namespace lumo
