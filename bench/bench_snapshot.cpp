// Snapshot writer and reader throughput: a 10,000-page report (60 text lines and 5 lines a
// page) generated into a memory snapshot, replayed into a renderer that does nothing, and
// single pages replayed through the page links (the last page costs what the first does).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "snapshot/KwFiler.h"
#include "snapshot/KwRender.h"

namespace {

using namespace lumo;

constexpr int kPages = 10000;
constexpr int kTextLines = 60;
constexpr int kRules = 5;

std::vector<uint8_t> GenerateReport() {
  TLmSNPWriter writer(nullptr);
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  writer.OnPrint = [&](TObject*) {
    for (int page = 1; page <= kPages; ++page) {
      if (page > 1) writer.NewPage();
      for (int line = 0; line < kTextLines; ++line) {
        writer.SetYPos(1 + line * 0.15);
        writer.PrintLeftInch("Line " + std::to_string(line) + " of page " + std::to_string(page) +
                                 ": the quick brown fox jumps over the lazy dog",
                             1);
      }
      for (int rule = 0; rule < kRules; ++rule) {
        const double y = 1 + rule * 2.0;
        writer.MoveTo(0.5, y);
        writer.LineTo(8, y);
      }
    }
  };
  writer.Execute();
  return stream.TakeBytes();
}

const std::vector<uint8_t>& Report() {
  static const std::vector<uint8_t> bytes = GenerateReport();
  return bytes;
}

class TNullRender : public TKWRender {
 public:
  TNullRender() : TKWRender(nullptr) {}
};

void BM_GenerateReport(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    const auto bytes = GenerateReport();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes_per_page"] = double(size) / kPages;
}
BENCHMARK(BM_GenerateReport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReplayReport(benchmark::State& state) {
  const auto& bytes = Report();
  for (auto _ : state) {
    TMemoryStream stream(bytes);
    TNullRender render;
    render.Render(&stream);
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes_per_page"] = double(bytes.size()) / kPages;
}
BENCHMARK(BM_ReplayReport)->Unit(benchmark::kMillisecond);

void ReplayOnePage(benchmark::State& state, int page) {
  TMemoryStream stream(Report());
  TNullRender render;
  for (auto _ : state) {
    TKWConverter converter(stream, render);
    converter.Execute(page);
  }
}

void BM_ReplayFirstPage(benchmark::State& state) {
  ReplayOnePage(state, 1);
}
BENCHMARK(BM_ReplayFirstPage)->Unit(benchmark::kMicrosecond);

void BM_ReplayLastPage(benchmark::State& state) {
  ReplayOnePage(state, kPages);
}
BENCHMARK(BM_ReplayLastPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
