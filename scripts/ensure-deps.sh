#!/usr/bin/env bash
# Makes sure the Debian packages the project builds with are installed.
# As root it installs what is missing; as anyone else it prints the one line to run.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libxml2-dev
    clang libclang-rt-14-dev
    python3 jq
    qt6-base-dev
    # The interface files (Qt UiTools; Debian's Qt6UiTools needs the OpenGL development
    # package) and a font, without which every character is a box.
    qt6-tools-dev libqt6opengl6-dev fonts-dejavu-core
    # The tests in a real X server: the server, its authority tool, clicks, screenshots.
    xvfb xauth xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Missing packages. Run this once, then try again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
