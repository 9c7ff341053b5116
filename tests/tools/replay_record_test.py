#!/usr/bin/env python3
"""console-sim --replay of capture files this test writes itself (pcapng and
pcap, with struct): two consoles, plain and escape-encoded frames, Ethernet
frames with and without a VLAN tag, and packets to skip. host-sim's `dump
--all` must show exactly the levels the test works out from the last frames
of each port, and console-sim must name what it skipped. Then `watch
--record` keeps what the driver stored, the recording reads here and in
tshark with the dissector, and its replay gives the same levels again.
Damaged files are refused with one line, and nothing is sent.

Usage: replay_record_test.py CONSOLE_SIM HOST_SIM FULL_DRIVER DISSECTOR
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
sys.path.insert(0, HERE)
from capture_files import (enhanced, ether, interface, ip_udp, pcap, read_pcapng,  # noqa: E402
                           section)
from dmx_frames import dmx, dump_all_levels, encode  # noqa: E402
from time_scale import SCALE  # noqa: E402
from tool_helpers import Background  # noqa: E402

CONSOLE_SIM, HOST_SIM, DRIVER, DISSECTOR = sys.argv[1:5]
# In the capture: 9.1.1.20 comes before 10.1.1.9 as an address, but not as
# text nor as a number in network byte order.
FIRST, SECOND = (9, 1, 1, 20), (10, 1, 1, 9)
STAND_IN = {FIRST: "127.0.0.2", SECOND: "127.0.0.3"}
HOST = (10, 1, 1, 1)
T0 = 1_750_000_000
failures = []


def check(condition, what, seen=""):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}; seen: {seen!r}"[:4000], flush=True)
    return condition


# ---- the frames, and what PvHalcyn makes of them ----

class Port:
    """A port buffer as PvHalcyn keeps it: the channel count from the first
    datagram, plain data copied, encoded data a whole frame."""

    def __init__(self):
        self.count, self.levels = 0, [0] * 1000

    def store(self, levels, encoded):
        if not self.count:
            covered = max((c + 1 for c, level in enumerate(levels) if level), default=0)
            self.count = min(max(512, covered), 1000) if encoded else len(levels)
        if encoded:
            self.levels[:self.count] = (list(levels) + [0] * 1000)[:self.count]
        else:
            self.levels[:len(levels)] = levels


def wave(seed, count):
    levels = [(seed * 37 + c * 11) % 256 if (c // 23 + seed) % 3 else 0 for c in range(count)]
    levels[seed % count] = 0xFE  # escaped when encoded
    return levels


def scenario():
    """(packets as (time, Ethernet frame), expected {(stand-in, port): Port},
    skipped count, DMX datagram count)."""
    packets, ports, datagrams = [], {}, 0
    # (console, port, channels, encodings of its frames in order)
    plan = [(FIRST, 0, 512, [False, True, False]), (FIRST, 3, 600, [True, True]),
            (SECOND, 0, 200, [False, False, True]), (SECOND, 15, 512, [True, False])]
    step = 0
    for frame in range(3):
        for console, port, count, encodings in plan:
            if frame >= len(encodings):
                continue
            levels = wave(step, count)
            step += 1
            tags = (0x8100,) if (step % 4 == 1) else ()
            udp = ip_udp(console, HOST, 40000 + port, 4097 + port,
                         dmx(port, levels, encodings[frame]))
            packets.append((T0 * 10**6 + 100_000 * frame + 1000 * step, ether(udp, tags=tags)))
            ports.setdefault((STAND_IN[console], port), Port()).store(levels, encodings[frame])
            datagrams += 1
    skip = [ether(bytes(28), ethertype=0x0806),                                   # ARP
            ether(ip_udp(FIRST, HOST, 1100, 50000, bytes(30), protocol=6)),      # TCP
            ether(ip_udp(HOST, FIRST, 50001, 1350, bytes(13))),                  # MIDI
            ether(ip_udp((0, 0, 0, 0), HOST, 68, 4097, dmx(0, [9] * 24, False)))]  # 0.0.0.0
    for i, frame in enumerate(skip):
        packets.insert(2 + 3 * i, (packets[2 + 3 * i][0], frame))
    return packets, ports, len(skip), datagrams


def write_pcapng(path, packets):
    data = section("<") + interface("<", 1)
    for units, frame in packets:
        data += enhanced("<", 0, units, frame)
    with open(path, "wb") as f:
        f.write(data)


def write_pcap(path, packets):
    records = [(units // 10**6, (units % 10**6) * 1000, frame, len(frame))
               for units, frame in packets]
    with open(path, "wb") as f:
        f.write(pcap(records, 1, big=True, nano=True))


# ---- the tools ----

def run(command, seconds=30):
    result = subprocess.run(command, capture_output=True, text=True, timeout=seconds * SCALE)
    return result.returncode, result.stdout.splitlines(), result.stderr.splitlines()


def hello(addresses):
    """A datagram from each address that a detection hears and the driver
    does not store (header byte 4 is not zero)."""
    for address in addresses:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((address, 0))
            s.sendto(struct.pack("<HHBBH16x", 4097, 0, 1, 0, 0), ("127.0.0.1", 4097))


def bound_host_sim(*arguments):
    """host-sim started with `arguments`, once it has connected the two
    stand-ins (greeted until its detection heard them)."""
    host = Background(HOST_SIM, DRIVER, "--detect-ms", str(600 * SCALE), "--wait", *arguments)
    end = time.monotonic() + 20 * SCALE
    while time.monotonic() < end and not host.wait_for("^connected ", 0.05):
        hello(["127.0.0.2", "127.0.0.3"])
    check(host.wait_for("^detected 2$", 0) is not None, f"host-sim {arguments} detects both",
          host.lines)
    return host


def replay(path, *more):
    code, out, err = run([CONSOLE_SIM, "--replay", path, "--no-windows", "--no-link",
                          "--quiet-dmx", *more])
    check(code == 0 and not err, f"replay {os.path.basename(path)} {more} exit 0", (code, err))
    return out


def dump_after_replay(path, *more):
    """dump --all of both stand-ins after the replay of `path`:
    {(address, port): (channel count, levels)} and console-sim's lines."""
    host = bound_host_sim("--seconds", str(4 * SCALE), "dump", "--all")
    out = replay(path, *more)
    check(host.process.wait(timeout=30 * SCALE) == 0, "dump --all exit 0", host.lines[-5:])
    return dump_all_levels(host.lines), out


def check_levels(seen, expected, what):
    for key, buffer in expected.items():
        count, levels = seen.get(key, (0, []))
        check(count == buffer.count, f"{what}: {key} has {buffer.count} channels", count)
        check(levels == buffer.levels[:buffer.count], f"{what}: {key} levels of its last frame",
              [(c + 1, a, b) for c, (a, b) in enumerate(zip(levels, buffer.levels)) if a != b][:5])
    others = [k for k, (count, _) in seen.items() if k not in expected and count]
    check(not others, f"{what}: no other port has levels", others)


def check_replay_lines(out, skipped, datagrams, what):
    check(any(re.match(rf"^replay .*: {datagrams} DMX datagrams from 2 consoles over", line)
              for line in out), f"{what}: the summary", out[:3])
    check(f"replay skipped {skipped} packets: 1 not IPv4, 1 not UDP, 1 UDP to other ports, "
          "1 not from a unicast address" in out, f"{what}: the skipped packets", out[:3])
    for console, stand_in in STAND_IN.items():
        address = ".".join(map(str, console))
        check(any(line.startswith(f"replay {address} as {stand_in} ") for line in out),
              f"{what}: {address} plays as {stand_in}", out[:6])
    check("replay done passes=1" in out, f"{what}: done", out[-4:])


def check_recording(path, expected):
    """The recording read here: its header names host-sim, its datagrams
    come from the stand-ins in time order, the last of each port holds the
    port's levels; and tshark with the dissector reads the same."""
    with open(path, "rb") as f:
        sections, interfaces, packets = read_pcapng(f.read())
    check(any(b"host-sim" in v for v in sections.get(4, [])), "the recording names host-sim",
          sections)
    check(interfaces == [(101, 6)], "one raw-IPv4 interface in microseconds", interfaces)
    last, stamps = {}, []
    for _, units, ip in packets:
        source = socket.inet_ntoa(ip[12:16])
        port, length = struct.unpack(">H", ip[22:24])[0] - 4097, struct.unpack(">H", ip[24:26])[0]
        payload = ip[28:20 + length]
        last[(source, port)] = payload
        stamps.append(units)
    check(stamps == sorted(stamps) and stamps, "recorded time stamps go forward", stamps[:5])
    check(set(last) == set(expected), "a datagram for each port that stored", sorted(last))
    for key, payload in last.items():
        buffer = expected.get(key)
        if buffer:
            count = struct.unpack("<H", payload[6:8])[0]
            check(payload[4] == 0 and payload[5] == 0 and count == buffer.count and
                  list(payload[24:]) == buffer.levels[:buffer.count],
                  f"recorded {key}: plain, the stored levels", payload[:30].hex())
    home = tempfile.mkdtemp(prefix="tshark-home-")
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    result = subprocess.run(["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", path, "-Y",
                             "pvdmx", "-T", "fields", "-e", "ip.src", "-e", "pvdmx.port", "-e",
                             "pvdmx.channels", "-e", "pvdmx.levels"],
                            capture_output=True, text=True, env=env, timeout=120 * SCALE)
    shutil.rmtree(home)
    rows = [line.split("\t") for line in result.stdout.splitlines()]
    check(result.returncode == 0 and len(rows) == len(packets),
          "tshark reads every recorded datagram as pvdmx", (result.returncode, result.stderr[-300:]))
    final = {(row[0], int(row[1])): row for row in rows if len(row) == 4}
    for key, buffer in expected.items():
        row = final.get(key, ["", "", "0", ""])
        levels = bytes.fromhex(row[3].replace(":", ""))
        check(int(row[2]) == buffer.count and list(levels) == buffer.levels[:buffer.count],
              f"tshark: recorded {key}", row[:3])


def check_refusals(folder, good):
    """Damaged and foreign files: exit 3, one line naming the file, no
    datagram sent."""
    with open(good, "rb") as f:
        data = f.read()
    cases = {"cut.pcapng": data[:len(data) - 7], "text.pcapng": b"no capture here\n",
             "empty.pcap": b"", "nodmx.pcapng": section("<") + interface("<", 1) +
             enhanced("<", 0, 5, ether(bytes(28), ethertype=0x0806))}
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", 4097))
    listener.settimeout(0.2 * SCALE)
    for name, content in cases.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        code, out, err = run([CONSOLE_SIM, "--replay", path, "--no-windows", "--no-link"])
        check(code == 3 and len(err) == 1 and err[0].startswith(f"console-sim: cannot replay {path}: ")
              and err[0].endswith("; see --help") and not out, f"{name} is refused", (code, err, out))
    said = run([CONSOLE_SIM, "--replay", os.path.join(folder, "cut.pcapng")])[2]
    check(re.search("cut off|truncated", said[0]), "a cut-off file says so", said)
    try:
        check(False, "nothing was sent for a refused file", listener.recvfrom(2000))
    except socket.timeout:
        pass
    listener.close()


def check_options(folder, capture):
    code, _, err = run([CONSOLE_SIM, "--replay", capture, "--ports", "4"])
    check(code == 1 and "--ports does not go with --replay" in err[0], "--ports with --replay", err)
    code, _, err = run([CONSOLE_SIM, "--loop"])
    check(code == 1 and "--loop needs --replay FILE" in err[0], "--loop alone", err)
    code, _, err = run([CONSOLE_SIM, "--replay", capture, "--speed", "0"])
    check(code == 1 and "--speed needs a number" in err[0], "--speed 0", err)
    # --network: the captured addresses themselves, bound as they are.
    code, out, err = run([CONSOLE_SIM, "--replay", capture, "--network", "--no-windows"])
    check(code == 2 and "cannot bind UDP 9.1.1.20:1350" in err[0] and
          "replay 9.1.1.20 as 9.1.1.20 datagrams=" in "\n".join(out), "--network binds 9.1.1.20",
          (code, err))
    local = os.path.join(folder, "local.pcapng")
    write_pcapng(local, [(T0 * 10**6, ether(ip_udp((127, 0, 0, 7), HOST, 5, 4100,
                                                   dmx(3, [1, 2, 3], False))))])
    out = replay(local, "--network", "--speed", "100", "--loop", "--seconds", str(SCALE))
    check("replay 127.0.0.7 as 127.0.0.7 datagrams=1 ports=3" in out and
          any(re.match(r"^network: console 127.0.0.7 sends DMX", line) for line in out) and
          any(re.match(r"^replay done passes=([2-9]|\d\d+)$", line) for line in out),
          "--network --loop plays 127.0.0.7 as itself, again", out)


def main():
    folder = tempfile.mkdtemp(prefix="replay-record-")
    packets, expected, skipped, datagrams = scenario()
    captures = {"venue.pcapng": write_pcapng, "venue.pcap": write_pcap}
    for name, write in captures.items():
        path = os.path.join(folder, name)
        write(path, packets)
        seen, out = dump_after_replay(path)
        check_replay_lines(out, skipped, datagrams, name)
        check_levels(seen, expected, f"{name} replayed")

    # watch --record, then the recording replayed.
    recording = os.path.join(folder, "recorded.pcapng")
    watch = bound_host_sim("--seconds", "0", "--record", recording, "watch")
    replay(os.path.join(folder, "venue.pcapng"), "--speed", "2")
    time.sleep(0.5 * SCALE)  # the receiver stores the last datagrams
    watch.stop(signal.SIGINT)
    summary = watch.wait_for(r"^record \S+ frames=\d+ missed=\d+$", 5)
    check(summary is not None and watch.process.returncode == 0, "watch --record ends with its count",
          watch.lines[-3:])
    check_recording(recording, expected)
    seen, out = dump_after_replay(recording)
    check(any(line.startswith("replay 127.0.0.2 as 127.0.0.2 ") for line in out) and
          "replay skipped 0 packets" in out, "the recording replays from the stand-ins", out[:4])
    check_levels(seen, expected, "the recording replayed")

    check_refusals(folder, os.path.join(folder, "venue.pcapng"))
    check_options(folder, os.path.join(folder, "venue.pcapng"))
    if failures:
        print(f"{len(failures)} failed; files in {folder}")
        return 1
    shutil.rmtree(folder)
    print("replay and record: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
