// One run from a project file to a PDF file: the project component, a report system on the
// file destination and the PDF renderer, with an optional picture for the bitmap
// components of one page.
#include "app/common/PdfRun.h"

#include <sys/stat.h>

#include <memory>

#include "components/LmCsStd.h"
#include "data/KwCon.h"
#include "data/KwConServe.h"
#include "data/LmDataBinding.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Exceptions.h"
#include "project/KwLumo.h"
#include "project/LmProj.h"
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

// An empty file would open as a new, blank project and give a blank document: for a run
// that is a damaged or unfinished file, not a report.
void CheckNotEmpty(const std::string& project_file) {
  struct stat info {};
  if (stat(project_file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    throw ELumoException(FormatMessage("The report project file is empty: %s", project_file));
  }
}

// Opens the project; a failure that does not name the project file is given its name.
void OpenProject(TLmProject& project, const PdfRunOptions& options) {
  CheckNotEmpty(project.ProjectFile());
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

// Every bitmap component the page owns receives the picture, the last one first. The file
// is read and decoded once; the other bitmaps receive copies of the first one's image.
void LoadPicture(TLumoPage& page, const std::string& file_name) {
  TGraphic* loaded = nullptr;
  for (int i = page.ComponentCount() - 1; i >= 0; --i) {
    auto* bitmap = dynamic_cast<TLumoBitmap*>(page.Components(i));
    if (!bitmap) continue;
    if (loaded) {
      bitmap->Image()->Assign(loaded);
    } else {
      bitmap->Image()->LoadFromFile(file_name);
      loaded = bitmap->Image();
    }
  }
}

void ConfigureSystem(TLmSystem& system, TLmRenderPDF& render, const PdfRunOptions& options) {
  system.SetDefaultDest(TReportDest::rdFile);
  system.SetOutputFileName(options.output_file);
  system.SetFileRenderer(&render);
  system.SetUseNativeOutput(false);
  TSystemSetups setups = system.SystemSetups();
  setups.Exclude(TSystemSetup::ssAllowSetup);
  system.SetSystemSetups(setups);
  if (options.snapshot_file) {
    system.SystemFiler()->SetStreamMode(TStreamMode::smFile);
    system.SystemFiler()->SetFileName(*options.snapshot_file);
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

void Run(TLmProject& project, TLmSystem& system, TLmRenderPDF& render,
         const PdfRunOptions& options) {
  project.SetEngine(&system);
  project.SetProjectFile(options.project_file);
  OpenProject(project, options);
  if (options.bitmap_file) LoadPicture(FindBitmapPage(project, options), *options.bitmap_file);
  for (const auto& [name, value] : options.report_params) {
    project.ProjectManager()->SetParam(name, value);
  }
  // Data comes from the bindings; every connection the report needs is checked here,
  // before anything is generated.
  TLumoDataBinding data(options.data);
  const std::vector<std::string> served = data.Provide(ConnectionsOfRun(project), IsServed);
  ConfigureRenderer(render, options);
  ConfigureSystem(system, render, options);
  ListServed(served);
  TRunningScope running(&system);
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
}

}  // namespace

void RunPdf(const PdfRunOptions& options) {
  auto project = std::make_unique<TLmProject>(nullptr);
  auto system = std::make_unique<TLmSystem>(nullptr);
  auto render = std::make_unique<TLmRenderPDF>(nullptr);
  try {
    Run(*project, *system, *render, options);
  } catch (...) {
    render.reset();
    system.reset();
    project.reset();
    throw;
  }
  render.reset();
  system.reset();
  project.reset();
}

void CancelRun() {
  if (running_system) running_system->Cancel();
}

}  // namespace lumo::app
