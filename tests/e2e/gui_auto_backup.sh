#!/usr/bin/env bash
# The program started on a setting file that asks for an unattended backup: it backs up,
# runs the check, closes by itself and leaves its state file.
#   gui_auto_backup.sh PATH/TO/quillmere
set -u
app=$1
work=$(mktemp -d /tmp/qlmr-e2e-gui-XXXXXX)
# Every run writes a log file: never into the user's own folder.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
mkdir -p "$HOME"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src d=$work/dst
mkdir -p "$s/a/b" "$d"
for i in 1 2 3; do printf 'file %s\n' $i > "$s/a/b/f$i.txt"; done
printf 'top\n' > "$s/top.txt"
printf 'theirs\n' > "$d/top.txt"; touch -d '2030-01-01 00:00' "$d/top.txt"
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' "$s" "$d" > "$work/auto.qlmr"

timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$work/auto.qlmr" > "$work/out.txt" 2>&1
rc=$?
check "the program closed by itself (exit $rc)" '[ $rc -eq 0 ]'
for i in 1 2 3; do
  check "f$i copied" '[ "$(cat "$d/a/b/f$i.txt" 2>/dev/null)" = "file $i" ]'
done
check "newer destination file kept" '[ "$(cat "$d/top.txt")" = theirs ]'
state="$XDG_CONFIG_HOME/quillmere/Qlmr_Setting_File.Lst"
check "state file written" '[ -f "$state" ]'
check "state file names the roots" 'grep -q "$s" "$state" && grep -q "$d" "$state"'
check "state file ends with >End:" '[ "$(tail -c 7 "$state" | tr -d "\r\n")" = ">End:" ]'
logs=$XDG_STATE_HOME/quillmere/logs
check "the session wrote one private log file" '[ "$(ls "$logs" | wc -l)" -eq 1 ] && [ "$(stat -c %a "$logs"/*.log)" = 600 ]'
check "the log file holds the whole session, to its last check" \
  'grep -q "\*\*\* Backup End" "$logs"/*.log && grep -q "a/b/f3.txt" "$logs"/*.log && grep -q "Diff-Check End" "$logs"/*.log'
check "no temporary file left" '[ -z "$(find "$d" "$HOME" -name "*qlmr-tmp*")" ]'
exit $fail
