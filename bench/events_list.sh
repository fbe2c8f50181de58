#!/bin/sh
# A 10,000-row list whose OnGetText runs on every row, against the same list with every
# event skipped (--no-scripts), both written to PDF by lumo pdf; timed with hyperfine.
# Usage: bench/events_list.sh BUILD_DIR [ROWS]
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
print("ratio with OnGetText / events skipped: %.3f" % (r["with OnGetText"] / r["events skipped"]))
PY
