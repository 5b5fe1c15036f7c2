#!/usr/bin/env bash
# Under a window manager (openbox) the About box of start-up is centred on the main window.
#   gui_about_wm.sh PATH/TO/quillmere
set -u
app=$1
# Always on a display of its own: a window manager must never be started on the user's desktop.
if [ -z "${QLMR_WM_TEST_INNER:-}" ]; then
  QLMR_WM_TEST_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
if ! command -v openbox >/dev/null 2>&1; then
  echo "FAIL: openbox is missing (tools/deps.sh installs it)"
  exit 1
fi
work=$(mktemp -d /tmp/qlmr-e2e-wm-XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"
export XDG_STATE_HOME=$work/state

openbox > "$work/wm.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
"$app" > "$work/app.txt" 2>&1 &
pids+=($!)

# Absolute centre "x y" of the window of that exact name, or nothing.
centre() {
  xwininfo -name "$1" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
    END { if (w != "") print int(x + w / 2), int(y + h / 2) }'
}

# The box closes itself after 5 s; it must be centred on the main window meanwhile.
last=
ok=0
for _ in $(seq 80); do
  a=$(centre "about <<Quillmere>>")
  f=$(centre "Quillmere")
  if [ -n "$a" ] && [ -n "$f" ]; then
    last="about box centre $a, main window centre $f"
    read -r ax ay <<<"$a"
    read -r fx fy <<<"$f"
    dx=$((ax - fx)); dy=$((ay - fy))
    if [ ${dx#-} -le 20 ] && [ ${dy#-} -le 20 ]; then ok=1; break; fi
  fi
  sleep 0.05
done
if [ $ok -ne 1 ]; then
  echo "FAIL: the About box is not centred on the main window (${last:-no About box seen})"
  exit 1
fi
echo "ok: $last"
exit 0
