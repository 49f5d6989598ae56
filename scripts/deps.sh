#!/usr/bin/env bash
# The one list of Debian packages the project needs. Installs only what is
# missing, so a second run is quick and needs no network.
#   scripts/deps.sh            build + run-time packages
#   scripts/deps.sh --test     also what the test suite needs (Xvfb, xdotool, ...)
set -euo pipefail

BUILD_PKGS=(g++ cmake ninja-build pkg-config libsdl2-dev libcairo2-dev libpango1.0-dev
            libglib2.0-dev libx11-dev libxext-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev)
RUN_PKGS=(git curl fonts-dejavu-core fonts-freefont-ttf zenity xdg-utils)
TEST_PKGS=(xvfb xdotool xclip imagemagick x11-utils dbus libglib2.0-bin
           gsettings-desktop-schemas clang libclang-rt-14-dev desktop-file-utils)

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${TEST_PKGS[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
