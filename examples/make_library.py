#!/usr/bin/env python3
"""Builds the example device library from its sources.

examples/library-src/ holds the two conversion tables and one folder per
device with its Device, Parameter, Step and WheelAssignment tables. This
script writes examples/library/Device/: the two tables as they are, and each
device folder as "<device name>.dhf", a zip archive with deflated entries.
The archives are reproducible (fixed times and permissions, sorted entries),
so running the script again gives the same bytes.

Usage: python3 examples/make_library.py [SOURCE_FOLDER [LIBRARY_FOLDER]]
"""
import pathlib
import shutil
import sys
import zipfile

FIXED_TIME = (2024, 1, 1, 0, 0, 0)
TABLES = ("VistrelConvertTable.csv", "IdToNameTable.csv")


def write_device_file(device_folder: pathlib.Path, archive: pathlib.Path) -> None:
    with zipfile.ZipFile(archive, "w") as out:
        for table in sorted(device_folder.iterdir()):
            if not table.is_file():
                continue
            info = zipfile.ZipInfo(table.name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            out.writestr(info, table.read_bytes())


def main() -> int:
    here = pathlib.Path(__file__).resolve().parent
    source = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / "library-src"
    library = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else here / "library"
    device_root = library / "Device"
    device_root.mkdir(parents=True, exist_ok=True)
    for table in TABLES:
        shutil.copyfile(source / table, device_root / table)
    for device_folder in sorted(p for p in source.iterdir() if p.is_dir()):
        archive = device_root / (device_folder.name + ".dhf")
        write_device_file(device_folder, archive)
        print(f"{archive.relative_to(library)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
