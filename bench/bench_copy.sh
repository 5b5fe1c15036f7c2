#!/usr/bin/env bash
# The copy rows, each beside its peers in one run, on one kind of file system:
#   - full backup of a tree (100,000 files in 5,000 folders) into an empty destination vs
#     cp -a (on ext4 cp -a + sync -f) and the limit copier (8 threads; with syncfs on ext4);
#     again confined to two cores (taskset -c 0,1);
#   - one 1 GiB file into an empty destination vs cp (on ext4 cp + sync -f).
#   bench/bench_copy.sh tmpfs|ext4|here [FILES] [FOLDERS]
# tmpfs: a tmpfs mounted for the run; ext4: the bench folder where it is ext4, else a loop
# image (sparse file) mounted for the run (both need root and are unmounted at the end);
# here: the bench folder as it is. QLMR_BENCH_RUNS (default 5) interleaved runs, medians
# printed; QLMR_BENCH_ONLY=full,two,big picks rows; QLMR_CLI_OLD=path adds another
# quillmere-cli beside ours. Trees go under QLMR_BENCH_DIR or TMPDIR (default /tmp).
set -eu
kind=${1:-here}
files=${2:-100000}
folders=${3:-5000}
runs=${QLMR_BENCH_RUNS:-5}
only=${QLMR_BENCH_ONLY:-full,two,big}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
gen=$top/build/gen_tree
limit=$top/build/limit_copier
old=${QLMR_CLI_OLD:-}
for x in "$cli" "$gen" "$limit"; do
  [ -x "$x" ] || { echo "build first: make build ($x is missing)" >&2; exit 2; }
done
want() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

base=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-copy-XXXXXX")
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted" || umount -l "$mounted"; fi
  rm -rf "$base"
}
trap cleanup EXIT
work=$base
case $kind in
tmpfs)
  mkdir "$base/mnt"
  mount -t tmpfs -o size=6g qlmr-bench "$base/mnt"
  mounted=$base/mnt
  work=$base/mnt ;;
ext4)
  if [ "$(df --output=fstype "$base" | tail -n 1)" != ext4 ]; then
    truncate -s 8G "$base/ext4.img"
    mkfs.ext4 -q -F "$base/ext4.img"
    mkdir "$base/mnt"
    mount -o loop "$base/ext4.img" "$base/mnt"
    mounted=$base/mnt
    work=$base/mnt
  fi ;;
here) ;;
*) echo "usage: bench_copy.sh tmpfs|ext4|here [FILES] [FOLDERS]" >&2; exit 2 ;;
esac
fstype=$(df --output=fstype "$work" | tail -n 1)
flush=; [ "$fstype" = tmpfs ] || flush=1
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); trees under $work ($fstype); medians of $runs interleaved runs"

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
declare -A med
interleave() {
  local row n p r
  local -A acc=()
  for row in "$@"; do
    IFS=: read -r n p r <<<"$row"
    $p >/dev/null 2>&1 || true; $r >/dev/null 2>&1 || true
  done
  for _ in $(seq "$runs"); do
    for row in "$@"; do
      IFS=: read -r n p r <<<"$row"
      $p >/dev/null 2>&1 || true
      acc[$n]+="$(time_us $r) "
    done
  done
  for row in "$@"; do
    IFS=: read -r n p r <<<"$row"
    med[$n]=$(echo "${acc[$n]}" | median)
  done
}
secs() { awk "BEGIN{printf \"%8.3f s\", ${med[$1]} / 1e6}"; }
ratio() { awk "BEGIN{printf \"%.2f\", ${med[$1]} / ${med[$2]}}"; }
row() {
  printf "%-36s ours %s   peer %s   ratio %s" "$1" "$(secs "$2")" "$(secs "$3")" "$(ratio "$2" "$3")"
  [ -n "${4:-}" ] && printf "   (goal <= %s)" "$4"
  echo
}
old_row() { [ -n "$old" ] && printf "%-36s old  %s   ours/old %s\n" "$1" "$(secs "$2")" "$(ratio "$3" "$2")"; return 0; }
fresh() { rm -rf "$work/dst"; mkdir "$work/dst"; }
gone() { rm -rf "$work/dst"; }

# The peers flush as the backup does before it ends, where a flush is more than a no-op.
peer_sync() { [ -z "$flush" ] || sync -f "$work"; }
full_rows() {  # $1: a prefix for every command ("" or "taskset -c 0,1"), $2: the label
  local pre=$1 label=$2
  u_q() { $pre "$cli" backup "$work/src" "$work/dst"; }
  u_o() { $pre "$old" backup "$work/src" "$work/dst"; }
  u_c() { $pre cp -a "$work/src" "$work/dst"; peer_sync; }
  u_l() { $pre "$limit" 8 "$work/src" "$work/dst" ${flush:+sync}; }
  local specs=(q:fresh:u_q c:gone:u_c l:gone:u_l)
  [ -n "$old" ] && specs+=(o:fresh:u_o)
  interleave "${specs[@]}"
  local peer="cp -a" goal=0.40
  [ -n "$flush" ] && peer="cp -a + sync -f" && goal=0.50
  [ -n "$pre" ] && goal=0.90
  row "full backup$label vs $peer" q c "$goal"
  row "  vs the limit copier" q l
  old_row "  full backup" o q
}

"$gen" "$work/src" "$files" "$folders" >/dev/null
if want full; then
  echo "== full backup of $files files in $folders folders into an empty destination =="
  full_rows "" ""
fi
if want two; then
  echo "== the same on two cores (taskset -c 0,1) =="
  full_rows "taskset -c 0,1" ", 2 cores,"
fi
rm -rf "$work/src" "$work/dst"

if want big; then
  echo "== one 1 GiB file into an empty destination =="
  mkdir "$work/one"
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/one/big"
  b_q() { "$cli" backup "$work/one" "$work/dst"; }
  b_o() { "$old" backup "$work/one" "$work/dst"; }
  b_c() { cp -a "$work/one/big" "$work/dst/big"; peer_sync; }
  specs=(q:fresh:b_q c:fresh:b_c)
  [ -n "$old" ] && specs+=(o:fresh:b_o)
  interleave "${specs[@]}"
  peer="cp"; [ -n "$flush" ] && peer="cp + sync -f"
  row "1 GiB file vs $peer" q c 1.00
  old_row "  1 GiB file" o q
  rm -rf "$work/one" "$work/dst"
fi
exit 0
