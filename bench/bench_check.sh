#!/usr/bin/env bash
# The difference check of identical trees, walked on disk, against rsync -a -n, the limit
# walker (getdents64 + statx, one thread per usable core: the floor for a walk) and a plain
# walker (readdir + fstatat) with 1 and 8 threads on the same two trees. Under taskset the
# check and the limit walker both size their threads from the affinity mask.
#   bench/bench_check.sh [FILES] [FOLDERS] [RUNS]     (default 100000 files, 5000 folders, 7 runs)
# QLMR_CLI_OLD=path adds another quillmere-cli to compare with; QLMR_BENCH_DIR=folder puts the
# trees there (default /tmp); QLMR_BENCH_EXCLUDES=1 adds the check with 10 exclude patterns
# that match nothing in the trees (the matching's own cost). Prints the medians of interleaved runs (warm cache) and the
# ratios. On a disk the kernel calls rotational the check walks with one thread.
set -eu
files=${1:-100000}
folders=${2:-5000}
runs=${3:-7}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
gen=$top/build/gen_tree
walker=$top/build/plain_walker
limit=$top/build/limit_walker
for x in "$cli" "$gen" "$walker" "$limit"; do
  [ -x "$x" ] || { echo "build first: make build ($x is missing)" >&2; exit 2; }
done
command -v rsync >/dev/null || { echo "rsync is needed: apt-get install -y rsync" >&2; exit 2; }

work=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gen" "$work/src" "$files" "$folders" >/dev/null
cp -a "$work/src" "$work/same"

# The tree's top level is listed, everything below it is walked on disk.
names=(check rsync limit walk1 walk8)
declare -A cmd=(
  [check]="$cli check $work/src $work/same"
  [rsync]="rsync -a -n $work/src/ $work/same/"
  [limit]="$limit 0 $work/src $work/same"
  [walk1]="$walker 1 $work/src $work/same"
  [walk8]="$walker 8 $work/src $work/same"
)
if [ -n "${QLMR_CLI_OLD:-}" ]; then
  names+=(old)
  cmd[old]="$QLMR_CLI_OLD check $work/src $work/same"
fi
if [ -n "${QLMR_BENCH_EXCLUDES:-}" ]; then
  names+=(excl10)
  ex=""
  for p in '*.tmp' '*.bak' 'node_modules/' '/build' 'docs/*.pdf' '**/cache/*.bin' '.git/' '*~' '[Tt]humbs.db' '!keep.tmp'; do
    ex+=" --exclude $p"
  done
  set -f  # the patterns reach the program as written
  cmd[excl10]="$cli$ex check $work/src $work/same"
fi
declare -A times
for n in "${names[@]}"; do ${cmd[$n]} >/dev/null 2>&1 || true; done  # warm the cache
for _ in $(seq "$runs"); do
  for n in "${names[@]}"; do
    s=$(date +%s%N); ${cmd[$n]} >/dev/null 2>&1 || true; e=$(date +%s%N)
    times[$n]+="$(( (e - s) / 1000 )) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
declare -A med
for n in "${names[@]}"; do med[$n]=$(echo "${times[$n]}" | median); done
dev=$(stat -c '%Hd:%Ld' "$work")
rot=$(cat "/sys/dev/block/$dev/queue/rotational" 2>/dev/null || cat "/sys/dev/block/$dev/../queue/rotational" 2>/dev/null || echo 0)
echo "== check of identical trees: $files files in $folders folders, $(nproc) cores, medians of $runs =="
echo "trees on $(df --output=source "$work" | tail -n 1) ($dev, rotational $rot)"
for n in "${names[@]}"; do printf "%-8s %8.3f s\n" "$n" "$(awk "BEGIN{print ${med[$n]} / 1e6}")"; done
ratio() { awk "BEGIN{printf \"%.2f\", ${med[$1]} / ${med[$2]}}"; }
printf "check / rsync -a -n      %s   (goal <= 0.10)\n" "$(ratio check rsync)"
printf "check / limit walker     %s   (goal <= 1.30; %s usable cores)\n" "$(ratio check limit)" "$(nproc)"
printf "plain walker 1 / check   %s\n" "$(ratio walk1 check)"
printf "plain walker 8 / check   %s\n" "$(ratio walk8 check)"
[ -n "${QLMR_CLI_OLD:-}" ] && printf "check / old check        %s\n" "$(ratio check old)"
[ -n "${QLMR_BENCH_EXCLUDES:-}" ] && printf "10 patterns / check      %s   (goal <= 1.10)\n" "$(ratio excl10 check)"
exit 0
