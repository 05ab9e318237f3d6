#!/usr/bin/env bash
# Builds the Debian package into build/package/ and prints its path. Builds only
# what the package holds; ./run-tests.sh builds it too and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --package
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vkr-tool vkr-cli vkr-sim vkr_icons vkr_man vkr_changelog \
    >build/package.log 2>&1 || {
    tail -40 build/package.log
    exit 1
}
rm -f build/package/vkr-tool_*.deb
(cd build && cpack -G DEB --config CPackConfig.cmake >>package.log 2>&1) || {
    tail -40 build/package.log
    exit 1
}
ls "$PWD"/build/package/vkr-tool_*.deb
