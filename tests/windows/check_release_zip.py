#!/usr/bin/env python3
"""Checks the release ZIP of the 32-bit deliverables, read with zipfile, and
the installer beside it.

The ZIP named in BUILD_FOLDER/CPackConfig.cmake must hold one top folder of
the package's name with exactly the files below, each DLL and EXE a 32-bit
x86 PE image importing only system DLLs (DLLs marked as DLLs, the tools as
console programs), stripped (no debug sections, no symbol table) yet with the
same loaded sections as the unstripped image kept in BUILD_FOLDER/unstripped,
and with a version resource of the project version (pe_version.py); and
README-windows.txt with CR LF line ends naming the registry keys and values
the driver uses and the installer. The installer PvDrivers-<version>-setup.exe
must be a 32-bit PE program with the same version resource.

Usage: check_release_zip.py BUILD_FOLDER   (e.g. build/win32)
"""
import os
import re
import struct
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dll_tables import is_system_dll  # noqa: E402  the one list of system DLLs
from pe_version import project_version, version_faults  # noqa: E402

EXPECTED = sorted([
    "PvHalcyn.dll",
    "README-windows.txt",
    "console-sim.exe",
    "examples/branding/modebarPvHalcyn.bmp",
    "examples/branding/welcomePvHalcyn.bmp",
    "examples/library/Device/Channel.dhf",
    "examples/library/Device/IdToNameTable.csv",
    "examples/library/Device/Spot 1200.dhf",
    "examples/library/Device/Spot 575.dhf",
    "examples/library/Device/VistrelConvertTable.csv",
    "examples/library/Device/Wash v1.2.dhf",
    "examples/patch/demo.patch",
    "host-sim.exe",
    "include/pvdriver/host_api.h",
    "include/pvdriver/host_api_loader.hpp",
    "pvdorvatine.dll",
    "wireshark/pvdriver.lua",
])

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x10B
SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def package_name(build):
    path = os.path.join(build, "CPackConfig.cmake")
    with open(path, encoding="utf-8") as config:
        match = re.search(r'^set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', config.read(), re.MULTILINE)
    if not match:
        sys.exit(f"check_release_zip: no CPACK_PACKAGE_FILE_NAME in {path}")
    return match.group(1)


def pe_faults(name, data, subsystem_wanted=SUBSYSTEM_CONSOLE, also_system=()):
    """What is wrong with a 32-bit x86 image, read from its headers."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return ["no MZ header"]
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if pe_offset + 24 + 70 > len(data) or data[pe_offset:pe_offset + 4] != b"PE\0\0":
        return ["no PE signature"]
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from(
        "<HHIIIHH", data, pe_offset + 4)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    (subsystem,) = struct.unpack_from("<H", data, optional + 68)
    faults = []
    if machine != IMAGE_FILE_MACHINE_I386:
        faults.append(f"machine 0x{machine:04x}, not i386")
    if magic != PE32_MAGIC or optional_size < 70:
        faults.append(f"optional header magic 0x{magic:x}, not PE32")
    is_dll = bool(characteristics & IMAGE_FILE_DLL)
    if name.endswith(".dll") != is_dll:
        faults.append("DLL flag " + ("set" if is_dll else "not set"))
    if name.endswith(".exe") and subsystem != subsystem_wanted:
        faults.append(f"subsystem {subsystem}, not {subsystem_wanted}")
    # Every section's bytes inside the file: a cut-short copy fails to load.
    table = optional + optional_size
    if table + 40 * sections > len(data):
        return faults + ["section table beyond the end of the file"]
    spans = []  # (virtual address, virtual size, file offset) per section
    for index in range(sections):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", data, table + 40 * index + 8)
        if raw_offset + raw_size > len(data):
            faults.append(f"section {index} ends beyond the end of the file")
        spans.append((address, max(virtual_size, raw_size), raw_offset))
    if faults:
        return faults
    # A DLL the image imports that Windows lacks keeps it from loading: only
    # system DLLs, since the release ships no runtime DLLs.
    foreign = [dll for dll in imported_dlls(data, optional, spans)
               if not is_system_dll(dll) and dll.lower() not in also_system]
    if foreign:
        faults.append(f"imports non-system DLLs {foreign}")
    return faults


def loaded_sections(data):
    """Name, address, size and bytes of each section the loader maps, and
    whether the image carries debug data (.debug sections or COFF symbols)."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    sections, _, symbol_table, symbols, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    strings = symbol_table + 18 * symbols  # long section names ("/4") point into it
    table = pe + 24 + optional_size
    loaded, debug = [], symbols != 0
    for index in range(sections):
        entry = table + 40 * index
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit():
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        if name.startswith(".debug"):
            debug = True
            continue
        content = data[raw_offset:raw_offset + min(raw_size, virtual_size or raw_size)]
        loaded.append((name, address, virtual_size, content))
    return loaded, debug


def stripped_faults(member, data, build):
    """The shipped image carries no debug data, and the unstripped one kept for
    crash analysis maps the same bytes at the same addresses."""
    shipped, debug = loaded_sections(data)
    faults = ["carries debug data"] if debug else []
    unstripped_path = os.path.join(build, "unstripped", member)
    if not os.path.exists(unstripped_path):
        return faults + [f"no unstripped image {unstripped_path}"]
    with open(unstripped_path, "rb") as image:
        kept, kept_debug = loaded_sections(image.read())
    if not kept_debug:
        faults.append(f"{unstripped_path} has no debug data")
    if kept != shipped:
        faults.append(f"loaded sections differ from {unstripped_path}")
    return faults


def imported_dlls(data, optional, spans):
    def offset(rva):
        for address, size, raw in spans:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"RVA 0x{rva:x} in no section")

    (import_rva,) = struct.unpack_from("<I", data, optional + 96 + 8)
    names = []
    if import_rva == 0:
        return names
    entry = offset(import_rva)
    while True:
        descriptor = struct.unpack_from("<IIIII", data, entry)
        if not any(descriptor):
            return names
        start = offset(descriptor[3])
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
        entry += 20


def registry_names():
    """The key paths and value names of the folder settings, from the source."""
    with open(os.path.join(ROOT, "halcyn", "folder_settings.cpp"), encoding="utf-8") as source:
        paths = re.findall(r'"(SOFTWARE(?:\\\\[^"\\]+)+)"', source.read())
    names = []
    for path in paths:
        key, value = path.replace("\\\\", "\\").rsplit("\\", 1)
        names += ["HKEY_LOCAL_MACHINE\\" + key, value]
    return names


def readme_faults(text):
    faults = []
    if re.search(rb"(?<!\r)\n", text) or re.search(rb"\r(?!\n)", text):
        faults.append("line ends other than CR LF")
    if not text.endswith(b"\r\n"):
        faults.append("no line end after the last line")
    if re.search(rb"[^\x20-\x7e\r\n]", text):
        faults.append("bytes outside printable ASCII")
    names = registry_names()
    if len(names) != 6:
        faults.append(f"expected three folder settings in folder_settings.cpp, found {names}")
    version = project_version()
    for name in names + ["WOW6432Node", "PvHalcyn.dll", "pvdorvatine.dll",
                         f"PvDrivers-{version}-setup.exe", f"PvDrivers-{version}-win32",
                         "4097", "netsh advfirewall"]:
        if name.encode() not in text:
            faults.append(f"does not name {name}")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    name = package_name(build)
    path = os.path.join(build, name + ".zip")
    failures = []
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad:
            failures.append(f"damaged entry {bad}")
        entries = [info for info in archive.infolist() if not info.is_dir()]
        outside = [e.filename for e in entries if not e.filename.startswith(name + "/")]
        if outside:
            failures.append(f"outside the top folder {name}/: {outside}")
        found = sorted(e.filename[len(name) + 1:] for e in entries
                       if e.filename.startswith(name + "/"))
        for missing in sorted(set(EXPECTED) - set(found)):
            failures.append(f"missing {missing}")
        for extra in sorted(set(found) - set(EXPECTED)):
            failures.append(f"not expected: {extra}")
        if len(found) != len(set(found)):
            failures.append("an entry appears twice")
        for member in found:
            data = archive.read(f"{name}/{member}")
            if member.endswith((".dll", ".exe")):
                faults = pe_faults(member, data) or stripped_faults(member, data, build) + \
                    version_faults(member, data, project_version())
                failures += [f"{member}: {fault}" for fault in faults]
            elif member == "README-windows.txt":
                failures += [f"{member}: {fault}" for fault in readme_faults(data)]
    for failure in failures:
        print(f"FAIL release ZIP {path}: {failure}")
    installer = os.path.join(build, f"PvDrivers-{project_version()}-setup.exe")
    if not os.path.exists(installer):
        installer_faults = ["missing"]
    else:
        with open(installer, "rb") as image:
            data = image.read()
        name = os.path.basename(installer)
        # The installer's own window and shell calls need three more system DLLs.
        installer_faults = pe_faults(name, data, SUBSYSTEM_GUI,
                                     ("comctl32.dll", "ole32.dll", "shell32.dll")) or \
            version_faults(name, data, project_version())
    for fault in installer_faults:
        print(f"FAIL installer {installer}: {fault}")
    if failures or installer_faults:
        return 1
    print(f"PASS release ZIP {path}: {len(EXPECTED)} files, PE32 i386 images importing"
          " system DLLs only, stripped, with version resources, README with CR LF")
    print(f"PASS installer {installer}: PE32 i386 program with its version resource")
    return 0


if __name__ == "__main__":
    sys.exit(main())
