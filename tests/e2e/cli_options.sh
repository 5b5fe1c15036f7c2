#!/usr/bin/env bash
# quillmere-cli's command line as users know it from other tools: options anywhere, --opt=value,
# "--", short forms; a typo costs two lines on stderr and exit 2; every command refuses the
# same roots alike; a dry run is the check; quiet and JSON output; errors on stderr; a run
# that writes nothing leaves no log file.
#   cli_options.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-opts-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
export XDG_STATE_HOME=$work/state
logs=$XDG_STATE_HOME/quillmere/logs
cd "$work" || exit 1
mkdir -p s/sub d
printf 'a\n' > s/new.txt
printf 'b\n' > s/sub/deep.txt
printf 'x\n' > s/skip.tmp

# Typos: exactly the two lines, nothing on stdout, exit 2. ARGS... | THE OPTION NAMED
typo() {
  local named=$1; shift
  "$cli" "$@" > out.txt 2> err.txt; local rc=$?
  printf "quillmere-cli: unknown option '%s'\nTry 'quillmere-cli --help' for more.\n" "$named" > want.txt
  check "typo $*: exit 2 (got $rc)" '[ $rc -eq 2 ]'
  check "typo $*: the two lines" 'cmp -s err.txt want.txt || { cat err.txt; false; }'
  check "typo $*: nothing on stdout" '[ ! -s out.txt ]'
}
typo --xyz            check s d --xyz
typo --xyz            --xyz=3 check s d
typo --exlude         check --exlude '*.tmp' s d
typo --dryrun         backup s d --dryrun
typo --json-lines     --json-lines check s d
typo -x               -x check s d
typo -x               check -nx s d
typo -Q               backup -Q s d
typo --progress-bar   --progress-bar=on check s d
check "no run, no log file" '[ ! -d "$logs" ] || [ -z "$(ls -A "$logs")" ]'

# Every option --help lists, one a line, is one the parser knows (in both of its spellings).
"$cli" --help | grep -E "^ +(-[a-zA-Z], )?--[a-z-]+(=[A-Z]+)?$" > opts.txt
check "--help lists the options one a line" '[ "$(wc -l < opts.txt)" -ge 18 ]'
while read -r line; do
  long=${line##* }; long=${long%%=*}; short=
  case "$line" in -?,*) short=${line%%,*} ;; esac
  for o in $long $short; do
    [ "$o" = --help ] || [ "$o" = -h ] || [ "$o" = --version ] || [ "$o" = -V ] && continue
    case "$line" in *=*) o="$o=1" ;; esac
    "$cli" "$o" > /dev/null 2> err.txt
    check "--help's $o is known" '! grep -q "unknown option" err.txt'
  done
done < opts.txt

# Other usage errors: one line saying what, the same hint, exit 2.
usage() {
  local want=$1; shift
  "$cli" "$@" > out.txt 2> err.txt; local rc=$?
  check "usage $*: exit 2 (got $rc)" '[ $rc -eq 2 ]'
  check "usage $*: says $want" '[ "$(wc -l < err.txt)" -eq 2 ] && grep -qF -- "$want" err.txt && grep -qx "Try '"'"'quillmere-cli --help'"'"' for more." err.txt'
}
usage "'--dead-band' needs a value"   check s d --dead-band
usage "'--backup' takes no value"     --backup=yes s.qlmr
usage "--dead-band needs a number"    --dead-band=soon check s d
usage "expected a command"            check s
usage "expected a command"
usage "--dry-run"                     -n schedules
usage "option '--ex' is ambiguous"    check --ex=x s d

# Options anywhere, in both spellings; "--" ends them (a folder named like an option).
"$cli" check s d --exclude='*.tmp' -q > out.txt 2>&1; rc=$?
check "options after the operands (exit 1, got $rc)" '[ $rc -eq 1 ]'
check "--opt=value applies" '! grep -q skip.tmp out.txt && grep -q "^source-only *new.txt$" out.txt'
check "-q prints the differences only" '[ "$(wc -l < out.txt)" -eq 2 ] && ! grep -q "Diff-Check" out.txt'
mkdir -p ./-d
"$cli" -q check -- s -d > out.txt 2>&1; rc=$?
check "-- then a folder named -d (exit 1, got $rc)" '[ $rc -eq 1 ] && grep -q "new.txt" out.txt'
rmdir ./-d

# A dry run of a backup is the check: its exit status, nothing copied.
"$cli" backup -n --exclude '*.tmp' s d > out.txt 2> err.txt; rc=$?
check "-n backup exits as check (1, got $rc)" '[ $rc -eq 1 ]'
check "-n copies nothing" '[ -z "$(ls -A d)" ] && grep -q "Diff-Check End" out.txt && ! grep -q "Backup Start" out.txt'
"$cli" --dry-run check s d > /dev/null 2>&1; rc=$?
check "--dry-run with check is the check (1, got $rc)" '[ $rc -eq 1 ]'

# The same roots, and nested ones, refused alike by every command (2), told on stderr.
printf '.Source [%s];\n.Destination [%s];\n' "$work/s" "$work/s/" > same.qlmr
printf '.Source [%s];\n.Destination [%s];\n' "$work/s" "$work/s/sub" > nested.qlmr
for cmd in "check s s" "backup s s" "check s ./s/" "same.qlmr" "--backup same.qlmr" "check s s/sub" "backup s/sub s" "nested.qlmr"; do
  # shellcheck disable=SC2086
  "$cli" $cmd > out.txt 2> err.txt; rc=$?
  check "refused roots: $cmd (exit 2, got $rc)" '[ $rc -eq 2 ]'
  check "refused roots: $cmd: told on stderr" 'grep -q "^quillmere-cli: エラー: コピー" err.txt'
  check "refused roots: $cmd: the log says it too" 'grep -q "エラー: コピー" out.txt'
  check "refused roots: $cmd: nothing written" '[ ! -e s/sub/sub ] && [ "$(ls s | wc -l)" -eq 3 ]'
done

# Run errors go to stderr, log lines to stdout.
"$cli" check s missing > out.txt 2> err.txt; rc=$?
check "a missing destination: exit 2 (got $rc)" '[ $rc -eq 2 ]'
check "a missing destination: one line on stderr" '[ "$(wc -l < err.txt)" -eq 1 ] && grep -q "^quillmere-cli: missing: the destination folder cannot be used" err.txt'
check "a missing destination: the log line on stdout" 'grep -q "コピー先" out.txt'

# A run that cannot start before writing anything leaves no log file.
rm -rf "$XDG_STATE_HOME"
"$cli" no-such.qlmr > /dev/null 2>&1; rc=$?
check "an unreadable setting file: exit 2 (got $rc)" '[ $rc -eq 2 ]'
check "an unreadable setting file leaves no log file" '[ -z "$(ls -A "$logs" 2>/dev/null)" ]'

# JSON: only JSON on stdout, one object a line: the entries, then the summary.
"$cli" --json --exclude '*.tmp' check s d > out.txt 2> err.txt; rc=$?
check "--json check: exit 1 (got $rc)" '[ $rc -eq 1 ]'
check "--json check: every line an object" '[ "$(grep -vc "^{.*}$" out.txt)" -eq 0 ]'
check "--json check: the differences" 'grep -qF "{\"kind\":\"file\",\"path\":\"new.txt\",\"state\":\"source-only\",\"type\":\"difference\"}" out.txt && grep -qF "\"path\":\"sub/\"" out.txt'
check "--json check: the summary last" 'tail -n 1 out.txt | grep -q "\"type\":\"summary\"" && tail -n 1 out.txt | grep -q "\"backup_due\":true,\"command\":\"check\",\"differences\":2,\"errors\":0,\"exit\":1"'
printf 'odd\\name\n' > "s/$(printf 'odd\\nname')"
"$cli" --json --exclude '*.tmp' backup s d > out.txt 2> err.txt; rc=$?
check "--json backup: exit 0 (got $rc)" '[ $rc -eq 0 ]'
check "--json backup: one line a copy" '[ "$(grep -c "\"type\":\"copy\"" out.txt)" -eq 3 ] && grep -qF "{\"bytes\":2,\"path\":\"new.txt\",\"result\":\"copied\",\"type\":\"copy\"}" out.txt'
check "--json backup: a backslash doubled" 'grep -qF "\"path\":\"odd\\\\\\\\nname\"" out.txt || { cat out.txt; false; }'
check "--json backup: the summary counts" 'tail -n 1 out.txt | grep -q "\"bytes_copied\":13,\"command\":\"backup\",\"copied\":3,\"differences\":0,.*\"exit\":0,\"failed\":0"'
if command -v python3 > /dev/null; then
  check "--json lines parse" 'python3 -c "import json,sys; [json.loads(l) for l in sys.stdin]" < out.txt'
fi
check "--json: the log goes to the file only" 'log=$(ls -t "$logs"/*.log | head -n 1); grep -q "Backup End" "$log" && ! grep -q "Backup" out.txt'

exit $fail
