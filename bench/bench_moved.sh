#!/usr/bin/env bash
# A renamed source folder backed up again, beside a full copy of it, on btrfs and xfs loop
# images (root only): with the catalogue, the files at their new names are made from the
# copies already at the destination by reflinks, so the run writes no data blocks.
#   bench/bench_moved.sh [FILES] [KIB]     (default 1000 files of 512 KiB)
# QLMR_BENCH_RUNS (default 5) interleaved runs, medians printed; QLMR_BENCH_FS (default
# "btrfs xfs"). The source lies under QLMR_BENCH_DIR or TMPDIR (default /tmp), the images
# too (sparse, 2 GiB each). Needs a built tree (make build).
set -eu
files=${1:-1000}
kib=${2:-512}
runs=${QLMR_BENCH_RUNS:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
[ -x "$cli" ] || { echo "build first: make build ($cli is missing)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (loop images)" >&2; exit 2; }
work=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-moved-XXXXXX")
mnt=$work/mnt
loop=
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/src/A" "$mnt"
for i in $(seq "$files"); do head -c $((kib * 1024)) /dev/urandom >"$work/src/A/f$i"; done
echo "$files files of $kib KiB; source on $(df --output=fstype "$work" | tail -n 1); medians of $runs interleaved runs"

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}

for fs in ${QLMR_BENCH_FS:-btrfs xfs}; do
  command -v "mkfs.$fs" >/dev/null || { echo "$fs: mkfs.$fs is missing, skipped"; continue; }
  truncate -s 2G "$work/$fs.img"
  "mkfs.$fs" -q -f "$work/$fs.img" >/dev/null
  loop=$(losetup -f --show "$work/$fs.img")
  mount "$loop" "$mnt" || { echo "$fs: the kernel refused the mount, skipped"; losetup -d "$loop"; loop=; continue; }
  mkdir "$mnt/dst"
  name=A
  "$cli" backup "$work/src" "$mnt/dst" >/dev/null
  moved=() full=()
  for r in $(seq "$runs"); do
    # The folder renamed again; the copy the last run made at its old name removed.
    old=$name name=R$r
    mv "$work/src/$old" "$work/src/$name"
    [ "$old" = A ] || rm -rf "$mnt/dst/$old"
    sync
    moved+=("$(time_us "$cli" backup "$work/src" "$mnt/dst")")
    rm -rf "$mnt/full"; mkdir "$mnt/full"; sync
    full+=("$(time_us "$cli" backup "$work/src" "$mnt/full")")
  done
  m=$(echo "${moved[@]}" | median) f=$(echo "${full[@]}" | median)
  printf '%-6s renamed folder (reflinks)  %7.3f s   full copy %7.3f s   ratio %.2f\n' "$fs" \
    "$(echo "$m / 1000000" | bc -l)" "$(echo "$f / 1000000" | bc -l)" "$(echo "$m / $f" | bc -l)"
  mv "$work/src/$name" "$work/src/A"
  umount "$mnt"
  losetup -d "$loop"; loop=
  rm -f "$work/$fs.img"
done
