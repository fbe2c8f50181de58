#!/bin/bash
# File size of the structures the PDF writer shares or packs, and how long `qpdf --check`
# takes to read them:
#   - "logo": a text report of PAGES pages with the same 64 x 64 picture on every page,
#     rendered buffered and with --stream (one image object and per-page resources keep
#     both modes small and growing linearly);
#   - "justified": the same report with every line justified (block text, one text object
#     a line).
# With BASE_BUILD (a Release build of an earlier tree) its `lumo` renders the same
# snapshots, for the figures before a change.
#
#   bench/pdf_structure.sh [BUILD_DIR] [PAGES] [BASE_BUILD]
#   BUILD_DIR holds bin/lumo and bench/bench_pdf_tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
pages=${2:-1000}
base=${3:-}
tool=$build/bench/bench_pdf_tool
for file in "$build/bin/lumo" "$tool"; do
  [ -e "$file" ] || { echo "pdf_structure.sh: $file not found" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_pdf_structure.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$tool" snapshot "$pages" "$work/logo.snp" logo
"$tool" snapshot "$pages" "$work/justified.snp" justified

seconds() {
  local start=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || echo "pdf_structure.sh: '$*' failed" >&2
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

printf "%-30s %12s %16s\n" case bytes "qpdf --check s"
row() {
  local name=$1 out=$2; shift 2
  "$@" -o "$out" > /dev/null
  printf "%-30s %12d %16s\n" "$name" "$(stat -c %s "$out")" "$(seconds qpdf --check "$out")"
}
cases() {
  local label=$1 lumo=$2
  row "$label logo buffered" "$work/$label-logo.pdf" "$lumo" render "$work/logo.snp"
  row "$label logo --stream" "$work/$label-logo-stream.pdf" "$lumo" render "$work/logo.snp" --stream
  row "$label justified" "$work/$label-justified.pdf" "$lumo" render "$work/justified.snp"
}
[ -n "$base" ] && cases before "$base/bin/lumo"
cases lumo "$build/bin/lumo"
