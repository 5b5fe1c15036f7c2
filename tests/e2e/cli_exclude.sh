#!/usr/bin/env bash
# Exclude patterns from the command line and from setting files.
#   cli_exclude.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-excl-XXXXXX)
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src d=$work/dst
mkdir -p "$s/sub/node_modules" "$s/build" "$d"
echo a > "$s/a.txt"; echo x > "$s/x.tmp"; echo k > "$s/keep.tmp"
echo n > "$s/sub/node_modules/n.js"; echo o > "$s/build/o.o"; echo z > "$s/sub/z.txt"

"$cli" --help > "$work/help.txt"
check "--help explains --exclude and --exclude-from" 'grep -q -- "--exclude=PATTERN" "$work/help.txt" && grep -q -- "--exclude-from=FILE" "$work/help.txt"'

printf '# build output\n/build\n\nnode_modules/\n' > "$work/list.txt"
"$cli" --exclude '*.tmp' --exclude-from "$work/list.txt" --exclude '!keep.tmp' backup "$s" "$d" > "$work/out1.txt"; rc=$?
check "backup with patterns (0, got $rc)" '[ $rc -eq 0 ]'
check "excluded entries are not copied" '[ ! -e "$d/x.tmp" ] && [ ! -e "$d/build" ] && [ ! -e "$d/sub/node_modules" ]'
check "the rest is copied, the re-included file too" '[ -f "$d/a.txt" ] && [ -f "$d/keep.tmp" ] && [ -f "$d/sub/z.txt" ]'
check "the backup counts what it left out" 'grep -q "除外: 3 件" "$work/out1.txt"'

"$cli" --exclude '*.tmp' --exclude-from "$work/list.txt" --exclude '!keep.tmp' check "$s" "$d" > "$work/out2.txt"; rc=$?
check "check with the same patterns: the same (0, got $rc)" '[ $rc -eq 0 ]'
"$cli" check "$s" "$d" > "$work/out3.txt"; rc=$?
check "check without them differs (1, got $rc)" '[ $rc -eq 1 ]'

printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Exclude [*.tmp];\r\n.Exclude [/build];\r\n.Exclude [node_modules/];\r\n.Exclude [!keep.tmp];\r\n' "$s" "$d" > "$work/ex.qlmr"
"$cli" "$work/ex.qlmr" > "$work/out4.txt"; rc=$?
check "a setting file's .Exclude lines (0, got $rc)" '[ $rc -eq 0 ]'

"$cli" --exclude 'a\' check "$s" "$d" > /dev/null 2> "$work/err.txt"; rc=$?
check "a bad pattern is a usage error (2, got $rc)" '[ $rc -eq 2 ] && grep -q -- "--exclude" "$work/err.txt"'
"$cli" --exclude-from "$work/none.txt" check "$s" "$d" > /dev/null 2>&1; rc=$?
check "a missing pattern file is a usage error (2, got $rc)" '[ $rc -eq 2 ]'

# The destination inside the source, excluded there: allowed.
mkdir -p "$s/backup"
"$cli" --exclude /backup/ backup "$s" "$s/backup" > "$work/out5.txt"; rc=$?
check "destination inside the source it excludes (0, got $rc)" '[ $rc -eq 0 ] && [ -f "$s/backup/a.txt" ] && [ ! -e "$s/backup/backup" ]'
"$cli" backup "$s" "$s/backup" > "$work/out6.txt" 2>&1; rc=$?
check "not excluded: refused (2, got $rc)" '[ $rc -eq 2 ]'

exit $fail
