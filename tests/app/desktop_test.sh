#!/usr/bin/env bash
# Drives the desktop program for real under a virtual X server.
# usage: desktop_test.sh LUMO_APP VINDEL_LUM PICTURE CASE
#   CASE run:     click "Execute", choose PICTURE in the file dialog, expect a valid test.pdf
#                 whose product label (page 3) a scanner reads
#   CASE missing: no Vindel.lum beside the program, expect the missing-project message box
set -euo pipefail
app=$1 project=$2 picture=$3 case=$4
work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The first visible window of that name, waiting up to 60 s. A search is repeated rather
# than trusted once: a window that closes while xdotool walks the tree fails the search.
find_window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
fail() { echo "desktop test ($case): $*" >&2; [[ -f $work/stderr ]] && cat "$work/stderr" >&2; exit 1; }

cp "$app" "$work/lumo-app"
[[ $case == run ]] && cp "$project" "$work/Vindel.lum"

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
# GTK keeps caches for the process lifetime; leak reports of the toolkit are not ours.
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
# A fixed moment for the run: the file's creation date must be that one.
export SOURCE_DATE_EPOCH=1797928988
"$work/lumo-app" 2> "$work/stderr" &
app_pid=$!

wid=$(find_window '^Form1$') ||
  fail "the main window did not appear"
geometry=$(xdotool getwindowgeometry "$wid")
[[ $geometry == *"583x281"* ]] || fail "main window is not 583 x 281: $geometry"
sleep 0.5  # let the window finish mapping before it is clicked
# The centre of "Execute" (235,96 size 94 x 34).
xdotool mousemove --window "$wid" 282 113 click 1
dialog=$(find_window '^Open$') ||
  fail "the file dialog did not appear"
# No window manager runs: give the dialog the keyboard focus, then type into it.
sleep 0.5
xdotool windowfocus --sync "$dialog" 2> /dev/null || true
xdotool key ctrl+l
sleep 0.3
xdotool type --delay 5 "$picture"
sleep 0.3
xdotool key Return

case $case in
  run)
    for _ in $(seq 600); do
      if [[ -s $work/test.pdf ]] && ! xdotool search --onlyvisible --name '^Report Status$' > /dev/null 2>&1; then
        break
      fi
      sleep 0.1
    done
    [[ -s $work/test.pdf ]] || fail "no test.pdf was written"
    qpdf --check "$work/test.pdf" > /dev/null || fail "test.pdf does not pass qpdf --check"
    # The product label of page 3, read by a scanner: its EAN-13 and its Code 128.
    pdftoppm -r 600 -gray -f 3 -l 3 "$work/test.pdf" "$work/label" || fail "page 3 does not render"
    label=$(ls "$work"/label*.pgm)
    ean=$(zbarimg --raw -q --nodbus -Sdisable -Sean13.enable "$label") || true
    [[ $ean == 5901234123457 ]] || fail "the EAN-13 of page 3 reads '$ean'"
    code128=$(zbarimg --raw -q --nodbus -Sdisable -Scode128.enable "$label") || true
    [[ $code128 == VND-0042-LAMP ]] || fail "the Code 128 of page 3 reads '$code128'"
    grep -aq '/CreationDate (D:20261222084308Z)' "$work/test.pdf" ||
      fail "test.pdf does not carry the SOURCE_DATE_EPOCH moment as its creation date"
    if grep -q "^lumo-app: " "$work/stderr"; then fail "a message box was shown: $(grep "^lumo-app: " "$work/stderr")"; fi
    ;;
  missing)
    box=$(find_window '^lumo-app$') ||
      fail "no message box appeared"
    grep -q 'lumo-app: The following reporting project does not exist:' "$work/stderr" ||
      fail "the message box does not name the missing project"
    grep -q "$work//Vindel.lum" "$work/stderr" || fail "the message does not give the path"
    [[ ! -e $work/test.pdf ]] || fail "a test.pdf was written without a project"
    xdotool windowfocus --sync "$box" 2> /dev/null || true
    xdotool key Return
    ;;
esac
echo "desktop test ($case): passed"
