#!/usr/bin/env bash
# The preference pane demo: opens SystemPreferences with the Velto pane against a
# simulated Velto, changes settings on the device itself and shows the pane following
# them into the shared settings file. With a display the pane is a real window to play
# with until it is closed; without one it runs offscreen for a few seconds and leaves a
# screenshot. Needs no root; everything it makes lives in one temporary folder that is
# removed at the end (the screenshot is kept in build/demo). When a step fails it says
# what did not happen and shows the programs' logs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/ensure-deps.sh demo

build=$root/build/demo
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold= plain=; fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }

work= sim_pid= host_pid=
# Sends the signal and waits for the program to end; kills it when it has not ended
# within two seconds.
stop() { # pid, signal
    kill "-$2" "$1" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.02
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
# Stops what the demo started and removes its folder; safe to run more than once.
cleanup() {
    if [ -n "$host_pid" ]; then
        stop "$host_pid" TERM
        host_pid=
    fi
    if [ -n "$sim_pid" ]; then
        stop "$sim_pid" TERM
        sim_pid=
    fi
    if [ -n "$work" ]; then
        rm -rf "$work"
        work=
    fi
    return 0
}
trap cleanup EXIT
trap 'echo; echo "Demo stopped (interrupted); cleaning up." >&2; exit 130' INT TERM

# The last lines a program wrote, for a failure report.
show_log() { # name, file
    if [ -s "$2" ]; then
        echo "  last lines $1 wrote:" >&2
        tail -n 15 "$2" | sed 's/^/    | /' >&2
    else
        echo "  $1 wrote nothing." >&2
    fi
}
# Says what did not happen, shows what the programs wrote, and ends the demo.
fail() {
    printf '\n%sThe demo failed: %s%s\n' "$bold" "$*" "$plain" >&2
    if [ -n "$work" ]; then
        [ -e "$work/iokit-sim.log" ] && show_log "iokit-sim serve" "$work/iokit-sim.log"
        [ -e "$work/host.log" ] && show_log "SystemPreferences" "$work/host.log"
    fi
    exit 1
}
# Runs a command quietly; shows its output only when it fails.
quietly() {
    local log status=0
    log=$(mktemp)
    "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || tail -n 40 "$log" >&2
    rm -f "$log"
    return "$status"
}
# True once the program has ended, with its exit status in $exit_status.
ended() { # pid
    kill -0 "$1" 2>/dev/null && return 1
    exit_status=0
    wait "$1" || exit_status=$?
}

build_programs() {
    step "Building iokit-sim, SystemPreferences and the Velto pane (in build/demo)"
    quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF ||
        fail "CMake could not configure the build (its last lines are above)"
    quietly cmake --build "$build" --target iokit-sim SystemPreferences VeltoPref \
        velto-record-version plutil ||
        fail "the build failed (the compiler's last lines are above)"
    sim=$build/IOKitServers/Simulator/iokit-sim
    host=$build/Platform/PreferencePanes/SystemPreferences/SystemPreferences
    pane=$build/PreferencePane/VeltoPref.prefPane
    plutil=$build/Platform/CoreFoundation/plutil
    screenshot=$build/pane-screenshot.png
}

make_world() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/velto-pane-demo.XXXXXX")
    export HOME=$work/home PLATFORM_ROOT=$work/root IOKIT_SOCKET=$work/iokit-sim.socket
    # Qt's runtime folder, which it would otherwise make as runtime-$USER in the machine's
    # temporary folder and leave there.
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -p "$HOME" "$PLATFORM_ROOT"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    settings=$PLATFORM_ROOT/home/Shared/.config/com.orvane.usb.velto.driver.plist
}

# Prints the settings file as plutil -p shows it; ends the demo when it cannot be read.
show_settings() { # what wrote it
    local shown
    echo "  \$ plutil -p \$PLATFORM_ROOT/${settings#"$PLATFORM_ROOT"/}"
    [ -f "$settings" ] || fail "$1 wrote no settings file at $settings"
    shown=$("$plutil" -p "$settings" 2>&1) ||
        fail "plutil -p could not read the settings file that $1 wrote: $shown"
    printf '%s\n' "$shown" | sed 's/^/    /'
}

start_simulator() {
    step "Starting the simulated USB bus and attaching a Velto (firmware 1.08)"
    setsid env --default-signal=INT "$sim" serve --socket "$IOKIT_SOCKET" \
        >"$work/iokit-sim.log" 2>&1 &
    sim_pid=$!
    local answered=
    for _ in $(seq 200); do
        if "$sim" registry >/dev/null 2>&1; then
            answered=1
            break
        fi
        if ended "$sim_pid"; then
            sim_pid=
            fail "iokit-sim serve exited with status $exit_status before its socket answered"
        fi
        sleep 0.025
    done
    [ -n "$answered" ] || fail "iokit-sim serve did not answer on $IOKIT_SOCKET within 5 seconds"
    device=$("$sim" attach --firmware-property 0x0108) ||
        fail "iokit-sim attach did not attach a device"
    device=${device##* }
    echo "  attached device $device"
    # What cmake --install does: the release's version goes into the shared settings file.
    local version
    version=$(sed -n 's/^project(Velto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    "$build/PreferencePane/velto-record-version" "$version" ||
        fail "velto-record-version did not record version $version in the settings file"
}

# Where the pane can be shown: a display that answers, else offscreen.
choose_display() {
    offscreen=1
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        offscreen=
    elif [ -n "${DISPLAY:-}" ]; then
        if ! command -v xdpyinfo >/dev/null 2>&1 || timeout 5 xdpyinfo >/dev/null 2>&1; then
            offscreen=
        else
            echo "  (DISPLAY is $DISPLAY, but no X server answers there: offscreen)"
        fi
    fi
}

open_pane() {
    choose_display
    if [ -z "$offscreen" ]; then
        step "Opening SystemPreferences with the Velto pane"
        setsid "$host" "$pane" >"$work/host.log" 2>&1 &
    else
        step "Opening SystemPreferences with the Velto pane (no display: offscreen)"
        rm -f "$screenshot"
        QT_QPA_PLATFORM=offscreen SYSTEMPREFERENCES_SNAPSHOT=$screenshot \
            SYSTEMPREFERENCES_SNAPSHOT_DELAY=5 setsid "$host" "$pane" >"$work/host.log" 2>&1 &
    fi
    host_pid=$!
    # The pane reads the device's record (selector 1001) as soon as its view has loaded.
    local status=0
    "$sim" await "$device" 1001 --timeout 9 >/dev/null 2>"$work/await.log" || status=$?
    if [ "$status" -ne 0 ]; then
        if ended "$host_pid"; then
            host_pid=
            fail "SystemPreferences exited with status $exit_status before the pane read the device's settings"
        fi
        [ "$status" -eq 4 ] ||
            fail "iokit-sim await stopped with status $status: $(cat "$work/await.log")"
        fail "the pane did not read the device's settings (selector 1001) within 9 seconds"
    fi
    echo "  the pane connected and read the device's settings; the first run wrote the defaults:"
    show_settings "the pane"
}

change_on_device() {
    step "Changing settings on the device itself: input gain +25 dB, output muted"
    echo "  \$ iokit-sim set $device 1006 1600    # the level is 1/64 dB"
    "$sim" set "$device" 1006 1600 >/dev/null || fail "iokit-sim set $device 1006 1600 failed"
    echo "  \$ iokit-sim set $device 1003 1"
    "$sim" set "$device" 1003 1 >/dev/null || fail "iokit-sim set $device 1003 1 failed"
    # Within a poll (0.1 s) the pane moves its controls, writes each value back and saves.
    if ! "$sim" await "$device" 3 2 --timeout 5 >/dev/null 2>&1; then
        if ended "$host_pid"; then
            host_pid=
            fail "SystemPreferences exited with status $exit_status before the pane followed the device"
        fi
        fail "the pane did not write the device's two changes back (selector 3) within 5 seconds"
    fi
    echo "  the pane followed; the property writes it sent back (selector 3: id, value):"
    "$sim" calls "$device" | grep 'selector 3 ' | sed 's/^/    /'
    show_settings "the pane"
}

end_pane() {
    if [ -n "$offscreen" ]; then
        local status=0
        wait "$host_pid" || status=$?
        host_pid=
        [ "$status" -eq 0 ] || fail "SystemPreferences exited with status $status"
        [ -s "$screenshot" ] || fail "SystemPreferences saved no screenshot at $screenshot"
        echo
        echo "  The pane as it looked: $screenshot"
    else
        step "The pane is yours: move the sliders, then close its window to end the demo"
        echo "  (iokit-sim calls $device and the settings file show every change)"
        wait "$host_pid" || true
        host_pid=
        show_settings "the pane"
    fi
    stop "$sim_pid" TERM
    sim_pid=
    cleanup
    echo "  done; the temporary folder is removed"
}

build_programs
make_world
start_simulator
open_pane
change_on_device
end_pane
