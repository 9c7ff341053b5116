#!/usr/bin/env bash
# Installs the distribution packages the build, the tests and the demo need,
# and only when one is missing. Non-interactive; needs root (or sudo).
set -euo pipefail

packages=(cmake g++ clang make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libclang-rt-14-dev iproute2 util-linux python3 procps
          unixodbc-dev odbcinst libsqliteodbc)

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
