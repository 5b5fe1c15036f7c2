#!/usr/bin/env bash
# The window closing by itself or on a signal while a dialog is up: the About box of
# start-up is on, as users see it. It must end cleanly (status 0) and leave its state file.
#   gui_close.sh PATH/TO/quillmere [SCREENSHOT.png]
set -u
app=$1 shot=${2:-}
work=$(mktemp -d /tmp/qlmr-e2e-close-XXXXXX)
# Every run writes a log file: never into the user's own folder.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
mkdir -p "$HOME"
state="$XDG_CONFIG_HOME/quillmere/Qlmr_Setting_File.Lst"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

s=$work/src
mkdir -p "$s"
printf 'x\n' > "$s/x.txt"

# The unattended run with the same folder on both sides: the backup is refused, the About box
# of start-up comes up, and the check ends under it; the window then closes by itself.
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' "$s" "$s" > "$work/same.qlmr"
timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$work/same.qlmr" > "$work/run1.txt" 2>&1
rc=$?
check "same folder on both sides: closed by itself, cleanly ($rc)" '[ $rc -eq 0 ]'
check "same folder on both sides: state file written" '[ -f "$state" ]'
rm -f "$state"

# A hang-up (the terminal that started it went away) while the About box is up: closed as
# the close box closes it, never killed.
cat > "$work/hup.sh" <<'SCRIPT'
"$1" > "$2" 2>&1 &
p=$!
for _ in $(seq 3000); do
  xwininfo -root -tree 2>/dev/null | grep -q 'about <<Quillmere>>' && break
  sleep 0.01
done
[ -n "$3" ] && import -window root "$3" 2>/dev/null
kill -HUP $p
wait $p
SCRIPT
timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/hup.sh" "$app" "$work/run2.txt" "$shot"
rc=$?
check "SIGHUP with the About box up: closed cleanly ($rc)" '[ $rc -eq 0 ]'
check "SIGHUP: state file written" '[ -f "$state" ]'
exit $fail
