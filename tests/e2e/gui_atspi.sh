#!/usr/bin/env bash
# The main window over AT-SPI, as a screen reader sees it: on a private session bus, under
# Xvfb, with GTK's accessibility bridge. The probe beside this script does the looking.
#   gui_atspi.sh PATH/TO/quillmere
# Exit 77 (skipped) when the AT-SPI bus or pyatspi cannot be had on this machine.
set -u
app=$1
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
for tool in dbus-run-session xvfb-run; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
[ -x "$py" ] && "$py" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: $py has no pyatspi (python3-pyatspi)"; exit 77; }

work=$(mktemp -d /tmp/qlmr-e2e-atspi-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
s=$work/src d=$work/dst
mkdir -p "$s/beta" "$d"
printf 'new\n' > "$s/alpha.txt"
printf 'old\n' > "$d/alpha.txt"
touch -d '2020-01-01 00:00:00' "$d/alpha.txt"
printf 'b\n' > "$s/beta/inner.txt"
printf 'g\n' > "$s/gamma.txt"
printf 'd\n' > "$d/delta.txt"
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n' "$s" "$d" > "$work/pair.qlmr"

cat > "$work/inner.sh" <<'SCRIPT'
app=$1 probe=$2 s=$3 d=$4 out=$5
# The bridge finds the accessibility bus through the session bus of this run.
GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE= "$app" "$out/pair.qlmr" > "$out/app.txt" 2>&1 &
p=$!
/usr/bin/python3 "$probe" "$p" "$s" "$d"
rc=$?
[ -n "${QLMR_ATSPI_SHOT:-}" ] && import -window root "$QLMR_ATSPI_SHOT" 2>/dev/null
# Closed as a session end closes it: cleanly, whatever the readers held.
kill -TERM $p 2>/dev/null
wait $p
app_rc=$?
if [ $app_rc -ne 0 ]; then
  echo "FAIL: the program ended with status $app_rc"
  rc=1
fi
exit $rc
SCRIPT
unset NO_AT_BRIDGE
# The bus inside the display: the services it starts (the registry that makes key presses)
# reach that display.
timeout 200 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  bash "$work/inner.sh" "$app" "$here/gui_atspi_probe.py" "$s" "$d" "$work"
rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
  echo "--- program output"; cat "$work/app.txt"
fi
exit $rc
