#!/usr/bin/env python3
"""Writes fixtures/python_writer.csv and fixtures/python_utf8_sig.csv with
Python's csv module (its default dialect: minimal quoting, CR LF line ends),
tables written by a writer that is not ours. Run it again to regenerate the
files."""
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

# A conversion table saved the way spreadsheet programs save "CSV UTF-8": the
# text starts with a byte-order mark.
conversion_rows = [
    ["VistrelName", "HalcynID"],
    ["Spot 575 Profile", "7"],
    ["Projecteur D\u00e9coupe", "23"],
]
target = pathlib.Path(__file__).with_name("fixtures") / "python_utf8_sig.csv"
with open(target, "w", newline="", encoding="utf-8-sig") as out:
    csv.writer(out).writerows(conversion_rows)
