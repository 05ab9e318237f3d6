#!/usr/bin/env bash
# Builds VKR-Tool's window and starts it attached to a simulated unit. Without
# a display it runs the same window under a virtual one and saves a picture of
# every page instead. Tests and benchmarks are built by ./run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    scripts/deps.sh --gui
else
    scripts/deps.sh
fi

# The compiler's output goes to a log, shown only when something fails.
mkdir -p build
log=build/run-tool.log
failed() {
    echo
    echo "The build failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
}
printf 'Configuring...'
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1 || failed
if ! cmake --build build -j "$(nproc)" --target vkr-tool 2>&1 | tee -a "$log" |
    { grep --line-buffered -oE '^\[ *[0-9]+%\]' || true; } | while read -r step; do
        printf '\rBuilding vkr-tool %s  ' "$step"
    done; then
    failed
fi
printf '\rBuilt build/src/app/vkr-tool          \n'

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Starting the window with a simulated unit; close it (or press Ctrl-C here) to stop."
    exec build/src/app/vkr-tool --demo "$@"
fi

shots="$PWD/build/screenshots"
echo "No display found: running the window on a virtual display and saving each page to $shots"
xvfb-run -a -s "-screen 0 1024x768x24" build/src/app/vkr-tool --demo --screenshots "$shots" "$@"
echo "Screenshots are in $shots"
