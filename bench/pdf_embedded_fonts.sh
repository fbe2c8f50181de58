#!/bin/bash
# Embedded TrueType fonts: file size and time of
#   - the example (Vindel.lum with the sample picture) run by `lumo pdf --embed-fonts`; its
#     faces (Arial, Times New Roman, Courier New) are standard PDF fonts, never embedded, so
#     it runs a second time with them replaced by the TrueType faces Liberation Sans, Serif
#     and Mono ("TrueType example"), and
#   - a text report of PAGES pages (60 lines of 80 characters, alternating DejaVu Sans and
#     Liberation Serif 10 pt) rendered by `lumo render --embed-fonts --compress` from its
#     snapshot, and by ReportLab (bench_pdf_reportlab_ttf.py: the same lines, both fonts
#     embedded as subsets, pages compressed).
# With BASE_BUILD (a Release build of an earlier tree) its `lumo` runs the same two cases,
# for the figures before a change.
#
#   bench/pdf_embedded_fonts.sh [BUILD_DIR] [PAGES] [BASE_BUILD]
#   BUILD_DIR holds bin/lumo, bin/Vindel.lum, bin/sample.bmp and bench/bench_pdf_tool
#   (targets lumo_program, vindel_project, sample_picture_file, bench_pdf_tool).
#   RUNS=N (default 3) runs of each, best time kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
pages=${2:-1000}
base=${3:-}
tool=$build/bench/bench_pdf_tool
for file in "$build/bin/lumo" "$build/bin/Vindel.lum" "$build/bin/sample.bmp" "$tool"; do
  [ -e "$file" ] || { echo "pdf_embedded_fonts.sh: $file not found" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_embedded_fonts.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$tool" snapshot "$pages" "$work/report.snp" fonts
sed -e "s/'Times New Roman'/'Liberation Serif'/g; s/'Arial'/'Liberation Sans'/g" \
  -e "s/'Courier New'/'Liberation Mono'/g" "$here/../examples/Vindel.txt" > "$work/truetype.txt"
"$build/bin/lumo" build "$work/truetype.txt" -o "$work/truetype.lum" > /dev/null

# measure N COMMAND...: the best wall time of N runs, in seconds.
runs=${RUNS:-3}
measure() {
  local n=$1 best="" i start end
  shift
  for ((i = 0; i < n; i++)); do
    start=$EPOCHREALTIME
    "$@" > /dev/null
    end=$EPOCHREALTIME
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { s = b - a; if (best == "" || s < best) best = s; printf "%.4f", best }')
  done
  echo "$best"
}

printf "%-42s %12s %10s\n" case bytes seconds
row() {
  local name=$1 out=$2; shift 2
  local seconds
  seconds=$(measure "$runs" "$@")
  if ! qpdf --check "$out" > /dev/null 2>&1; then
    echo "pdf_embedded_fonts.sh: $name wrote a PDF that qpdf rejects" >&2
  fi
  printf "%-42s %12d %10.3f\n" "$name" "$(stat -c %s "$out")" "$seconds"
}

lumo_cases() {
  local label=$1 lumo=$2
  row "$label example --embed-fonts" "$work/$label-example.pdf" \
    "$lumo" pdf "$build/bin/Vindel.lum" --bitmap "$build/bin/sample.bmp" --embed-fonts \
    -o "$work/$label-example.pdf"
  row "$label TrueType example --embed-fonts" "$work/$label-truetype.pdf" \
    "$lumo" pdf "$work/truetype.lum" --bitmap "$build/bin/sample.bmp" --embed-fonts \
    -o "$work/$label-truetype.pdf"
  row "$label $pages pages, 2 fonts" "$work/$label-report.pdf" \
    "$lumo" render "$work/report.snp" --embed-fonts --compress -o "$work/$label-report.pdf"
}

[ -n "$base" ] && lumo_cases before "$base/bin/lumo"
lumo_cases lumo "$build/bin/lumo"
row "reportlab $pages pages, 2 fonts" "$work/reportlab.pdf" \
  /usr/bin/python3 "$here/bench_pdf_reportlab_ttf.py" "$pages" "$work/reportlab.pdf"
