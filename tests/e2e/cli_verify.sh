#!/usr/bin/env bash
# What `quillmere-cli verify` finds and exits with, case by case (0 everything intact, 1
# something corrupt, missing or unreadable, 2 could not start), its --json lines, and
# `history` listing the runs newest first.
#   cli_verify.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-verify-XXXXXX)
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0

base() {
  rm -rf "$work/s" "$work/d"
  mkdir -p "$work/s/sub" "$work/d/sub"
  for f in top sub/a sub/b; do
    printf 'content of %s\n' "$f" > "$work/s/$f"; touch -d '2026-01-01 12:00' "$work/s/$f"
  done
  "$cli" -q backup "$work/s" "$work/d" > /dev/null 2>&1 || { echo "FAIL: the backup of the fixture"; fail=1; }
  # A baseline, whatever the backup recorded.
  "$cli" -q verify --record "$work/s" "$work/d" > /dev/null 2>&1
}
# One byte of the copy changed; size and time as they were.
corrupt() {
  local f=$work/d/$1
  touch -r "$f" "$work/stamp"
  printf 'X' | dd of="$f" bs=1 count=1 conv=notrunc 2>/dev/null
  touch -r "$work/stamp" "$f"
}
case_() { # NAME EXPECTED SETUP [OPTIONS...]
  local name=$1 want=$2 setup=$3; shift 3
  base
  ( cd "$work" && eval "$setup" )
  "$cli" --no-progress verify "$@" "$work/s" "$work/d" > "$work/out.txt" 2>&1
  local rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL: $name: exit $rc, expected $want"; sed 's/^/    /' "$work/out.txt"; fail=1
  else
    echo "ok: $name ($rc)"
  fi
}

case_ intact 0 ':'
case_ corrupt 1 'corrupt sub/a'
case_ changed-since-backup 0 'printf "new\n" > d/sub/a'
case_ missing 1 'rm d/sub/b'
case_ removed-from-both 0 'rm d/sub/b s/sub/b'
case_ not-recorded 0 'printf "x\n" > d/extra'
case_ no-catalogue 2 'rm -rf d/.qlmr'
case_ no-catalogue-against-source 1 'rm -rf d/.qlmr; corrupt top' --against-source
case_ against-source-intact 0 'rm -rf d/.qlmr' --against-source
case_ nice 1 'corrupt top' --nice

# The line names the file and why; the next backup puts the source's content back.
base
corrupt sub/a
"$cli" --no-progress verify "$work/s" "$work/d" > "$work/out.txt" 2>&1
grep -q '破損: <DST>\[sub/a\]' "$work/out.txt" || { echo "FAIL: no corrupt line for sub/a"; cat "$work/out.txt"; fail=1; }
"$cli" -q backup "$work/s" "$work/d" > /dev/null 2>&1
cmp -s "$work/s/sub/a" "$work/d/sub/a" || { echo "FAIL: the next backup did not repair sub/a"; fail=1; }
"$cli" -q verify "$work/s" "$work/d" > /dev/null 2>&1 || { echo "FAIL: a verify after the repair: exit $?"; fail=1; }

# Quiet: one line per file not intact, STATE PATH, and nothing else.
base
corrupt top
rm "$work/d/sub/b"
"$cli" -q verify "$work/s" "$work/d" > "$work/out.txt" 2> /dev/null
printf 'corrupt       top\nmissing       sub/b\n' | diff - "$work/out.txt" > /dev/null ||
  { echo "FAIL: quiet lines"; cat "$work/out.txt"; fail=1; }

# JSON: one object per file not intact, a summary with the counts.
base
corrupt top
rm "$work/d/sub/b"
"$cli" --json verify "$work/s" "$work/d" > "$work/out.json" 2> /dev/null
python3 - "$work/out.json" <<'PY' || fail=1
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
files = {o["path"]: o["state"] for o in lines if o["type"] == "verify"}
summary = [o for o in lines if o["type"] == "summary"]
ok = files == {"top": "corrupt", "sub/b": "missing"} and len(summary) == 1
s = summary[0] if summary else {}
ok = ok and s.get("command") == "verify" and s.get("exit") == 1 and s.get("corrupt") == 1 and s.get("missing") == 1 \
    and s.get("intact") == 1 and s.get("failed") == 2
print("ok: json" if ok else "FAIL: json: %r" % lines)
sys.exit(0 if ok else 1)
PY

# History: newest first, the verify runs with their failures and exit status.
"$cli" history "$work/d" > "$work/hist.txt" 2>&1 || { echo "FAIL: history exit $?"; fail=1; }
head -1 "$work/hist.txt" | grep -q 'verify .*failures 2, exit 1' || { echo "FAIL: history's newest run"; cat "$work/hist.txt"; fail=1; }
"$cli" --json history "$work/d" | python3 -c '
import json, sys
runs = [json.loads(l) for l in sys.stdin]
kinds = [r["kind"] for r in runs if r["type"] == "run"]
ok = kinds[0] == "verify" and runs[-1]["type"] == "summary" and runs[-1]["runs"] == len(kinds)
ok = ok and [r["id"] for r in runs[:-1]] == sorted([r["id"] for r in runs[:-1]], reverse=True)
print("ok: history json" if ok else "FAIL: history json %r" % runs)
sys.exit(0 if ok else 1)' || fail=1
"$cli" history "$work/s" > /dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: history of a folder without a catalogue should exit 2"; fail=1; }
# A setting file names the pair: the same verify (top is now marked for the next backup,
# changed since the backup; sub/b still missing).
printf '.Source [%s];\n.Destination [%s];\n' "$work/s" "$work/d" > "$work/pair.qlmr"
"$cli" --no-progress verify "$work/pair.qlmr" > "$work/out.txt" 2>&1
rc=$?
[ $rc = 1 ] && grep -q '欠落: <DST>\[sub/b\]' "$work/out.txt" && grep -q '変更: <DST>\[top\]' "$work/out.txt" ||
  { echo "FAIL: verify of a setting file: exit $rc"; cat "$work/out.txt"; fail=1; }
"$cli" history "$work/pair.qlmr" | head -1 | grep -q 'verify .*failures 1, exit 1' || { echo "FAIL: history of a setting file"; fail=1; }
# Usage errors.
"$cli" verify "$work/s" > /dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: verify of a folder alone"; fail=1; }
"$cli" --record check "$work/s" "$work/d" > /dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: --record with check"; fail=1; }
exit $fail
