# bash completion for vkr-cli: commands, each command's options, and --port
# values taken from 'vkr-cli ports' (numbers and device paths).
_vkr_cli() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "ports diag parse reach check find monitor record export summary report --help --version" -- "$cur")
        return
    fi

    local command=${COMP_WORDS[1]} options
    local alerts="--unreachable-after --dsl-down-after --flap-drops --flap-resyncs --flap-window --margin-below --margin-for --margin-hysteresis --rate-below --rate-for --alert-settings --on-alert --on-alert-timeout"
    case $command in
        ports) options="--help" ;;
        diag) options="--port --device --count --interval --json --snm-log --eth-log --append --replace --reconnect --allow-console --help" ;;
        parse) options="--chunk --raw --help" ;;
        reach) options="--cable --env --length --rate --help" ;;
        check) options="--port --device --cable --env --length --interval --json --allow-console --help" ;;
        find) options="--all --port --device --json --help" ;;
        monitor) options="--port --device --listen --interval --reconnect --allow-console $alerts --help" ;;
        record) options="--port --device --out --reconnect --interval --snm-threshold --snm-hysteresis --keep-ticks --allow-console $alerts --help" ;;
        export) options="--csv --json --events --step --utc --from --to --help" ;;
        summary) options="--from --to --json --help" ;;
        report) options="-o --output --cable --env --length --help" ;;
        *) return ;;
    esac

    case $prev in
        --port | --device)
            # Port numbers as listed ("COM 3", "USB:COM 4"), their devices and
            # their stable names (the third column, "-" when there is none);
            # a path being typed may also be any file, such as a link to a unit.
            # The kernel's console (the last column says "console") is left
            # out, as find leaves it out: a unit is rarely there, and opening
            # it needs --allow-console anyway.
            local ports
            ports=$("${COMP_WORDS[0]}" ports 2>/dev/null |
                awk -F '\t' 'NF > 3 && $NF == "console" { next }
                    { sub(/^[A-Z:]*COM /, "", $1); print $1; print $2; if ($3 != "" && $3 != "-") print $3 }')
            mapfile -t COMPREPLY < <(compgen -W "$ports" -- "$cur")
            if [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        --on-alert)
            # The program to run for each alert.
            mapfile -t COMPREPLY < <(compgen -c -- "$cur")
            return
            ;;
        --snm-log | --eth-log | --out | -o | --output | --alert-settings)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --cable)
            mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5" -- "$cur")
            return
            ;;
        --env)
            mapfile -t COMPREPLY < <(compgen -W "0 1 2" -- "$cur")
            return
            ;;
        --count | --interval | --chunk | --length | --rate | --listen | --snm-threshold | --snm-hysteresis | --keep-ticks | --step | --from | --to | \
            --unreachable-after | --dsl-down-after | --flap-drops | --flap-resyncs | --flap-window | \
            --margin-below | --margin-for | --margin-hysteresis | --rate-below | --rate-for | --on-alert-timeout)
            return
            ;;
    esac
    if [[ ($command == parse || $command == export || $command == summary || $command == report) && $cur != -* ]]; then
        # parse reads a capture file when one is named, export, summary and report a recording.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}
complete -F _vkr_cli vkr-cli
