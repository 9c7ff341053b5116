#!/usr/bin/env python3
"""Writes fixtures/python_writer.csv with Python's csv module (its default
dialect: minimal quoting, CR LF line ends), a table written by a writer that
is not ours. Run it again to regenerate the file."""
import csv
import pathlib

rows = [
    ["Name", "DeviceId", "Note"],
    ["Spot 575", "112", ""],
    ["Wash, big", "7", 'say "hi"'],
    ["Scroller"],
    ["  padded  ", "", "end"],
]

target = pathlib.Path(__file__).with_name("fixtures") / "python_writer.csv"
with open(target, "w", newline="", encoding="ascii") as out:
    csv.writer(out).writerows(rows)
