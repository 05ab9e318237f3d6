#!/usr/bin/env bash
# Checks of the Debian package and of what it installs, one per CTest test:
#   package-check.sh build BUILD_DIR
#   package-check.sh lintian|contents PACKAGE_DIR
#   package-check.sh runs PACKAGE_DIR VERSION
#   package-check.sh monitor PACKAGE_DIR
#   package-check.sh menu PACKAGE_DIR ICON_CHECK
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The one package in the folder: a stale one of another version would mislead.
the_deb() {
    local debs=("$1"/vkr-tool_*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in $1, found: ${debs[*]}"
    echo "${debs[0]}"
}

check=$1
shift
case $check in
build)
    rm -f "$1"/package/vkr-tool_*.deb
    cd "$1"
    cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1 || {
        cat cpack.log
        fail "cpack"
    }
    the_deb "$1/package"
    ;;

lintian)
    deb=$(the_deb "$1")
    # Errors fail; warnings are shown so they stay in sight.
    lintian --fail-on error --tag-display-limit 0 --allow-root "$deb"
    ;;

contents)
    deb=$(the_deb "$1")
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
    wanted=(
        /usr/bin/vkr-tool /usr/bin/vkr-cli /usr/bin/vkr-sim
        /usr/share/vkr-tool/vkr-tool.html
        /usr/share/applications/com.zelmoran.vkrtool.desktop
        /usr/share/mime/packages/com.zelmoran.vkrtool.xml
        /usr/share/metainfo/com.zelmoran.vkrtool.metainfo.xml
        /usr/share/man/man1/vkr-tool.1.gz /usr/share/man/man1/vkr-cli.1.gz
        /usr/share/man/man1/vkr-sim.1.gz
        /usr/share/bash-completion/completions/vkr-cli
        /usr/share/doc/vkr-tool/copyright /usr/share/doc/vkr-tool/changelog.gz
        /usr/lib/systemd/system/vkr-monitor@.service
        /usr/lib/systemd/system/vkr-record@.service
        /usr/share/doc/vkr-tool/examples/prometheus.yml
        /usr/share/doc/vkr-tool/examples/vkr-alerts.yml
        /usr/share/doc/vkr-tool/examples/vkr-alerts.test.yml
        /usr/share/doc/vkr-tool/examples/grafana-dashboard.json
        /usr/share/icons/hicolor/scalable/apps/vkr-tool.svg
    )
    for size in 16 32 48 64 128 256; do
        wanted+=("/usr/share/icons/hicolor/${size}x${size}/apps/vkr-tool.png")
    done
    for f in "${wanted[@]}"; do
        grep -qxF "$f" <<<"$listing" || fail "the package lacks $f"
    done
    # Nothing of the build's own: tests, benchmarks, static libraries, headers.
    if grep -E '_tests$|_bench$|vkr-icon-check|\.a$|\.h$' <<<"$listing"; then
        fail "the package holds build-only files (above)"
    fi
    depends=$(dpkg-deb -f "$deb" Depends)
    # The SQLite driver too: record, export and report fail without it.
    for lib in libqt6core6 libqt6widgets6 libqt6serialport6 libc6 qt6-qpa-plugins libqt6sql6-sqlite; do
        grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    ;;

runs)
    deb=$(the_deb "$1")
    version=$2
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root"
    bin=$root/usr/bin
    # No display at all: the window's informational options must not need one.
    nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    for program in vkr-tool vkr-cli vkr-sim; do
        out=$("${nodisplay[@]}" "$bin/$program" --version) || fail "$program --version exits $?"
        [[ $out == "$program $version" ]] || fail "$program --version printed '$out', not '$program $version'"
    done
    out=$("$bin/vkr-cli" reach --cable 0 --env 0 --length 3000)
    [[ $out == 3810 ]] || fail "vkr-cli reach printed '$out', not 3810"
    out=$("${nodisplay[@]}" "$bin/vkr-tool" --help) || fail "vkr-tool --help exits $?"
    for option in --demo --device --screenshots --help-file --version; do
        grep -q -- "$option" <<<"$out" || fail "vkr-tool --help lacks $option"
    done
    out=$("${nodisplay[@]}" "$bin/vkr-tool" --help-file) || fail "the installed vkr-tool finds no help: $out"
    [[ $out == "$root/usr/share/vkr-tool/vkr-tool.html" ]] || fail "the installed vkr-tool's help is '$out'"
    ;;

monitor)
    deb=$(the_deb "$1")
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root"
    # Installed, never enabled: the user picks the port.
    if dpkg-deb -c "$deb" | grep -q 'wants/'; then
        fail "the package enables a unit"
    fi
    # Verified inside the unpacked package, with the system's own units
    # beside them for the targets they depend on.
    cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
    for unit in /usr/lib/systemd/system/vkr-monitor@.service /usr/lib/systemd/system/vkr-record@.service; do
        [[ -f $root$unit ]] || fail "the package lacks $unit"
        out=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1) ||
            fail "systemd-analyze verify $unit: $out"
        [[ -z $out ]] || fail "systemd-analyze verify $unit remarks: $out"
    done
    rules=$root/usr/share/doc/vkr-tool/examples/vkr-alerts.yml
    promtool check rules "$rules" || fail "promtool check rules on the installed rules"
    # Their unit tests, beside them as a user finds them.
    (cd "$(dirname "$rules")" && promtool test rules vkr-alerts.test.yml) ||
        fail "promtool test rules on the installed rules"
    config=$root/usr/share/doc/vkr-tool/examples/prometheus.yml
    # The scrape job example with the rules it loads, as installed side by side.
    promtool check config "$config" || fail "promtool check config on the installed scrape job"
    ;;

menu)
    deb=$(the_deb "$1")
    icon_check=$2
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root"
    # The installed menu entry: not a hint either (desktop-file-validate
    # exits 0 on those).
    entry=$root/usr/share/applications/com.zelmoran.vkrtool.desktop
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [[ -z $out ]] || fail "desktop-file-validate remarks: $out"
    for size in 16 32 48 64 128 256; do
        "$icon_check" "$root/usr/share/icons/hicolor/${size}x${size}/apps/vkr-tool.png" "$size" ||
            fail "the ${size} px icon"
    done
    ;;

*)
    fail "unknown check '$check'"
    ;;
esac
