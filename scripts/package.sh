#!/usr/bin/env bash
# Builds the Debian package into build/package/ and prints its path. Builds only
# what the package holds; ./run-tests.sh builds it too and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --package

# The compiler's and cpack's output go to a log, shown only when something fails.
mkdir -p build
log=build/package.log
failed() {
    echo
    echo "Packaging failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
}
printf 'Configuring...' >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1 || failed
if ! cmake --build build -j "$(nproc)" --target vkr_package_files 2>&1 | tee -a "$log" |
    { grep --line-buffered -oE '^\[ *[0-9]+%\]' || true; } | while read -r step; do
        printf '\rBuilding the programs %s  ' "$step" >&2
    done; then
    failed
fi
printf '\rPacking the .deb (stripping and listing dependencies)...   ' >&2
rm -f build/package/vkr-tool_*.deb
(cd build && cpack -G DEB --config CPackConfig.cmake >>package.log 2>&1) || failed
printf '\rPacked.%50s\n' '' >&2
ls "$PWD"/build/package/vkr-tool_*.deb
