#!/usr/bin/env bash
# How the desktop meets the tool, one check per CTest test:
#   desktop-check.sh metainfo METAINFO     the software-centre data names only
#                                          addresses that can be fetched
#   desktop-check.sh recording MIME_XML DESKTOP_ENTRY VKR_TOOL VKR_CLI VKR_SIM
#                                          a file manager knows a real recording
#                                          (by its content and by its name) and
#                                          opens it with the menu entry's command
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

check=$1
shift
case $check in
metainfo)
    # Offline, the validator takes any address; online, a software centre
    # (and 'appstreamcli validate') fails on one whose host cannot exist.
    addresses=$(grep -oE 'https?://[^<"[:space:]]+' "$1" || true)
    for address in $addresses; do
        host=${address#*://}
        host=${host%%[/:]*}
        case $host in
        *.invalid | *.example | *.test | *.localhost | localhost | example.com | example.org | example.net)
            fail "$1 names $address, on a host that never resolves"
            ;;
        esac
    done
    ;;

recording)
    xml=$1
    entry=$2
    tool=$3
    cli=$4
    sim=$5
    work=$(mktemp -d)
    sim_pid=
    record_pid=
    cleanup() {
        [[ -n $record_pid ]] && kill "$record_pid" 2>/dev/null
        [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT

    type=$(xmllint --xpath 'string(//*[local-name()="mime-type"]/@type)' "$xml") ||
        fail "xmllint cannot read $xml"
    [[ -n $type ]] || fail "$xml defines no MIME type"

    # The system's types and ours in a database of their own, as the
    # package's trigger builds it; a warning means a part of ours is ignored.
    mkdir -p "$work/mime/packages" "$work/home"
    cp /usr/share/mime/packages/freedesktop.org.xml "$work/mime/packages/"
    cp "$xml" "$work/mime/packages/com.zelmoran.vkrtool.xml"
    out=$(XDG_DATA_DIRS=$work update-mime-database "$work/mime" 2>&1) ||
        fail "update-mime-database: $out"
    [[ -z $out ]] || fail "update-mime-database remarks: $out"

    # A real recording: vkr-cli records the simulated unit for a few ticks.
    "$sim" >"$work/sim.out" &
    sim_pid=$!
    for _ in $(seq 300); do
        [[ -s $work/sim.out ]] && break
        sleep 0.1
    done
    device=$(head -n 1 "$work/sim.out")
    [[ $device == /dev/* ]] || fail "vkr-sim printed no device: '$device'"
    export XDG_CONFIG_HOME=$work/home HOME=$work/home
    "$cli" record --port "$device" --out "$work/session.vkr" >"$work/record.out" 2>&1 &
    record_pid=$!
    for _ in $(seq 600); do
        ticks=$("$cli" export --csv "$work/session.vkr" 2>/dev/null | wc -l) || ticks=0
        ((ticks > 2)) && break
        sleep 0.1
    done
    ((ticks > 2)) || fail "vkr-cli record wrote no ticks: $(cat "$work/record.out")"
    kill -TERM "$record_pid"
    wait "$record_pid" || fail "vkr-cli record ended with $?: $(cat "$work/record.out")"
    record_pid=

    # The same bytes under a name that says nothing, and as another
    # program's SQLite file (its application_id, bytes 68 to 71, cleared).
    cp "$work/session.vkr" "$work/attachment"
    cp "$work/session.vkr" "$work/other-program"
    printf '\0\0\0\0' | dd of="$work/other-program" bs=1 seek=68 conv=notrunc status=none

    detected() {
        XDG_DATA_DIRS=$work XDG_DATA_HOME=$work/home/none \
            gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
    }
    cases=(
        "session.vkr|$type"
        "attachment|$type"
        "other-program|application/vnd.sqlite3"
    )
    for row in "${cases[@]}"; do
        file=${row%%|*}
        want=${row#*|}
        got=$(detected "$work/$file")
        [[ $got == "$want" ]] || fail "$file is taken for '$got', not '$want'"
    done

    # The menu entry takes the type and hands the file to the tool, which
    # shows it in the History window: on a file that is no recording, that
    # window says so and the tool ends with 1.
    grep -qE "^MimeType=(.*;)?$type;" "$entry" || fail "$entry does not take $type"
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [[ $exec_line == *%f* ]] || fail "Exec=$exec_line hands over no file"
    read -r -a command <<<"$exec_line"
    for i in "${!command[@]}"; do
        [[ ${command[i]} == vkr-tool ]] && command[i]=$tool
        [[ ${command[i]} == %f ]] && command[i]=$work/other-program
    done
    status=0
    out=$(QT_QPA_PLATFORM=offscreen timeout 60 "${command[@]}" 2>&1) || status=$?
    [[ $status == 1 && $out == *"not a VKR-Tool recording"* ]] ||
        fail "'${command[*]}' ended with $status: $out"
    ;;

*)
    fail "unknown check '$check'"
    ;;
esac
