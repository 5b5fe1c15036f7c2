#!/usr/bin/env bash
# The deletion on a remote destination against real servers of the test's own (rclone serve
# webdav, rclone serve sftp, and an OpenSSH sshd as root): the core test Remote_Delete runs its
# cases on each (the CLI has no deletion command).
#   remote_delete.sh PATH/TO/core_tests
set -u
tests=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/remote_fixture.sh"
command -v rclone >/dev/null || { echo "SKIP: rclone is not installed"; exit 77; }
work=$(mktemp -d /tmp/qlmr-e2e-remote-del-XXXXXX)
trap 'remote_stop_all; [ -n "${KEEP-}" ] || rm -rf "$work"' EXIT
remote_init "$work/servers"
roots=''
for kind in webdav rclone_sftp sshd; do
  mkdir -p "$work/$kind"
  if "remote_$kind" "$kind" "$work/$kind"; then
    if [ "$kind" = sshd ]; then roots+=" rclone:sshd:$work/sshd=$work/sshd"; else roots+=" rclone:$kind:=$work/$kind"; fi
  else
    echo "skipped $kind: $remote_why"
  fi
done
[ -n "$roots" ] || { echo "SKIP: no server started"; exit 77; }
QLMR_TEST_REMOTES=$roots "$tests" --gtest_filter='Remote_Delete.*'
