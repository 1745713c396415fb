#!/usr/bin/env bash
# The installed uninstaller as a user meets it, in a root where the packages are installed:
# an X server of its own, the installed authd started as its unit would start it, the
# ordinary user opens Uninstaller.app, confirms with the keyboard and types an
# administrator's name and password into the real password dialog, shows the log, copies
# it out (the log is shown nowhere else) and quits. lifecycle.sh runs this in a private
# network and mount namespace, so the X server's abstract socket, its lock file and its
# compiled keymap meet no other run's; it checks the outcome itself.
#   uninstall-end-to-end.sh ROOT OUT-FOLDER ADMIN ADMIN-PASSWORD USER
# Writes OUT-FOLDER/uninstall.log (the log the window showed), and for a failure the
# uninstaller's, authd's and the X server's output there too.
set -euo pipefail
root=$1 out=$2 admin=$3 password=$4 user=$5
here=$(dirname "$0")

say() { printf '  %s\n' "$*"; }
# For a wait that gave up: what was on the display and what the programs wrote.
gave_up() {
    say "gave up: $*"
    say "visible windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1 | tr '\n' '|')"
    for f in uninstaller.err authd.log xvfb.log; do
        [ ! -s "$out/$f" ] || { say "$f:"; sed 's/^/    | /' "$out/$f"; }
    done
    exit 1
}
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 "$@"
}
# The first visible window whose name matches, once it shows (30 s at most). xdotool
# waits for it, but gives up at once when a window vanishes while it looks.
await_window() {
    local deadline=$((SECONDS + 30)) found
    while [ $SECONDS -lt $deadline ]; do
        found=$(timeout $((deadline - SECONDS + 1)) \
            xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -z "$found" ] || { echo "$found"; return; }
        sleep 0.05
    done
    return 1
}
keys() { xdotool windowfocus --sync "$1" key --delay 20 "${@:2}"; }
# Polls (no event reaches this script): the command's success within 10 s.
within_10s() {
    local deadline=$((SECONDS + 10))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

c++ -std=c++20 -O1 -o "$out/read-clipboard" "$here/read-clipboard.cpp" -lX11

# The X server keeps its lock and socket files in /tmp and its compiled keymap in
# /var/lib/xkb, under the display number: private ones here, since every run's server is :0.
mount -t tmpfs -o mode=1777 tmpfs /tmp
if [ -d /var/lib/xkb ]; then mount -t tmpfs tmpfs /var/lib/xkb; fi
pids=()
stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait
}
trap stop_all EXIT
# Xvfb writes its display number once it accepts connections.
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset -ac \
    9>"$out/display" >/dev/null 2>"$out/xvfb.log" &
pids+=("$!")
within_10s grep -q '^[0-9]' "$out/display" || gave_up "the X server did not start"
DISPLAY=:$(head -n 1 "$out/display")
export DISPLAY

# authd as its unit starts it (systemd does not run here): the unit's command line, in
# the folder systemd would make for it, with the unit's capability bound, umask and no new
# privileges, so that a service that needs more than its unit grants fails here too.
unit=$root/lib/systemd/system/authd.service
start=$(sed -n 's/^ExecStart=//p' "$unit")
bound=-all$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr 'A-Z ' 'a-z\n' |
    sed -n 's/^cap_\(.*\)/,+\1/p' | tr -d '\n')
umask=$(sed -n 's/^UMask=//p' "$unit")
privileges=()
if grep -qx 'NoNewPrivileges=yes' "$unit"; then privileges=(--no-new-privs); fi
mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$unit")
install -d -m "${mode:-0755}" "$root/run/authd"
# shellcheck disable=SC2086 # the unit's command line, split as systemd splits a plain one
in_root setpriv "${privileges[@]}" --bounding-set="$bound" -- \
    sh -c 'umask "$1"; shift; exec "$@"' - "${umask:-0022}" $start 2>"$out/authd.log" &
pids+=("$!")
within_10s test -S "$root/run/authd/socket" || gave_up "authd did not listen"

uid=$(in_root id -u "$user") gid=$(in_root id -g "$user")
home=$(in_root sh -c "getent passwd $user | cut -d: -f6")
install -d -m 0700 -o "$uid" -g "$gid" "$root/run/user/$uid"
in_root setpriv --reuid="$uid" --regid="$gid" --init-groups -- \
    env HOME="$home" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="/run/user/$uid" \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
    /usr/lib/velto/Uninstaller.app/Contents/MacOS/Uninstaller 2>"$out/uninstaller.err" &
uninstaller=$!
pids+=("$uninstaller")

# The same steps as the end-to-end test of an installation by cmake --install.
main=$(await_window '^Velto Uninstaller$') || gave_up "no main window"
keys "$main" alt+u
confirm=$(await_window 'needs a restart') || gave_up "no confirmation"
keys "$confirm" Return
warning=$(await_window 'every user of this computer') || gave_up "no warning"
keys "$warning" Return
# The dialog comes to the front by itself: the keys go to whatever has the focus.
dialog=$(await_window '^Authenticate$') || gave_up "no password dialog"
focused() { [ "$(xdotool getwindowfocus)" = "$dialog" ]; }
within_10s focused || gave_up "the password dialog has no focus"
xdotool key --delay 20 shift+Tab ctrl+a
xdotool type --delay 5 "$admin"
xdotool key Tab
xdotool type --delay 5 "$password"
xdotool key Return

complete=$(await_window '^Uninstall Complete$') || gave_up "the uninstall did not complete"
height() { xdotool getwindowgeometry --shell "$complete" | sed -n 's/^HEIGHT=//p'; }
collapsed=$(height)
# The default button (Restart) has the focus first: back to the toggle to show the log,
# which grows the window by its height (200 in the interface file).
keys "$complete" shift+Tab shift+Tab space
log_shown() { [ "$(height)" = $((collapsed + 200)) ]; }
within_10s log_shown || gave_up "the log did not show"
# Into the log (the window's lowest 200 pixels, above its margin), all of it copied.
xdotool mousemove --window "$complete" 100 $((collapsed + 200 - 112)) click 1
keys "$complete" ctrl+a ctrl+c
within_10s sh -c 'timeout 5 "$1" >"$2" 2>/dev/null && [ -s "$2" ]' - "$out/read-clipboard" "$out/uninstall.log" ||
    gave_up "the log could not be copied"
# From the log, back past Restart to Quit.
keys "$complete" shift+Tab shift+Tab space
# Until it is waited for, the ended program is a zombie.
ended() { [ ! -e "/proc/$uninstaller" ] || grep -q '^[0-9]* (.*) Z' "/proc/$uninstaller/stat"; }
within_10s ended || gave_up "the uninstaller did not quit"
status=0
wait "$uninstaller" || status=$?
[ "$status" = 0 ] || gave_up "the uninstaller exited with $status"
if grep -qF -- "$password" "$out/authd.log" "$out/uninstaller.err" "$out/uninstall.log"; then
    gave_up "the password shows in a log"
fi
