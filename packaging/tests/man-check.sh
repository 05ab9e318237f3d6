#!/usr/bin/env bash
# Checks of the manual pages, one per CTest test:
#   man-check.sh render PAGE.1.gz...       each renders without a warning
#   man-check.sh cli-help VKR_CLI PAGE.1.gz every command, option, argument and
#                                           exit code in vkr-cli's help is in the page
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

render() {
    MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -l "$1" | col -b
}

# The lines of one part of the rendered page: from the heading line matching
# $2 up to the next heading of the same depth or above ($3: regex of headings).
part() {
    awk -v start="$2" -v stop="$3" '
        found && $0 ~ stop { exit }
        found { print }
        $0 ~ start { found = 1 }' <<<"$1"
}

# Whole-word presence of a token such as --port or -h in a text.
has() {
    grep -qE -- "(^|[^[:alnum:]-])$(sed 's/[.]/\\./g' <<<"$2")([^[:alnum:]-]|$)" <<<"$1"
}

# The option tokens of a Qt-style or hand-written help: lines starting with
# two spaces and a dash; the option column ends at the first double space.
options_of() {
    grep -E '^  +-' <<<"$1" | sed -E 's/^ +//; s/  .*//' | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' || true
}

# The names under "Arguments:" of a Qt-style help.
arguments_of() {
    awk '/^Arguments:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }' <<<"$1"
}

check=$1
shift
case $check in
render)
    for page in "$@"; do
        warnings=$(render "$page" 2>&1 >/dev/null)
        [[ -z $warnings ]] || fail "$page renders with warnings: $warnings"
        [[ -n $(render "$page") ]] || fail "$page renders empty"
    done
    ;;

cli-help)
    cli=$1
    page=$(render "$2")
    top=$("$cli" --help)
    commands=$(awk '/^Commands:/ { on = 1; next } on && /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' <<<"$top")
    [[ -n $commands ]] || fail "no commands found in 'vkr-cli --help'"

    # Commands both ways: every command has its part, every part a command.
    parts=$(part "$page" '^COMMANDS$' '^[A-Z]' | grep -E '^   [a-z][a-z-]*$' | sed 's/^ *//')
    for command in $commands; do
        grep -qxF "$command" <<<"$parts" || fail "the page has no part for the command '$command'"
    done
    for p in $parts; do
        grep -qxF "$p" <<<"$commands" || fail "the page describes '$p', which 'vkr-cli --help' does not list"
    done

    section=$(part "$page" '^OPTIONS$' '^[A-Z]')
    for option in $(options_of "$(awk '/^Options:/ { on = 1 } on' <<<"$top")"); do
        has "$section" "$option" || fail "OPTIONS lacks '$option' of 'vkr-cli --help'"
    done

    exits=$(part "$page" '^EXIT STATUS$' '^[A-Z]' | grep -oE '^ +[0-9]+$' | tr -d ' ')
    grep -qx 2 <<<"$exits" || fail "EXIT STATUS lacks 2, the usage error"
    for command in $commands; do
        help=$("$cli" "$command" --help) || fail "'vkr-cli $command --help' exits $?"
        section=$(part "$page" "^   $command\$" '^([A-Z]|   [a-z])')
        for option in $(options_of "$help"); do
            has "$section" "$option" || fail "the part '$command' lacks '$option'"
        done
        for argument in $(arguments_of "$help"); do
            grep -qi -- "$argument" <<<"$section" || fail "the part '$command' lacks the argument '$argument'"
        done
        # "Exit 3: ...; 4: ..." in a command's description.
        for code in $(tr '\n' ' ' <<<"$help" | grep -oE '(Exit|;) [0-9]+:' | grep -oE '[0-9]+'); do
            grep -qx "$code" <<<"$exits" || fail "EXIT STATUS lacks $code of '$command'"
        done
    done
    ;;

*)
    fail "unknown check '$check'"
    ;;
esac
