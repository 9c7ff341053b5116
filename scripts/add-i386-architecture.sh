#!/usr/bin/env bash
# Lets dpkg install i386 packages beside the native ones (Wine's 32-bit loader,
# the :i386 libraries of the i386 build), once. install-missing.sh refreshes
# the package lists before it installs anything.
set -euo pipefail
dpkg --print-foreign-architectures | grep -qx i386 && exit 0
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Adding the i386 architecture to dpkg"
"${sudo_cmd[@]}" dpkg --add-architecture i386
