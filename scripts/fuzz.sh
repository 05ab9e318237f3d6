#!/usr/bin/env bash
# Runs each fuzz target of build-clang/ for SECONDS (default 60) from its
# checked-in seeds and prints one line per target. A crash or a broken
# invariant fails the run and prints the input that did it.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 3600 receive_fuzz
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-env.sh
seconds="${1:-60}"
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(receive_fuzz calculator_fuzz)

status=0
for target in "${targets[@]}"; do
    name="${target%_fuzz}"
    binary="build-clang/fuzz/$target"
    work="build-clang/fuzz/work/$name"
    crashes="build-clang/fuzz/crashes/$name"
    log="build-clang/fuzz/$target.log"
    if [[ ! -x "$binary" ]]; then
        echo "fuzz $target: not built (scripts/build-checked.sh builds it)"
        status=1
        continue
    fi
    # New inputs go to a working folder; the checked-in seeds stay as they are.
    mkdir -p "$work" "$crashes"
    rm -f "$crashes"/*
    "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -dict="fuzz/$name.dict" -artifact_prefix="$crashes/" \
        "$work" "fuzz/corpus/$name" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=("$crashes"/*)
    if [[ $rc -eq 0 && ! -e "${found[0]}" ]]; then
        echo "fuzz $target: ${runs:-?} runs, 0 crashes"
        continue
    fi
    status=1
    echo "fuzz $target: ${runs:-?} runs, crashed (exit $rc); its report:"
    grep -v '^#\|^INFO:\|^stat::' "$log" | tail -n 60
    for input in "${found[@]}"; do
        [[ -e "$input" ]] || continue
        echo "fuzz $target: the input, $input ($(stat -c %s "$input") bytes):"
        od -A d -t x1z -v "$input" | head -n 200
        echo "fuzz $target: the input as base64:"
        base64 -w 76 "$input"
    done
done
exit $status
