#!/usr/bin/env bash
# A FAT destination (fusefat) seen by separate runs of the command line: a check knows the
# 2 s steps and the 1980-2107 range the last backup's probe found there, a file from 1970 gets
# 1980 and its later edit is seen, and a probe file a killed run left is no difference. Once
# with fusefat in UTC, once started in Japan's zone, where it gives every time back 9 hours
# earlier (its range is then 1980-2107 in that zone; this process stays in UTC).
# Root only (a mounted image); exit 77 (skipped) where it cannot mount.
#   cli_fat_times.sh PATH/TO/quillmere-cli
set -u
cli=$1
skip() { echo "SKIP: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "mounting a FAT image needs root"
command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null || skip "fusefat or mkfs.vfat is not installed"
[ -w /dev/fuse ] || skip "no /dev/fuse"
work=$(mktemp -d /tmp/qlmr-fat-XXXXXX)
export XDG_STATE_HOME=$work/state
export TZ=UTC
trap 'fusermount -u "$work/d" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
expect() { # NAME EXPECTED-EXIT COMMAND...
  local name=$1 want=$2; shift 2
  "$@" > "$work/out.txt" 2>&1
  local rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL: $name: exit $rc, expected $want"; sed 's/^/    /' "$work/out.txt"; fail=1
  fi
}

one_zone() { # ZONE-OF-FUSEFAT EARLIEST LATEST SHIFT-LINE
  local zone=$1 lo=$2 hi=$3 shift_line=$4
  rm -rf "$work/s" "$work/d" "$work/state"
  mkdir "$work/s" "$work/d"
  truncate -s 16M "$work/fat.img"
  mkfs.vfat "$work/fat.img" >/dev/null 2>&1 || skip "mkfs.vfat failed"
  TZ=$zone fusefat -o rw+ "$work/fat.img" "$work/d" >/dev/null 2>&1 || skip "fusefat could not mount"
  for i in 1 2 3 4; do
    echo "$i" > "$work/s/f$i"; touch -d "2026-01-01 12:00:0$((2 * i - 1))" "$work/s/f$i"  # odd seconds
  done
  echo old > "$work/s/old"; touch -d '1970-06-01 12:00' "$work/s/old"
  expect "$zone: backup" 0 "$cli" --dead-band 0 backup "$work/s" "$work/d"
  grep -q "コピー先は $lo から $hi までの時刻しか保存できません" "$work/out.txt" ||
    { echo "FAIL: $zone: no line about the time FAT cannot keep"; sed 's/^/    /' "$work/out.txt"; fail=1; }
  [ "$(stat -c %Y "$work/d/old")" = "$(date -d "$lo" +%s)" ] ||
    { echo "FAIL: $zone: the 1970 copy holds $(stat -c %y "$work/d/old"), not $lo"; fail=1; }
  if [ -n "$shift_line" ] && ! grep -q "$shift_line" "$work/out.txt"; then
    echo "FAIL: $zone: no line about the shift"; sed 's/^/    /' "$work/out.txt"; fail=1
  fi
  [ "$(stat -c %Y "$work/d/f1")" = "$(date -d '2026-01-01 12:00:00' +%s)" ] ||
    { echo "FAIL: $zone: f1 holds $(stat -c %y "$work/d/f1")"; fail=1; }
  expect "$zone: check by another run, dead band 0" 0 "$cli" --dead-band 0 check "$work/s" "$work/d"

  touch -d '2026-02-01 12:00' "$work/s/old"
  expect "$zone: the 1970 file edited later" 1 "$cli" --dead-band 0 check "$work/s" "$work/d"
  expect "$zone: its backup" 0 "$cli" --dead-band 0 backup "$work/s" "$work/d"
  expect "$zone: nothing left to copy" 0 "$cli" --dead-band 0 check "$work/s" "$work/d"
  [ "$(stat -c %Y "$work/d/old")" = "$(date -d '2026-02-01 12:00' +%s)" ] ||
    { echo "FAIL: $zone: the edited copy holds $(stat -c %y "$work/d/old")"; fail=1; }

  # What a run killed during its probe leaves.
  : > "$work/d/.time-probe.qlmr-tmp-0123abcd"
  expect "$zone: a probe file left behind" 0 "$cli" --dead-band 0 check "$work/s" "$work/d"
  if grep -q 'time-probe' "$work/out.txt"; then
    echo "FAIL: the check lists the probe file"; sed 's/^/    /' "$work/out.txt"; fail=1
  fi
  fusermount -u "$work/d"
}

one_zone UTC '1980-01-01 00:00:00' '2107-12-31 23:59:58' ''
one_zone JST-9 '1979-12-31 15:00:00' '2107-12-31 14:59:58' 'コピー先は時刻を -9:00 ずらして返すため、その分を補って付けます'

[ "$fail" = 0 ] && echo "cli_fat_times: all passed"
exit "$fail"
