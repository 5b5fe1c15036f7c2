#!/usr/bin/env bash
# quillmere-cli backing up onto, and from, an sshfs mount whose connection dies part-way: the
# run stops at the first error with one line, the failure is counted, the exit status is 2 and
# the dead mount is neither read again nor checked.
#   cli_sshfs_gone.sh PATH/TO/quillmere-cli PATH/TO/kill-at-open-preload.so
# The preload library kills sshfs when the run opens the file f100 and waits until the mount
# answers ENOTCONN, so the cut comes at the same point of every run. Root only: skips (77)
# where it cannot mount.
set -u
cli=$1 cut=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/sshfs_fixture.sh"
work=$(mktemp -d /tmp/qlmr-e2e-sshfs-XXXXXX)
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME"
trap 'sshfs_unmount; rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

# A few thousand tiny files in four folders.
make_tree() {
  local d f
  for d in 0 1 2 3; do
    mkdir -p "$1/d$d"
    for f in $(seq 0 749); do printf x > "$1/d$d/f$f"; done
  done
}

for side in destination source; do
  w=$work/$side
  mkdir -p "$w/remote/root" "$w/mnt" "$w/local"
  if [ $side = destination ]; then make_tree "$w/local"; else make_tree "$w/remote/root"; fi
  if ! sshfs_mount "$w/remote" "$w/mnt"; then
    echo "SKIP: $sshfs_why"
    exit 77
  fi
  if [ $side = destination ]; then src=$w/local dst=$w/mnt/root; else src=$w/mnt/root dst=$w/local; fi
  out=$w/out.txt
  LD_PRELOAD=$cut QLMR_KILL_AT_OPEN=f100 QLMR_KILL_PID=$sshfs_pid QLMR_KILL_WAIT=$w/mnt/root \
    "$cli" backup "$src" "$dst" > "$out" 2>&1
  rc=$?
  check "$side: the exit status is 2 (got $rc)" '[ $rc -eq 2 ]'
  if [ $side = destination ]; then what=コピー先; else what=コピー元; fi
  stops=$(grep -c "バックアップを中止します" "$out")
  check "$side: one line stops the run (got $stops)" '[ "$stops" -eq 1 ]'
  check "$side: it names the $side" 'grep -q "エラー: ${what}のフォルダ \[$w/mnt/root\] がなくなりました。バックアップを中止します" "$out"'
  # The copies under way at the cut fail, each counted: no more than one a copying thread (one
  # a core the run may use, at least 2, at most 16) and the walk's own look at the source.
  errors=$(grep -c " : Error$" "$out")
  failed=$(sed -n 's/.*失敗 \([0-9,]*\) 件.*/\1/p' "$out" | tr -d ,)
  most=$(nproc); [ "$most" -lt 2 ] && most=2; [ "$most" -gt 16 ] && most=16; most=$((most + 1))
  check "$side: the failures are counted ($failed) as the lines say ($errors)" '[ "${failed:-0}" -eq "$errors" ]'
  check "$side: at least one, at most $most failures ($errors)" '[ "$errors" -ge 1 ] && [ "$errors" -le "$most" ]'
  check "$side: no check follows" '! grep -q "Diff-Check Start" "$out"'
  # (A folder the walk was entering at the cut may fail with its own line; the mount's root
  # is read only by a reading again after the run.)
  check "$side: the dead mount is not read again" '! grep -Eq "Folder-Reading : \[$w/mnt/root/?\]" "$out"'
  check "$side: the run ends" 'grep -q "\*\*\* Backup End" "$out"'
  [ $fail -eq 0 ] || cat "$out" | grep -v "===>\|<SRC>\| : Ok" | head -40
  sshfs_unmount
done
exit $fail
