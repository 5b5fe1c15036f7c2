#!/usr/bin/env bash
# quillmere-cli schedule / schedules / unschedule with a stand-in systemctl first on the PATH
# (never the user's own systemd): the unit files, systemd-analyze verify on them (with a
# private XDG_RUNTIME_DIR) where it exists, enabling with and without a running user instance,
# two setting files of one name, a refused time, and the removal of everything made; then
# the --backup run a schedule starts.
#   cli_schedule.sh PATH/TO/quillmere-cli
set -u
cli=$(readlink -f "$1")
work=$(mktemp -d /tmp/qlmr-e2e-sched-XXXXXX)
export XDG_STATE_HOME=$work/state
export HOME=$work/home
export XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; return 1; fi; }
units=$XDG_CONFIG_HOME/systemd/user

# The stand-in: notes every call; "is-system-running" answers $FAKE_STATE; "enable" and
# "disable" make and remove the wants link as the real one does; "show" tells a next run.
mkdir -p "$work/bin"
cat > "$work/bin/systemctl" <<'FAKE'
#!/usr/bin/env bash
printf '%s\n' "$*" >> "$FAKE_LOG"
[ "$1" = --user ] || exit 1
shift
case "$1" in
  is-system-running) echo "$FAKE_STATE"; [ "$FAKE_STATE" = running ] ;;
  daemon-reload) exit 0 ;;
  enable) t=${!#}; mkdir -p "$XDG_CONFIG_HOME/systemd/user/timers.target.wants"
          ln -sf "$XDG_CONFIG_HOME/systemd/user/$t" "$XDG_CONFIG_HOME/systemd/user/timers.target.wants/$t" ;;
  disable) t=${!#}; rm -f "$XDG_CONFIG_HOME/systemd/user/timers.target.wants/$t" ;;
  show) echo "Tue 2026-12-22 03:00:00 UTC" ;;
  *) exit 1 ;;
esac
FAKE
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH FAKE_LOG=$work/systemctl.log

mkdir -p "$work/a" "$work/b" "$work/one" "$work/two"
printf 'x\n' > "$work/a/x.txt"
# As the window saves it: the automatic backup line commented out.
for f in "$work/one/my pair.qlmr" "$work/two/my pair.qlmr"; do
  printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n//>Auto_Backup;\r\n' "$work/a" "$work/b" > "$f"
done

# 1. No user instance: the files, and the commands to run printed.
export FAKE_STATE=offline
"$cli" --dead-band 4 --case-sensitive schedule "$work/one/my pair.qlmr" daily > "$work/s1.out" 2>&1; rc=$?
check "schedule without an instance succeeds ($rc)" '[ $rc -eq 0 ]' || cat "$work/s1.out"
svc=$(ls "$units"/quillmere-my*.service 2>/dev/null | head -n 1)
tmr=${svc%.service}.timer
check "a service and a timer named after the file" '[ -f "$svc" ] && [ -f "$tmr" ] && case "$svc" in *"/quillmere-my\x20pair-"*) true ;; *) false ;; esac'
check "the service backs up with the options given, by absolute paths" \
  'grep -qxF "ExecStart=\"$cli\" \"--backup\" \"--notify\" \"--dead-band\" \"4\" \"--case-sensitive\" \"$work/one/my pair.qlmr\"" "$svc"' || cat "$svc"
check "the timer runs daily, and catches up a missed run" 'grep -qx "OnCalendar=daily" "$tmr" && grep -qx "Persistent=true" "$tmr"'
check "the commands to run are printed" 'grep -q "systemctl --user daemon-reload" "$work/s1.out" && grep -q "systemctl --user enable --now .quillmere-my" "$work/s1.out"'
check "nothing enabled without an instance" '! grep -q "enable" "$FAKE_LOG"'
if command -v systemd-analyze > /dev/null; then
  mkdir -m 700 "$work/run"
  XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify "$tmr" "$svc" > "$work/verify.out" 2>&1; rc=$?
  check "systemd-analyze verify accepts the units ($rc)" '[ $rc -eq 0 ] && [ ! -s "$work/verify.out" ]' || cat "$work/verify.out"
else
  echo "systemd-analyze not found: units not verified"
fi

# 2. A running instance: reloaded and enabled; a file of the same name elsewhere gets its own.
export FAKE_STATE=running
: > "$FAKE_LOG"
"$cli" schedule "$work/two/my pair.qlmr" 'Mon *-*-* 03:00' > "$work/s2.out" 2>&1; rc=$?
check "schedule with an instance succeeds ($rc)" '[ $rc -eq 0 ]' || cat "$work/s2.out"
check "two files of one name: two pairs of units" '[ "$(ls "$units"/quillmere-my*.timer | wc -l)" -eq 2 ]'
check "reloaded, then enabled at once" 'grep -q "^--user daemon-reload$" "$FAKE_LOG" && grep -q "^--user enable --now quillmere-my" "$FAKE_LOG"'
check "the timer is linked into timers.target" '[ "$(ls "$units/timers.target.wants" | wc -l)" -eq 1 ]'

# 3. The list.
"$cli" schedules > "$work/list.out" 2>&1
check "schedules lists both, with their times and files" \
  'grep -c "^quillmere-my" "$work/list.out" | grep -qx 2 && grep -q "Mon \*-\*-\* 03:00  $work/two/my pair.qlmr" "$work/list.out" && grep -q "daily  $work/one/my pair.qlmr" "$work/list.out"' || cat "$work/list.out"
check "with an instance, the next run" 'grep -q "next run: Tue 2026-12-22 03:00:00 UTC" "$work/list.out"'

# 4. Refused: a time systemd does not understand, one that would add a line, a missing file.
before=$(ls "$units" | wc -l)
for when in 'every other tuesday' $'daily\nExecStartPre=/bin/false'; do
  "$cli" schedule "$work/one/my pair.qlmr" "$when" > "$work/bad.out" 2>&1; rc=$?
  if [ "$when" = 'every other tuesday' ] && ! command -v systemd-analyze > /dev/null; then continue; fi
  check "a bad time is refused (2, got $rc)" '[ $rc -eq 2 ] && [ "$(ls "$units" | wc -l)" -eq $before ]'
done
"$cli" schedule "$work/none.qlmr" daily > "$work/bad.out" 2>&1; rc=$?
check "a missing setting file is refused ($rc)" '[ $rc -eq 2 ] && grep -q "no such setting file" "$work/bad.out"'

# 5. Removal: disabled, both files and the link gone, and the folders made for them.
: > "$FAKE_LOG"
"$cli" unschedule "$work/two/my pair.qlmr" > "$work/u1.out" 2>&1; rc=$?
check "unschedule succeeds ($rc)" '[ $rc -eq 0 ]' || cat "$work/u1.out"
check "it was disabled" 'grep -q "^--user disable --now quillmere-my" "$FAKE_LOG"'
check "the other schedule stays" '[ "$(ls "$units"/quillmere-my*.timer | wc -l)" -eq 1 ] && [ -f "$svc" ]'
"$cli" unschedule "$work/two/my pair.qlmr" > "$work/u2.out" 2>&1; rc=$?
check "a second unschedule finds nothing (1, got $rc)" '[ $rc -eq 1 ]'
export FAKE_STATE=offline
"$cli" unschedule "$work/one/my pair.qlmr" > "$work/u3.out" 2>&1; rc=$?
check "the last one goes, and every folder made for them ($rc)" '[ $rc -eq 0 ] && [ ! -e "$XDG_CONFIG_HOME" ]' || { cat "$work/u3.out"; ls -laR "$XDG_CONFIG_HOME"; }

# 6. What a stopped schedule leaves, as the files a kill leaves behind: the service written,
# the timer's temporary file cut short (kill during the timer's write), or only the service's
# temporary file (kill during the service's write). `schedules` shows them, `unschedule` removes
# them and the folders made for them.
"$cli" schedule "$work/one/my pair.qlmr" daily > /dev/null 2>&1
svc=$(ls "$units"/quillmere-my*.service | head -n 1); tmr=${svc%.service}.timer
tmp_tmr="$units/.$(basename "$tmr").qlmr-tmp-0123abcd"
head -c 40 "$tmr" > "$tmp_tmr"; rm -f "$tmr"
"$cli" schedules > "$work/l2.out" 2>&1; rc=$?
check "schedules shows a service without its timer ($rc)" \
  '[ $rc -eq 0 ] && grep -qF "$(basename "$svc")  (unfinished)  $work/one/my pair.qlmr" "$work/l2.out" && grep -qF "left over: $(basename "$tmp_tmr")" "$work/l2.out"' || cat "$work/l2.out"
"$cli" unschedule "$work/one/my pair.qlmr" > "$work/u4.out" 2>&1; rc=$?
check "unschedule removes the service, the temporary timer and the folders made ($rc)" \
  '[ $rc -eq 0 ] && [ ! -e "$XDG_CONFIG_HOME" ]' || { cat "$work/u4.out"; ls -laR "$XDG_CONFIG_HOME"; }
"$cli" schedule "$work/one/my pair.qlmr" daily > /dev/null 2>&1
svc=$(ls "$units"/quillmere-my*.service | head -n 1)
tmp_svc="$units/.$(basename "$svc").qlmr-tmp-4567cdef"
: > "$tmp_svc"; rm -f "$svc" "${svc%.service}.timer"
"$cli" schedules > "$work/l3.out" 2>&1; rc=$?
check "schedules shows a lone temporary service ($rc)" \
  '[ $rc -eq 0 ] && grep -qF "$(basename "$tmp_svc")  (unfinished)" "$work/l3.out"' || cat "$work/l3.out"
"$cli" unschedule "$work/one/my pair.qlmr" > "$work/u5.out" 2>&1; rc=$?
check "unschedule removes it ($rc)" '[ $rc -eq 0 ] && [ ! -e "$tmp_svc" ]' || cat "$work/u5.out"
# A schedule made again removes what a stopped one left.
: > "$tmp_svc"
"$cli" schedule "$work/one/my pair.qlmr" daily > /dev/null 2>&1
check "schedule again removes the leftover" '[ ! -e "$tmp_svc" ]'
"$cli" unschedule "$work/one/my pair.qlmr" > /dev/null 2>&1
# A timer file of another hand whose marker holds "\x" without two hex digits.
mkdir -p "$units"
printf '# Made by quillmere-cli schedule for: /x\\xZZ\\x4\n[Timer]\nOnCalendar=weekly\n' > "$units/quillmere-foreign.timer"
"$cli" schedules > "$work/l4.out" 2>&1; rc=$?
check "schedules reads a foreign marker ($rc)" '[ $rc -eq 0 ] && grep -qF "quillmere-foreign.timer  weekly  /x\\\\xZZ\\\\x4" "$work/l4.out"' || cat "$work/l4.out"
"$cli" unschedule '/x\xZZ\x4' > "$work/u6.out" 2>&1; rc=$?
check "unschedule removes it ($rc)" '[ $rc -eq 0 ] && [ ! -e "$units/quillmere-foreign.timer" ]' || cat "$work/u6.out"

# 6b. A setting file named in 24 Japanese characters: its units' names are cut, with the hash.
export FAKE_STATE=offline
long=$work/one/毎日のバックアップ用の設定ファイルでとても長い名前のもの.qlmr
cp "$work/one/my pair.qlmr" "$long"
"$cli" schedule "$long" daily > "$work/s7.out" 2>&1; rc=$?
check "a long Japanese name can be scheduled ($rc)" '[ $rc -eq 0 ]' || cat "$work/s7.out"
lsvc=$(ls "$units"/quillmere-*xe6*.service 2>/dev/null | head -n 1)
check "its unit names fit" '[ -n "$lsvc" ] && [ "$(basename "$lsvc" .service | wc -c)" -le 229 ] && [ -f "${lsvc%.service}.timer" ]'
check "it runs in the background" 'grep -qx "Nice=10" "$lsvc" && grep -qx "IOSchedulingClass=idle" "$lsvc"'
if command -v systemd-analyze > /dev/null && [ -n "$lsvc" ]; then
  XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify "${lsvc%.service}.timer" "$lsvc" > "$work/verify2.out" 2>&1; rc=$?
  check "systemd-analyze verify accepts the cut names ($rc)" '[ $rc -eq 0 ] && [ ! -s "$work/verify2.out" ]' || cat "$work/verify2.out"
fi
"$cli" schedules > "$work/l7.out" 2>&1
check "schedules lists it by its file" 'grep -qF "$long" "$work/l7.out"' || cat "$work/l7.out"
"$cli" unschedule "$long" > "$work/u7.out" 2>&1; rc=$?
check "unschedule removes it ($rc)" '[ $rc -eq 0 ] && [ -z "$(ls "$units"/quillmere-*xe6* 2>/dev/null)" ]' || cat "$work/u7.out"
rm -rf "$XDG_CONFIG_HOME"

# 7. What the service runs: --backup backs up although the file's own line is commented out.
"$cli" --backup "$work/one/my pair.qlmr" > "$work/run.out" 2>&1; rc=$?
check "--backup on a setting file backs up ($rc)" '[ $rc -eq 0 ] && [ -f "$work/b/x.txt" ]' || cat "$work/run.out"
rm -f "$work/b/x.txt"
"$cli" "$work/one/my pair.qlmr" > "$work/run2.out" 2>&1
check "without --backup the same file only checks" '[ ! -e "$work/b/x.txt" ]'
exit $fail
