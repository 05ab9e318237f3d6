#!/usr/bin/env bash
# The bash completion of vkr-cli, driven as bash drives it:
#   completion-test.sh COMPLETION_FILE VKR_CLI
set -euo pipefail
completion=$1
cli=$2
# shellcheck source=/dev/null
source "$completion"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A stand-in for 'vkr-cli ports' with known ports, so --port has fixed answers:
# COM 2 is the kernel's console, which no --port offers.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
printf '#!/bin/sh\n[ "$1" = ports ] && printf "COM 1\\t/dev/ttyS4\\t-\\nCOM 2\\t/dev/ttyS5\\t-\\tconsole\\nUSB:COM 12\\t/dev/ttyUSB0\\t/dev/serial/by-id/usb-X-if00\\tX Cable, serial 7\\n"\n' >"$fake/vkr-cli"
chmod +x "$fake/vkr-cli"

# Completes the last word of a command line (words split on spaces; a line
# ending in a space completes an empty word) and prints the candidates sorted.
complete_line() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$fake/vkr-cli
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vkr_cli
    local sorted
    mapfile -t sorted < <(printf '%s\n' "${COMPREPLY[@]}" | sort)
    printf '%s' "${sorted[*]}"
}

cases=(
    "vkr-cli |--help --version check diag export find monitor parse ports reach record report summary"
    "vkr-cli rea|reach"
    "vkr-cli re|reach record report"
    "vkr-cli record --s|--snm-hysteresis --snm-threshold"
    "vkr-cli record --port |/dev/serial/by-id/usb-X-if00 /dev/ttyS4 /dev/ttyUSB0 1 12"
    "vkr-cli export --|--csv --events --from --help --json --step --to --utc"
    "vkr-cli record --k|--keep-ticks"
    "vkr-cli report --|--cable --env --help --length --output"
    "vkr-cli summary --|--from --help --json --to"
    "vkr-cli su|summary"
    "vkr-cli diag --p|--port"
    "vkr-cli diag --port |/dev/serial/by-id/usb-X-if00 /dev/ttyS4 /dev/ttyUSB0 1 12"
    "vkr-cli diag --port 1|1 12"
    "vkr-cli diag --port /dev/ttyU|/dev/ttyUSB0"
    "vkr-cli diag --port /dev/ttyS|/dev/ttyS4"
    "vkr-cli check --device |/dev/serial/by-id/usb-X-if00 /dev/ttyS4 /dev/ttyUSB0 1 12"
    "vkr-cli diag --count |"
    "vkr-cli reach --cable |0 1 2 3 4 5"
    "vkr-cli reach --env |0 1 2"
    "vkr-cli reach --cable 0 --l|--length"
    "vkr-cli monitor --port |/dev/serial/by-id/usb-X-if00 /dev/ttyS4 /dev/ttyUSB0 1 12"
    "vkr-cli find --|--all --device --help --json --port"
    "vkr-cli check --j|--json"
    "vkr-cli parse --|--chunk --help --raw"
    "vkr-cli frobnicate --|"
)
for row in "${cases[@]}"; do
    line=${row%%|*}
    want=${row#*|}
    got=$(complete_line "$line")
    [[ $got == "$want" ]] || fail "'$line' completes to '$got', not '$want'"
done

# Every option a command's help lists is offered after "--".
for command in ports diag parse reach check find monitor record export summary report; do
    offered=" $(complete_line "vkr-cli $command --") "
    for option in $("$cli" "$command" --help | grep -E '^  +-' | sed -E 's/^ +//; s/  .*//' |
        grep -oE -- '--[[:alpha:]][[:alnum:]-]*'); do
        [[ $offered == *" $option "* ]] || fail "'vkr-cli $command --' does not offer $option"
    done
done

((failures == 0)) || exit 1
echo "completion: all cases pass"
