// Rows per second of a table read through a data view from a provider in another process
// against the same table in process, the time a report process takes to find its provider
// (a data-system Connect and Disconnect), and the time of one bare request between the
// processes. The provider is a child process serving the SQLite table as `lumo serve-data`
// does; BM_SqliteInProcess is the in-process rate.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <map>

#include "DataBenchData.h"
#include "data/KwConServe.h"

namespace lumo::bench {
namespace {

constexpr int64_t kRows = 100000;
volatile std::sig_atomic_t stop_serving = 0;

const std::string& Table() {
  static const std::string file = [] {
    std::string name = BenchFile("served.db");
    MakeSqliteTable(name, kRows);
    return name;
  }();
  return file;
}

// The child process: serves "BenchServed" until SIGTERM.
[[noreturn]] void Serve(const std::string& file) {
  signal(SIGTERM, [](int) { stop_serving = 1; });
  auto set = SqliteSet(file);
  TLmDataSetConnection connection(nullptr);
  connection.SetName("BenchServed");
  connection.SetDataSet(set.get());
  connection.SetRuntimeVisibility(TRuntimeVisibility::rtEndUser);
  TLumoStepQueue steps(true);
  {
    TDataConnectThread listener(connection, steps);
    while (!stop_serving) steps.RunPending(100);
  }
  std::_Exit(0);
}

// A provider process for the whole benchmark run.
class TProvider {
 public:
  TProvider() {
    pid_ = fork();
    if (pid_ == 0) Serve(Table());
    while (FindServedProviders("BenchServed").empty()) usleep(10000);
  }
  ~TProvider() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

TProvider& Provider() {
  static TProvider provider;
  return provider;
}

void Finish(benchmark::State& state, int64_t rows, size_t checksum) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["checksum"] = static_cast<double>(checksum);
}

void BM_SqliteInProcess(benchmark::State& state) {
  const std::string& file = Table();
  size_t checksum = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    auto set = SqliteSet(file);
    rows = ReadThroughView(*set, checksum);
  }
  Finish(state, rows, checksum);
}

void BM_SqliteAcrossProcesses(benchmark::State& state) {
  Provider();
  size_t checksum = 0;
  int64_t rows = 0;
  for (auto _ : state) rows = ReadView("BenchServed", checksum);
  if (rows != kRows) state.SkipWithError("the provider did not serve every row");
  Finish(state, rows, checksum);
}

void BM_FindProvider(benchmark::State& state) {
  Provider();
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  for (auto _ : state) {
    TLumoDataConnection link;
    if (!system.Connect("BenchServed", link)) state.SkipWithError("no provider found");
    system.Disconnect(link);
  }
}

// One request and its answer with next to no work on either side: what a hand-over between
// the processes costs (the connection record, which the provider writes without its data).
void BM_RequestRoundTrip(benchmark::State& state) {
  Provider();
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  TLumoDataConnection link;
  if (!system.Connect("BenchServed", link)) state.SkipWithError("no provider found");
  for (auto _ : state) {
    if (!system.Request(drConnectionRecord, link)) state.SkipWithError("no answer");
  }
  system.Disconnect(link);
}

// Real time: across processes most of the work is done by the provider process.
BENCHMARK(BM_SqliteInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteAcrossProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindProvider)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace lumo::bench

int main(int argc, char** argv) {
  // Before anything uses the data system: connections may come from another process.
  lumo::SetDataTransport(lumo::MakeProcessTransport());
  setenv("LUMO_DATA_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(lumo::bench::Table().c_str());
  return 0;
}
