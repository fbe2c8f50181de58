// The data benchmarks' helper for memory figures: `bench_data_tool make ROWS DB CSV` writes
// the table; `bench_data_tool view sqlite|csv FILE` reads it through a data view once and
// prints the rows read. bench/data_vs_plain.sh runs it under /usr/bin/time for the peak
// resident size at two row counts. `plain FILE.csv` is the plain CSV loop once (for counting
// its instructions); `texts sqlite|csv FILE` prints every field's text through a data view,
// one row a line, to compare builds byte for byte.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DataBenchData.h"

int main(int argc, char** argv) {
  using namespace lumo::bench;
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "make" && argc == 5) {
      const int64_t rows = std::atoll(argv[2]);
      MakeSqliteTable(argv[3], rows);
      MakeCsvTable(argv[4], rows);
      return 0;
    }
    if (command == "view" && argc == 4) {
      const std::string kind = argv[2];
      auto set = kind == "csv" ? CsvSet(argv[3]) : SqliteSet(argv[3]);
      size_t checksum = 0;
      const int64_t rows = ReadThroughView(*set, checksum);
      std::printf("%lld rows, checksum %zu\n", static_cast<long long>(rows), checksum);
      return 0;
    }
    if (command == "plain" && argc == 3) {
      size_t checksum = 0;
      const int64_t rows = ReadPlainCsv(argv[2], checksum);
      std::printf("%lld rows, checksum %zu\n", static_cast<long long>(rows), checksum);
      return 0;
    }
    if (command == "texts" && argc == 4) {
      const std::string kind = argv[2];
      auto set = kind == "csv" ? CsvSet(argv[3]) : SqliteSet(argv[3]);
      WriteViewTexts(*set);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_data_tool: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_data_tool make ROWS DB CSV | view sqlite|csv FILE | plain FILE.csv |"
               " texts sqlite|csv FILE\n");
  return 2;
}
