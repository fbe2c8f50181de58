#!/usr/bin/env bash
# Compares the PDF of the main job written by this tree's `lumo` with the one another
# `lumo` writes (for example one built from an earlier commit): `lumo pdf Vindel.lum
# --bitmap PICTURE` with the example's sample picture and with a WIDTH x HEIGHT picture
# drawn by sample-picture (1000 x 750 by default). It checks that
#   - pdfimages -list gives the same placements (page, number, size, colour, encoding,
#     resolution; object numbers and stream sizes may differ when image objects are shared),
#   - pdftoppm renders every page to the same pixels (at DPI dots per inch, 72 by default),
# and prints the image objects each PDF holds.
#
# usage: bench/main_job_pdf_compare.sh OTHER_LUMO [BUILD_DIR] [WIDTH HEIGHT]
#   BUILD_DIR: a Release build (default build-release beside the sources); its programs
#   are built when missing or out of date (NO_BUILD=1 skips the build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=${1:?usage: main_job_pdf_compare.sh OTHER_LUMO [BUILD_DIR] [WIDTH HEIGHT]}
build=${2:-$root/build-release}
width=${3:-1000}
height=${4:-750}
dpi=${DPI:-72}

for program in pdfimages pdftoppm; do
  command -v $program >/dev/null ||
    { echo "main_job_pdf_compare.sh: $program missing (scripts/install-packages)" >&2; exit 1; }
done
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
fi
if [[ -z ${NO_BUILD:-} ]]; then
  log=$(mktemp)
  cmake --build "$build" --parallel "${JOBS:-$(nproc)}" \
    --target lumo_program vindel_project sample-picture sample_picture_file \
    >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
fi
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_pdf_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$bin/Vindel.lum" "$work/Vindel.lum"
cp "$bin/sample.bmp" "$work/sample.bmp"
"$bin/sample-picture" "$work/big.bmp" "$width" "$height"

# The placements of pdfimages -list without object number and stream size.
placements() {
  pdfimages -list "$1" | awk 'NR > 2 {print $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $13, $14}'
}
image_objects() {
  pdfimages -list "$1" | awk 'NR > 2 {print $11}' | sort -u | wc -l
}

failed=0
for picture in sample.bmp big.bmp; do
  "$bin/lumo" pdf "$work/Vindel.lum" --bitmap "$work/$picture" -o "$work/new.pdf" >/dev/null
  "$other" pdf "$work/Vindel.lum" --bitmap "$work/$picture" -o "$work/old.pdf" >/dev/null
  echo "picture $picture: image objects $(image_objects "$work/old.pdf") before," \
    "$(image_objects "$work/new.pdf") now; PDF $(stat -c %s "$work/old.pdf") bytes before," \
    "$(stat -c %s "$work/new.pdf") now"
  if diff <(placements "$work/old.pdf") <(placements "$work/new.pdf") >"$work/diff.txt"; then
    echo "  pdfimages -list placements: same ($(placements "$work/new.pdf" | wc -l) images)"
  else
    echo "  pdfimages -list placements DIFFER:"
    cat "$work/diff.txt"
    failed=1
  fi
  rm -f "$work"/old-*.ppm "$work"/new-*.ppm
  pdftoppm -r "$dpi" "$work/old.pdf" "$work/old"
  pdftoppm -r "$dpi" "$work/new.pdf" "$work/new"
  pages=0
  for old_page in "$work"/old-*.ppm; do
    pages=$((pages + 1))
    new_page=$work/new-${old_page##*/old-}
    if ! cmp -s "$old_page" "$new_page"; then
      echo "  pdftoppm page ${old_page##*/old-} DIFFERS"
      failed=1
    fi
  done
  [[ $(ls "$work"/new-*.ppm | wc -l) -eq $pages ]] ||
    { echo "  the page counts differ"; failed=1; }
  echo "  pdftoppm at $dpi dpi: $pages pages compared pixel for pixel"
done
exit $failed
