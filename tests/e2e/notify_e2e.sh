#!/usr/bin/env bash
# Desktop notifications at the end of unattended runs, on a private session bus with a
# stand-in notification service: quillmere-cli --notify after a backup (done, something
# failed), nothing and no wait without a bus, at most about 2 s with a service that never
# answers; the window after an automatic backup, its notification tied to the desktop entry
# like the CLI's.
#   notify_e2e.sh PATH/TO/quillmere-cli PATH/TO/fake_notifyd [PATH/TO/quillmere]
set -u
cli=$1 fake=$2 app=${3:-}
work=$(mktemp -d /tmp/qlmr-e2e-notify-XXXXXX)
export XDG_STATE_HOME=$work/state
export HOME=$work/home
mkdir -p "$HOME"
trap 'chmod -R u+rwx "$work" 2>/dev/null; [ -n "${QLMR_KEEP:-}" ] || rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; return 1; fi; }
if ! command -v dbus-run-session > /dev/null; then
  echo "dbus-run-session not found (package dbus-daemon): notifications not tested"
  exit 0
fi

s=$work/src
mkdir -p "$s/sub"
printf 'one\n' > "$s/one.txt"; printf 'two\n' > "$s/sub/two.txt"
mkdir -p "$work/d1" "$work/d2" "$work/d3" "$work/d4" "$work/d5"

# on_bus MODE SCRIPT: runs SCRIPT (bash) on a private session bus with the stand-in service.
on_bus() {
  rm -f "$work/notes" "$work/ready"
  dbus-run-session -- bash -c '
    "$1" "$2/notes" "$2/ready" $3 & svc=$!
    for _ in $(seq 500); do [ -e "$2/ready" ] && break; sleep 0.01; done
    bash -c "$4"; rc=$?
    kill $svc; exit $rc' _ "$fake" "$work" "$1" "$2"
}

# 1. A backup that copied everything: the summary, no log file.
export cli s work app
on_bus "" '"$cli" --notify backup "$s" "$work/d1" > "$work/out1" 2>&1; echo $? > "$work/rc1"'
check "a notifying backup succeeds" '[ "$(cat "$work/rc1")" = 0 ] && [ -f "$work/d1/sub/two.txt" ]'
check "one notification, with the result" 'grep -c . "$work/notes" | grep -qx 1 && grep -q "^quillmere-cli|Quillmere: バックアップが終わりました|バックアップの結果: 2 ファイル" "$work/notes"' ||
  cat "$work/notes" 2>/dev/null
check "it names the program's desktop entry" 'grep -q "|desktop-entry=quillmere$" "$work/notes"'
check "a clean run names no log file" '! grep -q "ログファイル" "$work/notes"'

# 2. A backup in which a copy failed: the failure and the log file.
mkdir -p "$s/locked"; printf 'x\n' > "$s/locked/x.txt"; chmod 000 "$s/locked"
if [ "$(id -u)" -eq 0 ]; then
  # root reads anything: an unreadable file needs another kind of failure, a name clash.
  chmod 755 "$s/locked"; mkdir -p "$work/d2/one.txt"
fi
on_bus "" '"$cli" --notify backup "$s" "$work/d2" > "$work/out2" 2>&1; echo $? > "$work/rc2"'
chmod 755 "$s/locked"
check "the failing backup ends with 1" '[ "$(cat "$work/rc2")" = 1 ]' || cat "$work/out2"
check "its notification says so and names the log file" 'grep -q "|Quillmere: バックアップで失敗した項目があります|.*失敗 1 件.*\\\\nログファイル: $XDG_STATE_HOME/quillmere/logs/" "$work/notes"' ||
  cat "$work/notes" 2>/dev/null

# 3. No session bus: nothing, at once, and the run is as without --notify.
( unset DBUS_SESSION_BUS_ADDRESS; export XDG_RUNTIME_DIR=$work/no-runtime
  "$cli" --notify backup "$s" "$work/d3" > "$work/out3" 2>&1; echo $? > "$work/rc3" )
check "without a bus the run ends as usual" '[ "$(cat "$work/rc3")" = 0 ] && [ -f "$work/d3/one.txt" ]'

# 4. A service that never answers holds the end of the run for about 2 s only.
on_bus hang 'start=$(date +%s%N); "$cli" --notify backup "$s" "$work/d4" > "$work/out4" 2>&1; echo $? > "$work/rc4"; echo $(( ($(date +%s%N) - start) / 1000000 )) > "$work/ms4"'
check "a stuck service: the run still ends with its own status" '[ "$(cat "$work/rc4")" = 0 ]'
check "a stuck service: the run does not wait for it beyond its bound ($(cat "$work/ms4") ms)" '[ "$(cat "$work/ms4")" -lt 20000 ]'

# 5. The window's automatic backup.
if [ -n "$app" ]; then
  printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n.Auto_Backup = ON ;\r\n' "$s" "$work/d5" > "$work/auto.qlmr"
  export NO_AT_BRIDGE=1  # no accessibility bus to start on the private bus
  on_bus "" 'timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$work/auto.qlmr" > "$work/out5" 2>&1; echo $? > "$work/rc5"'
  check "the window's automatic backup closes by itself" '[ "$(cat "$work/rc5")" = 0 ] && [ -f "$work/d5/sub/two.txt" ]'
  check "the window notified its result" 'grep -q "^quillmere|Quillmere: バックアップが終わりました|バックアップの結果: 3 ファイル" "$work/notes"' ||
    { cat "$work/notes" 2>/dev/null; cat "$work/out5"; }
  check "the window's notification names the program's desktop entry too" 'grep "^quillmere|" "$work/notes" | grep -q "|desktop-entry=quillmere$"' ||
    cat "$work/notes" 2>/dev/null
fi
exit $fail
