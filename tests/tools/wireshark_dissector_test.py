#!/usr/bin/env python3
"""The Wireshark dissector, read field by field from a capture of the tools.

Usage: wireshark_dissector_test.py DISSECTOR CONSOLE_SIM HOST_SIM LIBPVHALCYN PATCH_FILE

Captures on loopback with tshark while console-sim plays two consoles (plain
and escape-encoded DMX) against host-sim with PvHalcyn (MIDI, blind
auto-focus runs, a link-route patch download, selections), and while the test
itself sends refused and unusual DMX datagrams, a seeded random walk of them,
an auto-focus datagram with a bad checksum and console-link frames split
across segments. Then it reads the capture with
`tshark -X lua_script:DISSECTOR -r CAPTURE -T fields ...` and compares every
field with a reading of the capture made here (its own pcapng, IPv4, UDP and
TCP reader and its own decoder of the levels and frames) and with what was
sent. Binds the drivers' fixed ports, so it runs in a network namespace of its
own (tests/isolated.sh). Exits 77 (a skip) when this machine cannot capture
on loopback; fails when tshark is missing (scripts/install-deps.sh installs it).
"""
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from console_sim_wave import sent_levels  # noqa: E402
from link_frame import frame  # noqa: E402
from time_scale import scaled  # noqa: E402

DISSECTOR, CONSOLE_SIM, HOST_SIM, FULL_DRIVER, PATCH_FILE = sys.argv[1:6]
# The capture filter docs/tools.md gives for a venue.
VENUE_FILTER = "udp portrange 4097-4112 or udp port 1350 or udp port 4352 or tcp port 1100"
PLAIN_CONSOLE, ENCODED_CONSOLE, TEST_SENDER = "127.0.0.2", "127.0.0.3", "127.0.0.5"
PROBE = "127.0.0.9"
SEP = "\x1f"  # between occurrences of a field in tshark's output
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


# ---------------------------------------------------------------------------
# What the drivers' wire formats mean, decoded here independently.

def decode_escaped(data):
    """Escape-encoded data as PvHalcyn keeps them: the levels of the first
    min(covered, 1000) channels, the channels covered and whether an escape
    was cut off. Literals set a level, runs set level 0, the position counts
    modulo 65536 and only positions below 1000 are kept."""
    kept = [0] * 1000
    steps = []  # (level or None for a run, channels)
    i, cut = 0, False
    while i < len(data):
        if data[i] != 0xFE:
            steps.append((data[i], 1))
            i += 1
        elif i + 1 >= len(data) or (data[i + 1] == 0x01 and i + 2 >= len(data)):
            cut = True
            break
        elif data[i + 1] == 0xFF:
            steps.append((0xFE, 1))
            i += 2
        elif data[i + 1] == 0x01:
            steps.append((0, 255 + data[i + 2]))
            i += 3
        else:
            steps.append((0, data[i + 1]))
            i += 2
    position = 0
    for level, channels in steps:
        for k in range(channels):
            if (position + k) % 65536 < 1000:
                kept[(position + k) % 65536] = level
        position += channels
    covered = position
    return kept[:min(covered, 1000)], covered, cut


def dmx_reading(payload):
    """What the driver makes of a DMX datagram: the refusal in its port
    statistics' words, or the length, encoding, levels and notes."""
    size = len(payload)
    if size > 1024:
        return {"refused": "too long"}
    if size < 24:
        return {"refused": "too short"}
    if payload[4] or payload[23]:
        return {"refused": "header bytes 4/23 not zero"}
    length = payload[6] | payload[7] << 8
    present = size - 24
    data = payload[24:24 + min(length, 1000, present)]
    notes = []
    if length > 1000:
        notes.append("counts as 1000")
    if min(length, 1000) > present:
        notes.append("data bytes arrived")
    if payload[5] == 1:
        levels, covered, cut = decode_escaped(data)
        if cut:
            notes.append("cut off")
        if covered > 1000:
            notes.append("past 1000 are dropped")
    else:
        levels = list(data)
    return {"refused": None, "length": length, "encoding": payload[5], "levels": levels,
            "notes": notes}


MIDI_COMMANDS = {0x80: "Note Off", 0x90: "Note On", 0xA0: "Polyphonic Pressure",
                 0xB0: "Control Change", 0xC0: "Program Change", 0xD0: "Channel Pressure",
                 0xE0: "Pitch Bend"}


def midi_command(status):
    if status < 0x80:
        return "data byte (no status)", None
    if status == 0xF0:
        return "System Exclusive", None
    if status > 0xF0:
        return f"System 0x{status:02X}", None
    return MIDI_COMMANDS[status & 0xF0], (status & 0x0F) + 1


def focus_reading(payload):
    length = payload[6] | payload[7] << 8
    data = payload[24:24 + min(length, len(payload) - 24)]
    words = [data[i] | data[i + 1] << 8 for i in range(0, len(data) - 1, 2)]
    computed = (sum(words) + (data[-1] if len(data) % 2 else 0)) % 65536
    if payload[5] == 1:
        levels = decode_escaped(data[:1000])[0]
    else:
        levels = list(data[:1000])
    sent = payload[21] | payload[22] << 8
    return {"sequence": payload[2] | payload[3] << 8, "port": payload[9], "length": length,
            "encoding": payload[5], "checksum": sent, "computed": computed, "levels": levels}


def link_frames(stream):
    """The frames of a console-link byte stream: (end offset, id, values) each,
    values as (kind, value); stops at a stream that is not frames, giving
    (end, None, reason) last."""
    frames, at = [], 0
    while len(stream) - at >= 4:
        (count,) = struct.unpack_from("<I", stream, at)
        if count < 8 or count > 16 << 20:
            frames.append((at + 4, None, "byte count"))
            break
        if len(stream) - at - 4 < count:
            break
        body = stream[at + 4:at + 4 + count]
        ident, n = struct.unpack_from("<iI", body)
        values, inner = [], 8
        for _ in range(n):
            if len(body) - inner < 5 or body[inner] not in (1, 2, 3, 4):
                values = None
                break
            kind = body[inner]
            (word,) = struct.unpack_from("<I", body, inner + 1)
            if kind == 1:
                values.append((1, struct.unpack_from("<i", body, inner + 1)[0]))
                inner += 5
            elif kind == 2:
                values.append((2, word))
                inner += 5
            elif len(body) - inner - 5 < word:
                values = None
                break
            else:
                values.append((kind, bytes(body[inner + 5:inner + 5 + word])))
                inner += 5 + word
        at += 4 + count
        if values is None or inner != count:
            frames.append((at, None, "values"))
            break
        frames.append((at, ident, values))
    return frames


# ---------------------------------------------------------------------------
# The capture, read here: pcapng blocks, Ethernet, IPv4, UDP and TCP.

def read_pcapng(path):
    """(number, protocol, source, sport, destination, dport, payload, seq, flags)
    of every IPv4 packet, numbered from 1 as tshark numbers them."""
    with open(path, "rb") as capture:
        data = capture.read()
    packets, links, at, number = [], [], 0, 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        body = data[at + 8:at + length - 4]
        if kind == 0x0A0D0D0A and struct.unpack_from("<I", body)[0] != 0x1A2B3C4D:
            raise ValueError("a pcapng section not in little-endian order")
        if kind == 1:
            links.append(struct.unpack_from("<H", body)[0])
        elif kind == 6:
            number += 1
            interface, _, _, captured, _ = struct.unpack_from("<IIIII", body)
            if links[interface] != 1:
                raise ValueError(f"link type {links[interface]}, not Ethernet")
            packet = ipv4_packet(number, body[20:20 + captured])
            if packet:
                packets.append(packet)
        at += length
    return packets


def ipv4_packet(number, frame):
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return None
    ip = frame[14:]
    header = (ip[0] & 0x0F) * 4
    (total,) = struct.unpack_from(">H", ip, 2)
    protocol, source, destination = ip[9], socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
    segment = ip[header:total]
    if protocol == 17:
        sport, dport, length = struct.unpack_from(">HHH", segment)
        return (number, "udp", source, sport, destination, dport, segment[8:length], 0, 0)
    if protocol == 6:
        sport, dport, seq = struct.unpack_from(">HHI", segment)
        offset, flags = segment[12] >> 4, segment[13]
        return (number, "tcp", source, sport, destination, dport, segment[offset * 4:], seq, flags)
    return None


def tcp_streams(packets, port):
    """Per connection to `port`, in packet order: the bytes and, per byte
    offset, the number of the packet that brought it."""
    streams = {}
    for number, protocol, source, sport, destination, dport, payload, seq, flags in packets:
        if protocol != "tcp" or port not in (sport, dport):
            continue
        key = (source, sport, destination, dport)
        stream = streams.setdefault(key, {"next": None, "bytes": bytearray(), "packets": []})
        if flags & 0x02:  # SYN: the data start one past its sequence number
            stream["next"] = (seq + 1) % 2**32
            continue
        if not payload:
            continue
        if stream["next"] is None:
            stream["next"] = seq
        skip = (stream["next"] - seq) % 2**32
        if skip >= 2**31:
            raise ValueError(f"packet {number}: the capture lost a TCP segment")
        fresh = payload[skip:]
        stream["bytes"] += fresh
        stream["packets"] += [number] * len(fresh)
        stream["next"] = (stream["next"] + len(fresh)) % 2**32
    return streams


# ---------------------------------------------------------------------------
# tshark with the dissector.

def tshark_env(home):
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)  # no personal preferences or plugins
    return env


def tshark_fields(capture, home, display_filter, fields, preferences=()):
    """{frame number: {field: [occurrences]}} of the packets that match."""
    command = ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", capture, "-Y", display_filter,
               "-T", "fields", "-E", "header=n", "-E", "separator=/t", "-E", "occurrence=a",
               "-E", "aggregator=" + SEP, "-e", "frame.number"]
    for preference in preferences:
        command += ["-o", preference]
    for field in fields:
        command += ["-e", field]
    result = subprocess.run(command, capture_output=True, text=True, env=tshark_env(home),
                            timeout=scaled(120))
    errors = [line for line in result.stderr.splitlines() if "Running as user" not in line]
    check(result.returncode == 0 and not errors,
          f"tshark -Y {display_filter!r}: exit {result.returncode} {errors}")
    rows = {}
    for line in result.stdout.splitlines():
        cells = line.split("\t")
        rows[int(cells[0])] = {field: (cell.split(SEP) if cell else [])
                               for field, cell in zip(fields, cells[1:] + [""] * len(fields))}
    return rows


def hex_bytes(text):
    return bytes.fromhex(text.replace(":", "").replace(" ", ""))


def numbers(cells):
    return [int(cell) for cell in cells]


# ---------------------------------------------------------------------------
# The traffic.

class Capture:
    """tshark capturing on loopback with the venue filter, printing a line per
    packet so the test knows when it runs and when it has seen everything."""

    def __init__(self, path, home):
        self.process = subprocess.Popen(
            ["tshark", "-n", "-l", "-i", "lo", "-f", VENUE_FILTER, "-w", path, "-P"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=tshark_env(home))
        self.lines = []
        self.errors = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines),
                         daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.errors),
                         daemon=True).start()

    @staticmethod
    def _read(pipe, into):
        for line in pipe:
            into.append(line)

    def sees_probe(self, port, seconds=10.0):
        """Sends a MIDI datagram from the probe address until the capture
        shows it: true once the capture runs, or has caught up."""
        message = bytes([0xB0, 0x07, port % 128])
        datagram = struct.pack("<H8x", 10 + len(message)) + message
        end = time.monotonic() + scaled(seconds)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind((PROBE, port))
            while time.monotonic() < end and self.process.poll() is None:
                probe.sendto(datagram, (PROBE, 1350))
                time.sleep(0.1)
                if any(PROBE in line and f"{port} " in line for line in self.lines):
                    return True
        return False

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=scaled(10))
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


def host_sim(*arguments):
    result = subprocess.run([HOST_SIM, FULL_DRIVER, "--detect-ms", str(int(scaled(500))),
                             "--address", PLAIN_CONSOLE, *arguments],
                            capture_output=True, text=True, timeout=scaled(30))
    check(result.returncode == 0, f"host-sim {' '.join(arguments)[:60]}: exit {result.returncode} "
          f"{result.stdout[-300:]!r} {result.stderr!r}")
    return result.stdout


def dmx_header(encoding, length, byte4=0, byte23=0):
    header = bytearray(24)
    header[4], header[5], header[23] = byte4, encoding, byte23
    struct.pack_into("<H", header, 6, length)
    return bytes(header)


# Datagrams the test sends, with the levels the driver takes from them.
HAND_DATAGRAMS = [
    # (port, datagram, refusal or the levels)
    (0, dmx_header(0, 4) + bytes([1, 2, 254, 0]), [1, 2, 254, 0]),
    (1, dmx_header(1, 11) + bytes([5, 0xFE, 0xFF, 7, 0xFE, 3, 2, 0xFE, 0x01, 2, 8]),
     [5, 254, 7, 0, 0, 0, 2] + [0] * 257 + [8]),
    (2, dmx_header(1, 3) + bytes([0xFE, 0x00, 9]), [9]),
    (3, dmx_header(1, 2) + bytes([4, 0xFE]), [4]),                  # escape cut off
    (3, dmx_header(1, 3) + bytes([4, 0xFE, 0x01]), [4]),            # long run cut off
    (4, dmx_header(7, 3) + bytes([0xFE, 3, 1]), [0xFE, 3, 1]),      # byte 5 not 1: plain
    (5, dmx_header(0, 40) + bytes(range(1, 11)), list(range(1, 11))),  # length beyond the data
    (6, dmx_header(0, 1200) + bytes([7] * 1000), [7] * 1000),          # length counts as 1000
    # Runs past channel 1000 and on past 65535, where the position wraps: the
    # wrapped run clears channel 1 again, and the last level lands on 256.
    (7, dmx_header(1, 389) + bytes([9] + [0xFE, 0x01, 0xFF] * 129 + [6]),
     [0] * 255 + [6] + [0] * 744),
    (8, dmx_header(1, 5) + bytes([0xFE, 0x01, 0xFF, 0xFE, 0x01]), [0] * 510),
    # Levels on the last channels: 1000 is the last kept, 1001 is dropped.
    (8, dmx_header(1, 10) + bytes([0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xE8, 1, 2, 3, 4]),
     [0] * 997 + [1, 2, 3]),
    (9, b"", "too short"),
    (9, bytes(10), "too short"),
    (9, dmx_header(0, 2)[:23], "too short"),
    (10, dmx_header(0, 3, byte4=1) + bytes([1, 2, 3]), "header bytes 4/23 not zero"),
    (10, dmx_header(0, 3, byte23=2) + bytes([1, 2, 3]), "header bytes 4/23 not zero"),
    (11, dmx_header(0, 1000) + bytes([5] * 1000), [5] * 1000),   # 1024 bytes: the whole buffer
    (11, dmx_header(0, 1001) + bytes([5] * 1001), "too long"),
    (11, dmx_header(0, 4, byte4=3) + bytes(1100), "too long"),
]


def random_datagrams(seed, count=40):
    """A seeded walk over datagrams rich in escapes, run lengths and length
    fields that disagree with the data."""
    rng = random.Random(seed)
    alphabet = [0x00, 0x01, 0x02, 0xFE, 0xFE, 0xFF, 0x7F]
    walk = []
    for _ in range(count):
        size = rng.choice([0, 1, 2, 3, 10, 100, 400, 600, 1000])
        data = bytes(rng.choice(alphabet) if rng.random() < 0.7 else rng.randrange(256)
                     for _ in range(size))
        length = rng.choice([size, size, max(size - 1, 0), size + 5, 1000, 65535])
        header = dmx_header(rng.choice([1, 1, 0]), length & 0xFFFF,
                            byte4=1 if rng.random() < 0.05 else 0)
        walk.append((rng.randrange(16), header + data))
    return walk


def focus_datagram(sequence, port, data, checksum):
    header = bytearray(24)
    struct.pack_into("<HH", header, 0, 0x1100, sequence)
    header[5], header[9], header[10] = 1, port, 0xFF
    struct.pack_into("<H", header, 6, len(data))
    struct.pack_into("<H", header, 21, checksum)
    return bytes(header) + data


def selection_record(command, ranges):
    record = struct.pack("<II12xH", 1, command, len(ranges))
    return record + b"".join(struct.pack("<4H", 0, s, first, last) for s, first, last in ranges)


# Frames the test sends on a connection of its own, in three segments.
HAND_FRAMES = (frame(5, [(2, 31), (2, 38), (4, selection_record(1, [(1, 5, 6), (0, 9, 9)]))]) +
               frame(9, [(1, 5)]) +
               frame(1, [(3, b"Odd"), (1, 3), (1, 2), (4, struct.pack("<4i", 1, 2, 3, 4))]) +
               frame(4, [(2, 3)]) + frame(5, [(2, 25), (2, 4), (4, b"")]))
MALFORMED = struct.pack("<I", 3)


def send_test_traffic(walk):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.bind((TEST_SENDER, 0))
        for port, datagram, _ in HAND_DATAGRAMS:
            sender.sendto(datagram, ("127.0.0.1", 4097 + port))
        for port, datagram in walk:
            sender.sendto(datagram, ("127.0.0.1", 4097 + port))
        sender.sendto(focus_datagram(77, 3, bytes([0xFE, 3, 9]), 0x1234), (PLAIN_CONSOLE, 4352))
    with socket.create_connection((PLAIN_CONSOLE, 1100), timeout=scaled(5),
                                  source_address=(TEST_SENDER, 0)) as peer:
        peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for piece in (HAND_FRAMES[:7], HAND_FRAMES[7:60], HAND_FRAMES[60:], MALFORMED):
            peer.sendall(piece)
            time.sleep(0.1)


def patch_entries(path):
    """The demo patch's items in the order the driver sends them (dimmer
    channels by control channel, then spots by spot number)."""
    entries = []
    with open(path, encoding="utf-8") as patch:
        for line in patch:
            match = re.match(r'^"([^"]*)"\s+(\d+)((?:\s+-?\d+:-?\d+:-?\d+:-?\d+)+)\s*$', line)
            if match:
                parts = [tuple(int(v) for v in part.split(":")) for part in match.group(3).split()]
                entries.append((match.group(1), int(match.group(2)), parts))
    return sorted(entries, key=lambda e: (e[0] != "", e[2][0][0] if e[0] == "" else e[1]))


# ---------------------------------------------------------------------------
# The checks, one protocol at a time.

def check_dmx(packets, capture, home, walk, seed):
    rows = tshark_fields(capture, home, "pvdmx", ["pvdmx.port", "pvdmx.length", "pvdmx.encoding",
                                                 "pvdmx.channels", "pvdmx.levels", "pvdmx.refused",
                                                 "_ws.expert.message"])
    dmx = [p for p in packets if p[1] == "udp" and 4097 <= p[5] <= 4112]
    check(set(rows) == {p[0] for p in dmx},
          f"pvdmx on exactly the datagrams to UDP 4097-4112: {len(rows)} of {len(dmx)}")
    mismatches = 0
    for number, _, source, _, _, dport, payload, _, _ in dmx:
        got, want = rows.get(number, {}), dmx_reading(payload)
        fault = dmx_fault(got, want, dport - 4097)
        if fault and mismatches < 5:
            check(False, f"frame {number} from {source} to UDP {dport}: {fault}"
                  + (f" (random walk seed {seed})" if source == TEST_SENDER else ""))
        mismatches += bool(fault)
    check(mismatches == 0, f"{mismatches} DMX datagrams read otherwise by the dissector")
    print(f"pvdmx: {len(dmx)} datagrams, {sum(bool(dmx_reading(p[6])['refused']) for p in dmx)} "
          "of them refused", flush=True)

    # The capture holds what the test sent, and the reading here gives the
    # levels the test meant.
    sent = [p[6] for p in dmx if p[2] == TEST_SENDER]
    expected = [d for _, d, _ in HAND_DATAGRAMS] + [d for _, d in walk]
    check(sent == expected, f"the test's {len(expected)} datagrams captured as sent: {len(sent)}")
    for (port, datagram, meant), payload in zip(HAND_DATAGRAMS, sent):
        reading = dmx_reading(payload)
        taken = reading["refused"] if reading["refused"] else reading["levels"]
        check(taken == meant, f"hand datagram to port {port} reads {str(taken)[:80]}")
    # A channel's level is a byte of the levels field (docs/tools.md): channel
    # 256 at 6 is the datagram whose runs wrap.
    wrapped = [p[0] for p in dmx if p[5] == 4097 + 7 and
               (dmx_reading(p[6]).get("levels") or [])[255:256] == [6]]
    found = tshark_fields(capture, home, "pvdmx.levels[255] == 06 && pvdmx.port == 7", [])
    check(wrapped and list(found) == wrapped,
          f"a filter on channel 256 finds frames {wrapped}: {list(found)}")

    # console-sim's frames: plain from one console, encoded from the other,
    # each one frame of its half-wave (frames go by in order, a refused send
    # may leave one out).
    for console, encoding in ((PLAIN_CONSOLE, 0), (ENCODED_CONSOLE, 1)):
        frames = [p for p in dmx if p[2] == console]
        check(len(frames) > 20, f"console-sim {console} captured: {len(frames)} datagrams")
        last = {}
        for number, _, _, _, _, dport, payload, _, _ in frames:
            port, reading = dport - 4097, dmx_reading(payload)
            count = 600 if encoding == 0 else 512
            found = None
            if (reading["refused"] is None and reading["encoding"] == encoding and
                    len(reading["levels"]) <= count):
                for n in range(last.get(port, 0), last.get(port, 0) + scaled(40)):
                    wave = sent_levels(0, port, n, count, fps=10)
                    shown = reading["levels"] + [0] * (count - len(reading["levels"]))
                    # One step either way: a 32-bit build rounds with x87 precision.
                    if all(abs(a - b) <= 1 for a, b in zip(shown, wave)):
                        found = n
                        break
            if not check(found is not None, f"frame {number}: console-sim {console} port {port} "
                         f"levels, encoding {encoding}, a frame after {last.get(port)}"):
                break
            last[port] = found + 1
        check(len(last) == 2, f"console-sim {console}: both ports captured")


def dmx_fault(got, want, port):
    if not got:
        return "not read as pvdmx"
    if numbers(got["pvdmx.port"]) != [port]:
        return f"port {got['pvdmx.port']}"
    messages = got["_ws.expert.message"]
    if want["refused"]:
        if got["pvdmx.refused"] != [want["refused"]] or got["pvdmx.levels"]:
            return f"refused {got['pvdmx.refused']}, levels {got['pvdmx.levels']}"
        if len(messages) != 1 or not messages[0].startswith(f"Refused: {want['refused']} ("):
            return f"expert {messages}"
        return None
    levels = want["levels"]
    if got["pvdmx.refused"]:
        return f"refused {got['pvdmx.refused']}"
    if (numbers(got["pvdmx.length"]) != [want["length"]] or
            numbers(got["pvdmx.encoding"]) != [want["encoding"]]):
        return f"length {got['pvdmx.length']} encoding {got['pvdmx.encoding']}"
    if numbers(got["pvdmx.channels"]) != [len(levels)]:
        return f"channels {got['pvdmx.channels']}, {len(levels)} decoded here"
    shown = hex_bytes(got["pvdmx.levels"][0]) if got["pvdmx.levels"] else b""
    if list(shown) != levels:
        return f"levels {shown[:16].hex()}..., decoded here {bytes(levels[:16]).hex()}..."
    if len(messages) != len(want["notes"]) or not all(
            any(note in message for message in messages) for note in want["notes"]):
        return f"notes {messages}, expected {want['notes']}"
    return None


def check_midi(packets, capture, home, sent):
    rows = tshark_fields(capture, home, "pvmidi", ["pvmidi.size", "pvmidi.message",
                                                  "pvmidi.command", "pvmidi.channel",
                                                  "_ws.expert.message"])
    midi = [p for p in packets if p[1] == "udp" and p[5] == 1350]
    check(set(rows) == {p[0] for p in midi}, f"pvmidi on the datagrams to UDP 1350: {len(rows)}")
    for number, _, source, _, _, _, payload, _, _ in midi:
        got = rows.get(number, {})
        message = payload[10:]
        name, channel = midi_command(message[0])
        held = len(message) > 6 and message[6] == 0x30
        check(got and numbers(got["pvmidi.size"]) == [payload[0] | payload[1] << 8] and
              [hex_bytes(m) for m in got["pvmidi.message"]] == [message] and
              got["pvmidi.command"] == [name] and
              numbers(got["pvmidi.channel"]) == ([channel] if channel else []) and
              len(got["_ws.expert.message"]) == int(held),
              f"frame {number}: MIDI from {source} read as {got}")
    print(f"pvmidi: {len(midi)} datagrams", flush=True)
    driver = [p[6][10:] for p in midi if p[2] == "127.0.0.1"]
    check(driver == sent, f"the driver's MIDI messages captured as sent: {driver}")


def check_focus(packets, capture, home, runs):
    rows = tshark_fields(capture, home, "pvfocus", [
        "pvfocus.sequence", "pvfocus.port", "pvfocus.encoding", "pvfocus.length",
        "pvfocus.checksum", "pvfocus.checksum.computed", "pvfocus.checksum.good",
        "pvfocus.channels", "pvfocus.levels", "_ws.expert.message"])
    focus = [p for p in packets if p[1] == "udp" and p[5] == 4352]
    check(set(rows) == {p[0] for p in focus}, f"pvfocus on the datagrams to UDP 4352: {len(rows)}")
    for number, _, _, _, _, _, payload, _, _ in focus:
        got, want = rows.get(number, {}), focus_reading(payload)
        good = want["checksum"] == want["computed"]
        shown = hex_bytes(got["pvfocus.levels"][0]) if got.get("pvfocus.levels") else b""
        check(got and numbers(got["pvfocus.sequence"]) == [want["sequence"]] and
              numbers(got["pvfocus.port"]) == [want["port"]] and
              numbers(got["pvfocus.encoding"]) == [want["encoding"]] and
              numbers(got["pvfocus.length"]) == [want["length"]] and
              [int(v, 16) for v in got["pvfocus.checksum"]] == [want["checksum"]] and
              [int(v, 16) for v in got["pvfocus.checksum.computed"]] == [want["computed"]] and
              got["pvfocus.checksum.good"] in (["1" if good else "0"], ["True" if good else
                                                                        "False"]) and
              numbers(got["pvfocus.channels"]) == [len(want["levels"])] and
              list(shown) == want["levels"] and len(got["_ws.expert.message"]) == int(not good),
              f"frame {number}: auto-focus datagram read as {str(got)[:300]}")
    print(f"pvfocus: {len(focus)} datagrams", flush=True)
    # What host-sim's runs set, and the test's own datagram with its bad sum.
    readings = [focus_reading(p[6]) for p in focus]
    lit = [({c + 1: v for c, v in enumerate(r["levels"]) if v}, r["encoding"], r["port"])
           for r in readings]
    check(lit == runs + [({4: 9}, 1, 3)], f"the auto-focus levels captured as sent: {lit}")


LINK_FIELDS = ["pvlink.id", "pvlink.name", "pvlink.count", "pvlink.kind", "pvlink.i32",
               "pvlink.u32", "pvlink.text", "pvlink.bytes", "pvlink.patch.count",
               "pvlink.patch.type", "pvlink.patch.spot", "pvlink.patch.parts",
               "pvlink.part.ctrlchan", "pvlink.part.portnum", "pvlink.part.dmxchan",
               "pvlink.part.numchans", "pvlink.copydata.dwdata", "pvlink.copydata.cbdata",
               "pvlink.selection.type", "pvlink.selection.command", "pvlink.selection.ranges",
               "pvlink.range.settype", "pvlink.range.first", "pvlink.range.last",
               "pvlink.malformed", "pvlink.values", "pvlink.unknown"]
LINK_NAMES = ["LinkStartPatch", "LinkPatchEntry", "LinkFinishPatch", "LinkClearPatch",
              "LinkPatchCount", "LinkCopyData"]


def link_expectation(frames):
    """The fields the dissector should give for the frames one packet ends."""
    want = {field: [] for field in LINK_FIELDS}
    for _, ident, values in frames:
        if ident is None:
            want["pvlink.malformed"].append("1")
            if values == "values":  # its header was still read
                want["pvlink.name"].append("?")
            continue
        want["pvlink.id"].append(str(ident))
        want["pvlink.name"].append(LINK_NAMES[ident] if 0 <= ident < 6 else f"id={ident}")
        want["pvlink.count"].append(str(len(values)))
        for kind, value in values:
            want["pvlink.kind"].append(str(kind))
            field = {1: "pvlink.i32", 2: "pvlink.u32", 3: "pvlink.text", 4: "pvlink.bytes"}[kind]
            if kind == 3:
                want[field].append(value.decode("ascii"))
            elif kind == 4:
                if value:
                    want[field].append(value.hex())
            else:
                want[field].append(str(value))
        meaning_of(ident, values, want)
    return want


def meaning_of(ident, values, want):
    kinds = [kind for kind, _ in values]
    if not 0 <= ident < 6:
        want["pvlink.unknown"].append("1")
    elif ident == 1:
        if kinds[:3] != [3, 1, 1] or any(k != 4 or len(v) != 16 for k, v in values[3:]):
            want["pvlink.values"].append("1")
            return
        want["pvlink.patch.type"].append(values[0][1].decode("ascii"))
        want["pvlink.patch.spot"].append(str(values[1][1]))
        want["pvlink.patch.parts"].append(str(values[2][1]))
        for _, part in values[3:]:
            fields = struct.unpack("<4i", part)
            for name, value in zip(("ctrlchan", "portnum", "dmxchan", "numchans"), fields):
                want["pvlink.part." + name].append(str(value))
        if values[2][1] != len(values) - 3:
            want["pvlink.values"].append("1")
    elif kinds != {0: [], 2: [], 3: [], 4: [1], 5: [2, 2, 4]}[ident]:
        want["pvlink.values"].append("1")
    elif ident == 4:
        want["pvlink.patch.count"].append(str(values[0][1]))
    elif ident == 5:
        (_, dw), (_, cb), (_, data) = values
        want["pvlink.copydata.dwdata"].append(str(dw))
        want["pvlink.copydata.cbdata"].append(str(cb))
        if cb != len(data):
            want["pvlink.values"].append("1")
        if dw == 31 and len(data) >= 22:
            kind, command, count = struct.unpack_from("<II12xH", data)
            want["pvlink.selection.type"].append(str(kind))
            want["pvlink.selection.command"].append(str(command))
            want["pvlink.selection.ranges"].append(str(count))
            for r in range(min(count, (len(data) - 22) // 8)):
                _, set_type, first, last = struct.unpack_from("<4H", data, 22 + 8 * r)
                want["pvlink.range.settype"].append(str(set_type))
                want["pvlink.range.first"].append(str(first))
                want["pvlink.range.last"].append(str(last))


def check_link(packets, capture, home, patch, spots):
    rows = tshark_fields(capture, home, "pvlink", LINK_FIELDS)
    expected, spanning = {}, 0
    driver_frames = []
    for key, stream in tcp_streams(packets, 1100).items():
        start = 0
        for end, ident, values in link_frames(bytes(stream["bytes"])):
            last = stream["packets"][end - 1]
            spanning += stream["packets"][start] != last
            expected.setdefault(last, []).append((end, ident, values))
            if key[0] == "127.0.0.1" and ident is not None:
                driver_frames.append((ident, values))
            start = end
    print(f"pvlink: {sum(len(f) for f in expected.values())} frames in {len(expected)} packets, "
          f"{spanning} of them across segments", flush=True)
    check(spanning >= 2, f"frames that span segments, from the driver and the test: {spanning}")
    check(set(rows) == set(expected), f"pvlink where frames end: {sorted(rows)[:20]} "
          f"against {sorted(expected)[:20]}")
    for number, frames in sorted(expected.items()):
        want, got = link_expectation(frames), rows.get(number, {})
        got = {field: [v.replace(":", "") for v in got.get(field, [])] for field in LINK_FIELDS}
        # An empty text prints as nothing; the kinds place the texts.
        for field in ("pvlink.text", "pvlink.patch.type"):
            got[field] = [v for v in got[field] if v]
            want[field] = [v for v in want[field] if v]
        if "?" in want["pvlink.name"]:  # the malformed frame's header, read as it stands
            want["pvlink.name"] = got["pvlink.name"]
            for field in ("pvlink.id", "pvlink.count"):
                want[field] = got[field]
        faults = {f: (got[f], want[f]) for f in LINK_FIELDS if got[f] != want[f]}
        check(not faults, f"frame {number}: link fields differ (got, read here): "
              f"{str(faults)[:600]}")

    # What host-sim had the driver send: the patch download, in the driver's
    # order, and the two selections.
    download = [f for f in driver_frames if f[0] in (0, 1, 2, 4)]
    entries = [(v[0][1].decode(), v[1][1], [struct.unpack("<4i", p[1]) for p in v[3:]])
               for i, v in download if i == 1]
    check([i for i, _ in download] == [0, 4] + [1] * len(patch) + [2] and
          download[1][1] == [(1, len(patch))] and entries == patch,
          f"the link-route patch download as host-sim sent it: {str(download)[:300]}")
    selections = [v for i, v in driver_frames if i == 5]
    records = [struct.unpack_from("<IIH", v[2][1][:8] + v[2][1][20:22]) for v in selections]
    check(records == [(1, 1, 2), (1, 2, len(spots))], f"the selections as sent: {records}")


def check_preferences(packets, capture, home):
    """Ports moved in the preferences; the heuristics off unless switched on."""
    moved = ["pvdmx.first_port:4098"]
    rows = tshark_fields(capture, home, "udp.dstport == 4097 || udp.dstport == 4098",
                         ["udp.dstport", "pvdmx.port", "pvdmx.length", "pvdmx.refused"], moved)
    on_4097 = [r for r in rows.values() if r["udp.dstport"] == ["4097"]]
    on_4098 = [r for r in rows.values() if r["udp.dstport"] == ["4098"]]
    check(on_4097 and on_4098 and not any(r["pvdmx.port"] or r["pvdmx.length"] for r in on_4097)
          and all(r["pvdmx.port"] == ["0"] for r in on_4098),
          "with the first DMX port at 4098, UDP 4098 is port 0 and 4097 is no DMX")
    elsewhere = ["pvdmx.first_port:5000", "pvmidi.port:1351", "pvfocus.port:4353",
                 "pvlink.port:1101"]
    ours = "pvdmx || pvmidi || pvfocus || pvlink"
    rows = tshark_fields(capture, home, ours, [], elsewhere)
    check(not rows, f"ports moved away and the heuristics off: nothing read, got {len(rows)}")
    heuristics = [p.split(".")[0] + ".heuristic:TRUE" for p in elsewhere]
    rows = tshark_fields(capture, home, ours, ["pvdmx.port", "pvdmx.length", "pvmidi.size",
                                               "pvfocus.sequence", "pvlink.id"],
                         elsewhere + heuristics)
    found = {p[0]: p for p in packets if p[0] in rows}
    lone_dmx = [p for p in packets if p[1] == "udp" and 4097 <= p[5] <= 4112 and
                dmx_heuristic(p[6])]
    check(lone_dmx and all(rows.get(p[0], {}).get("pvdmx.length") and
                           not rows[p[0]]["pvdmx.port"] for p in lone_dmx),
          "the DMX heuristic finds DMX datagrams on another port, without a port number")
    check(all(rows.get(p[0], {}).get("pvmidi.size") for p in packets if p[5] == 1350),
          "the MIDI heuristic finds every MIDI datagram")
    check(all(rows.get(p[0], {}).get("pvfocus.sequence") for p in packets if p[5] == 4352 and
              focus_reading(p[6])["checksum"] == focus_reading(p[6])["computed"]),
          "the auto-focus heuristic finds every auto-focus datagram with a good checksum")
    check(any(r.get("pvlink.id") for r in rows.values()), "the link heuristic finds frames")
    for preferences in ((), elsewhere + heuristics):
        errors = tshark_fields(capture, home, '_ws.expert.message contains "Lua Error"',
                               ["_ws.expert.message"], preferences)
        check(not errors, f"no Lua error in any packet {preferences}: {str(errors)[:300]}")
    check(all(p[5] in (1100, 1350, 4352) or 4097 <= p[5] <= 4112 for p in found.values()),
          "the heuristics claim only the drivers' traffic")


def check_cut_short(packets, capture, home, folder):
    """A capture taken with a small snapshot length: the driver's verdicts
    still follow the datagrams' sizes, the levels stop where the capture
    does, and nothing fails."""
    for snaplen in (60, 80):
        short = os.path.join(folder, f"snap{snaplen}.pcapng")
        result = subprocess.run(["editcap", "-s", str(snaplen), capture, short],
                                capture_output=True, text=True, timeout=scaled(60))
        if not check(result.returncode == 0, f"editcap -s {snaplen}: {result.stderr}"):
            continue
        rows = tshark_fields(short, home, "pvdmx || pvmidi || pvfocus || pvlink",
                             ["pvdmx.refused", "pvdmx.channels", "_ws.expert.message"])
        check(not any("Lua Error" in m for r in rows.values() for m in r["_ws.expert.message"]),
              f"no Lua error with {snaplen}-byte snapshots")
        held = snaplen - 14 - 20 - 8 - 24  # the data bytes a snapshot holds
        wrong = []
        for number, _, _, _, _, dport, payload, _, _ in packets:
            if not 4097 <= dport <= 4112 or number not in rows:
                continue
            want, got = dmx_reading(payload), rows[number]
            size_verdict = want["refused"] in ("too long", "too short")
            if size_verdict or (held >= 0 and want["refused"]):
                ok = got["pvdmx.refused"] == [want["refused"]]
            elif want["refused"] is None and held >= 0:
                taken = min(payload[6] | payload[7] << 8, 1000, len(payload) - 24)
                cut = [m for m in got["_ws.expert.message"] if m.startswith("the capture holds")]
                ok = not got["pvdmx.refused"] and bool(cut) == (taken > held)
            else:
                ok = not got["pvdmx.refused"]
            if not ok:
                wrong.append(number)
        check(not wrong, f"{snaplen}-byte snapshots: frames {wrong[:10]} read otherwise")


def dmx_heuristic(payload):
    """Whether a datagram looks like DMX to the heuristic: header zero bytes,
    encoding 0 or 1, and a non-empty length within the data."""
    if not 24 <= len(payload) <= 1024 or payload[4] or payload[23] or payload[5] > 1:
        return False
    length = payload[6] | payload[7] << 8
    return 0 < length <= len(payload) - 24


# ---------------------------------------------------------------------------

def scenario(folder, walk):
    """Runs the traffic under a capture; the capture file, or None to skip."""
    home = os.path.join(folder, "home")
    os.makedirs(home)
    path = os.path.join(folder, "capture.pcapng")
    capture = Capture(path, home)
    sims = []
    try:
        if not capture.sees_probe(40001):
            print("SKIP: cannot capture on loopback here:", "".join(capture.errors)[-500:])
            return None, None, None
        common = ["--fps", "10", "--no-windows", "--quiet-dmx", "--seconds", "0"]
        sims.append(subprocess.Popen([CONSOLE_SIM, "--address", PLAIN_CONSOLE, "--ports", "2",
                                      "--channels", "600", *common], stdout=subprocess.DEVNULL))
        sims.append(subprocess.Popen([CONSOLE_SIM, "--address", ENCODED_CONSOLE, "--ports", "2",
                                      "--channels", "512", "--encoded", "--no-link", *common],
                                     stdout=subprocess.DEVNULL))
        midi = [bytes([0x90, 0x3C, 0x7F]), bytes([0xF0, 1, 2, 3, 4, 5, 0x31, 0xF7])]
        for message in midi:
            host_sim("midi", message.hex())
        with open(os.path.join(folder, "levels.txt"), "w") as levels:
            levels.write(" ".join(f"{c}=254" for c in range(1, 513)))
        host_sim("--port", "2", "blindaf", "1=255", "2=254", "4=9", "300=12", "512=7")
        host_sim("--port", "5", "blindaf", "@" + os.path.join(folder, "levels.txt"))
        runs = [({1: 255, 2: 254, 4: 9, 300: 12, 512: 7}, 1, 2),
                ({c: 254 for c in range(1, 513)}, 0, 5)]
        host_sim("patch", PATCH_FILE)
        spots = [str(2 * s) + "/0" for s in range(1, 9001)]  # 9000 ranges: 72 kB
        host_sim("selection", "status=1", "5-6", "9/0")
        host_sim("selection", *spots)
        send_test_traffic(walk)
        check(capture.sees_probe(40002), "the capture caught up with the traffic")
    finally:
        for sim in sims:
            sim.send_signal(signal.SIGTERM)
        for sim in sims:
            try:
                sim.wait(timeout=scaled(5))
            except subprocess.TimeoutExpired:
                sim.kill()
        code = capture.stop()
    check(code == 0, f"the capture ends on SIGINT: {code} {''.join(capture.errors)[-300:]}")
    return path, home, (midi, runs, len(spots))


def main():
    if not shutil.which("tshark"):
        print("FAIL: tshark is not installed (scripts/install-deps.sh installs it)")
        return 1
    seed = int(os.environ.get("PV_TEST_SEED", str(int(time.time()))))
    walk = random_datagrams(seed)
    with tempfile.TemporaryDirectory() as folder:
        path, home, sent = scenario(folder, walk)
        if path is None:
            return 77
        packets = read_pcapng(path)
        midi, runs, spot_count = sent
        check_dmx(packets, path, home, walk, seed)
        check_midi(packets, path, home, [m for m in midi])
        check_focus(packets, path, home, runs)
        check_link(packets, path, home, patch_entries(PATCH_FILE), range(spot_count))
        check_preferences(packets, path, home)
        check_cut_short(packets, path, home, folder)
    if failures:
        print(f"random walk seed {seed} (PV_TEST_SEED={seed} repeats it)")
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
