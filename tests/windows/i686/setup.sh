#!/bin/sh
# Usage: setup.sh OUT
# Prepares OUT (a writable folder) for running 32-bit Windows programs on a
# kernel without 32-bit support: builds both copies of the shim (i386 for the
# emulated Wine loader, x86_64 for the native Wine processes) and writes
#   OUT/env.sh    to be sourced: the shim preloaded, Wine's 32-bit DLLs, the
#                 native 64-bit wineserver;
#   OUT/bin/wine  the 32-bit Wine loader under qemu-i386.
# With OUT/env.sh sourced, "wine64 PROGRAM32.exe" runs a 32-bit program too,
# and a 32-bit program can start 32-bit children. A prefix is made with
# "wine64 wineboot -i" after sourcing. Needs gcc-multilib, qemu-user and
# wine32:i386 (scripts/install-windows-deps.sh installs them).
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
mkdir -p "$out/shim/lib/i386-linux-gnu" "$out/shim/lib/x86_64-linux-gnu" "$out/bin"
gcc -m32 -O2 -Wall -Werror -shared -fPIC -o "$out/shim/lib/i386-linux-gnu/w32shim.so" \
  "$here/w32shim.c" -ldl -lpthread
gcc -O2 -Wall -Werror -shared -fPIC -o "$out/shim/lib/x86_64-linux-gnu/w32shim.so" \
  "$here/w32shim.c" -ldl
# $LIB is expanded by the dynamic loader of each process: lib/i386-linux-gnu
# or lib/x86_64-linux-gnu, so each gets the copy of its own architecture.
cat >"$out/env.sh" <<ENV
# Sourced before running 32-bit Windows programs (tests/windows/i686/setup.sh).
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDLLPATH=/usr/lib/i386-linux-gnu/wine
export WINEDEBUG=\${WINEDEBUG--all}
export LD_PRELOAD='$out/shim/\$LIB/w32shim.so'
ENV
cat >"$out/bin/wine" <<WINE
#!/bin/sh
# The 32-bit Wine loader under qemu-i386: -R reserves the whole 4 GiB guest
# space (Wine maps fixed addresses such as 0x7ffe0000); WINELOADERNOEXEC=1
# skips Wine's re-exec of itself.
exec /usr/bin/qemu-i386 -R 0xffff0000 -E WINELOADERNOEXEC=1 \\
  -E 'LD_PRELOAD=$out/shim/\$LIB/w32shim.so' /usr/lib/wine/wine "\$@"
WINE
chmod +x "$out/bin/wine"
