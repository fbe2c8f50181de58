#!/usr/bin/env bash
# Pages per second of `lumo pdf` on a generated project of PAGES pages (200 by default) of
# text components (bench/pdf_pages_project.py: LINES text components of one line, Arial
# 10 pt, and a page-number footer per page), built with `lumo build`: the whole run from
# project file to PDF, buffered (the default) and with --stream. Times are the median of
# RUNS runs by hyperfine (10 by default); peak memory comes from /usr/bin/time -v.
#
# usage: bench/pdf_pages.sh [BUILD_DIR] [PAGES] [LINES]
#   BUILD_DIR: a Release build (default build-release beside the sources); it is configured
#   and `lumo` is built when missing or out of date (JOBS parallel jobs; NO_BUILD=1 skips
#   the build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build-release}
pages=${2:-200}
lines=${3:-60}

command -v hyperfine >/dev/null ||
  { echo "pdf_pages.sh: hyperfine missing (scripts/install-packages)" >&2; exit 1; }
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "pdf_pages.sh: $build is not a Release build" >&2
  exit 1
fi
# NO_BUILD=1 takes the programs as they are (e.g. while the tree does not build).
if [[ -z ${NO_BUILD:-} ]]; then
  log=$(mktemp)
  cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target lumo_program >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
fi
lumo=$build/bin/lumo

work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_pdf_pages.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/pdf_pages_project.py" "$pages" "$lines" >"$work/pages.txt"
"$lumo" build "$work/pages.txt" -o "$work/pages.lum" >/dev/null

buffered_cmd="$lumo pdf $work/pages.lum -o $work/buffered.pdf"
stream_cmd="$lumo pdf $work/pages.lum --stream -o $work/stream.pdf"
for cmd in "$buffered_cmd" "$stream_cmd"; do
  $cmd >/dev/null
done
for pdf in buffered stream; do
  written=$(qpdf --show-npages "$work/$pdf.pdf" 2>/dev/null || echo "?")
  if [[ $written != "$pages" ]]; then
    echo "pdf_pages.sh: the $pdf PDF has $written pages, not $pages" >&2
    exit 1
  fi
done

hyperfine --style none --warmup 1 --runs "${RUNS:-10}" --export-json "$work/time.json" \
  "$buffered_cmd" "$stream_cmd" >/dev/null 2>&1
stat=${STAT:-median}
mapfile -t times < <(/usr/bin/python3 -c \
  'import json,sys; [print(r[sys.argv[2]]) for r in json.load(open(sys.argv[1]))["results"]]' \
  "$work/time.json" "$stat")

peak_kb() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

echo "project: $pages pages of $lines text components + footer, $(stat -c %s "$work/pages.lum") bytes"
printf '%-10s %10s %10s %10s %12s\n' mode "$stat s" pages/s peak_MB "PDF bytes"
i=0
for mode in buffered stream; do
  if [[ $mode == buffered ]]; then cmd=$buffered_cmd; else cmd=$stream_cmd; fi
  # shellcheck disable=SC2086
  kb=$(peak_kb $cmd)
  awk -v m="$mode" -v s="${times[$i]}" -v p="$pages" -v kb="$kb" \
      -v size="$(stat -c %s "$work/$mode.pdf")" \
      'BEGIN { printf "%-10s %10.3f %10.0f %10.1f %12d\n", m, s, p / s, kb / 1024, size }'
  i=$((i + 1))
done
