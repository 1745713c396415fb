#!/bin/sh
# uninstall.ss: removes the Velto software that `cmake --install` placed, as its install
# manifest lists it. The uninstaller's helper tool runs it as root. It prints one line per
# step, and it can be run again: a second run finds nothing and says so.
#
# From Debian packages (a list of the product's packages lies beside the bundle), it removes
# them through dpkg instead.
#
# The manifest lies beside the uninstaller's bundle (this script is
# <prefix>/lib/velto/Uninstaller.app/Contents/Resources/uninstall.ss). Only files whose
# content is still what was installed are removed, so a file changed since, or one that
# another installation has put in its place, stays; folders go only when the install made
# them and they are empty. Units are stopped only where systemd runs, and only when the
# unit systemd runs is this installation's own file; links to this installation's unit
# files in systemd's folders go in any case.

set -u

here=$(CDPATH='' cd -P -- "$(dirname -- "$0")" && pwd) || exit 1
bundle=$(CDPATH='' cd -P -- "$here/../.." && pwd) || exit 1
home=$(dirname -- "$bundle")
manifest="$home/install-manifest"
finished="$home/uninstalled-manifest"
settings="${PLATFORM_ROOT:-}/home/Shared/.config/com.orvane.usb.velto.driver.plist"

say() { printf '%s\n' "$*"; }

# A list that says what root acts on: only its owner (root, or the user running this for
# a prefix of their own) may have written it.
check_list() { # path
    if [ -L "$1" ] || [ ! -f "$1" ]; then
        say "Refused: $1 is not a regular file"
        exit 1
    fi
    owner=$(stat -c %u -- "$1")
    rights=$(stat -c %A -- "$1")
    if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
        say "Refused: $1 belongs to another user"
        exit 1
    fi
    case $rights in
    ?????w????|????????w?)
        say "Refused: $1 is writable by others than its owner"
        exit 1
        ;;
    esac
}

# Installed from Debian packages, the software goes through dpkg, which runs the packages'
# own removal steps (their units are stopped and disabled there) and keeps its records
# true. The uninstaller's own package and the authorization service stay.
packages="$home/product-packages"
if [ -e "$packages" ] || [ -L "$packages" ]; then
    check_list "$packages"
    installed=""
    for package in $(grep -v '^#' "$packages"); do
        case $package in
        *[!a-z0-9+.-]* | [!a-z0-9]*)
            say "Refused: $packages names no package: $package"
            exit 1
            ;;
        esac
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' -- "$package" 2>/dev/null) || status=""
        case $status in
        ?[!nc]*) installed="$installed $package" ;;
        esac
    done
    if [ -z "$installed" ]; then
        say "Nothing to remove: the Velto packages are not installed (already uninstalled)"
    else
        say "Removing the Velto packages through dpkg:$installed"
        work_log=$(mktemp) || exit 1
        trap 'rm -f -- "$work_log"' EXIT
        # shellcheck disable=SC2086 # one word per package, checked above
        if DEBIAN_FRONTEND=noninteractive dpkg --remove -- $installed >"$work_log" 2>&1; then
            say "Removed the packages$installed"
        else
            sed 's/^/dpkg: /' "$work_log"
            say "Could not remove the packages$installed: run the uninstaller again to retry"
            exit 1
        fi
    fi
    say "Kept the shared settings file $settings: it holds the users' settings"
    say "The Velto software is removed"
    exit 0
fi

if [ ! -e "$manifest" ] && [ ! -L "$manifest" ]; then
    say "Nothing to remove: there is no install manifest at $manifest (already uninstalled)"
    exit 0
fi
check_list "$manifest"

say "Removing the Velto software listed in $manifest"

work=$(mktemp -d) || exit 1
trap 'rm -rf -- "$work"' EXIT
: >"$work/keep"
failed=0

# A file is the installed one when it is still a regular file with the recorded content.
is_installed() { # sum path
    [ -f "$2" ] && [ ! -L "$2" ] || return 1
    actual=$(sha256sum -- "$2" 2>/dev/null) || return 1
    [ "${actual%% *}" = "$1" ]
}

# 1. Units.
units=0
grep '^file [^ ]* [^ ]* .*\.service$' "$manifest" | sort -t ' ' -k4 >"$work/units"
if [ ! -s "$work/units" ]; then
    say "No systemd units to stop"
elif [ "$(id -u)" != 0 ] || [ ! -d /run/systemd/system ] || ! command -v systemctl >/dev/null 2>&1; then
    say "systemd is not running here (or this is not root): no units to stop"
else
    while read -r kind component sum path; do
        unit=$(basename -- "$path")
        running=$(systemctl show -P FragmentPath -- "$unit" 2>/dev/null)
        if ! is_installed "$sum" "$path"; then
            say "Left $unit alone: its file is not the installed one"
        elif [ -z "$running" ] || [ "$(readlink -f -- "$running")" != "$(readlink -f -- "$path")" ]; then
            say "Left $unit alone: systemd does not run it from this installation"
        elif systemctl disable --now -- "$unit" >/dev/null 2>&1; then
            say "Stopped and disabled $unit"
            units=1
        else
            say "Could not stop and disable $unit"
            failed=1
        fi
    done <"$work/units"
fi

# 1b. Links to the units in systemd's own folders (`systemctl link`, and enabling a linked
# unit, make them), whether or not systemd runs: once the files are gone they would point
# at nothing. Only links that end at this installation's unit files go, and only for a
# file that goes now (or has gone already); a changed unit file stays, and so do its links.
links=0
: >"$work/targets"
while read -r kind component sum path; do
    if [ ! -e "$path" ] || is_installed "$sum" "$path"; then
        readlink -m -- "$path" >>"$work/targets"
    fi
done <"$work/units"
if [ -s "$work/targets" ]; then
    for folder in "${PLATFORM_ROOT:-}/etc/systemd/system" "${PLATFORM_ROOT:-}/run/systemd/system"; do
        [ -d "$folder" ] && [ ! -L "$folder" ] || continue
        find "$folder" -xdev -maxdepth 2 -type l -print >>"$work/links" 2>/dev/null
    done
fi
if [ -s "$work/links" ]; then
    # Every link's end is found before any is removed: a link may end through another.
    while IFS= read -r link; do
        printf '%s\t%s\n' "$(readlink -m -- "$link")" "$link"
    done <"$work/links" >"$work/ends"
    while IFS="$(printf '\t')" read -r end link; do
        grep -Fqx -- "$end" "$work/targets" || continue
        if rm -f -- "$link"; then
            say "Removed the systemd link $link (to $end)"
            links=1
        else
            say "Could not remove the systemd link $link"
            failed=1
        fi
    done <"$work/ends"
fi

# 2. Files.
grep '^file ' "$manifest" | sort -t ' ' -k4 >"$work/files"
while read -r kind component sum path; do
    case $path in
    *.midnam)
        say "Left for PruneMIDI: $path"
        printf '%s %s %s %s\n' "$kind" "$component" "$sum" "$path" >>"$work/keep"
        continue
        ;;
    esac
    if [ ! -e "$path" ] && [ ! -L "$path" ]; then
        say "Already gone: $path"
    elif ! is_installed "$sum" "$path"; then
        say "Left in place (changed since it was installed): $path"
    elif rm -f -- "$path"; then
        say "Removed $path"
    else
        say "Could not remove $path"
        printf '%s %s %s %s\n' "$kind" "$component" "$sum" "$path" >>"$work/keep"
        failed=1
    fi
done <"$work/files"

# 3. The folders the install made, deepest first.
grep '^folder ' "$manifest" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- >"$work/folders"
while read -r kind component path; do
    if [ ! -d "$path" ] || [ -L "$path" ]; then
        say "Already gone: $path/"
    elif rmdir -- "$path" 2>/dev/null; then
        say "Removed the folder $path"
    else
        say "Kept the folder $path: it is not empty"
    fi
done <"$work/folders"

if [ "$units" = 1 ] || { [ "$links" = 1 ] && [ -d /run/systemd/system ] &&
    command -v systemctl >/dev/null 2>&1; }; then
    if systemctl daemon-reload >/dev/null 2>&1; then
        say "Reloaded systemd's units"
    else
        say "Could not reload systemd's units"
    fi
fi

say "Kept the shared settings file $settings: it holds the users' settings"

# 4. The manifest: what could not be removed stays listed for the next run; otherwise the
# record moves aside for the tools that run after this script.
if [ "$failed" = 1 ]; then
    { grep '^#' "$manifest"; grep -v '\.midnam$' "$work/keep"; } >"$manifest.new" &&
        chmod 0644 "$manifest.new" && mv -f -- "$manifest.new" "$manifest"
    say "Some steps failed: run the uninstaller again to retry them"
    exit 1
fi
mv -f -- "$manifest" "$finished"
say "The Velto software is removed"
exit 0
