#!/usr/bin/env bash
# Installs every Debian package Velmora needs to build, test, benchmark and package; a no-op when all are present.
set -euo pipefail

packages=(
    build-essential cmake make pkgconf
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libfontconfig-dev
    libqt6svg6
    libssl-dev openssl socat
    tshark
    libbenchmark-dev xvfb libxtst-dev libxdamage-dev
    clang libclang-rt-14-dev
    dpkg-dev file
    lintian appstream desktop-file-utils
    fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# Through env, so that sudo passes it on: tshark's wireshark-common would otherwise ask whether
# non-superusers may capture, and wait for an answer.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
