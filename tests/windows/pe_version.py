#!/usr/bin/env python3
"""Reads the version resource of PE images with a parser of its own and
checks it against the version of the project() line in CMakeLists.txt.

Each image must hold one RT_VERSION resource whose fixed part gives the
project version as file and product version (DLLs typed as DLLs, programs as
applications) and whose US English Unicode string block names the file
(OriginalFilename, InternalName), describes it, and gives as FileVersion and
ProductVersion the same text: the project version, optionally followed by
" (commit <12 hex digits>[, modified])".

Usage: pe_version.py [--text TEXT] IMAGE...
  --text TEXT  the version text every image must give (a tool's --version)
"""
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
VFT_APP, VFT_DLL = 1, 2
STRING_BLOCK = "040904B0"  # US English, Unicode
REQUIRED = ("FileDescription", "FileVersion", "InternalName", "LegalCopyright",
            "OriginalFilename", "ProductName", "ProductVersion")


def project_version():
    """The version on the project() line, read as text, not through CMake."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as top:
        match = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9.]+)", top.read(), re.MULTILINE)
    if not match:
        sys.exit("pe_version: no VERSION on the project() line of CMakeLists.txt")
    return match.group(1)


def version_numbers(text):
    numbers = [int(part) for part in text.split(".")]
    return tuple((numbers + [0, 0, 0])[:4])


class Image:
    """The sections of a PE image, for turning RVAs into file offsets."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise ValueError("no MZ header")
        (pe,) = self.unpack("<I", 0x3C)
        if self.unpack("<4s", pe)[0] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = self.unpack("<H12xH", pe + 6)
        optional = pe + 24
        (magic,) = self.unpack("<H", optional)
        directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
        if directories < optional:
            raise ValueError(f"optional header magic 0x{magic:x}")
        (count,) = self.unpack("<I", directories - 4)
        self.resource_rva, self.resource_size = (0, 0) if count < 3 else \
            self.unpack("<II", directories + 16)
        table = optional + optional_size
        self.spans = [self.unpack("<IIII", table + 40 * i + 8) for i in range(sections)]

    def unpack(self, layout, offset):
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            raise ValueError(f"read beyond the end of the file at 0x{offset:x}")
        return struct.unpack_from(layout, self.data, offset)

    def offset(self, rva, size=0):
        for virtual_size, address, raw_size, raw_offset in self.spans:
            if address <= rva and rva + size <= address + min(max(virtual_size, raw_size), raw_size):
                return raw_offset + rva - address
        raise ValueError(f"RVA 0x{rva:x} (+{size}) in no section's file data")


def version_resources(image):
    """The data of every RT_VERSION resource: a list of bytes."""
    if image.resource_rva == 0:
        return []
    base = image.offset(image.resource_rva, 16)

    def entries(directory, depth):
        if depth > 3:
            raise ValueError("resource tree deeper than type, name, language")
        named, ids = image.unpack("<12xHH", base + directory)
        for i in range(named + ids):
            key, target = image.unpack("<II", base + directory + 16 + 8 * i)
            yield key, target

    found = []
    for key, target in entries(0, 1):
        if key != RT_VERSION or not target & 0x80000000:
            continue
        for _, names in entries(target & 0x7FFFFFFF, 2):
            if not names & 0x80000000:
                raise ValueError("version resource without a language level")
            for _, leaf in entries(names & 0x7FFFFFFF, 3):
                if leaf & 0x80000000:
                    raise ValueError("version resource deeper than three levels")
                rva, size = image.unpack("<II", base + leaf)
                start = image.offset(rva, size)
                found.append(image.data[start:start + size])
    return found


def node(data, offset, end):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, children, next)."""
    if offset + 6 > end:
        raise ValueError(f"node header beyond its parent at 0x{offset:x}")
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    stop = offset + length
    if length < 6 or stop > end:
        raise ValueError(f"node length {length} at 0x{offset:x} beyond its parent")
    key_end = offset + 6
    while key_end + 2 <= stop and data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    if key_end + 2 > stop:
        raise ValueError(f"unterminated node key at 0x{offset:x}")
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length
    if value_start + value_size > stop:
        raise ValueError(f"value of {key!r} beyond its node")
    value = data[value_start:value_start + value_size]
    children = (value_start + value_size + 3) & ~3
    return key, value, value_type, (children, stop), (stop + 3) & ~3


def children(data, span):
    offset, end = span
    while offset < end:
        key, value, value_type, sub, offset = node(data, offset, end)
        yield key, value, value_type, sub


def parse_version(data):
    """{"file": (a,b,c,d), "product": ..., "type": n, "strings": {block: {name: text}},
    "translations": [(language, code page)]}"""
    key, fixed, _, sub, _ = node(data, 0, len(data))
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise ValueError(f"root {key!r} with {len(fixed)} bytes of fixed data")
    fields = struct.unpack_from("<13I", fixed)
    if fields[0] != FIXED_SIGNATURE:
        raise ValueError(f"fixed part signature 0x{fields[0]:x}")
    split = lambda high, low: (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)  # noqa: E731
    result = {"file": split(fields[2], fields[3]), "product": split(fields[4], fields[5]),
              "type": fields[9], "strings": {}, "translations": []}
    for name, value, _, info in children(data, sub):
        if name == "StringFileInfo":
            for block, _, _, strings in children(data, info):
                table = result["strings"].setdefault(block.upper(), {})
                for entry, text, _, _ in children(data, strings):
                    table[entry] = text.decode("utf-16-le").split("\0", 1)[0]
        elif name == "VarFileInfo":
            for entry, value, _, _ in children(data, info):
                if entry == "Translation":
                    result["translations"] += [struct.unpack_from("<HH", value, i)
                                               for i in range(0, len(value) - 3, 4)]
    return result


def version_faults(name, data, version, text=None):
    """What is wrong with the version resource of image NAME (its bytes DATA)."""
    try:
        resources = version_resources(Image(data))
        if len(resources) != 1:
            return [f"{len(resources)} version resources, expected one"]
        info = parse_version(resources[0])
    except ValueError as fault:
        return [f"damaged version resource: {fault}"]
    faults = []
    numbers = version_numbers(version)
    for which in ("file", "product"):
        if info[which] != numbers:
            faults.append(f"fixed {which} version {info[which]}, expected {numbers}")
    expected_type = VFT_DLL if name.lower().endswith(".dll") else VFT_APP
    if info["type"] != expected_type:
        faults.append(f"file type {info['type']}, expected {expected_type}")
    if (0x409, 1200) not in info["translations"]:
        faults.append(f"translations {info['translations']} lack US English, Unicode")
    strings = info["strings"].get(STRING_BLOCK)
    if strings is None:
        return faults + [f"no string block {STRING_BLOCK}, only {sorted(info['strings'])}"]
    faults += [f"no {field}" for field in REQUIRED if not strings.get(field)]
    shown = strings.get("FileVersion", "")
    pattern = re.escape(version) + r"( \(commit [0-9a-f]{12}(, modified)?\))?"
    if not re.fullmatch(pattern, shown):
        faults.append(f"FileVersion {shown!r} is not version {version} (and its commit)")
    if strings.get("ProductVersion") != shown:
        faults.append(f"ProductVersion {strings.get('ProductVersion')!r} is not {shown!r}")
    if text is not None and shown != text:
        faults.append(f"version text {shown!r}, expected {text!r}")
    base = os.path.basename(name)
    if strings.get("OriginalFilename") != base:
        faults.append(f"OriginalFilename {strings.get('OriginalFilename')!r}, expected {base!r}")
    if strings.get("InternalName") != os.path.splitext(base)[0]:
        faults.append(f"InternalName {strings.get('InternalName')!r}")
    return faults


def main():
    args = sys.argv[1:]
    text = None
    if args[:1] == ["--text"] and len(args) > 1:
        text, args = args[1], args[2:]
    if not args:
        sys.exit(__doc__)
    version = project_version()
    failed = False
    for path in args:
        with open(path, "rb") as image:
            faults = version_faults(path, image.read(), version, text)
        for fault in faults:
            print(f"FAIL version resource {path}: {fault}")
        failed = failed or bool(faults)
    if not failed:
        print(f"PASS version resources of {len(args)} images: version {version}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
