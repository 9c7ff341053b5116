#!/usr/bin/env bash
# The Windows leg: builds the 32-bit deliverables, packs their release ZIP and
# installer and checks them, checks the DLLs' export and import tables, builds the
# 64-bit DLLs and test programs and runs the test host under 64-bit Wine, with
# an X server for the windows and a registry check with Wine's own "reg".
#
# Usage: run_wine_leg.sh [x86_64|i686]
# x86_64 (the default) runs the 64-bit build under wine64. i686 runs the same
# checks against the 32-bit deliverables themselves (build/win32): Wine's
# 32-bit loader under qemu-i386, with the shim of tests/windows/i686 (see its
# README), and the registry checks in the 32-bit view (/reg:32).
#
# When Wine (or the cross compilers) cannot be installed or started, the leg
# says so loudly and exits 0, so that the rest of the suite decides the
# result; under CI (CI=true) that fails the leg instead, so that CI never
# passes without it. A failing build, table check or test exits non-zero.
#
# The test programs are GoogleTest programs, as the Linux tests: each case
# reads "[       OK ]", "[  FAILED  ]" or "[  SKIPPED ]" with its reason, and
# a program whose case failed (or hung: exit 99) fails the leg. The leg's own
# registry checks read the same way. The last line names what failed.
#
# Then win_files_test.exe: the file layer under the table files (sharing,
# whole rewrites, appends, which reparse points are links).
#
# Then win_receiver_test.exe, once per part: unloading right after the
# receiver started (200 rounds per DLL and entry point), stray datagrams to
# every other loopback port, and the port-conflict box re-entered by a timer.
#
# Then the tools: console-sim.exe plays a console and host-sim.exe runs each
# DLL against it (tools_leg_test.py).
#
# The i686 leg also runs the installer (installer_leg_test.py): a first
# install before the test host, which then loads the installed DLLs, and
# after the tools a refused install, a second install, the uninstall and an
# install with /D=.
#
# The driver's UDP ports are fixed, so the Wine part runs in a network
# namespace of its own (with only loopback) whenever unshare allows it;
# wineserver is started inside that namespace too.
set -uo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/../.."
root=$PWD
arch=${1:-x86_64}
case "$arch" in
  x86_64) leg="WINE LEG" ;;
  i686) leg="WINE LEG (i686)" ;;
  *)
    echo "usage: $0 [x86_64|i686]" >&2
    exit 2
    ;;
esac

. tests/leg_banner.sh

# The i686 leg runs under qemu: every wait of its tests is stretched.
scale=1
[ "$arch" = i686 ] && scale=$qemu_time_scale
export PV_TEST_TIME_SCALE=$scale

find_wine64() {
  if command -v wine64 >/dev/null 2>&1; then
    command -v wine64
  elif [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  fi
}

# ---- outside the namespace: install, build, check the tables ---------------
outer() {
  if ! scripts/install-windows-deps.sh; then
    cannot_run "the MinGW-w64 compilers or Wine could not be installed"
  fi
  local jobs=2 presets=(win32 win64)
  [ "$arch" = i686 ] && presets=(win32)
  for preset in "${presets[@]}"; do
    echo "=== ${preset} build ==="
    timeout 1800 cmake --preset "$preset" >/dev/null || exit 1
    timeout 1800 cmake --build --preset "$preset" -j "$jobs" || exit 1
    if [ "$preset" = win32 ]; then
      # The release ZIP and installer, from the stripped images the leg tests.
      echo "=== release ZIP and installer of the 32-bit build ==="
      timeout 900 cmake --workflow --preset release-win32 >/dev/null || exit 1
      if [ "$arch" = x86_64 ]; then
        timeout 120 python3 tests/windows/check_release_zip.py build/win32 || exit 1
      fi
    fi
  done
  if [ "$arch" = x86_64 ]; then
    echo "=== export and import tables of the 32-bit DLLs ==="
    timeout 120 python3 tests/windows/check_dll_tables.py build/win32 || exit 1
  fi

  if [ -z "$(find_wine64)" ]; then
    cannot_run "wine64 is not available"
  fi
  if [ "$arch" = i686 ]; then
    [ -x /usr/bin/qemu-i386 ] || cannot_run "qemu-i386 (qemu-user) is not available"
    [ -x /usr/lib/wine/wine ] || cannot_run "Wine's 32-bit loader (wine32:i386) is not available"
  fi
  if unshare -n true 2>/dev/null; then
    exec unshare -n env PV_WINE_LEG_INNER=1 "$self" "$arch"
  fi
  loud "no private network namespace: running in the shared one (ports 4097+ must be free)"
  PV_WINE_LEG_INNER=1 exec "$self" "$arch"
}

# ---- inside the namespace: X server, Wine prefix, the test host ------------
xvfb_pid=""
relay_pid=""
scratch=""
wine64=""
wine=()       # runs a test program of this leg's build
regview=()    # the registry view the DLLs see

cleanup() {
  if [ -n "$wine64" ] && [ -n "${WINEPREFIX:-}" ]; then
    local server=${WINESERVER:-}
    [ -n "$server" ] || server="$(dirname "$wine64")/wineserver"
    [ -x "$server" ] || server=wineserver
    WINEPREFIX="$WINEPREFIX" timeout 30 "$server" -k >/dev/null 2>&1 || true
  fi
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$scratch" ] && rm -rf "$scratch"
}

# An X display for the windows under Wine: :99 unless another run holds it.
start_xvfb() {
  local display=99
  while [ -e "/tmp/.X${display}-lock" ] && [ "$display" -lt 120 ]; do
    display=$((display + 1))
  done
  Xvfb ":${display}" -nolisten tcp -screen 0 1024x768x24 >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display}" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  export DISPLAY=":${display}"
  [ -e "/tmp/.X11-unix/X${display}" ]
}

# Windows path of a file under the root folder (Wine maps / to drive Z:).
winpath() {
  echo "Z:$1" | tr '/' '\\'
}

reg_value() {  # key value -> the value's data, or "<missing>"
  local out
  out=$(timeout 60 "$wine64" reg query "$1" /v "$2" "${regview[@]}" 2>/dev/null | tr -d '\r') ||
    { echo "<missing>"; return; }
  echo "$out" | awk -v name="$2" '$1 == name && $2 == "REG_SZ" {
      sub(/^[ \t]*[^ \t]+[ \t]+REG_SZ[ \t]*/, ""); print; found = 1 }
      END { if (!found) print "<missing>" }'
}

inner() {
  ip link set lo up 2>/dev/null || true
  scratch=$(mktemp -d /tmp/pv-wine-leg.XXXXXX)
  trap cleanup EXIT
  wine64=$(find_wine64)
  if ! start_xvfb; then
    cannot_run "Xvfb could not be started"
  fi
  export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local build="$root/build/win64"
  wine=("$wine64")
  if [ "$arch" = i686 ]; then
    # 32-bit programs: Wine's 32-bit loader under qemu-i386 with the shim.
    build="$root/build/win32"
    if ! timeout 120 tests/windows/i686/setup.sh "$scratch/w32" >"$scratch/setup.log" 2>&1; then
      cat "$scratch/setup.log" >&2
      cannot_run "the shim for qemu-i386 could not be built (gcc-multilib)"
    fi
    . "$scratch/w32/env.sh"
    wine=("$scratch/w32/bin/wine")
    regview=(/reg:32)
  fi
  echo "=== Wine prefix (display $DISPLAY) ==="
  if ! timeout 180 "$wine64" wineboot -i >"$scratch/wineboot.log" 2>&1; then
    cat "$scratch/wineboot.log" >&2
    cannot_run "Wine could not be started"
  fi

  local failed=0 installer_started
  local failures=()  # what failed, for the last line
  fail() {
    failed=1
    failures+=("$1")
  }
  local halcyn dorvatine expected_location=''
  halcyn=$(winpath "$build/halcyn/PvHalcyn.dll")
  dorvatine=$(winpath "$build/dorvatine/pvdorvatine.dll")
  local installer_test=(timeout $((300 * scale)) python3 tests/windows/installer_leg_test.py)
  if [ "$arch" = i686 ]; then
    # The installer, in the fresh prefix: installs the DLLs the test host
    # loads next into the folder Location names, then LibraryDir and WorkDir
    # are changed by hand below (tests/windows/installer_leg_test.py).
    echo "=== installer, first install ($arch) ==="
    installer_started=$SECONDS
    "${installer_test[@]}" first "$build" "$wine64" "${wine[@]}" || fail "installer, first part"
    echo "installer, first part ($arch): $((SECONDS - installer_started)) s wall"
    halcyn='C:\host\drivers\PvHalcyn.dll'
    dorvatine='C:\host\drivers\pvdorvatine.dll'
    expected_location='C:\host\drivers'
  fi

  local dirs='HKLM\SOFTWARE\Dorvatine\Dorvatine Halcyn\Directories'
  local location='HKLM\SOFTWARE\Ostrevan\Signalhub'
  timeout 60 "$wine64" reg add "$dirs" /v LibraryDir /t REG_SZ /d 'C:\pv\library' \
    "${regview[@]}" /f >/dev/null
  timeout 60 "$wine64" reg add "$dirs" /v WorkDir /t REG_SZ /d 'C:\pv\work' "${regview[@]}" \
    /f >/dev/null
  if [ "$arch" = x86_64 ]; then
    timeout 60 "$wine64" reg delete "$location" "${regview[@]}" /f >/dev/null 2>&1 || true
  fi

  # Wine sends from 127.0.0.1 whatever 127.0.0.x a UDP socket is bound to, so
  # the test host plays its consoles through this Linux-side relay.
  python3 tests/windows/loopback_relay.py 47000 &
  relay_pid=$!

  echo "=== test host ($arch) ==="
  timeout $((240 * scale)) "${wine[@]}" "$build/tests/windows/win_host_test.exe" "$halcyn" "$dorvatine" \
    "$(winpath "$build/tests/windows/rt_interface_window.exe")" \
    "$(winpath "$scratch")" 2>&1 | tr -d '\r'
  local result=${PIPESTATUS[0]}
  [ "$result" -eq 0 ] || fail "win_host_test (exit $result)"
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null

  echo "=== folder settings in the registry after unload ==="
  check_reg() {  # key value expected
    local got
    got=$(reg_value "$1" "$2")
    if [ "$got" = "$3" ]; then
      echo "[       OK ] registry: $2 = '$got'"
    else
      echo "[  FAILED  ] registry: $2 = '$got', expected '$3'"
      fail "registry $2"
    fi
  }
  # LibraryDir was changed behind the loaded driver's back: the unload writes
  # back the text it read at load. Location was missing: created empty (in
  # the i686 leg the installer's test set it).
  check_reg "$dirs" LibraryDir 'C:\pv\library'
  check_reg "$dirs" WorkDir 'C:\pv\work'
  check_reg "$location" Location "$expected_location"

  echo "=== table files ($arch) ==="
  timeout $((120 * scale)) "${wine[@]}" "$build/tests/windows/win_files_test.exe" "$(winpath "$scratch/files")" \
    2>&1 | tr -d '\r'
  result=${PIPESTATUS[0]}
  [ "$result" -eq 0 ] || fail "win_files_test (exit $result)"

  # Each part in a process of its own: an unload that pins a module keeps it
  # for the life of the process. The races load a fresh copy of the DLL per
  # round, removed after the part.
  echo "=== receiver start, wake-up and stop ($arch) ==="
  local receiver_test="$build/tests/windows/win_receiver_test.exe"
  local copies
  copies=$(winpath "$scratch")
  receiver_part() {
    timeout $((120 * scale)) "${wine[@]}" "$receiver_test" "$@" 2>&1 | tr -d '\r'
    local code=${PIPESTATUS[0]}
    local what="$1 $(basename "${2//\\//}")${3:+ $3}"
    [ "$code" -eq 0 ] || fail "win_receiver_test $what (exit $code)"
    rm -rf "$scratch"/race-*
  }
  local dll
  for dll in "$halcyn" "$dorvatine"; do
    receiver_part race "$dll" start 200 "$copies"
    receiver_part race "$dll" connect 200 "$copies"
    receiver_part stray "$dll"
  done
  receiver_part reenter "$halcyn"
  receiver_part patch "$halcyn"

  # The tools themselves: console-sim.exe plays a console, host-sim.exe runs
  # each DLL against it (detection, watch, MIDI, a local patch download, exit
  # codes). Every wait in it is bounded and stretched under qemu.
  echo "=== console-sim and host-sim end to end ($arch) ==="
  local tools_started=$SECONDS
  PV_REG_VIEW="${regview[*]}" timeout $((900 * scale)) python3 \
    tests/windows/tools_leg_test.py wine "$build" "$wine64" "${wine[@]}" 2>&1 || fail "tools end to end"
  echo "tools end to end ($arch): $((SECONDS - tools_started)) s wall"

  if [ "$arch" = i686 ]; then
    # Refused while a host holds a DLL, installed again over the first,
    # uninstalled, and installed with /D= where Location is absent.
    echo "=== installer: second install and uninstall ($arch) ==="
    installer_started=$SECONDS
    "${installer_test[@]}" second "$build" "$wine64" "${wine[@]}" || fail "installer, second part"
    echo "installer, second part ($arch): $((SECONDS - installer_started)) s wall"
  fi

  if [ "$failed" -ne 0 ]; then
    local joined
    printf -v joined '%s; ' "${failures[@]}"
    echo "${leg} FAILED: ${joined%; }"
    exit 1
  fi
  echo "${leg} OK"
}

if [ -n "${PV_WINE_LEG_INNER:-}" ]; then
  inner
else
  outer
fi
