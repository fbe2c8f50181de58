#!/bin/bash
# Side-by-side PDF generation: a text report of PAGES pages (60 lines of 80 characters,
# Helvetica 10 pt) rendered by Lumo from its snapshot (buffered and streaming), and the
# same strings at the same positions drawn by ReportLab and by libharu. Reports pages per
# second and peak memory (/usr/bin/time -v) of each, and the ratios against Lumo buffered.
#
#   bench/bench_pdf_vs.sh [BUILD_DIR] [PAGES]     (BUILD_DIR holds bench/bench_pdf_tool)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
pages=${2:-1000}
tool=$build/bench/bench_pdf_tool
[ -x "$tool" ] || { echo "bench_pdf_vs.sh: $tool not found (build target bench_pdf_tool)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_pdf_vs.XXXXXX")
trap 'rm -rf "$work"' EXIT

g++ -O2 -std=c++20 -I"$here" -o "$work/hpdf_driver" "$here/hpdf_driver.cpp" -lhpdf
"$tool" snapshot "$pages" "$work/report.snp"

# Runs a command under /usr/bin/time -v; prints "seconds peak_kb".
measure() {
  /usr/bin/time -v "$@" 2> "$work/time.txt" > /dev/null
  local wall kb
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  # m:ss.cc or h:mm:ss
  echo "$wall" | awk -F: -v kb="$kb" '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s, kb}'
}

declare -A secs mem
run() {
  local name=$1; shift
  read -r s kb < <(measure "$@")
  secs[$name]=$s; mem[$name]=$kb
  if ! qpdf --check "$work/$name.pdf" > /dev/null 2>&1; then
    echo "bench_pdf_vs.sh: $name wrote a PDF that qpdf rejects" >&2
  fi
}

run lumo_buffered "$tool" render "$work/report.snp" "$work/lumo_buffered.pdf"
run lumo_streaming "$tool" render "$work/report.snp" "$work/lumo_streaming.pdf" stream
run reportlab /usr/bin/python3 "$here/bench_pdf_reportlab.py" "$pages" "$work/reportlab.pdf"
run libharu "$work/hpdf_driver" "$pages" "$work/libharu.pdf"

base_s=${secs[lumo_buffered]}; base_kb=${mem[lumo_buffered]}
printf "%-16s %12s %12s %12s %14s %14s\n" tool seconds pages/s peak_MB "time/lumo_buf" "mem/lumo_buf"
for name in lumo_buffered lumo_streaming reportlab libharu; do
  awk -v n="$name" -v s="${secs[$name]}" -v kb="${mem[$name]}" -v p="$pages" \
      -v bs="$base_s" -v bkb="$base_kb" -v size="$(stat -c %s "$work/$name.pdf")" \
      'BEGIN { printf "%-16s %12.2f %12.0f %12.1f %14.2f %14.2f   (%d bytes)\n", n, s,
               (s > 0 ? p / s : 0), kb / 1024, (bs > 0 ? s / bs : 0), (bkb > 0 ? kb / bkb : 0), size }'
done
