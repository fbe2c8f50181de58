#!/bin/sh
# A 10,000-row list whose OnGetText runs on every row, against the same list with every
# event skipped (--no-scripts), both written to PDF by lumo pdf. Three figures of the ratio
# with OnGetText / events skipped:
#   - the two processes timed with hyperfine (start-up included; noisy on a busy machine);
#   - the two runs inside one process, medians of repetitions interleaved at random, so that
#     a change of the load on the machine meets both alike (bench_events_list);
#   - the instructions each process executes, counted by callgrind (steady run to run).
# Usage: bench/events_list.sh BUILD_DIR [ROWS]   (ROWS for the processes; the in-process
# runs always have 10,000 rows)
set -eu
build=${1:?usage: events_list.sh BUILD_DIR [ROWS]}
rows=${2:-10000}
here=$(cd "$(dirname "$0")" && pwd)
lumo="$build/bin/lumo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
"$lumo" build "$here/../tests/fixtures/events/lib/SYSFUNC.lml" -o "$work/lib/SYSFUNC.lmc" >/dev/null
"$lumo" build "$here/events_list.txt" -o "$work/list.lum" >/dev/null
{
  echo "Item"
  i=1
  while [ "$i" -le "$rows" ]; do echo "item number $i"; i=$((i + 1)); done
} > "$work/rows.csv"
run="$lumo pdf $work/list.lum --modules $work/lib --csv Rows=$work/rows.csv -o $work/out.pdf"
hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
  -n "with OnGetText" "$run" \
  -n "events skipped" "$run --no-scripts"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("processes (hyperfine means), with OnGetText / events skipped: %.3f"
      % (r["with OnGetText"] / r["events skipped"]))
PY

"$build/bench/bench_events_list" --benchmark_repetitions=20 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$work/inprocess.json" --benchmark_out_format=json >/dev/null
python3 - "$work/inprocess.json" <<'PY'
import json, sys
medians = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"}
with_events, skipped = medians["BM_EventsList/events:1"], medians["BM_EventsList/events:0"]
print("in process (medians of 20, interleaved): with OnGetText %.1f ms, events skipped %.1f ms, ratio %.3f"
      % (with_events, skipped, with_events / skipped))
PY

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
with_events=$(instructions $run)
skipped=$(instructions $run --no-scripts)
python3 -c "w, s = $with_events, $skipped; print('instructions (callgrind): with OnGetText %d, events skipped %d, ratio %.3f' % (w, s, w / s))"
