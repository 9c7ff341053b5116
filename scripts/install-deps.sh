#!/usr/bin/env bash
# Installs the distribution packages the build, the tests and the demo need,
# and only when one is missing. Non-interactive; needs root (or sudo).
set -euo pipefail
here="$(dirname "$0")"

packages=(cmake g++ clang make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libclang-rt-14-dev iproute2 util-linux python3 procps git clang-format clang-tidy
          unixodbc-dev odbcinst libsqliteodbc nlohmann-json3-dev tmux tshark
          libpcap-dev)

"$here/install-missing.sh" "${packages[@]}"

# The sanitizer runtimes name their stack frames through the LLVM symbolizer
# of the same version as the clang that built them (Debian's runtime looks for
# /usr/bin/llvm-symbolizer-N). Without it reports are bare addresses.
clang_major=$(clang -dumpversion | cut -d. -f1)
"$here/install-missing.sh" "llvm-${clang_major}"
