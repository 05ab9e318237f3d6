#!/usr/bin/env bash
# Configures and builds the checking tree into build-clang/: clang, every
# object with AddressSanitizer and UndefinedBehaviorSanitizer, and the
# libFuzzer targets.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DVKR_SANITIZE=ON -DVKR_FUZZ=ON >/dev/null
cmake --build build-clang -j "$(nproc)"
