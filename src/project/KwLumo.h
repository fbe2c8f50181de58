// TLmProject: the component through which an application uses a report project. It names
// the project file, loads the project (from that file, or from a copy of the project kept
// in the application's form data), selects a report, reaches the project's components
// and runs the active report through an engine (normally a report system).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "canvas/KwDefine.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"

namespace lumo {

class TLumoContainerControl;
class TLumoProjectManager;

class TLmProject : public TKWBaseComponent {
  LUMO_CLASS(TLmProject)
 public:
  explicit TLmProject(TComponent* owner);
  ~TLmProject() override;

  // ---- Published ----
  // Designer settings: stored, without effect at run time.
  const std::string& DLLFile() const { return dll_file_; }
  void SetDLLFile(const std::string& value) { dll_file_ = value; }
  bool LoadDesigner() const { return load_designer_; }
  void SetLoadDesigner(bool value) { load_designer_ = value; }
  bool StoreLUM() const { return store_lum_; }
  void SetStoreLUM(bool value) { store_lum_ = value; }
  // The engine Execute runs the report with; not owned, cleared when it is freed.
  TKWBaseComponent* Engine() const { return engine_; }
  void SetEngine(TKWBaseComponent* engine);
  // A name without a point gets ".lum"; an empty name or one holding a point (anywhere in
  // the path) is kept as it is.
  const std::string& ProjectFile() const { return project_file_; }
  void SetProjectFile(const std::string& value);

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnDesignerSave;
  TNotifyEvent OnDesignerSaveAs;
  TNotifyEvent OnDesignerShow;
  TNotifyEvent OnBeforeOpen;
  TNotifyEvent OnAfterOpen;
  TNotifyEvent OnBeforeClose;
  TNotifyEvent OnAfterClose;

  // ---- Run-time ----
  bool Active() const { return active_; }
  // The project manager that executes now: the run copy's while the active report runs,
  // otherwise the component's own.
  TLumoProjectManager* ProjectManager() const;
  // Loads the project unless it is loaded already.
  void Open();
  void Close();
  // Opens the project and makes the named report active; false when none has that name.
  bool SelectReport(const std::string& report_name, bool full_name);
  // Opens the project and runs the active report with Engine.
  void Execute();
  // A component by dotted name ("Report1.Page1"), through ProjectManager.
  TComponent* FindLumoComponent(std::string_view name) const;

  // ---- The stored project (a whole project file image kept in form data) ----
  bool HasStoredProject() const { return static_cast<bool>(stored_); }
  TMemoryStream* StoredProject() const { return stored_.get(); }
  TDateTime StoredTimestamp() const { return stored_timestamp_; }
  void SetStoredProject(const std::vector<uint8_t>& image, TDateTime timestamp);
  void ClearStoredProject();
  // "LumoBlobNew" (written whenever a stored project exists) and the older "LumoBlob"
  // (read only), both as raw-bytes entries of the form data.
  void DefineProperties(TFiler& filer) override;
  // "LumoBlobNew": int32 size n, 8-byte IEEE double timestamp, n bytes of project file.
  void ReadStoredProject(TStream& stream);
  void WriteStoredProject(TStream& stream) const;
  // "LumoBlob": the platform's value encoding of an integer n and a floating-point
  // timestamp, then n bytes of project file.
  void ReadOldStoredProject(TStream& stream);

  // The file date of a file as a local date-time value; 0 when it does not exist.
  static TDateTime FileDate(const std::string& file_name);
  // The absolute form of a file name (relative names are taken from the current folder).
  static std::string FullPath(const std::string& file_name);

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void Loaded() override;

 private:
  bool UseDiskFile(const std::string& full_path) const;
  void LoadDiskFile(const std::string& full_path);
  void LoadStoredProject();

  std::string dll_file_;
  bool load_designer_ = false;
  bool store_lum_ = false;
  TKWBaseComponent* engine_ = nullptr;
  std::string project_file_;

  std::unique_ptr<TLumoContainerControl> root_;
  TLumoProjectManager* manager_ = nullptr;  // owned by root_
  bool active_ = false;
  std::unique_ptr<TMemoryStream> stored_;
  TDateTime stored_timestamp_ = 0;
};

}  // namespace lumo
