#!/usr/bin/env bash
# Builds VKR-Tool and starts it attached to a simulated unit. Without a
# display it runs the same window under a virtual one and saves a picture of
# every page instead.
set -euo pipefail
cd "$(dirname "$0")"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    scripts/deps.sh --gui
else
    scripts/deps.sh
fi
scripts/build.sh

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec build/src/app/vkr-tool --demo "$@"
fi

shots="$PWD/build/screenshots"
echo "No display found: running the window on a virtual display and saving each page to $shots"
xvfb-run -a -s "-screen 0 1024x768x24" build/src/app/vkr-tool --demo --screenshots "$shots" "$@"
echo "Screenshots are in $shots"
