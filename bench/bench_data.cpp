// Data views against plain loops: ROWS rows of five columns read through a data view
// (First/Next, every field's AsString) and read by a plain sqlite3 loop (columns as text),
// or, for CSV, by reading and splitting the file alone. Rows per second are the items
// processed; bench/data_vs_plain.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <map>

#include "DataBenchData.h"

namespace lumo::bench {
namespace {

// The generated files, one pair per row count, made once.
const std::string& Table(bool csv, int64_t rows) {
  static std::map<std::pair<bool, int64_t>, std::string> files;
  auto& name = files[{csv, rows}];
  if (name.empty()) {
    name = BenchFile(std::to_string(rows) + (csv ? ".csv" : ".db"));
    csv ? MakeCsvTable(name, rows) : MakeSqliteTable(name, rows);
  }
  return name;
}

void Finish(benchmark::State& state, int64_t rows, size_t checksum) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["checksum"] = static_cast<double>(checksum);
}

void BM_SqliteDataView(benchmark::State& state) {
  const std::string& file = Table(false, state.range(0));
  size_t checksum = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    auto set = SqliteSet(file);
    rows = ReadThroughView(*set, checksum);
  }
  Finish(state, rows, checksum);
}

void BM_SqlitePlainLoop(benchmark::State& state) {
  const std::string& file = Table(false, state.range(0));
  size_t checksum = 0;
  int64_t rows = 0;
  for (auto _ : state) rows = ReadPlainSqlite(file, checksum);
  Finish(state, rows, checksum);
}

void BM_CsvDataView(benchmark::State& state) {
  const std::string& file = Table(true, state.range(0));
  size_t checksum = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    auto set = CsvSet(file);
    rows = ReadThroughView(*set, checksum);
  }
  Finish(state, rows, checksum);
}

void BM_CsvReadAndSplit(benchmark::State& state) {
  const std::string& file = Table(true, state.range(0));
  size_t checksum = 0;
  int64_t rows = 0;
  for (auto _ : state) rows = ReadPlainCsv(file, checksum);
  Finish(state, rows, checksum);
}

constexpr int64_t kRows = 1000000;
BENCHMARK(BM_SqliteDataView)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqlitePlainLoop)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvDataView)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvReadAndSplit)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumo::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* kind : {".db", ".csv"}) {
    std::remove(lumo::bench::BenchFile(std::to_string(lumo::bench::kRows) + kind).c_str());
  }
  return 0;
}
