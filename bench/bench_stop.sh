#!/usr/bin/env bash
# The window's stop of a backup: a tree of FILES small files in FILES/20 folders backed up
# into an empty destination, stopped (the menu's stop item) at file AT; the time from the stop
# until the backup has ended and until the window is idle again (title back, the check that
# follows done), medians of ROUNDS runs (default 5). Goal: stop to idle <= 1 s for 10,000 files.
#   bench/bench_stop.sh [FILES] [AT]          (default 10000 1000)
# Needs a built tree with the GUI (make build) and xvfb-run; runs itself under one display.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QLMR_BENCH_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" env QLMR_BENCH_DISPLAY=1 "$0" "$@"
fi
bin=$top/build/bench_stop_idle
gen=$top/build/gen_tree
[ -x "$bin" ] && [ -x "$gen" ] || { echo "build first: make build" >&2; exit 2; }
files=${1:-10000}
at=${2:-1000}
rounds=${ROUNDS:-5}
work=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-bench-stop-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state HOME=$work/home
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS
"$gen" "$work/src" "$files" "$((files / 20 > 0 ? files / 20 : 1))" > /dev/null
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ends=() idles=() titles=0
for _ in $(seq "$rounds"); do
  rm -rf "$work/dst"; mkdir "$work/dst"; sync
  "$bin" "$work/src" "$work/dst" "$at" > "$work/out.txt"
  ends+=("$(awk '$1 == "stop_to_end_s" {print $2}' "$work/out.txt")")
  idles+=("$(awk '$1 == "stop_to_idle_s" {print $2}' "$work/out.txt")")
  titles=$(awk '$1 == "check_titles" {print $2}' "$work/out.txt")
done
printf "stop at file %s of %s: to the backup's end %s s, to idle %s s (goal <= 1), the check showed %s titles\n" \
  "$at" "$files" "$(printf '%s\n' "${ends[@]}" | median)" "$(printf '%s\n' "${idles[@]}" | median)" "$titles"
grep '^check_title' "$work/out.txt" | head -n 3
