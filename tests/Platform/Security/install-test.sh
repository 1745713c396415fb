#!/usr/bin/env bash
# Installs component "authd" below a temporary DESTDIR and checks what lands:
#   install-test.sh BUILD_DIR [install]   the service, the root-owned set-user-ID
#                                         trampoline (static; owner checked as root), the
#                                         agent's bundle (its executable 0711), the PAM
#                                         service and the unit naming the installed program
#   install-test.sh BUILD_DIR security    systemd-analyze rates the unit's exposure below 4
#                                         (exit 77, skipped, where it is not installed)
set -euo pipefail
build=$1 mode=${2:-install}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$stage cmake --install "$build" --component authd >/dev/null 2>&1

fail() { echo "FAIL: $*" >&2; exit 1; }
root=$stage$prefix
unit=$root/lib/systemd/system/authd.service

if [ "$mode" = security ]; then
    if ! command -v systemd-analyze >/dev/null; then
        echo "systemd-analyze is not installed; skipping"
        exit 77
    fi
    rating=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 | tail -n 1)
    [[ $rating =~ level\ for\ [^:]*:\ ([0-9]+)\.([0-9]) ]] || fail "no exposure level: $rating"
    [ $((BASH_REMATCH[1] * 10 + BASH_REMATCH[2])) -lt 40 ] || fail "$rating"
    echo "$rating"
    exit 0
fi
[ "$mode" = install ] || fail "unknown mode $mode"

[ -x "$root/sbin/authd" ] || fail "sbin/authd is not installed"
trampoline=$root/libexec/authd/authtrampoline
[ -f "$trampoline" ] || fail "the trampoline is not installed"
[ "$(stat -c %a "$trampoline")" = 4755 ] || fail "the trampoline's mode is $(stat -c %a "$trampoline")"
# Set-user-ID: no program interpreter, so no shared library is looked up at all, and no
# sanitizer run-time, which reads its options from the environment.
if readelf -l "$trampoline" | grep -q INTERP; then fail "the trampoline is linked dynamically"; fi
if readelf -s "$trampoline" | grep -q '__[at]san_init'; then fail "the trampoline is sanitized"; fi
if [ "$(id -u)" -eq 0 ]; then
    [ "$(stat -c %u:%g "$trampoline")" = 0:0 ] || fail "the trampoline is not owned by root"
fi
bundle=$root/libexec/authd/SecurityAgent.app/Contents
[ -x "$bundle/MacOS/SecurityAgent" ] || fail "the agent is not installed"
# Not readable by the user it runs as: not dumpable from its first instruction.
[ "$(stat -c %a "$bundle/MacOS/SecurityAgent")" = 711 ] ||
    fail "the agent's mode is $(stat -c %a "$bundle/MacOS/SecurityAgent")"
grep -q '<string>com.apple.securityagent</string>' "$bundle/Info.plist" ||
    fail "the agent's Info.plist lacks its bundle identifier"
[ -f "$stage/etc/pam.d/authd" ] || fail "the PAM service is not in /etc/pam.d"
grep -qx "ExecStart=$prefix/sbin/authd" "$unit" || fail "the unit does not start $prefix/sbin/authd"
! grep -q '@[A-Z_]*@' "$unit" || fail "a placeholder was left in the unit"
echo "ok"
