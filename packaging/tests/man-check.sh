#!/usr/bin/env bash
# Checks of the manual pages, one per CTest test:
#   man-check.sh render PAGE.1.gz...       each renders without a warning
#   man-check.sh cli-help VKR_CLI PAGE.1.gz every command, option, argument and
#                                           exit code in vkr-cli's help is in the page
#   man-check.sh help PROGRAM PAGE.1.gz     the options of PROGRAM --help and the
#                                           page's OPTIONS are the same
#   man-check.sh cli-example VKR_CLI VKR_SIM PAGE.1.gz
#                                           each "$ vkr-cli ..." example with a --port,
#                                           run against VKR_SIM, prints the line below it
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

# Whole-word presence of a token such as --port or -h in a text. Bash's own
# matching: these checks test a few hundred tokens, and a grep and a sed for
# each were most of their time. A newline is a non-word character too, so
# this is the line-by-line match it replaces.
has() {
    local token=${2//./\\.}
    [[ $1 =~ (^|[^[:alnum:]-])${token}([^[:alnum:]-]|$) ]]
}

# Whether a text has a line that is exactly $2 (grep -qxF, without the grep).
has_line() {
    [[ $'\n'$1$'\n' == *$'\n'"$2"$'\n'* ]]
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
    errors=$(mktemp)
    trap 'rm -f "$errors"' EXIT
    for page in "$@"; do
        # One rendering for both: its text, and its warnings on the side.
        text=$(render "$page" 2>"$errors")
        warnings=$(<"$errors")
        [[ -z $warnings ]] || fail "$page renders with warnings: $warnings"
        [[ -n $text ]] || fail "$page renders empty"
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
        has_line "$parts" "$command" || fail "the page has no part for the command '$command'"
    done
    for p in $parts; do
        has_line "$commands" "$p" || fail "the page describes '$p', which 'vkr-cli --help' does not list"
    done

    section=$(part "$page" '^OPTIONS$' '^[A-Z]')
    for option in $(options_of "$(awk '/^Options:/ { on = 1 } on' <<<"$top")"); do
        has "$section" "$option" || fail "OPTIONS lacks '$option' of 'vkr-cli --help'"
    done

    exits=$(part "$page" '^EXIT STATUS$' '^[A-Z]' | grep -oE '^ +[0-9]+$' | tr -d ' ')
    has_line "$exits" 2 || fail "EXIT STATUS lacks 2, the usage error"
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
            has_line "$exits" "$code" || fail "EXIT STATUS lacks $code of '$command'"
        done
    done
    ;;

help)
    program=$1
    name=$(basename "$program")
    page=$(render "$2")
    # No display: the window's --help must not need one.
    top=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help)
    section=$(part "$page" '^OPTIONS$' '^[A-Z]')
    [[ -n $section ]] || fail "the page of $name has no OPTIONS"
    listed=$(options_of "$top")
    [[ -n $listed ]] || fail "no options found in '$name --help'"
    for option in $listed; do
        has "$section" "$option" || fail "OPTIONS lacks '$option' of '$name --help'"
    done
    # And back: an option the page describes (a line of its own, at the
    # options' indent) is one the program knows.
    described=$(grep -E '^ {7}-' <<<"$section" | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' || true)
    for option in $described; do
        has "$top" "$option" || fail "OPTIONS describes '$option', which '$name --help' does not list"
    done
    ;;

cli-example)
    cli=$1
    sim=$2
    page=$(render "$3")
    examples=$(grep -nE '^[[:space:]]+\$ vkr-cli .*--port ' <<<"$page" || true)
    [[ -n $examples ]] || fail "the page shows no '\$ vkr-cli ... --port' example"
    out=$(mktemp)
    "$sim" >"$out" &
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null; rm -f "$out"' EXIT
    # Up to 30 s: a busy machine may be slow to start it.
    for _ in $(seq 300); do
        [[ -s $out ]] && break
        sleep 0.1
    done
    device=$(head -n 1 "$out")
    [[ $device == /dev/* ]] || fail "vkr-sim printed no device: '$device'"
    while IFS=: read -r number line; do
        read -ra words <<<"${line#*\$ vkr-cli }"
        for i in "${!words[@]}"; do
            [[ ${words[i]} == --port ]] && words[i + 1]=$device
        done
        expected=$(sed -n "$((number + 1))p" <<<"$page" | sed -E 's/^[[:space:]]+//')
        got=$("$cli" "${words[@]}") || fail "'vkr-cli ${words[*]}' exits $?"
        [[ $got == "$expected" ]] ||
            fail "'vkr-cli ${words[*]}' printed '$got'; the page shows '$expected'"
    done <<<"$examples"
    ;;

*)
    fail "unknown check '$check'"
    ;;
esac
