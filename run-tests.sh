#!/usr/bin/env bash
# Builds VKR-Tool and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --test
scripts/build.sh
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cd build
ctest --output-on-failure -j 2
