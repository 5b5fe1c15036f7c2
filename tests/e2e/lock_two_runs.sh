#!/usr/bin/env bash
# One run per destination, with two real processes: while the window's unattended backup
# writes a destination, a quillmere-cli backup into it could not start (2), and while a
# quillmere-cli backup writes one, the window's backup is refused with a log line and copies
# nothing. (Two quillmere-cli runs: cli_signals.sh.)
#   lock_two_runs.sh PATH/TO/quillmere PATH/TO/quillmere-cli PATH/TO/slow-read-preload.so
set -u
app=$1 cli=$2 slow=$3
work=$(mktemp -d /tmp/qlmr-e2e-lock-XXXXXX)
export XDG_STATE_HOME=$work/state
export HOME=$work/home
mkdir -p "$HOME"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
# Waits (up to 60 s) until some process copies "big" into folder $1: its temporary file is
# there, or a process holds the source open (a new file is made without a name, so nothing of
# it shows in the folder until it is complete).
wait_copy() {
  for _ in $(seq 3000); do
    compgen -G "$1/.big.qlmr-tmp-*" > /dev/null && return 0
    for f in /proc/[0-9]*/fd/*; do [ "$(readlink "$f" 2>/dev/null)" = "$s/big" ] && return 0; done
    sleep 0.02
  done
  return 1
}
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

s=$work/src
mkdir -p "$s"
# Sparse, with a byte of data every 4 MiB: each of its 256 bits of data costs one slowed read.
truncate -s 1G "$s/big"
for i in $(seq 0 255); do printf x | dd of="$s/big" bs=1 seek=$((i << 22)) conv=notrunc status=none; done
printf 'small\n' > "$s/small.txt"
busy_line='は別のバックアップか削除が使用中です'
# auto SOURCE DESTINATION FILE: a setting file for an unattended backup.
auto() { printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' "$1" "$2" > "$3"; }

# 1. The window holds the destination; the command line is refused.
d=$work/dst-window
mkdir -p "$d"
auto "$s" "$d" "$work/window.qlmr"
LD_PRELOAD=$slow QLMR_SLOW_FILE=big QLMR_SLOW_MS=40 \
  timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$work/window.qlmr" > "$work/window.out" 2>&1 &
pids+=($!)
if wait_copy "$d"; then
  "$cli" backup "$s" "$d" > "$work/cli.out" 2>&1; rc=$?
  check "the command line could not start while the window backs up (2, got $rc)" '[ $rc -eq 2 ]'
  check "the command line says the destination is in use" 'grep -q "$busy_line" "$work/cli.out"' || cat "$work/cli.out"
else
  echo "FAIL: the window's copy never started"; cat "$work/window.out"; fail=1
fi
kill -TERM "${pids[0]}" 2>/dev/null; wait "${pids[0]}" 2>/dev/null

# 2. The command line holds it; the window's unattended backup is refused and copies nothing.
d=$work/dst-cli
mkdir -p "$d"
# The window's own source, so that what it would copy is told apart from the holder's.
mkdir -p "$work/src2"; printf 'other\n' > "$work/src2/other.txt"
auto "$work/src2" "$d" "$work/second.qlmr"
rm -rf "$XDG_STATE_HOME"
LD_PRELOAD=$slow QLMR_SLOW_FILE=big QLMR_SLOW_MS=40 "$cli" backup "$s" "$d" > "$work/holder.out" 2>&1 &
pids+=($!)
if wait_copy "$d"; then
  # The command line's own log file is there already; the window's is the one named after it.
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$work/second.qlmr" > "$work/second.out" 2>&1; rc=$?
  check "the refused window closes by itself (exit $rc)" '[ $rc -eq 0 ]'
  check "the window copied nothing" '[ ! -e "$d/other.txt" ]'
  check "the window's log says the destination is in use" 'grep -l "$busy_line" "$XDG_STATE_HOME"/quillmere/logs/*.log | grep -q .'
  check "opening it, the window told which run holds it" 'grep -h "注意: コピー先のフォルダ \[$d\] は別のバックアップか削除が実行中です (pid ${pids[1]}" "$XDG_STATE_HOME"/quillmere/logs/*.log | grep -q .'
else
  echo "FAIL: the command line's copy never started"; cat "$work/holder.out"; fail=1
fi
kill -INT "${pids[1]}" 2>/dev/null; wait "${pids[1]}" 2>/dev/null
exit $fail
