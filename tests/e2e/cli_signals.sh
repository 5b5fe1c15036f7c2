#!/usr/bin/env bash
# quillmere-cli stopped by a signal in the middle of a copy: it ends by that signal (a shell
# sees 128 + n) and leaves no temporary file; a closed output pipe does not stop it.
#   cli_signals.sh PATH/TO/quillmere-cli PATH/TO/slow-read-preload.so
# The preload library makes reading one named file slow (or hang), so the copy is surely
# still running when the signal comes: the test waits until that copy has begun.
set -u
set -m  # background jobs keep the default action of SIGINT, as at a terminal
cli=$1 slow=$2
work=$(mktemp -d /tmp/qlmr-e2e-sig-XXXXXX)
# Every run writes a log file: never into the user's own folder.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

# Waits (up to 60 s) until process $1 copies "big" into folder $2: its temporary file is there,
# or the process holds the source open (a new file is made without a name, so nothing of it
# shows in the folder until it is complete).
wait_copy() {
  for _ in $(seq 6000); do
    compgen -G "$2/.big.qlmr-tmp-*" > /dev/null && return 0
    for f in /proc/$1/fd/*; do [ "$(readlink "$f" 2>/dev/null)" = "$s/big" ] && return 0; done
    sleep 0.01
  done
  return 1
}

s=$work/src
mkdir -p "$s"
# Sparse, with a byte of data every 4 MiB: its holes are not copied, so each of its 256 bits of
# data costs one slowed call and nothing else.
make_big() {
  truncate -s 0 "$s/big"; truncate -s 1G "$s/big"
  for i in $(seq 0 255); do printf x | dd of="$s/big" bs=1 seek=$((i << 22)) conv=notrunc status=none; done
}
make_big
printf 'small\n' > "$s/small.txt"

# name | signal | per-read delay (ms; -1 = the read hangs) | expected status
while IFS='|' read -r name sig delay want; do
  d=$work/dst-$name
  mkdir -p "$d"
  LD_PRELOAD=$slow QLMR_SLOW_FILE=big QLMR_SLOW_MS=$delay "$cli" backup "$s" "$d" > "$work/$name.out" 2>&1 &
  pid=$!
  if wait_copy $pid "$d"; then
    kill -s "$sig" $pid
  else
    echo "FAIL: $name: the copy never started"; fail=1; kill -KILL $pid
  fi
  wait $pid; rc=$?
  check "$name: ends by the signal ($rc, want $want)" '[ $rc -eq $want ]'
  check "$name: says it was stopped" 'grep -q "Stopped by signal" "$work/$name.out"'
  # Never inside the copy's open line: on a line of its own, after that line's result when
  # the copy ended (a hung one never does).
  check "$name: the message is a line of its own" 'grep -qE "^[0-9]{2}:[0-9]{2}:[0-9]{2} Stopped by signal" "$work/$name.out"'
  if [ "$delay" -ge 0 ]; then
    # As the job orders its lines (as in the window): after the results of the copies already
    # under way, then the summary of a stopped run; no copy line after it.
    n_line=$(grep -n "Stopped by signal" "$work/$name.out" | head -n 1 | cut -d: -f1)
    n_big=$(grep -n "===> <DST>\[big\] : " "$work/$name.out" | head -n 1 | cut -d: -f1)
    n_sum=$(grep -n "バックアップの結果: 中止 · " "$work/$name.out" | head -n 1 | cut -d: -f1)
    check "$name: it follows the copy's result" '[ -n "$n_big" ] && [ -n "$n_line" ] && [ "$n_big" -lt "$n_line" ]'
    check "$name: the summary says the run was stopped, after the line" '[ -n "$n_sum" ] && [ "$n_line" -lt "$n_sum" ]'
    check "$name: the line once" '[ "$(grep -c "Stopped by signal" "$work/$name.out")" -eq 1 ]'
    check "$name: nothing copied after the line" '! sed -n "${n_line},\$p" "$work/$name.out" | grep -q "<SRC>\["'
  fi
  check "$name: the big file was not put in place" '[ ! -e "$d/big" ]'
  if [ "$delay" -ge 0 ]; then
    check "$name: no temporary file left" '[ -z "$(find "$d" -name "*qlmr-tmp*")" ]'
  fi
done <<TABLE
sigint|INT|5|130
sigterm|TERM|5|143
sighup|HUP|5|129
hung-read|INT|-1|130
TABLE

# The hung copy may have left its temporary file: the next backup removes it.
d=$work/dst-hung-read
truncate -s 10 "$s/big"
"$cli" backup "$s" "$d" > "$work/after-hung.out" 2>&1; rc=$?
check "after a hung copy: the next backup succeeds ($rc)" '[ $rc -eq 0 ]'
check "after a hung copy: its temporary file is gone" '[ -z "$(find "$d" -name "*qlmr-tmp*")" ]'
make_big

# A second run into a destination that a running backup holds is refused at once (2).
d=$work/dst-locked
mkdir -p "$d"
LD_PRELOAD=$slow QLMR_SLOW_FILE=big QLMR_SLOW_MS=5 "$cli" backup "$s" "$d" > /dev/null 2>&1 &
pid=$!
if wait_copy $pid "$d"; then
  "$cli" backup "$s" "$d" > "$work/locked.out" 2>&1; rc=$?
  check "a second run into a busy destination could not start (2, got $rc)" '[ $rc -eq 2 ]'
else
  echo "FAIL: locked: the copy never started"; fail=1
fi
kill -INT $pid; wait $pid

# A reader that goes away early: the backup still runs to its end.
d=$work/dst-pipe
mkdir -p "$d"
rm "$s/big"
head -c 4000000 /dev/urandom > "$s/medium"
LD_PRELOAD=$slow QLMR_SLOW_FILE=medium QLMR_SLOW_MS=20 "$cli" backup "$s" "$d" | head -c 1 > /dev/null
rc=${PIPESTATUS[0]}
check "a closed pipe does not end the run ($rc)" '[ $rc -eq 0 ]'
check "a closed pipe: every file copied" 'cmp -s "$s/medium" "$d/medium" && [ "$(cat "$d/small.txt")" = small ]'
check "a closed pipe: no temporary file left" '[ -z "$(find "$d" -name "*qlmr-tmp*")" ]'

exit $fail
