#!/usr/bin/env python3
"""Writes the zip archives the zip-reader and patch tests unpack, with
Python's own zip writer (or the zip command), independent of the driver's
reader.

  zip_tool.py folder ARCHIVE SOURCE_FOLDER [stored]   every file of the folder
  zip_tool.py entries ARCHIVE NAME=TEXT...             entries with these names
  zip_tool.py link ARCHIVE NAME TARGET                 a symbolic-link entry
  zip_tool.py bzip2 ARCHIVE NAME=TEXT                  another compression method
  zip_tool.py encrypted ARCHIVE SOURCE_FOLDER          password-protected
  zip_tool.py damaged ARCHIVE SOURCE_FOLDER            deflated data corrupted
  zip_tool.py repeated ARCHIVE METHOD NAME:BYTES:FILL...  entries of BYTES bytes, FILL
                                                         repeated ("LF": line ends)
  zip_tool.py padded ARCHIVE SOURCE_FOLDER NAME:BYTES:FILL  the folder's other files,
                                                         then that entry
"""
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

TIME = (2024, 1, 1, 0, 0, 0)


def info(name, method=zipfile.ZIP_DEFLATED, mode=0o644):
    entry = zipfile.ZipInfo(name, date_time=TIME)
    entry.compress_type = method
    entry.external_attr = (stat.S_IFREG | mode) << 16
    entry.create_system = 3
    return entry


def folder(archive, source, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(archive, "w") as out:
        for path in sorted(pathlib.Path(source).iterdir()):
            out.writestr(info(path.name, method), path.read_bytes())


def entries(archive, pairs, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(archive, "w") as out:
        for pair in pairs:
            name, _, text = pair.partition("=")
            out.writestr(info(name, method), text.encode())


def link(archive, name, target):
    with zipfile.ZipFile(archive, "w") as out:
        entry = info(name, zipfile.ZIP_STORED)
        entry.external_attr = (stat.S_IFLNK | 0o777) << 16
        out.writestr(entry, target.encode())


def set_encryption_flags(archive):
    """Marks every entry encrypted in its local and central headers."""
    data = bytearray(pathlib.Path(archive).read_bytes())
    for signature, flag_offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(signature)
        while at >= 0:
            data[at + flag_offset] |= 1
            at = data.find(signature, at + 4)
    pathlib.Path(archive).write_bytes(bytes(data))


def encrypted(archive, source):
    if shutil.which("zip"):
        files = sorted(p.name for p in pathlib.Path(source).iterdir())
        subprocess.run(["zip", "-q", "-e", "-P", "secret", "-j", os.path.abspath(archive)]
                       + [str(pathlib.Path(source) / f) for f in files], check=True)
    else:
        folder(archive, source)
        set_encryption_flags(archive)


def damaged(archive, source):
    folder(archive, source)
    data = bytearray(pathlib.Path(archive).read_bytes())
    # The first entry's data start after its 30-byte local header and name.
    name_length = data[26] | (data[27] << 8)
    start = 30 + name_length
    packed = int.from_bytes(data[18:22], "little")
    for i in range(start, start + min(8, packed)):
        data[i] ^= 0x5A
    pathlib.Path(archive).write_bytes(bytes(data))


def write_repeated(out, entry_text, method):
    """Streams the entry, so that a large one never sits in memory whole."""
    name, size, fill = entry_text.split(":", 2)
    unit = b"\n" if fill == "LF" else fill.encode()
    left = int(size)
    chunk = unit * (1 << 20)
    with out.open(info(name, method), "w") as entry:
        while left > 0:
            piece = chunk[:left]
            entry.write(piece)
            left -= len(piece)


def repeated(archive, method, entry_texts):
    method = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(archive, "w") as out:
        for entry_text in entry_texts:
            write_repeated(out, entry_text, method)


def padded(archive, source, entry_text):
    name = entry_text.split(":", 1)[0]
    with zipfile.ZipFile(archive, "w") as out:
        for path in sorted(pathlib.Path(source).iterdir()):
            if path.name != name:
                out.writestr(info(path.name), path.read_bytes())
        write_repeated(out, entry_text, zipfile.ZIP_DEFLATED)


def main(argv):
    command, archive, rest = argv[1], argv[2], argv[3:]
    pathlib.Path(archive).parent.mkdir(parents=True, exist_ok=True)
    if command == "folder":
        method = zipfile.ZIP_STORED if rest[1:] == ["stored"] else zipfile.ZIP_DEFLATED
        folder(archive, rest[0], method)
    elif command == "entries":
        entries(archive, rest)
    elif command == "link":
        link(archive, rest[0], rest[1])
    elif command == "bzip2":
        entries(archive, rest, zipfile.ZIP_BZIP2)
    elif command == "encrypted":
        encrypted(archive, rest[0])
    elif command == "damaged":
        damaged(archive, rest[0])
    elif command == "repeated":
        repeated(archive, rest[0], rest[1:])
    elif command == "padded":
        padded(archive, rest[0], rest[1])
    else:
        sys.exit("zip_tool.py: unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
