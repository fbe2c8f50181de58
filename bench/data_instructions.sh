#!/usr/bin/env bash
# Instructions per row of reading a CSV file through a data view (First/Next, every field's
# AsString) and of the plain loop that reads and splits the file alone, counted by callgrind:
# a steadier figure than time on a shared machine. Each side runs at two row counts and the
# difference is divided by the rows between them, so start-up and the file's header drop out.
#
# usage: bench/data_instructions.sh [BUILD_DIR] [ROWS]
#   BUILD_DIR: a Release build holding bench/bench_data_tool (default build-release)
#   ROWS: the smaller row count (default 50000; the larger is twice as many)
set -euo pipefail
build=${1:-build-release}
rows=${2:-50000}
tool=$build/bench/bench_data_tool
if [[ ! -x $tool ]]; then
  echo "missing $tool: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release &&" \
       "cmake --build $build --target bench_data_tool" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # instructions of one run of bench_data_tool with the given arguments
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$tool" "$@" 2>&1 >/dev/null |
    sed -n 's/.*refs: *//p' | tr -d ,
}
for n in $rows $((rows * 2)); do
  "$tool" make "$n" "$work/t$n.db" "$work/t$n.csv"
done
view=$(( ($(count view csv "$work/t$((rows * 2)).csv") - $(count view csv "$work/t$rows.csv")) / rows ))
plain=$(( ($(count plain "$work/t$((rows * 2)).csv") - $(count plain "$work/t$rows.csv")) / rows ))
python3 -c "print(f'CSV through a data view: {$view} instructions per row   plain read and split: {$plain}   view/plain = {$view / $plain:.2f}')"
