#!/usr/bin/env python3
"""Checks what the Linux driver libraries export: exactly the entry points, by
plain C name, and no unique global symbol (which would pin the library in
memory). The expected lists are those of the Windows check, kept in one place."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "windows"))
from check_dll_tables import PVDORVATINE_EXPORTS, PVHALCYN_EXPORTS  # noqa: E402


def defined_dynamic_symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                         capture_output=True, text=True).stdout
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def unique_symbols(path):
    out = subprocess.run(["readelf", "-sW", path], check=True, capture_output=True, text=True).stdout
    return [line.split()[-1] for line in out.splitlines() if " UNIQUE " in line]


def main():
    halcyn, dorvatine = sys.argv[1], sys.argv[2]
    problems = []
    for path, expected in ((halcyn, PVHALCYN_EXPORTS), (dorvatine, PVDORVATINE_EXPORTS)):
        got = defined_dynamic_symbols(path)
        if got != sorted(expected):
            problems.append(f"{os.path.basename(path)}: exports differ; extra "
                            f"{sorted(set(got) - set(expected))}, missing {sorted(set(expected) - set(got))}")
        unique = unique_symbols(path)
        if unique:
            problems.append(f"{os.path.basename(path)}: unique global symbols {unique}")
    for p in problems:
        print("FAIL:", p)
    print(f"{2 - len(set(p.split(':')[0] for p in problems))} passed, "
          f"{len(set(p.split(':')[0] for p in problems))} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
