#!/usr/bin/env bash
# The pair's options from the command line and from setting files: the hour shift, and the
# copy of extended attributes.
#   cli_pair_options.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-opt-XXXXXX)
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src d=$work/dst
mkdir -p "$s" "$d"
printf 'same\n' > "$s/shifted.txt"; touch -d '2026-03-29 12:00:00' "$s/shifted.txt"
printf 'same\n' > "$d/shifted.txt"; touch -d '2026-03-29 11:00:00' "$d/shifted.txt"

"$cli" --help > "$work/help.txt"
check "--help explains --ignore-hour-shift" 'grep -q -- "--ignore-hour-shift" "$work/help.txt" && grep -q "Ignore_Hour_Shift" "$work/help.txt"'

"$cli" check "$s" "$d" > "$work/out1.txt"; rc=$?
check "one hour apart differs by default (1, got $rc)" '[ $rc -eq 1 ] && grep -qE "source-newer +shifted.txt" "$work/out1.txt"'
"$cli" --ignore-hour-shift check "$s" "$d" > "$work/out2.txt"; rc=$?
check "--ignore-hour-shift: the same (0, got $rc)" '[ $rc -eq 0 ]'

printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Ignore_Hour_Shift = ON ;\r\n' "$s" "$d" > "$work/on.qlmr"
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n' "$s" "$d" > "$work/off.qlmr"
"$cli" "$work/on.qlmr" > "$work/out3.txt"; rc=$?
check "a setting file's hour-shift line (0, got $rc)" '[ $rc -eq 0 ]'
"$cli" "$work/off.qlmr" > "$work/out4.txt"; rc=$?
check "a setting file without the line: the default (1, got $rc)" '[ $rc -eq 1 ]'
"$cli" --ignore-hour-shift "$work/off.qlmr" > "$work/out5.txt"; rc=$?
check "the command line adds to the file (0, got $rc)" '[ $rc -eq 0 ]'

# A backup with the option leaves the shifted copy alone.
"$cli" --ignore-hour-shift backup "$s" "$d" > "$work/out6.txt"; rc=$?
check "backup with the shift ignored copies nothing (0, got $rc)" '[ $rc -eq 0 ] && ! grep -q "shifted.txt" "$work/out6.txt"'
check "the destination keeps its time" '[ "$(stat -c %Y "$d/shifted.txt")" = "$(date -d "2026-03-29 11:00:00" +%s)" ]'

# Extended attributes go along with --xattrs-acls or the setting file's line, and only then.
check "--help explains --xattrs-acls" 'grep -q -- "--xattrs-acls" "$work/help.txt" && grep -q "Keep_Xattrs_Acls = ON" "$work/help.txt"'
xs=$work/xsrc
mkdir -p "$xs"
printf 'attr\n' > "$xs/a.txt"
if ! command -v setfattr >/dev/null || ! setfattr -n user.note -v kept "$xs/a.txt" 2>/dev/null; then
  echo "SKIP: no setfattr, or no user attributes in $work"
else
  note() { getfattr --only-values -n user.note "$1" 2>/dev/null || echo "<none>"; }
  mkdir -p "$work/x_off" "$work/x_flag" "$work/x_file"
  "$cli" backup "$xs" "$work/x_off" > "$work/x1.txt" 2>&1; rc=$?
  check "a backup without the option (0, got $rc)" '[ $rc -eq 0 ] && [ "$(note "$work/x_off/a.txt")" = "<none>" ]'
  "$cli" --xattrs-acls backup "$xs" "$work/x_flag" > "$work/x2.txt" 2>&1; rc=$?
  check "--xattrs-acls keeps the attribute (0, got $rc)" '[ $rc -eq 0 ] && [ "$(note "$work/x_flag/a.txt")" = "kept" ]'
  printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Keep_Xattrs_Acls = ON ;\r\n' "$xs" "$work/x_file" > "$work/x.qlmr"
  "$cli" --backup "$work/x.qlmr" > "$work/x3.txt" 2>&1; rc=$?
  check "the setting file's line keeps it (0, got $rc)" '[ $rc -eq 0 ] && [ "$(note "$work/x_file/a.txt")" = "kept" ]'
fi

exit $fail
