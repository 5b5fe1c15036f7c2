#!/usr/bin/env bash
# A run that goes on can be seen: `quillmere-cli schedules` shows it (command, folders, progress,
# log file), a check of its destination says that a run holds it, and after a scheduled run
# its schedule shows how that run ended. A run stopped by a signal leaves no status behind.
#   cli_run_status.sh PATH/TO/quillmere-cli PATH/TO/slow-read-preload.so
set -u
set -m
cli=$(readlink -f "$1") slow=$2
work=$(mktemp -d /tmp/qlmr-e2e-status-XXXXXX)
export XDG_STATE_HOME=$work/state HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
pid=
trap '[ -n "$pid" ] && kill -KILL $pid 2>/dev/null; rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; return 1; fi; }
runs=$XDG_STATE_HOME/quillmere/runs

# Never the machine's own systemd: a stand-in that says no user instance runs.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho offline\nexit 1\n' > "$work/bin/systemctl"
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH

s=$work/src d=$work/dst
mkdir -p "$s" "$d"
truncate -s 64M "$s/big"
for i in $(seq 0 63); do printf x | dd of="$s/big" bs=1 seek=$((i << 20)) conv=notrunc status=none; done
printf 'small\n' > "$s/small.txt"
f=$work/pair.qlmr
printf '.Source [%s];\n.Destination [%s];\n' "$s" "$d" > "$f"
"$cli" schedule "$f" daily > /dev/null 2>&1 || { echo "FAIL: schedule"; fail=1; }

wait_copy() {
  for _ in $(seq 6000); do
    for fd in /proc/$1/fd/*; do [ "$(readlink "$fd" 2>/dev/null)" = "$s/big" ] && return 0; done
    sleep 0.01
  done
  return 1
}
LD_PRELOAD=$slow QLMR_SLOW_FILE=big QLMR_SLOW_MS=30 "$cli" --backup "$f" > "$work/run.out" 2>&1 &
pid=$!
if wait_copy $pid; then
  # The status is rewritten about once a second: wait until it has taken up the copy.
  for _ in $(seq 600); do
    "$cli" schedules > "$work/l1.out" 2>&1
    grep -q "^    progress: .*ファイル" "$work/l1.out" && break
    sleep 0.1
  done
  check "schedules shows the run in progress" 'grep -qF "  running now: backup $s -> $d (pid $pid, since " "$work/l1.out"' || cat "$work/l1.out"
  check "with its progress" 'grep -q "^    progress: .*ファイル" "$work/l1.out"'
  check "and its log file" 'grep -qE "^    log: $XDG_STATE_HOME/quillmere/logs/[0-9]{8}-[0-9]{6}-$pid\.log$" "$work/l1.out"'
  "$cli" check "$s" "$d" > "$work/c1.out" 2>&1
  check "a check of the same destination says a run holds it" 'grep -qF "注意: コピー先のフォルダ [$d] は別のバックアップか削除が実行中です (pid $pid" "$work/c1.out"' || cat "$work/c1.out"
  kill -TERM $pid
else
  echo "FAIL: the copy never started"; fail=1; kill -KILL $pid
fi
wait $pid; pid=
check "a stopped run leaves no status" '[ -z "$(ls "$runs" | grep -v "^last-")" ]'
"$cli" schedules > "$work/l2.out" 2>&1
check "its schedule shows how it ended" 'grep -q "^  last run: .*, exit status 143$" "$work/l2.out"' || cat "$work/l2.out"
check "no run in progress any more" '! grep -q "running now" "$work/l2.out"'
"$cli" check "$s" "$d" > "$work/c2.out" 2>&1
check "a check of a free destination says nothing of it" '! grep -q "注意" "$work/c2.out"'

# The scheduled run that finishes: its exit status and its log.
rm -f "$s/big"
"$cli" --backup "$f" > /dev/null 2>&1
"$cli" schedules > "$work/l3.out" 2>&1
check "the last run that finished" 'grep -q "^  last run: .*, exit status 0$" "$work/l3.out" && grep -qE "^    log: $XDG_STATE_HOME/quillmere/logs/.*\.log$" "$work/l3.out"' || cat "$work/l3.out"
# A scheduled run that cannot start (its destination gone) is a last run too.
mv "$d" "$d.away"
"$cli" --backup "$f" > /dev/null 2>&1
"$cli" schedules > "$work/l4.out" 2>&1
check "a last run that could not start" 'grep -q "^  last run: .*, exit status 2$" "$work/l4.out"' || cat "$work/l4.out"
mv "$d.away" "$d"
check "the status files are private" '[ "$(stat -c %a "$runs")" = 700 ] && [ "$(stat -c %a "$runs"/last-*.status)" = 600 ]'
"$cli" unschedule "$f" > /dev/null 2>&1
exit $fail
