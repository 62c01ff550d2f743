#!/usr/bin/env bash
# tsktool's bash completion over a folder of packages, pictures and other
# files: what each argument position offers.
#   completion_test.sh COMPLETION TSKTOOL
# Neither -e nor -u: completion functions are written for an interactive shell.
completion=$1 tsktool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.tsk b.png c.txt d.GIF
mkdir sub
# shellcheck source=/dev/null
source "$completion"

failed=0
# expect "WORDS..." "OFFERED..."; the last word is the one completed.
expect() {
    local -a words
    read -ra words <<<"$1"
    [[ $1 == *' ' ]] && words+=("")
    COMP_WORDS=("$tsktool" "${words[@]:1}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tsktool "$tsktool" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [[ "$got" != "$2 " ]]; then
        echo "FAIL: '$1' offers '$got', expected '$2 '"
        failed=1
    fi
}

expect "tsktool info " "a.tsk b.png d.GIF sub"
expect "tsktool decode " "b.png d.GIF sub"
expect "tsktool extract " "a.tsk sub"
expect "tsktool pack out.tsk --today " "b.png d.GIF sub"
expect "tsktool pack out.tsk --today b.png --start d.GIF " "a.tsk b.png c.txt d.GIF sub"
expect "tsktool pack out.tsk --today b.png --start d.GIF c.txt " "a.tsk b.png c.txt d.GIF sub"
expect "tsktool preview a.tsk --s" "--size --start"
exit $failed
