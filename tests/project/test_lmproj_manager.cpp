// The project manager: new and missing projects, the whole file written and read back
// (items, pages, references across items, modules, parameters), lookups by name, the
// active report, units, damaged headers and every cut of a valid file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/Application.h"
#include "platform/Streams.h"
#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

Bytes Saved(TLumoProjectManager& project) {
  TMemoryStream stream;
  project.SaveToStream(stream);
  return stream.Bytes();
}

std::unique_ptr<TLumoProjectManager> Loaded(const Bytes& bytes) {
  auto project = std::make_unique<TLumoProjectManager>(nullptr);
  TMemoryStream stream(bytes);
  project->LoadFromStream(stream);
  return project;
}

template <class T>
T* Put(TLumoComponent* owner, TLumoComponent* parent, const std::string& name) {
  auto* c = new T(owner);
  c->SetParent(parent);
  c->SetName(name);
  return c;
}

// A project with two reports, a global page and a data view, and references between them.
std::unique_ptr<TLumoProjectManager> SampleProject() {
  auto project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* page1 = report->FirstPage();
  TLumoPage* page2 = report->NewPage();
  auto* view = Put<TTestDataView>(project.get(), project.get(), "View1");
  view->SetQuery("select *");
  auto* global = Put<TLumoPage>(project.get(), project.get(), "Shared");
  auto* text = Put<TTestText>(page1, page1, "Text1");
  text->SetText("Hello");
  text->SetLeft(1.5);
  auto* box = Put<TTestBox>(page2, page2, "Box1");
  auto* inner = Put<TTestRefs>(page2, box, "Refs1");
  inner->SetView(view);
  inner->SetSource(text);
  auto* ahead = Put<TTestRefs>(global, global, "Ahead");
  ahead->SetSource(text);  // the text's report is read after the global page
  TLumoComponentList list;
  list.Add(page2);
  list.Add(page1);
  report->SetPageList(&list);
  page2->SetPaperSize(9);
  page1->SetGotoPage(page2);
  report->AddLoadedPage(global);
  project->NewReport()->SetCategory("Second");
  return project;
}

TEST(ProjectManager, MissingOrEmptyFileGivesANewProject) {
  const std::string empty = ::testing::TempDir() + "h8_empty.lum";
  {
    std::FILE* f = std::fopen(empty.c_str(), "wb");
    std::fclose(f);
  }
  for (const std::string& name : {::testing::TempDir() + "h8_missing.lum", empty}) {
    TLumoProjectManager project(nullptr);
    project.SetFileName(name);
    project.LoadFromFile();
    ASSERT_EQ(project.ReportItems().size(), 1u) << name;
    TLumoReport* report = project.ReportItems().front();
    EXPECT_EQ(report->Name(), "Report1");
    ASSERT_NE(report->FirstPage(), nullptr);
    EXPECT_EQ(report->FirstPage()->Name(), "Page1");
    EXPECT_EQ(project.FileName(), "Docket1.lum");
    EXPECT_EQ(project.CurrentReport(), report);
    EXPECT_TRUE(report->Active());
    EXPECT_TRUE(report->FirstPage()->Active());
    EXPECT_FALSE(project.Dirty());
  }
  std::remove(empty.c_str());
}

TEST(ProjectManager, HeaderAndFirstItemBytes) {
  auto project = NewProject();
  const Bytes bytes = Saved(*project);
  const Bytes head{'L', 'U', 'M', 0x1A, 0x45, 0x9C, 0,   0,   0,   0,   7,   'R', 'e', 'p',
                   'o', 'r', 't', '1',  0,    19,   'T', 'L', 'u', 'm', 'o', 'P', 'r', 'o',
                   'j', 'e', 'c', 't',  'M',  'a',  'n', 'a', 'g', 'e', 'r', 0,   8};
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
  EXPECT_TRUE(project->StreamBacked());
}

TEST(ProjectManager, WholeProjectReadsBack) {
  auto original = SampleProject();
  auto project = Loaded(Saved(*original));
  ASSERT_EQ(project->ReportItems().size(), 2u);
  ASSERT_EQ(project->GlobalPages().size(), 1u);
  ASSERT_EQ(project->DataObjects().size(), 1u);
  TLumoReport* report = project->ReportItems().front();
  EXPECT_EQ(project->ReportItems()[1]->Category(), "Second");
  EXPECT_EQ(project->CurrentReport(), project->ReportItems()[1]);  // active when saved

  auto* page1 = dynamic_cast<TLumoPage*>(project->FindLumoComponent("Report1.Page1", nullptr));
  auto* page2 = dynamic_cast<TLumoPage*>(project->FindLumoComponent("Report1.Page2", nullptr));
  ASSERT_TRUE(page1 && page2);
  EXPECT_EQ(report->FirstPage(), page1);
  ASSERT_NE(report->PageList(), nullptr);
  EXPECT_EQ(report->PageList()->Items(0), page2);
  EXPECT_EQ(report->PageList()->Items(1), page1);
  EXPECT_EQ(page1->GotoPage(), page2);
  EXPECT_EQ(page2->PaperSize(), 9);
  EXPECT_DOUBLE_EQ(page2->PageWidth(), 8.2677);  // derived from the paper code

  auto* text = dynamic_cast<TTestText*>(page1->FindComponent("Text1"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText(), "Hello");
  EXPECT_DOUBLE_EQ(text->Left(), 1.5);
  auto* refs = dynamic_cast<TTestRefs*>(page2->FindComponent("Refs1"));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->Owner(), page2);
  EXPECT_EQ(refs->Parent(), page2->FindComponent("Box1"));
  EXPECT_EQ(refs->View(), project->DataObjects().front());
  EXPECT_EQ(refs->Source(), text);
  EXPECT_EQ(dynamic_cast<TTestDataView*>(project->DataObjects().front())->Query(), "select *");
  TLumoPage* global = project->GlobalPages().front();
  EXPECT_TRUE(global->Global());
  auto* ahead = dynamic_cast<TTestRefs*>(global->FindComponent("Ahead"));
  ASSERT_NE(ahead, nullptr);
  EXPECT_EQ(ahead->Source(), text);  // filled when the later report was read
  EXPECT_EQ(project->ForwardRefs().Count(), 0);
  EXPECT_EQ(report->LoadedPages().size(), 3u);
  EXPECT_FALSE(project->Dirty());

  EXPECT_EQ(Saved(*project), Saved(*original));  // stable when written again
}

TEST(ProjectManager, FileRoundTripAndExportedItems) {
  auto project = SampleProject();
  const std::string file = ::testing::TempDir() + "h8_roundtrip.lum";
  project->SaveToFile(file);
  TLumoProjectManager back(nullptr);
  back.SetFileName(file);
  back.LoadFromFile();
  EXPECT_EQ(back.ReportItems().size(), 2u);
  EXPECT_EQ(back.FileName(), file);
  std::remove(file.c_str());

  // Only the listed items are written, and the project stays dirty.
  project->MarkDirty();
  const std::vector<TLumoProjectItem*> only{project->ReportItems().front()};
  project->SetExportItems(&only);
  const Bytes exported = Saved(*project);
  project->SetExportItems(nullptr);
  EXPECT_TRUE(project->Dirty());
  auto partial = Loaded(exported);
  EXPECT_EQ(partial->ReportItems().size(), 1u);
  EXPECT_TRUE(partial->GlobalPages().empty());
  EXPECT_TRUE(partial->DataObjects().empty());
  // References to items that were not exported stay nil.
  auto* refs = dynamic_cast<TTestRefs*>(partial->FindLumoComponent("Page2.Refs1", nullptr));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->View(), nullptr);
  EXPECT_NE(refs->Source(), nullptr);
}

TEST(ProjectManager, SharedConnectionsResolveInTheMasterProject) {
  auto design = NewProject();
  auto* conn = Put<TTestConnection>(design.get(), design.get(), "Conn1");
  auto* view = Put<TTestDataView>(design.get(), design.get(), "View1");
  view->SetConnection(conn);
  const std::vector<TLumoProjectItem*> items{design->ReportItems().front(), view};
  design->SetExportItems(&items);
  const Bytes bytes = Saved(*design);
  design->SetExportItems(nullptr);

  TLumoProjectManager copy(nullptr);
  copy.SetDesignProject(design.get());
  TMemoryStream stream(bytes);
  copy.LoadFromStream(stream);
  ASSERT_EQ(copy.DataObjects().size(), 1u);
  EXPECT_EQ(dynamic_cast<TTestDataView*>(copy.DataObjects()[0])->Connection(), conn);

  auto alone = Loaded(bytes);  // without a master the connection is not there
  EXPECT_EQ(dynamic_cast<TTestDataView*>(alone->DataObjects()[0])->Connection(), nullptr);
}

TEST(ProjectManager, AModuleThatCannotBeBuiltMarksTheProjectForCompiling) {
  auto project = NewProject();
  project->ReportItems().front()->FirstPage()->SetModule(
      std::make_unique<TLumoOpaqueModule>(Bytes{1, 2, 3}));
  const Bytes bytes = Saved(*project);
  ModuleFactory = [](TStream&, TLumoProjectItem*,
                     TLumoModuleManager*) -> std::unique_ptr<TLumoModule> {
    throw ELumoException("damaged module");
  };
  std::unique_ptr<TLumoProjectManager> back;
  EXPECT_NO_THROW(back = Loaded(bytes));
  ModuleFactory = nullptr;
  ASSERT_NE(back, nullptr);
  auto* page = dynamic_cast<TLumoPage*>(back->FindLumoComponent("Report1.Page1", nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Module(), nullptr);
  EXPECT_TRUE(page->CompileNeeded());
  EXPECT_TRUE(back->CompileNeeded());
}

TEST(ProjectManager, ChangingAProjectFromAReadOnlyFileWarnsOnce) {
  const std::string file = ::testing::TempDir() + "h8_readonly.lum";
  NewProject()->SaveToFile(file);
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  std::vector<std::string> messages;
  Application().SetShowMessageHook([&](const std::string& m) { messages.push_back(m); });
  TLumoProjectManager project(nullptr);
  project.SetFileName(file);
  project.LoadFromFile();
  EXPECT_TRUE(messages.empty());
  project.MarkDirty();
  project.MarkDirty();
  Application().SetShowMessageHook(nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], HasSubstr("marked read only"));
  EXPECT_TRUE(project.Dirty());
  std::filesystem::remove(file);
}

TEST(ProjectManager, ModulesAndParametersAreKept) {
  auto project = NewProject();
  TLumoPage* page = project->ReportItems().front()->FirstPage();
  page->SetModule(std::make_unique<TLumoOpaqueModule>(Bytes{1, 2, 3}));
  auto lib = std::make_unique<TLumoOpaqueModule>(Bytes{9, 8});
  lib->SetModuleId("h8_no_such_module_file");
  project->ModuleManager().AddOrReplace(std::move(lib));
  project->SetParam("Title", "Say \"hi\"");
  project->SetParam("Year", "2024");
  project->SetStoreParams(true);
  project->Parameters()->Add("p=1");
  auto back = Loaded(Saved(*project));
  auto* back_page = dynamic_cast<TLumoPage*>(back->FindLumoComponent("Report1.Page1", nullptr));
  ASSERT_NE(back_page, nullptr);
  auto* module = dynamic_cast<TLumoOpaqueModule*>(back_page->Module());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Bytes(), (Bytes{1, 2, 3}));
  ASSERT_EQ(back->ModuleManager().Count(), 1);
  auto* lib_back =
      dynamic_cast<TLumoOpaqueModule*>(back->ModuleManager().FindModule("H8_NO_SUCH_MODULE_FILE"));
  ASSERT_NE(lib_back, nullptr);
  EXPECT_EQ(lib_back->Bytes(), (Bytes{9, 8}));
  EXPECT_EQ(back->GetParam("Title"), "Say \"hi\"");
  EXPECT_EQ(back->GetParam("year"), "2024");
  EXPECT_EQ(LinesOf(*back->Parameters()), (std::vector<std::string>{"p=1"}));

  project->SetStoreParams(false);
  EXPECT_EQ(Loaded(Saved(*project))->Params().Count(), 0);
}

TEST(ProjectManager, FindLumoComponentByDottedName) {
  auto project = SampleProject();
  TLumoReport* report = project->ReportItems().front();
  project->SetActiveReport(report);
  TLumoPage* page1 = report->FirstPage();
  EXPECT_EQ(project->FindLumoComponent("Report1.Page1", nullptr), page1);
  EXPECT_EQ(project->FindLumoComponent("report1.page1", nullptr), page1);
  EXPECT_EQ(project->FindLumoComponent("Page1", nullptr), nullptr);
  EXPECT_EQ(project->FindLumoComponent("Page1", report), page1);
  EXPECT_EQ(project->FindLumoComponent("Page1.Text1", nullptr), page1->FindComponent("Text1"));
  EXPECT_EQ(project->FindLumoComponent("Report1.View1", nullptr), project->DataObjects()[0]);
  EXPECT_EQ(project->FindLumoComponent("Report1.Page1.Text1", nullptr), nullptr);
  EXPECT_EQ(project->FindLumoComponent("Nobody.Page1", nullptr), nullptr);
  EXPECT_EQ(project->FindLumoComponent("", nullptr), nullptr);
}

TEST(ProjectManager, FindReportByNameOrFullName) {
  auto project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  EXPECT_EQ(project->FindReport("report1", false), report);
  report->SetFullName("Sales report");
  EXPECT_EQ(project->FindReport("SALES REPORT", true), report);
  EXPECT_EQ(project->FindReport("SALES REPORT", false), nullptr);
  EXPECT_EQ(project->FindReport("nothing", true), nullptr);
}

TEST(ProjectManager, UnknownActiveReportNameActivatesTheFirstReport) {
  auto project = NewProject();
  TLumoReport* second = project->NewReport();
  EXPECT_EQ(project->CurrentReport(), second);
  second->SetName("Renamed");  // the stored active name no longer matches
  auto back = Loaded(Saved(*project));
  EXPECT_EQ(back->CurrentReport(), back->ReportItems().front());
  EXPECT_TRUE(back->ReportItems().front()->Active());
  EXPECT_FALSE(back->ReportItems()[1]->Active());
}

TEST(ProjectManager, UnitsFollowTheFactor) {
  TLumoProjectManager project(nullptr);
  EXPECT_EQ(project.Units(), TPrintUnits::unInch);
  project.SetUnitsFactor(25.4);
  EXPECT_EQ(project.Units(), TPrintUnits::unMM);
  project.SetUnitsFactor(25.40001);
  EXPECT_EQ(project.Units(), TPrintUnits::unMM);
  project.SetUnitsFactor(0);
  EXPECT_DOUBLE_EQ(project.UnitsFactor(), 25.40001);
  project.SetUnitsFactor(3);
  EXPECT_EQ(project.Units(), TPrintUnits::unUser);
  project.SetUnits(TPrintUnits::unPoint);
  EXPECT_DOUBLE_EQ(project.UnitsFactor(), 72);
  project.SetUnits(TPrintUnits::unUser);
  EXPECT_DOUBLE_EQ(project.UnitsFactor(), 72);
}

TEST(ProjectManager, UniqueNamesCountUp) {
  auto project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  EXPECT_EQ(project->MakeUniqueName("Page", report), "Page2");
  EXPECT_EQ(project->MakeUniqueName("Report", project.get()), "Report2");
  EXPECT_EQ(report->NewPage()->Name(), "Page2");
}

TEST(ProjectManager, ClearFreesEveryItem) {
  auto project = SampleProject();
  project->Clear();
  EXPECT_TRUE(project->ReportItems().empty());
  EXPECT_TRUE(project->GlobalPages().empty());
  EXPECT_TRUE(project->DataObjects().empty());
  EXPECT_EQ(project->CurrentReport(), nullptr);
  EXPECT_EQ(project->ComponentCount(), 0);
}

TEST(ProjectManager, DamagedHeadersAndEntries) {
  const Bytes good = Saved(*NewProject());
  auto expect_failure = [](Bytes bytes, const char* message) {
    try {
      Loaded(bytes);
      ADD_FAILURE() << "loaded: " << message;
    } catch (const Exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  };
  Bytes bad = good;
  bad[3] = 0x1B;
  expect_failure(bad, "Invalid Project Format");
  bad = good;
  bad[8] = 1;
  expect_failure(bad, "Invalid Project Header Code");

  // Manager record and an entry of kind 6 with an unregistered class.
  auto project = NewProject();
  auto* view = Put<TTestDataView>(project.get(), project.get(), "View1");
  (void)view;
  Bytes with_view = Saved(*project);
  const std::string cls = "TTestDataView";
  auto at = std::search(with_view.begin(), with_view.end(), cls.begin(), cls.end());
  ASSERT_NE(at, with_view.end());
  *(at + 1) = 'X';  // "TXestDataView"
  expect_failure(with_view, "Class TXestDataView not found");
}

TEST(ProjectManager, ItemWithEmptyNameIsReadAndDiscarded) {
  auto project = NewProject();
  auto* global = Put<TLumoPage>(project.get(), project.get(), "");
  Put<TTestText>(global, global, "Lost");
  auto back = Loaded(Saved(*project));
  EXPECT_TRUE(back->GlobalPages().empty());
  EXPECT_EQ(back->ReportItems().size(), 1u);
}

TEST(ProjectManager, UnknownComponentInsideAPageIsSkipped) {
  std::vector<std::string> messages;
  Application().SetShowMessageHook([&](const std::string& m) { messages.push_back(m); });
  auto project = NewProject();
  TLumoPage* page = project->ReportItems().front()->FirstPage();
  Put<TTestText>(page, page, "A");
  Put<TTestText>(page, page, "B");
  Bytes bytes = Saved(*project);
  const std::string cls = "TTestText";
  auto at = std::search(bytes.begin(), bytes.end(), cls.begin(), cls.end());
  *(at + 1) = 'X';  // the first text becomes "TXestText"
  auto back = Loaded(bytes);
  Application().SetShowMessageHook(nullptr);
  EXPECT_EQ(messages.size(), 1u);
  TComponent* page_back = back->FindLumoComponent("Report1.Page1", nullptr);
  ASSERT_NE(page_back, nullptr);
  EXPECT_EQ(page_back->FindComponent("A"), nullptr);
  EXPECT_NE(page_back->FindComponent("B"), nullptr);
}

TEST(ProjectManager, EveryCutOfAValidFileFailsCleanlyOrLoadsTheItemsBefore) {
  Application().SetShowMessageHook([](const std::string&) {});
  const Bytes full = Saved(*SampleProject());
  int loaded = 0;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const Bytes prefix(full.begin(), full.begin() + static_cast<long>(cut));
    try {
      auto project = Loaded(prefix);
      ++loaded;
      EXPECT_LE(project->ReportItems().size() + project->GlobalPages().size() +
                    project->DataObjects().size(),
                4u);
    } catch (const Exception&) {
    }
  }
  Application().SetShowMessageHook(nullptr);
  // Cuts right after the data view entry and after the global page entry load.
  EXPECT_GE(loaded, 2);
}

}  // namespace
}  // namespace lumo::test
