#!/usr/bin/env python3
"""The two capture readers (the built-in one of the Windows builds, and
libpcap) against files this test writes itself with struct: pcap in both byte
orders and both time units, the modified pcap, pcapng with sections of either
byte order, several interfaces, time resolutions and offsets, every packet
block and blocks to skip; every link layer the replay takes apart, and packets
it must skip. Each reader's listing must be what the test wrote, field by
field (its own expectation, not the readers' code); cut-off and damaged files
must end the same way in both, never with a crash.

Usage: capture_readers_test.py CAPTURE_LIST_BUILTIN CAPTURE_LIST_LIBPCAP
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from capture_files import (block, enhanced, ether, interface, ip_udp, obsolete,  # noqa: E402
                           option, options_of, pcap, section, simple)

BUILTIN, LIBPCAP = sys.argv[1:3]
failures = []


def check(condition, what, seen=""):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}; seen: {seen!r}"[:3000], flush=True)
    return condition


CONSOLE, HOST = (10, 0, 0, 5), (10, 0, 0, 1)
DMX = bytes(range(24)) + bytes([0xFE, 0x05, 1, 2, 3])
UDP_OK = ip_udp(CONSOLE, HOST, 6000, 4097, DMX)
UDP_LINE = f"udp 10.0.0.5:6000 > 10.0.0.1:4097 length={len(DMX)}"

# (link type, packet bytes, original length or None, expected decode line)
ETHERNET_CASES = [
    (ether(UDP_OK), None, UDP_LINE),
    (ether(UDP_OK, tags=(0x8100,)), None, UDP_LINE),
    (ether(UDP_OK, tags=(0x88A8, 0x8100)), None, UDP_LINE),
    (ether(UDP_OK) + bytes(4), None, UDP_LINE),  # a trailer after the IPv4 packet
    (ether(bytes(28), ethertype=0x0806), None, "skip not IPv4"),
    (ether(bytes(40), ethertype=0x86DD), None, "skip not IPv4"),
    (ether(ip_udp(CONSOLE, HOST, 0, 0, bytes(20), protocol=6)), None, "skip not UDP"),
    (ether(ip_udp(CONSOLE, HOST, 6000, 4097, DMX, flags=0x2000)), None, "skip IPv4 fragments"),
    (ether(ip_udp(CONSOLE, HOST, 6000, 4097, DMX, total=500)), None, "skip malformed"),
    (ether(UDP_OK)[:40], len(ether(UDP_OK)), "skip cut short by the capture"),
    (ether(UDP_OK)[:10], len(ether(UDP_OK)), "skip cut short by the capture"),
    (ether(UDP_OK)[:10], None, "skip malformed"),
]

OTHER_LINKS = [
    (113, struct.pack(">HHH8sH", 0, 1, 6, bytes(8), 0x0800) + UDP_OK, UDP_LINE),
    (113, struct.pack(">HHH8sH", 0, 1, 6, bytes(8), 0x0806) + bytes(28), "skip not IPv4"),
    (276, struct.pack(">HHIHBB8s", 0x0800, 0, 3, 1, 0, 6, bytes(8)) + UDP_OK, UDP_LINE),
    (101, UDP_OK, UDP_LINE),
    (101, bytes([0x60]) + bytes(39), "skip not IPv4"),
    (228, UDP_OK, UDP_LINE),
    (0, struct.pack("<I", 2) + UDP_OK, UDP_LINE),
    (0, struct.pack(">I", 2) + UDP_OK, UDP_LINE),
    (0, struct.pack("<I", 30) + bytes(40), "skip not IPv4"),
    (108, struct.pack(">I", 2) + UDP_OK, UDP_LINE),
    (147, UDP_OK, "skip of another link type"),
]

T0 = 1_700_000_000


def expected_line(link, seconds, nanos, data, original, decode):
    return (f"packet link={link} time={seconds}.{nanos:09d} captured={len(data)} "
            f"original={original} data={data.hex()}", decode)


def skipped_blocks(e):
    names = block(e, 4, struct.pack(e + "HH", 1, 8) + bytes(HOST) + b"host" + bytes(4))
    statistics = block(e, 5, struct.pack(e + "III", 0, 0, 0))
    custom = block(e, 0x00000BAD, struct.pack(e + "I", 32473) + b"anything")
    return names + statistics + custom


def split_units(units, per_second):
    seconds, fraction = divmod(units, per_second)
    return seconds, fraction * 1_000_000_000 // per_second


def pcapng_sections(orders):
    frame = ether(UDP_OK)
    arp = ether(bytes(28), ethertype=0x0806)
    lines = []
    data = b""
    for e in orders:
        data += section(e) + skipped_blocks(e)
        data += interface(e, 1) + interface(e, 1, resolution=9) + interface(e, 1, resolution=3,
                                                                              offset=-5)
        data += interface(e, 1, resolution=0x80 | 10)
        units = (T0 + 1) * 1_000_000 + 250_001
        data += enhanced(e, 0, units, frame)
        lines += expected_line(1, T0 + 1, 250_001_000, frame, len(frame), UDP_LINE)
        units = (T0 + 2) * 1_000_000_000 + 123_456_789
        data += enhanced(e, 1, units, arp) + skipped_blocks(e)
        lines += expected_line(1, T0 + 2, 123_456_789, arp, len(arp), "skip not IPv4")
        units = (T0 + 3) * 1000 + 999
        data += enhanced(e, 2, units, frame[:30], original=len(frame))
        lines += expected_line(1, T0 + 3 - 5, 999_000_000, frame[:30], len(frame),
                               "skip cut short by the capture")
        units = (T0 + 4) * 1024 + 512
        data += enhanced(e, 3, units, frame)
        lines += expected_line(1, T0 + 4, 500_000_000, frame, len(frame), UDP_LINE)
        units = (T0 + 5) * 1_000_000 + 17
        data += obsolete(e, 0, units, frame)
        lines += expected_line(1, T0 + 5, 17_000, frame, len(frame), UDP_LINE)
        data += simple(e, frame)
        lines += expected_line(1, 0, 0, frame, len(frame), UDP_LINE)
    return data, lines


def files():
    """(name, bytes, expected lines) of every well-formed file."""
    made = []
    # pcap, Ethernet, each byte order and unit.
    for big in (False, True):
        for nano in (False, True):
            records, lines = [], []
            for i, (data, original, decode) in enumerate(ETHERNET_CASES):
                original = len(data) if original is None else original
                fraction = (i * 1_234_567) % (1_000_000_000 if nano else 1_000_000)
                records.append((T0 + i, fraction, data, original))
                lines += expected_line(1, T0 + i, fraction if nano else fraction * 1000, data,
                                       original, decode)
            made.append((f"ethernet-{'be' if big else 'le'}-{'ns' if nano else 'us'}.pcap",
                         pcap(records, 1, big, nano), lines))
    # pcap, every other link type, one file each.
    for i, (link, data, decode) in enumerate(OTHER_LINKS):
        made.append((f"link-{link}-{i}.pcap", pcap([(T0, 5, data, len(data))], link),
                     list(expected_line(link, T0, 5000, data, len(data), decode))))
    # The modified pcap of old Linux tools: eight more bytes per record.
    made.append(("modified.pcap", pcap([(T0, 7, ether(UDP_OK), len(ether(UDP_OK)))], 1,
                                       modified=True),
                 list(expected_line(1, T0, 7000, ether(UDP_OK), len(ether(UDP_OK)), UDP_LINE))))

    # pcapng: two sections, several interfaces of one link type with their
    # own resolutions and offsets, every packet block, blocks to skip; in
    # each byte order, and (for the built-in reader only: libpcap keeps the
    # first section's order) one of each.
    for orders in ("<<", ">>", "<>"):
        data, lines = pcapng_sections(orders)
        made.append((f"sections-{orders.replace('<', 'le').replace('>', 'be')}.pcapng", data,
                     lines))
    # Time stamps in units of 2^-42 s, which libpcap's conversion overflows:
    # the built-in reader alone, against exact values.
    frame = ether(UDP_OK)
    made.append(("fine-binary.pcapng", section("<") + interface("<", 1, resolution=0x80 | 42) +
                 enhanced("<", 0, (3 << 42) + (3 << 40), frame),
                 list(expected_line(1, 3, 750_000_000, frame, len(frame), UDP_LINE))))
    # pcapng of each other link type.
    for i, (link, packet, decode) in enumerate(OTHER_LINKS):
        e = "<>"[i % 2]
        made.append((f"link-{link}-{i}.pcapng",
                     section(e) + interface(e, link) + enhanced(e, 0, T0 * 1_000_000 + 9, packet),
                     list(expected_line(link, T0, 9000, packet, len(packet), decode))))
    return made


def listing(lister, path):
    result = subprocess.run([lister, path], capture_output=True, timeout=60)
    check(result.returncode == 0, f"{os.path.basename(lister)} {os.path.basename(path)} exit",
          result.stderr)
    return result.stdout.decode(errors="replace").splitlines()


def outcome(lines):
    """The listing with its last line cut to how it ended, since the readers
    word their errors differently; and the seconds modulo 2^32: libpcap
    reads pcap's unsigned seconds as signed, and on 32-bit Linux holds any
    time in 32 bits, so times past 2038 (damaged ones) come out otherwise."""
    if not lines:
        return lines
    last = "failed" if lines[-1].startswith(("damaged:", "refused:")) else lines[-1]
    return [re.sub(r"time=(-?\d+)", lambda m: f"time={int(m.group(1)) % (1 << 32)}", line)
            for line in lines[:-1]] + [last]


def finest_binary_resolution(data):
    """The largest n of an interface whose time stamps count 2^-n seconds, in
    the pcapng blocks that can be walked (0 for none, or for pcap)."""
    at, e, finest = 0, "<", 0
    while at + 12 <= len(data):
        if data[at:at + 4] == b"\x0a\x0d\x0d\x0a":
            e = "<" if data[at + 8:at + 12] == b"\x4d\x3c\x2b\x1a" else ">"
        kind, size = struct.unpack_from(e + "II", data, at)
        if size < 12 or at + size > len(data):
            break
        if kind == 1:
            for code, value in options_of(e, data[at + 16:at + size - 4]):
                if code == 9 and len(value) == 1 and value[0] & 0x80:
                    finest = max(finest, value[0] & 0x7F)
        at += size
    return finest


# The link types replay reads; libpcap gives a few others by its own numbers
# (106 as 19), which tells nothing about reading alike.
REPLAYED_LINKS = {0, 1, 101, 108, 113, 228, 276}


def same_link_numbers(lines):
    return [re.sub(r"^packet link=(\d+)", lambda m: m.group(0) if int(m.group(1)) in
                   REPLAYED_LINKS else "packet link=other", line) for line in lines]


def without_times(lines):
    return [re.sub(r"time=\S+", "time=?", line) for line in lines]


def main():
    scratch = tempfile.mkdtemp(prefix="capture-readers-")
    made = files()
    for name, data, lines in made:
        path = os.path.join(scratch, name)
        with open(path, "wb") as f:
            f.write(data)
        for lister in (BUILTIN,) if "lebe" in name or "fine" in name else (BUILTIN, LIBPCAP):
            seen = listing(lister, path)
            check(seen == lines + ["end"], f"{os.path.basename(lister)} reads {name}",
                  [(a, b) for a, b in zip(seen, lines + ["end"]) if a != b][:3] or seen[-3:])

    # Cut off anywhere, and damaged at random: both readers end alike, and
    # what they read before is the same.
    seed = int(os.environ.get("PV_TEST_SEED", random.randrange(1 << 30)))
    rng = random.Random(seed)
    damaged = []
    for name, data, _ in made:
        if name in ("ethernet-le-us.pcap", "ethernet-be-ns.pcap", "sections-lele.pcapng",
                    "sections-bebe.pcapng", "modified.pcap"):
            cuts = sorted(rng.sample(range(1, len(data)), min(60, len(data) - 1)))
            damaged += [(f"{name}-cut{n}", data[:n]) for n in cuts]
            for k in range(40):
                broken = bytearray(data)
                for _ in range(rng.randint(1, 4)):
                    broken[rng.randrange(len(broken))] = rng.randrange(256)
                damaged.append((f"{name}-broken{k}", bytes(broken)))
    damaged += [("empty", b""), ("short", b"\xd4\xc3"), ("text", b"not a capture at all\n")]
    # Time options of the wrong size, or given twice, in a later interface.
    for name, options in (("offset-0-bytes", option("<", 14, b"")),
                          ("resolution-2-bytes", option("<", 9, b"\x06\x06")),
                          ("offset-twice", option("<", 14, bytes(8)) * 2),
                          ("resolution-twice", option("<", 9, b"\x06") * 2)):
        bad = block("<", 1, struct.pack("<HHI", 1, 0, 0) + options + struct.pack("<I", 0))
        damaged.append((name, section("<") + interface("<", 1) +
                        enhanced("<", 0, 9, ether(UDP_OK)) + bad + enhanced("<", 1, 9, ether(UDP_OK))))
    for name, data in damaged:
        path = os.path.join(scratch, "damaged")
        with open(path, "wb") as f:
            f.write(data)
        seen = listing(BUILTIN, path)
        libpcap = listing(LIBPCAP, path)
        mine, theirs = same_link_numbers(outcome(seen)), same_link_numbers(outcome(libpcap))
        if libpcap and re.search("from the (type|snapshot length) of the first interface",
                                 libpcap[-1]):
            # What libpcap does not read (interfaces that differ), the
            # built-in reader goes on with.
            mine = mine[:len(theirs) - 1] + ["failed"]
        if finest_binary_resolution(data) > 34:
            # libpcap's conversion of 2^-n stamps overflows beyond n = 34
            # (the built-in reader's is held to exact values above).
            mine, theirs = without_times(mine), without_times(theirs)
        if not check(mine == theirs, f"{name} (seed {seed}) read alike",
                     [(a, b) for a, b in zip(mine, theirs) if a != b][:2] or
                     (mine[-2:], theirs[-2:])):
            with open(os.path.join(scratch, name.replace("/", "_")), "wb") as f:
                f.write(data)
        if re.search(r"-cut\d+$", name) or name == "short":
            check(seen and re.search("^end$|cut off|without describing an interface", seen[-1]),
                  f"{name}: a cut-off file is named so", seen[-1:])
    print(f"{len(made)} files and {len(damaged)} damaged ones read by both readers (seed {seed}; "
          f"PV_TEST_SEED repeats it)")
    if failures:
        print(f"{len(failures)} failed; the files that were not read alike are in {scratch}")
        return 1
    shutil.rmtree(scratch)
    print("capture readers: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
