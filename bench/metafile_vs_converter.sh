#!/usr/bin/env bash
# The metafile player against a converter, side by side: playing the chart fixture
# (tests/fixtures/metafiles/chart.emf) at 300 dpi, milliseconds per picture, with
# bench_metafile (Google Benchmark, in process, the way the PDF renderer plays a metafile),
# and converting the same file to a PNG of the same size with Inkscape as a whole process
# (hyperfine, median of RUNS runs, 5 by default). Prints both, the ratio and whether the
# player is at least 10 times faster.
#
# usage: bench/metafile_vs_converter.sh [BUILD_DIR]
#   BUILD_DIR: a Release build (default build-release beside the sources); it is configured
#   and bench_metafile is built when missing or out of date (JOBS parallel jobs).
# Inkscape is not among the project's packages: install it with
#   apt-get install --no-install-recommends inkscape
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
goal=10
chart=$root/tests/fixtures/metafiles/chart.emf

command -v hyperfine >/dev/null ||
  { echo "metafile_vs_converter.sh: hyperfine missing (scripts/install-packages)" >&2; exit 1; }
command -v inkscape >/dev/null || {
  echo "metafile_vs_converter.sh: the converter inkscape is missing:" \
    "apt-get install --no-install-recommends inkscape" >&2
  exit 1
}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "metafile_vs_converter.sh: $build is not a Release build" >&2
  exit 1
fi
log=$(mktemp)
cmake --build "$build" --parallel "${JOBS:-4}" --target bench_metafile >"$log" 2>&1 ||
  { cat "$log" >&2; rm -f "$log"; exit 1; }
rm -f "$log"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_metafile_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_metafile" --benchmark_filter=BM_PlayChartEmf300Dpi \
  --benchmark_repetitions="${REPETITIONS:-5}" --benchmark_format=json >"$work/play.json"
player_ms=$(/usr/bin/python3 -c '
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"]
print(runs[0]["real_time"])' "$work/play.json")
size=$(/usr/bin/python3 -c '
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(b.get("label", ""))' "$work/play.json")

# The converter at the same resolution; HOME keeps its first-run set-up out of the timing.
mkdir -p "$work/home"
convert_cmd="HOME=$work/home inkscape $chart --export-type=png --export-dpi=300 \
--export-background=white --export-filename=$work/chart.png"
eval "$convert_cmd" >/dev/null 2>&1
hyperfine --style none --warmup 1 --runs "${RUNS:-5}" --export-json "$work/time.json" \
  "$convert_cmd" >/dev/null 2>&1
converter_s=$(/usr/bin/python3 -c \
  'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/time.json")
png_size=$(/usr/bin/python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read(24)
print("%d x %d pixels" % struct.unpack(">II", d[16:24]))' "$work/chart.png")

echo "picture: tests/fixtures/metafiles/chart.emf at 300 dpi"
printf '%-50s %12s %s\n' "what" "median ms" "size"
printf '%-50s %12.2f %s\n' "lumo metafile player (in process)" "$player_ms" "$size"
printf '%-50s %12.2f %s\n' "inkscape --export-type=png (whole process)" \
  "$(awk -v s="$converter_s" 'BEGIN { print s * 1000 }')" "$png_size"
awk -v p="$player_ms" -v c="$converter_s" -v goal="$goal" 'BEGIN {
  r = c * 1000 / p
  printf "converter / player = %.1f (goal: at least %d) %s\n", r, goal, (r >= goal ? "met" : "NOT met")
}'
