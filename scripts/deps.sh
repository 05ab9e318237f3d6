#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Quick when everything is present already.
set -euo pipefail

# clang and libclang-rt-14-dev (sanitizer runtimes and libFuzzer) build the
# checking tree.
packages=(cmake g++ make qt6-base-dev qt6-serialport-dev libgtest-dev libbenchmark-dev
          fonts-liberation libgl-dev clang libclang-rt-14-dev)
if [[ "${1:-}" == "--gui" ]]; then
    packages+=(xvfb imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
