// Reports and the project manager: loading and saving the whole project file, the items
// and their activation, component lookup by dotted name, units and the module manager.
#include "project/LmProj.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_set>

#include "platform/Application.h"
#include "platform/Finally.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmFormat.h"

namespace lumo {

namespace {

using namespace lmformat;

// Doubles inner double quotes.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Reads a double-quoted token at pos; false when none starts there.
bool ReadQuoted(const std::string& text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  out.clear();
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '"') {
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        out += '"';
        ++pos;
      } else {
        ++pos;
        return true;
      }
    } else {
      out += text[pos];
    }
  }
  return false;
}

// A file that nobody may write to (the platform's read-only attribute).
bool IsReadOnlyFile(const std::string& file_name) {
  struct stat info {};
  if (stat(file_name.c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// ---- Report ----------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoReport, TLumoProjectItem, [](auto& c) {
  c.Prop("AlwaysGenerate", &TLumoReport::AlwaysGenerate, &TLumoReport::SetAlwaysGenerate)
      .Default(false);
  c.Prop("Category", &TLumoReport::Category, &TLumoReport::SetCategory);
  c.Prop("Copies", &TLumoReport::Copies, &TLumoReport::SetCopies).Default(0);
  c.Prop("FirstPage", &TLumoReport::FirstPage, &TLumoReport::SetFirstPage);
  c.Prop("PageList", &TLumoReport::PageList, &TLumoReport::SetPageList);
  c.Prop("Collate", &TLumoReport::Collate, &TLumoReport::SetCollate)
      .Default(TLumoPrinterCollate::pcDefault);
  c.Prop("Duplex", &TLumoReport::Duplex, &TLumoReport::SetDuplex)
      .Default(TLumoPrinterDuplex::pdDefault);
  c.Prop("MaxPages", &TLumoReport::MaxPages, &TLumoReport::SetMaxPages).Default(0);
  c.Prop("Parameters", &TLumoProjectItem::Parameters, &TLumoProjectItem::SetParameters);
  c.Prop("PIVars", &TLumoProjectItem::PIVars, &TLumoProjectItem::SetPIVars);
  c.Prop("Printer", &TLumoReport::Printer, &TLumoReport::SetPrinter);
  c.Prop("Resolution", &TLumoReport::Resolution, &TLumoReport::SetResolution)
      .Default(TLumoPrinterResolution::prDefault);
  c.Prop("SecurityControl", &TLumoReport::SecurityControl, &TLumoReport::SetSecurityControl);
})

TLumoReport::TLumoReport(TComponent* owner) : TLumoProjectItem(owner) {
  SetReport(this);
}

TLumoReport::~TLumoReport() {
  loaded_pages_.clear();
  FreeChildren();
  if (auto* project = dynamic_cast<TLumoProjectManager*>(Parent())) project->ForgetItem(this);
}

void TLumoReport::SetPageList(TLumoComponentList* list) {
  if (!list || list->Count() == 0) {
    page_list_.reset();
    return;
  }
  if (list == page_list_.get()) return;
  if (!page_list_) page_list_ = std::make_unique<TLumoComponentList>();
  page_list_->Assign(list);
}

std::vector<TLumoPage*> TLumoReport::OwnPages() const {
  std::vector<TLumoPage*> pages;
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* page = dynamic_cast<TLumoPage*>(GetChild(i))) pages.push_back(page);
  }
  return pages;
}

TLumoPage* TLumoReport::NewPage() {
  auto* page = new TLumoPage(this);
  page->SetParent(this);
  page->SetName(Project() ? Project()->MakeUniqueName("Page", this) : "Page1");
  AddLoadedPage(page);
  if (Project()) Project()->MarkDirty();
  return page;
}

void TLumoReport::AddLoadedPage(TLumoPage* page) {
  if (!page) return;
  if (std::find(loaded_pages_.begin(), loaded_pages_.end(), page) == loaded_pages_.end()) {
    loaded_pages_.push_back(page);
  }
  page->Activate();
}

void TLumoReport::RemoveLoadedPage(TLumoPage* page) {
  auto it = std::find(loaded_pages_.begin(), loaded_pages_.end(), page);
  if (it == loaded_pages_.end()) return;
  page->Deactivate();
  loaded_pages_.erase(it);
}

void TLumoReport::ResolveLoadedPages() {
  std::vector<std::string> names;
  names.swap(loaded_page_names_);
  std::unordered_set<const TLumoPage*> loaded(loaded_pages_.begin(), loaded_pages_.end());
  for (const auto& name : names) {
    TComponent* found = Project() ? Project()->FindLumoComponent(name, this) : nullptr;
    auto* page = dynamic_cast<TLumoPage*>(found);
    if (page && loaded.insert(page).second) loaded_pages_.push_back(page);
  }
}

void TLumoReport::Activate() {
  if (!Active()) {
    TLumoProjectItem::Activate();
    for (TLumoPage* page : OwnPages()) page->Activate();
    for (TLumoPage* page : loaded_pages_) {
      if (page->Global()) page->Activate();
    }
  }
  if (Project()) Project()->ResolveForwardRefs();
}

void TLumoReport::Deactivate() {
  if (!Active()) return;
  TLumoProjectItem::Deactivate();
  for (TLumoPage* page : loaded_pages_) page->Deactivate();
}

void TLumoReport::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  TLumoProjectItem::ReplaceReferences(old_item, new_item);
  if (first_page_ && first_page_ == old_item) first_page_ = dynamic_cast<TLumoPage*>(new_item);
  if (security_control_ && security_control_ == old_item) {
    security_control_ = dynamic_cast<TLumoDataObject*>(new_item);
  }
  if (page_list_ && page_list_->Count() == 0) page_list_.reset();
  if (auto* page = dynamic_cast<TLumoPage*>(old_item); page && !new_item) {
    std::erase(loaded_pages_, page);
  }
}

void TLumoReport::SaveToHelper(TStreamHelper& helper) {
  const std::vector<TLumoPage*> pages = OwnPages();
  helper.PutText(active_page_name_);
  helper.PutIndex(static_cast<uint32_t>(pages.size()));
  for (TLumoPage* page : pages) {
    helper.PutByte(0);
    helper.PutText(page->Name());
  }
  helper.PutIndex(static_cast<uint32_t>(loaded_pages_.size()));
  for (TLumoPage* page : loaded_pages_) helper.PutText(page->Name());
  TLumoWriter writer(helper);
  writer.WriteComponent(*this, false);
  for (TLumoPage* page : pages) {
    helper.BeginWriteBlock();
    page->SaveToHelper(helper);
    helper.EndWriteBlock();
  }
}

void TLumoReport::LoadFromHelper(TStreamHelper& helper) {
  if (!Project() || Project()->Version() > kVersionWithActivePage) {
    active_page_name_ = helper.GetText();
  }
  std::vector<TLumoPage*> pages;
  const uint32_t page_count = helper.GetIndex();
  for (uint32_t i = 0; i < page_count; ++i) {
    if (helper.GetByte() != 0) {
      throw EClassNotFound(Translate("TLumoProjectItem class not found"));
    }
    auto* page = new TLumoPage(this);
    page->SetParent(this);
    page->SetName(helper.GetText());
    pages.push_back(page);
  }
  const uint32_t loaded_count = helper.GetIndex();
  for (uint32_t i = 0; i < loaded_count; ++i) loaded_page_names_.push_back(helper.GetText());
  // Looked up by name, so that a report of many pages loads in linear time.
  std::unordered_set<std::string, CaseInsensitiveHash, CaseInsensitiveEqual> listed(
      loaded_page_names_.begin(), loaded_page_names_.end());
  for (TLumoPage* page : pages) {
    if (listed.insert(page->Name()).second) loaded_page_names_.push_back(page->Name());
  }
  TLumoReader reader(helper, Project() ? Project()->DesignProject() : nullptr);
  reader.LoadProjectItem(*this);
  for (TLumoPage* page : pages) {
    helper.BeginReadBlock();
    TryFinally([&] { page->LoadFromHelper(helper); }, [&] { helper.EndReadBlock(); });
  }
}

// ---- Module manager --------------------------------------------------------------------------

namespace {

std::string& UserModuleFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void TLumoModuleManager::SetUserModuleFolder(const std::string& folder) {
  UserModuleFolder() = folder;
}

bool TLumoModuleManager::IsValidModuleName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string TLumoModuleManager::ModuleFolder() const {
  if (!UserModuleFolder().empty()) return UserModuleFolder();
  if (!project_ || project_->FileName().empty()) return {};
  const std::filesystem::path folder = std::filesystem::path(project_->FileName()).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

std::string TLumoModuleManager::ModuleFileName(const std::string& name) const {
  if (!IsValidModuleName(name)) return {};
  const std::string folder = ModuleFolder();
  if (folder.empty()) return {};
  const std::string wanted = name + ".lmc";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    if (SameText(file, wanted) && entry.is_regular_file(error)) return entry.path().string();
  }
  return {};
}

int TLumoModuleManager::ModuleIndex(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& id = modules_[static_cast<size_t>(i)]->ModuleId();
    const bool same = (id.empty() || name.empty()) ? id == name : SameText(id, name);
    if (same) return i;
  }
  return -1;
}

TLumoModule* TLumoModuleManager::FindModule(std::string_view name) const {
  const int index = ModuleIndex(name);
  return index < 0 ? nullptr : Modules(index);
}

int TLumoModuleManager::LoadModule(const std::string& name) {
  if (!IsValidModuleName(name)) {
    throw ELumoException(FormatMessage(
        Translate("The module name \"%s\" cannot name a file: letters, digits and _ only"), name));
  }
  const std::string file_name = ModuleFileName(name);
  if (file_name.empty()) {
    const std::string folder = ModuleFolder();
    throw EFOpenError(
        FormatMessage(Translate("Cannot open file \"%s\""),
                      (folder.empty() ? std::string() : folder + "/") + name + ".lmc") +
        (folder.empty() ? ": the project has no folder for module files" : ""));
  }
  TMemoryStream bytes;
  bytes.LoadFromFile(file_name);
  bytes.SetPosition(0);
  std::unique_ptr<TLumoModule> module = CreateModule(bytes, nullptr, this);
  module->SetModuleId(name);
  modules_.push_back(std::move(module));
  return Count() - 1;
}

TLumoModule* TLumoModuleManager::GetModule(const std::string& name) {
  if (TLumoModule* module = FindModule(name)) return module;
  return Modules(LoadModule(name));
}

void TLumoModuleManager::AddOrReplace(std::unique_ptr<TLumoModule> module) {
  const int index = ModuleIndex(module->ModuleId());
  if (index >= 0) {
    modules_[static_cast<size_t>(index)] = std::move(module);
  } else {
    modules_.push_back(std::move(module));
  }
}

void TLumoModuleManager::ReadModules(TStreamHelper& helper) {
  const uint32_t count = helper.GetIndex();
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = helper.GetText();
    if (!ModuleFileName(name).empty()) {
      helper.SkipBlock();
      if (!FindModule(name)) LoadModule(name);
      continue;
    }
    helper.BeginReadBlock();
    std::unique_ptr<TLumoModule> module;
    TryFinally([&] { module = CreateModule(*helper.CurrentStream(), nullptr, this); },
               [&] { helper.EndReadBlock(); });
    module->SetModuleId(name);
    AddOrReplace(std::move(module));
  }
}

void TLumoModuleManager::WriteModules(TStreamHelper& helper) {
  helper.PutIndex(static_cast<uint32_t>(modules_.size()));
  for (const auto& module : modules_) {
    helper.PutText(module->ModuleId());
    helper.BeginWriteBlock();
    module->WriteTo(*helper.CurrentStream());
    helper.EndWriteBlock();
  }
}

// ---- Project manager -------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoProjectManager, TLumoProjectItem, [](auto& c) {
  c.Prop("AdminPassword", &TLumoProjectManager::AdminPassword,
         &TLumoProjectManager::SetAdminPassword);
  c.Prop("Categories", &TLumoProjectManager::Categories, &TLumoProjectManager::SetCategories);
  c.Prop("Parameters", &TLumoProjectItem::Parameters, &TLumoProjectItem::SetParameters);
  c.Prop("PIVars", &TLumoProjectItem::PIVars, &TLumoProjectItem::SetPIVars);
  c.Prop("SecurityControl", &TLumoProjectManager::SecurityControl,
         &TLumoProjectManager::SetSecurityControl);
  c.Prop("UnitsFactor", &TLumoProjectManager::UnitsFactor, &TLumoProjectManager::SetUnitsFactor);
  c.Prop("Units", &TLumoProjectManager::Units, &TLumoProjectManager::SetUnits).NotStored();
})

TLumoProjectManager::TLumoProjectManager(TComponent* owner)
    : TLumoProjectItem(owner),
      categories_(std::make_unique<TStringList>()),
      module_manager_(this),
      file_signature_(kSignature) {
  SetProject(this);
  SetReport(nullptr);
}

TLumoProjectManager::~TLumoProjectManager() {
  Destroying();  // the components freed below must not reach the pending references
  forward_refs_.Clear();
  Clear();
}

void TLumoProjectManager::DefineProperties(TFiler& filer) {
  TLumoProjectItem::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Params", [this](TStream& s) { ReadParams(s); }, [this](TStream& s) { WriteParams(s); },
      store_params_ && params_.Count() > 0);
}

void TLumoProjectManager::WriteParams(TStream& stream) const {
  std::string text;
  for (int i = 0; i < params_.Count(); ++i) {
    text += Quoted(params_.Names(i)) + "," + Quoted(params_.ValueFromIndex(i)) + ";";
  }
  WritePlatformString(stream, text);
}

void TLumoProjectManager::ReadParams(TStream& stream) {
  const std::string text = ReadPlatformString(stream);
  params_.Clear();
  size_t pos = 0;
  std::string name;
  std::string value;
  while (ReadQuoted(text, pos, name)) {
    if (pos >= text.size() || text[pos] != ',') break;
    ++pos;
    if (!ReadQuoted(text, pos, value)) break;
    params_.Add(name + "=" + value);
    if (pos < text.size() && text[pos] == ';') ++pos;
  }
}

void TLumoProjectManager::SetUnits(TPrintUnits value) {
  units_ = value;
  switch (value) {
    case TPrintUnits::unInch:
      units_factor_ = 1;
      break;
    case TPrintUnits::unMM:
      units_factor_ = 25.4;
      break;
    case TPrintUnits::unCM:
      units_factor_ = 2.54;
      break;
    case TPrintUnits::unPoint:
      units_factor_ = 72;
      break;
    case TPrintUnits::unUser:
      break;
  }
}

void TLumoProjectManager::SetUnitsFactor(double value) {
  if (!(value > 0) || !std::isfinite(value)) return;
  units_factor_ = value;
  units_ = TPrintUnits::unUser;
  const std::pair<double, TPrintUnits> fixed[] = {{1, TPrintUnits::unInch},
                                                  {25.4, TPrintUnits::unMM},
                                                  {2.54, TPrintUnits::unCM},
                                                  {72, TPrintUnits::unPoint}};
  for (const auto& [factor, units] : fixed) {
    if (SameMeasure(value, factor)) units_ = units;
  }
}

void TLumoProjectManager::MarkDirty() {
  if (!dirty_ && !loading_project_ && from_file_ && IsReadOnlyFile(file_name_)) {
    Application().ShowMessage(
        Translate("The report project file you are modifying is marked read only.  You will "
                  "be prompted for another file name when saving."));
  }
  dirty_ = true;
}

// ---- Items -----------------------------------------------------------------------------------

std::string TLumoProjectManager::MakeUniqueName(const std::string& base,
                                                const TComponent* owner) const {
  for (int n = 1; n <= 9999; ++n) {
    const std::string name = base + std::to_string(n);
    if (!owner || !owner->FindComponent(name)) return name;
  }
  return base + "9999";
}

TLumoReport* TLumoProjectManager::NewReport() {
  auto* report = new TLumoReport(this);
  report->SetParent(this);
  report->SetName(MakeUniqueName("Report", this));
  SetActiveReport(report);
  report->SetFirstPage(report->NewPage());
  MarkDirty();
  return report;
}

TLumoReport* TLumoProjectManager::FindReport(std::string_view name, bool by_full_name) const {
  for (TLumoReport* report : report_items_) {
    if ((by_full_name && SameText(report->FullName(), name)) || SameText(report->Name(), name)) {
      return report;
    }
  }
  return nullptr;
}

void TLumoProjectManager::DeactivateReport() {
  if (current_report_) current_report_->Deactivate();
  current_report_ = nullptr;
}

void TLumoProjectManager::SetActiveReport(TLumoReport* report) {
  DeactivateReport();
  current_report_ = report;
  if (!report) return;
  report->Activate();
  active_report_name_ = report->Name();
}

TComponent* TLumoProjectManager::FindLumoComponent(std::string_view name,
                                                   const TComponent* context) const {
  const TComponent* holder = context ? context : this;
  std::string_view wanted = name;
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view holder_name = name.substr(0, dot);
    wanted = name.substr(dot + 1);
    holder = nullptr;
    if (current_report_ && !holder_name.empty()) {
      // The report owns its pages: found by name, however many pages it has.
      auto* page = dynamic_cast<TLumoPage*>(current_report_->FindComponent(holder_name));
      if (page && page->Parent() == current_report_) holder = page;
    }
    for (int i = 0; !holder && !holder_name.empty() && i < ChildCount(); ++i) {
      if (SameText(GetChild(i)->Name(), holder_name)) holder = GetChild(i);
    }
    if (!holder) return nullptr;
  }
  if (TComponent* found = holder->FindComponent(wanted)) return found;
  return FindComponent(wanted);
}

void TLumoProjectManager::ResolveForwardRefs() {
  forward_refs_.ResolveAll([this](const TLumoForwardRef& ref) -> TComponent* {
    const TComponent* context = nullptr;
    if (auto* holder = dynamic_cast<TLumoComponent*>(ref.Holder)) context = holder->Parent();
    return FindLumoComponent(ref.Key, context);
  });
}

template <class T>
void TLumoProjectManager::RemoveFromList(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

void TLumoProjectManager::AddChild(TLumoComponent* child) {
  TLumoProjectItem::AddChild(child);
  auto add = [](auto& list, auto* item) {
    if (item && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  };
  if (auto* report = dynamic_cast<TLumoReport*>(child)) {
    add(report_items_, report);
  } else if (auto* page = dynamic_cast<TLumoPage*>(child)) {
    add(global_pages_, page);
  } else if (auto* object = dynamic_cast<TLumoDataObject*>(child)) {
    add(data_objects_, object);
  }
}

void TLumoProjectManager::RemoveChild(TLumoComponent* child) {
  TLumoProjectItem::RemoveChild(child);
  // While an item is being destroyed its class is no longer known here; its destructor
  // has already called ForgetItem.
  if (auto* report = dynamic_cast<TLumoReport*>(child)) {
    ForgetItem(report);
  } else if (auto* page = dynamic_cast<TLumoPage*>(child)) {
    ForgetItem(page);
  } else if (auto* object = dynamic_cast<TLumoDataObject*>(child)) {
    ForgetItem(object);
  }
}

void TLumoProjectManager::ForgetItem(TLumoReport* report) {
  RemoveFromList(report_items_, report);
  if (current_report_ == report) current_report_ = nullptr;
}

void TLumoProjectManager::ForgetItem(TLumoPage* page) {
  RemoveFromList(global_pages_, page);
  for (TLumoReport* r : report_items_) r->RemoveLoadedPage(page);
}

void TLumoProjectManager::ForgetItem(TLumoDataObject* object) {
  RemoveFromList(data_objects_, object);
}

void TLumoProjectManager::ReorderChild(TLumoComponent* child, int move) {
  auto reorder = [&](auto& list) {
    using Item =
        std::remove_pointer_t<typename std::remove_reference_t<decltype(list)>::value_type>;
    auto* item = dynamic_cast<Item*>(child);
    auto it = std::find(list.begin(), list.end(), item);
    if (!item || it == list.end()) return false;
    const int index = static_cast<int>(it - list.begin());
    const int last = static_cast<int>(list.size()) - 1;
    const int target = move == 1 ? 0 : move == 2 ? index - 1 : move == 3 ? index + 1 : last;
    if (target < 0 || target > last || target == index) return true;
    list.erase(it);
    list.insert(list.begin() + target, item);
    return true;
  };
  if (dynamic_cast<TLumoReport*>(child)) {
    reorder(report_items_);
  } else if (dynamic_cast<TLumoPage*>(child)) {
    reorder(global_pages_);
  } else if (dynamic_cast<TLumoDataObject*>(child)) {
    reorder(data_objects_);
  }
}

void TLumoProjectManager::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  TLumoProjectItem::ReplaceReferences(old_item, new_item);
  if (security_control_ && security_control_ == old_item) {
    security_control_ = dynamic_cast<TLumoDataObject*>(new_item);
  }
}

// ---- Loading ---------------------------------------------------------------------------------

void TLumoProjectManager::Clear() {
  DeactivateReport();
  forward_refs_.Clear();
  std::vector<TLumoReport*> reports;
  std::vector<TLumoPage*> pages;
  std::vector<TLumoDataObject*> objects;
  reports.swap(report_items_);
  pages.swap(global_pages_);
  objects.swap(data_objects_);
  for (TLumoReport* report : reports) delete report;
  for (TLumoPage* page : pages) delete page;
  for (TLumoDataObject* object : objects) delete object;
  forward_refs_.Clear();
}

void TLumoProjectManager::New() {
  const bool was_loading = loading_project_;
  loading_project_ = true;
  TryFinally(
      [&] {
        file_name_ = kDefaultFileName;
        from_file_ = false;
        NewReport();
        dirty_ = false;
        stream_backed_ = false;
      },
      [&] { loading_project_ = was_loading; });
}

void TLumoProjectManager::LoadFromFile() {
  const bool was_loading = loading_project_;
  loading_project_ = true;
  TryFinally(
      [&] {
        if (!file_name_.empty() && FileExists(file_name_)) {
          TFileStream stream(file_name_, fmOpenRead | fmShareDenyWrite);
          if (stream.Size() > 0) {
            from_file_ = false;
            LoadFromStream(stream);
            from_file_ = true;
            return;
          }
        }
        New();
      },
      [&] { loading_project_ = was_loading; });
}

void TLumoProjectManager::LoadFromStream(TStream& stream) {
  TStreamHelper helper(&stream);
  LoadFromHelper(helper);
}

void TLumoProjectManager::ReadItemEntry(TStreamHelper& helper) {
  const uint8_t kind = helper.GetByte();
  const std::string name = helper.GetText();
  TLumoProjectItem* item = nullptr;
  switch (kind) {
    case kItemDirectDataView:
    case kItemDataObject: {
      const TClassInfo& info =
          FindClass(kind == kItemDataObject ? helper.GetText() : std::string("TLumoDataView"));
      if (!info.InheritsFrom(TLumoDataObject::StaticClass()) || !info.CanCreate()) {
        throw EClassNotFound(FormatMessage("%s is not a data object class", info.Name()));
      }
      item = dynamic_cast<TLumoDataObject*>(info.Create(this));
      break;
    }
    case kItemGlobalPage: {
      item = new TLumoPage(this);
      break;
    }
    default: {
      item = new TLumoReport(this);
      break;
    }
  }
  item->SetParent(this);
  if (!name.empty()) item->SetName(name);
  TLumoReport* saved_current = current_report_;
  if (auto* report = dynamic_cast<TLumoReport*>(item)) current_report_ = report;
  try {
    helper.BeginReadBlock();
    TryFinally([&] { item->LoadFromHelper(helper); }, [&] { helper.EndReadBlock(); });
  } catch (...) {
    current_report_ = saved_current;
    throw;
  }
  current_report_ = saved_current;
  if (name.empty()) {
    // Whatever refers into the discarded item lets go of it first.
    std::vector<TLumoComponent*> parts;
    for (int i = 0; i < item->ComponentCount(); ++i) {
      if (auto* c = dynamic_cast<TLumoComponent*>(item->Components(i))) parts.push_back(c);
    }
    parts.push_back(item);
    for (TLumoComponent* part : parts) ReplaceReferences(part, nullptr);
    delete item;
  }
}

void TLumoProjectManager::LoadFromHelper(TStreamHelper& helper) {
  char signature[4];
  helper.GetBuffer(signature, 4);
  if (std::string(signature, 4) != file_signature_) {
    throw ELumoException(Translate("Invalid Project Format"));
  }
  version_ = helper.GetInt32();
  if (helper.GetByte() != 0) throw ELumoException(Translate("Invalid Project Header Code"));
  if (version_ > kVersionWithModules) module_manager_.ReadModules(helper);
  active_report_name_ = helper.GetText();
  {
    TLumoReader reader(helper, design_project_);
    reader.LoadProjectItem(*this);
  }
  do {
    ReadItemEntry(helper);
  } while (!helper.EndOfStream());

  ResolveForwardRefs();
  TLumoReport* active = nullptr;
  for (TLumoReport* report : report_items_) {
    report->ResolveLoadedPages();
    if (report->Name() == active_report_name_) active = report;
  }
  if (!active && !report_items_.empty()) active = report_items_.front();
  if (active) SetActiveReport(active);
  ResolveForwardRefs();
  AfterLoad();
  dirty_ = false;
  stream_backed_ = true;
}

// ---- Saving ----------------------------------------------------------------------------------

bool TLumoProjectManager::IsExported(const TLumoProjectItem* item) const {
  if (!export_items_) return true;
  return std::find(export_items_->begin(), export_items_->end(), item) != export_items_->end();
}

void TLumoProjectManager::WriteItem(TStreamHelper& helper, uint8_t kind, TLumoProjectItem& item) {
  helper.PutByte(kind);
  helper.PutText(item.Name());
  if (kind == kItemDataObject) helper.PutText(item.ClassName());
  helper.BeginWriteBlock();
  item.SaveToHelper(helper);
  helper.EndWriteBlock();
}

void TLumoProjectManager::SaveToHelper(TStreamHelper& helper) {
  helper.PutBuffer(file_signature_.data(), 4);
  version_ = kFileVersion;
  helper.PutInt32(kFileVersion);
  helper.PutByte(0);
  module_manager_.WriteModules(helper);
  helper.PutText(active_report_name_);
  {
    TLumoWriter writer(helper);
    writer.WriteComponent(*this, false);
  }
  for (TLumoDataObject* object : data_objects_) {
    if (IsExported(object)) WriteItem(helper, kItemDataObject, *object);
  }
  for (TLumoPage* page : global_pages_) {
    if (IsExported(page)) WriteItem(helper, kItemGlobalPage, *page);
  }
  for (TLumoReport* report : report_items_) {
    if (IsExported(report)) WriteItem(helper, kItemReport, *report);
  }
  if (!export_items_) {
    dirty_ = false;
    stream_backed_ = true;
  }
}

void TLumoProjectManager::SaveToStream(TStream& stream) {
  TStreamHelper helper(&stream);
  SaveToHelper(helper);
}

void TLumoProjectManager::SaveToFile(const std::string& file_name) {
  TMemoryStream bytes;
  SaveToStream(bytes);
  bytes.SaveToFile(file_name);
  file_name_ = file_name;
}

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup("", "", "LmProj",
                           {&TLumoReport::StaticClass(), &TLumoProjectManager::StaticClass()});
  });
  return true;
}();
}  // namespace

}  // namespace lumo
