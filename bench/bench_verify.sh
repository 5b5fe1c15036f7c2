#!/usr/bin/env bash
# quillmere-cli verify against cat of the same files (warm cache), every row in one run:
#   - the 100k-file tree (100,000 files in 5,000 folders) verified by its catalogue vs
#     `find -type f -print0 | xargs -0 cat >/dev/null` of the destination's files;
#   - one 1 GiB file verified by its catalogue vs cat of it;
#   - the same tree with --against-source (both sides read) vs cat of both trees.
#   bench/bench_verify.sh [FILES] [FOLDERS]     (default 100000 files in 5000 folders)
# Goal: verify reads at >= 0.9x the speed of cat, i.e. a time ratio ours/peer <= 1.11.
# QLMR_BENCH_RUNS (default 5) interleaved runs, medians printed. QLMR_BENCH_ONLY=tree,big,source
# picks rows. Trees go under QLMR_BENCH_DIR or TMPDIR (default /tmp).
set -eu
files=${1:-100000}
folders=${2:-5000}
runs=${QLMR_BENCH_RUNS:-5}
only=${QLMR_BENCH_ONLY:-tree,big,source}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
gen=$top/build/gen_tree
for x in "$cli" "$gen"; do
  [ -x "$x" ] || { echo "build first: make build ($x is missing)" >&2; exit 2; }
done
want() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
work=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-bench-verify-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
echo "$(nproc) cores; trees under $work ($(df --output=source "$work" | tail -n 1)); medians of $runs interleaved runs"

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
declare -A med
# interleave NAME:RUN ...: a warm-up of each, then RUNS rounds of all of them in turn.
interleave() {
  local row n r
  local -A acc=()
  for row in "$@"; do IFS=: read -r n r <<<"$row"; $r >/dev/null 2>&1 || true; done
  for _ in $(seq "$runs"); do
    for row in "$@"; do
      IFS=: read -r n r <<<"$row"
      acc[$n]+="$(time_us $r) "
    done
  done
  for row in "$@"; do IFS=: read -r n r <<<"$row"; med[$n]=$(echo "${acc[$n]}" | median); done
}
secs() { awk "BEGIN{printf \"%8.3f s\", ${med[$1]} / 1e6}"; }
ratio() { awk "BEGIN{printf \"%.2f\", ${med[$1]} / ${med[$2]}}"; }
row() {
  printf "%-34s ours %s   cat %s   ratio %s   (goal <= 1.11)\n" "$1" "$(secs "$2")" "$(secs "$3")" "$(ratio "$2" "$3")"
}
cat_tree() { find "$@" -type f -not -path '*/.qlmr/*' -print0 | xargs -0 -n 2000 -P 1 cat >/dev/null; }

if want tree || want source; then
  "$gen" "$work/src" "$files" "$folders" >/dev/null
  mkdir -p "$work/dst"
  "$cli" -q --no-progress backup "$work/src" "$work/dst" >/dev/null 2>&1 || true
  "$cli" -q --no-progress verify --record "$work/src" "$work/dst" >/dev/null 2>&1 || true
  echo "tree: $(find "$work/dst" -type f -not -path '*/.qlmr/*' | wc -l) files, $(du -sh --exclude=.qlmr "$work/dst" | cut -f1)"
fi
if want tree; then
  v_q() { "$cli" -q --no-progress verify "$work/src" "$work/dst"; }
  v_c() { cat_tree "$work/dst"; }
  interleave q:v_q c:v_c
  row "verify 100k tree vs cat" q c
fi
if want source; then
  s_q() { "$cli" -q --no-progress verify --against-source "$work/src" "$work/dst"; }
  s_c() { cat_tree "$work/src" "$work/dst"; }
  interleave q:s_q c:s_c
  row "verify --against-source vs cat x2" q c
fi
if want big; then
  mkdir -p "$work/bsrc" "$work/bdst"
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/bsrc/big"
  "$cli" -q --no-progress backup "$work/bsrc" "$work/bdst" >/dev/null 2>&1 || true
  "$cli" -q --no-progress verify --record "$work/bsrc" "$work/bdst" >/dev/null 2>&1 || true
  b_q() { "$cli" -q --no-progress verify "$work/bsrc" "$work/bdst"; }
  b_c() { cat "$work/bdst/big"; }
  interleave q:b_q c:b_c
  row "verify 1 GiB file vs cat" q c
fi
