"""DMX datagrams as a console sends them, written by the tests themselves,
and host-sim's `dump --all` read back."""
import re
import struct


def encode(levels):
    """The escape code, written here: 0xFE as FE FF, zero runs as FE k or
    FE 01 k-255, a single zero as itself, trailing zeros left out."""
    out, i = bytearray(), 0
    end = len(levels)
    while end and levels[end - 1] == 0:
        end -= 1
    while i < end:
        if levels[i] == 0 and i + 1 < end and levels[i + 1] == 0:
            run = 0
            while i + run < end and levels[i + run] == 0 and run < 510:
                run += 1
            out += bytes([0xFE, run]) if run < 255 else bytes([0xFE, 1, run - 255])
            i += run
        else:
            out += bytes([0xFE, 0xFF]) if levels[i] == 0xFE else bytes([levels[i]])
            i += 1
    return bytes(out)


def dmx(port, levels, encoded):
    data = encode(levels) if encoded else bytes(levels)
    return struct.pack("<HHBBH16x", 4097 + port, 0, 0, 1 if encoded else 0, len(data)) + data


def dump_all_levels(lines):
    """host-sim `dump --all` lines as {(console, port): (channel count, levels)}."""
    seen, console, port = {}, None, None
    for line in lines:
        line = line.rstrip("\r")
        if m := re.match(r"^console (\S+) handle=", line):
            console = m.group(1)
        elif m := re.match(r"^levels port=(\d+) channels=(\d+) shown=", line):
            port = (console, int(m.group(1)))
            seen[port] = (int(m.group(2)), [])
        elif port and re.match(r"^[\d ]+$", line):
            seen[port][1].extend(int(w) for w in line.split())
    return seen
