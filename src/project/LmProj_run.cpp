// Running a report: gathering the items the report needs, writing them into memory in the
// project file format and reading them back as a private run copy, running the copy on a
// report system, a report canvas or a temporary report system, and the page loop with its
// canvas set-up and finishing handlers. The design project is only read during a run.
#include <memory>
#include <utility>
#include <vector>

#include "canvas/KwBase.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmProj.h"
#include "system/KwSystem.h"

namespace lumo {

std::function<void(TLmSystem&)> SetupTemporarySystem;

namespace {

// The process-wide executing mark (it keeps designer notifications quiet during a run).
int executing_runs = 0;

struct TExecutingMark {
  TExecutingMark() { ++executing_runs; }
  ~TExecutingMark() { --executing_runs; }
  TExecutingMark(const TExecutingMark&) = delete;
  TExecutingMark& operator=(const TExecutingMark&) = delete;
};

// Runs a clean-up step while an exception is already on its way out: a second failure
// must not replace the first one.
template <class Step>
void Quietly(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

template <class Body, class Finally>
void TryFinally(Body body, Finally finally) {
  try {
    body();
  } catch (...) {
    Quietly(finally);
    throw;
  } finally();
}

TBaseReport* CanvasOf(TObject* sender) {
  auto* canvas = dynamic_cast<TBaseReport*>(sender);
  if (!canvas) throw ELumoException(Translate("A report page can only print on a report canvas"));
  return canvas;
}

// ---- Gathering what a report needs ---------------------------------------------------------

void ClearNeededForRun(TComponent& component) {
  if (auto* item = dynamic_cast<TLumoProjectItem*>(&component)) item->SetNeededForRun(false);
  for (int i = 0; i < component.ComponentCount(); ++i) ClearNeededForRun(*component.Components(i));
}

// Marks the project items that the scanned objects refer to, and what those refer to in
// turn. Items shared with the design project (LinkToMaster) are never copied.
class TNeedsGatherer {
 public:
  void ScanTree(TComponent& component) {
    ScanObject(component);
    for (int i = 0; i < component.ComponentCount(); ++i) ScanTree(*component.Components(i));
  }

  void Include(TComponent* component) {
    auto* item = dynamic_cast<TLumoProjectItem*>(component);
    if (!item || item->LinkToMaster() || item->NeededForRun()) return;
    item->SetNeededForRun(true);
    ScanTree(*item);
  }

  // Data objects that no property holds but a field expression of the scanned texts names
  // ("View.Field" in a data text, a mail-merge item, ...): without them in the copy such an
  // expression would print "(invalid)".
  void IncludeNamedDataObjects(const std::vector<TLumoDataObject*>& objects) {
    for (bool added = true; added;) {
      added = false;
      for (TLumoDataObject* object : objects) {
        if (object->NeededForRun() || object->Name().empty() || !Named(object->Name())) continue;
        Include(object);
        added = true;
      }
    }
  }

 private:
  bool Named(const std::string& name) const {
    const std::string key = UpperCase(name) + ".";
    for (const std::string& text : texts_) {
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const char before = at == 0 ? ' ' : text[at - 1];
        const bool name_char =
            (before >= 'A' && before <= 'Z') || (before >= '0' && before <= '9') || before == '_';
        if (!name_char) return true;
      }
    }
    return false;
  }

  void ScanObject(TObject& object) {
    for (const auto& prop : object.ClassType().Properties()) {
      if (prop->GetStr && prop->Kind != TTypeKind::tkClass) {
        std::string text = UpperCase(prop->GetStr(object));
        if (text.find('.') != std::string::npos) texts_.push_back(std::move(text));
        continue;
      }
      if (prop->Kind != TTypeKind::tkClass || !prop->GetObj) continue;
      TObject* value = prop->GetObj(object);
      if (!value) continue;
      switch (prop->Role) {
        case TObjectRole::orComponent:
          if (auto* component = dynamic_cast<TComponent*>(value)) IncludeWithOwner(component);
          break;
        case TObjectRole::orComponentList:
          if (auto* list = dynamic_cast<TLumoComponentList*>(value)) {
            for (TComponent* element : list->List()) {
              if (element) IncludeWithOwner(element);
            }
          }
          break;
        case TObjectRole::orPersistentList:
          if (auto* list = dynamic_cast<TLumoPersistentList*>(value)) {
            for (int i = 0; i < list->Count(); ++i) {
              if (TPersistent* entry = list->Items(i)) ScanObject(*entry);
            }
          }
          break;
        case TObjectRole::orPersistent:
          if (!dynamic_cast<TComponent*>(value)) ScanObject(*value);
          break;
      }
    }
  }

  void IncludeWithOwner(TComponent* component) {
    Include(component->Owner());
    Include(component);
  }

  std::vector<std::string> texts_;  // upper-cased texts that hold a "."
};

// The report, then the global pages and data objects it needs, in list order.
std::vector<TLumoProjectItem*> GatherExportItems(TLumoProjectManager& project,
                                                 TLumoReport& report) {
  ClearNeededForRun(project);
  project.SetNeededForRun(true);
  report.SetNeededForRun(true);
  TNeedsGatherer gatherer;
  // The whole report is scanned: a component on one of its pages may refer to a data
  // view or to a part of a global page, and the copy must hold it too.
  gatherer.ScanTree(report);
  for (TLumoPage* page : report.LoadedPages()) {
    if (page && page->Global()) gatherer.Include(page);
  }
  gatherer.IncludeNamedDataObjects(project.DataObjects());
  std::vector<TLumoProjectItem*> items{&report};
  for (TLumoPage* page : project.GlobalPages()) {
    if (page->NeededForRun()) items.push_back(page);
  }
  for (TLumoDataObject* object : project.DataObjects()) {
    if (object->NeededForRun()) items.push_back(object);
  }
  return items;
}

// ---- Running the copy ------------------------------------------------------------------------

// The engine's three print handlers, replaced by the report's own for one run.
struct TSavedHandlers {
  TNotifyEvent Print;
  TNotifyEvent Before;
  TNotifyEvent After;
};

template <class Engine>
TSavedHandlers InstallHandlers(Engine& engine, TLumoReport& report) {
  TSavedHandlers saved{engine.OnPrint, engine.OnBeforePrint, engine.OnAfterPrint};
  engine.OnPrint = [&report](TObject* sender) { report.PrintPages(CanvasOf(sender)); };
  engine.OnBeforePrint = [&report, previous = saved.Before](TObject* sender) {
    report.SetupCanvas(CanvasOf(sender));
    if (previous) previous(sender);
  };
  engine.OnAfterPrint = [&report, previous = saved.After](TObject* sender) {
    report.FinishCanvas(CanvasOf(sender));
    if (previous) previous(sender);
  };
  return saved;
}

template <class Engine>
void RestoreHandlers(Engine& engine, TSavedHandlers& saved) {
  engine.OnPrint = std::move(saved.Print);
  engine.OnBeforePrint = std::move(saved.Before);
  engine.OnAfterPrint = std::move(saved.After);
}

void AddUseFiler(TLmSystem& system, const TLumoReport& report) {
  if (!report.AlwaysGenerate()) return;
  TSystemOptions options = system.SystemOptions();
  options.Include(TSystemOption::soUseFiler);
  system.SetSystemOptions(options);
}

void RunOnSystem(TLumoReport& report, TLmSystem& system) {
  TSystemPrinter& printer = *system.SystemPrinter();
  const double saved_factor = printer.UnitsFactor();
  const TPrintUnits saved_units = printer.Units();
  printer.SetUnitsFactor(1);
  TryFinally(
      [&] {
        if (TLmSNPWriter* writer = system.ActiveWriter()) {
          // Another report is being generated into this system: print into its writer.
          report.Project()->SetOutputCanvas(writer);
          report.PrintPages(writer);
          return;
        }
        TSavedHandlers saved = InstallHandlers(system, report);
        AddUseFiler(system, report);
        TryFinally([&] { system.Execute(); }, [&] { RestoreHandlers(system, saved); });
      },
      [&] {
        printer.SetUnitsFactor(saved_factor);
        if (saved_units == TPrintUnits::unUser) printer.SetUnits(saved_units);
      });
}

void RunOnCanvas(TLumoReport& report, TBaseReport& canvas) {
  const double saved_factor = canvas.UnitsFactor();
  canvas.SetUnitsFactor(1);
  TryFinally(
      [&] {
        if (canvas.Printing()) {
          report.Project()->SetOutputCanvas(&canvas);
          report.PrintPages(&canvas);
          return;
        }
        TSavedHandlers saved = InstallHandlers(canvas, report);
        TryFinally([&] { canvas.Execute(); }, [&] { RestoreHandlers(canvas, saved); });
      },
      [&] { canvas.SetUnitsFactor(saved_factor); });
}

void RunOnTemporarySystem(TLumoReport& report) {
  TLmSystem system(nullptr);
  system.SetDefaultDest(TReportDest::rdPreview);
  system.SetTitleSetup(Translate(sysmsg::kTitleSetup));
  system.SetTitleStatus(Translate(sysmsg::kTitleStatus));
  system.SetTitlePreview(Translate(sysmsg::kTitlePreview));
  TSystemSetups setups = system.SystemSetups();
  setups.Include(TSystemSetup::ssAllowSetup);
  system.SetSystemSetups(setups);
  TSystemPreview& preview = *system.SystemPreview();
  preview.SetGridHoriz(0);
  preview.SetGridVert(0);
  preview.GridPen()->SetColor(16776960);
  preview.GridPen()->SetStyle(TPenStyle::psSolid);
  preview.SetRulerType(TRulerType::rtNone);
  preview.SetMarginPercent(2.5);
  preview.SetMonochrome(false);
  preview.SetShadowDepth(5);
  preview.SetZoomInc(10);
  preview.SetZoomFactor(100);
  preview.SetFormState(TWindowState::wsNormal);
  system.SystemPrinter()->SetOrientation(TOrientation::poDefault);
  system.SystemFiler()->SetAccuracyMethod(TAccuracyMethod::amAppearance);
  system.SystemFiler()->SetStreamMode(TStreamMode::smTempFile);
  if (SetupTemporarySystem) SetupTemporarySystem(system);
  AddUseFiler(system, report);
  InstallHandlers(system, report);
  system.Execute();
}

// The run of report, a report of the run copy.
void RunCopy(TLumoReport& report, TKWBaseComponent* engine) {
  TLumoProjectManager& project = *report.Project();
  project.NotifyExecute();
  if (TLumoModule* sysfunc = project.ModuleManager().FindModule("SYSFUNC")) {
    sysfunc->SetIntegerVariable("nil", 0);
  }
  report.SaveDesigned();
  for (TLumoPage* page : project.GlobalPages()) page->SaveDesigned();
  // No data system is part of this program: updating automatically and opening data
  // access are steps without effect that always agree.
  project.BeforeReport();
  project.SetPrinting(true);
  TryFinally(
      [&] {
        if (auto* system = dynamic_cast<TLmSystem*>(engine)) {
          RunOnSystem(report, *system);
        } else if (auto* canvas = dynamic_cast<TBaseReport*>(engine)) {
          RunOnCanvas(report, *canvas);
        } else if (engine == nullptr) {
          RunOnTemporarySystem(report);
        } else {
          throw ELumoException(
              FormatMessage("A report cannot run on a %s: give a report system or a report canvas",
                            engine->ClassName()));
        }
      },
      [&] {
        project.AfterReport();
        project.SetPrinting(false);
      });
}

// The selected bin of a page: a custom bin by name. Bins by number need a printer device,
// which file and snapshot output do not have.
void SelectPageBin(TBaseReport& canvas, const TLumoPage& page) {
  if (!page.BinCustom().empty()) canvas.SelectBin(page.BinCustom());
}

}  // namespace

bool LumoExecuting() {
  return executing_runs > 0;
}

// ---- Running a report --------------------------------------------------------------------------

void TLumoReport::Execute(TKWBaseComponent* engine) {
  TLumoProjectManager* design = Project();
  if (!design) throw ELumoException(Translate("The report does not belong to a project"));
  // Script modules cannot be rebuilt here (no compiler is part of this program): a report
  // whose project asks for a rebuild runs with the modules it has.
  TExecutingMark mark;
  TMemoryStream image;
  {
    const std::vector<TLumoProjectItem*> items = GatherExportItems(*design, *this);
    TStreamHelper helper(&image);
    helper.SetCompression(kCompressionNone);
    design->SetExportItems(&items);
    TryFinally([&] { design->SaveToHelper(helper); }, [&] { design->SetExportItems(nullptr); });
  }

  auto holder = std::make_unique<TLumoContainerControl>(nullptr);
  auto* copy = new TLumoProjectManager(holder.get());
  run_project_ = copy;
  TryFinally(
      [&] {
        copy->SetDesignProject(design);
        copy->SetIsRunCopy(true);
        image.SetPosition(0);
        copy->LoadFromStream(image);
        copy->Params().Assign(&design->Params());
        copy->SetDesignProject(nullptr);
        TLumoReport* report = copy->FindReport(FullName(), true);
        if (!report) report = copy->FindReport(Name(), false);
        if (!report) {
          throw ELumoException(
              FormatMessage("The run copy of report %s could not be made", Name()));
        }
        RunCopy(*report, engine);
      },
      [&] {
        holder.reset();
        run_project_ = nullptr;
      });
}

// ---- Printing the pages ------------------------------------------------------------------------

void TLumoReport::PrintPages(TBaseReport* canvas) {
  canvas->SetNoBufferLine(true);
  int remaining = max_pages_;
  int sheets = 0;
  const int list_count = page_list_ ? page_list_->Count() : 0;
  TLumoPage* page = list_count > 0 ? nullptr : first_page_;
  std::vector<TLumoPage*> stack;
  int index = 0;
  bool first_sheet = true;
  for (;;) {
    if (!page) {
      if (stack.empty()) {
        // Entries of the list that are not pages are passed over.
        while (!page && index < list_count) {
          page = dynamic_cast<TLumoPage*>(page_list_->Items(index++));
        }
        if (!page) break;
      } else {
        page = stack.back();
        stack.pop_back();
      }
    }
    if (max_pages_ <= 0 && sheets == kRunawaySheetLimit) {
      throw ELumoException(
          FormatMessage("Report %s was stopped after " + std::to_string(kRunawaySheetLimit) +
                            " sheets: its pages never finish. Set MaxPages to limit the "
                            "sheets, or check the GotoMode and GotoPage of its pages",
                        Name()));
    }
    if (!first_sheet) {
      if (page->Orientation() != TOrientation::poDefault)
        canvas->SetOrientation(page->Orientation());
      SelectPageBin(*canvas, *page);
      canvas->NewPage();
    }
    first_sheet = false;
    page->FitToCanvas(canvas->PageHeight(), canvas->PageWidth());
    page->PrintAll(canvas);
    if (canvas->Aborted()) break;
    ++sheets;

    const bool done = page->Finished();
    switch (page->GotoMode()) {
      case TGotoMode::gmGotoDone:
        if (done) page = page->GotoPage();
        break;
      case TGotoMode::gmGotoNotDone:
        page = done ? nullptr : page->GotoPage();
        break;
      case TGotoMode::gmCallEach:
        if (page->GotoPage()) {
          if (!done) stack.push_back(page);
          page = page->GotoPage();
        } else if (done) {
          page = nullptr;
        }
        break;
    }
    if (remaining > 0) {
      if (remaining == 1) break;
      --remaining;
    }
  }
}

// ---- Setting up and finishing the canvas -------------------------------------------------------

void TLumoReport::SetupCanvas(TBaseReport* canvas) {
  Project()->SetOutputCanvas(canvas);
  // Choosing a printer by name, collation, duplex and print quality belong to the printer
  // path; a canvas without a printer device (file and snapshot output) takes none of them.
  if (copies_ > 0) canvas->SetCopies(copies_);
  TLumoPage* first = nullptr;
  if (page_list_ && page_list_->Count() > 0) {
    first = dynamic_cast<TLumoPage*>(page_list_->Items(0));
  } else {
    first = first_page_;
  }
  if (!first) return;
  if (first->PaperSize() == kPaperCustom) {
    // The canvas takes the paper upright and turns it by the orientation set below; a
    // landscape page holds its size already turned.
    const bool landscape = first->Orientation() == TOrientation::poLandScape;
    const double width = landscape ? first->PageHeight() : first->PageWidth();
    const double height = landscape ? first->PageWidth() : first->PageHeight();
    canvas->SelectPaperSize(0, width, height);
  } else if (first->PaperSize() != kPaperDefault) {
    canvas->SelectPaperSize(first->PaperSize(), 0, 0);
  }
  if (first->Orientation() != TOrientation::poDefault) canvas->SetOrientation(first->Orientation());
  SelectPageBin(*canvas, *first);
}

void TLumoReport::FinishCanvas(TBaseReport*) {
  Project()->SetOutputCanvas(nullptr);
}

}  // namespace lumo
