#!/usr/bin/env bash
# quillmere-cli backup onto remotes on real servers of the test's own: rclone serve webdav
# (keeps no times: by size), rclone serve sftp, and an OpenSSH sshd (root only).
#   cli_remote_backup.sh PATH/TO/quillmere-cli
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/remote_fixture.sh"
command -v rclone >/dev/null || { echo "SKIP: rclone is not installed"; exit 77; }
work=$(mktemp -d /tmp/qlmr-e2e-rbackup-XXXXXX)
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME"
sleeper=''
trap 'remote_stop_all; [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null; [ -n "${KEEP-}" ] || rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
run() { "$cli" "$@" > "$work/out.txt" 2>&1; echo $?; }
mtime() { stat -c %Y "$1"; }

mkdir -p "$work/src/sub/deep"
echo a > "$work/src/x"
echo bb > "$work/src/sub/deep/z"
long=$(printf 'L%.0s' $(seq 250))
echo long > "$work/src/$long"
remote_init "$work/servers"
names=()
for kind in webdav rclone_sftp sshd; do
  mkdir -p "$work/$kind"
  if "remote_$kind" "$kind" "$work/$kind"; then names+=("$kind"); else echo "skipped $kind: $remote_why"; fi
done
[ ${#names[@]} -gt 0 ] || { echo "SKIP: no server started"; exit 77; }
root_of() { if [ "$1" = sshd ]; then echo "rclone:sshd:$work/sshd"; else echo "rclone:$1:"; fi; }

for name in "${names[@]}"; do
  r=$(root_of "$name") d=$work/$name
  check "$name: a first backup" '[ "$(run backup "$work/src" "$r")" = 0 ]'
  check "$name: the files are there" 'cmp -s "$work/src/x" "$d/x" && cmp -s "$work/src/sub/deep/z" "$d/sub/deep/z" && [ -f "$d/$long" ]'
  check "$name: nothing of ours left" '[ -z "$(find "$d" -name ".qlmr-*" -o -name "*.qlmr-tmp-*")" ]'
  check "$name: the everyday backup copies nothing" '[ "$(run backup "$work/src" "$r")" = 0 ] && grep -q "バックアップの結果: 0 ファイル" "$work/out.txt"'
  # A changed source file is copied again; a newer remote file is left alone.
  echo changed > "$work/src/x"
  touch -d '2020-01-01' "$work/src/sub/deep/z"
  echo theirs > "$d/sub/deep/z"
  check "$name: the everyday backup" '[ "$(run backup "$work/src" "$r")" = 0 ] && cmp -s "$work/src/x" "$d/x"'
  if [ "$name" = webdav ]; then
    # No times there: by size, so the other-sized remote file is copied over.
    check "$name: compared by size, and said" 'grep -q "コピー先は更新日時を保存できません: ファイルはサイズだけで比べます" "$work/out.txt"'
  else
    check "$name: times kept" '[ "$(mtime "$work/src/x")" = "$(mtime "$d/x")" ]'
    check "$name: a newer remote file left alone" '[ "$(cat "$d/sub/deep/z")" = theirs ]'
  fi
  echo bb > "$work/src/sub/deep/z"
  echo a > "$work/src/x"
done

r=$(root_of "${names[0]}") d=$work/${names[0]}
# With --keep-replaced the old version is kept at the remote root, and not listed.
echo third > "$work/src/x"
touch -d '2030-01-01' "$work/src/x"
old=$(cat "$d/x")
check "--keep-replaced" '[ "$(run --keep-replaced backup "$work/src" "$r")" = 0 ] && cmp -s "$work/src/x" "$d/x"'
check "--keep-replaced: the old version kept" '[ "$(cat "$d"/.qlmr-replaced/*/x)" = "$old" ]'
check "--keep-replaced: not listed" '! grep -q "qlmr-replaced" "$work/out.txt"'
echo a > "$work/src/x"
# A name that cannot cross rclone's JSON: one line, counted, exit 1; the rest is copied.
printf 'bad' > "$work/src/bad$(printf '\377')"
echo new > "$work/src/new"
check "a non-UTF-8 name: exit 1" '[ "$(run backup "$work/src" "$r")" = 1 ]'
check "a non-UTF-8 name: its line" 'grep -q "リモートに置けない名前 : <SRC>\[bad" "$work/out.txt"'
check "the rest copied" '[ -f "$d/new" ]'
rm -f "$work/src/bad"*

# The lock of another live run of this host refuses the run (2); --break-lock takes it over.
sleep 300 & sleeper=$!
: > "$d/.qlmr-lock.$(hostname | tr ./ __).$sleeper"
echo later > "$work/src/later"
check "a held lock: exit 2" '[ "$(run backup "$work/src" "$r")" = 2 ] && grep -q "別の実行が使っています" "$work/out.txt"'
check "a held lock: nothing copied" '[ ! -e "$d/later" ]'
check "--break-lock" '[ "$(run --break-lock backup "$work/src" "$r")" = 0 ] && [ -f "$d/later" ]'
check "no lock left" '[ -z "$(ls -A "$d" | grep qlmr-lock)" ]'
kill "$sleeper"; sleeper=''

# Killed mid-upload: nothing torn under the real name, and the next run completes.
if [ -n "${remote_pid[rclone_sftp]-}" ]; then
  d=$work/rclone_sftp
  head -c 4000000 /dev/urandom > "$work/src/big"
  RCLONE_BWLIMIT=400K "$cli" backup "$work/src" rclone:rclone_sftp: > "$work/kill.txt" 2>&1 &
  pid=$!
  for i in $(seq 500); do [ -n "$(find "$d" -name '.big.qlmr-tmp-*' -size +1k 2>/dev/null)" ] && break; sleep 0.02; done
  rcd=$(pgrep -P "$pid" -x rclone)
  kill -9 "$pid"; wait "$pid" 2>/dev/null
  check "killed: no torn file under its name" '[ ! -e "$d/big" ]'
  # Its rclone gets SIGTERM when we die and ends by itself.
  for i in $(seq 250); do [ -n "$rcd" ] && kill -0 "$rcd" 2>/dev/null || break; sleep 0.02; done
  check "killed: rclone ended with us" '[ -n "$rcd" ] && ! kill -0 "$rcd" 2>/dev/null'
  check "killed: its temporary file is there" '[ -n "$(find "$d" -name ".big.qlmr-tmp-*")" ]'
  check "the next run completes" '[ "$(run backup "$work/src" rclone:rclone_sftp:)" = 0 ] && cmp -s "$work/src/big" "$d/big"'
  check "the next run removes the leftover" '[ -z "$(find "$d" -name "*.qlmr-tmp-*")" ] && grep -q "Remove (left-over temporary file) : <DST>\[.big.qlmr-tmp-" "$work/out.txt"'
  # The server killed mid-upload: exit 2, nothing torn; once it is back the next run completes.
  head -c 4000000 /dev/urandom > "$work/src/big2"
  RCLONE_BWLIMIT=400K "$cli" backup "$work/src" rclone:rclone_sftp: > "$work/gone.txt" 2>&1 &
  pid=$!
  for i in $(seq 500); do [ -n "$(find "$d" -name '.big2.qlmr-tmp-*' -size +1k 2>/dev/null)" ] && break; sleep 0.02; done
  remote_kill rclone_sftp
  wait "$pid"; rc=$?
  check "the server gone mid-run: exit 2" '[ $rc = 2 ]' || tail -5 "$work/gone.txt"
  check "the server gone mid-run: one line of its kind" 'grep -q "リモートとの接続が切れました: " "$work/gone.txt"'
  check "the server gone mid-run: nothing torn" '[ ! -e "$d/big2" ]'
  if remote_restart_rclone_sftp rclone_sftp "$d"; then
    check "back again: the next run completes" '[ "$(run backup "$work/src" rclone:rclone_sftp:)" = 0 ] && cmp -s "$work/src/big2" "$d/big2"'
  else
    echo "FAIL: the sftp server did not start again: $remote_why"; fail=1
  fi
  # The server gone before the run: exit 2.
  remote_kill rclone_sftp
  echo more > "$work/src/more"
  check "the server gone: exit 2" '[ "$(run backup "$work/src" rclone:rclone_sftp:)" = 2 ]'
fi
[ $fail = 0 ] && echo "cli_remote_backup: all passed"
exit $fail
