#!/usr/bin/env bash
# quillmere-cli on real folders: exit codes, and the destination checked file by file.
#   cli_e2e.sh PATH/TO/quillmere-cli
# Also setting files given instead of a command: check, backup, check switched off, trouble.
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-XXXXXX)
# Every run writes a log file: never into the user's own folder.
export XDG_STATE_HOME=$work/state
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src d=$work/dst
mkdir -p "$s/deep/er/est" "$s/both" "$d/both" "$d/only-dst"
printf 'new\n'   > "$s/newer.txt";   touch -d '2026-01-02 00:00' "$s/newer.txt"
printf 'old\n'   > "$d/newer.txt";   touch -d '2026-01-01 00:00' "$d/newer.txt"
printf 'mine\n'  > "$s/dst-newer.txt"; touch -d '2026-01-01 00:00' "$s/dst-newer.txt"
printf 'theirs\n' > "$d/dst-newer.txt"; touch -d '2026-03-01 00:00' "$d/dst-newer.txt"
printf 'abc\n'   > "$s/both/size.txt"; printf 'abcdef\n' > "$d/both/size.txt"
touch -d '2026-02-02 02:02' "$s/both/size.txt" "$d/both/size.txt"
printf 'deep\n'  > "$s/deep/er/est/file.txt"
printf 'odd\n'   > "$s/$(printf 'caf\xff.txt')"
ln -s newer.txt "$s/link"
ln -s . "$s/deep/loop"
mkfifo "$s/pipe"
printf 'keep\n'  > "$d/only-dst/keep.txt"

"$cli" --help > "$work/help.txt"; check "--help exits 0" '[ $? -eq 0 ]'
check "--help explains the options" 'grep -q -- "--dead-band" "$work/help.txt" && grep -q -- "--case-sensitive" "$work/help.txt"'
check "--help explains setting files" 'grep -q "FILE.qlmr" "$work/help.txt" && grep -q "Auto_Diff_Check" "$work/help.txt"'
"$cli" check "$s" > /dev/null 2>&1; check "a missing folder argument is trouble (2)" '[ $? -eq 2 ]'
"$cli" check "$s" "$work/nowhere" > "$work/out0.txt" 2>&1; check "a missing root is trouble (2)" '[ $? -eq 2 ]'
check "the missing root is reported" 'grep -q " : Error" "$work/out0.txt"'

"$cli" check "$s" "$d" > "$work/out1.txt"; rc=$?
check "check before backup finds differences (1)" '[ $rc -eq 1 ]'
check "check prints stamped log lines" 'grep -qE "^[0-9]{2}:[0-9]{2}:[0-9]{2} \*\*\* Diff-Check Start \*\*\*" "$work/out1.txt"'
check "check lists a differing top-level entry" 'grep -qE "source-newer +newer.txt" "$work/out1.txt"'

"$cli" backup "$s" "$d" > "$work/out2.txt"; rc=$?
check "backup succeeds (0)" '[ $rc -eq 0 ]'
check "newer source copied" '[ "$(cat "$d/newer.txt")" = new ]'
check "newer destination kept" '[ "$(cat "$d/dst-newer.txt")" = theirs ]'
check "same time, other size copied" '[ "$(cat "$d/both/size.txt")" = abc ]'
check "nested folders created and filled" '[ "$(cat "$d/deep/er/est/file.txt")" = deep ]'
check "non-UTF-8 name copied" '[ "$(cat "$d/$(printf "caf\xff.txt")")" = odd ]'
check "link recreated as a link" '[ -L "$d/link" ] && [ "$(readlink "$d/link")" = newer.txt ]'
check "loop link recreated, not followed" '[ -L "$d/deep/loop" ]'
check "FIFO not copied" '[ ! -e "$d/pipe" ]'
check "FIFO skip logged" 'grep -q "pipe" "$work/out2.txt"'
check "nothing deleted" '[ -f "$d/only-dst/keep.txt" ]'
check "copied times equal" '[ "$(stat -c %Y "$s/newer.txt")" = "$(stat -c %Y "$d/newer.txt")" ]'
check "no temporary file left" '[ -z "$(find "$d" -name "*qlmr-tmp*")" ]'

"$cli" --dead-band 0 check "$s" "$d" > "$work/out3.txt"; rc=$?
check "after backup the check says up to date (0, got $rc)" '[ $rc -eq 0 ]'
check "after backup only the kept newer destination differs" 'grep -qE "destination-newer +dst-newer.txt" "$work/out3.txt" && ! grep -q "source-newer" "$work/out3.txt"'

# A write-protected destination file that needs an update: the copy fails, exit 1.
printf 'newer again\n' > "$s/newer.txt"; touch -d '2026-05-05 00:00' "$s/newer.txt"
chmod u-w "$d/newer.txt"
"$cli" backup "$s" "$d" > "$work/out4.txt"; rc=$?
check "a failed copy makes the backup exit 1" '[ $rc -eq 1 ]'
check "the write-protected file is unchanged" '[ "$(cat "$d/newer.txt")" = new ]'

# Failures are counted by the jobs, not found in the log: a source folder that cannot be read
# makes the backup exit 1 (it showed only as a log line before). Run by a user without root's
# rights, so the folder's permissions hold.
u=$work/unreadable
mkdir -p "$u/src/locked" "$u/src/open" "$u/dst"
printf 'x\n' > "$u/src/locked/x.txt"; printf 'y\n' > "$u/src/open/y.txt"
chmod 000 "$u/src/locked"
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"; chown -R 65534:65534 "$u"
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
else
  as_user() { "$@"; }
fi
as_user "$cli" backup "$u/src" "$u/dst" > "$work/out5.txt" 2>&1; rc=$?
check "an unreadable source folder makes the backup exit 1 ($rc)" '[ $rc -eq 1 ]'
check "the rest is still copied" '[ "$(cat "$u/dst/open/y.txt")" = y ]'
check "the failure count is logged" 'grep -q "件の項目を処理できませんでした" "$work/out5.txt"'
chmod 755 "$u/src/locked"
as_user "$cli" backup "$u/src" "$u/dst" > /dev/null 2>&1
as_user "$cli" check "$u/src" "$u/dst" > "$work/out6.txt" 2>&1; rc=$?
check "a check of two equal trees exits 0 ($rc)" '[ $rc -eq 0 ]'

# Could not start or aborted: exit 2, whatever was logged before.
n=$work/nest
mkdir -p "$n/src/inner" "$n/full"
head -c 3000000 /dev/urandom > "$n/src/big"
"$cli" backup "$n/src" "$n/src/inner" > /dev/null 2>&1; rc=$?
check "a destination inside the source is refused (2, got $rc)" '[ $rc -eq 2 ]'
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m tmpfs "$n/full" 2>/dev/null; then
  "$cli" backup "$n/src" "$n/full" > "$work/out7.txt" 2>&1; rc=$?
  umount "$n/full"
  check "a destination that fills up aborts the backup (2, got $rc)" '[ $rc -eq 2 ]'
  check "the abort is logged" 'grep -q "処理は途中で打ち切られました" "$work/out7.txt"'
fi

# ---- setting files -------------------------------------------------------------------
qs=$work/qsrc qd=$work/qdst
mkdir -p "$qs/sub" "$qd"
printf 'one\n' > "$qs/one.txt"
printf 'two\n' > "$qs/sub/two.txt"
# A setting file as the window writes it (CR LF, brackets), with one more line when asked.
setting() { # FILE SOURCE DESTINATION DIFF [EXTRA-LINE]
  printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = %s ;\r\n//>Auto_Backup;\r\n%s' \
    "$2" "$3" "$4" "${5:-}" > "$1"
}

setting "$work/check.qlmr" "$qs" "$qd" ON
"$cli" "$work/check.qlmr" > "$work/q1.txt" 2>&1; rc=$?
check "a check file finds differences (1)" '[ $rc -eq 1 ]'
check "a check file runs the check" 'grep -q "Diff-Check End" "$work/q1.txt"'
check "a check file lists what differs" 'grep -qE "source-only +one.txt" "$work/q1.txt" && grep -qE "source-only +sub/" "$work/q1.txt"'
check "a check file copies nothing" '[ -z "$(ls -A "$qd")" ]'

setting "$work/off.qlmr" "$qs" "$qd" OFF
"$cli" "$work/off.qlmr" > "$work/q2.txt" 2>&1; rc=$?
check "check switched off: exit 0" '[ $rc -eq 0 ]'
check "check switched off: said so, nothing checked" 'grep -q "difference check is off" "$work/q2.txt" && ! grep -q "Diff-Check" "$work/q2.txt"'
check "check switched off: the listing is still reported" 'grep -qE "source-only +one.txt" "$work/q2.txt"'

# Keywords in any case, LF line ends, another bracket kind: read as the window reads them.
printf '.auto_backup = on ;\n.SOURCE {%s};\n.destination <%s>;\n' "$qs" "$qd" > "$work/backup.qlmr"
"$cli" "$work/backup.qlmr" > "$work/q3.txt" 2>&1; rc=$?
check "a backup file succeeds (0)" '[ $rc -eq 0 ]'
check "a backup file copies the files" '[ "$(cat "$qd/one.txt")" = one ] && [ "$(cat "$qd/sub/two.txt")" = two ]'
check "the check follows the backup" 'grep -q "Backup End" "$work/q3.txt" && sed -n "/Backup End/,\$p" "$work/q3.txt" | grep -q "Diff-Check End"'
check "nothing differs after the backup" '! grep -qE "^(source|destination)-" "$work/q3.txt"'

printf 'three\n' > "$qs/three.txt"
setting "$work/backup-off.qlmr" "$qs" "$qd" OFF '.Auto_Backup = ON ;\r\n'
"$cli" "$work/backup-off.qlmr" > "$work/q4.txt" 2>&1; rc=$?
check "a backup with the check off copies (0)" '[ $rc -eq 0 ] && [ "$(cat "$qd/three.txt")" = three ]'
check "a backup with the check off is not followed by a check" 'grep -q "Backup End" "$work/q4.txt" && ! grep -q "Diff-Check" "$work/q4.txt"'

# Trouble (2), each with its reason on stderr: name | setting file | what stderr says
printf '.Source [%s];\n.Auto_Diff_Check = ON ;\n' "$qs" > "$work/only-src.qlmr"
printf '.Destination [%s];\n' "$qd" > "$work/only-dst.qlmr"
printf '// nothing but a comment\n' > "$work/comment.qlmr"
setting "$work/gone.qlmr" "$qs" "$work/nowhere" ON
setting "$work/same-root.qlmr" "$qs" "$qs" ON '.Auto_Backup = ON ;\r\n'
while IFS='|' read -r name file says; do
  "$cli" "$file" > "$work/qt.txt" 2> "$work/qt.err"; rc=$?
  check "$name: trouble (2)" '[ $rc -eq 2 ]'
  check "$name: says why" 'grep -q "$says" "$work/qt.err"'
done <<TABLE
missing setting file|$work/missing.qlmr|no such setting file
a folder instead of a file|$work|not a setting file
only the source named|$work/only-src.qlmr|names no destination folder
only the destination named|$work/only-dst.qlmr|names no source folder
no root named|$work/comment.qlmr|names no source folder
a root that does not exist|$work/gone.qlmr|destination folder it names cannot be used
TABLE
"$cli" "$work/same-root.qlmr" > "$work/q5.txt" 2>&1; rc=$?
check "a backup file with the same folder on both sides is refused (2)" '[ $rc -eq 2 ]'
"$cli" "$work/check.qlmr" extra > /dev/null 2>&1; rc=$?
check "a setting file with more arguments is a usage error (2)" '[ $rc -eq 2 ]'

# A name holding a line break and a terminal's CSI cannot forge or break an output line.
f=$work/forge; mkdir -p "$f/s" "$f/d"
printf 'x\n' > "$f/s/$(printf 'a\n12:00:00 <SRC>[x] : Ok\xc2\x9b')"
"$cli" check "$f/s" "$f/d" > "$work/forge.txt" 2>&1
check "a forged name stays on one difference line" 'grep -qF "source-only       a\\n12:00:00 <SRC>[x] : Ok\\xC2\\x9B" "$work/forge.txt"'
check "no output line starts with a forged stamp" '! grep -q "^12:00:00 <SRC>\[x\]" "$work/forge.txt"'
"$cli" "$f/$(printf 'bad\nname.qlmr')" > /dev/null 2> "$work/forge-err.txt"
check "a refused setting file is named on one line" '[ "$(wc -l < "$work/forge-err.txt")" -eq 1 ] && grep -qF "bad\\nname.qlmr" "$work/forge-err.txt"'

exit $fail
