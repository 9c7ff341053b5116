#!/usr/bin/env bash
# Installs the distribution packages the Windows builds and the Wine test leg
# need, and only when one is missing. Non-interactive; needs root (or sudo).
set -euo pipefail

packages=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
          gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
          wine wine64 xvfb xauth cmake python3 iproute2 util-linux procps)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
