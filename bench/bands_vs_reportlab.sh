#!/bin/bash
# Side-by-side data-driven lists: ROWS rows of a SQLite table, four data texts a row in one
# data band (50 rows a page), run by `lumo pdf --db` from a project built here, against
# bench/bands_reportlab.py, which reads the same rows with Python's sqlite3 and draws the
# same four strings a row at the same positions with ReportLab. Then the same list with
# two group levels (a header and a footer each) and three totals, and Lumo's peak memory
# with --stream at ROWS / 10 and ROWS rows.
#
#   bench/bands_vs_reportlab.sh [BUILD_DIR] [ROWS]    (BUILD_DIR holds bin/lumo; a Release
#                                                      build gives the figures that count)
#   RUNS=N (default 3) runs of each, best time kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rows=${2:-100000}
lumo=$build/bin/lumo
[ -x "$lumo" ] || { echo "bands_vs_reportlab.sh: $lumo not found" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo_bands_vs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_db N FILE: rows(id, grp1, grp2, name, qty, price); grp1 changes every 5000 rows,
# grp2 every 500.
make_db() {
  sqlite3 "$2" <<SQL
CREATE TABLE rows (id INTEGER, grp1 TEXT, grp2 TEXT, name TEXT, qty INTEGER, price REAL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
INSERT INTO rows
  SELECT i, printf('G%03d', (i - 1) / 5000), printf('H%04d', (i - 1) / 500),
         'Item number ' || i, i % 17, (i % 1000) / 10.0
  FROM n;
SQL
}

# The project: a region of the page's printable height with the data band Rows over the
# view Rows (connection "rows"); groups adds the group bands and their totals.
data_text() {  # NAME FIELD LEFT
  printf "  object %s: TLumoDataText\n   DataView = Rows\n   DataField = '%s'\n" "$1" "$2"
  printf "   Left = %s\n   Top = 0.02\n   Width = 1.4\n  end\n" "$3"
}
calc_text() {  # NAME TYPE FIELD LEFT
  printf "  object %s: TLumoCalcText\n   CalcType = %s\n   Controller = Band\n" "$1" "$2"
  printf "   DataView = Rows\n   DataField = '%s'\n   DisplayFormat = '0.00'\n" "$3"
  printf "   Left = %s\n   Top = 0.02\n   Width = 1.4\n  end\n" "$4"
}
group_band() {  # NAME LOC KEY CHILDREN...
  local name=$1 loc=$2 key=$3
  shift 3
  printf " object %s: TLumoBand\n  Height = 0.2\n  BandStyle = (\n   PrintLoc = [%s]\n" "$name" "$loc"
  printf "  )\n  ControllerBand = Band\n  GroupDataView = Rows\n  GroupKey = '%s'\n" "$key"
  printf "%s" "$*"
  printf " end\n"
}
make_project() {  # plain|groups FILE.txt
  {
    printf "project\n Version = 40005\n ActiveReport = 'Report1'\n"
    printf " object '': TLumoProjectManager\n end\n"
    printf " dataobject Rows: TLumoDataView\n  object Rows: TLumoDataView\n"
    printf "   ConnectionName = 'rows'\n"
    printf "   object RowsId: TLumoIntegerField\n    FieldName = 'id'\n   end\n"
    printf "   object RowsGrp1: TLumoStringField\n    FieldName = 'grp1'\n   end\n"
    printf "   object RowsGrp2: TLumoStringField\n    FieldName = 'grp2'\n   end\n"
    printf "   object RowsName: TLumoStringField\n    FieldName = 'name'\n   end\n"
    printf "   object RowsQty: TLumoIntegerField\n    FieldName = 'qty'\n   end\n"
    printf "   object RowsPrice: TLumoFloatField\n    FieldName = 'price'\n"
    printf "    DisplayFormat = '0.00'\n   end\n  end\n end\n"
    printf " report Report1\n  ActivePage = Page1\n  LoadedPages = (Page1)\n"
    printf "  object Report1: TLumoReport\n   FirstPage = Report1.Page1\n  end\n"
    printf "  page Page1\n   object Page1: TLumoPage\n"
    printf "object Region: TLumoRegion\n Left = 0.5\n Top = 0.5\n Width = 7.5\n"
    printf " Height = 10\n"
    printf " object Band: TLumoDataBand\n  Height = 0.2\n  DataView = Rows\n"
    data_text Id id 0.1
    data_text Name name 1.0
    data_text Qty qty 4.0
    data_text Price price 5.5
    printf " end\n"
    if [ "$1" = groups ]; then
      group_band Head1 plGroupHeader grp1 "$(data_text Head1Text grp1 0.1)"
      group_band Head2 plGroupHeader 'grp1+grp2' "$(data_text Head2Text grp2 1.0)"
      group_band Foot2 plGroupFooter 'grp1+grp2' \
        "$(calc_text Foot2Count ctCount id 1.0; calc_text Foot2Sum ctSum price 5.5)"
      group_band Foot1 plGroupFooter grp1 "$(calc_text Foot1Sum ctSum price 5.5)"
    fi
    printf "end\n   end\n  end\n end\nend\n"
  } > "$2"
}

runs=${RUNS:-3}
# measure N COMMAND...: prints "seconds peak_kb" (best wall time, largest resident set).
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

make_db "$rows" "$work/rows.db"
make_db $((rows / 10)) "$work/small.db"
for kind in plain groups; do
  make_project "$kind" "$work/$kind.txt"
  "$lumo" build "$work/$kind.txt" -o "$work/$kind.lum" > /dev/null
done

declare -A secs mem
run() {  # NAME COMMAND...
  local name=$1
  shift
  read -r s kb < <(measure "$runs" "$@")
  secs[$name]=$s
  mem[$name]=$kb
  if ! qpdf --check "$work/$name.pdf" > /dev/null 2>&1; then
    echo "bands_vs_reportlab.sh: $name wrote a PDF that qpdf rejects" >&2
  fi
}
run lumo_plain "$lumo" pdf "$work/plain.lum" --db "sqlite:$work/rows.db" -o "$work/lumo_plain.pdf"
run lumo_groups "$lumo" pdf "$work/groups.lum" --db "sqlite:$work/rows.db" -o "$work/lumo_groups.pdf"
run reportlab /usr/bin/python3 "$here/bands_reportlab.py" "$work/rows.db" "$work/reportlab.pdf"
run lumo_stream_small "$lumo" pdf "$work/plain.lum" --stream --db "sqlite:$work/small.db" \
  -o "$work/lumo_stream_small.pdf"
run lumo_stream "$lumo" pdf "$work/plain.lum" --stream --db "sqlite:$work/rows.db" \
  -o "$work/lumo_stream.pdf"

printf "%-18s %10s %12s %10s\n" run seconds rows/s peak_MB
for name in lumo_plain lumo_groups reportlab lumo_stream_small lumo_stream; do
  n=$rows
  [ "$name" = lumo_stream_small ] && n=$((rows / 10))
  awk -v name="$name" -v s="${secs[$name]}" -v kb="${mem[$name]}" -v n="$n" \
    'BEGIN { printf "%-18s %10.3f %12.0f %10.1f\n", name, s, (s > 0 ? n / s : 0), kb / 1024 }'
done
awk -v l="${secs[lumo_plain]}" -v r="${secs[reportlab]}" -v g="${secs[lumo_groups]}" \
    -v a="${mem[lumo_stream_small]}" -v b="${mem[lumo_stream]}" -v n="$rows" 'BEGIN {
  printf "lumo / ReportLab time: %.3f (goal at most 0.333)\n", (r > 0 ? l / r : 0)
  printf "groups and totals / plain list time: %.2f (goal at most 1.5)\n", (l > 0 ? g / l : 0)
  printf "--stream peak memory, %d rows / %d rows: %.2f (goal at most 1.2)\n", n, n / 10,
         (a > 0 ? b / a : 0)
}'
