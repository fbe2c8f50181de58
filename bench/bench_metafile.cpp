// Playing metafiles: the chart fixture (tests/fixtures/metafiles, a bar chart with hatched
// bars and text exported by a drawing program) played at 300 dpi, as the PDF renderer does
// for a metafile at its default MetafileDPI, as EMF and as WMF.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "platform/Bitmap.h"
#include "platform/MetafilePlayer.h"

namespace {

void PlayAt300Dpi(benchmark::State& state, const char* file) {
  lumo::TMetafile metafile;
  metafile.LoadFromFile(std::string(LUMO_FIXTURES) + "/metafiles/" + file);
  const int width = static_cast<int>(std::lround(metafile.MMWidth() * 300 / 2540.0));
  const int height = static_cast<int>(std::lround(metafile.MMHeight() * 300 / 2540.0));
  lumo::TBitmap page(width, height);
  for (auto _ : state) {
    page.Fill(0xFFFFFF);
    const lumo::TMetafilePlayback played = lumo::PlayMetafile(metafile, page);
    if (!played.Warnings.empty()) state.SkipWithError(played.Warnings[0].c_str());
    benchmark::DoNotOptimize(page.ScanLine(height / 2));
  }
  state.SetLabel(std::to_string(width) + " x " + std::to_string(height) + " pixels");
}

void BM_PlayChartEmf300Dpi(benchmark::State& state) {
  PlayAt300Dpi(state, "chart.emf");
}
BENCHMARK(BM_PlayChartEmf300Dpi)->Unit(benchmark::kMillisecond);

void BM_PlayChartWmf300Dpi(benchmark::State& state) {
  PlayAt300Dpi(state, "chart.wmf");
}
BENCHMARK(BM_PlayChartWmf300Dpi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
