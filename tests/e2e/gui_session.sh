#!/usr/bin/env bash
# A session through the state file: start on a setting file, close, start again, close; the
# window metrics, sort order, recent files and history survive both runs.
#   gui_session.sh PATH/TO/quillmere
set -u
app=$1
work=$(mktemp -d /tmp/qlmr-e2e-session-XXXXXX)
# Every run writes a log file: never into the user's own folder.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
state="$XDG_CONFIG_HOME/quillmere/Qlmr_Setting_File.Lst"
mkdir -p "$(dirname "$state")"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src d=$work/dst
mkdir -p "$s" "$d"
printf 'x\n' > "$s/x.txt"
printf '>Window_Metrics: [30, 40, 700, 500, 150]\r\n>Sort_Priority:  [1, 2, -3, 4, 5, 6]\r\n>Setting_File: [/x/recent1.qlmr]\r\n>Settings:\r\n  .Source       [/old/s]\r\n  .Destination  [/old/d]\r\n  .Auto_Diff_Check = Off\r\n>End:\r\n' > "$state"
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' "$s" "$d" > "$work/auto.qlmr"

# Run 1 closes itself after the unattended backup.
timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$work/auto.qlmr" > "$work/run1.txt" 2>&1
check "run 1 ended by itself" '[ $? -eq 0 ]'
check "run 1 copied" '[ -f "$d/x.txt" ]'
lines() { tr -d '\r' < "$state"; }
check "metrics kept after run 1" 'lines | grep -qx ">Window_Metrics: \[30, 40, 700, 500, 150\]"'
check "sort order kept after run 1" 'lines | grep -qx ">Sort_Priority:  \[1, 2, -3, 4, 5, 6\]"'
check "recent file kept after run 1" 'lines | grep -qx ">Setting_File: \[/x/recent1.qlmr\]"'
check "current settings first, then the history" '[ "$(lines | grep -F ".Source" | tr -d " ")" = "$(printf ".Source[%s]\n.Source[/old/s]" "$s")" ]'

# Run 2 starts on nothing and is closed as a session end closes it.
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '"$0" > "$1" 2>&1 & p=$!; sleep 3; kill -TERM $p; wait $p' "$app" "$work/run2.txt"
check "run 2 closed cleanly" '[ $? -eq 0 ]'
check "metrics kept after run 2" 'lines | grep -qx ">Window_Metrics: \[30, 40, 700, 500, 150\]"'
check "sort order kept after run 2" 'lines | grep -qx ">Sort_Priority:  \[1, 2, -3, 4, 5, 6\]"'
check "recent file kept after run 2" 'lines | grep -qx ">Setting_File: \[/x/recent1.qlmr\]"'
check "both earlier settings kept, newest first" '[ "$(lines | grep -F ".Source" | tr -d " ")" = "$(printf ".Source[%s]\n.Source[/old/s]" "$s")" ]'
check "their flags kept" '[ "$(lines | grep -F ".Auto_Diff_Check" | tr -d " ")" = "$(printf ".Auto_Diff_Check=On\n.Auto_Diff_Check=Off")" ]'
check "state file ends with >End:" '[ "$(lines | tail -n 1)" = ">End:" ]'
exit $fail
