#!/usr/bin/env bash
# Side-by-side run of the engine's LZW block codec (bench_lzw_tool) and ncompress
# (compress -b13 / uncompress -c) on the same generated text and picture data. Prints the
# compressed size ratio and the encode and decode throughput (MB/s of plain data) of both,
# and our speed relative to ncompress. Times come from hyperfine (median of RUNS runs, 10 by
# default), or from the best of five /usr/bin/time runs when hyperfine is missing.
#
# usage: bench/lzw_vs_compress.sh [BUILD_DIR] [MEGABYTES]
#   BUILD_DIR: a Release build holding bench/bench_lzw_tool (default build-release)
set -euo pipefail

build=${1:-build-release}
megabytes=${2:-8}
tool=$build/bench/bench_lzw_tool
if [[ ! -x $tool ]]; then
  echo "missing $tool: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release &&" \
       "cmake --build $build --target bench_lzw_tool" >&2
  exit 1
fi
for program in compress uncompress; do
  command -v $program >/dev/null || { echo "$program missing: apt-get install ncompress" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bytes=$((megabytes * 1000000))

# Wall times in seconds of shell command lines, one per line in the order given. hyperfine
# times them one after the other within one call, so that a change of machine load between
# them weighs less; the statistic is the median (STAT=mean or min to change it) of RUNS runs.
# Without hyperfine: the best of five /usr/bin/time runs.
seconds_of() {
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 2 --runs "${RUNS:-10}" --export-json "$work/time.json" "$@" \
      >/dev/null 2>&1
    local stat=${STAT:-median}
    if command -v jq >/dev/null; then
      jq ".results[].$stat" "$work/time.json"
    else
      python3 -c 'import json,sys; [print(r[sys.argv[2]]) for r in json.load(open(sys.argv[1]))["results"]]' \
        "$work/time.json" "$stat"
    fi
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

rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%8.1f", b / 1e6 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%6.3f", a / b }'; }

printf '%-8s %6s | %-27s | %-27s | %s\n' "" "" "lumo LZW (8/13 bits)" "compress -b13" \
  "lumo / compress"
printf '%-8s %6s | %6s %9s %9s  | %6s %9s %9s  | %6s %6s\n' data MB ratio "enc MB/s" \
  "dec MB/s" ratio "enc MB/s" "dec MB/s" enc dec
for kind in text picture; do
  plain=$work/$kind.bin
  "$tool" sample "$kind" "$bytes" >"$plain"
  "$tool" compress <"$plain" >"$plain.lzw"
  compress -b13 -c <"$plain" >"$plain.Z"
  "$tool" decompress <"$plain.lzw" | cmp -s - "$plain" || { echo "lumo round trip failed" >&2; exit 1; }
  uncompress -c <"$plain.Z" | cmp -s - "$plain" || { echo "ncompress round trip failed" >&2; exit 1; }

  mapfile -t times < <(seconds_of "$tool compress < $plain > /dev/null" \
    "compress -b13 -c < $plain > /dev/null" "$tool decompress < $plain.lzw > /dev/null" \
    "uncompress -c < $plain.Z > /dev/null")
  ours_enc=${times[0]} theirs_enc=${times[1]} ours_dec=${times[2]} theirs_dec=${times[3]}

  printf '%-8s %6s | %6s %9s %9s  | %6s %9s %9s  | %6s %6s\n' "$kind" "$megabytes" \
    "$(ratio "$(stat -c %s "$plain.lzw")" "$bytes")" "$(rate "$ours_enc")" "$(rate "$ours_dec")" \
    "$(ratio "$(stat -c %s "$plain.Z")" "$bytes")" "$(rate "$theirs_enc")" "$(rate "$theirs_dec")" \
    "$(ratio "$theirs_enc" "$ours_enc")" "$(ratio "$theirs_dec" "$ours_dec")"
done
echo "ratio = compressed / plain size; lumo / compress > 1 means lumo is faster"
