#!/usr/bin/env bash
# Peak memory of quillmere-cli (maximum resident set from /usr/bin/time -v, median of RUNS)
# beside rsync on the same trees, for three rows:
#   full backup of FILES files in FOLDERS folders (into an empty destination),
#   check of one folder of CHECK entries against an identical copy,
#   backup of one folder of WIDE entries (into an empty destination).
#   bench/bench_memory.sh [RUNS] [FILES] [FOLDERS] [CHECK] [WIDE]
#       (defaults 5 100000 5000 200000 500000; goals 20 MB, 40 MB, 150 MB)
# Needs a built tree (make build, with gen_tree) and rsync; the trees go under $TMPDIR
# (default /tmp): about 0.5 GB for the full backup, a million empty files for the rest.
# QLMR_CLI=path measures another build of quillmere-cli with the same trees.
set -eu
runs=${1:-5}
files=${2:-100000}
folders=${3:-5000}
check=${4:-200000}
wide=${5:-500000}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=${QLMR_CLI:-$top/build/quillmere-cli}  # QLMR_CLI: another build to measure
gen=$top/build/gen_tree
for x in "$cli" "$gen"; do [ -x "$x" ] || { echo "build first: make build ($x)" >&2; exit 2; }; done
command -v rsync >/dev/null || { echo "rsync is needed: apt-get install -y rsync" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is needed: apt-get install -y time" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qlmr-bench-mem-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/check/src" "$work/wide/src"
"$gen" "$work/tree" "$files" "$folders" >/dev/null
(cd "$work/check/src" && seq -f 'file_%07g.dat' 0 $((check - 1)) | xargs touch)
cp -a "$work/check/src" "$work/check/same"
(cd "$work/wide/src" && seq -f 'file_%07g.dat' 0 $((wide - 1)) | xargs touch)

# Peak resident set in KiB of one run of "$@".
peak() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

row() {  # name goal_mb ours... -- peer...
  local name=$1 goal=$2; shift 2
  local ours=() peer=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  local qs="" rs=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/dst"; mkdir "$work/dst"
    qs="$qs $(peak "${ours[@]}")"
    rm -rf "$work/dst"; mkdir "$work/dst"
    rs="$rs $(peak "${peer[@]}")"
  done
  local q r
  q=$(echo $qs | tr ' ' '\n' | median)
  r=$(echo $rs | tr ' ' '\n' | median)
  printf "%-34s quillmere-cli %7.1f MB   %-14s %7.1f MB   (goal <= %s MB)\n" "$name" \
    "$(awk "BEGIN{print $q / 1024}")" "${peer[0]##*/} ${peer[1]}" "$(awk "BEGIN{print $r / 1024}")" "$goal"
}

echo "== peak memory, median of $runs interleaved runs =="
row "full backup $files files" 20 "$cli" backup "$work/tree" "$work/dst" -- rsync -a "$work/tree/" "$work/dst/"
row "check of a $check-entry folder" 40 "$cli" check "$work/check/src" "$work/check/same" -- \
  rsync -a -n "$work/check/src/" "$work/check/same/"
row "backup of a $wide-entry folder" 150 "$cli" backup "$work/wide/src" "$work/dst" -- rsync -a "$work/wide/src/" "$work/dst/"
