#!/usr/bin/env bash
# Side by side: 1,000,000 rows of five columns read through a data view against a plain
# sqlite3 loop (columns as text), and a CSV file through a data view against reading and
# splitting the file alone (bench_data, Google Benchmark); then the peak resident size of a
# data-view read at 100,000 and at 1,000,000 rows (bench_data_tool under /usr/bin/time).
# Prints rows per second of each (medians of interleaved repetitions; REPETITIONS=N sets
# how many, default 5), the ratios, and the memory ratio.
#
# usage: bench/data_vs_plain.sh [BUILD_DIR]
#   BUILD_DIR: a Release build holding bench/bench_data and bench/bench_data_tool
#   (default build-release)
set -euo pipefail
build=${1:-build-release}
for tool in bench_data bench_data_tool; do
  if [[ ! -x $build/bench/$tool ]]; then
    echo "missing $build/bench/$tool: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release &&" \
         "cmake --build $build --target bench_data bench_data_tool" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Five repetitions of each benchmark in random interleaved order, so that a burst of load on
# a shared machine falls on both sides of a ratio alike; the medians are compared.
"$build/bench/bench_data" --benchmark_format=json --benchmark_repetitions="${REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  > "$work/speed.json"
python3 - "$work/speed.json" <<'PY'
import json, sys
# The medians; a single repetition reports its run alone.
benchmarks = json.load(open(sys.argv[1]))["benchmarks"]
kind = "median" if any(b.get("aggregate_name") == "median" for b in benchmarks) else None
runs = {b["run_name"].split("/")[0]: b["items_per_second"]
        for b in benchmarks if b.get("aggregate_name") == kind}
label = "medians" if kind else "one run"
for view, plain in (("BM_SqliteDataView", "BM_SqlitePlainLoop"), ("BM_CsvDataView", "BM_CsvReadAndSplit")):
    print(f"{view}: {runs[view]:,.0f} rows/s   {plain}: {runs[plain]:,.0f} rows/s   "
          f"plain/view = {runs[plain] / runs[view]:.2f} (goal: at most 3; {label})")
PY

peak() {  # peak resident kilobytes of one data-view read
  /usr/bin/time -f %M "$build/bench/bench_data_tool" view "$1" "$2" 2>&1 >/dev/null | tail -1
}
for rows in 100000 1000000; do
  "$build/bench/bench_data_tool" make $rows "$work/t$rows.db" "$work/t$rows.csv"
done
for kind in sqlite csv; do
  ext=db; [[ $kind == csv ]] && ext=csv
  small=$(peak $kind "$work/t100000.$ext")
  large=$(peak $kind "$work/t1000000.$ext")
  python3 -c "print(f'$kind peak memory: {$small} KB at 100,000 rows, {$large} KB at 1,000,000 rows, ratio {$large/$small:.2f} (goal: at most 1.2)')"
done
