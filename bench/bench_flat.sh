#!/usr/bin/env bash
# A root folder of many files on both sides (listed into the tree, paired, sorted, checked):
# quillmere-cli check against rsync -a -n on the same identical pair, in one run.
#   bench/bench_flat.sh [FILES] [RUNS]      (default 200000 files, 5 interleaved runs)
# Needs a built tree (make build) and rsync; the trees go under $TMPDIR (default /tmp). Prints the median wall times (warm cache), their
# ratio and the peak memory of our check.
set -eu
files=${1:-200000}
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
[ -x "$cli" ] || { echo "build first: make build" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is needed: apt-get install -y rsync" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qlmr-bench-flat-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
(cd "$work/src" && seq -f 'file_%07g.dat' 0 $((files - 1)) | xargs touch)
cp -a "$work/src" "$work/same"

secs() {
  local s e
  s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
  awk "BEGIN{print $e - $s}"
}
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

q_check() { "$cli" check "$work/src" "$work/same"; }
r_check() { rsync -a -n "$work/src/" "$work/same/"; }
q_check >/dev/null 2>&1 || true; r_check >/dev/null 2>&1 || true  # warm the cache
qs=""; rs=""
for _ in $(seq "$runs"); do
  qs="$qs $(secs q_check)"
  rs="$rs $(secs r_check)"
done
q=$(echo $qs | tr ' ' '\n' | median)
r=$(echo $rs | tr ' ' '\n' | median)
peak=$(/usr/bin/time -f %M "$cli" check "$work/src" "$work/same" 2>&1 >/dev/null | tail -n 1)

echo "== a root folder of $files files on both sides vs rsync -a -n (median of $runs interleaved runs) =="
printf "quillmere-cli check  %6.3f s   peak %s KiB\n" "$q" "$peak"
printf "rsync -a -n          %6.3f s\n" "$r"
printf "ratio check/rsync    %6.2f   (goal <= 1.00)\n" "$(awk "BEGIN{print $q / $r}")"
