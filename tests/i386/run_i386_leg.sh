#!/usr/bin/env bash
# The i386 leg: the libraries, the tools and the normal test suite built for
# 32-bit x86 Linux (the i386 preset, -m32) and run under qemu-i386, since the
# kernel here runs no 32-bit programs. It shows on Linux what a 64-bit build
# cannot: 4-byte pointers, 32-bit long and size_t, the 32-bit address space
# and the alignment of 64-bit atomics, across the whole suite.
#
# CTest runs each test under qemu-i386 (CMAKE_CROSSCOMPILING_EMULATOR). With
# the shim of tests/windows/i686 preloaded, every process of the run that
# executes an i386 program (the isolation wrapper, Python end-to-end tests)
# runs it under qemu-i386 too, and each i386 thread keeps its own TLS
# descriptor when it takes a signal (console-sim's SIGTERM handler needs it).
#
# The soak run stays out (the label "soak"). Tests that cannot run under
# emulation are listed in skip.txt beside this script, by name with the
# reason; the leg prints that list. Outside CI the leg skips loudly when the
# packages cannot be installed; under CI=true that fails it.
set -uo pipefail
cd "$(dirname "$0")/../.."
here=tests/i386
leg="I386 LEG"
. tests/leg_banner.sh

scripts/install-i386-deps.sh ||
  cannot_run "the multilib compilers or :i386 packages could not be installed"
[ -x /usr/bin/qemu-i386 ] || cannot_run "qemu-i386 (qemu-user) is not available"

echo "=== i386 build ==="
# Every wait and CTest time-out of the run is stretched for emulation.
timeout 3600 cmake --preset i386 -DPV_TEST_TIME_SCALE="$qemu_time_scale" >/dev/null || exit 1
timeout 3600 cmake --build --preset i386 -j 2 || exit 1

shim=build/i386/w32
timeout 120 tests/windows/i686/setup.sh "$shim" >/dev/null || exit 1

# skip.txt: one test a line, "name: reason"; '#' starts a comment.
skipped=()
while IFS= read -r line; do
  line=${line%%#*}
  [ -n "${line// /}" ] || continue
  skipped+=("${line%%:*}")
  echo "SKIP ${line}"
done <"$here/skip.txt"
[ ${#skipped[@]} -gt 0 ] || echo "no test skipped (tests/i386/skip.txt is empty)"
exclude=()
if [ ${#skipped[@]} -gt 0 ]; then
  exclude=(-E "^($(IFS='|'; echo "${skipped[*]}"))\$")
fi

echo "=== i386 tests under qemu-i386 ==="
LD_PRELOAD="$PWD/$shim/shim/\$LIB/w32shim.so" timeout 3600 \
  ctest --preset i386 "${exclude[@]}" || exit 1
echo "I386 LEG OK"
