#!/usr/bin/env bash
# Installs the distribution packages the Windows builds and the Wine test legs
# need, and only when one is missing. Non-interactive; needs root (or sudo).
set -euo pipefail
here="$(dirname "$0")"

packages=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
          gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
          wine wine64 xvfb xauth cmake python3 iproute2 util-linux procps
          nlohmann-json3-dev)
# GoogleTest's sources, built with the cross compilers for the Windows test
# programs (tests/windows/CMakeLists.txt).
packages+=(googletest)
# The installer of the release: CPack's NSIS generator runs makensis.
packages+=(nsis)

# The i686 leg (tests/windows/i686): Wine's 32-bit loader from the i386
# architecture, run by qemu-i386, and the compilers for both copies of its shim.
packages+=(qemu-user wine32:i386 gcc-multilib)
"$here/add-i386-architecture.sh"

"$here/install-missing.sh" "${packages[@]}"
