#!/usr/bin/env bash
# Builds VKR-Tool and starts it attached to a simulated unit.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
exec build/src/app/vkr-tool --demo "$@"
