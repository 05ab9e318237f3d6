#!/usr/bin/env bash
# Installs the Debian packages the build needs; --gui adds the virtual display
# for a machine without one, --package what building the .deb needs, --test
# what the tests, the benchmarks and the package checks need. Quick when
# everything is present already.
set -euo pipefail

packages=(cmake g++ make qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libsqlite3-dev prometheus-cpp-dev fonts-liberation
          libgl-dev libqcustomplot-dev)
# manual pages; Depends from the shared libraries; icons from their vector picture
packaging=(scdoc dpkg-dev file librsvg2-bin)
for option in "$@"; do
    case $option in
        --gui) packages+=(xvfb) ;;
        --package) packages+=("${packaging[@]}") ;;
        --test)
            packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev "${packaging[@]}"
                       prometheus lintian desktop-file-utils appstream man-db bsdextrautils
                       systemd libseccomp-dev # the service units checked and run under their filters
                       chromium poppler-utils # the report rendered by a real browser
                       libreoffice-calc-nogui # the CSV export opened by a spreadsheet
                       libglib2.0-bin shared-mime-info libxml2-utils # the recording MIME type checked
                       dbus) # dbus-run-session: the desktop notifications on a private bus
            ;;
        *) echo "deps.sh: unknown option $option" >&2; exit 2 ;;
    esac
done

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
