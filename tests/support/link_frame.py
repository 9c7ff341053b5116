"""Console-link frames, built here from docs/console-link.md, independently
of the project's code: u32 byte count, i32 identifier, u32 value count, then
each value as a kind byte and its payload (1 i32, 2 u32, 3 text and 4 bytes
with a u32 byte count first). Little-endian."""
import struct


def frame(identifier, values):
    """One frame: `values` are (kind, value) pairs, value an int or bytes."""
    body = b""
    for kind, value in values:
        if kind == 1:
            body += struct.pack("<Bi", 1, value)
        elif kind == 2:
            body += struct.pack("<BI", 2, value)
        else:
            body += struct.pack("<BI", kind, len(value)) + value
    body = struct.pack("<iI", identifier, len(values)) + body
    return struct.pack("<I", len(body)) + body
