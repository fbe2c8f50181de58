// The cost of one native call from byte code against the same operation called directly
// from C++: a GET of an integer property (TLUMOTEXT.GETROTATION, served by the property
// registry) and a COPY of a short string. Each byte-code loop is also run without its
// native call, so the call's own share is the difference of the two loops.
//
// The direct GET that compares with the native is the one through the property registry
// (BM_Direct_GetIntegerPropertyByRegistry): the native reads the published property the
// same way, and a host program that reads a property it knows by name does too. The
// inline member getter (BM_Direct_GetIntegerProperty) is kept beside it: the compiler
// folds it to one load, which is not the operation the native performs.
#include <benchmark/benchmark.h>

#include <string>

#include "ScriptBenchLoops.h"
#include "components/LmCsStd.h"
#include "platform/TypeInfo.h"
#include "script/LcHeap.h"
#include "script/LcNatives.h"

namespace {

using namespace lumo;
using namespace lumo::bench;

// i := 1; repeat CALL; i := i + 1 until i > n
// g0 i, g4 n, g8 boolean, g12 the constant 1, g16 result, g20.. the native's arguments.
std::string CallLoop(const std::string& group, const std::string& call) {
  return "module '" + group + R"('
  globals 48
  code
  Lloop:
)" + call +
         R"(
    pusha g(0)
    pusha g(12)
    iadd
    pusha g(0)
    pusha g(4)
    lei g(8)
    test
    jz Lloop
    halt
  end
end
)";
}

const char* kGetRotation = R"(
    arg g(20)
    pusha g(16)
    native 5, sp(0), 'TLUMOTEXT.GETROTATION'
    pop 4)";

const char* kCopy = R"(
    arg g(20)
    arg g(24)
    arg g(28)
    pusha g(16)
    native 11, sp(0), 'COPY'
    pop 4)";

std::unique_ptr<TLCPUModule> Loop(const std::string& group, const std::string& call) {
  RegisterEngineNatives();
  auto module = LoopModule(CallLoop(group, call).c_str());
  BindNatives(*module);
  SetInt(*module, 12, 1);
  return module;
}

void RunLoop(TLCPUModule& module, int32_t n) {
  SetInt(module, 0, 1);
  SetInt(module, 4, n);
  void* state = nullptr;
  module.Run(0, state);
}

constexpr int32_t kCalls = 1'000'000;

void BM_Native_GetIntegerProperty(benchmark::State& state) {
  TLumoText text(nullptr);
  text.SetRotation(90);
  auto module = Loop("LMCSSTD", kGetRotation);
  SetInt(*module, 20, static_cast<int32_t>(ScriptObjects().Handle(&text)));
  for (auto _ : state) RunLoop(*module, kCalls);
  if (GetInt(*module, 16) != 90) state.SkipWithError("wrong result");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Native_GetIntegerProperty)->Unit(benchmark::kMillisecond);

void BM_Native_Copy(benchmark::State& state) {
  auto module = Loop("SYSFUNC", kCopy);
  SetInt(*module, 20, static_cast<int32_t>(ScriptStrings().New("short text")));
  SetInt(*module, 24, 2);
  SetInt(*module, 28, 4);
  for (auto _ : state) RunLoop(*module, kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Native_Copy)->Unit(benchmark::kMillisecond);

// A native that only answers a constant: the cost of the calling machinery alone.
void BM_Native_Pi(benchmark::State& state) {
  auto module = Loop("SYSFUNC", R"(
    pusha g(16)
    native 7, sp(0), 'PI'
    pop 4)");
  for (auto _ : state) RunLoop(*module, kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Native_Pi)->Unit(benchmark::kMillisecond);

// The same loop without the call: what the loop itself costs.
void BM_Native_EmptyLoop(benchmark::State& state) {
  auto module = Loop("SYSFUNC", "");
  for (auto _ : state) RunLoop(*module, kCalls);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Native_EmptyLoop)->Unit(benchmark::kMillisecond);

// The inline member getter: one load once inlined.
void BM_Direct_GetIntegerProperty(benchmark::State& state) {
  TLumoText text(nullptr);
  text.SetRotation(90);
  TLumoText* target = &text;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(target);
      benchmark::DoNotOptimize(target->Rotation());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Direct_GetIntegerProperty)->Unit(benchmark::kMillisecond);

// Through the property registry, as the native does once it has the object: the property
// found once by name, then read from an object the compiler cannot see through.
void BM_Direct_GetIntegerPropertyByRegistry(benchmark::State& state) {
  TLumoText text(nullptr);
  text.SetRotation(90);
  const TObject* target = &text;
  const TPropInfo& prop = *TLumoText::StaticClass().FindProperty("Rotation");
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(target);
      benchmark::DoNotOptimize(prop.GetOrd(*target));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Direct_GetIntegerPropertyByRegistry)->Unit(benchmark::kMillisecond);

void BM_Direct_Copy(benchmark::State& state) {
  const std::string text = "short text";
  std::string result;
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(text.data());
      result = text.substr(1, 4);
      benchmark::DoNotOptimize(result.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Direct_Copy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
