// TLmProject: opening a project from its file or from the stored copy in form data,
// selecting and running a report, and the two form-data entries of the stored project.
#include "project/KwLumo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/Application.h"
#include "platform/Extended.h"
#include "project/LmClass.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

constexpr const char* kMissingProject = "The following reporting project does not exist:";
constexpr const char* kStoredIsOlder =
    "The report project stored in the executable is older than the disk file";
constexpr const char* kUseDiskFile = "Do you want to use the file on disk?";
constexpr const char* kNoActiveReport = "The report project has no report to run";
constexpr const char* kBadStoredProject = "The report project stored in the form data is damaged";

// Value types of the platform's form streaming used by the older stored-project entry.
enum : uint8_t {
  kValueInt8 = 2,
  kValueInt16 = 3,
  kValueInt32 = 4,
  kValueExtended = 5,
  kValueSingle = 15,
  kValueDate = 17,
  kValueDouble = 21,
};

int64_t ReadTaggedInteger(TStream& stream) {
  switch (stream.ReadValue<uint8_t>()) {
    case kValueInt8:
      return stream.ReadValue<int8_t>();
    case kValueInt16:
      return stream.ReadValue<int16_t>();
    case kValueInt32:
      return stream.ReadValue<int32_t>();
    default:
      throw EReadError(Translate(kBadStoredProject));
  }
}

double ReadTaggedFloat(TStream& stream) {
  switch (stream.ReadValue<uint8_t>()) {
    case kValueExtended: {
      TExtendedBytes bytes{};
      stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      return DecodeExtended(bytes);
    }
    case kValueDouble:
    case kValueDate:
      return stream.ReadValue<double>();
    case kValueSingle:
      return stream.ReadValue<float>();
    case kValueInt8:
      return stream.ReadValue<int8_t>();
    case kValueInt16:
      return stream.ReadValue<int16_t>();
    case kValueInt32:
      return stream.ReadValue<int32_t>();
    default:
      throw EReadError(Translate(kBadStoredProject));
  }
}

// Reads n bytes of project file; a size the entry cannot hold is refused.
std::unique_ptr<TMemoryStream> ReadImage(TStream& stream, int64_t size) {
  if (size < 0 || size > stream.Size() - stream.Position()) {
    throw EReadError(Translate(kBadStoredProject));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadBuffer(bytes.data(), size);
  return std::make_unique<TMemoryStream>(std::move(bytes));
}

bool FirstProjectComponent() {
  static bool done = false;
  if (done) return false;
  done = true;
  return true;
}

}  // namespace

LUMO_DEFINE_CLASS(TLmProject, TKWBaseComponent, [](auto& c) {
  c.Prop("DLLFile", &TLmProject::DLLFile, &TLmProject::SetDLLFile);
  c.Prop("Engine", &TLmProject::Engine, &TLmProject::SetEngine);
  c.Prop("LoadDesigner", &TLmProject::LoadDesigner, &TLmProject::SetLoadDesigner).Default(false);
  c.Prop("ProjectFile", &TLmProject::ProjectFile, &TLmProject::SetProjectFile);
  c.Prop("StoreLUM", &TLmProject::StoreLUM, &TLmProject::SetStoreLUM);
})

TLmProject::TLmProject(TComponent* owner)
    : TKWBaseComponent(owner), root_(std::make_unique<TLumoContainerControl>(nullptr)) {
  // The process's first project component registers the component classes (no data
  // system or data-link registry is part of this program).
  if (FirstProjectComponent()) EnsureLumoClassesRegistered();
  manager_ = new TLumoProjectManager(root_.get());
  manager_->SetName("LumoProject");
}

TLmProject::~TLmProject() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A failing close handler must not stop the component from going away.
  }
  if (OnDestroy) OnDestroy(this);
  SetEngine(nullptr);
  stored_.reset();
  root_.reset();  // frees the project manager
}

// ---- Settings ------------------------------------------------------------------------------

void TLmProject::SetProjectFile(const std::string& value) {
  if (value.empty() || value.find('.') != std::string::npos) {
    project_file_ = value;
  } else {
    project_file_ = value + ".lum";
  }
}

void TLmProject::SetEngine(TKWBaseComponent* engine) {
  if (engine == engine_) return;
  if (engine_) engine_->RemoveFreeNotification(this);
  engine_ = engine;
  if (engine_) engine_->FreeNotification(this);
}

void TLmProject::Notification(TComponent* component, TOperation operation) {
  TKWBaseComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == engine_) engine_ = nullptr;
}

void TLmProject::Loaded() {
  TKWBaseComponent::Loaded();
  if (OnCreate) OnCreate(this);
}

// ---- Opening and closing -------------------------------------------------------------------

TLumoProjectManager* TLmProject::ProjectManager() const {
  TLumoReport* report = manager_->CurrentReport();
  if (report && report->RunProject()) return report->RunProject();
  return manager_;
}

void TLmProject::Open() {
  if (active_) return;
  if (OnBeforeOpen) OnBeforeOpen(this);
  const std::string full_path = project_file_.empty() ? std::string() : FullPath(project_file_);
  try {
    if (UseDiskFile(full_path)) {
      LoadDiskFile(full_path);
    } else {
      LoadStoredProject();
    }
  } catch (...) {
    // A half-read project must not be mixed into the next attempt.
    manager_->Clear();
    throw;
  }
  active_ = true;
  if (OnAfterOpen) OnAfterOpen(this);
}

bool TLmProject::UseDiskFile(const std::string& full_path) const {
  if (!stored_) return true;
  const TDateTime disk_date = full_path.empty() ? 0 : FileDate(full_path);
  if (disk_date <= stored_timestamp_) return false;
  const std::string question =
      Translate(kStoredIsOlder) + "\r\"" + full_path + "\"\r" + Translate(kUseDiskFile);
  return Application().MessageDlg(question, TMsgDlgType::mtWarning, mbYes | mbNo, mrYes) == mrYes;
}

void TLmProject::LoadDiskFile(const std::string& full_path) {
  if (project_file_.empty() || !FileExists(full_path)) {
    throw ELumoException(Translate(kMissingProject) + "\r\"" + full_path + "\"");
  }
  manager_->Clear();
  manager_->SetFileName(full_path);
  manager_->LoadFromFile();
}

void TLmProject::LoadStoredProject() {
  manager_->Clear();
  stored_->SetPosition(0);
  manager_->LoadFromStream(*stored_);
}

void TLmProject::Close() {
  if (!active_) return;
  if (OnBeforeClose) OnBeforeClose(this);
  manager_->Clear();
  active_ = false;
  if (OnAfterClose) OnAfterClose(this);
}

// ---- Reports -------------------------------------------------------------------------------

bool TLmProject::SelectReport(const std::string& report_name, bool full_name) {
  Open();
  TLumoProjectManager* project = ProjectManager();
  TLumoReport* report = project->FindReport(report_name, full_name);
  if (!report) return false;
  project->SetActiveReport(report);
  return true;
}

void TLmProject::Execute() {
  Open();
  TLumoReport* report = ProjectManager()->CurrentReport();
  if (!report) throw ELumoException(Translate(kNoActiveReport));
  report->Show();
  try {
    report->Execute(engine_);
  } catch (...) {
    report->Hide();
    throw;
  }
  report->Hide();
}

TComponent* TLmProject::FindLumoComponent(std::string_view name) const {
  return ProjectManager()->FindLumoComponent(name, nullptr);
}

// ---- The stored project --------------------------------------------------------------------

void TLmProject::SetStoredProject(const std::vector<uint8_t>& image, TDateTime timestamp) {
  stored_ = std::make_unique<TMemoryStream>(image);
  stored_timestamp_ = timestamp;
}

void TLmProject::ClearStoredProject() {
  stored_.reset();
  stored_timestamp_ = 0;
}

void TLmProject::DefineProperties(TFiler& filer) {
  TKWBaseComponent::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "LumoBlob", [this](TStream& s) { ReadOldStoredProject(s); }, [](TStream&) {}, false);
  filer.DefineBinaryProperty(
      "LumoBlobNew", [this](TStream& s) { ReadStoredProject(s); },
      [this](TStream& s) { WriteStoredProject(s); }, HasStoredProject());
}

void TLmProject::ReadStoredProject(TStream& stream) {
  if (stored_) stored_->Clear();
  const int64_t size = stream.ReadValue<int32_t>();
  const double timestamp = stream.ReadValue<double>();
  stored_ = ReadImage(stream, size);
  stored_timestamp_ = timestamp;
}

void TLmProject::WriteStoredProject(TStream& stream) const {
  if (!stored_) return;
  stream.WriteValue<int32_t>(static_cast<int32_t>(stored_->Size()));
  stream.WriteValue<double>(stored_timestamp_);
  stream.WriteBuffer(stored_->Memory(), stored_->Size());
}

void TLmProject::ReadOldStoredProject(TStream& stream) {
  const int64_t size = ReadTaggedInteger(stream);
  const double timestamp = ReadTaggedFloat(stream);
  stored_ = ReadImage(stream, size);
  stored_timestamp_ = timestamp;
}

// ---- Files ---------------------------------------------------------------------------------

TDateTime TLmProject::FileDate(const std::string& file_name) {
  struct stat info {};
  if (stat(file_name.c_str(), &info) != 0) return 0;
  tm local{};
  const time_t seconds = info.st_mtime;
  localtime_r(&seconds, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0);
}

std::string TLmProject::FullPath(const std::string& file_name) {
  if (file_name.empty() || file_name[0] == '/') return file_name;
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return file_name;
  std::string folder = buffer;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + file_name;
}

}  // namespace lumo
