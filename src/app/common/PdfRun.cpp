// One run from a project file to a PDF file: the project component, a report system on the
// file destination and the PDF renderer, with an optional picture for the bitmap
// components of one page.
#include "app/common/PdfRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <optional>

#include "app/common/PdfPages.h"
#include "components/LmCsStd.h"
#include "data/KwCon.h"
#include "data/KwConServe.h"
#include "data/LmDataBinding.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "project/KwLumo.h"
#include "project/LmProj.h"
#include "script/LcModule.h"
#include "script/LcRunner.h"
#include "system/KwSystem.h"

namespace lumo::app {
namespace {

// The report system of the run in progress, for CancelRun.
TLmSystem* running_system = nullptr;

struct TRunningScope {
  explicit TRunningScope(TLmSystem* system) { running_system = system; }
  ~TRunningScope() { running_system = nullptr; }
  TRunningScope(const TRunningScope&) = delete;
  TRunningScope& operator=(const TRunningScope&) = delete;
};

void ConfigureRenderer(TLmRenderPDF& render, const PdfRunOptions& options) {
  render.SetImageQuality(options.image_quality);
  render.SetEmbedFonts(options.embed_fonts);
  render.SetBufferDocument(!options.stream);
  if (options.compress) {
    render.SetUseCompression(true);
    render.OnCompress = FlateCompress;
  }
  if (!options.pages.empty()) render.SetSelection(options.pages);
  TKWPDFDocInfo& info = render.DocInfo();
  if (!options.title.empty()) info.SetTitle(options.title);
  if (!options.author.empty()) info.SetAuthor(options.author);
  if (!options.subject.empty()) info.SetSubject(options.subject);
  if (!options.keywords.empty()) info.SetKeyWords(options.keywords);
  if (!options.creator.empty()) info.SetCreator(options.creator);
}

void SelectReport(TLmProject& project, const PdfRunOptions& options) {
  if (options.report_name.empty()) {
    project.Open();
    return;
  }
  if (!project.SelectReport(options.report_name, false)) {
    throw Exception(FormatMessage("The report project has no report \"%s\"", options.report_name) +
                    " (" + options.project_file + ")");
  }
}

// A folder is not a project; an empty file would open as a new, blank project and give a
// blank document: for a run that is a damaged or unfinished file, not a report.
void CheckProjectFile(const std::string& project_file) {
  struct stat info {};
  if (stat(project_file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw ELumoException(FormatMessage("%s is a folder, not a report project file", project_file));
  }
  if (stat(project_file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    throw ELumoException(FormatMessage("The report project file is empty: %s", project_file));
  }
}

// Opens the project; a failure that does not name the project file is given its name.
void OpenProject(TLmProject& project, const PdfRunOptions& options) {
  CheckProjectFile(options.project_file);
  CheckProjectFile(project.ProjectFile());
  try {
    SelectReport(project, options);
  } catch (EAbort&) {
    throw;
  } catch (Exception& e) {
    const size_t slash = options.project_file.rfind('/');
    const std::string base =
        slash == std::string::npos ? options.project_file : options.project_file.substr(slash + 1);
    if (e.Message().find(base) == std::string::npos) {
      e.SetMessage(options.project_file + ": " + e.Message());
    }
    throw;
  }
}

// The page named by options.bitmap_page; it must be a page of the loaded project.
TLumoPage& FindBitmapPage(TLmProject& project, const PdfRunOptions& options) {
  TComponent* found = project.FindLumoComponent(options.bitmap_page);
  if (!found) {
    throw Exception(
        FormatMessage("The page \"%s\" was not found in the report project", options.bitmap_page) +
        " " + options.project_file);
  }
  auto* page = dynamic_cast<TLumoPage*>(found);
  if (!page) {
    throw Exception(
        FormatMessage("\"%s\" in the report project is not a page, but a ", options.bitmap_page) +
        found->ClassName());
  }
  return *page;
}

// Every image component of the kind (bitmap or metafile) the page owns receives the
// picture, the last one first. The file is read and decoded once; the other components
// receive the first one's image (a bitmap's pixels are shared, not copied).
template <class TImageComponent>
void LoadPicture(TLumoPage& page, const std::string& file_name) {
  TGraphic* loaded = nullptr;
  for (int i = page.ComponentCount() - 1; i >= 0; --i) {
    auto* component = dynamic_cast<TImageComponent*>(page.Components(i));
    if (!component) continue;
    if (loaded) {
      component->Image()->Assign(loaded);
    } else {
      component->Image()->LoadFromFile(file_name);
      loaded = component->Image();
    }
  }
}

// The files a run writes; they replace their targets only when the run is complete.
struct TRunOutputs {
  std::optional<TOutputFileStream> pdf;
  std::optional<TOutputFileStream> snapshot;
  // The snapshot is read back for the PDF: one bound for a device or a pipe is recorded
  // in memory and copied there at the end.
  std::optional<TMemoryStream> snapshot_buffer;

  void Commit() {
    if (snapshot_buffer) snapshot->CopyFrom(*snapshot_buffer, 0);
    if (snapshot) snapshot->Commit();
    pdf->Commit();
  }
};

void ConfigureSystem(TLmSystem& system, TLmRenderPDF& render, TRunOutputs& outputs,
                     const PdfRunOptions& options) {
  system.SetDefaultDest(TReportDest::rdFile);
  system.SetOutputFileName(options.output_file);
  system.SetFileRenderer(&render);
  system.SetUseNativeOutput(false);
  // Every page the report generates is recorded (the stored range ends at page 9999).
  system.SystemPrinter()->SetFirstPage(1);
  system.SystemPrinter()->SetLastPage(std::numeric_limits<int>::max());
  TSystemSetups setups = system.SystemSetups();
  setups.Exclude(TSystemSetup::ssAllowSetup);
  system.SetSystemSetups(setups);
  outputs.pdf.emplace(options.output_file);
  render.SetPrintTarget(&*outputs.pdf);
  if (options.snapshot_file) {
    outputs.snapshot.emplace(*options.snapshot_file);
    TStream* recording = &*outputs.snapshot;
    if (outputs.snapshot->TemporaryName().empty()) recording = &outputs.snapshot_buffer.emplace();
    system.SystemFiler()->SetStreamMode(TStreamMode::smUser);
    system.SystemFiler()->SetStream(recording);
  } else if (options.stream) {
    // A streamed document keeps little in memory; so does its snapshot, in a temporary file
    // removed after the run.
    system.SystemFiler()->SetStreamMode(TStreamMode::smTempFile);
  }
  if (options.on_status) {
    // The status window of this run is the caller's display: it receives every line.
    system.OverrideStatus = [&options](TLmSystem* sender, TOverrideMode mode, TForm*&) {
      if (mode == TOverrideMode::omShow) sender->ConnectStatusLabel(options.on_status);
    };
  }
}

// The connections the selected report reads, from its own components and the global pages.
std::vector<std::string> ConnectionsOfRun(TLmProject& project) {
  std::vector<std::string> names;
  TLumoProjectManager* manager = project.ProjectManager();
  if (!manager) return names;
  std::vector<TComponent*> roots;
  if (manager->CurrentReport()) roots.push_back(manager->CurrentReport());
  for (TLumoPage* page : manager->GlobalPages()) roots.push_back(page);
  for (TComponent* root : roots) {
    for (const std::string& name : NeededConnections(*root)) {
      bool known = false;
      for (const std::string& other : names) known = known || SameText(other, name);
      if (!known) names.push_back(name);
    }
  }
  return names;
}

// A connection no binding of the run provides may be served by another process (or be
// awaited from one, when a wait for providers is set).
bool IsServed(const std::string& name) {
  try {
    return ServedWaits().ProviderMs > 0 || !FindServedProviders(name).empty();
  } catch (const ELumoException&) {
    return false;  // a name that cannot be served
  }
}

// A run reading served connections knows which are served, so that a name served twice is
// refused.
void ListServed(const std::vector<std::string>& served) {
  if (!served.empty()) TLumoDataSystem::Instance().RefreshConnections();
}

// A streamed run records its snapshot in a temporary file of its own, which the system keeps
// for a file destination: it goes when the run ends, completed or not.
struct TTemporarySnapshotScope {
  TLmSystem& system;
  ~TTemporarySnapshotScope() {
    const TSystemFiler& filer = *system.SystemFiler();
    if (filer.StreamMode() == TStreamMode::smTempFile && !filer.FileName().empty()) {
      ::unlink(filer.FileName().c_str());
    }
  }
};

void Run(TLmProject& project, TLmSystem& system, TCountingRenderPDF& render, TRunOutputs& outputs,
         const PdfRunOptions& options) {
  project.SetEngine(&system);
  project.SetProjectFile(options.project_file);
  OpenProject(project, options);
  if (options.bitmap_file) {
    LoadPicture<TLumoBitmap>(FindBitmapPage(project, options), *options.bitmap_file);
  }
  if (options.metafile_file) {
    LoadPicture<TLumoMetaFile>(FindBitmapPage(project, options), *options.metafile_file);
  }
  for (const auto& [name, value] : options.report_params) {
    project.ProjectManager()->SetParam(name, value);
  }
  // Data comes from the bindings; every connection the report needs is checked here,
  // before anything is generated.
  TLumoDataBinding data(options.data);
  const std::vector<std::string> served = data.Provide(ConnectionsOfRun(project), IsServed);
  ConfigureRenderer(render, options);
  ConfigureSystem(system, render, outputs, options);
  ListServed(served);
  TRunningScope running(&system);
  const TTemporarySnapshotScope temporary_snapshot{system};
  // The run holds the data exchange from start to end; nested requests only count.
  TLumoDataSystem& exchange = TLumoDataSystem::Instance();
  if (!exchange.GainControl()) {
    throw Exception(Translate("Unable to gain control of LUMO Data Communication System."));
  }
  struct TControlScope {
    TLumoDataSystem& exchange;
    ~TControlScope() { exchange.ReleaseControl(); }
  } control{exchange};
  project.Execute();
  // A run cancelled between two drawing operations ends without output: still a cancel.
  if (system.Aborted()) throw EAbort();
  CheckPagesWritten(render, options.pages);
  outputs.Commit();
}

}  // namespace

PdfRunResult RunPdf(const PdfRunOptions& options) {
  // Declared first, so that the outputs outlive the objects that write into them; left
  // without Commit, they remove their temporary files.
  TRunOutputs outputs;
  const TPictureLimitScope picture_limit(options.max_picture_pixels);
  InstallScriptEngine();
  ClearScriptCancel();
  TLumoEvent::SkipAll(options.no_scripts);
  TLumoModuleManager::SetUserModuleFolder(options.modules_folder);
  SetDefaultInstructionBudget(options.script_budget ? options.script_budget
                                                    : kDefaultInstructionBudget);
  auto project = std::make_unique<TLmProject>(nullptr);
  auto system = std::make_unique<TLmSystem>(nullptr);
  auto render = std::make_unique<TCountingRenderPDF>(nullptr);
  try {
    Run(*project, *system, *render, outputs, options);
  } catch (...) {
    render.reset();
    system.reset();
    project.reset();
    throw;
  }
  const PdfRunResult result{render->SnapshotPages(), render->WrittenPages()};
  render.reset();
  system.reset();
  project.reset();
  return result;
}

void CancelRun() {
  CancelScripts();
  if (running_system) running_system->Cancel();
}

}  // namespace lumo::app
