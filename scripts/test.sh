#!/usr/bin/env bash
# The whole test suite, cheapest checks first so that a broken build or a
# failing unit test shows within minutes: formatting, the normal build and its
# tests, clang-tidy, then the address/undefined and thread sanitizer builds,
# the soak run under both sanitizers and the Windows legs under Wine (the
# 64-bit build, then the 32-bit DLLs under qemu-i386), and last the i386
# Linux build with its tests under qemu-i386. Installs what is missing on the
# way. Stops at the first stage that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

stage() {
  echo
  echo "=== $* ($((SECONDS - started)) s) ==="
}

stage "formatting"
scripts/check-format.sh

stage "installing what the build needs"
scripts/install-deps.sh

jobs=$(nproc)
stage "default build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

stage "static analysis (clang-tidy)"
scripts/check-tidy.sh

for preset in asan tsan; do
  stage "${preset} build and tests"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The soak run: a minute of twenty streaming consoles under each sanitizer.
for preset in soak-asan soak-tsan; do
  stage "${preset}"
  ctest --preset "$preset"
done

# The Windows builds and the test leg under Wine (outside CI it skips loudly
# when Wine cannot run; under CI=true that fails the suite).
stage "Windows leg"
tests/windows/run_wine_leg.sh

# The same checks against the 32-bit deliverables themselves: Wine's 32-bit
# loader under qemu-i386 (required under CI=true as well).
stage "Windows leg, i686 DLLs"
tests/windows/run_wine_leg.sh i686

# The libraries, tools and normal suite built with -m32 and run under
# qemu-i386 (without the soak; outside CI it skips loudly when it cannot run).
stage "i386 build and tests"
tests/i386/run_i386_leg.sh

stage "all stages passed"
