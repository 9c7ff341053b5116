#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the
# normal build and the address/undefined and thread sanitizer builds, runs the
# soak test under both sanitizers, and the Windows leg under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== ${preset} build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The soak run: a minute of twenty streaming consoles under each sanitizer.
for preset in soak-asan soak-tsan; do
  echo "=== ${preset} ==="
  ctest --preset "$preset"
done

# The Windows builds and the test leg under Wine (skips loudly without Wine).
tests/windows/run_wine_leg.sh
