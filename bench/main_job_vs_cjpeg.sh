#!/usr/bin/env bash
# The main job with a big picture against libjpeg-turbo's own tool: `lumo pdf Vindel.lum
# --bitmap big.bmp -o out.pdf` (the run the desktop program's "Execute" button makes) with a
# WIDTH x HEIGHT 24-bit picture (4000 x 3000 by default, drawn by sample-picture), and
# `cjpeg -quality 90` compressing the same picture. Prints both times (median of RUNS runs
# by hyperfine, 10 by default), the ratio lumo / cjpeg and whether the run stays within the
# goal of 1.3 times cjpeg.
#
# usage: bench/main_job_vs_cjpeg.sh [BUILD_DIR] [WIDTH HEIGHT]
#   BUILD_DIR: a Release build (default build-release beside the sources); it is configured
#   and the programs it needs are built when they are missing or out of date (JOBS
#   parallel jobs; NO_BUILD=1 skips the build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
width=${2:-4000}
height=${3:-3000}
goal=1.3

for program in hyperfine cjpeg; do
  command -v $program >/dev/null ||
    { echo "main_job_vs_cjpeg.sh: $program missing (scripts/install-packages)" >&2; exit 1; }
done
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "main_job_vs_cjpeg.sh: $build is not a Release build" >&2
  exit 1
fi
# NO_BUILD=1 takes the programs as they are (e.g. while the tree does not build).
if [[ -z ${NO_BUILD:-} ]]; then
  log=$(mktemp)
  cmake --build "$build" --parallel "${JOBS:-$(nproc)}" \
    --target lumo_program vindel_project sample-picture \
    >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
fi
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_main_job.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/sample-picture" "$work/big.bmp" "$width" "$height"
cp "$bin/Vindel.lum" "$work/Vindel.lum"

lumo_cmd="$bin/lumo pdf $work/Vindel.lum --bitmap $work/big.bmp -o $work/out.pdf"
cjpeg_cmd="cjpeg -quality 90 $work/big.bmp > $work/out.jpg"
# One checked run of each before timing.
eval "$lumo_cmd" >/dev/null
eval "$cjpeg_cmd"
if command -v qpdf >/dev/null && ! qpdf --check "$work/out.pdf" >/dev/null 2>&1; then
  echo "main_job_vs_cjpeg.sh: lumo wrote a PDF that qpdf rejects" >&2
  exit 1
fi

hyperfine --style none --warmup 1 --runs "${RUNS:-10}" --export-json "$work/time.json" \
  "$lumo_cmd" "$cjpeg_cmd" >/dev/null 2>&1
stat=${STAT:-median}
mapfile -t times < <(/usr/bin/python3 -c \
  'import json,sys; [print(r[sys.argv[2]]) for r in json.load(open(sys.argv[1]))["results"]]' \
  "$work/time.json" "$stat")

echo "picture: ${width} x ${height}, 24-bit BMP, $(stat -c %s "$work/big.bmp") bytes"
printf '%-44s %10s %12s\n' "command" "$stat s" "output bytes"
printf '%-44s %10.3f %12d\n' "lumo pdf Vindel.lum --bitmap big.bmp" "${times[0]}" \
  "$(stat -c %s "$work/out.pdf")"
printf '%-44s %10.3f %12d\n' "cjpeg -quality 90 big.bmp" "${times[1]}" \
  "$(stat -c %s "$work/out.jpg")"
awk -v a="${times[0]}" -v b="${times[1]}" -v goal="$goal" 'BEGIN {
  r = a / b
  printf "lumo / cjpeg = %.2f (goal: at most %.1f) %s\n", r, goal, (r <= goal ? "met" : "NOT met")
}'
