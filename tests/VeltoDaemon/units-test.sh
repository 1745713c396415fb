#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the boot units that come with it.
#   units-test.sh BUILD_DIR install   the programs and both units land; the units name
#                                     the installed programs and keep the start order
#   units-test.sh BUILD_DIR verify    systemd-analyze verify accepts both units
#                                     (exit 77, skipped, where it is not installed)
set -euo pipefail
build=$1 mode=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component daemon >/dev/null

units=$prefix/lib/systemd/system
daemon_unit=$units/velto-daemon.service
sim_unit=$units/iokit-sim.service
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qx "$2" "$1" || fail "$(basename "$1") lacks the line: $2"; }

case $mode in
install)
    for program in VeltoDaemon iokit-sim; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
    done
    [ -f "$daemon_unit" ] && [ -f "$sim_unit" ] || fail "the units are not installed in $units"
    has "$sim_unit" "Type=notify"
    has "$sim_unit" "ExecStart=$prefix/bin/iokit-sim serve"
    has "$daemon_unit" "ExecStart=$prefix/bin/VeltoDaemon"
    has "$daemon_unit" "KillSignal=SIGINT"
    has "$daemon_unit" "After=iokit-sim.service"
    has "$daemon_unit" "BindsTo=iokit-sim.service"
    ! grep -q '@' "$daemon_unit" "$sim_unit" || fail "a placeholder was left in a unit"
    ;;
verify)
    if ! command -v systemd-analyze >/dev/null; then
        echo "systemd-analyze is not installed; skipping"
        exit 77
    fi
    # Anything it prints is a complaint (an unknown key, a bad signal name …).
    complaints=$(systemd-analyze verify "$sim_unit" "$daemon_unit" 2>&1) ||
        fail "systemd-analyze verify: $complaints"
    [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
    ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
