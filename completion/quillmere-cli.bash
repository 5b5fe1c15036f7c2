# SPDX-License-Identifier: MIT
# bash completion for quillmere-cli: its commands, its options (read from its own --help, so
# they never fall behind), folders for SOURCE and DESTINATION, setting files (*.qlmr) and
# the usual WHEN words of a schedule.

_quillmere_cli_words()
{
    # Options and commands as the program's usage text lists them, asked once a shell.
    if [ -z "${_quillmere_cli_opts+x}" ]; then
        local help
        help=$("$1" --help 2>/dev/null)
        _quillmere_cli_opts=$(grep -oE '(^|[^A-Za-z0-9_-])--[A-Za-z][A-Za-z0-9-]*' <<< "$help" |
            sed -E 's/^[^-]+//' | sort -u | tr '\n' ' ')
        # Commands: the word after the program's name on each usage line, outside the brackets.
        _quillmere_cli_cmds=$(grep -E '^(Usage:)? +quillmere-cli ' <<< "$help" | sed -E 's/\[[^]]*\]//g' |
            grep -oE 'quillmere-cli +[a-z]+' | awk '{print $2}' | sort -u | tr '\n' ' ')
        [ -n "$_quillmere_cli_cmds" ] || _quillmere_cli_cmds="check backup verify history restore versions schedule unschedule schedules"
    fi
}

_quillmere_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    _quillmere_cli_words "${COMP_WORDS[0]}"
    COMPREPLY=()

    # The option's own argument.
    case $prev in
        --dead-band|--keep-replaced-days|--copy-threads|--version) return ;;
        --exclude) return ;;
        --to)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --exclude-from)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
    esac

    # The command and the words after it.
    local i w cmd= nargs=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        case $w in
            --dead-band|--keep-replaced-days|--exclude|--exclude-from|--to|--version|--copy-threads) ((i++)) ;;
            -*) ;;
            *) if [ -z "$cmd" ]; then cmd=$w; else nargs=$((nargs + 1)); fi ;;
        esac
    done

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_quillmere_cli_opts" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    case $cmd in
        '')
            # A command, or a setting file (with the folders that may hold one).
            mapfile -t COMPREPLY < <(compgen -W "$_quillmere_cli_cmds" -- "$cur"
                compgen -d -- "$cur"
                compgen -f -X '!*.qlmr' -- "$cur") ;;
        check|backup)
            [ $nargs -lt 2 ] && mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        schedule)
            if [ $nargs -eq 0 ]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.qlmr' -- "$cur")
            elif [ $nargs -eq 1 ]; then
                compopt +o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -W "hourly daily weekly" -- "$cur")
            fi ;;
        restore|versions)
            # The roots (or a setting file), then paths: a full path inside a root works too.
            if [ $nargs -eq 0 ]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.qlmr' -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi ;;
        verify)
            # A setting file, or SOURCE then DESTINATION.
            if [ $nargs -eq 0 ]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.qlmr' -- "$cur")
            elif [ $nargs -eq 1 ]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi ;;
        unschedule|history)
            [ $nargs -eq 0 ] &&
                mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.qlmr' -- "$cur") ;;
    esac
}
complete -F _quillmere_cli quillmere-cli
