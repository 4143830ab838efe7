#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking Korvane need,
# and the ones named as arguments (the packaging and icon scripts name their tools).
#   scripts/setup.sh --program    only what building and running the program needs
# Skips what is already installed; runs as root directly, otherwise through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
)
if [ "${1:-}" = --program ]; then
  shift
else
  packages+=(
    git
    libasio-dev
    libmodbus-dev socat
    python3-pymodbus python3-serial python3-serial-asyncio
    doctest-dev
    libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    xvfb xauth x11-utils x11-apps xdotool imagemagick libx11-dev
    dpkg-dev
    g++-mingw-w64-x86-64-posix wine64 python3
    nsis zip unzip xz-utils tesseract-ocr tesseract-ocr-eng
    fonts-dejavu-core
  )
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
