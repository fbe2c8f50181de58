// TLmProject: the ProjectFile extension rule, opening and closing, the missing-project
// message, selecting and running a report, the engine reference, and the stored project
// of form data with its timestamp question.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Extended.h"
#include "platform/Streams.h"
#include "platform/TempFiles.h"
#include "project/KwLumo.h"
#include "project/LmProj.h"
#include "system/KwSystem.h"

namespace lumo {
namespace {

std::string Scratch(const std::string& name) {
  // The process id keeps test runs that go on at the same time from sharing files.
  return GetTempDir() + "/lumo_kwlumo_" + std::to_string(getpid()) + "_" + name;
}

// A project file image with one report of the given name.
std::vector<uint8_t> ProjectImage(const std::string& report_name) {
  TLumoProjectManager project(nullptr);
  project.New();
  // New leaves the project with a current report, so there is one to rename without adding it
  // first.
  project.CurrentReport()->SetName(report_name);
  TMemoryStream bytes;
  project.SaveToStream(bytes);
  return bytes.Bytes();
}

void WriteProject(const std::string& path, const std::string& report_name) {
  TMemoryStream(ProjectImage(report_name)).SaveToFile(path);
}

// Sets a file's modification time.
void SetFileTime(const std::string& path, time_t when) {
  // The first value is the access time and the second the modification time; both are set to the
  // same moment.
  utimbuf times{when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

std::string ActiveReportName(TLmProject& project) {
  TLumoReport* report = project.ProjectManager()->CurrentReport();
  // An empty text stands for no active report, so a comparison with an expected name fails instead
  // of reading through null.
  return report ? report->Name() : "";
}

// Collects the defined binary properties a component offers, as form streaming does.
class TCollectingFiler : public TFiler {
 public:
  struct Entry {
    std::function<void(TStream&)> read, write;
    bool has_data;
  };
  // Only binary entries matter to these tests, so other properties are ignored.
  void DefineProperty(const std::string&, std::function<void(TReader&)>,
                      std::function<void(TWriter&)>, bool) override {}
  void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                            std::function<void(TStream&)> write, bool has_data) override {
    // The callbacks are kept and not run at once, so that a test can choose which entry to read or
    // write, and when. They act on the component that defined them, which has to outlive their
    // use.
    entries[name] = {std::move(read), std::move(write), has_data};
  }
  std::map<std::string, Entry> entries;
};

class ProjectComponent : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hook belongs to the application and would outlast the test, while the one set below
    // captures local variables of its test by reference. It is cleared here even if a test stops
    // early. Removing a file that was never written does no harm, since the result is ignored.
    Application().SetMessageDlgHook(nullptr);
    std::remove(file.c_str());
  }
  std::string file = Scratch("Sales.lum");
};

TEST_F(ProjectComponent, ProjectFileGetsTheExtensionOnlyWithoutAPoint) {
  // A point anywhere in the path counts, not just one in the file name: "/data/a.b/Sales" is kept
  // as given because of its directory. An empty name stays empty and does not become ".lum".
  const struct {
    std::string given, stored;
  } cases[] = {
      {"Sales", "Sales.lum"},
      {"Sales.x", "Sales.x"},
      {"", ""},
      {"/data/a.b/Sales", "/data/a.b/Sales"},
      {"/data/reports/Sales", "/data/reports/Sales.lum"},
  };
  TLmProject project(nullptr);
  for (const auto& c : cases) {
    project.SetProjectFile(c.given);
    EXPECT_EQ(project.ProjectFile(), c.stored) << c.given;
  }
}

TEST_F(ProjectComponent, OpenLoadsOnceAndCloseLetsItLoadAgain) {
  WriteProject(file, "Sales");
  std::vector<std::string> events;  // outlives the component, whose destructor closes it
  TLmProject project(nullptr);
  project.OnBeforeOpen = [&](TObject*) { events.push_back("before open"); };
  project.OnAfterOpen = [&](TObject*) { events.push_back("after open"); };
  project.OnBeforeClose = [&](TObject*) { events.push_back("before close"); };
  project.OnAfterClose = [&](TObject*) { events.push_back("after close"); };
  project.SetProjectFile(file);

  project.Open();
  // The file changes while the project is open. The second Open returns without reading it and
  // without raising events, so the report is still named Sales.
  WriteProject(file, "Changed");
  project.Open();
  EXPECT_TRUE(project.Active());
  EXPECT_EQ(ActiveReportName(project), "Sales");
  EXPECT_EQ(project.ProjectManager()->FileName(), file);

  project.Close();
  EXPECT_FALSE(project.Active());
  // Closing also empties the project manager, so the next Open reads the file afresh and finds the
  // report named Changed.
  EXPECT_TRUE(project.ProjectManager()->ReportItems().empty());
  project.Open();
  EXPECT_EQ(ActiveReportName(project), "Changed");
  // Three calls did something, two opens and one close, with two events each. The close done by
  // the destructor comes after this check.
  EXPECT_EQ(events, (std::vector<std::string>{"before open", "after open", "before close",
                                              "after close", "before open", "after open"}));
}

TEST_F(ProjectComponent, AMissingProjectNamesItsFullPath) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const struct {
    // The message shows the name after the extension rule and after completion with the current
    // directory. An empty name gets neither and is shown as empty quotes.
    std::string given, shown;
  } cases[] = {
      {Scratch("Missing.lum"), Scratch("Missing.lum")},
      {"no_such_project_here", std::string(cwd) + "/no_such_project_here.lum"},
      {"", ""},
  };
  for (const auto& c : cases) {
    TLmProject project(nullptr);
    project.SetProjectFile(c.given);
    try {
      project.Open();
      ADD_FAILURE() << "opened " << c.given;
    } catch (const ELumoException& e) {
      EXPECT_EQ(std::string(e.what()),
                "The following reporting project does not exist:\r\"" + c.shown + "\"");
    }
    EXPECT_FALSE(project.Active());
  }
}

TEST_F(ProjectComponent, ADamagedFileLeavesTheComponentClosedAndRetryable) {
  // Seven bytes that are not a project: the file exists, so Open gets past the check for a missing
  // file and fails while loading.
  TMemoryStream(std::vector<uint8_t>{'N', 'O', 'P', 'E', 1, 2, 3}).SaveToFile(file);
  TLmProject project(nullptr);
  project.SetProjectFile(file);
  EXPECT_THROW(project.Open(), ELumoException);
  EXPECT_FALSE(project.Active());
  WriteProject(file, "Sales");
  project.Open();
  EXPECT_EQ(ActiveReportName(project), "Sales");
  // Exactly one report shows that the failed attempt left nothing behind in the project manager.
  EXPECT_EQ(project.ProjectManager()->ReportItems().size(), 1u);
}

TEST_F(ProjectComponent, SelectReportOpensAndKeepsTheActiveReportOnAMiss) {
  TLumoProjectManager design(nullptr);
  design.New();
  // New has already made Report1, so this one becomes Report2; its full name is set apart from its
  // name.
  design.NewReport()->SetFullName("Sales report");
  design.SaveToFile(file);
  TLmProject project(nullptr);
  project.SetProjectFile(file);
  // No Open comes before this: SelectReport opens the project itself. The second argument chooses
  // what is compared, false for the name and true for the full name, in both cases ignoring case.
  EXPECT_TRUE(project.SelectReport("report1", false));
  EXPECT_TRUE(project.Active());
  EXPECT_EQ(ActiveReportName(project), "Report1");
  EXPECT_FALSE(project.SelectReport("Nothing", false));
  EXPECT_EQ(ActiveReportName(project), "Report1");
  EXPECT_TRUE(project.SelectReport("SALES REPORT", true));
  EXPECT_EQ(ActiveReportName(project), "Report2");
  EXPECT_NE(project.FindLumoComponent("Report2.Page1"), nullptr);
}

TEST_F(ProjectComponent, ExecuteRunsTheActiveReportOnTheEngine) {
  WriteProject(file, "Sales");
  const std::string snapshot = Scratch("run.snp");
  TLmProject project(nullptr);
  auto system = std::make_unique<TLmSystem>(nullptr);
  // The destination, the output file and the setups are all given beforehand, so that the run
  // writes to the scratch file.
  system->SetDefaultDest(TReportDest::rdFile);
  system->SetUseNativeOutput(false);
  system->SetOutputFileName(snapshot);
  system->SetSystemSetups(TSystemSetups());
  bool ran_on_copy = false;
  system->OnBeforePrint = [&](TObject*) {
    // Has to be checked during the run, because the project manager answers with the run copy only
    // until Execute returns. The lookup shows that the copy contains the page of the report.
    ran_on_copy = project.ProjectManager()->IsRunCopy() &&
                  project.ProjectManager()->FindLumoComponent("Sales.Page1", nullptr);
  };
  project.SetEngine(system.get());
  project.SetProjectFile(file);
  project.Execute();
  EXPECT_GT(TFileStream(snapshot, fmOpenRead).Size(), 0);
  // While the report ran, the component answered with the run copy.
  EXPECT_TRUE(ran_on_copy);
  EXPECT_FALSE(project.ProjectManager()->IsRunCopy());
  std::remove(snapshot.c_str());

  system.reset();  // the engine reference follows the freed component
  EXPECT_EQ(project.Engine(), nullptr);
}

// ---- The stored project ----------------------------------------------------------------------

TEST_F(ProjectComponent, TheStoredProjectOrTheNewerDiskFileIsChosen) {
  WriteProject(file, "Disk");
  const time_t disk_time = 1700000000;
  SetFileTime(file, disk_time);
  // The date is taken back through FileDate, so the dates in the cases are compared with the same
  // conversion that the component uses, whatever the time zone.
  const TDateTime disk_date = TLmProject::FileDate(file);
  ASSERT_GT(disk_date, 0);

  const struct {
    const char* what;
    // Counted in days, so adding or subtracting 1 puts the stored project one day after or before
    // the disk file.
    TDateTime stored_date;
    int answer;  // mrNone: no question expected
    const char* loaded;
  } cases[] = {
      {"stored is later", disk_date + 1, mrNone, "Stored"},
      {"disk is newer, Yes", disk_date - 1, mrYes, "Disk"},
      {"disk is newer, No", disk_date - 1, mrNo, "Stored"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> questions;
    // Takes the place of the dialog: it records the question and gives the answer of the case. It
    // refers to variables of this loop pass, and each pass installs its own.
    Application().SetMessageDlgHook(
        [&](const std::string& text, TMsgDlgType type, uint16_t buttons, int) {
          EXPECT_EQ(type, TMsgDlgType::mtWarning);
          EXPECT_EQ(buttons, mbYes | mbNo);
          questions.push_back(text);
          return c.answer;
        });
    TLmProject project(nullptr);
    project.SetProjectFile(file);
    project.SetStoredProject(ProjectImage("Stored"), c.stored_date);
    project.Open();
    EXPECT_EQ(ActiveReportName(project), c.loaded) << c.what;
    // When the stored project is later it is used without a question. Otherwise exactly one
    // question is expected, and the answer decides which project is loaded.
    if (c.answer == mrNone) {
      EXPECT_TRUE(questions.empty()) << c.what;
    } else {
      ASSERT_EQ(questions.size(), 1u) << c.what;
      EXPECT_EQ(questions[0],
                "The report project stored in the executable is older than the disk file\r\"" +
                    file + "\"\rDo you want to use the file on disk?");
    }
  }
}

TEST_F(ProjectComponent, AStoredProjectIsUsedWhenThereIsNoDiskFile) {
  TLmProject project(nullptr);
  // No project file is set here, so there is no disk date to compare with and no question to ask.
  project.SetStoredProject(ProjectImage("Stored"), 1.0);
  project.Open();
  EXPECT_EQ(ActiveReportName(project), "Stored");
}

TEST_F(ProjectComponent, LumoBlobNewRoundTripsThroughTheFormData) {
  TLmProject source(nullptr);
  TCollectingFiler writer_side;
  source.DefineProperties(writer_side);
  // Both entries are defined even without a stored project, so that they can be read; the flag
  // only says that there is nothing to write.
  EXPECT_FALSE(writer_side.entries.at("LumoBlobNew").has_data);
  EXPECT_FALSE(writer_side.entries.at("LumoBlob").has_data);

  const std::vector<uint8_t> image = ProjectImage("Stored");
  source.SetStoredProject(image, 45000.25);
  TCollectingFiler filer;
  source.DefineProperties(filer);
  ASSERT_TRUE(filer.entries.at("LumoBlobNew").has_data);
  TMemoryStream payload;
  filer.entries.at("LumoBlobNew").write(payload);

  // int32 size, 8-byte double, then the project bytes.
  ASSERT_EQ(payload.Size(), static_cast<int64_t>(4 + 8 + image.size()));
  // Writing left the position at the end, so it is set back before the fields are read. The same
  // is needed below before the reader gets the payload.
  payload.SetPosition(0);
  EXPECT_EQ(payload.ReadValue<int32_t>(), static_cast<int32_t>(image.size()));
  EXPECT_EQ(payload.ReadValue<double>(), 45000.25);

  // A fresh component takes the bytes, so the values checked at the end can only have come from
  // the payload.
  TLmProject target(nullptr);
  TCollectingFiler reader_side;
  target.DefineProperties(reader_side);
  payload.SetPosition(0);
  reader_side.entries.at("LumoBlobNew").read(payload);
  ASSERT_TRUE(target.HasStoredProject());
  EXPECT_EQ(target.StoredTimestamp(), 45000.25);
  EXPECT_EQ(target.StoredProject()->Bytes(), image);
}

TEST_F(ProjectComponent, TheOlderLumoBlobEntryIsRead) {
  const std::vector<uint8_t> image = ProjectImage("Old");
  TMemoryStream payload;
  payload.WriteValue<uint8_t>(4);  // 32-bit integer value
  payload.WriteValue<int32_t>(static_cast<int32_t>(image.size()));
  payload.WriteValue<uint8_t>(5);  // extended value
  // The old entry holds its date as a ten-byte extended number. 40000.5 is exact in both formats,
  // so the comparison after reading needs no tolerance.
  const TExtendedBytes stamp = EncodeExtended(40000.5);
  payload.WriteBuffer(stamp.data(), 10);
  payload.WriteBytes(image);

  TLmProject project(nullptr);
  TCollectingFiler filer;
  project.DefineProperties(filer);
  payload.SetPosition(0);
  filer.entries.at("LumoBlob").read(payload);
  EXPECT_EQ(project.StoredTimestamp(), 40000.5);
  project.Open();
  EXPECT_EQ(ActiveReportName(project), "Old");
}

TEST_F(ProjectComponent, DamagedStoredEntriesAreRefused) {
  // The header is a four-byte size, low byte first, and an eight-byte date. The first case claims
  // 2147483647 bytes and the second -1, though nothing follows the header; the third ends after 3
  // of the 12 header bytes. Each has to be refused with a read error.
  const std::vector<std::vector<uint8_t>> new_entries = {
      {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0},  // size beyond the entry
      {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},  // negative size
      {3, 0, 0},                                         // truncated header
  };
  for (const auto& bytes : new_entries) {
    TLmProject project(nullptr);
    TMemoryStream payload(bytes);
    EXPECT_THROW(project.ReadStoredProject(payload), EReadError);
  }
  TLmProject project(nullptr);
  TMemoryStream old_entry(std::vector<uint8_t>{7, 1, 2});  // not an integer value
  EXPECT_THROW(project.ReadOldStoredProject(old_entry), EReadError);
}

}  // namespace
}  // namespace lumo
