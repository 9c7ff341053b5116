#!/usr/bin/env bash
# The demo: installs what is missing, builds the default preset, plays two
# consoles on loopback with console-sim, shows PvHalcyn's live levels with
# host-sim for a few seconds, sends one MIDI message that console-sim prints,
# runs one local patch download of the example library into a temporary work
# folder and shows the tables it wrote, and stops everything it started.
#
# Where the rights allow it (root), the demo runs in a private network
# namespace with only the loopback interface, so it never meets the ports of
# other programs. DEMO_BUILD_DIR=path builds and runs in that folder instead of
# the default preset's.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

demo_seconds=5
build_dir=${DEMO_BUILD_DIR:-build/default}

build() {
  scripts/install-deps.sh
  if [ -n "${DEMO_BUILD_DIR:-}" ]; then
    cmake -S . -B "$build_dir" >/dev/null
    cmake --build "$build_dir" -j2
  else
    cmake --preset default
    cmake --build --preset default -j2
  fi
}

# Stops console-sim (on any exit, also a failed one) and removes its output.
stop_all() {
  if [ -n "${sim_pid:-}" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "${sim_output:-}" ]; then rm -f "$sim_output"; fi
  if [ -n "${patch_sim_pid:-}" ] && kill -0 "$patch_sim_pid" 2>/dev/null; then
    kill -TERM "$patch_sim_pid" 2>/dev/null || true
    wait "$patch_sim_pid" 2>/dev/null || true
  fi
  if [ -n "${patch_root:-}" ]; then rm -rf "$patch_root"; fi
}

# One local patch download: a console at 127.0.0.4 without console software
# on TCP 1100 (so the driver writes the patch tables itself), the example
# library copied into a temporary root folder, and its registry naming the
# library and a work folder there.
run_patch_demo() {
  local console_sim=$1 host_sim=$2 driver=$3
  patch_root=$(mktemp -d /tmp/pvhalcyn-demo-XXXXXX)
  mkdir -p "$patch_root/drive_c/library" "$patch_root/drive_c/work"
  cp -R examples/library/Device "$patch_root/drive_c/library/"
  printf '%s\r\n\r\n%s\r\n%s\r\n%s\r\n\r\n' 'Windows Registry Editor Version 5.00' \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\Dorvatine\Dorvatine Halcyn\Directories]' \
    '"LibraryDir"="C:\\library"' '"WorkDir"="C:\\work"' >"$patch_root/registry.reg"
  local patch_output="$patch_root/console-sim.out"

  echo "=== console-sim: console at 127.0.0.4, no console software on TCP 1100 ==="
  PVHALCYN_ROOT=$patch_root "$console_sim" --address 127.0.0.4 --ports 1 --quiet-dmx --no-link \
    >"$patch_output" 2>&1 &
  patch_sim_pid=$!
  wait_for_line "$patch_output" '^console 127\.0\.0\.4 ready' 5 || {
    cat "$patch_output"
    echo "demo: console-sim did not start" >&2
    return 1
  }
  echo "=== host-sim patch examples/patch/demo.patch (local route) ==="
  # The example's "Wash 1.2" is made to show one message box (a device name
  # with a dot), so host-sim reports it and exits 5; anything else stops here.
  local patch_code=0
  PVHALCYN_ROOT=$patch_root "$host_sim" "$driver" --address 127.0.0.4 --detect-ms 500 \
    patch examples/patch/demo.patch || patch_code=$?
  if [ "$patch_code" -ne 0 ] && [ "$patch_code" -ne 5 ]; then
    exit "$patch_code"
  fi
  [ "$patch_code" -eq 0 ] || echo "(exit 5: the driver showed a message box, as the example means it to)"
  wait_for_line "$patch_output" 'CopyBrowserPatchDone' 3 || true
  echo "=== console-sim's windows received ==="
  grep -E '^window .*dwData' "$patch_output" || true
  echo "=== the auto-patch log (c:\PvDorvatine_AutoPatch.log) ==="
  cat "$patch_root/drive_c/PvDorvatine_AutoPatch.log"
  local table
  for table in Device Fixture FixtureAddress Parameter Step WheelAssignment SetList; do
    echo "=== work folder: $table.csv ==="
    tr -d '\r' <"$patch_root/drive_c/work/$table.csv"
  done
  kill -TERM "$patch_sim_pid" 2>/dev/null || true
  wait "$patch_sim_pid" 2>/dev/null || true
  patch_sim_pid=""
}

# Everything below runs in the namespace when there is one.
run_demo() {
  local console_sim="$build_dir/tools/console-sim/console-sim"
  local host_sim="$build_dir/tools/host-sim/host-sim"
  local driver="$build_dir/halcyn/libPvHalcyn.so"
  sim_output=$(mktemp)
  sim_pid=""
  trap stop_all EXIT

  echo "=== console-sim: consoles at 127.0.0.2 and 127.0.0.3, 16 ports each ==="
  "$console_sim" --consoles 2 --ports 16 --quiet-dmx >"$sim_output" 2>&1 &
  sim_pid=$!
  wait_for_line "$sim_output" '^console 127\.0\.0\.3 ready' 5 || {
    cat "$sim_output"
    echo "demo: console-sim did not start" >&2
    return 1
  }
  cat "$sim_output"

  echo "=== host-sim watch: port 0 of the first console, ${demo_seconds} seconds ==="
  "$host_sim" "$driver" --seconds "$demo_seconds" watch

  echo "=== host-sim midi: note on 90 3c 7f to 127.0.0.2 ==="
  "$host_sim" "$driver" --address 127.0.0.2 midi 90 3c 7f
  echo "=== console-sim received ==="
  wait_for_line "$sim_output" '^midi 127\.0\.0\.2 ' 3 || {
    echo "demo: console-sim printed no MIDI datagram" >&2
    return 1
  }
  grep -E '^(midi|link) ' "$sim_output"

  run_patch_demo "$console_sim" "$host_sim" "$driver"
  echo "=== demo done ==="
}

# Waits until a line matching the pattern appears in the file.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3 tries
  for ((tries = seconds * 10; tries > 0; tries--)); do
    grep -qE "$pattern" "$file" && return 0
    sleep 0.1
  done
  return 1
}

if [ "${1:-}" = "--in-namespace" ]; then
  ip link set lo up
  run_demo
  exit 0
fi

build
if unshare -n true 2>/dev/null; then
  exec unshare -n "$self" --in-namespace
fi
run_demo
