#!/usr/bin/env bash
# The catalogue's cost where it is largest: the everyday backup (1 % of the files changed,
# 500 new) into a destination that a backup made, so that its catalogue knows every file and
# the run looks at each of them for files gone. Beside it: the same run of another
# quillmere-cli (QLMR_CLI_OLD, e.g. one built before the catalogue), on its own copy.
#   QLMR_CLI_OLD=path bench/bench_catalog.sh [FILES] [FOLDERS]   (default 100000 in 5000)
# QLMR_BENCH_RUNS (default 5) interleaved runs, medians; trees under QLMR_BENCH_DIR or TMPDIR.
set -eu
files=${1:-100000}
folders=${2:-5000}
runs=${QLMR_BENCH_RUNS:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
gen=$top/build/gen_tree
old=${QLMR_CLI_OLD:-}
[ -x "$cli" ] && [ -x "$gen" ] || { echo "build first: make build" >&2; exit 2; }
[ -x "$old" ] || { echo "QLMR_CLI_OLD must name another quillmere-cli" >&2; exit 2; }
work=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-catalog-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gen" "$work/src" "$files" "$folders" >/dev/null
mkdir "$work/ours" "$work/theirs"
"$cli" backup "$work/src" "$work/ours" >/dev/null 2>&1 || true
"$old" backup "$work/src" "$work/theirs" >/dev/null 2>&1 || true
(cd "$work/src" && find . -type f | sort | awk 'NR % 100 == 0') >"$work/changed.lst"
(cd "$work/src" && find . -mindepth 1 -type d | sort | awk 'NR % 10 == 1' | head -n 100) >"$work/newdirs.lst"
: >"$work/new.lst"
while read -r d; do
  for i in 1 2 3 4 5; do
    echo "$d/new_$i.txt" >>"$work/new.lst"
    head -c 1000 /dev/urandom >"$work/src/$d/new_$i.txt"
  done
done <"$work/newdirs.lst"
echo "$files files; the catalogue knows $(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from files').fetchone()[0])" "$work/ours/.qlmr/catalog.sqlite" 2>/dev/null || echo '?') of them; medians of $runs interleaved runs"

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
prep() {
  (cd "$work/src" && xargs touch <"$work/changed.lst")
  (cd "$work/$1" && xargs rm -f <"$work/new.lst")
}
q=() o=()
for r in $(seq 0 "$runs"); do
  prep ours; t=$(time_us "$cli" backup "$work/src" "$work/ours")
  [ "$r" -gt 0 ] && q+=("$t")
  prep theirs; t=$(time_us "$old" backup "$work/src" "$work/theirs")
  [ "$r" -gt 0 ] && o+=("$t")
done
mq=$(echo "${q[@]}" | median) mo=$(echo "${o[@]}" | median)
printf 'everyday backup, full catalogue   ours %7.3f s   other %7.3f s   ours/other %.2f\n' \
  "$(echo "$mq / 1000000" | bc -l)" "$(echo "$mo / 1000000" | bc -l)" "$(echo "$mq / $mo" | bc -l)"
