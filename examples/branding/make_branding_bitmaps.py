#!/usr/bin/env python3
"""Writes the two example branding bitmaps, welcomePvHalcyn.bmp and
modebarPvHalcyn.bmp, as plain Windows bitmap files (40-byte information
header, no compression) beside this script. Run it again to regenerate them.
Copy both into the host's folder (the registry value "Location") to see them
through GetBrandingBitmap."""
import pathlib
import struct

HERE = pathlib.Path(__file__).parent


def bitmap_24(width, height, pixel):
    """A 24-bit bitmap; pixel(x, y) gives (r, g, b), y = 0 at the top."""
    row_bytes = (width * 3 + 3) // 4 * 4
    bits = bytearray()
    for y in reversed(range(height)):  # rows are stored bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        bits += row
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    header = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(bits), 0, 0, 14 + len(info))
    return header + info + bytes(bits)


def bitmap_8(width, height, colours, index):
    """An 8-bit bitmap with a short colour table; index(x, y) picks a colour."""
    row_bytes = (width + 3) // 4 * 4
    bits = bytearray()
    for y in reversed(range(height)):
        row = bytearray(index(x, y) for x in range(width))
        row += b"\0" * (row_bytes - len(row))
        bits += row
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(bits), 2835, 2835,
                       len(colours), 0)
    offset = 14 + len(info) + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset)
    return header + info + table + bytes(bits)


def welcome(x, y):
    """A dark blue to teal gradient with a white band (white is the host's
    transparent colour for this picture)."""
    if 52 <= y < 60:
        return (255, 255, 255)
    return (0, 40 + x // 2, 90 + y)


def modebar_index(x, y):
    """Red border (the host's transparent colour here) around grey stripes."""
    if x < 2 or y < 2 or x >= 94 or y >= 22:
        return 0
    return 1 + (x // 8) % 2


def main():
    (HERE / "welcomePvHalcyn.bmp").write_bytes(bitmap_24(200, 120, welcome))
    modebar = bitmap_8(96, 24, [(255, 0, 0), (90, 90, 90), (160, 160, 160)], modebar_index)
    (HERE / "modebarPvHalcyn.bmp").write_bytes(modebar)


if __name__ == "__main__":
    main()
