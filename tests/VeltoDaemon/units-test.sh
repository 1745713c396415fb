#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the boot units that come with it.
#   units-test.sh BUILD_DIR install   the programs and both units land; the units name
#                                     the installed programs and keep the start order
#   units-test.sh BUILD_DIR verify    systemd-analyze verify accepts both units
#   units-test.sh BUILD_DIR security  systemd-analyze rates both units' exposure below 2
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
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qx "$2" "$1" || fail "$(basename "$1") lacks the line: $2"; }

case $mode in
install)
    for program in VeltoDaemon iokit-sim plutil; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
    done
    [ -f "$daemon_unit" ] && [ -f "$sim_unit" ] || fail "the units are not installed in $units"
    has "$sim_unit" "Type=notify"
    has "$sim_unit" "ExecStart=$prefix/bin/iokit-sim serve"
    has "$daemon_unit" "ExecStart=$prefix/bin/VeltoDaemon"
    has "$daemon_unit" "KillSignal=SIGINT"
    has "$daemon_unit" "After=iokit-sim.service"
    has "$daemon_unit" "BindsTo=iokit-sim.service"
    ! grep -q '@[A-Z_]*@' "$daemon_unit" "$sim_unit" || fail "a placeholder was left in a unit"
    [[ $note == *"systemctl link $units/iokit-sim.service $units/velto-daemon.service"* ]] ||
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
    complaints=$(systemd-analyze verify "$sim_unit" "$daemon_unit" 2>&1) ||
        fail "systemd-analyze verify: $complaints"
    [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
    ;;
security)
    for unit in "$daemon_unit" "$sim_unit"; do
        rating=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 | tail -n 1)
        [[ $rating =~ level\ for\ [^:]*:\ ([0-9]+)\.([0-9]) ]] ||
            fail "no exposure level for $(basename "$unit"): $rating"
        tenths=$((BASH_REMATCH[1] * 10 + BASH_REMATCH[2]))
        [ "$tenths" -lt 20 ] || fail "$rating"
        echo "$rating"
    done
    ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
