// Bar-code encoding: Code 128 BestValues with Optimize (the three start sets tried, the
// shortest value list kept) on texts of 20 characters that mix letters, digit runs of even
// and odd length, lower case and punctuation. items_per_second is codes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "components/KwBars.h"

namespace {

// 20-character texts of several kinds, each used in turn.
std::vector<std::string> Texts() {
  const std::vector<std::string> patterns = {
      "ORD-2026-000123-AB-7", "12345678901234567890", "abcdefghijklmnopqrst",
      "A1234567B1234567C123", "lot 4711/22 box 0815", "X9Y8Z7w6v5u4T3S2r1Q0",
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) {
    std::string t = patterns[i % patterns.size()];
    t[19] = static_cast<char>('0' + i % 10);
    texts.push_back(t);
  }
  return texts;
}

void BM_Code128BestValuesOptimized(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  lumo::TKWBarsCode128 code;
  code.SetOptimize(true);
  size_t i = 0;
  for (auto _ : state) {
    code.SetText(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(code.BestValues());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Code128BestValuesOptimized);

// The same texts through the whole of what a print computes before the bars: values, the
// width of the code and the check character.
void BM_Code128WidthAndCheck(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  lumo::TKWBarsCode128 code;
  size_t i = 0;
  for (auto _ : state) {
    code.SetText(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(code.CodeWidth());
    benchmark::DoNotOptimize(code.CheckText());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Code128WidthAndCheck);

}  // namespace

BENCHMARK_MAIN();
