#!/usr/bin/env python3
"""Writes the bitmap files of the branding tests into fixtures/, with
struct and nothing of ours, so the loader is checked against a writer it
does not share code with. Run it again to regenerate the files.

Every pixel byte is chosen so that its position can be recognised: the tests
compare the bits the loader found with the bytes written here."""
import pathlib
import struct

OUT = pathlib.Path(__file__).with_name("fixtures")


def file_header(total_size, bits_offset, signature=b"BM"):
    return signature + struct.pack("<IHHI", total_size, 0, 0, bits_offset)


def info_header(width, height, bit_count, compression=0, size_image=0, clr_used=0,
                header_size=40):
    return struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bit_count, compression,
                       size_image, 2835, 2835, clr_used, 0)


def rows(width, height, bytes_per_pixel, first=1):
    """Pixel rows padded to 4 bytes; pixel bytes count up from `first`."""
    row_bytes = (width * bytes_per_pixel + 3) // 4 * 4
    data = bytearray()
    value = first
    for _ in range(height):
        row = bytearray()
        for _ in range(width * bytes_per_pixel):
            row.append(value % 256)
            value += 1
        row.extend(b"\0" * (row_bytes - len(row)))
        data.extend(row)
    return bytes(data)


def bitmap(info, colour_table, bits, bits_offset=None, signature=b"BM"):
    offset = 14 + len(info) + len(colour_table) if bits_offset is None else bits_offset
    total = 14 + len(info) + len(colour_table) + len(bits)
    return file_header(total, offset, signature) + info + colour_table + bits


def palette(entries):
    return b"".join(struct.pack("<BBBB", i % 256, (2 * i) % 256, (3 * i) % 256, 0)
                    for i in range(entries))


def write(name, data):
    (OUT / name).write_bytes(data)


def main():
    OUT.mkdir(exist_ok=True)
    # 24 bits, 3 x 2: rows of 9 bytes padded to 12; bits 54 bytes into the file.
    write("rgb24.bmp", bitmap(info_header(3, 2, 24), b"", rows(3, 2, 3)))
    # The same picture top-down (negative height), and with a file header
    # whose bits offset is wrong: the loader does not read that field.
    write("rgb24_top_down.bmp", bitmap(info_header(3, -2, 24), b"", rows(3, 2, 3)))
    write("rgb24_wrong_offset.bmp", bitmap(info_header(3, 2, 24), b"", rows(3, 2, 3),
                                           bits_offset=7))
    # 8 bits, 5 x 2, used colours 0: a full table of 256 entries.
    write("pal8_full.bmp", bitmap(info_header(5, 2, 8), palette(256), rows(5, 2, 1)))
    # 8 bits, 5 x 2, used colours 4: a short table of 4 entries.
    write("pal8_short.bmp", bitmap(info_header(5, 2, 8, clr_used=4), palette(4), rows(5, 2, 1)))
    # 16 bits with bit-field masks (5-6-5), 2 x 2.
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    write("bitfields16.bmp", bitmap(info_header(2, 2, 16, compression=3), masks, rows(2, 2, 2)))
    # 4 x 4 at 24 bits needs 48 pixel bytes; the file stops after 20.
    write("truncated_bits.bmp", bitmap(info_header(4, 4, 24), b"", rows(4, 4, 3)[:20]))
    # 8 bits with used colours 1000: the colour table would end beyond the file.
    write("table_beyond_end.bmp",
          bitmap(info_header(2, 2, 8, clr_used=1000), palette(16), rows(2, 2, 1)))
    # Used colours so large that 4 bytes per entry overflow 32 bits.
    write("huge_table.bmp",
          bitmap(info_header(2, 2, 8, clr_used=0x40000001), palette(4), rows(2, 2, 1)))
    # A file header and only part of the information header.
    write("short_header.bmp", file_header(30, 54) + info_header(3, 2, 24)[:16])
    # Not a bitmap file: the first two bytes are not "BM".
    write("not_bm.bmp", bitmap(info_header(3, 2, 24), b"", rows(3, 2, 3), signature=b"MB"))


if __name__ == "__main__":
    main()
