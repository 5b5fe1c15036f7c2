#!/usr/bin/env bash
# The window's backup against the command line's on the same tree: 100,000 files in 5,000
# folders into an empty destination, the whole run (roots, backup, reload, check) of each.
#   bench/bench_window.sh [FILES] [FOLDERS]
# Needs a built tree with the GUI (make build) and xvfb-run. Prints wall times (best of
# three), the window/command-line ratio (goal <= 1.1) and the event loop's worst lateness
# during the window's backup (goal <= 100 ms).
set -eu
files=${1:-100000}
folders=${2:-5000}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
win=$top/build/bench_window_backup
gen=$top/build/gen_tree
[ -x "$cli" ] && [ -x "$win" ] && [ -x "$gen" ] || { echo "build first: make build" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qlmr-bench-win-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state HOME=$work/home
mkdir -p "$HOME"
"$gen" "$work/src" "$files" "$folders"

fresh() { rm -rf "$work/dst"; mkdir "$work/dst"; sync; }
best_cli="" best_win="" late="" motion="" lines=""
for round in 1 2 3; do
  fresh
  s=$(date +%s.%N); "$cli" --no-progress backup "$work/src" "$work/dst" > /dev/null; e=$(date +%s.%N)
  t=$(awk "BEGIN{print $e - $s}")
  if [ -z "$best_cli" ] || awk "BEGIN{exit !($t < $best_cli)}"; then best_cli=$t; fi
  fresh
  xvfb-run -a -s "-screen 0 1280x800x24" "$win" "$work/src" "$work/dst" > "$work/win.txt" 2> "$work/win.err"
  t=$(awk '$1 == "window_s" {print $2}' "$work/win.txt")
  if [ -z "$best_win" ] || awk "BEGIN{exit !($t < $best_win)}"; then best_win=$t; fi
  l=$(awk '$1 == "timer_late_ms" {print $2}' "$work/win.txt")
  m=$(awk '$1 == "motion_ms" {print $2}' "$work/win.txt")
  lines=$(awk '$1 == "pane_lines" {print $2}' "$work/win.txt")
  echo "round $round: window $t s, 10 ms timer late by at most $l ms, posted pointer move handled within $m ms"
  if [ -z "$late" ] || awk "BEGIN{exit !($l > $late)}"; then late=$l; fi
  if [ -z "$motion" ] || awk "BEGIN{exit !($m > $motion)}"; then motion=$m; fi
done
printf "quillmere-cli backup   %7.3f s (best of three)\n" "$best_cli"
printf "window backup          %7.3f s (best of three, window shown)\n" "$best_win"
printf "ratio window/cli       %7.2f   (goal <= 1.10)\n" "$(awk "BEGIN{print $best_win / $best_cli}")"
printf "worst timer lateness   %7.1f ms (goal <= 100)\n" "$late"
printf "worst posted move      %7.1f ms (goal <= 100)\n" "$motion"
printf "log pane lines at end  %7s\n" "$lines"
