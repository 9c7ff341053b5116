#!/usr/bin/env bash
# Installs what the i386 build (the i386 preset) and its test run under
# qemu-i386 need, and only when one is missing: the multilib compilers and the
# :i386 development packages of the libraries the build links. Non-interactive;
# needs root (or sudo).
set -euo pipefail
here="$(dirname "$0")"

"$here/add-i386-architecture.sh"
"$here/install-missing.sh" g++-multilib qemu-user zlib1g-dev:i386 unixodbc-dev:i386 \
  libgtest-dev:i386 libgmock-dev:i386 libsqliteodbc:i386 iproute2 util-linux python3 \
  nlohmann-json3-dev libpcap-dev:i386
