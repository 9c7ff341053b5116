#!/usr/bin/env python3
"""console-sim and host-sim end to end on loopback, with the real drivers.

Usage: end_to_end_test.py CONSOLE_SIM HOST_SIM LIBPVHALCYN LIBPVDORVATINE

Binds the drivers' fixed ports, so it runs in a network namespace of its own
(tests/isolated.sh) or never beside another such test.
"""
import math
import queue
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

CONSOLE_SIM, HOST_SIM, FULL_DRIVER, REDUCED_DRIVER = sys.argv[1:5]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


class ConsoleSim:
    """console-sim in the background, its output lines collected as they come."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([CONSOLE_SIM, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.arrived = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.arrived.put(None)

    def wait_for(self, pattern, seconds=5.0):
        """The first line matching `pattern`, waiting at most `seconds`."""
        end = time.monotonic() + seconds
        while True:
            for line in self.lines:
                if re.search(pattern, line):
                    return line
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                self.arrived.get(timeout=left)
            except queue.Empty:
                pass

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


def host_sim(*arguments):
    result = subprocess.run([HOST_SIM, *arguments], capture_output=True, text=True, timeout=20)
    return result.returncode, result.stdout


def dumped_levels(output):
    """The level lines after the "levels" line of a dump."""
    lines = output.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("levels "))
    levels = []
    for line in lines[start + 1:]:
        if not re.fullmatch(r"[0-9 ]+", line):
            break
        levels += [int(v) for v in line.split()]
    return levels


def sent_levels(console, port, frame_number, count, fps=44.0):
    """The levels console-sim sends for a port in a frame: its travelling
    half-wave, computed here the way tools/console-sim/dmx_sender.cpp does."""
    seconds = frame_number / fps
    speed = 0.3 + 0.07 * port + 0.11 * console
    offset = 0.37 * console + port / 8.0
    levels = []
    for channel in range(count):
        wave = math.sin(2.0 * math.pi * (seconds * speed + channel / 40.0 + offset))
        levels.append(math.floor(255.0 * wave + 0.5) if wave > 0 else 0)
    return levels


def matching_frame(levels, console, port, frames):
    """The first frame whose levels the dump shows, or None. A read may meet
    the receiver between two datagrams, so each level may also be the next
    frame's."""
    following = sent_levels(console, port, 0, len(levels))
    for n in range(frames):
        current, following = following, sent_levels(console, port, n + 1, len(levels))
        if all(v in (a, b) for v, a, b in zip(levels, current, following)):
            return n
    return None


def frame(identifier, values):
    """A console message frame, built here independently of the project's code."""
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


def test_live_levels_midi_and_console_link():
    sim = ConsoleSim("--consoles", "2", "--ports", "16", "--seconds", "30")
    try:
        check(sim.wait_for(r"^console 127\.0\.0\.3 ready ports=16") is not None, "console-sim ready")

        # The detection lists consoles in order of arrival, which is either.
        code, first = host_sim(FULL_DRIVER, "--detect-ms", "1000", "--seconds", "0.3",
                               "--address", "127.0.0.2", "--port", "2", "--channels", "128",
                               "dump")
        check(code == 0, f"dump exit code {code}")
        check("detected 2" in first, "dump detects two consoles")
        check(re.search(r"console [01] 127\.0\.0\.2", first) is not None and
              re.search(r"console [01] 127\.0\.0\.3", first) is not None,
              "both console addresses listed")
        check("connected 127.0.0.2 handle=0" in first, "first console connected")
        check("ports 16" in first, "PvHalcyn has 16 ports")
        check(all(f"channels port={p} count=512" in first for p in range(16)),
              "every port carries 512 channels")
        levels_before = dumped_levels(first)
        check(len(levels_before) == 128 and any(levels_before), "non-zero levels on port 2")

        code, second = host_sim(FULL_DRIVER, "--detect-ms", "1000", "--seconds", "0.3",
                                "--address", "127.0.0.2", "--port", "2", "--channels", "128",
                                "dump")
        check(code == 0 and dumped_levels(second) != levels_before, "levels move between dumps")

        check(sim.wait_for(r"^link 127\.0\.0\.2 connected$") is not None,
              "the driver's console connection reaches console-sim")

        code, out = host_sim(FULL_DRIVER, "--detect-ms", "1000", "--address", "127.0.0.3",
                             "midi", "90", "3c", "7f")
        check(code == 0 and "connected 127.0.0.3" in out and "result=13" in out,
              f"midi send to the second console: {code} {out!r}")
        check(sim.wait_for(r"^midi 127\.0\.0\.3 size=13 data=90 3c 7f$") is not None,
              "console-sim prints the MIDI datagram")

        # Console messages, from an independent frame builder, split mid-frame.
        with socket.create_connection(("127.0.0.2", 1100), timeout=3) as peer:
            data = frame(5, [(2, 31), (2, 3), (4, b"\x01\xfe\x00")]) + \
                   frame(1, [(3, b"Spot"), (1, -2)])
            peer.sendall(data[:7])
            time.sleep(0.1)
            peer.sendall(data[7:])
            check(sim.wait_for(r"^link 127\.0\.0\.2 LinkCopyData u32=31 u32=3 bytes\[3\]=01fe00$")
                  is not None, "copy-data frame printed")
            check(sim.wait_for(r'^link 127\.0\.0\.2 LinkPatchEntry text="Spot" i32=-2$')
                  is not None, "patch entry frame printed")
            peer.sendall(struct.pack("<I", 3))  # a byte count too small for any frame
            check(sim.wait_for(r"^link 127\.0\.0\.2 malformed frame, closed$") is not None,
                  "a malformed stream is closed")

        code, out = host_sim(REDUCED_DRIVER, "--detect-ms", "1000", "--seconds", "0.3", "dump")
        check(code == 0 and "ports 6" in out and any(dumped_levels(out)),
              "the reduced driver shows levels on 6 ports")
    finally:
        check(sim.stop() == 0, "console-sim stops on SIGTERM with exit code 0")
    check(sim.wait_for(r"^stopped$", 1) is not None, "console-sim says stopped")


def test_encoded_levels():
    sim = ConsoleSim("--consoles", "1", "--ports", "4", "--encoded", "--quiet-dmx",
                     "--seconds", "20")
    try:
        check(sim.wait_for(r"^console 127\.0\.0\.2 ready .*encoded=yes") is not None,
              "encoded console-sim ready")
        code, out = host_sim(FULL_DRIVER, "--detect-ms", "1000", "--seconds", "0.3",
                             "--port", "3", "--channels", "256", "dump")
        levels = dumped_levels(out) if code == 0 else []
        # The first 256 channels lie before the last non-zero level of every
        # frame, so each datagram brings all of them.
        check(len(levels) == 256 and matching_frame(levels, 0, 3, 44 * 25) is not None,
              f"encoded levels decoded exactly as console-sim sent them: {levels}")
    finally:
        sim.stop()


def test_exit_codes():
    code, _ = host_sim("/nonexistent/libnothing.so", "info")
    check(code == 2, f"a library that cannot be loaded gives exit code 2, got {code}")
    code, _ = host_sim(FULL_DRIVER, "--detect-ms", "200", "dump")
    check(code == 3, f"no console detected gives exit code 3, got {code}")
    code, out = host_sim(FULL_DRIVER, "info")
    check(code == 0 and "GetNumPorts 16" in out and "GetVersionInfo 200 200" in out,
          "info reports the full driver")
    code, _ = host_sim(FULL_DRIVER, "midi", "9")
    check(code == 1, f"a malformed MIDI argument is a usage error, got {code}")


test_live_levels_midi_and_console_link()
test_encoded_levels()
test_exit_codes()
print("failures:", len(failures))
sys.exit(1 if failures else 0)
