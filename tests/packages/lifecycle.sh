#!/usr/bin/env bash
# The packages' life cycle inside a fresh minimal Debian root; scripts/test-packages runs
# it in a private mount and process namespace (see there for the rounds).
#   lifecycle.sh ROOT-TARBALL DEB-FOLDER APT-ARCHIVES RUN-FOLDER
set -euo pipefail
tarball=$1 debs=$2 archives=$3 run=$4
here=$(dirname "$0")
root=$run/root
failures=0

step() { printf '\n-- %s\n' "$*"; }
fail() {
    printf 'FAILED: %s\n' "$*" | cut -c1-2000
    failures=$((failures + 1))
}
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive HOME=/root "$@"
}
# A download the mirror fails once is asked for again.
apt_in_root() { in_root apt-get -y -q -o Dpkg::Use-Pty=0 -o Acquire::Retries=3 "$@"; }
debs_in_root() { # pattern: the packages' paths as the root sees them
    (cd "$root/tmp/debs" && for f in $1; do echo "/tmp/debs/$f"; done)
}
installed() { # package: installed in some form (not absent, not only its conffiles)
    local status
    status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
    case $status in ?[!nc]*) return 0 ;; *) return 1 ;; esac
}
# The file tree as piuparts compares it: without the package manager's own records and
# caches, logs and the folders that are not kept from one boot to the next.
tree() {
    in_root find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /run \
        -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \
        -o -path /var/tmp -o -path /etc/ld.so.cache \) -prune -o -print | LC_ALL=C sort
}
known() { # the packages dpkg still has a record of (installed, or only their conffiles)
    local p status
    for p; do
        status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) || continue
        case $status in ?n*) ;; *) echo "$p" ;; esac
    done
}
purge_all() { # log: apt purge of every package of ours dpkg knows, with what only they needed
    local left
    left=$(known "${our_packages[@]}")
    [ -n "$left" ] || return 0
    # shellcheck disable=SC2086 # package names
    apt_in_root purge --autoremove $left >"$1" 2>&1 || { cat "$1"; fail "apt-get purge"; }
}
settings=/home/Shared/.config/com.orvane.usb.velto.driver.plist
our_packages=(velto-daemon velto-simulator velto-pane velto-uninstaller velto-authd)

mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/debs"
cp "$debs"/velto-*.deb "$root/tmp/debs/"
# Downloads are kept for the next run (each run works on its own copy: no lock to share).
cp -al "$archives"/. "$root/var/cache/apt/archives/" 2>/dev/null || true
keep_downloads() { cp -n "$root"/var/cache/apt/archives/*.deb "$archives"/ 2>/dev/null || true; }
trap keep_downloads EXIT
apt_in_root update -qq >/dev/null
# The packages' Depends must be enough: nothing pulled in because apt recommends it.
echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
# apt keeps the downloads it installs, for the copy above.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/90keep"

# Files that are the users' data or the dialogs' state, made by the software, not shipped:
# they stay when the packages go.
users_files() {
    printf '%s\n' /home/Shared /home/Shared/.config "$settings"
    # The daemon's own preferences folder, which it makes (empty) on a first arrival.
    [ -n "$(ls -A "$root/root/.config" 2>/dev/null)" ] || echo /root/.config
}

lingering() { # before-tree: what is there now and was not (+), and what went (-)
    tree | LC_ALL=C comm -3 "$1" - | sed 's/^\t/+/; t; s/^/-/' | grep -vxF -f <(users_files | sed 's/^/+/') || true
}

check_enabled() { # unit expected(yes|no): the link that enabling makes, as systemd reads it
    local state=no
    if [ -L "$root/etc/systemd/system/multi-user.target.wants/$1" ]; then state=yes; fi
    [ "$state" = "$2" ] || fail "$1: enabled is $state, expected $2"
}

configure_a_velto() {
    step "the installed daemon configures a Velto on the installed simulator"
    in_root sh -c '
        export IOKIT_SOCKET=/tmp/sim.socket
        iokit-sim serve >/tmp/sim.log 2>&1 & sim=$!
        tries=0
        until iokit-sim registry >/dev/null 2>&1; do
            tries=$((tries + 1)); [ $tries -lt 100 ] || { cat /tmp/sim.log; exit 1; }
            sleep 0.05
        done
        VeltoDaemon & daemon=$!
        id=$(iokit-sim attach)
        iokit-sim await "$id" 1002 --timeout 9 && iokit-sim device "$id" | grep record
        status=$?
        kill -INT $daemon; wait $daemon; daemon_status=$?
        kill $sim; wait $sim
        [ $status = 0 ] && [ $daemon_status = 0 ]' ||
        fail "the daemon did not configure the Velto"
}

round_without_systemd() {
    step "round 1: systemd is not running"
    local before=$run/before-1
    tree >"$before"

    step "install the daemon's package alone"
    apt_in_root install $(debs_in_root "velto-daemon_*.deb") >"$run/install-1.log" 2>&1 ||
        { cat "$run/install-1.log"; fail "apt-get install velto-daemon"; return; }
    local gui
    gui=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' |
        grep -E '^(libqt|qt6-|libx11|libxcb|libxext|libxrender|libgl|libegl|x11-)' || true)
    [ -z "$gui" ] || fail "the daemon's package pulled in a desktop: $(echo $gui)"
    in_root sh -c 'ldd /usr/bin/VeltoDaemon /usr/bin/iokit-host /usr/bin/plutil' | grep 'not found' &&
        fail "the daemon's package lacks a library"
    check_enabled iokit-host.service yes
    check_enabled velto-daemon.service yes
    [ "$(readlink "$root/etc/systemd/system/iokit-server.service")" = /lib/systemd/system/iokit-host.service ] ||
        fail "iokit-server.service is not iokit-host.service"

    step "install the rest"
    apt_in_root install $(debs_in_root "velto-*.deb") >"$run/install-2.log" 2>&1 ||
        { cat "$run/install-2.log"; fail "apt-get install of every package"; return; }
    check_enabled iokit-sim.service no
    check_enabled authd.service yes
    [ "$(stat -c %a:%U "$root/usr/libexec/authd/authtrampoline")" = 4755:root ] ||
        fail "authtrampoline is not set-user-ID root"
    [ "$(stat -c %a "$root/usr/libexec/authd/SecurityAgent.app/Contents/MacOS/SecurityAgent")" = 711 ] ||
        fail "SecurityAgent is not 0711"
    in_root dpkg-query -W -f='${Conffiles}\n' velto-authd | grep -q ' /etc/pam.d/authd ' ||
        fail "/etc/pam.d/authd is not a conffile"
    in_root grep -q '<string>1.8.1</string>' "$settings" ||
        fail "the pane's installation did not record the version in $settings"
    configure_a_velto

    step "apt-get remove, then apt-get purge, of every package"
    apt_in_root remove "${our_packages[@]}" >"$run/remove-1.log" 2>&1 ||
        { cat "$run/remove-1.log"; fail "apt-get remove"; }
    purge_all "$run/purge-1.log"
    local left
    left=$(lingering "$before")
    [ -z "$left" ] || fail "left behind after purge: $(echo $left)"
    [ -f "$root$settings" ] || fail "the purge removed the users' settings file"
    audit=$(in_root dpkg --audit) || true
    [ -z "$audit" ] || fail "dpkg --audit: $audit"
}

# A systemctl that answers as a running systemd would and records what it was asked. It
# goes where apt's maintainer scripts look (apt gives dpkg a PATH without /usr/local); a
# minimal root has no systemd of its own.
fake_systemd() {
    mkdir -p "$root/run/systemd/system"
    [ ! -e "$root/usr/bin/systemctl" ] || { fail "the root has a systemctl of its own"; return; }
    cat >"$root/usr/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>/run/systemctl.log
for last; do :; done
case " $* " in
*" --version "*) echo "systemd 252 (252)" ;;
*" is-enabled "*) deb-systemd-helper --quiet is-enabled "$last" && echo enabled || echo disabled ;;
*" is-active "*) exit 3 ;;
*" preset "*)
    # Debian's presets enable every unit: the links its [Install] section asks for.
    unit=/lib/systemd/system/$last
    for target in $(sed -n 's/^WantedBy=//p' "$unit"); do
        mkdir -p "/etc/systemd/system/$target.wants"
        ln -sf "$unit" "/etc/systemd/system/$target.wants/$last"
    done
    for alias in $(sed -n 's/^Alias=//p' "$unit"); do ln -sf "$unit" "/etc/systemd/system/$alias"; done
    ;;
esac
exit 0
EOF
    chmod 0755 "$root/usr/bin/systemctl"
}
asked() { grep -E -- "$1" "$root/run/systemctl.log" >/dev/null; }

# What an uninstall leaves when the software came from packages: the product's packages
# removed through dpkg (its records true, the daemon's unit stopped), the uninstaller's own
# package and the authorization service whole, and the apt command for them last in the log.
check_uninstalled() { # log
    local p audit missing
    for p in velto-daemon velto-simulator velto-pane; do
        installed "$p" && fail "the uninstall left $p installed"
    done
    for p in velto-uninstaller velto-authd; do
        installed "$p" || fail "the uninstall removed $p"
    done
    audit=$(in_root dpkg --audit) || true
    [ -z "$audit" ] || fail "dpkg --audit after the uninstall: $audit"
    missing=$(in_root dpkg -L velto-uninstaller velto-authd |
        while read -r f; do [ -e "$root$f" ] || echo "$f"; done)
    [ -z "$missing" ] || fail "the uninstall removed files of installed packages: $missing"
    missing=$(in_root dpkg --verify 2>&1 | grep '^missing' || true)
    [ -z "$missing" ] || fail "files of installed packages are gone: $missing"
    [ "$(tail -n 1 "$1")" = \
        'To remove the uninstaller itself: su -c "apt remove velto-uninstaller velto-authd"' ] ||
        fail "the log's last line does not name the apt command: $(tail -n 1 "$1")"
    asked 'stop .*velto-daemon\.service' || fail "the uninstall did not stop the daemon"
}

# The installed uninstaller as a user meets it, in an overlay of the root as it is now (every
# package installed): an ordinary user runs it and an administrator (a member of sudo, which
# the installed rules name) types a password into the real dialog; what it did is checked
# there, and the root goes on as it was.
uninstall_end_to_end() {
    step "the installed uninstaller, end to end: an ordinary user, an administrator's password"
    local lower=$root overlay=$run/overlay
    mkdir -p "$overlay" "$run/overlay-rw" "$run/end-to-end"
    mount -t tmpfs tmpfs "$run/overlay-rw"
    mkdir "$run/overlay-rw/upper" "$run/overlay-rw/work"
    mount -t overlay overlay \
        -o "lowerdir=$lower,upperdir=$run/overlay-rw/upper,workdir=$run/overlay-rw/work" "$overlay"
    mount -t proc proc "$overlay/proc"
    # The checks below, and what they call, look at the overlay.
    local root=$overlay
    local password=admin-Secret-1
    in_root useradd --create-home --shell /bin/sh --groups sudo veltoadmin
    in_root useradd --create-home --shell /bin/sh veltouser
    printf 'veltoadmin:%s\nveltouser:user-Secret-2\n' "$password" | in_root chpasswd
    : >"$root/run/systemctl.log"
    if unshare --net --mount --propagation private -- bash "$here/uninstall-end-to-end.sh" \
        "$root" "$run/end-to-end" veltoadmin "$password" veltouser; then
        sed 's/^/  | /' "$run/end-to-end/uninstall.log"
        check_uninstalled "$run/end-to-end/uninstall.log"
    else
        fail "the uninstaller's end-to-end run"
    fi
    umount -l "$overlay/proc" "$overlay" "$run/overlay-rw"
}

round_with_systemd() {
    step "round 2: systemd runs"
    fake_systemd
    local before=$run/before-2
    tree >"$before"
    apt_in_root install $(debs_in_root "velto-*.deb") >"$run/install-3.log" 2>&1 ||
        { cat "$run/install-3.log"; fail "apt-get install of every package"; return; }
    asked 'start .*iokit-host\.service' || fail "the install did not start iokit-host.service"
    asked 'start .*velto-daemon\.service' || fail "the install did not start velto-daemon.service"
    asked 'start .*authd\.service' || fail "the install did not start authd.service"
    asked 'start .*iokit-sim\.service' && fail "the install started iokit-sim.service"

    step "upgrade: the same packages again, a new build"
    local sum
    sum=$(sha256sum <"$root$settings")
    : >"$root/run/systemctl.log"
    in_root dpkg -i $(debs_in_root "velto-*.deb") >"$run/upgrade.log" 2>&1 ||
        { cat "$run/upgrade.log"; fail "the upgrade"; }
    [ "$(sha256sum <"$root$settings")" = "$sum" ] || fail "the upgrade changed the settings file"
    check_enabled iokit-host.service yes
    check_enabled velto-daemon.service yes
    check_enabled iokit-sim.service no
    asked 'restart .*velto-daemon\.service' || fail "the upgrade did not restart the daemon"

    uninstall_end_to_end

    step "the uninstaller's root half, as the helper tool runs it, then its user half"
    local bundle=/usr/lib/velto/Uninstaller.app/Contents
    in_root "$bundle/Resources/uninstall.ss" >"$run/uninstall.log" 2>&1 ||
        fail "uninstall.ss failed"
    in_root "$bundle/MacOS/PruneMIDI" >>"$run/uninstall.log" 2>&1 || fail "PruneMIDI failed"
    in_root "$bundle/MacOS/PruneLoginItem" >>"$run/uninstall.log" 2>&1 || fail "PruneLoginItem failed"
    in_root setpriv --reuid=65534 --regid=65534 --clear-groups "$bundle/Resources/usr_uninstall.ss" \
        >>"$run/uninstall.log" 2>&1 || fail "usr_uninstall.ss failed"
    sed 's/^/  | /' "$run/uninstall.log"
    check_uninstalled "$run/uninstall.log"
    in_root "$bundle/Resources/uninstall.ss" | grep -q 'already uninstalled' ||
        fail "a second uninstall did not find the packages gone"

    step "apt purge of what is left"
    purge_all "$run/purge-2.log"
    local left
    left=$(lingering "$before")
    [ -z "$left" ] || fail "left behind after purge: $(echo $left)"
    rm -f "$root/usr/bin/systemctl"
}

round_without_systemd
round_with_systemd
if [ "$failures" != 0 ]; then
    echo "The packages' life cycle: $failures failures"
    exit 1
fi
echo "The packages' life cycle: every step passed"
