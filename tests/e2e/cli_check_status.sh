#!/usr/bin/env bash
# What `quillmere-cli check` exits with, case by case: 0 when a backup would copy nothing
# (the destination may hold more, or newer files), 1 when it would copy something or
# something could not be read, 2 when the check could not start.
#   cli_check_status.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-status-XXXXXX)
export XDG_STATE_HOME=$work/state
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
else
  as_user() { "$@"; }
fi

# Two equal trees, then one change: CASE-NAME EXPECTED SETUP [CLI-OPTIONS]
base() {
  # A case may have left a folder closed; its owner must open it again to remove it.
  chmod -R u+rwx "$work/s" "$work/d" 2>/dev/null
  rm -rf "$work/s" "$work/d"
  mkdir -p "$work/s/sub/deep" "$work/d/sub/deep"
  for f in top sub/a sub/deep/f; do
    printf '%s\n' "$f" > "$work/s/$f"; touch -d '2026-01-01 12:00' "$work/s/$f"
    cp -a "$work/s/$f" "$work/d/$f"
  done
}
older() { touch -d '2025-06-01 12:00' "$1"; }
newer() { touch -d '2026-06-01 12:00' "$1"; }
case_() { # NAME EXPECTED SETUP [OPTIONS...]
  local name=$1 want=$2 setup=$3; shift 3
  base
  ( cd "$work" && eval "$setup" )
  chown -R 65534:65534 "$work/s" "$work/d" 2>/dev/null
  as_user "$cli" "$@" check "$work/s" "$work/d" > "$work/out.txt" 2>&1
  local rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL: $name: exit $rc, expected $want"; sed 's/^/    /' "$work/out.txt"; fail=1
  fi
}

case_ "identical trees"                    0 ':'
case_ "destination-only file, deep"        0 'echo x > d/sub/deep/extra'
case_ "destination-only folder at the top" 0 'mkdir d/more; echo x > d/more/x'
case_ "destination file newer"             0 'newer d/sub/deep/f'
case_ "source file newer, deep"            1 'newer s/sub/deep/f'
case_ "source file newer at the top"       1 'newer s/top'
case_ "same time, other size"              1 'echo longer > s/sub/a; touch -d "2026-01-01 12:00" s/sub/a'
case_ "source-only file"                   1 'echo n > s/sub/deep/new'
case_ "source-only empty folder"           1 'mkdir s/sub/deep/empty'
case_ "source-only FIFO (never copied)"    0 'mkfifo s/sub/pipe'
case_ "file on the source, folder on the destination" 1 'echo c > s/sub/clash; mkdir d/sub/clash'
case_ "the differing file excluded"        0 'newer s/sub/deep/f' --exclude f
case_ "an hour apart, hour shift ignored"  0 'touch -d "2026-01-01 11:00" d/sub/deep/f' --ignore-hour-shift
case_ "an hour apart"                      1 'touch -d "2026-01-01 11:00" d/sub/deep/f'
case_ "a source folder that cannot be read" 1 'chmod 000 s/sub/deep'
case_ "a destination folder that cannot be read" 1 'chmod 000 d/sub'

# Could not start.
base
"$cli" check "$work/s" "$work/nowhere" > /dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || { echo "FAIL: a missing destination: exit $rc, expected 2"; fail=1; }

# A source root that exists but cannot be listed: the open line and its result, then the
# listing's line whole (it once landed inside the open line). Could not start: 2.
base; chown -R 65534:65534 "$work/s" "$work/d" 2>/dev/null; chmod 000 "$work/s"
# The log only: a line on stderr (the log folder this user cannot make) is no log line.
as_user "$cli" check "$work/s" "$work/d" > "$work/out.txt" 2> /dev/null; rc=$?
chmod 755 "$work/s"
[ $rc -eq 2 ] || { echo "FAIL: an unlistable source root: exit $rc, expected 2"; fail=1; }
open_line=$(grep -n -F "<SRC> コピー元 側 ルートフォルダ [$work/s] 設定中 ---> : Error" "$work/out.txt" | cut -d: -f1)
next=$([ -n "$open_line" ] && sed -n "$((open_line + 1))p" "$work/out.txt")
case "$next" in
  *"Folder-Reading : [$work/s] : Error (Permission denied)") ;;
  *) echo "FAIL: an unlistable source root: its result, then the listing's line"; sed 's/^/    /' "$work/out.txt"; fail=1 ;;
esac
# A folder below that cannot be opened: the same line from the check and from the backup.
base; chown -R 65534:65534 "$work/s" "$work/d" 2>/dev/null; chmod 000 "$work/s/sub/deep"
as_user "$cli" check "$work/s" "$work/d" > "$work/check.txt" 2>&1
as_user "$cli" backup "$work/s" "$work/d" > "$work/backup.txt" 2>&1
chmod 755 "$work/s/sub/deep"
for f in check backup; do
  line=$(grep -m1 "Folder-Reading" "$work/$f.txt" | cut -c10-)
  [ "$line" = "Folder-Reading : [$work/s/sub/deep] : Error (Permission denied)" ] &&
    ! grep -A1 "Folder-Reading" "$work/$f.txt" | grep -q "理由" ||
    { echo "FAIL: the $f names a folder it cannot open as the listing does"; sed 's/^/    /' "$work/$f.txt"; fail=1; }
done

# A setting file with the check off only lists: 0 whatever differs.
base; newer "$work/s/top"
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = OFF ;\r\n' "$work/s" "$work/d" > "$work/off.qlmr"
"$cli" "$work/off.qlmr" > /dev/null 2>&1; rc=$?
[ $rc -eq 0 ] || { echo "FAIL: check off in a setting file: exit $rc, expected 0"; fail=1; }
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n' "$work/s" "$work/d" > "$work/on.qlmr"
"$cli" "$work/on.qlmr" > /dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || { echo "FAIL: check on in a setting file, source newer: exit $rc, expected 1"; fail=1; }

exit $fail
