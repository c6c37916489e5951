#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, when they are missing.
#   packaging/install-deps.sh build   compilers and libraries for the build
#   packaging/install-deps.sh test    also what the test suite and benchmarks use
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config tcl8.6-dev tk8.6-dev tcl8.6 tk8.6 libx11-dev libxft-dev
            libxss-dev libfontconfig-dev zlib1g-dev libdeflate-dev libgtest-dev googletest)
test_pkgs=(xvfb xdotool imagemagick x11-utils openbox zip unzip libarchive-tools python3
           desktop-file-utils libglib2.0-bin fonts-liberation fonts-dejavu-core
           clang libclang-rt-14-dev clang-format pigz hyperfine util-linux strace)

want=("${build_pkgs[@]}")
[ "${1:-build}" = test ] && want+=("${test_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
