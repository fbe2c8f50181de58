// Modules in projects: module files found by checked name in the project's folder or the
// user's, import cycles, natives bound on loading, component variables, events, and a
// stored module that cannot be read.
#include <algorithm>
#include <filesystem>

#include "ScriptFixture.h"
#include "canvas/RecordingCanvas.h"
#include "project/LmProj.h"
#include "project/LmText.h"
#include "script/LcNative.h"
#include "support/TestSupport.h"

namespace lumo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class ModuleProject : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallScriptEngine();
    folder = fs::path(TempPath("script_modules_" + std::to_string(getpid())));
    fs::remove_all(folder);
    fs::create_directories(folder);
    project = std::make_unique<TLumoProjectManager>(nullptr);
    project->New();
    project->SetFileName((folder / "Project.lum").string());
  }
  void TearDown() override {
    TLumoModuleManager::SetUserModuleFolder("");
    project.reset();
    fs::remove_all(folder);
  }
  void ModuleFile(const fs::path& file, const std::string& listing) {
    WriteFile(file.string(), BuildModuleListing(listing));
  }

  fs::path folder;
  std::unique_ptr<TLumoProjectManager> project;
};

TEST_F(ModuleProject, ModuleFilesComeFromTheProjectsFolderWithTheExtensionInAnyCase) {
  ModuleFile(folder / "Lib.LMC", "module 'Lib'\n globals 4\nend\n");
  TLumoModule* module = project->ModuleManager().GetModule("lib");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->ModuleId(), "lib");
  EXPECT_NE(dynamic_cast<TLCPUModule*>(module), nullptr);
}

TEST_F(ModuleProject, NamesThatAreNotPlainIdentifiersNeverReachTheFileSystem) {
  ModuleFile(folder / "Lib.lmc", "module 'Lib'\nend\n");
  for (const char* name : {"../Lib", "sub/Lib", "Lib.lmc", "", "Lib "}) {
    EXPECT_EQ(project->ModuleManager().ModuleFileName(name), "") << name;
    EXPECT_THROW(project->ModuleManager().LoadModule(name), Exception) << name;
  }
}

TEST_F(ModuleProject, TheUsersFolderReplacesTheProjectsFolder) {
  const fs::path other = folder / "other";
  fs::create_directories(other);
  ModuleFile(other / "Only.lmc", "module 'Only'\nend\n");
  EXPECT_THROW(project->ModuleManager().GetModule("Only"), EFOpenError);
  TLumoModuleManager::SetUserModuleFolder(other.string());
  EXPECT_NE(project->ModuleManager().GetModule("Only"), nullptr);
  TLumoProjectManager unsaved(nullptr);
  TLumoModuleManager::SetUserModuleFolder("");
  EXPECT_EQ(unsaved.ModuleManager().ModuleFolder(), "");
}

TEST_F(ModuleProject, ModuleFilesThatImportEachOtherAreRefused) {
  ModuleFile(folder / "A.lmc", "module 'A'\n imports\n 'B'\n end\nend\n");
  ModuleFile(folder / "B.lmc", "module 'B'\n imports\n 'A'\n end\nend\n");
  try {
    project->ModuleManager().GetModule("A");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Import cycle"), std::string::npos) << e.what();
  }
  ModuleFile(folder / "C.lmc", "module 'C'\n imports\n 'Missing'\n end\nend\n");
  try {
    project->ModuleManager().GetModule("C");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Could not load module [Missing]"), std::string::npos)
        << e.what();
  }
}

TEST_F(ModuleProject, AModuleNamedLikeAGroupGetsItsNativesBoundWhenLoaded) {
  RegisterNative([](TLCNativeCall& call) { call.SetResult(int64_t{7}); }, "Seven", "Group7");
  ModuleFile(folder / "Group7.lmc", R"(
module 'Group7'
  globals 4
  code
    pusha g(0)
    native 5, sp(0), 'SEVEN'
    halt
  end
end
)");
  ModuleFile(folder / "Other.lmc",
             "module 'Other'\n fixups\n 'SEVEN' at 0\n end\n code\n db 0, 0, 0, 0\n end\nend\n");
  auto* bound = dynamic_cast<TLCPUModule*>(project->ModuleManager().GetModule("Group7"));
  ASSERT_NE(bound, nullptr);
  RunAt(*bound);
  EXPECT_EQ(GlobalInt(*bound, 0), 7);
  auto* other = dynamic_cast<TLCPUModule*>(project->ModuleManager().GetModule("Other"));
  EXPECT_EQ(other->Code, Bytes(4, 0));
  UnregisterNative("Seven", "Group7");
}

TEST_F(ModuleProject, ComponentVariablesAreBoundAndOtherGlobalsCleared) {
  TLumoPage* page = project->CurrentReport()->FirstPage();
  auto* box = new TLumoContainerControl(page);
  box->SetName("Box1");
  page->SetModule(Assemble(R"(
module 'Page1'
  globals 8
  identifiers
    var 'Box1' offset 0
    var 'Other' offset 4
  end
end
)"));
  auto* module = dynamic_cast<TLCPUModule*>(page->Module());
  module->SetIntegerVariable("Other", 99);
  page->NotifyExecute();
  const auto handle = static_cast<uint32_t>(module->GetIntegerVariable("Box1"));
  EXPECT_EQ(ScriptObjects().Object(handle), box);
  EXPECT_EQ(module->GetIntegerVariable("Other"), 0);
  delete box;  // the handle dies with the component
  EXPECT_FALSE(ScriptObjects().Valid(handle));
}

TEST_F(ModuleProject, AnEventRunsItsCodeWithTheSenderLent) {
  TLumoPage* page = project->CurrentReport()->FirstPage();
  auto* box = new TLumoContainerControl(page);
  page->SetModule(Assemble(R"(
module 'Page1'
  globals 8
  code
    halt
  LEvent:
    enter 0
    copyind 4, fp(12), g(0)   ; g0 := the sender's handle, from its lent cell
    ret 0
  end
end
)"));
  TLumoSimpleEvent event;
  event.SetModuleOwner(page);
  event.SetSender(box);
  event.SetPosition(1);
  event.Execute();
  auto* module = dynamic_cast<TLCPUModule*>(page->Module());
  EXPECT_EQ(ScriptObjects().Object(static_cast<uint32_t>(GlobalInt(*module, 0))), box);
}

TEST_F(ModuleProject, AReportWhoseStoredModuleCannotBeReadFailsNamingItemAndModule) {
  Bytes damaged = BuildModuleListing("module 'Broken'\n globals 4\n code\n halt\n end\nend\n");
  damaged.resize(damaged.size() - 3);
  project->CurrentReport()->FirstPage()->SetModule(std::make_unique<TLumoOpaqueModule>(damaged));
  TMemoryStream saved;
  project->SaveToStream(saved);
  saved.SetPosition(0);
  auto loaded = std::make_unique<TLumoProjectManager>(nullptr);
  loaded->LoadFromStream(saved);
  TLumoReport* report = loaded->CurrentReport();
  EXPECT_TRUE(report->FirstPage()->CompileNeeded());
  lumo::testing::TRecordingCanvas canvas;
  try {
    report->Execute(&canvas);
    FAIL() << "the report ran";
  } catch (const ELumoException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("The script module of Page1 cannot be read"), std::string::npos)
        << message;
    EXPECT_NE(message.find("module \"Broken\""), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace lumo::test

namespace lumo::test {
namespace {

TEST_F(ModuleProject, TheProjectTextShowsModulesAsListingsAndBuildsTheSameBytes) {
  InstallModuleListing();
  project->CurrentReport()->FirstPage()->SetModule(Assemble(R"(
module 'Page1'
  globals 8
  identifiers
    var 'Box1' offset 0
  end
  code
  L0:
    settext g(4), 'a}b{'#0
    jmp L0
  end
end
)"));
  ModuleFile(folder / "Shared.lmc", "module 'Shared'\n globals 4\nend\n");
  project->ModuleManager().GetModule("Shared");
  TMemoryStream saved;
  project->SaveToStream(saved);
  const std::string text = DumpProjectText(saved.Bytes());
  EXPECT_NE(text.find("Module = module listing {"), std::string::npos) << text;
  EXPECT_NE(text.find("module Shared listing {"), std::string::npos) << text;
  EXPECT_NE(text.find("'a'#125'b'#123"), std::string::npos);
  EXPECT_EQ(BuildProjectText(text, "p.txt"), saved.Bytes());

  // A fault inside a listing is reported at its place in the project text.
  std::string broken = text;
  const size_t at = broken.find("jmp L0");
  ASSERT_NE(at, std::string::npos);
  broken.replace(at, 6, "jmp L9");
  const int line = 1 + static_cast<int>(std::count(broken.begin(), broken.begin() + at, '\n'));
  try {
    BuildProjectText(broken, "p.txt");
    FAIL();
  } catch (const ELumoTextError& e) {
    EXPECT_EQ(e.Line(), line) << e.what();
    EXPECT_EQ(e.What(), "the label L9 is not defined");
  }
}

}  // namespace
}  // namespace lumo::test

namespace lumo::test {
namespace {

TEST_F(ModuleProject, PlusImportsAreLinkedToTheModulesOfProjectItemsAfterLoading) {
  TLumoReport* report = project->CurrentReport();
  TLumoPage* page1 = report->FirstPage();
  TLumoPage* page2 = report->NewPage();
  auto second = Assemble("module 'Second'\n globals 4\nend\n");
  second->OwnerItem = page2;
  page2->SetModule(std::move(second));
  TMemoryStream bytes(BuildModuleListing("module 'First'\n imports\n '+second'\n end\nend\n"));
  auto first = std::make_unique<TLCPUModule>(bytes, page1, nullptr);
  ASSERT_EQ(first->Imports.size(), 1u);
  EXPECT_EQ(first->Imports[0], nullptr);
  first->FinishLoad();
  EXPECT_EQ(first->Imports[0], page2->Module());
  EXPECT_TRUE(first->PendingImports.empty());
  // Written back, the import is marked as a project item's module again.
  const Bytes written = first->ToBytes();
  const std::string text(written.begin(), written.end());
  EXPECT_NE(text.find("+Second"), std::string::npos);
  // A module that goes away leaves an empty import, not a dangling one.
  page2->SetModule(nullptr);
  EXPECT_EQ(first->Imports[0], nullptr);
}

}  // namespace
}  // namespace lumo::test
