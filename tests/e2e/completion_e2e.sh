#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of quillmere-cli, run as bash runs it: commands, every option of
# --help, folders for the two roots, setting files, the WHEN words of a schedule.
#   completion_e2e.sh COMPLETION_FILE CLI
set -u
comp=$(realpath "$1") cli=$(realpath "$2")
work=$(mktemp -d /tmp/qlmr-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/dir/src" "$work/dir/sub" && ln -s "$cli" "$work/bin/quillmere-cli"
: > "$work/dir/home.qlmr"; : > "$work/dir/notes.txt"; : > "$work/dir/sub/x.qlmr"
cd "$work/dir"
fail=0

# complete WORDS...: the last word is the one being completed; prints the sorted replies.
complete_words() {
  PATH=$work/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _quillmere_cli
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$comp" quillmere-cli "$@"
}

# what is typed | the replies
while IFS='|' read -r typed want; do
  # shellcheck disable=SC2086
  got=$(complete_words $typed "")
  [ "${typed: -1}" = ' ' ] || got=$(complete_words $typed)
  [ "$got" = "$want" ] || { echo "FAIL: quillmere-cli $typed<TAB>: got '$got', want '$want'"; fail=1; }
done <<'CASES'
ch|check 
sched|schedule schedules 
--dead|--dead-band 
--keep-replaced|--keep-replaced --keep-replaced-days 
--no|--no-progress --notify 
h|history home.qlmr 
 |backup check history home.qlmr restore schedule schedules src sub unschedule verify versions 
backup |src sub 
backup src |src sub 
backup src sub |
--dead-band 5 backup |src sub 
schedule |home.qlmr src sub 
schedule home.qlmr |daily hourly weekly 
unschedule h|home.qlmr 
--exclude-from n|notes.txt 
restore |home.qlmr src sub 
restore src sub n|notes.txt 
--to |src sub 
CASES

# Every option of --help is offered after "--".
opts=$(complete_words --)
for opt in $("$cli" --help | grep -oE '(^|[^A-Za-z0-9_-])--[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u); do
  case " $opts " in *" $opt "*) ;; *) echo "FAIL: $opt of --help is not offered"; fail=1 ;; esac
done
exit $fail
