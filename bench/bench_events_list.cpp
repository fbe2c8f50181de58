// The list of bench/events_list.sh run in process, with repetitions: a 10,000-row list whose
// OnGetText runs on every row (BM_EventsList/1) against the same list with every event
// skipped (BM_EventsList/0), both from project file to PDF file through the run of
// `lumo pdf`. Inside one process the two runs share their start-up, so the ratio of the two
// medians is steadier than that of two timed processes; bench/events_list.sh prints it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/common/PdfRun.h"
#include "platform/Streams.h"
#include "project/LmProj.h"
#include "project/LmText.h"
#include "script/LcListing.h"

namespace {

using namespace lumo;
namespace fs = std::filesystem;

constexpr int kRows = 10000;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The project, its module file and its rows in a scratch folder, made once per process.
struct TEventsListFiles {
  fs::path Folder;
  fs::path Project;
  fs::path Rows;

  TEventsListFiles() {
    const char* tmp = std::getenv("TMPDIR");
    Folder =
        fs::path(tmp && *tmp ? tmp : "/tmp") / ("lumo_bench_events_" + std::to_string(getpid()));
    fs::create_directories(Folder / "lib");
    EnsureLumoClassesRegistered();
    InstallModuleListing();
    const fs::path fixtures(LUMO_FIXTURES);
    const fs::path bench = fs::path(LUMO_FIXTURES).parent_path().parent_path() / "bench";
    WriteFileBytes((Folder / "lib" / "SYSFUNC.lmc").string(),
                   BuildModuleListing(ReadText(fixtures / "events" / "lib" / "SYSFUNC.lml")));
    Project = Folder / "list.lum";
    WriteFileBytes(Project.string(),
                   BuildProjectText(ReadText(bench / "events_list.txt"), "events_list.txt"));
    Rows = Folder / "rows.csv";
    std::ofstream rows(Rows);
    rows << "Item\n";
    for (int i = 1; i <= kRows; ++i) rows << "item number " << i << "\n";
  }
  ~TEventsListFiles() {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }
};

const TEventsListFiles& Files() {
  static const TEventsListFiles files;
  return files;
}

void BM_EventsList(benchmark::State& state) {
  const TEventsListFiles& files = Files();
  app::PdfRunOptions options;
  options.project_file = files.Project.string();
  options.output_file = (files.Folder / "out.pdf").string();
  options.modules_folder = (files.Folder / "lib").string();
  options.no_scripts = state.range(0) == 0;
  options.data.csv_files = {{"Rows", files.Rows.string()}};
  app::PdfRunResult result;
  for (auto _ : state) result = app::RunPdf(options);
  if (result.report_pages == 0) state.SkipWithError("the report generated no page");
  state.counters["pages"] = result.report_pages;
}
BENCHMARK(BM_EventsList)->ArgName("events")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
