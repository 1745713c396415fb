#!/bin/sh
# usr_uninstall.ss: removes the calling user's own traces of the Velto software. The
# uninstaller runs it as the user after the root half; its one argument, when given, is
# the path of PruneMIDI (the user asked to remove the MIDI devices). Prints what it did and
# can be run again.

set -u

here=$(CDPATH='' cd -P -- "$(dirname -- "$0")" && pwd) || exit 1
bundle=$(CDPATH='' cd -P -- "$here/../.." && pwd) || exit 1
user=$(id -un 2>/dev/null || id -u)

say() { printf '%s\n' "$*"; }

say "Removing what is left of the Velto software for $user"

if [ -x "$bundle/Contents/MacOS/PruneLoginItem" ]; then
    "$bundle/Contents/MacOS/PruneLoginItem" --user
else
    say "No PruneLoginItem in $bundle: your login items were not looked at"
fi

if [ $# -ge 1 ]; then
    "$1" --user
else
    say "Your MIDI devices were kept, as asked"
fi

say "Your settings stay in the shared settings file; nothing else of yours was installed"
# Installed from packages, the uninstaller's own package and the authorization service it
# needs stay; apt removes them.
if [ -f "$(dirname -- "$bundle")/product-packages" ]; then
    removal="apt remove velto-uninstaller velto-authd"
    if command -v sudo >/dev/null 2>&1; then
        say "To remove the uninstaller itself: sudo $removal"
    else
        say "To remove the uninstaller itself: su -c \"$removal\""
    fi
    exit 0
fi
# The uninstaller is not on the manifest (its bundle is still running this); its folder
# and its menu entry go by hand.
apps=$(dirname -- "$bundle")
entry=$(dirname -- "$(dirname -- "$apps")")/share/applications/velto-uninstaller.desktop
removal="rm -r '$apps'"
if [ -f "$entry" ]; then
    removal="$removal '$entry'"
fi
# As root: with sudo where there is one, otherwise through su.
if command -v sudo >/dev/null 2>&1; then
    say "To remove the uninstaller itself: sudo $removal"
else
    say "To remove the uninstaller itself: su -c \"$removal\""
fi
exit 0
