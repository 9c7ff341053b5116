#!/usr/bin/env bash
# Installs the distribution packages the Windows builds and the Wine test leg
# need, and only when one is missing. Non-interactive; needs root (or sudo).
set -euo pipefail

packages=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
          gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
          wine wine64 xvfb xauth cmake python3 iproute2 util-linux procps)

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
