#!/usr/bin/env bash
# tsktool's bash completion against the tool's own --help, in a folder
# holding a package, pictures, a text file and a sub-folder:
#   completion_test.sh COMPLETION TSKTOOL
set -euo pipefail
completion=$1 tool=$2
bin=$(mktemp -d /tmp/tskcompletionXXXXXX)
work=$(mktemp -d /tmp/tskcompletionXXXXXX)
trap 'rm -rf "$bin" "$work"' EXIT
ln -s "$tool" "$bin/tsktool"
PATH=$bin:$PATH
cd "$work"
mkdir sub
touch theme.tsk OLD.TSK today.gif photo.JPG notes.txt frame.pam
# shellcheck source=/dev/null
source "$completion"

failures=0
# Each case: the command line up to the cursor (a trailing space starts a new
# word), then the completions expected, sorted, separated by spaces.
check() {
    local line=$1 want=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # As an interactive shell runs it: without -e and -u.
    local got
    got=$(
        set +eu
        COMPREPLY=()
        _tsktool tsktool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
    )
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' completes to '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

check 'tsktool pr' 'preview'
check 'tsktool --' '--help --version'
check 'tsktool preview ' 'OLD.TSK sub theme.tsk'
check 'tsktool preview theme.tsk -' '--size --start -o'
check 'tsktool preview theme.tsk -o ' 'sub'
check 'tsktool extract theme.tsk ' 'sub'
check 'tsktool extract theme.tsk sub ' ''
check 'tsktool convert ' 'photo.JPG sub today.gif'
check 'tsktool convert today.gif ' 'photo.JPG sub today.gif'
check 'tsktool decode today.gif -o ' 'frame.pam sub'
check 'tsktool decode today.gif --frame ' ''
check 'tsktool pack OUT.tsk --today ' 'photo.JPG sub today.gif'
# pack's further files are members of any kind, packages included.
check 'tsktool pack OUT.tsk --today today.gif --start photo.JPG ' 'OLD.TSK frame.pam notes.txt photo.JPG sub theme.tsk today.gif'
check 'tsktool pack OUT.tsk --today today.gif a.gif b.gif ' 'OLD.TSK frame.pam notes.txt photo.JPG sub theme.tsk today.gif'
check 'tsktool info ' 'OLD.TSK photo.JPG sub theme.tsk today.gif'
check 'tsktool nosuchcommand ' ''

# The completion names the picture formats' extensions itself: they must be
# the ones tsktool takes (convert's OUT), and a package's for info.
extensions_of() { tr "$1" '\n' | sed '/^$/d' | sort | paste -sd ' '; }
tool_extensions=$(tsktool --help | sed -n 's/.*convert FILE OUT\.{\([^}]*\)}.*/\1/p' | extensions_of ,)
for placeholder in FILE INFOFILE; do
    want=$tool_extensions
    [[ $placeholder == INFOFILE ]] && want=$(printf '%s\n' $tool_extensions tsk | extensions_of ' ')
    got=$(sed -n "s/^ *$placeholder) extensions='\([^']*\)'.*/\1/p" "$completion" | extensions_of '|')
    if [[ -z $tool_extensions || $got != "$want" ]]; then
        echo "FAIL: the completion's $placeholder extensions are '$got', tsktool's '$want'"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "completion OK"
