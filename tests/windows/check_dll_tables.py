#!/usr/bin/env python3
"""Checks the export and import tables of the 32-bit driver DLLs.

Each DLL must be a 32-bit PE file, export exactly the expected entry points by
plain name, and import only system DLLs, so that it loads in a host that ships
nothing else.

Usage: check_dll_tables.py BUILD_FOLDER   (e.g. build/win32)
"""
import os
import re
import shutil
import subprocess
import sys

COMMON_EXPORTS = [
    "StartDetect", "ContinueDetect", "Connect", "Disconnect", "GetNumPorts",
    "GetPortBuffer", "GetNumChannels", "GetChannel", "GetChannels", "GetNumSpots",
    "GetPortCaps", "GetSpot", "GetSpotBuffer", "GetVersionInfo", "GetDriverCaps",
    "GetDevCaps", "SendMIDI", "SetConfigCallback",
]

# The one deliberate addition to both export lists: an extension hosts may
# use or ignore.
EXTENSION_EXPORTS = ["GetPortStatistics"]

PVDORVATINE_EXPORTS = COMMON_EXPORTS + EXTENSION_EXPORTS

# Every entry point added to PvHalcyn.def must be added here too.
PVHALCYN_EXPORTS = COMMON_EXPORTS + EXTENSION_EXPORTS + [
    "StartBlindAF", "SetBlindAFChannelData", "SendSpot", "SendStartChannel", "FinishBlindAF",
    "ClearBlindAF", "SendBlindAFSelection", "GetBrandingString", "GetBrandingBitmap",
    "StartPatch", "SendPatch", "FinishPatch", "ClearPatch",
]

EXPECTED = {
    "halcyn/PvHalcyn.dll": PVHALCYN_EXPORTS,
    "dorvatine/pvdorvatine.dll": PVDORVATINE_EXPORTS,
}

# DLLs every Windows installation has. Compared without regard to case.
# iphlpapi (the socket tables) and shell32 (the wide command line) are the
# tools' only; every Windows has them.
TOOLS_ONLY_DLLS = {"iphlpapi.dll", "shell32.dll"}
SYSTEM_DLLS = {"kernel32.dll", "ws2_32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "msvcrt.dll", "odbc32.dll"} | TOOLS_ONLY_DLLS
SYSTEM_DLL_PATTERNS = [re.compile(r"api-ms-win-crt-[a-z0-9-]+\.dll")]


def objdump_tool():
    for name in ("i686-w64-mingw32-objdump", "objdump"):
        if shutil.which(name):
            return name
    sys.exit("check_dll_tables: no objdump found (install binutils-mingw-w64-i686)")


def read_tables(objdump, path):
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout
    file_format = re.search(r"file format (\S+)", text)
    imports = re.findall(r"^\s*DLL Name: (\S+)", text, re.MULTILINE)
    exports = []
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            match = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not match:
                break
            exports.append(match.group(1))
    return (file_format.group(1) if file_format else "?"), exports, imports


def is_system_dll(name):
    lowered = name.lower()
    return lowered in SYSTEM_DLLS or any(p.fullmatch(lowered) for p in SYSTEM_DLL_PATTERNS)


def check_dll(objdump, build, relative, expected):
    path = os.path.join(build, relative)
    if not os.path.isfile(path):
        return [f"{relative}: missing"]
    file_format, exports, imports = read_tables(objdump, path)
    problems = []
    if file_format != "pei-i386":
        problems.append(f"{relative}: file format {file_format}, expected pei-i386")
    missing = sorted(set(expected) - set(exports))
    extra = sorted(set(exports) - set(expected))
    if missing:
        problems.append(f"{relative}: missing exports {missing}")
    if extra:
        problems.append(f"{relative}: unexpected exports {extra}")
    if len(exports) != len(set(exports)):
        problems.append(f"{relative}: an export name appears twice")
    decorated = [e for e in exports if "@" in e or e.startswith("_")]
    if decorated:
        problems.append(f"{relative}: decorated export names {decorated}")
    foreign = [d for d in imports if not is_system_dll(d)]
    if foreign:
        problems.append(f"{relative}: imports non-system DLLs {foreign}")
    tools_only = [d for d in imports if d.lower() in TOOLS_ONLY_DLLS]
    if tools_only:
        problems.append(f"{relative}: imports what only the tools need {tools_only}")
    print(f"{relative}: {len(exports)} exports; imports {', '.join(imports)}")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    objdump = objdump_tool()
    problems = []
    for relative, expected in EXPECTED.items():
        problems += check_dll(objdump, sys.argv[1], relative, expected)
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        return 1
    print("DLL tables: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
