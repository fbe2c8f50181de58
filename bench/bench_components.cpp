// Loading, running and freeing a report whose one page holds 10,000 / 100,000 rectangles,
// through the same run as `lumo pdf` (project file to PDF file). The fitted complexity and
// the per_component counter show whether the cost grows linearly with the component count:
// ten times the components should take about ten times the time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/common/PdfRun.h"
#include "components/LmCsDraw.h"
#include "project/LmProj.h"

namespace {

using namespace lumo;

std::string ScratchName(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/lumo_bench_" + std::to_string(getpid()) + "_" +
         name;
}

void SaveRectangles(const std::string& path, int count) {
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  project.New();
  TLumoPage* page = project.CurrentReport()->FirstPage();
  for (int i = 0; i < count; ++i) {
    auto* shape = new TLumoRectangle(page);
    shape->SetParent(page);
    shape->SetName("R" + std::to_string(i));
    const double x = 1 + (i % 50) * 0.1;
    const double y = 1 + (i / 50 % 80) * 0.1;
    shape->SetBoundsRect({x, y, x + 0.05, y + 0.05});
  }
  project.SaveToFile(path);
}

void BM_RunComponents(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string project = ScratchName(std::to_string(count) + ".lum");
  const std::string pdf = ScratchName(std::to_string(count) + ".pdf");
  SaveRectangles(project, count);
  app::PdfRunOptions options;
  options.project_file = project;
  options.output_file = pdf;
  for (auto _ : state) app::RunPdf(options);
  state.SetComplexityN(count);
  state.counters["per_component"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  std::remove(project.c_str());
  std::remove(pdf.c_str());
}
BENCHMARK(BM_RunComponents)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
