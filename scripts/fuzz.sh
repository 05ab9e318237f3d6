#!/usr/bin/env bash
# Runs each fuzz target of build-clang/ for SECONDS (default 60) from its
# checked-in seeds and prints, per target, its runs and its runs per second.
# A crash or a broken invariant fails the run and prints the input that did it.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 3600 receive_fuzz
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-env.sh
seconds="${1:-60}"
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(receive_fuzz calculator_fuzz)

# The targets' scratch files (the receive target's trend logs) go to memory
# when the system has it: a line written to a disk can wait behind other
# programs' writes.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
# Freed memory waits in a smaller quarantine than the default 256 MiB before
# it is used again. One input frees 2 MiB at most, so a use after free
# within an input is still caught; the default made nearly every large
# allocation fault in fresh pages, which cost more than the input itself.
export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=16"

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
    # Slow inputs (hundreds of logged samples) stay in the corpus but are
    # mutated less often than fast ones.
    started=$(date +%s%N)
    "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -entropic_scale_per_exec_time=1 \
        -dict="fuzz/$name.dict" -artifact_prefix="$crashes/" \
        "$work" "fuzz/corpus/$name" >"$log" 2>&1
    rc=$?
    elapsed=$(($(date +%s%N) - started))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=("$crashes"/*)
    if [[ $rc -eq 0 && ! -e "${found[0]}" ]]; then
        echo "fuzz $target: ${runs:-?} runs, 0 crashes"
        # Over the whole run, loading the corpus included.
        [[ -n "$runs" ]] && awk -v runs="$runs" -v ns="$elapsed" -v target="$target" \
            'BEGIN { printf "fuzz %s: %d runs/s (%.1f s)\n", target, runs / (ns / 1e9), ns / 1e9 }'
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
