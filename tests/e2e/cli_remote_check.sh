#!/usr/bin/env bash
# quillmere-cli check against remotes on real servers of the test's own: rclone serve webdav
# (keeps no times: compared by size), rclone serve sftp, and an OpenSSH sshd (root only).
#   cli_remote_check.sh PATH/TO/quillmere-cli
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/remote_fixture.sh"
command -v rclone >/dev/null || { echo "SKIP: rclone is not installed"; exit 77; }
work=$(mktemp -d /tmp/qlmr-e2e-remote-XXXXXX)
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME"
trap 'remote_stop_all; [ -n "${KEEP-}" ] || rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
run() { "$cli" check "$@" > "$work/out.txt" 2>&1; echo $?; }

mkdir -p "$work/src/sub/deep"
echo a > "$work/src/x"
echo a > "$work/src/sub/y"
echo bb > "$work/src/sub/deep/z"
remote_init "$work/servers"
names=()
for kind in webdav rclone_sftp sshd; do
  mkdir -p "$work/$kind"
  cp -rp "$work/src/." "$work/$kind/"
  if "remote_$kind" "$kind" "$work/$kind"; then names+=("$kind"); else echo "skipped $kind: $remote_why"; fi
done
[ ${#names[@]} -gt 0 ] || { echo "SKIP: no server started"; exit 77; }
root_of() { if [ "$1" = sshd ]; then echo "rclone:sshd:$work/sshd"; else echo "rclone:$1:"; fi; }

for name in "${names[@]}"; do
  r=$(root_of "$name")
  check "$name: the same trees check equal" '[ "$(run "$work/src" "$r")" = 0 ]'
  check "$name: both sides set" 'grep -q "ルートフォルダ \[$r\] 設定中 ---> : Ok" "$work/out.txt"'
  # An older, other copy on the remote: the backup would copy it, so the exit status is 1.
  echo changed > "$work/$name/sub/deep/z"
  touch -d 2020-01-01 "$work/$name/sub/deep/z"
  check "$name: a deep difference" '[ "$(run "$work/src" "$r")" = 1 ] && grep -q "^folder-differs  *sub/" "$work/out.txt"'
  cp -p "$work/src/sub/deep/z" "$work/$name/sub/deep/z"
  # The remote as the source is the same check the other way round.
  check "$name: as the source" '[ "$(run "$r" "$work/src")" = 0 ]'
  check "$name: a missing folder" '[ "$(run "$work/src" "${r}none")" = 2 ]'
done
# A backup from a remote source is refused before anything is written.
r=$(root_of "${names[0]}")
mkdir -p "$work/local"
"$cli" backup "$r" "$work/local" > "$work/out.txt" 2>&1
rc=$?
check "a backup from a remote is refused (2)" '[ $rc = 2 ] && grep -q "からのバックアップはまだできません" "$work/out.txt" && [ -z "$(ls -A "$work/local")" ]'
if [ -n "${remote_pid[webdav]-}" ]; then
  run "$work/src" rclone:webdav: >/dev/null
  check "webdav keeps no times: one line, by size" 'grep -c "コピー先は更新日時を保存できません: ファイルはサイズだけで比べます" "$work/out.txt" | grep -qx 1'
fi
if [ -n "${remote_pid[rclone_sftp]-}" ]; then
  check "sftp: its grain" '[ "$(run "$work/src" rclone:rclone_sftp:)" = 0 ] && grep -q "コピー先の時刻精度: 1 秒" "$work/out.txt"'
  # A key the server does not know: one line naming the refusal, and the run cannot start.
  ssh-keygen -q -t ed25519 -N '' -f "$work/servers/other_key" >/dev/null </dev/null
  printf '[wrongkey]\ntype = sftp\nhost = 127.0.0.1\nport = %s\nuser = qlmr\nkey_file = %s\n\n' \
    "${remote_port[rclone_sftp]}" "$work/servers/other_key" >> "$RCLONE_CONFIG"
  check "a refused login ends with 2" '[ "$(run "$work/src" rclone:wrongkey:)" = 2 ]'
  check "a refused login says so" 'grep -q "リモートの認証に失敗しました: " "$work/out.txt"'
  remote_kill rclone_sftp
  check "a server gone ends with 2" '[ "$(run "$work/src" rclone:rclone_sftp:)" = 2 ]'
  check "a server gone says so" 'grep -q "リモートとの接続が切れました: " "$work/out.txt"'
fi
# No rclone left behind: each run ends its own server.
check "no rclone rcd left" '! pgrep -f "rclone rcd --rc-addr 127.0.0.1:0" -P $$ >/dev/null'
[ $fail = 0 ] && echo "cli_remote_check: all passed"
exit $fail
