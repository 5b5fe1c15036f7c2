#!/usr/bin/env bash
# quillmere-cli on real folders: exit codes, and the destination checked file by file.
#   cli_e2e.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-XXXXXX)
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
check "after backup only the kept newer destination differs" '[ $rc -eq 1 ] && grep -qE "destination-newer +dst-newer.txt" "$work/out3.txt" && ! grep -q "source-newer" "$work/out3.txt"'

# A write-protected destination file that needs an update: the copy fails, exit 1.
printf 'newer again\n' > "$s/newer.txt"; touch -d '2026-05-05 00:00' "$s/newer.txt"
chmod u-w "$d/newer.txt"
"$cli" backup "$s" "$d" > "$work/out4.txt"; rc=$?
check "a failed copy makes the backup exit 1" '[ $rc -eq 1 ]'
check "the write-protected file is unchanged" '[ "$(cat "$d/newer.txt")" = new ]'

exit $fail
