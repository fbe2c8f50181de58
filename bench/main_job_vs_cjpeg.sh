#!/usr/bin/env bash
# The main job with a big picture against libjpeg-turbo's own tool: `lumo pdf Vindel.lum
# --bitmap big.bmp -o out.pdf` (the run the desktop program's "Execute" button makes) with a
# WIDTH x HEIGHT 24-bit picture (drawn by sample-picture), and `cjpeg -quality 90`
# compressing the same picture. Without a size it measures 4000 x 3000, 2000 x 1500 and
# 1000 x 750 in turn.
#
# For each size it prints both times (median of RUNS runs by hyperfine, 10 by default, with
# the fastest and slowest run as the spread), the ratio lumo / cjpeg against the goal of 1.3
# from the hyperfine medians and from PAIRS interleaved pairs (one run of each, back to
# back; 20 by default; median and 10th to 90th percentile of the pairs' ratios, which a
# busy machine disturbs less), and peak memory and minor page faults of both (median of
# MEM_RUNS runs of /usr/bin/time -v, 5 by default) with lumo's memory against the goal of
# at most 3 x pixels x 3 bytes + 30 MB.
#
# usage: bench/main_job_vs_cjpeg.sh [BUILD_DIR] [WIDTH HEIGHT]
#   BUILD_DIR: a Release build (default build-release beside the sources); it is configured
#   and the programs it needs are built when they are missing or out of date (JOBS
#   parallel jobs; NO_BUILD=1 skips the build). LUMO=PROGRAM measures another lumo (for
#   example one built from an earlier commit) with the same picture and project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
if [[ $# -ge 3 ]]; then
  sizes=("$2x$3")
else
  sizes=(4000x3000 2000x1500 1000x750)
fi
time_goal=1.3

for program in hyperfine cjpeg /usr/bin/time; do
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
if grep -q '^LUMO_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "main_job_vs_cjpeg.sh: $build is built with sanitizers" >&2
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
lumo=${LUMO:-$bin/lumo}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_main_job.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$bin/Vindel.lum" "$work/Vindel.lum"

# Median peak memory (KB) and median minor page faults of a command over MEM_RUNS runs.
memory() {
  local runs=${MEM_RUNS:-5} i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v bash -c "exec $1" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident/ {m = $2} /Minor \(reclaiming/ {f = $2} END {print m, f}'
  done >"$work/memory.txt"
  local middle=$(((runs + 1) / 2))
  echo "$(cut -d' ' -f1 "$work/memory.txt" | sort -n | sed -n "${middle}p")" \
    "$(cut -d' ' -f2 "$work/memory.txt" | sort -n | sed -n "${middle}p")"
}

measure() {
  local width=$1 height=$2
  "$bin/sample-picture" "$work/big.bmp" "$width" "$height"
  local lumo_cmd="$lumo pdf $work/Vindel.lum --bitmap $work/big.bmp -o $work/out.pdf"
  local cjpeg_cmd="cjpeg -quality 90 $work/big.bmp > $work/out.jpg"
  # One checked run of each before timing.
  eval "$lumo_cmd" >/dev/null
  eval "$cjpeg_cmd"
  if command -v qpdf >/dev/null && ! qpdf --check "$work/out.pdf" >/dev/null 2>&1; then
    echo "main_job_vs_cjpeg.sh: lumo wrote a PDF that qpdf rejects" >&2
    exit 1
  fi

  hyperfine --style none --warmup 1 --runs "${RUNS:-10}" --export-json "$work/time.json" \
    "$lumo_cmd" "$cjpeg_cmd" >/dev/null 2>&1
  local stat=${STAT:-median}
  mapfile -t times < <(/usr/bin/python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r[sys.argv[2]], min(r["times"]), max(r["times"]))' "$work/time.json" "$stat")
  read -r pair_ratio pair_low pair_high < <(/usr/bin/python3 -c '
import statistics, subprocess, sys, time
def run(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
ratios = sorted(run(sys.argv[1]) / run(sys.argv[2]) for _ in range(int(sys.argv[3])))
tenth = max(1, len(ratios) // 10)
print(statistics.median(ratios), ratios[tenth - 1], ratios[-tenth])' \
    "$lumo_cmd" "$cjpeg_cmd" "${PAIRS:-20}")
  read -r lumo_kb lumo_faults < <(memory "$lumo_cmd")
  read -r cjpeg_kb cjpeg_faults < <(memory "$cjpeg_cmd")

  echo "picture: ${width} x ${height}, 24-bit BMP, $(stat -c %s "$work/big.bmp") bytes"
  printf '%-40s %8s %17s %9s %9s %12s\n' "command" "$stat s" "spread s" "peak MB" "faults" \
    "output bytes"
  read -r t lo hi <<<"${times[0]}"
  printf '%-40s %8.3f %8.3f..%-8.3f %9.1f %9d %12d\n' "lumo pdf Vindel.lum --bitmap big.bmp" \
    "$t" "$lo" "$hi" "$(awk -v kb="$lumo_kb" 'BEGIN {print kb / 1024}')" "$lumo_faults" \
    "$(stat -c %s "$work/out.pdf")"
  read -r t lo hi <<<"${times[1]}"
  printf '%-40s %8.3f %8.3f..%-8.3f %9.1f %9d %12d\n' "cjpeg -quality 90 big.bmp" \
    "$t" "$lo" "$hi" "$(awk -v kb="$cjpeg_kb" 'BEGIN {print kb / 1024}')" "$cjpeg_faults" \
    "$(stat -c %s "$work/out.jpg")"
  awk -v a="${times[0]%% *}" -v b="${times[1]%% *}" -v goal="$time_goal" \
    -v pr="$pair_ratio" -v pl="$pair_low" -v ph="$pair_high" \
    -v kb="$lumo_kb" -v pixels="$((width * height))" 'BEGIN {
    r = a / b
    printf "lumo / cjpeg = %.2f (goal: at most %.1f) %s\n", r, goal, (r <= goal ? "met" : "NOT met")
    printf "lumo / cjpeg in interleaved pairs = %.2f (10th..90th percentile %.2f..%.2f) %s\n",
      pr, pl, ph, (pr <= goal ? "met" : "NOT met")
    limit = (3 * pixels * 3 + 30 * 1048576) / 1048576
    printf "lumo peak memory %.1f MB (goal: at most 3 x pixels x 3 bytes + 30 MB = %.1f MB) %s\n",
      kb / 1024, limit, (kb / 1024 <= limit ? "met" : "NOT met")
  }'
  echo
}

for size in "${sizes[@]}"; do
  measure "${size%x*}" "${size#*x}"
done
