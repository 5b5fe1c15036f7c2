#!/usr/bin/env bash
# The window's unattended backup against the command line's on the same setting file: for
# each size, a tree of FILES small files in FILES/20 folders backed up into an empty
# destination, the whole run of each (roots, backup, reload, check):
#   cli     quillmere-cli FILE.qlmr
#   window  the window on that file, shown (bench_window_backup --setting): from start-up
#           until it has closed by itself; also the event loop's worst lateness meanwhile
#   program build/quillmere FILE.qlmr, the whole process (toolkit start-up included)
#   bench/bench_window.sh [FILES...]          (default: 20000 200000)
# ROUNDS (default 3) runs of each, the best counts. Goal: window/cli <= 1.10.
# Needs a built tree with the GUI (make build) and xvfb-run; runs itself under one display.
# The figures are wall times: other work on the machine moves them.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QLMR_BENCH_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" env QLMR_BENCH_DISPLAY=1 "$0" "$@"
fi
cli=$top/build/quillmere-cli
win=$top/build/bench_window_backup
app=$top/build/quillmere
gen=$top/build/gen_tree
[ -x "$cli" ] && [ -x "$win" ] && [ -x "$app" ] && [ -x "$gen" ] || { echo "build first: make build" >&2; exit 2; }
rounds=${ROUNDS:-3}
[ $# -gt 0 ] || set -- 20000 200000

work=$(mktemp -d "${TMPDIR:-/tmp}/qlmr-bench-win-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state HOME=$work/home
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS  # no desktop notification at the end of the unattended run

now() { date +%s.%N; }
lt() { awk "BEGIN{exit !($1 < $2)}"; }
fresh() { rm -rf "$work/dst"; mkdir "$work/dst"; sync; }

rows=()
for files in "$@"; do
  rm -rf "$work/src"
  "$gen" "$work/src" "$files" "$((files / 20 > 0 ? files / 20 : 1))" > /dev/null
  printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' \
    "$work/src" "$work/dst" > "$work/auto.qlmr"
  best_cli="" best_win="" best_app="" late="" lines="" painted=""
  for round in $(seq "$rounds"); do
    fresh
    s=$(now); "$cli" --no-progress "$work/auto.qlmr" > /dev/null; e=$(now)
    t=$(awk "BEGIN{print $e - $s}")
    if [ -z "$best_cli" ] || lt "$t" "$best_cli"; then best_cli=$t; fi

    fresh
    "$win" --setting "$work/auto.qlmr" > "$work/win.txt" 2> "$work/win.err" || { cat "$work/win.err" >&2; exit 1; }
    w=$(awk '$1 == "window_s" {print $2}' "$work/win.txt")
    if [ -z "$best_win" ] || lt "$w" "$best_win"; then best_win=$w; fi
    l=$(awk '$1 == "timer_late_ms" {print $2}' "$work/win.txt")
    if [ -z "$late" ] || lt "$late" "$l"; then late=$l; fi
    lines=$(awk '$1 == "pane_lines" {print $2}' "$work/win.txt")
    painted=$(awk '$1 == "pane_painted_lines" {print $2}' "$work/win.txt")

    fresh
    s=$(now); "$app" "$work/auto.qlmr" > /dev/null 2>&1; e=$(now)
    a=$(awk "BEGIN{print $e - $s}")
    if [ -z "$best_app" ] || lt "$a" "$best_app"; then best_app=$a; fi
    printf '%7d files, round %d: cli %.3f s, window %.3f s, program %.3f s\n' "$files" "$round" "$t" "$w" "$a"
  done
  rows+=("$(printf '%7d %9.3f %9.3f %9.3f %8.2f %8.2f %10.1f %10s %10s' "$files" "$best_cli" "$best_win" "$best_app" \
    "$(awk "BEGIN{print $best_win / $best_cli}")" "$(awk "BEGIN{print $best_app / $best_cli}")" "$late" "$lines" "$painted")")
done
echo
echo "best of $rounds; ratios against the cli (goal window/cli <= 1.10); timer: the 10 ms timer's worst"
echo "lateness during the window's run (goal <= 100 ms); pane: lines kept at the end, lines drawn"
printf '%7s %9s %9s %9s %8s %8s %10s %10s %10s\n' files cli_s window_s program_s win/cli prog/cli timer_ms pane_lines drawn
for r in "${rows[@]}"; do echo "$r"; done
