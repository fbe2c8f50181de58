#!/bin/bash
# How alike poppler, MuPDF and Ghostscript draw the example's title ("VINDEL", 40 pt bold)
# when its font is a TrueType face that is not embedded, so that each reader substitutes a
# face by the font descriptor: the example runs with its faces replaced by Liberation Sans,
# Serif and Mono (the title becomes Liberation Serif Bold), and bench/pdf_renderers_diff.py
# compares the three renderings of the title's box on page 1. The same file with the fonts
# embedded shows what the renderers differ by when no substitution happens.
#
#   bench/pdf_renderers_title.sh [BUILD_DIR] [BASE_BUILD]
#   BUILD_DIR holds bin/lumo and bin/sample.bmp; BASE_BUILD an earlier tree's build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
base=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_renderers.XXXXXX")
trap 'rm -rf "$work"' EXIT
sed -e "s/'Times New Roman'/'Liberation Serif'/g; s/'Arial'/'Liberation Sans'/g" \
  -e "s/'Courier New'/'Liberation Mono'/g" "$here/../examples/Vindel.txt" > "$work/truetype.txt"
"$build/bin/lumo" build "$work/truetype.txt" -o "$work/truetype.lum" > /dev/null
title_box=1.7,0.5,5.4,1.3  # inches: left, top, right, bottom
compare() {
  local label=$1 lumo=$2; shift 2
  "$lumo" pdf "$work/truetype.lum" --bitmap "$build/bin/sample.bmp" "$@" -o "$work/$label.pdf" \
    > /dev/null
  echo "$label:"
  "$here/pdf_renderers_diff.py" "$work/$label.pdf" "$title_box" 2> /dev/null
}
[ -n "$base" ] && compare before "$base/bin/lumo"
compare lumo "$build/bin/lumo"
compare "lumo-embedded" "$build/bin/lumo" --embed-fonts
