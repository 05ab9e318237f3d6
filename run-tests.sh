#!/usr/bin/env bash
# Builds VKR-Tool and runs every test: the suite in the plain build, the suite
# again in a clang build with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a minute (FUZZ_SECONDS) from its seeds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --test
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
failed=()

scripts/build.sh
echo "== the suite, plain build (build/)"
(cd build && ctest --output-on-failure -j 2) || failed+=("plain suite")

scripts/build-checked.sh
echo "== the suite, sanitizer build (build-clang/)"
(source scripts/sanitizer-env.sh && cd build-clang && ctest --output-on-failure -j 2) ||
    failed+=("sanitizer suite")

echo "== fuzz targets"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzz")

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All passed: plain suite, sanitizer suite, fuzz targets."
