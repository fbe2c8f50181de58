#!/usr/bin/env bash
# Side-by-side run of the script interpreter (bench_script_tool) and Lua 5.4 (lua5.4) on
# the same loops: the integer sum 1..10,000,000 and 1,000,000 rounds of concatenating and
# comparing short strings. Prints both times (milliseconds, process start included), the
# ratio ours / Lua, the start of each process (one round of the sum), and the cost of
# starting a run of an event that returns at once
# (bench_script's BM_StartRunAndReturn, microseconds). Times come from hyperfine (median of
# RUNS runs, 10 by default), or from the best of five /usr/bin/time runs without it.
#
# usage: bench/script_vs_lua.sh [BUILD_DIR]
#   BUILD_DIR: a Release build holding bench/bench_script_tool and bench/bench_script
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
tool=$build/bench/bench_script_tool
micro=$build/bench/bench_script
for program in "$tool" "$micro"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release &&" \
         "cmake --build $build --target bench_script_tool bench_script" >&2
    exit 1
  fi
done
command -v lua5.4 >/dev/null || { echo "lua5.4 missing: apt-get install lua5.4" >&2; exit 1; }
lua="lua5.4 $here/script_loops.lua"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds_of() {
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 1 --runs "${RUNS:-10}" --export-json "$work/time.json" "$@" \
      >/dev/null 2>&1
    python3 -c 'import json,sys; [print(r["median"]) for r in json.load(open(sys.argv[1]))["results"]]' \
      "$work/time.json"
  else
    local command
    for command in "$@"; do
      local best=""
      for _ in 1 2 3 4 5; do
        local t
        t=$( { /usr/bin/time -f %e sh -c "$command" >/dev/null; } 2>&1 | tail -1)
        if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
      done
      echo "$best"
    done
  fi
}

printf '%-22s %12s %12s %14s\n' loop "lumo ms" "lua5.4 ms" "lumo / lua"
for case in "sum 10000000" "strings 1000000"; do
  ours=$("$tool" $case)
  theirs=$($lua $case)
  [[ $ours == "$theirs" ]] || { echo "results differ for $case: $ours and $theirs" >&2; exit 1; }
  mapfile -t times < <(seconds_of "$tool $case" "$lua $case")
  awk -v name="$case" -v a="${times[0]}" -v b="${times[1]}" \
    'BEGIN { printf "%-22s %12.1f %12.1f %14.2f\n", name, a * 1000, b * 1000, a / b }'
done

# What of those times is the start of the process (loading the program and its libraries)
# rather than the loop: each program run with one round.
mapfile -t starts < <(seconds_of "$tool sum 1" "$lua sum 1")
awk -v a="${starts[0]}" -v b="${starts[1]}" \
  'BEGIN { printf "%-22s %12.1f %12.1f\n", "process start", a * 1000, b * 1000 }'

"$micro" --benchmark_filter=BM_StartRunAndReturn --benchmark_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  python3 -c 'import json,sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b["name"].endswith("_median"):
        print("start a run and return at once: %.3f us (median of 5)" % b["real_time"])'
