#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed.
#   ensure-deps.sh demo    what building the programs needs (scripts/run-demo, a release build)
#   ensure-deps.sh packages  that, and what building the Debian packages adds
#                          (scripts/build-packages)
#   ensure-deps.sh test    all of it, and what the tests, benchmarks and fuzz targets add
#                          (scripts/run-tests; the default)
# As root it installs what is missing; as anyone else it prints the commands to run.
# One package a line: adding one is a one-line change to its set.
set -euo pipefail

task=${1:-test}

# The sanitizer and libFuzzer runtime is packaged per clang version: take the one of the
# clang on this machine, or the default clang's when there is none yet.
sanitizer_runtime() {
    local major
    if major=$(clang -dumpversion 2>/dev/null); then
        echo "libclang-rt-${major%%.*}-dev"
    else
        echo libclang-rt-dev
    fi
}

# Everything the one CMake tree builds.
demo_packages=(
    cmake
    ninja-build
    g++
    pkg-config
    libxml2-dev       # property lists
    qt6-base-dev      # the preference pane and its host
    qt6-tools-dev     # Designer forms
    libqt6opengl6-dev # Qt's OpenGL module
    fonts-dejavu-core # a font for the Qt windows
    libpam0g-dev      # the authorization service
    libpam-modules    # its password check (pam_unix)
    libcrypt-dev      # authd under the sanitizers links libcrypt itself
    libsystemd-dev    # the logind client
    libx11-dev        # the X calls that bring a dialog to the front
    libxcb1-dev       # the Process Manager's own X connection
    libudev-dev       # iokit-host: the real bus's devices and their uevents
    libasound2-dev    # iokit-host: the Velto's ALSA controls
    nlohmann-json3-dev # veltoctl's and the servers' JSON output
)

# Building the Debian packages (scripts/build-packages) on top.
package_packages=(
    "${demo_packages[@]}"
    debhelper # dh, with the CMake build system and dh_installsystemd
    dpkg-dev  # dpkg-buildpackage
    fakeroot
)

# The tests, benchmarks and fuzz targets on top.
test_packages=(
    "${package_packages[@]}"
    lintian    # the packages' checks
    mmdebstrap # the minimal Debian root their life-cycle test installs them in
    ccache     # objects shared between the test command's runs and clones
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    clang                  # the fuzz targets
    "$(sanitizer_runtime)" # libFuzzer and clang's sanitizers
    systemd                # systemd-analyze checks the boot units
    xvfb                   # a display for the Qt tests
    xauth
    xdotool
    dbus # a private bus for the logind tests
    x11-utils   # xwininfo: the X tests look for their windows
    imagemagick # the X tests' screenshots
    umockdev         # the real bus's tests: sysfs, uevents and device nodes emulated
    libumockdev-dev  # their test bed and the ALSA and usbfs node emulations
    alsa-utils       # alsactl, which the real bus's benchmark runs beside iokit-host
)

case $task in
demo) packages=("${demo_packages[@]}") ;;
packages) packages=("${package_packages[@]}") ;;
test) packages=("${test_packages[@]}") ;;
*)
    echo "usage: ensure-deps.sh [demo|packages|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

install="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Some Debian packages are missing. Run this once, then try again:" >&2
    if command -v sudo >/dev/null; then
        echo "  sudo apt-get update && sudo $install" >&2
    else
        echo "  su -c 'apt-get update && $install'" >&2
    fi
    exit 1
fi
