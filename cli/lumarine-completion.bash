# Bash completion for lumarine. The options of each command are taken from the program's own
# 'lumarine COMMAND --help' usage lines, so that they follow the program.
_lumarine()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local program=${COMP_WORDS[0]} command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --module | -o | --output | -d | --directory | -j | --jobs | --format) ((i++)) ;;
        -*) ;;
        *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $prev in
    -d | --directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -o | --output | --module) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "pgm ppm pam pnm pbm" -- "$cur")); return ;;
    -j | --jobs) return ;;
    esac
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "save open info filter about inspect demo --help --version --module" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        local options
        options=$("$program" "$command" --help 2>/dev/null | sed '/^$/q' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _lumarine lumarine
