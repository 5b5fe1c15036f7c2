#!/usr/bin/env bash
# Difference check and backup of quillmere-cli against rsync and cp on the same trees.
#   bench/bench_ops.sh [FILES] [FOLDERS]      (default 100000 files in 5000 folders)
# Needs a built tree (make build) and rsync. Prints wall times (best of three, warm cache),
# the ratios and the peak memory of each command.
set -eu
files=${1:-100000}
folders=${2:-5000}
top=$(cd "$(dirname "$0")/.." && pwd)
cli=$top/build/quillmere-cli
gen=$top/build/gen_tree
[ -x "$cli" ] && [ -x "$gen" ] || { echo "build first: make build" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is needed: apt-get install -y rsync" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qlmr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gen" "$work/src" "$files" "$folders"
cp -a "$work/src" "$work/same"

# best of three wall-clock seconds of a command; peak memory in KiB of the last run
best() {
  local best_t="" t
  for _ in 1 2 3; do
    "$@" >/dev/null 2>&1 || true
  done
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
    t=$(awk "BEGIN{print $e - $s}")
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
  done
  echo "$best_t"
}
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

echo "== difference check on identical trees =="
q=$(best "$cli" check "$work/src" "$work/same")
r=$(best rsync -a -n "$work/src/" "$work/same/")
printf "quillmere-cli check  %6.3f s   peak %s KiB\n" "$q" "$(peak "$cli" check "$work/src" "$work/same")"
printf "rsync -a -n          %6.3f s   peak %s KiB\n" "$r" "$(peak rsync -a -n "$work/src/" "$work/same/")"
printf "ratio check/rsync    %6.2f   (goal <= 0.80)\n" "$(awk "BEGIN{print $q / $r}")"

echo "== backup into an empty destination =="
run_fresh() { rm -rf "$work/dst"; mkdir "$work/dst"; "$@"; }
bq() { run_fresh "$cli" backup "$work/src" "$work/dst"; }
bc_() { rm -rf "$work/dst"; cp -a "$work/src" "$work/dst"; }
br() { run_fresh rsync -a "$work/src/" "$work/dst/"; }
# The backup flushes its destination before it ends; cp does not, so also with a flush after it.
bs() { bc_; sync -f "$work/dst"; }
tq=$(best bq); tc=$(best bc_); tr=$(best br); tcs=$(best bs)
rm -rf "$work/dst"; mkdir "$work/dst"
printf "quillmere-cli backup %6.3f s   peak %s KiB (backup, reload and check)\n" "$tq" "$(peak "$cli" backup "$work/src" "$work/dst")"
printf "cp -a                %6.3f s\n" "$tc"
printf "cp -a, sync -f       %6.3f s\n" "$tcs"
printf "rsync -a             %6.3f s\n" "$tr"
printf "ratio backup/cp      %6.2f   (goal <= 0.80)\n" "$(awk "BEGIN{print $tq / $tc}")"
printf "ratio backup/cp+sync %6.2f\n" "$(awk "BEGIN{print $tq / $tcs}")"
printf "ratio backup/rsync   %6.2f\n" "$(awk "BEGIN{print $tq / $tr}")"

echo "== one 1 GiB file into an empty destination =="
# Random bytes, so that no file system can keep holes or compress them.
mkdir "$work/one"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/one/big"
oq() { run_fresh "$cli" backup "$work/one" "$work/dst"; }
oc() { rm -rf "$work/dst"; cp -a "$work/one" "$work/dst"; }
# The backup flushes its destination before it ends; cp does not, so also with a flush after it.
os() { oc; sync -f "$work/dst"; }
tq=$(best oq); tc=$(best oc); ts=$(best os)
printf "quillmere-cli backup %6.3f s\n" "$tq"
printf "cp -a                %6.3f s\n" "$tc"
printf "cp -a, sync -f       %6.3f s\n" "$ts"
printf "ratio backup/cp      %6.2f   (goal <= 1.15)\n" "$(awk "BEGIN{print $tq / $tc}")"
printf "ratio backup/cp+sync %6.2f\n" "$(awk "BEGIN{print $tq / $ts}")"
rm -rf "$work/one" "$work/dst"
