#!/usr/bin/env bash
# quillmere-cli restore and versions as a user runs them: what comes back where, the exit
# status of a partly failed run with each failure named, the kept versions and their names.
#   cli_restore.sh PATH/TO/quillmere-cli
set -u
cli=$1
work=$(mktemp -d /tmp/qlmr-e2e-restore-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
export XDG_STATE_HOME=$work/state
cd "$work" || exit 1
mkdir -p s d/docs/sub to
printf 'report\n' > d/docs/report.txt
printf 'deep\n' > d/docs/sub/deep.txt
touch -d '2021-05-06 07:08:09' d/docs/report.txt d/docs/sub d/docs

"$cli" -q restore s d docs > out.txt 2> err.txt; rc=$?
check "a folder comes back: exit 0 (got $rc)" '[ $rc -eq 0 ]'
check "its files" 'cmp -s s/docs/report.txt d/docs/report.txt && cmp -s s/docs/sub/deep.txt d/docs/sub/deep.txt'
check "its times" '[ "$(stat -c %Y s/docs)" = "$(stat -c %Y d/docs)" ] && [ "$(stat -c %Y s/docs/report.txt)" = "$(stat -c %Y d/docs/report.txt)" ]'
check "quiet: nothing on stdout" '[ ! -s out.txt ]'

# A newer file in the source, and a path the backup does not have: 1, each named.
printf 'mine\n' > s/docs/report.txt
"$cli" restore -q s d docs/report.txt docs/none "$work/d/docs/sub/deep.txt" > out.txt 2> err.txt; rc=$?
check "partly failed: exit 1 (got $rc)" '[ $rc -eq 1 ]'
check "the newer file stays" '[ "$(cat s/docs/report.txt)" = mine ]'
check "each failure named" 'grep -q "not restored: .*s/docs/report.txt" err.txt && grep -q "not restored: .*s/docs/none" err.txt'
check "a full path inside the destination works" '! grep -q deep.txt err.txt'
"$cli" restore -q --overwrite-newer s d docs/report.txt 2> err.txt; rc=$?
check "--overwrite-newer: exit 0 (got $rc)" '[ $rc -eq 0 ] && cmp -s s/docs/report.txt d/docs/report.txt'
"$cli" restore -q --to to s d docs/sub/deep.txt; rc=$?
check "--to: the path below the folder" '[ $rc -eq 0 ] && cmp -s to/docs/sub/deep.txt d/docs/sub/deep.txt'
"$cli" restore -q --to missing s d docs; rc=$?
check "--to a folder that is not there: exit 2 (got $rc)" '[ $rc -eq 2 ]'
"$cli" restore -q --to d/docs s d docs; rc=$?
check "--to inside the backup: exit 2 (got $rc)" '[ $rc -eq 2 ]'

# Kept versions.
mkdir -p d/.qlmr-replaced/2026-12-20_100000/docs d/.qlmr-replaced/2026-12-21_093000/docs
printf 'v1\n' > d/.qlmr-replaced/2026-12-20_100000/docs/report.txt
printf 'v2v2\n' > d/.qlmr-replaced/2026-12-21_093000/docs/report.txt
"$cli" versions d docs/report.txt > out.txt; rc=$?
check "versions: exit 0 (got $rc)" '[ $rc -eq 0 ]'
check "versions: newest first with size" 'sed -n 2p out.txt | grep -q "^2026-12-21_093000 .* 5 " && sed -n 3p out.txt | grep -q "^2026-12-20_100000 .* 3 "'
"$cli" versions d docs/sub/deep.txt > out.txt 2>&1; rc=$?
check "versions of a file with none: exit 1 (got $rc)" '[ $rc -eq 1 ]'
"$cli" restore -q --version 2026-12-20_100000 s d docs/report.txt; rc=$?
check "a version beside the file" '[ $rc -eq 0 ] && [ "$(cat "s/docs/report (2026-12-20_100000).txt")" = v1 ] && cmp -s s/docs/report.txt d/docs/report.txt'
"$cli" restore -q --version 2026-12-20_100000 --in-place --overwrite-newer s d docs/report.txt; rc=$?
check "a version in place" '[ $rc -eq 0 ] && [ "$(cat s/docs/report.txt)" = v1 ]'
"$cli" restore --version yesterday s d docs/report.txt 2> err.txt; rc=$?
check "a bad run name: exit 2 (got $rc)" '[ $rc -eq 2 ] && grep -q "run folder" err.txt'
"$cli" restore --in-place s d docs/report.txt 2> err.txt; rc=$?
check "--in-place alone: exit 2 (got $rc)" '[ $rc -eq 2 ]'

# A setting file names the roots.
printf '.Source [%s];\n.Destination [%s];\n' "$work/s" "$work/d" > pair.qlmr
rm -rf s/docs
"$cli" -q restore pair.qlmr docs/sub; rc=$?
check "with a setting file" '[ $rc -eq 0 ] && cmp -s s/docs/sub/deep.txt d/docs/sub/deep.txt'
check "nothing of ours left in the source" '[ -z "$(find s -name ".qlmr*")" ]'

# A destination with a catalogue: the restore is in its history, with its log file.
mkdir -p s2 d2
printf 'kept\n' > s2/k.txt
"$cli" -q backup s2 d2 > /dev/null 2>&1
rm s2/k.txt
"$cli" -q restore s2 d2 k.txt; rc=$?
"$cli" history d2 > out.txt 2>&1
check "the restore is in the history (got $rc)" '[ $rc -eq 0 ] && sed -n 1p out.txt | grep -q "restore .*restored 1 files.*exit 0.*log: /"'
exit $fail
