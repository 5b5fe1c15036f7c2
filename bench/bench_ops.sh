#!/usr/bin/env bash
# quillmere-cli against rsync, cp and a plain walker on the same trees, every row in one run:
#   - check of identical trees (100,000 files in 5,000 folders) vs rsync -a -n, vs the limit
#     walker (getdents64 + statx, one thread per usable core), and the plain walker (readdir +
#     fstatat) with 1 and 8 threads on the same two trees;
#   - the same on 1,000,000 files in 50,000 folders (only with QLMR_BENCH_1M=1: about 2 million
#     inodes and 8 GB, and a few minutes to make);
#   - everyday backup: 1 % of the files changed (touched with a new time before each run), 500
#     new (removed from the destination before each run), vs rsync -a doing the same copies;
#     with the check after it (taking what the walk saw), with a full reload and check of both
#     trees instead (QLMR_BENCH_FULL_FINAL_CHECK=1), and without (QLMR_BENCH_NO_FINAL_CHECK=1);
#   - a root folder of 200,000 files on both sides vs rsync -a -n;
#   - one 1 GiB file into an empty destination vs cp (and cp + sync -f);
#   - full backup of the 100k tree into an empty destination vs cp -a (and cp -a + sync -f).
#   bench/bench_ops.sh [FILES] [FOLDERS]       (default 100000 files in 5000 folders)
# QLMR_BENCH_RUNS (default 5) interleaved runs, medians printed (warm cache); each run's
# preparation is not timed. QLMR_BENCH_ONLY=check,1m,everyday,flat,big,full picks rows.
# QLMR_CLI_OLD=path adds another quillmere-cli beside ours in every row. Trees go under
# QLMR_BENCH_DIR or TMPDIR (default /tmp). Needs a built tree (make build) and rsync.
set -eu
files=${1:-100000}
folders=${2:-5000}
runs=${QLMR_BENCH_RUNS:-5}
only=${QLMR_BENCH_ONLY:-check,1m,everyday,flat,big,full}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
gen=$top/build/gen_tree
walker=$top/build/plain_walker
limit=$top/build/limit_walker
old=${QLMR_CLI_OLD:-}
for x in "$cli" "$gen" "$walker" "$limit"; do
  [ -x "$x" ] || { echo "build first: make build ($x is missing)" >&2; exit 2; }
done
command -v rsync >/dev/null || { echo "rsync is needed: apt-get install -y rsync" >&2; exit 2; }
want() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

work=$(mktemp -d "${QLMR_BENCH_DIR:-${TMPDIR:-/tmp}}/qlmr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$(nproc) cores; trees under $work ($(df --output=source "$work" | tail -n 1)); medians of $runs interleaved runs"

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
# Microseconds of one call, its output dropped.
time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
# interleave NAME:PREP:RUN ...: a warm-up of each, then RUNS rounds of all of them in turn,
# each RUN timed after its untimed PREP; the medians go into med[NAME].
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
# row LABEL OURS PEER [GOAL]: both figures and their ratio on one line.
row() {
  printf "%-34s ours %s   peer %s   ratio %s" "$1" "$(secs "$2")" "$(secs "$3")" "$(ratio "$2" "$3")"
  [ -n "${4:-}" ] && printf "   (goal <= %s)" "$4"
  echo
}
old_row() { [ -n "$old" ] && printf "%-34s old  %s   ours/old %s\n" "$1" "$(secs "$2")" "$(ratio "$3" "$2")"; return 0; }
none() { :; }

# The check rows on one pair of identical trees.
check_rows() {
  local a=$1 b=$2 label=$3
  c_q() { "$cli" check "$a" "$b"; }
  c_o() { "$old" check "$a" "$b"; }
  c_r() { rsync -a -n "$a/" "$b/"; }
  c_w1() { "$walker" 1 "$a" "$b"; }
  c_w8() { "$walker" 8 "$a" "$b"; }
  c_l() { "$limit" 0 "$a" "$b"; }
  local specs=(q:none:c_q r:none:c_r l:none:c_l w1:none:c_w1 w8:none:c_w8)
  [ -n "$old" ] && specs+=(o:none:c_o)
  interleave "${specs[@]}"
  row "check, $label vs rsync -a -n" q r 0.10
  row "  vs the limit walker ($(nproc) cores)" q l 1.30
  printf "%-34s 1 thread %s   8 threads %s   walker/ours %s / %s\n" "  plain walker" "$(secs w1)" "$(secs w8)" \
    "$(ratio w1 q)" "$(ratio w8 q)"
  old_row "  check" o q
}

"$gen" "$work/src" "$files" "$folders" >/dev/null
cp -a "$work/src" "$work/same"

if want check; then
  echo "== check of identical trees: $files files in $folders folders =="
  check_rows "$work/src" "$work/same" "${files} files"
fi

if want 1m; then
  if [ "${QLMR_BENCH_1M:-0}" = 1 ]; then
    echo "== check of identical trees: 1000000 files in 50000 folders =="
    "$gen" "$work/msrc" 1000000 50000 >/dev/null
    cp -a "$work/msrc" "$work/msame"
    check_rows "$work/msrc" "$work/msame" "1M files"
    rm -rf "$work/msrc" "$work/msame"
  else
    echo "== 1,000,000 files: skipped (QLMR_BENCH_1M=1 runs it) =="
  fi
fi

if want everyday; then
  echo "== everyday backup: 1 % of $files files changed, 500 new =="
  # The destination is the old copy; the source gets 500 new files in 100 folders.
  cp -a "$work/same" "$work/every"
  (cd "$work/src" && find . -type f | sort | awk 'NR % 100 == 0') >"$work/changed.lst"
  (cd "$work/src" && find . -mindepth 1 -type d | sort | awk 'NR % 10 == 1' | head -n 100) >"$work/newdirs.lst"
  : >"$work/new.lst"
  while read -r d; do
    for i in 1 2 3 4 5; do
      echo "$d/new_$i.txt" >>"$work/new.lst"
      head -c 1000 /dev/urandom >"$work/src/$d/new_$i.txt"
    done
  done <"$work/newdirs.lst"
  # Before each run: the changed files newer than their copies, the new ones missing.
  e_prep() {
    (cd "$work/src" && xargs touch <"$work/changed.lst")
    (cd "$work/every" && xargs rm -f <"$work/new.lst")
  }
  e_q() { "$cli" backup "$work/src" "$work/every"; }
  e_o() { "$old" backup "$work/src" "$work/every"; }
  e_n() { QLMR_BENCH_NO_FINAL_CHECK=1 "$cli" backup "$work/src" "$work/every"; }
  e_f() { QLMR_BENCH_FULL_FINAL_CHECK=1 "$cli" backup "$work/src" "$work/every"; }
  e_r() { rsync -a "$work/src/" "$work/every/"; }
  e_rs() { e_r; sync -f "$work/every"; }
  specs=(q:e_prep:e_q f:e_prep:e_f n:e_prep:e_n r:e_prep:e_r rs:e_prep:e_rs)
  [ -n "$old" ] && specs+=(o:e_prep:e_o)
  interleave "${specs[@]}"
  row "everyday backup vs rsync -a" q r 0.45
  row "  with a full reload and check" f r
  row "  without reload and check" n r
  row "  vs rsync -a, sync -f" q rs
  old_row "  everyday backup" o q
  rm -rf "$work/every"
fi

if want flat; then
  echo "== a root folder of 200000 files on both sides =="
  mkdir "$work/flat"
  (cd "$work/flat" && seq -f 'file_%07g.dat' 0 199999 | xargs touch)
  cp -a "$work/flat" "$work/flat2"
  f_q() { "$cli" check "$work/flat" "$work/flat2"; }
  f_o() { "$old" check "$work/flat" "$work/flat2"; }
  f_r() { rsync -a -n "$work/flat/" "$work/flat2/"; }
  specs=(q:none:f_q r:none:f_r)
  [ -n "$old" ] && specs+=(o:none:f_o)
  interleave "${specs[@]}"
  row "flat 200k check vs rsync -a -n" q r 1.00
  old_row "  flat check" o q
  rm -rf "$work/flat" "$work/flat2"
fi

fresh() { rm -rf "$work/dst"; mkdir "$work/dst"; }
gone() { rm -rf "$work/dst"; }

if want big; then
  echo "== one 1 GiB file into an empty destination =="
  # Random bytes, so that no file system can keep holes or compress them.
  mkdir "$work/one"
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/one/big"
  b_q() { "$cli" backup "$work/one" "$work/dst"; }
  b_o() { "$old" backup "$work/one" "$work/dst"; }
  b_c() { cp -a "$work/one/big" "$work/dst/big"; }
  # The backup flushes its destination before it ends; cp does not.
  b_cs() { b_c; sync -f "$work/dst"; }
  specs=(q:fresh:b_q c:fresh:b_c cs:fresh:b_cs)
  [ -n "$old" ] && specs+=(o:fresh:b_o)
  interleave "${specs[@]}"
  row "1 GiB file vs cp" q c 1.15
  row "  vs cp, sync -f" q cs
  old_row "  1 GiB file" o q
  rm -rf "$work/one" "$work/dst"
fi

if want full; then
  echo "== full backup of the $files-file tree into an empty destination =="
  u_q() { "$cli" backup "$work/src" "$work/dst"; }
  u_o() { "$old" backup "$work/src" "$work/dst"; }
  u_c() { cp -a "$work/src" "$work/dst"; }
  u_cs() { u_c; sync -f "$work/dst"; }
  u_r() { rsync -a "$work/src/" "$work/dst/"; }
  specs=(q:fresh:u_q c:gone:u_c cs:gone:u_cs r:fresh:u_r)
  [ -n "$old" ] && specs+=(o:fresh:u_o)
  interleave "${specs[@]}"
  row "full backup vs cp -a" q c 0.80
  row "  vs cp -a, sync -f" q cs
  row "  vs rsync -a" q r
  old_row "  full backup" o q
  rm -rf "$work/dst"
fi
exit 0
