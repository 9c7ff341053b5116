#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks in a network namespace of
# their own (the driver's UDP ports are fixed). Extra arguments go to the
# benchmark binary, e.g. --benchmark_repetitions=5.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target driver_bench
bench=build/default/bench/driver_bench
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$bench" "$@"
fi
exec "$bench" "$@"
