// Runs one benchmark loop of the interpreter for timing beside Lua:
//   bench_script_tool sum N      the integer sum loop 1..N
//   bench_script_tool strings N  the short-string loop N times
// Prints the loop's result, as bench/script_loops.lua does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScriptBenchLoops.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_script_tool sum|strings N\n");
    return 2;
  }
  const std::string loop = argv[1];
  const auto n = static_cast<int32_t>(std::atoi(argv[2]));
  using namespace lumo::bench;
  if (loop == "sum") {
    auto module = LoopModule(kSumLoop);
    std::printf("%u\n", static_cast<unsigned>(RunSum(*module, n)));
  } else if (loop == "strings") {
    auto module = LoopModule(kStringLoop);
    std::printf("%d\n", RunStrings(*module, n));
  } else {
    std::fprintf(stderr, "unknown loop %s\n", loop.c_str());
    return 2;
  }
  return 0;
}
