// The project level of a report design and its file: project items (TLumoProjectItem),
// data objects, pages with their paper settings, reports and the project manager, the
// module manager, and the writer and reader of the binary project format (TLumoWriter,
// TLumoReader) with their pending references.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/StrUtils.h"
#include "project/LmClass.h"
#include "project/LmUtil.h"

namespace lumo {

class TLumoReader;
class TLumoWriter;

// ---- Project items ---------------------------------------------------------------------------

class TLumoProjectItem : public TLumoContainerComponent {
  LUMO_CLASS(TLumoProjectItem)
 public:
  explicit TLumoProjectItem(TComponent* owner);
  ~TLumoProjectItem() override;

  void SetName(const std::string& name) override;
  void DefineProperties(TFiler& filer) override;
  void AfterLoad() override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;

  const TLumoMemoString& Description() const { return description_; }
  void SetDescription(const TLumoMemoString& v) { description_ = v; }
  const std::string& FullName() const { return full_name_; }
  void SetFullName(const std::string& v) { full_name_ = v; }
  TStringList* Parameters() const { return parameters_.get(); }
  // Copies the lines, turning every "<" and ">" into "_".
  void SetParameters(TStringList* lines);
  TStringList* PIVars() const { return pi_vars_.get(); }
  void SetPIVars(TStringList* lines);
  TLumoModule* Module() const { return module_.get(); }
  void SetModule(std::unique_ptr<TLumoModule> module) { module_ = std::move(module); }
  bool CompileNeeded() const { return compile_needed_; }
  // Why the stored script module could not be read ("" when it was, or there is none).
  const std::string& ModuleFault() const { return module_fault_; }
  void SetCompileNeeded(bool value);
  bool NeededForRun() const { return needed_for_run_; }
  void SetNeededForRun(bool value) { needed_for_run_ = value; }
  bool Active() const { return active_; }
  void SetActive(bool value);

  virtual void SaveToHelper(TStreamHelper& helper);
  virtual void LoadFromHelper(TStreamHelper& helper);
  virtual void Activate();
  virtual void Deactivate();
  virtual void NotifyExecute();

 private:
  void ReadModule(TStream& stream);
  void WriteModule(TStream& stream);

  TLumoMemoString description_;
  std::string full_name_;
  std::unique_ptr<TStringList> parameters_;
  std::unique_ptr<TStringList> pi_vars_;
  std::unique_ptr<TLumoModule> module_;
  bool compile_needed_ = false;
  bool module_unreadable_ = false;  // the stored module could not be built
  std::string module_fault_;        // and why
  bool needed_for_run_ = false;
  bool active_ = false;
};

// Marks the classes kept in the project manager's data object list.
class TLumoDataObject : public TLumoProjectItem {
  LUMO_CLASS(TLumoDataObject)
 public:
  using TLumoProjectItem::TLumoProjectItem;
  ~TLumoDataObject() override;
};

// ---- Pages -----------------------------------------------------------------------------------

using TLumoPaperSize = int32_t;
inline constexpr TLumoPaperSize kPaperDefault = -1;
inline constexpr TLumoPaperSize kPaperCustom = 256;

struct TLumoPaperInfo {
  TLumoPaperSize Code;
  const char* Name;
  double Width;
  double Height;
};
// The paper table: the default and custom rows carry no size.
extern const std::vector<TLumoPaperInfo> kLumoPaperTable;
const TLumoPaperInfo* FindPaper(TLumoPaperSize code);

class TLumoPage : public TLumoProjectItem {
  LUMO_CLASS(TLumoPage)
 public:
  explicit TLumoPage(TComponent* owner);
  ~TLumoPage() override;

  bool Global() const { return global_; }
  TLumoPaperSize PaperSize() const { return paper_size_; }
  void SetPaperSize(TLumoPaperSize value);
  double PageWidth() const { return page_width_; }
  void SetPageWidth(double value);
  double PageHeight() const { return page_height_; }
  void SetPageHeight(double value);
  TGotoMode GotoMode() const { return goto_mode_; }
  void SetGotoMode(TGotoMode value) { goto_mode_ = value; }
  TLumoPage* GotoPage() const { return goto_page_; }
  void SetGotoPage(TLumoPage* value) { goto_page_ = value; }
  double GridSpacing() const { return grid_spacing_; }
  void SetGridSpacing(double value);
  int32_t GridLines() const { return grid_lines_; }
  void SetGridLines(int32_t value);
  TOrientation Orientation() const { return orientation_; }
  void SetOrientation(TOrientation value);
  TLumoBin Bin() const { return bin_; }
  void SetBin(TLumoBin value) { bin_ = value; }
  const std::string& BinCustom() const { return bin_custom_; }
  void SetBinCustom(const std::string& value) { bin_custom_ = value; }
  bool WasteFit() const { return waste_fit_; }
  void SetWasteFit(bool value) { waste_fit_ = value; }
  bool IsPageSizeStored() const {
    return paper_size_ == kPaperCustom || paper_size_ == kPaperDefault;
  }

  // Takes the canvas's page size (restoring and re-saving the designed geometry).
  void FitToCanvas(double height, double width);
  void PrintAll(TBaseReport* report) override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;
  void LoadFromHelper(TStreamHelper& helper) override;
  void NotifyExecute() override;

 protected:
  // Only to another page: the name moves over, Tag and the page size are copied.
  void AssignTo(TPersistent* dest) const override;

 private:
  void TellControls(double old_height, double old_width);
  void ApplyWasteFit(TBaseReport& report);

  bool global_ = false;
  TLumoPaperSize paper_size_ = kPaperDefault;
  double page_width_ = 8.5;
  double page_height_ = 11.0;
  TGotoMode goto_mode_ = TGotoMode::gmGotoDone;
  TLumoPage* goto_page_ = nullptr;
  double grid_spacing_ = 0.1;
  int32_t grid_lines_ = 5;
  TOrientation orientation_ = TOrientation::poDefault;
  TLumoBin bin_ = -1;
  std::string bin_custom_;
  bool waste_fit_ = false;
};

// ---- Reports ---------------------------------------------------------------------------------

class TLumoReport : public TLumoProjectItem {
  LUMO_CLASS(TLumoReport)
 public:
  explicit TLumoReport(TComponent* owner);
  ~TLumoReport() override;

  const std::string& Category() const { return category_; }
  void SetCategory(const std::string& v) { category_ = v; }
  const std::string& ActivePageName() const { return active_page_name_; }
  void SetActivePageName(const std::string& v) { active_page_name_ = v; }
  TLumoPage* FirstPage() const { return first_page_; }
  void SetFirstPage(TLumoPage* v) { first_page_ = v; }
  int32_t Copies() const { return copies_; }
  void SetCopies(int32_t v) { copies_ = v; }
  TLumoComponentList* PageList() const { return page_list_.get(); }
  // Copies the elements; an empty or nil list frees PageList.
  void SetPageList(TLumoComponentList* list);
  bool AlwaysGenerate() const { return always_generate_; }
  void SetAlwaysGenerate(bool v) { always_generate_ = v; }
  TLumoPrinterCollate Collate() const { return collate_; }
  void SetCollate(TLumoPrinterCollate v) { collate_ = v; }
  TLumoPrinterDuplex Duplex() const { return duplex_; }
  void SetDuplex(TLumoPrinterDuplex v) { duplex_ = v; }
  const std::string& Printer() const { return printer_; }
  void SetPrinter(const std::string& v) { printer_ = v; }
  TLumoPrinterResolution Resolution() const { return resolution_; }
  void SetResolution(TLumoPrinterResolution v) { resolution_ = v; }
  int32_t MaxPages() const { return max_pages_; }
  void SetMaxPages(int32_t v) { max_pages_ = v; }
  TLumoDataObject* SecurityControl() const { return security_control_; }
  void SetSecurityControl(TLumoDataObject* v) { security_control_ = v; }
  TLumoProjectManager* RunProject() const { return run_project_; }

  // Running a report (LmProj_run.cpp) ------------------------------------------------------
  // Sheets a report without MaxPages may print before the run is stopped as a runaway (a
  // page that never finishes); no real report comes near it.
  static constexpr int kRunawaySheetLimit = 100000;
  // Runs the report from a private copy of the project: on a report system (TLmSystem), on
  // a report canvas (TBaseReport), or, for nullptr, on a temporary report system.
  void Execute(TKWBaseComponent* engine);
  // The handlers installed on the engine while the copy runs.
  void PrintPages(TBaseReport* canvas);
  void SetupCanvas(TBaseReport* canvas);
  void FinishCanvas(TBaseReport* canvas);

  const std::vector<TLumoPage*>& LoadedPages() const { return loaded_pages_; }
  TLumoPage* NewPage();
  void AddLoadedPage(TLumoPage* page);
  void RemoveLoadedPage(TLumoPage* page);
  void ResolveLoadedPages();
  // The report's own pages, in child order.
  std::vector<TLumoPage*> OwnPages() const;

  void Activate() override;
  void Deactivate() override;
  void SaveToHelper(TStreamHelper& helper) override;
  void LoadFromHelper(TStreamHelper& helper) override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;

 private:
  std::string category_;
  std::string active_page_name_;
  std::vector<TLumoPage*> loaded_pages_;
  std::vector<std::string> loaded_page_names_;
  TLumoPage* first_page_ = nullptr;
  int32_t copies_ = 0;
  std::unique_ptr<TLumoComponentList> page_list_;
  bool always_generate_ = false;
  TLumoPrinterCollate collate_ = TLumoPrinterCollate::pcDefault;
  TLumoPrinterDuplex duplex_ = TLumoPrinterDuplex::pdDefault;
  std::string printer_;
  TLumoPrinterResolution resolution_ = TLumoPrinterResolution::prDefault;
  int32_t max_pages_ = 0;
  TLumoDataObject* security_control_ = nullptr;
  TLumoProjectManager* run_project_ = nullptr;
};

// ---- Pending references ----------------------------------------------------------------------

// A reference read before its target: the property of Instance (or, for a component-list
// element, position Index of the list that property holds) to be filled once a component
// with the qualified name Key is known. Holder is the component being read.
struct TLumoForwardRef {
  std::string Key;
  TObject* Instance = nullptr;
  const TPropInfo* PropInfo = nullptr;
  int Index = -1;  // >= 0 for a list element
  TComponent* Holder = nullptr;
};

// Kept in the order they were added and found by key, so that naming a component costs the
// same however many references wait.
class TLumoForwardRefs {
 public:
  void Add(TLumoForwardRef ref);
  int Count() const { return live_; }
  bool Empty() const { return live_ == 0; }
  // Fills and removes every reference whose key equals key (case-insensitive).
  void Fill(const std::string& key, TComponent* target);
  // Drops the references of a component that goes away.
  void DropHolder(const TComponent* holder);
  // Looks every reference up once more and then drops all of them.
  void ResolveAll(const std::function<TComponent*(const TLumoForwardRef&)>& lookup);
  void Clear();

  static void Apply(const TLumoForwardRef& ref, TComponent* target);

 private:
  struct TSlot {
    TLumoForwardRef Ref;
    bool Live = true;
  };
  // Drops the slots of filled and dropped references once they are the majority.
  void CompactIfSparse();

  std::vector<TSlot> slots_;
  // Positions in slots_ of the references waiting for each key; may list dead slots.
  std::unordered_map<std::string, std::vector<size_t>, CaseInsensitiveHash, CaseInsensitiveEqual>
      by_key_;
  int live_ = 0;
};

// ---- Module manager --------------------------------------------------------------------------

class TLumoModuleManager {
 public:
  explicit TLumoModuleManager(TLumoProjectManager* project) : project_(project) {}

  int Count() const { return static_cast<int>(modules_.size()); }
  TLumoModule* Modules(int index) const { return modules_.at(static_cast<size_t>(index)).get(); }
  int ModuleIndex(std::string_view name) const;
  TLumoModule* FindModule(std::string_view name) const;
  int LoadModule(const std::string& name);
  TLumoModule* GetModule(const std::string& name);
  // Adds a module or replaces the one with the same ModuleId.
  void AddOrReplace(std::unique_ptr<TLumoModule> module);
  void Clear() { modules_.clear(); }

  void ReadModules(TStreamHelper& helper);
  void WriteModules(TStreamHelper& helper);

  // The module file of a name: NAME.lmc (extension in any case) in the module folder, or
  // "" when there is no such file. A name that is not letters, digits and "_" names none.
  std::string ModuleFileName(const std::string& name) const;
  // The folder of module files: the one the user named, else the project file's folder;
  // "" when the project has no file.
  std::string ModuleFolder() const;
  // The folder the user names for module files (the command line's --modules).
  static void SetUserModuleFolder(const std::string& folder);
  static bool IsValidModuleName(std::string_view name);

 private:
  TLumoProjectManager* project_;
  std::vector<std::unique_ptr<TLumoModule>> modules_;
};

// ---- Project manager -------------------------------------------------------------------------

class TLumoProjectManager : public TLumoProjectItem {
  LUMO_CLASS(TLumoProjectManager)
 public:
  static constexpr int32_t kFileVersion = 40005;
  static constexpr const char* kDefaultFileName = "Docket1.lum";

  explicit TLumoProjectManager(TComponent* owner);
  ~TLumoProjectManager() override;

  void DefineProperties(TFiler& filer) override;

  // ---- Loading and saving ----------------------------------------------------------------
  void LoadFromFile();
  void LoadFromStream(TStream& stream);
  void New();
  void Clear();
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& file_name);
  void SaveToHelper(TStreamHelper& helper) override;
  void LoadFromHelper(TStreamHelper& helper) override;

  // ---- Items -----------------------------------------------------------------------------
  const std::vector<TLumoReport*>& ReportItems() const { return report_items_; }
  const std::vector<TLumoPage*>& GlobalPages() const { return global_pages_; }
  const std::vector<TLumoDataObject*>& DataObjects() const { return data_objects_; }
  TLumoReport* CurrentReport() const { return current_report_; }
  TLumoReport* NewReport();
  std::string MakeUniqueName(const std::string& base, const TComponent* owner) const;
  TLumoReport* FindReport(std::string_view name, bool by_full_name) const;
  void SetActiveReport(TLumoReport* report);
  void DeactivateReport();
  TComponent* FindLumoComponent(std::string_view name, const TComponent* context) const;
  void ReorderChild(TLumoComponent* child, int move) override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;
  // A report, global page or data object parented to the manager joins its list, and
  // leaves it again with the parent.
  void AddChild(TLumoComponent* child) override;
  void RemoveChild(TLumoComponent* child) override;
  // Called by the items' destructors, while their class is still known.
  void ForgetItem(TLumoReport* report);
  void ForgetItem(TLumoPage* page);
  void ForgetItem(TLumoDataObject* object);
  // Saving writes only these items when set (not owned).
  void SetExportItems(const std::vector<TLumoProjectItem*>* items) { export_items_ = items; }

  // ---- Settings --------------------------------------------------------------------------
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& v) { file_name_ = v; }
  bool StreamBacked() const { return stream_backed_; }
  bool Dirty() const { return dirty_; }
  void MarkDirty();
  int32_t Version() const { return version_; }
  TStringList* Categories() const { return categories_.get(); }
  void SetCategories(TStringList* v) { categories_->Assign(v ? v : &empty_strings_); }
  TStringList& Params() { return params_; }
  std::string GetParam(std::string_view name) const { return params_.Values(name); }
  void SetParam(std::string_view name, const std::string& value) { params_.SetValues(name, value); }
  // Whether the Params lines are stored in the file.
  bool StoreParams() const { return store_params_; }
  void SetStoreParams(bool v) { store_params_ = v; }
  TPrintUnits Units() const { return units_; }
  void SetUnits(TPrintUnits value);
  double UnitsFactor() const { return units_factor_; }
  void SetUnitsFactor(double value);
  TLumoDataObject* SecurityControl() const { return security_control_; }
  void SetSecurityControl(TLumoDataObject* v) { security_control_ = v; }
  const std::string& AdminPassword() const { return admin_password_; }
  void SetAdminPassword(const std::string& v) { admin_password_ = v; }
  bool Printing() const { return printing_; }
  void SetPrinting(bool v) { printing_ = v; }
  TBaseReport* OutputCanvas() const { return output_canvas_; }
  void SetOutputCanvas(TBaseReport* v) { output_canvas_ = v; }
  TLumoModuleManager& ModuleManager() { return module_manager_; }
  TLumoProjectManager* DesignProject() const { return design_project_; }
  void SetDesignProject(TLumoProjectManager* v) { design_project_ = v; }
  bool IsRunCopy() const { return is_run_copy_; }
  void SetIsRunCopy(bool v) { is_run_copy_ = v; }
  const std::string& FileSignature() const { return file_signature_; }
  const std::string& ActiveReportName() const { return active_report_name_; }
  bool IsLoading() const { return loading_project_; }

  // ---- Pending references ----------------------------------------------------------------
  TLumoForwardRefs& ForwardRefs() { return forward_refs_; }
  void DropForwardRefsOf(const TComponent* holder) { forward_refs_.DropHolder(holder); }
  void ResolveForwardRefs();

 private:
  void ReadParams(TStream& stream);
  void WriteParams(TStream& stream) const;
  void ReadItemEntry(TStreamHelper& helper);
  void WriteItem(TStreamHelper& helper, uint8_t kind, TLumoProjectItem& item);
  bool IsExported(const TLumoProjectItem* item) const;
  template <class T>
  void RemoveFromList(std::vector<T*>& list, T* item);

  TLumoForwardRefs forward_refs_;
  std::vector<TLumoReport*> report_items_;
  std::vector<TLumoPage*> global_pages_;
  std::vector<TLumoDataObject*> data_objects_;
  TLumoReport* current_report_ = nullptr;
  std::string file_name_;
  bool stream_backed_ = false;
  bool from_file_ = false;  // loaded from the file FileName
  bool dirty_ = false;
  const std::vector<TLumoProjectItem*>* export_items_ = nullptr;
  int32_t version_ = kFileVersion;
  std::unique_ptr<TStringList> categories_;
  TStringList empty_strings_;
  TStringList params_;
  bool store_params_ = false;
  TPrintUnits units_ = TPrintUnits::unInch;
  double units_factor_ = 1.0;
  TLumoDataObject* security_control_ = nullptr;
  std::string admin_password_;
  bool printing_ = false;
  TBaseReport* output_canvas_ = nullptr;
  TLumoModuleManager module_manager_;
  TLumoProjectManager* design_project_ = nullptr;
  bool is_run_copy_ = false;
  std::string file_signature_;
  std::string active_report_name_;
  bool loading_project_ = false;
};

// ---- Writer and reader -----------------------------------------------------------------------

// A property read or written under a name the class handles itself.
struct TPropertyOverride {
  std::string Name;
  std::function<void(TLumoReader&)> Read;
  std::function<void(TLumoWriter&)> Write;
};

class TLumoFiler : public TFiler {
 public:
  explicit TLumoFiler(TStreamHelper& helper) : helper_(helper) {}

  TStreamHelper& Helper() { return helper_; }
  TComponent* RootOwner() const { return root_owner_; }

  // Called from DefineOverrides: a reader keeps overrides with a read routine, a writer
  // those with a write routine.
  virtual void AddOverride(const std::string& name, std::function<void(TLumoWriter&)> write,
                           std::function<void(TLumoReader&)> read) = 0;
  const TPropertyOverride* FindOverride(std::string_view name) const;

  // Properties through the platform's value reader and writer are not used by the project
  // format; classes store their defined data with DefineBinaryProperty.
  void DefineProperty(const std::string&, std::function<void(TReader&)>,
                      std::function<void(TWriter&)>, bool) override {}

 protected:
  TStreamHelper& helper_;
  std::vector<TPropertyOverride> overrides_;
  TComponent* root_owner_ = nullptr;
};

class TLumoWriter : public TLumoFiler {
 public:
  using TLumoFiler::TLumoFiler;

  void AddOverride(const std::string& name, std::function<void(TLumoWriter&)> write,
                   std::function<void(TLumoReader&)> read) override;
  void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                            std::function<void(TStream&)> write, bool has_data) override;

  void WriteComponent(TLumoComponent& component, bool with_children);
  void WritePropertyList(TObject& object);
  void WriteProperty(TObject& object, const TPropInfo& prop);

  void WriteIdent(const std::string& value);
  void WriteInteger(int64_t value);
  void WriteChar(char value);
  void WriteFloat(double value);
  void WriteString(const std::string& value);
  // The stored name of a reference: owner prefix unless the owner is the root owner or
  // the project manager, "*" for classes shared with the master project.
  std::string ReferenceName(const TComponent& component) const;

 private:
  void WriteObjectValue(const std::string& name, const TPropInfo& prop, TObject* value);
  int depth_ = 0;
};

class TLumoReader : public TLumoFiler {
 public:
  // Nesting of objects and records beyond this is refused as a damaged file.
  static constexpr int kMaxDepth = 200;

  TLumoReader(TStreamHelper& helper, TLumoProjectManager* master = nullptr);

  void AddOverride(const std::string& name, std::function<void(TLumoWriter&)> write,
                   std::function<void(TLumoReader&)> read) override;
  void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                            std::function<void(TStream&)> write, bool has_data) override;

  TLumoComponent* ReadComponent(TComponent* owner, TLumoComponent* parent);
  void LoadProjectItem(TLumoProjectItem& item);
  void ReadPropertyList(TObject* object);
  void ReadProperty(TObject* object, const TPropInfo* prop);

  int32_t ReadInt32() { return helper_.GetInt32(); }
  char ReadChar() { return static_cast<char>(helper_.GetByte()); }
  double ReadFloat() { return helper_.GetExtended(); }
  std::string ReadString() { return helper_.GetText(); }
  bool IsAbsorbing() const { return absorb_ > 0; }
  TLumoComponent* CurrentComponent() const { return current_; }
  TLumoComponent* CurrentParent() const { return parent_; }
  TLumoProjectManager* MasterProject() const { return master_; }

  // The component named by a stored reference, or nullptr.
  TComponent* ResolveReference(const std::string& name) const;

 private:
  struct DepthGuard;
  int64_t ReadOrdinalValue(uint8_t tag);
  void ReadObjectValue(TObject* object, const TPropInfo* prop, uint8_t tag, bool apply);
  void ReadComponentListValue(TObject* object, const TPropInfo* prop, bool apply);
  void ReadPersistentListValue(TObject* object, const TPropInfo* prop, bool apply);
  void ReadNestedObject(TObject* object, const TPropInfo* prop, bool apply);
  void AddPending(const std::string& name, TObject* instance, const TPropInfo* prop, int index);
  void FillPending(const TComponent& named);
  TLumoForwardRefs& Pending();
  bool SkipUnknownDefinedProperty(const std::string& name);
  void ReadRecordBody(TComponent* owner, TLumoComponent* object);

  TLumoProjectManager* master_;
  std::string property_name_;
  bool defining_ = false;
  bool consumed_ = false;
  int absorb_ = 0;
  int depth_ = 0;
  TLumoComponent* parent_ = nullptr;
  TLumoComponent* current_ = nullptr;
  TComponent* holder_ = nullptr;
  TLumoForwardRefs local_refs_;
};

// Qualified name of a component: its owner's name, a dot and its name.
std::string QualifiedName(const TComponent& component);

// Running a report (LmProj_run.cpp) --------------------------------------------------------
class TLmSystem;
// Whether a report run is in progress in this process.
bool LumoExecuting();
// Applied to the temporary report system of a run without engine after its built-in
// defaults are set: the process-wide defaults an application or designer may change.
extern std::function<void(TLmSystem&)> SetupTemporarySystem;

}  // namespace lumo
