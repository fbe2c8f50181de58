#!/bin/bash
# Side-by-side PDF generation: a text report of PAGES pages (60 lines of 80 characters,
# Helvetica 10 pt) rendered by Lumo from its snapshot (buffered and streaming), and the
# same strings at the same positions drawn by ReportLab and by libharu. Reports pages per
# second and peak memory (/usr/bin/time -v) of each, the ratios against Lumo buffered and
# against the goals, and Lumo's streaming peak memory at ten times the pages.
#
#   bench/bench_pdf_vs.sh [BUILD_DIR] [PAGES]     (BUILD_DIR holds bench/bench_pdf_tool)
#   RUNS=N (default 3) runs of each tool, best time kept; SCALE_CHECK=0 skips the 10x run.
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

# measure N COMMAND...: runs the command N times under /usr/bin/time -v; prints "seconds
# peak_kb": the best wall time (measured here to the microsecond; time's own figure has 10 ms
# steps) and the largest maximum resident set size.
runs=${RUNS:-3}
measure() {
  local n=$1 best="" peak=0 i start end kb
  shift
  for ((i = 0; i < n; i++)); do
    start=$EPOCHREALTIME
    /usr/bin/time -v "$@" 2> "$work/time.txt" > /dev/null
    end=$EPOCHREALTIME
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { s = b - a; if (best == "" || s < best) best = s; printf "%.4f", best }')
    ((kb > peak)) && peak=$kb
  done
  echo "$best $peak"
}

declare -A secs mem
run() {
  local name=$1; shift
  read -r s kb < <(measure "$runs" "$@")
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
      'BEGIN { printf "%-16s %12.3f %12.0f %12.1f %14.2f %14.2f   (%d bytes)\n", n, s,
               (s > 0 ? p / s : 0), kb / 1024, (bs > 0 ? s / bs : 0), (bkb > 0 ? kb / bkb : 0), size }'
done
# Goals: at least as fast as libharu, at least ten times as fast as ReportLab.
for name in lumo_buffered lumo_streaming; do
  awk -v n="$name" -v s="${secs[$name]}" -v h="${secs[libharu]}" -v r="${secs[reportlab]}" \
      'BEGIN { printf "%-16s %.2fx the speed of libharu, %.1fx the speed of ReportLab\n", n,
               (s > 0 ? h / s : 0), (s > 0 ? r / s : 0) }'
done

# Goal: streaming peak memory at ten times the pages within 20% of that at PAGES pages.
if [ "${SCALE_CHECK:-1}" = 1 ]; then
  big=$((pages * 10))
  "$tool" snapshot "$big" "$work/big.snp"
  rm -f "$work/report.snp"
  read -r big_s big_kb < <(measure 1 "$tool" render "$work/big.snp" "$work/big.pdf" stream)
  rm -f "$work/big.snp" "$work/big.pdf"
  awk -v p="$pages" -v b="$big" -v kb="${mem[lumo_streaming]}" -v bkb="$big_kb" -v bs="$big_s" \
      'BEGIN { printf "lumo_streaming peak: %.1f MB at %d pages, %.1f MB at %d pages (%.2fx; %.0f pages/s)\n",
               kb / 1024, p, bkb / 1024, b, (kb > 0 ? bkb / kb : 0), (bs > 0 ? b / bs : 0) }'
fi
