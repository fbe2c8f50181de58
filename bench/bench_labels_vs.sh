#!/bin/bash
# Side-by-side bar codes into PDF: a sheet of LABELS labels (one EAN-13 and one Code 128
# each, the sheet of LabelBenchSheet.h) printed by Lumo's bar-code components through the
# snapshot writer and the PDF renderer, and the same codes at the same size drawn by
# ReportLab (reportlab.graphics.barcode). Reports both times, the ratio against the goal
# (Lumo at most a fifth of ReportLab's time), the file sizes, and checks that a scanner
# reads the first label of each file.
#
#   bench/bench_labels_vs.sh [BUILD_DIR] [LABELS]   (BUILD_DIR holds bench/bench_labels_tool)
#   RUNS=N (default 3) runs of each tool, best time kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
labels=${2:-10000}
tool=$build/bench/bench_labels_tool
[ -x "$tool" ] || { echo "bench_labels_vs.sh: $tool not found (build target bench_labels_tool)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_labels_vs.XXXXXX")
trap 'rm -rf "$work"' EXIT

runs=${RUNS:-3}
# best N COMMAND...: the best wall time of N runs, in seconds.
best() {
  local n=$1 fastest="" i start end
  shift
  for ((i = 0; i < n; i++)); do
    start=$EPOCHREALTIME
    "$@" > /dev/null
    end=$EPOCHREALTIME
    fastest=$(awk -v a="$start" -v b="$end" -v f="$fastest" \
      'BEGIN { s = b - a; if (f == "" || s < f) f = s; printf "%.4f", f }')
  done
  echo "$fastest"
}

lumo_s=$(best "$runs" "$tool" "$labels" "$work/lumo.pdf")
reportlab_s=$(best "$runs" /usr/bin/python3 "$here/bench_labels_reportlab.py" "$labels" "$work/reportlab.pdf")

for name in lumo reportlab; do
  qpdf --check "$work/$name.pdf" > /dev/null 2>&1 ||
    echo "bench_labels_vs.sh: $name wrote a PDF that qpdf rejects" >&2
  pdftoppm -r 600 -gray -f 1 -l 1 -x 0 -y 0 -W 1700 -H 900 -singlefile "$work/$name.pdf" "$work/$name"
  ean=$(zbarimg --raw -q --nodbus -Sdisable -Sean13.enable "$work/$name.pgm" || true)
  c128=$(zbarimg --raw -q --nodbus -Sdisable -Scode128.enable "$work/$name.pgm" || true)
  echo "$name first label reads: EAN-13 ${ean:-none}, Code 128 ${c128:-none}"
done

printf "%-10s %10s %12s %14s\n" tool seconds labels/s bytes
for name in lumo reportlab; do
  s=$([ $name = lumo ] && echo "$lumo_s" || echo "$reportlab_s")
  awk -v n="$name" -v s="$s" -v l="$labels" -v size="$(stat -c %s "$work/$name.pdf")" \
      'BEGIN { printf "%-10s %10.3f %12.0f %14d\n", n, s, (s > 0 ? l / s : 0), size }'
done
awk -v a="$lumo_s" -v b="$reportlab_s" \
    'BEGIN { r = (b > 0 ? a / b : 0); printf "lumo time / reportlab time = %.3f (goal: at most 0.200) %s\n", r, (r <= 0.2 ? "met" : "NOT met") }'
