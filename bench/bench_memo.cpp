// Word wrap of the memo buffer: a plain and a format-coded text of 100 KB and 1 MB broken
// into lines of a 6.5-inch column, measured with the font-based device. Reports lines per
// second; the cost of 1 MB must stay near ten times the cost of 100 KB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "../fuzz/NullCanvas.h"
#include "canvas/KwMemo.h"

namespace {

std::string MakeText(size_t size, bool coded) {
  static const char* const kWords[] = {"report", "canvas", "memo", "line", "a",  "of",
                                       "width",  "the",    "word", "text", "is", "wrapped",
                                       "into",   "column", "page", "font"};
  std::mt19937 random(42);
  std::string text;
  text.reserve(size + 64);
  int words = 0;
  while (text.size() < size) {
    ++words;
    if (coded && words % 12 == 0)
      text += words % 24 == 0 ? "\x01"
                                "B0\x04"
                              : "\x01"
                                "B1\x04";
    if (coded && words % 50 == 0) text += words % 100 == 0 ? "\x01Z10\x04" : "\x01Z14\x04";
    text += kWords[random() % 16];
    text += words % 90 == 0 ? "\r\n" : " ";
  }
  return text;
}

void WrapMemo(benchmark::State& state, bool coded) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)), coded);
  lumo::TNullCanvas canvas;
  canvas.Start();
  canvas.SetFont("Arial", 10);
  lumo::TMemoBuf memo;
  memo.SetBaseReport(&canvas);
  memo.SetPrintStart(1);
  memo.SetPrintEnd(7.5);
  memo.SetText(text);
  int64_t lines = 0;
  for (auto _ : state) {
    memo.Reset();
    bool eol = false;
    while (!memo.AtEnd()) {
      benchmark::DoNotOptimize(memo.NextLine(eol));
      ++lines;
    }
  }
  canvas.Finish();
  state.SetItemsProcessed(lines);
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

void BM_WrapPlain(benchmark::State& state) {
  WrapMemo(state, false);
}
void BM_WrapCoded(benchmark::State& state) {
  WrapMemo(state, true);
}

BENCHMARK(BM_WrapPlain)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapCoded)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
