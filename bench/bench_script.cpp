// Interpreter benchmarks: the integer sum loop, the short-string loop, and the cost of
// starting a run of an event that returns at once.
#include <benchmark/benchmark.h>

#include "ScriptBenchLoops.h"

namespace {

using namespace lumo::bench;

void BM_SumLoop(benchmark::State& state) {
  auto module = LoopModule(kSumLoop);
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(RunSum(*module, n));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SumLoop)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_StringLoop(benchmark::State& state) {
  auto module = LoopModule(kStringLoop);
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(RunStrings(*module, n));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StringLoop)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Starting a run, pushing the sender as an event does, and returning at once.
void BM_StartRunAndReturn(benchmark::State& state) {
  auto module = LoopModule(kReturnAtOnce);
  lumo::TComponent sender(nullptr);
  for (auto _ : state) {
    module->LendObject(&sender);
    void* suspended = nullptr;
    module->Run(0, suspended);
  }
}
BENCHMARK(BM_StartRunAndReturn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
