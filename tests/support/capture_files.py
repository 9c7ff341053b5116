"""Capture files written by the tests themselves, with struct: pcap and
pcapng as their published descriptions lay them out, and the Ethernet, IPv4
and UDP headers of the packets in them. Nothing of the code under test."""
import struct


def ip_udp(source, destination, sport, dport, payload, protocol=17, flags=0x4000, total=None):
    """An IPv4 packet (with a UDP header when protocol is 17)."""
    body = struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload \
        if protocol == 17 else payload
    length = 20 + len(body) if total is None else total
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, length, 7, flags, 64, protocol, 0,
                         bytes(source), bytes(destination))
    return header + body


def ether(ip, ethertype=0x0800, tags=()):
    frame = bytes(6) + bytes([2, 0, 0, 0, 0, 1])
    for tpid in tags:
        frame += struct.pack(">HH", tpid, 5)
    return frame + struct.pack(">H", ethertype) + ip


def pcap(packets, link, big=False, nano=False, modified=False, snap=65535, version=(2, 4)):
    """packets: (seconds, fraction, data, original)."""
    e = ">" if big else "<"
    magic = 0xA1B23C4D if nano else (0xA1B2CD34 if modified else 0xA1B2C3D4)
    out = struct.pack(e + "IHHiIII", magic, *version, 0, 0, snap, link)
    for seconds, fraction, data, original in packets:
        out += struct.pack(e + "IIII", seconds, fraction, len(data), original)
        if modified:
            out += struct.pack(e + "iHBB", 1, 0x0800, 0, 0)
        out += data
    return out


def block(e, kind, body):
    body += bytes(-len(body) % 4)
    length = len(body) + 12
    return struct.pack(e + "II", kind, length) + body + struct.pack(e + "I", length)


def option(e, code, value):
    return struct.pack(e + "HH", code, len(value)) + value + bytes(-len(value) % 4)


def section(e, comment=b"by the test"):
    return block(e, 0x0A0D0D0A, struct.pack(e + "IHHq", 0x1A2B3C4D, 1, 0, -1)
                 + option(e, 1, comment) + option(e, 4, b"capture_readers_test")
                 + struct.pack(e + "I", 0))


def interface(e, link, snap=0, resolution=None, offset=None):
    options = b""
    if resolution is not None:
        options += option(e, 9, bytes([resolution]))
    if offset is not None:
        options += option(e, 14, struct.pack(e + "q", offset))
    options += option(e, 2, b"eth0")
    return block(e, 1, struct.pack(e + "HHI", link, 0, snap) + options + struct.pack(e + "I", 0))


def enhanced(e, face, units, data, original=None):
    return block(e, 6, struct.pack(e + "IIIII", face, units >> 32, units & 0xFFFFFFFF, len(data),
                                   len(data) if original is None else original) + data
                 + bytes(-len(data) % 4) + option(e, 1, b"a packet comment")
                 + struct.pack(e + "I", 0))


def obsolete(e, face, units, data):
    return block(e, 2, struct.pack(e + "HHIIII", face, 0, units >> 32, units & 0xFFFFFFFF,
                                   len(data), len(data)) + data)


def simple(e, data):
    return block(e, 3, struct.pack(e + "I", len(data)) + data)


def read_pcapng(data):
    """(section options {code: [bytes]}, [(interface link type, resolution
    exponent)], [(interface, time stamp units, packet bytes)]) of a pcapng
    file, read here from its blocks."""
    sections, interfaces, packets = {}, [], []
    at = 0
    e = "<"
    while at < len(data):
        if data[at:at + 4] == b"\x0a\x0d\x0d\x0a":
            e = "<" if data[at + 8:at + 12] == b"\x4d\x3c\x2b\x1a" else ">"
        kind, length = struct.unpack_from(e + "II", data, at)
        body = data[at + 8:at + length - 4]
        assert struct.unpack_from(e + "I", data, at + length - 4)[0] == length
        if kind == 0x0A0D0D0A:
            for code, value in options_of(e, body[16:]):
                sections.setdefault(code, []).append(value)
        elif kind == 1:
            link, _, _ = struct.unpack_from(e + "HHI", body)
            resolution = 6
            for code, value in options_of(e, body[8:]):
                if code == 9:
                    resolution = value[0]
            interfaces.append((link, resolution))
        elif kind == 6:
            face, high, low, captured, _ = struct.unpack_from(e + "IIIII", body)
            packets.append((face, (high << 32) | low, body[20:20 + captured]))
        at += length
    return sections, interfaces, packets


def options_of(e, data):
    at, found = 0, []
    while at + 4 <= len(data):
        code, size = struct.unpack_from(e + "HH", data, at)
        if code == 0:
            break
        found.append((code, data[at + 4:at + 4 + size]))
        at += 4 + size + (-size % 4)
    return found
