#!/usr/bin/env bash
# Checks of the systemd templates in contrib/, one per CTest test:
#   unit-check.sh verify VKR_CLI UNIT...
#       systemd-analyze verify says nothing about any of them
#   unit-check.sh security MAX UNIT...
#       systemd-analyze security --offline=true rates each at most MAX
#   unit-check.sh run UNIT VKR_CLI VKR_SIM FILTER_EXEC
#       the unit's command runs against a simulated unit under the unit's
#       restrictions, as far as they can be applied without a system manager
# Exits 77 (a skip) where systemd-analyze, or for `run` root and unshare, is
# missing.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "SKIP: $*"
    exit 77
}

command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (scripts/deps.sh --test)"

# The value of every `Key=` line of a unit, one a line, in order.
directive() {
    sed -n "s/^$2=//p" "$1"
}

check=$1
shift
case $check in
verify)
    cli=$1
    shift
    # Verified as installed: in a root of their own beside the system's units
    # for the targets they name, with the program they start.
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    mkdir -p "$root/usr/lib/systemd/system" "$root/usr/bin"
    if [[ -d /usr/lib/systemd/system ]]; then
        cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
    fi
    cp "$cli" "$root/usr/bin/vkr-cli"
    for unit in "$@"; do
        cp "$unit" "$root/usr/lib/systemd/system/"
        name=/usr/lib/systemd/system/$(basename "$unit")
        out=$(systemd-analyze verify --man=no --root="$root" "$name" 2>&1) ||
            fail "systemd-analyze verify $(basename "$unit"): $out"
        [[ -z $out ]] || fail "systemd-analyze verify $(basename "$unit") remarks: $out"
        echo "$(basename "$unit"): verified"
    done
    ;;

security)
    max=$1
    shift
    for unit in "$@"; do
        out=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) ||
            fail "systemd-analyze security $(basename "$unit"): $out"
        # "→ Overall exposure level for vkr-record@i.service: 0.6 SAFE"
        score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$out")
        [[ -n $score ]] || fail "no exposure level in: $out"
        echo "$(basename "$unit"): $score"
        awk -v s="$score" -v m="$max" 'BEGIN { exit !(s <= m) }' ||
            fail "$(basename "$unit") is exposed at $score, more than $max:
$(grep '✗' <<<"$out")"
    done
    ;;

run)
    unit=$1
    cli=$2
    sim=$3
    filter_exec=$4
    [[ $(id -u) -eq 0 ]] || skip "running a unit's restrictions needs root (namespaces, another user)"
    command -v unshare >/dev/null && command -v setpriv >/dev/null || skip "unshare or setpriv is missing"
    # Not under /tmp, which the unit's command sees a private one of; open to
    # the user it runs as, who reads the filter's list from here.
    work=$(mktemp -d "$PWD/unit-run.XXXXXX")
    chmod 755 "$work"
    sim_pid= pid=
    cleanup() {
        [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
        [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
        rm -rf "$work"
    }
    trap cleanup EXIT

    # A simulated unit whose device, like a serial port, belongs to dialout.
    "$sim" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 300); do
        [[ -s $work/sim.out ]] && break
        sleep 0.1
    done
    device=$(head -n1 "$work/sim.out")
    [[ $device == /dev/pts/* ]] || fail "vkr-sim printed '$device', not a device"
    chgrp dialout "$device"
    chmod 660 "$device"
    instance=${device#/dev/}

    # The unit's command with the instance and the built program in place,
    # its environment file empty (the listen address on a free port).
    exec_start=$(directive "$unit" ExecStart)
    state=$work/state
    mkdir -p "$state"
    cmd=${exec_start//%I/$instance}
    cmd=${cmd//%i/${instance//\//-}}
    cmd=${cmd//\/usr\/bin\/vkr-cli/$cli}
    cmd=${cmd//\$\{VKR_LISTEN\}/127.0.0.1:0}
    cmd=${cmd//\$VKR_RECORD_ARGS/}
    cmd=${cmd//\$VKR_MONITOR_ARGS/}
    read -r -a argv <<<"$cmd"

    # SystemCallFilter=: the allow-list less the deny-lists, each group
    # expanded as the installed systemd knows it.
    expand() {
        systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/^ *//; /^#/d; /^$/d' |
            while read -r name; do
                if [[ $name == @* ]]; then expand "$name"; else echo "$name"; fi
            done
    }
    allow=() deny=()
    while read -r line; do
        if [[ $line == ~* ]]; then
            read -r -a words <<<"${line#\~}"
            deny+=("${words[@]}")
        else
            read -r -a words <<<"$line"
            allow+=("${words[@]}")
        fi
    done < <(directive "$unit" SystemCallFilter)
    [[ ${#allow[@]} -gt 0 ]] || fail "$unit has no SystemCallFilter= allow-list"
    for g in "${allow[@]}"; do expand "$g"; done | sort -u >"$work/allow"
    for g in "${deny[@]}"; do expand "$g"; done | sort -u >"$work/deny"
    comm -23 "$work/allow" "$work/deny" >"$work/syscalls"
    filter=("$filter_exec" --allow "$work/syscalls")
    families=$(directive "$unit" RestrictAddressFamilies | tr ' ' ',')
    [[ -n $families ]] && filter+=(--families "$families")
    [[ $(directive "$unit" MemoryDenyWriteExecute) == yes ]] && filter+=(--deny-write-execute)

    # No capabilities, no new privileges, another user in dialout
    # (DynamicUser=, SupplementaryGroups=, CapabilityBoundingSet=,
    # NoNewPrivileges=); the recording's folder is that user's.
    uid=61873
    chown "$uid" "$state"
    user=(setpriv --reuid="$uid" --regid="$uid" --groups="$(getent group dialout | cut -d: -f3)"
          --no-new-privs --bounding-set=-all --inh-caps=-all)
    unshare_args=(--mount --ipc --uts --propagation private)
    [[ $(directive "$unit" PrivateNetwork) == yes ]] && unshare_args+=(--net)

    # ProtectSystem=strict, PrivateTmp=, StateDirectory=, ReadWritePaths=:
    # everything read-only but the state folder (reached through a link, as
    # with DynamicUser=), the lock folder and /dev; a /tmp of its own.
    rw_dir=$(directive "$unit" ReadWritePaths | sed 's/^-//')
    state_dir=$(directive "$unit" StateDirectory)
    # ProtectProc=, ProcSubset=: a /proc of its own showing only its own
    # processes and nothing but processes; ProtectKernelTunables=: /sys
    # read-only.
    proc_options=
    [[ $(directive "$unit" ProtectProc) == invisible ]] && proc_options+=hidepid=invisible,
    [[ $(directive "$unit" ProcSubset) == pid ]] && proc_options+=subset=pid,
    tunables=$(directive "$unit" ProtectKernelTunables)
    setup="set -e
        mount -o remount,bind,ro /
        if [ -n '$proc_options' ]; then mount -t proc -o '${proc_options%,}' proc /proc; fi
        if [ '$tunables' = yes ]; then mount -o remount,bind,ro /sys; fi
        if [ -n '$state_dir' ]; then
            mount -t tmpfs tmpfs /var/lib
            mkdir -p '/var/lib/private/$state_dir'
            ln -s 'private/$state_dir' '/var/lib/$state_dir'
            mount --bind '$state' '/var/lib/private/$state_dir'
            mount -o remount,bind,rw '/var/lib/private/$state_dir'
        fi
        if [ -n '$rw_dir' ]; then mount --bind '$rw_dir' '$rw_dir'; mount -o remount,bind,rw '$rw_dir'; fi
        mount -t tmpfs tmpfs /tmp
        mount -t tmpfs tmpfs /var/tmp
        exec \"\$@\""
    env -i PATH=/usr/bin:/bin HOME=/ LANG=C.UTF-8 \
        unshare "${unshare_args[@]}" sh -c "$setup" sh \
        "${user[@]}" "${filter[@]}" -- "${argv[@]}" >"$work/out" 2>"$work/err" &
    pid=$!

    # Up: the monitor serves vkr_up 1 for the unit, the recorder writes ticks.
    up=false
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        if [[ ${argv[1]} == monitor ]]; then
            address=$(sed -n 's|.*http://\([0-9.:]*\)/metrics.*|\1|p' "$work/out" | head -n1)
            if [[ -n $address ]]; then
                scrape=$(
                    exec 3<>"/dev/tcp/${address%:*}/${address#*:}" || exit 0
                    printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3
                    cat <&3
                ) 2>/dev/null
                if grep -q "^vkr_up{.*} 1$" <<<"$scrape"; then up=true; break; fi
            fi
        else
            recording=$(find "$state" -name '*.vkr' | head -n1)
            ticks=0
            [[ -n $recording ]] && ticks=$("$cli" export --csv "$recording" 2>/dev/null | wc -l)
            if ((ticks > 3)); then up=true; break; fi
        fi
        sleep 0.1
    done
    # Its lock, where other programs look for it, while it holds the port
    # (in a read-only /run/lock the serial library would quietly take one in
    # the private /tmp instead).
    lock_dir=/run/lock
    lock=$(grep -lx "$pid" "$lock_dir"/LCK..* 2>/dev/null || true)
    # What it ran under, as the kernel sees it: a filter, no new privileges,
    # no capabilities, the other user.
    status=$(cat "/proc/$pid/status" 2>/dev/null || true)
    if ! $up; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" && rc=0 || rc=$?
        fail "$(basename "$unit")'s command under its restrictions did not come up (exit $rc)
stdout: $(cat "$work/out")
stderr: $(cat "$work/err")"
    fi
    kill -TERM "$pid"
    wait "$pid" && rc=0 || rc=$?
    [[ $rc -eq 0 ]] || fail "$(basename "$unit")'s command exited $rc on SIGTERM; stderr: $(cat "$work/err")"
    for line in "Seccomp:	2" "NoNewPrivs:	1" "CapEff:	0000000000000000" "CapBnd:	0000000000000000"; do
        grep -qF "$line" <<<"$status" || fail "the command did not run with $line: $status"
    done
    grep -qP "^Uid:\t$uid\t" <<<"$status" || fail "the command did not run as $uid: $status"
    [[ -n $lock ]] || fail "$(basename "$unit")'s command held no lock file in $lock_dir: $(ls -l "$lock_dir")"
    echo "$(basename "$unit"): ran ${argv[*]} under $(wc -l <"$work/syscalls") system calls, families ${families:-any}"
    ;;

*)
    fail "unknown check '$check'"
    ;;
esac
