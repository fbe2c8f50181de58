// Running a report: the page loop (MaxPages, PageList, GotoMode), the run copy made through
// the file format (the design stays untouched, pictures are shared with it), the engines
// (report system, canvas, none), handler restoration and the runaway bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "components/ComponentCanvas.h"
#include "components/LmCsStd.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"
#include "platform/TempFiles.h"
#include "project/LmProj.h"
#include "system/KwSystem.h"

namespace lumo {
namespace {

// Every sheet a probe printed, as "Page:probe".
std::vector<std::string>& RunLog() {
  static std::vector<std::string> log;
  return log;
}
// Called from a probe's Print with the project it runs in and the canvas.
std::function<void(TLumoProjectManager*, TBaseReport*)>& ProbeHook() {
  static std::function<void(TLumoProjectManager*, TBaseReport*)> hook;
  return hook;
}

// A control that is finished after printing Sheets times (never when Sheets is 0).
class TRunProbe : public TLumoControl {
  LUMO_CLASS(TRunProbe)
 public:
  using TLumoControl::TLumoControl;
  int32_t Sheets() const { return sheets_; }
  void SetSheets(int32_t v) { sheets_ = v; }
  bool Fail() const { return fail_; }
  void SetFail(bool v) { fail_ = v; }
  TLumoDataObject* View() const { return view_; }
  void SetView(TLumoDataObject* v) { view_ = v; }

  void Print(TBaseReport* canvas) override {
    ++printed;
    RunLog().push_back(Page()->Name() + ":" + Name());
    if (ProbeHook()) ProbeHook()(Project(), canvas);
    if (fail_) throw ELumoException("probe failed");
  }
  bool Finished() const override { return sheets_ > 0 && printed >= sheets_; }
  int printed = 0;

 private:
  int32_t sheets_ = 0;
  bool fail_ = false;
  TLumoDataObject* view_ = nullptr;
};

class TRunView : public TLumoDataObject {
  LUMO_CLASS(TRunView)
 public:
  using TLumoDataObject::TLumoDataObject;
  TLumoDataObject* Connection() const { return connection_; }
  void SetConnection(TLumoDataObject* v) { connection_ = v; }

 private:
  TLumoDataObject* connection_ = nullptr;
};

// A database connection: shared with the design project, never copied.
class TRunConnection : public TLumoDataObject {
  LUMO_CLASS(TRunConnection)
 public:
  using TLumoDataObject::TLumoDataObject;
  bool LinkToMaster() const override { return true; }
};

LUMO_DEFINE_CLASS(TRunProbe, TLumoControl, [](auto& c) {
  c.Prop("Sheets", &TRunProbe::Sheets, &TRunProbe::SetSheets).Default(0);
  c.Prop("Fail", &TRunProbe::Fail, &TRunProbe::SetFail).Default(false);
  c.Prop("View", &TRunProbe::View, &TRunProbe::SetView);
})
LUMO_DEFINE_CLASS(TRunView, TLumoDataObject, [](auto& c) {
  c.Prop("Connection", &TRunView::Connection, &TRunView::SetConnection);
})
LUMO_DEFINE_CLASS(TRunConnection, TLumoDataObject, kNoProperties)

void RegisterProbe() {
  static const bool once = [] {
    EnsureLumoClassesRegistered();
    RegisterComponentGroup(
        "", "", "RunTest",
        {&TRunProbe::StaticClass(), &TRunView::StaticClass(), &TRunConnection::StaticClass()});
    return true;
  }();
  (void)once;
}

class ReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterProbe();
    RunLog().clear();
    ProbeHook() = nullptr;
    project = std::make_unique<TLumoProjectManager>(nullptr);
    project->New();
    report = project->CurrentReport();
    page1 = report->FirstPage();
  }
  void TearDown() override { ProbeHook() = nullptr; }

  TRunProbe* Probe(TLumoPage* page, const std::string& name, int sheets) {
    auto* probe = new TRunProbe(page);
    probe->SetParent(page);
    probe->SetName(name);
    probe->SetSheets(sheets);
    return probe;
  }
  TLumoPage* AddPage() { return report->NewPage(); }
  // A second report whose page would print if it were run.
  void NewReportWithProbe() {
    TLumoReport* other = project->NewReport();
    Probe(other->FirstPage(), "Other", 1);
    project->SetActiveReport(report);
  }
  std::vector<uint8_t> DesignBytes() {
    TMemoryStream bytes;
    project->SaveToStream(bytes);
    return bytes.Bytes();
  }
  // Runs on a fresh recording canvas; returns the number of sheets it started.
  int RunOnCanvas() {
    testing::TComponentCanvas canvas;
    report->Execute(&canvas);
    return canvas.CurrentPage();
  }

  std::unique_ptr<TLumoProjectManager> project;
  TLumoReport* report = nullptr;
  TLumoPage* page1 = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(ReportRun, MaxPagesStopsAPageThatNeverFinishes) {
  Probe(page1, "Endless", 0);
  for (int max_pages : {1, 2, 5}) {
    RunLog().clear();
    report->SetMaxPages(max_pages);
    EXPECT_EQ(RunOnCanvas(), max_pages);
    EXPECT_EQ(RunLog().size(), static_cast<size_t>(max_pages));
  }
}

TEST_F(ReportRun, ARunawayReportIsStoppedWithAClearError) {
  Probe(page1, "Endless", 0);
  try {
    RunOnCanvas();
    FAIL() << "no error";
  } catch (const ELumoException& e) {
    EXPECT_NE(std::string(e.what()).find("Report1 was stopped after 100000 sheets"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(RunLog().size(), static_cast<size_t>(TLumoReport::kRunawaySheetLimit));
  EXPECT_EQ(report->RunProject(), nullptr);
}

TEST_F(ReportRun, PagesPrintInTheOrderOfTheSequencing) {
  struct Case {
    const char* what;
    TGotoMode mode;
    bool page_list;  // PageList Page1, Page2; else FirstPage Page1 with GotoPage Page2
    int sheets1, sheets2;
    Log expected;
  } cases[] = {
      {"page list",
       TGotoMode::gmGotoDone,
       true,
       2,
       3,
       {"Page1:A", "Page1:A", "Page2:B", "Page2:B", "Page2:B"}},
      {"goto when done", TGotoMode::gmGotoDone, false, 2, 1, {"Page1:A", "Page1:A", "Page2:B"}},
      {"goto when not done", TGotoMode::gmGotoNotDone, false, 1, 2, {"Page1:A"}},
      {"call each",
       TGotoMode::gmCallEach,
       false,
       3,
       1,
       {"Page1:A", "Page2:B", "Page1:A", "Page2:B", "Page1:A", "Page2:B"}},
  };
  for (const Case& c : cases) {
    SetUp();
    TLumoPage* page2 = AddPage();
    Probe(page1, "A", c.sheets1);
    Probe(page2, "B", c.sheets2);
    page1->SetGotoMode(c.mode);
    if (c.page_list) {
      TLumoComponentList list;
      list.Add(page1);
      list.Add(page2);
      report->SetPageList(&list);
    } else {
      page1->SetGotoPage(page2);
    }
    EXPECT_EQ(RunOnCanvas(), static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(RunLog(), c.expected) << c.what;
  }
}

TEST_F(ReportRun, TheDesignIsOnlyReadAndASecondRunStartsAfresh) {
  page1->SetPageWidth(5);  // the canvas's paper (8.5 x 11) is fitted into the copy only
  page1->SetPageHeight(7);
  TRunProbe* probe = Probe(page1, "A", 2);
  report->SetMaxPages(0);
  const std::vector<uint8_t> before = DesignBytes();

  EXPECT_EQ(RunOnCanvas(), 2);
  const Log first = RunLog();
  RunLog().clear();
  EXPECT_EQ(RunOnCanvas(), 2);
  EXPECT_EQ(RunLog(), first);

  EXPECT_EQ(DesignBytes(), before);
  EXPECT_DOUBLE_EQ(page1->PageWidth(), 5);
  EXPECT_DOUBLE_EQ(page1->PageHeight(), 7);
  EXPECT_EQ(probe->printed, 0);
  EXPECT_EQ(report->RunProject(), nullptr);
  EXPECT_FALSE(project->Printing());
}

TEST_F(ReportRun, LookupsDuringTheRunSeeTheRunCopy) {
  Probe(page1, "A", 1);
  TLumoProjectManager* seen = nullptr;
  bool printing = false;
  ProbeHook() = [&](TLumoProjectManager* running, TBaseReport*) {
    seen = running;
    printing = running->Printing();
    EXPECT_EQ(report->RunProject(), running);
    EXPECT_NE(running->FindLumoComponent("Report1.Page1", nullptr), nullptr);
  };
  RunOnCanvas();
  ASSERT_NE(seen, nullptr);
  EXPECT_NE(seen, project.get());
  EXPECT_TRUE(printing);
}

std::vector<std::string> NamesOf(const auto& items) {
  std::vector<std::string> names;
  for (const auto* item : items) names.push_back(item->Name());
  return names;
}

TEST_F(ReportRun, TheCopyHoldsOnlyWhatTheReportNeeds) {
  auto add_object = [&](TLumoDataObject* object, const std::string& name) {
    object->SetParent(project.get());
    object->SetName(name);
    return object;
  };
  auto* connection = add_object(new TRunConnection(project.get()), "Connection");
  auto* used = static_cast<TRunView*>(add_object(new TRunView(project.get()), "UsedView"));
  add_object(new TRunView(project.get()), "UnusedView");
  used->SetConnection(connection);
  auto add_global = [&](const std::string& name) {
    auto* page = new TLumoPage(project.get());
    page->SetParent(project.get());
    page->SetName(name);
    return page;
  };
  TLumoPage* global = add_global("Shared");
  add_global("Unused");
  Probe(global, "G", 1);
  Probe(page1, "A", 1)->SetView(used);
  TLumoComponentList list;
  list.Add(page1);
  list.Add(global);
  report->SetPageList(&list);
  NewReportWithProbe();

  std::vector<std::string> objects, pages, reports;
  TLumoDataObject* linked = nullptr;
  ProbeHook() = [&](TLumoProjectManager* running, TBaseReport*) {
    objects = NamesOf(running->DataObjects());
    pages = NamesOf(running->GlobalPages());
    reports = NamesOf(running->ReportItems());
    auto* view = dynamic_cast<TRunView*>(running->FindLumoComponent("UsedView", nullptr));
    linked = view ? view->Connection() : nullptr;
  };
  RunOnCanvas();
  EXPECT_EQ(RunLog(), (Log{"Page1:A", "Shared:G"}));
  EXPECT_EQ(objects, (std::vector<std::string>{"UsedView"}));
  EXPECT_EQ(pages, (std::vector<std::string>{"Shared"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"Report1"}));
  EXPECT_EQ(linked, connection);  // the connection of the design project itself
}

TEST_F(ReportRun, TheFirstPageSetsUpTheCanvas) {
  page1->SetPaperSize(kPaperCustom);
  page1->SetPageWidth(5);
  page1->SetPageHeight(7);
  report->SetCopies(3);
  Probe(page1, "A", 1);
  int copies = 0;
  ProbeHook() = [&](TLumoProjectManager* running, TBaseReport* canvas) {
    copies = canvas->Copies();
    EXPECT_EQ(running->OutputCanvas(), canvas);
  };
  TLmSNPWriter writer(nullptr);
  TMemoryStream snapshot;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&snapshot);
  report->Execute(&writer);
  // The paper the snapshot header records.
  EXPECT_DOUBLE_EQ(writer.NoPrinterPageWidth(), 5);
  EXPECT_DOUBLE_EQ(writer.NoPrinterPageHeight(), 7);
  EXPECT_EQ(copies, 3);
  EXPECT_FALSE(writer.OnBeforePrint);
}

TEST_F(ReportRun, PicturesPutIntoTheDesignAreCarriedIntoTheCopy) {
  auto* bitmap = new TLumoBitmap(page1);
  bitmap->SetParent(page1);
  bitmap->SetName("Picture");
  bitmap->SetBoundsRect({1, 1, 3, 2});
  TBitmap picture(4, 2);
  picture.Fill(0x0000FF);
  bitmap->Image()->Assign(&picture);

  testing::TComponentCanvas canvas;
  report->Execute(&canvas);
  bool printed = false;
  for (const std::string& line : canvas.log) {
    if (line.rfind("Bitmap ", 0) == 0 && line.find(" 4x2") != std::string::npos) printed = true;
  }
  EXPECT_TRUE(printed);
}

// The copy's pictures share the design's pixels; what the run does to them stays in the
// copy, and the design saves the same bytes afterwards.
TEST_F(ReportRun, PicturesAreSharedWithTheCopyAndChangedOnlyThere) {
  TBitmap picture(6, 4);
  picture.Fill(0x0000FF);
  std::vector<TLumoBitmap*> bitmaps;
  for (const char* name : {"PictureA", "PictureB"}) {
    auto* bitmap = new TLumoBitmap(page1);
    bitmap->SetParent(page1);
    bitmap->SetName(name);
    bitmap->SetBoundsRect({1, 1, 3, 2});
    bitmap->Image()->Assign(&picture);
    bitmaps.push_back(bitmap);
  }
  auto design_picture = [&](int i) { return dynamic_cast<TBitmap*>(bitmaps[i]->Image()); };
  ASSERT_TRUE(design_picture(0)->SharesPictureWith(*design_picture(1)));
  Probe(page1, "Probe", 1);
  const std::vector<uint8_t> before = DesignBytes();

  bool shared_in_copy = false;
  ProbeHook() = [&](TLumoProjectManager* running, TBaseReport*) {
    auto* copy = dynamic_cast<TLumoBitmap*>(running->FindLumoComponent("Page1.PictureA", nullptr));
    ASSERT_NE(copy, nullptr);
    auto* copy_picture = dynamic_cast<TBitmap*>(copy->Image());
    shared_in_copy = copy_picture->SharesPictureWith(*design_picture(0));
    copy_picture->SetPixel(0, 0, 0x00FF00);
    copy_picture->ScanLine(3)[0] = 0x12;
  };
  testing::TComponentCanvas canvas;
  report->Execute(&canvas);

  EXPECT_TRUE(shared_in_copy);
  EXPECT_EQ(DesignBytes(), before);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(design_picture(i)->Pixel(0, 0), 0x0000FF) << i;
    EXPECT_EQ(design_picture(i)->ScanLine(3)[0], 0x00) << i;
  }
  // Changing one component's picture after sharing leaves the other's as it was.
  design_picture(1)->SetPixel(5, 3, 0xFFFFFF);
  EXPECT_EQ(design_picture(0)->Pixel(5, 3), 0x0000FF);
  EXPECT_FALSE(design_picture(0)->SharesPictureWith(*design_picture(1)));
}

TEST_F(ReportRun, AReportSystemGetsItsHandlersAndUnitsBack) {
  Probe(page1, "A", 1);
  const std::string snapshot = GetTempDir() + "/lumo_run_" + std::to_string(getpid()) + ".snp";
  TLmSystem system(nullptr);
  system.SetDefaultDest(TReportDest::rdFile);
  system.SetOutputFileName(snapshot);
  system.SetUseNativeOutput(false);
  system.SetSystemSetups(TSystemSetups());
  system.SystemPrinter()->SetUnits(TPrintUnits::unMM);
  int before_calls = 0;
  system.OnBeforePrint = [&](TObject*) { ++before_calls; };
  report->SetAlwaysGenerate(true);

  report->Execute(&system);
  EXPECT_EQ(RunLog(), Log{"Page1:A"});
  EXPECT_EQ(before_calls, 1);  // the previous handler is chained
  EXPECT_FALSE(system.OnPrint);
  EXPECT_TRUE(system.OnBeforePrint);
  EXPECT_FALSE(system.OnAfterPrint);
  EXPECT_DOUBLE_EQ(system.SystemPrinter()->UnitsFactor(), 25.4);
  EXPECT_TRUE(system.SystemOptions().Contains(TSystemOption::soUseFiler));
  EXPECT_GT(TFileStream(snapshot, fmOpenRead).Size(), 0);
  std::remove(snapshot.c_str());
}

TEST_F(ReportRun, AFailureCleansUpAndPropagates) {
  Probe(page1, "A", 1)->SetFail(true);
  testing::TComponentCanvas canvas;
  canvas.SetUnitsFactor(72);
  EXPECT_THROW(report->Execute(&canvas), ELumoException);
  EXPECT_FALSE(canvas.OnPrint);
  EXPECT_FALSE(canvas.OnBeforePrint);
  EXPECT_DOUBLE_EQ(canvas.UnitsFactor(), 72);
  EXPECT_EQ(report->RunProject(), nullptr);
  EXPECT_FALSE(LumoExecuting());
}

TEST_F(ReportRun, WithoutEngineATemporaryReportSystemRuns) {
  Probe(page1, "A", 1);
  const std::string snapshot = GetTempDir() + "/lumo_tmp_" + std::to_string(getpid()) + ".snp";
  TReportDest dest_seen = TReportDest::rdPrinter;
  SetupTemporarySystem = [&](TLmSystem& system) {
    dest_seen = system.DefaultDest();
    system.SetDefaultDest(TReportDest::rdFile);
    system.SetOutputFileName(snapshot);
    system.SetUseNativeOutput(false);
    TSystemSetups setups = system.SystemSetups();
    system.SetSystemSetups(setups.Exclude(TSystemSetup::ssAllowSetup));
  };
  report->Execute(nullptr);
  SetupTemporarySystem = nullptr;
  EXPECT_EQ(dest_seen, TReportDest::rdPreview);
  EXPECT_EQ(RunLog(), Log{"Page1:A"});
  EXPECT_TRUE(FileExists(snapshot));
  std::remove(snapshot.c_str());

  // Without an available preview the default destination fails with its message.
  EXPECT_THROW(report->Execute(nullptr), Exception);
}

}  // namespace
}  // namespace lumo
