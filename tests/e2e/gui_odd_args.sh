#!/usr/bin/env bash
# The window reads a setting file named on its command line whatever the bytes of the name:
# not valid UTF-8, or non-ASCII under the C locale. The file asks for an unattended backup, so
# a copy in the destination shows that it was read.
#   gui_odd_args.sh PATH/TO/quillmere PATH/TO/quillmere-cli
set -u
app=$1
cli=$2
work=$(mktemp -d /tmp/qlmr-e2e-args-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
export XDG_STATE_HOME=$work/state
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

n=0
# case | locale | setting-file name (printf format)
while IFS='|' read -r name locale file; do
  n=$((n + 1))
  s=$work/src$n d=$work/dst$n
  mkdir -p "$s" "$d"
  printf 'data %s\n' $n > "$s/f.txt"
  f=$work/$(printf "$file")
  printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' \
    "$s" "$d" > "$f"
  LANG=$locale LC_ALL=$locale timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$f" \
    > "$work/out$n.txt" 2>&1
  rc=$?
  check "$name: the window closed by itself after its backup (exit $rc)" '[ $rc -eq 0 ]'
  check "$name: the window's backup copied the file" '[ "$(cat "$d/f.txt" 2>/dev/null)" = "data $n" ]'
  rm -f "$d/f.txt"
  LANG=$locale LC_ALL=$locale timeout 60 "$cli" "$f" > "$work/cli$n.txt" 2>&1
  rc=$?
  check "$name: the command line read it too (exit $rc)" '[ $rc -eq 0 ]'
  check "$name: the command line's backup copied the file" '[ "$(cat "$d/f.txt" 2>/dev/null)" = "data $n" ]'
done <<'CASES'
not UTF-8|C.UTF-8|bad-\xff\xfe-name.qlmr
not UTF-8 under C|C|bad-\xe9t\xe9.qlmr
Japanese under C|C|設定-ファイル.qlmr
Japanese under UTF-8|C.UTF-8|設定-ファイル.qlmr
CASES
exit $fail
