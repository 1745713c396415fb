#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the boot units that come with it.
#   units-test.sh BUILD_DIR install   the programs and the three units land; the units
#                                     name the installed programs, keep the start order
#                                     and make the two servers exclusive
#   units-test.sh BUILD_DIR verify    systemd-analyze verify accepts the units
#   units-test.sh BUILD_DIR security  systemd-analyze rates the daemon's and the
#                                     simulator's exposure below 2, the real bus's server
#                                     (which needs device nodes and udev's netlink) below 4
#                                     (both exit 77, skipped, where systemd-analyze is
#                                     not installed)
set -euo pipefail
build=$1 mode=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# A temporary prefix is no folder systemd reads: the installation says how to link them.
note=$(cmake --install "$build" --prefix "$prefix" --component daemon 2>&1 >/dev/null)

units=$prefix/lib/systemd/system
daemon_unit=$units/velto-daemon.service
sim_unit=$units/iokit-sim.service
host_unit=$units/iokit-host.service
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qx "$2" "$1" || fail "$(basename "$1") lacks the line: $2"; }

case $mode in
install)
    for program in VeltoDaemon iokit-sim iokit-host plutil; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
    done
    [ -f "$daemon_unit" ] && [ -f "$sim_unit" ] && [ -f "$host_unit" ] ||
        fail "the units are not installed in $units"
    has "$sim_unit" "Type=notify"
    has "$sim_unit" "ExecStart=$prefix/bin/iokit-sim serve"
    has "$host_unit" "Type=notify"
    has "$host_unit" "ExecStart=$prefix/bin/iokit-host"
    # Either server, enabled, is the one the daemon binds to; they never run together.
    for server in "$sim_unit" "$host_unit"; do
        has "$server" "Alias=iokit-server.service"
        has "$server" "RuntimeDirectory=iokit"
    done
    has "$sim_unit" "Conflicts=iokit-host.service"
    has "$host_unit" "Conflicts=iokit-sim.service"
    # The real bus's server gets the ALSA nodes and usbfs, and no other device.
    has "$host_unit" "DevicePolicy=closed"
    has "$host_unit" "DeviceAllow=char-alsa rw"
    has "$host_unit" "DeviceAllow=char-usb_device rw"
    has "$host_unit" "IPAddressDeny=any"
    has "$host_unit" "RestrictAddressFamilies=AF_UNIX AF_NETLINK"
    has "$daemon_unit" "ExecStart=$prefix/bin/VeltoDaemon"
    has "$daemon_unit" "KillSignal=SIGINT"
    has "$daemon_unit" "After=iokit-server.service"
    has "$daemon_unit" "BindsTo=iokit-server.service"
    # A daemon that found no server (status 0) is started again; every unit is bounded.
    has "$daemon_unit" "Restart=always"
    for unit in "$daemon_unit" "$sim_unit" "$host_unit"; do
        for key in LimitNOFILE MemoryMax TasksMax; do
            grep -q "^$key=" "$unit" || fail "$(basename "$unit") sets no $key="
        done
    done
    ! grep -q '@[A-Z_]*@' "$daemon_unit" "$sim_unit" "$host_unit" ||
        fail "a placeholder was left in a unit"
    [[ $note == *"systemctl link $units/iokit-sim.service $units/iokit-host.service $units/velto-daemon.service"* ]] ||
        fail "the installation did not say how to link units in $units: $note"
    ;;
verify | security)
    if ! command -v systemd-analyze >/dev/null; then
        echo "systemd-analyze is not installed; skipping"
        exit 77
    fi
    ;;&
verify)
    # Anything it prints is a complaint (an unknown key, a bad signal name …).
    # The daemon binds to iokit-server.service, the alias that enabling either server
    # makes: verify it with each.
    for server in iokit-sim.service iokit-host.service; do
        ln -sfn "$server" "$units/iokit-server.service"
        complaints=$(systemd-analyze verify "$sim_unit" "$host_unit" "$daemon_unit" 2>&1) ||
            fail "systemd-analyze verify with $server: $complaints"
        [ -z "$complaints" ] || fail "systemd-analyze verify with $server: $complaints"
    done
    ;;
security)
    for check in "$daemon_unit 20" "$sim_unit 20" "$host_unit 40"; do
        read -r unit limit <<<"$check"
        rating=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 | tail -n 1)
        [[ $rating =~ level\ for\ [^:]*:\ ([0-9]+)\.([0-9]) ]] ||
            fail "no exposure level for $(basename "$unit"): $rating"
        tenths=$((BASH_REMATCH[1] * 10 + BASH_REMATCH[2]))
        [ "$tenths" -lt "$limit" ] || fail "$rating"
        echo "$rating"
    done
    ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
