#!/usr/bin/env bash
# quillmere-cli's log file and progress line: the file holds exactly what the log output
# got, is private to the user, a failing log folder costs one line and never the run; the
# progress line goes to stderr only when asked for (or on a terminal) and never breaks a
# log line on a shared terminal.
#   cli_log_files.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-log-XXXXXX)
cleanup() { mountpoint -q "$work/tiny" 2>/dev/null && umount "$work/tiny"; rm -rf "$work"; }
trap cleanup EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src
mkdir -p "$s/a" "$s/b"
for i in $(seq 1 120); do printf '%s\n' "$i" > "$s/a/f$i.txt"; done
printf 'x\n' > "$s/b/$(printf 'odd\xffname')"

export XDG_STATE_HOME=$work/state
logs=$XDG_STATE_HOME/quillmere/logs
mkdir -p "$work/d1"; "$cli" backup "$s" "$work/d1" > "$work/out1.txt" 2> "$work/err1.txt"; rc=$?
check "a backup succeeds (0)" '[ $rc -eq 0 ]'
newest=$(ls -t "$logs"/*.log | head -n 1)
check "the log file is named by time and process" '[[ "$(basename "$newest")" =~ ^[0-9]{8}-[0-9]{6}-[0-9]+\.log$ ]]'
check "the log file holds exactly the log output" 'cmp -s "$newest" "$work/out1.txt"'
check "the log file is 0600" '[ "$(stat -c %a "$newest")" = 600 ]'
check "its folders are 0700" '[ "$(stat -c %a "$logs")" = 700 ] && [ "$(stat -c %a "$XDG_STATE_HOME/quillmere")" = 700 ]'
check "no progress line when stderr is a file" '[ ! -s "$work/err1.txt" ]'

# Pruning at start: only our own names go, the newest 50 stay (this run's included).
for i in $(seq 10 79); do touch -d "@$((1767225600 + i))" "$logs/20260101-0000$i-1.log"; done
printf 'keep\n' > "$logs/notes.log"
"$cli" check "$s" "$work/d1" > /dev/null 2>&1
check "the newest 50 log files are kept" '[ "$(ls "$logs" | grep -cE "^[0-9]{8}-[0-9]{6}-[0-9]+\.log$")" -eq 50 ]'
check "the oldest went first" '[ ! -e "$logs/20260101-000010-1.log" ] && [ -e "$logs/20260101-000079-1.log" ]'
check "other files are left alone" '[ -e "$logs/notes.log" ]'

# The final folder may not be a link; a folder that cannot be made costs one line.
rm -rf "$work/state2"; mkdir -p "$work/state2/quillmere" "$work/elsewhere"
ln -s "$work/elsewhere" "$work/state2/quillmere/logs"
XDG_STATE_HOME=$work/state2 "$cli" check "$s" "$work/d1" > "$work/out2.txt" 2>&1; rc=$?
check "a linked log folder: the run still succeeds" '[ $rc -eq 0 ]'
check "a linked log folder is not followed" '[ -z "$(ls "$work/elsewhere")" ]'
check "a linked log folder is one line" '[ "$(grep -c "ログファイルを作れません" "$work/out2.txt")" -eq 1 ]'
printf 'a file\n' > "$work/not-a-folder"
XDG_STATE_HOME=$work/not-a-folder "$cli" backup "$s" "$work/d1" > "$work/out3.txt" 2>&1; rc=$?
check "an unusable log folder: the backup still succeeds" '[ $rc -eq 0 ]'
check "an unusable log folder is one line" '[ "$(grep -c "ログファイルを作れません" "$work/out3.txt")" -eq 1 ]'

# A log folder that fills up in the middle of the run: one line, the run goes on (root only).
if [ "$(id -u)" = 0 ] && mkdir -p "$work/tiny" && mount -t tmpfs -o size=4k tmpfs "$work/tiny" 2>/dev/null; then
  rm -rf "$work/d4"; mkdir "$work/d4"
  XDG_STATE_HOME=$work/tiny "$cli" backup "$s" "$work/d4" > "$work/out4.txt" 2>&1; rc=$?
  check "a full log folder: the backup still succeeds" '[ $rc -eq 0 ] && [ "$(ls "$work/d4/a" | wc -l)" -eq 120 ]'
  check "a full log folder is told once" '[ "$(grep -c "ログファイルに書き込めません" "$work/out4.txt")" -eq 1 ]'
  check "the rest of the log still reaches the output" 'grep -q "Diff-Check End" "$work/out4.txt"'
  umount "$work/tiny"
fi

# The progress line: asked for, it goes to stderr, in place, and is cleared at the end.
rm -rf "$work/d5"; mkdir "$work/d5"
"$cli" --progress backup "$s" "$work/d5" > "$work/out5.txt" 2> "$work/err5.txt"; rc=$?
check "--progress: the backup succeeds" '[ $rc -eq 0 ]'
# A share once the total is final, the counts before (a share of a growing total fell back).
check "--progress: the line shows the figures, in place" 'grep -qaP "^\r([0-9]+%|[0-9,]+ / |バックアップの対象を集計中).*\x1b\[K" "$work/err5.txt"'
check "--progress: the line is cleared at the end" '[ "$(tail -c 4 "$work/err5.txt" | od -An -tx1 | tr -d " \n")" = 0d1b5b4b ]'
check "--progress: nothing of it on stdout" '! grep -qa $'"'"'\x1b'"'"' "$work/out5.txt"'
"$cli" --progress --no-progress check "$s" "$work/d5" > /dev/null 2> "$work/err6.txt"
check "--no-progress: no line" '[ ! -s "$work/err6.txt" ]'

# On a terminal shared with the log, the line is cleared before each log line and never
# drawn over a line still waiting for its result.
if command -v script > /dev/null; then
  rm -rf "$work/d7"; mkdir "$work/d7"
  script -qec "'$cli' backup '$s' '$work/d7'" /dev/null > "$work/tty.txt" 2>&1
  check "a terminal: the progress line shows" 'grep -qa $'"'"'\x1b\[K'"'"' "$work/tty.txt"'
  perl -pe 's/\r[^\r\n]*?\e\[K//g; s/\r\n/\n/g' "$work/tty.txt" > "$work/tty-plain.txt"
  check "a terminal: an open log line keeps its result on the same line" \
    'grep -qE "Folder-Creating : \[.*/a\] --> : Ok$" "$work/tty-plain.txt"'
  check "a terminal: every copy line survives" '[ "$(grep -c "===> <DST>" "$work/tty-plain.txt")" -eq 121 ]'
fi

exit $fail
