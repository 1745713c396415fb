#!/usr/bin/env bash
# The preference pane demo: opens SystemPreferences with the Velto pane against a
# simulated Velto, changes settings on the device itself and shows the pane following
# them into the shared settings file. With a display the pane is a real window to play
# with until it is closed; without one it runs offscreen for a few seconds and leaves a
# screenshot. Needs no root; everything it makes lives in one temporary folder that is
# removed at the end (the screenshot is kept in build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/ensure-deps.sh demo

build=$root/build/demo
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold= plain=; fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

step "Building iokit-sim, SystemPreferences and the Velto pane (in build/demo)"
quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF
quietly cmake --build "$build" --target iokit-sim SystemPreferences VeltoPref \
    velto-record-version plutil
sim=$build/Simulator/iokit-sim
host=$build/Platform/PreferencePanes/SystemPreferences/SystemPreferences
pane=$build/PreferencePane/VeltoPref.prefPane
plutil=$build/Platform/CoreFoundation/plutil
screenshot=$build/pane-screenshot.png

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-pane-demo.XXXXXX")
export HOME=$work/home PLATFORM_ROOT=$work/root IOKIT_SIM_SOCKET=$work/iokit-sim.socket
mkdir -p "$HOME" "$PLATFORM_ROOT"
sim_pid= host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
    for _ in $(seq 100); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.05
    done
    echo "gave up waiting for: $*" >&2
    return 1
}
settings_file() { find "$PLATFORM_ROOT" -name 'com.orvane.usb.velto.driver.plist' | head -n 1; }
show_settings() {
    echo "  \$ plutil -p ${1#"$work"/}"
    "$plutil" -p "$1" | sed 's/^/    /'
}

step "Starting the simulated USB bus and attaching a Velto (firmware 1.08)"
"$sim" serve --socket "$IOKIT_SIM_SOCKET" >"$work/iokit-sim.log" 2>&1 &
sim_pid=$!
wait_for "$sim" registry
device=$("$sim" attach --firmware-property 0x0108 | awk '{ w = $NF } END { print w }')
echo "  attached device $device"
# What cmake --install does: the release's version goes into the shared settings file.
"$build/PreferencePane/velto-record-version" "$(sed -n 's/^project(Velto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    step "Opening SystemPreferences with the Velto pane"
    "$host" "$pane" >"$work/host.log" 2>&1 &
    host_pid=$!
    offscreen=
else
    step "Opening SystemPreferences with the Velto pane (no display: offscreen)"
    QT_QPA_PLATFORM=offscreen SYSTEMPREFERENCES_SNAPSHOT=$screenshot \
        SYSTEMPREFERENCES_SNAPSHOT_DELAY=5 "$host" "$pane" >"$work/host.log" 2>&1 &
    host_pid=$!
    offscreen=1
fi
# The pane reads the device's record (selector 1001) as soon as its view has loaded.
if ! "$sim" await "$device" 1001 --timeout 9 >/dev/null; then
    cat "$work/host.log" >&2
    exit 1
fi
echo "  the pane connected and read the device's settings; the first run wrote the defaults:"
show_settings "$(settings_file)"

step "Changing settings on the device itself: input gain +25 dB, output muted"
echo "  \$ iokit-sim set $device 1006 1600    # the level is 1/64 dB"
"$sim" set "$device" 1006 1600
echo "  \$ iokit-sim set $device 1003 1"
"$sim" set "$device" 1003 1
# Within a poll (0.1 s) the pane moves its controls, writes each value back and saves.
"$sim" await "$device" 3 2 >/dev/null
echo "  the pane followed; the property writes it sent back (selector 3: id, value):"
"$sim" calls "$device" | grep 'selector 3 ' | sed 's/^/    /'
show_settings "$(settings_file)"

if [ -n "$offscreen" ]; then
    wait "$host_pid" || true
    host_pid=
    echo
    echo "  The pane as it looked: $screenshot"
else
    step "The pane is yours: move the sliders, then close its window to end the demo"
    echo "  (iokit-sim calls $device and the settings file show every change)"
    wait "$host_pid" || true
    host_pid=
    show_settings "$(settings_file)"
fi
kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=
echo "  done; the temporary folder is removed"
