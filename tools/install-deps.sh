#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Nothing is downloaded from anywhere else.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libsdl2-dev libx11-dev libtinyxml2-dev zlib1g-dev libminizip-dev libimgui-dev libstb-dev
  libfreetype-dev libcurl4-openssl-dev libopenal-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libbullet-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0 xdotool
  fonts-dejavu-core fonts-noto-core
  clang-14 libclang-rt-14-dev lld-14
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
