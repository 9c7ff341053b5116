#!/usr/bin/env python3
"""console-sim and host-sim end to end on loopback, with the real drivers.

Usage: end_to_end_test.py CONSOLE_SIM HOST_SIM LIBPVHALCYN LIBPVDORVATINE

Binds the drivers' fixed ports, so it runs in a network namespace of its own
(tests/isolated.sh) or never beside another such test.
"""
import os
import pty
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_helpers  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from console_sim_wave import sent_levels  # noqa: E402
from link_frame import frame  # noqa: E402
from time_scale import scaled  # noqa: E402

CONSOLE_SIM, HOST_SIM, FULL_DRIVER, REDUCED_DRIVER = sys.argv[1:5]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def detect_ms(milliseconds):
    """A detection window that must hear a console, stretched on slow legs."""
    return str(int(scaled(milliseconds)))


def ConsoleSim(*arguments):
    """console-sim in the background until it is stopped, its output lines
    collected as they come."""
    return tool_helpers.ConsoleSim(CONSOLE_SIM, *arguments, "--seconds", "0")


Background = tool_helpers.Background
rate_matches = tool_helpers.rate_matches


def host_sim(*arguments):
    result = subprocess.run([HOST_SIM, *arguments], capture_output=True, text=True,
                            timeout=scaled(20))
    return result.returncode, result.stdout


def host_sim_all(*arguments):
    result = subprocess.run([HOST_SIM, *arguments], capture_output=True, text=True,
                            timeout=scaled(20))
    return result.returncode, result.stdout, result.stderr


def ended_status(pid, seconds):
    """The exit code of child `pid`, killed when it has not ended within
    `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def until(attempt, seconds=10.0):
    """Repeats `attempt` until it returns something true, at most `seconds`
    (stretched on slow legs); its last result. For one-shot commands whose
    result needs a datagram on every port first."""
    end = time.monotonic() + scaled(seconds)
    while True:
        result = attempt()
        if result[0] or time.monotonic() > end:
            return result


def one_error_line(stderr, *words):
    """An error is one line: the tool's name, the words given, "see --help"."""
    lines = stderr.splitlines()
    return (len(lines) == 1 and lines[0].startswith("host-sim: ") and
            lines[0].endswith("; see --help") and all(w in lines[0] for w in words))


def dumped_levels(output):
    """The level lines after the "levels" line of a dump."""
    lines = output.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("levels ")), len(lines))
    levels = []
    for line in lines[start + 1:]:
        if not re.fullmatch(r"[0-9 ]+", line):
            break
        levels += [int(v) for v in line.split()]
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


def test_live_levels_midi_and_console_link():
    sim = ConsoleSim("--consoles", "2", "--ports", "16")
    try:
        check(sim.wait_ready(r"^console 127\.0\.0\.3 ready ports=16") is not None, "console-sim ready")

        # The detection lists consoles in order of arrival, which is either.
        # A dump reads the ports once, so it is repeated until a datagram had
        # reached every port by then.
        def dump_port_2():
            code, out = host_sim(FULL_DRIVER, "--detect-ms", detect_ms(1000), "--seconds", "0.3",
                                 "--address", "127.0.0.2", "--port", "2", "--channels", "128",
                                 "dump")
            every_port = all(f"channels port={p} count=512" in out for p in range(16))
            return code == 0 and every_port and any(dumped_levels(out)), code, out

        _, code, first = until(dump_port_2)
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

        _, code, second = until(dump_port_2)
        check(code == 0 and dumped_levels(second) != levels_before, "levels move between dumps")

        check(sim.wait_for(r"^link 127\.0\.0\.2 connected$") is not None,
              "the driver's console connection reaches console-sim")

        code, out = host_sim(FULL_DRIVER, "--detect-ms", detect_ms(1000), "--address", "127.0.0.3",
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

        def dump_reduced():
            code, out = host_sim(REDUCED_DRIVER, "--detect-ms", detect_ms(1000), "--seconds",
                                 "0.3", "dump")
            return code == 0 and "ports 6" in out and any(dumped_levels(out)), code, out

        shown, code, out = until(dump_reduced)
        check(shown, f"the reduced driver shows levels on 6 ports: {code} {out!r}")
    finally:
        check(sim.stop() == 0, "console-sim stops on SIGTERM with exit code 0")
    check(sim.wait_for(r"^stopped$", 1) is not None, "console-sim says stopped")


def test_encoded_levels():
    sim = ConsoleSim("--consoles", "1", "--ports", "4", "--encoded", "--quiet-dmx")
    try:
        check(sim.wait_ready(r"^console 127\.0\.0\.2 ready .*encoded=yes") is not None,
              "encoded console-sim ready")
        def dump_port_3():
            code, out = host_sim(FULL_DRIVER, "--detect-ms", detect_ms(1000), "--seconds", "0.3",
                                 "--port", "3", "--channels", "256", "dump")
            levels = dumped_levels(out) if code == 0 else []
            return len(levels) == 256 and any(levels), levels

        _, levels = until(dump_port_3)
        # The first 256 channels lie before the last non-zero level of every
        # frame, so each datagram brings all of them.
        check(len(levels) == 256 and matching_frame(levels, 0, 3, 44 * 25) is not None,
              f"encoded levels decoded exactly as console-sim sent them: {levels}")
    finally:
        sim.stop()


def test_network_flag_on_loopback():
    """--network takes any unicast address; kept to loopback here. It says
    where each console sends and listens, and the console plays as usual."""
    sim = ConsoleSim("--network", "--address", "127.0.0.20", "--host", "127.0.0.1",
                     "--no-link", "--quiet-dmx")
    try:
        check(sim.wait_ready(r"^console 127\.0\.0\.20 ready") is not None, "--network console ready")
        network = [line for line in sim.lines if line.startswith("network: ")]
        check(network == ["network: console 127.0.0.20 sends DMX from 127.0.0.20 to 127.0.0.1; "
                          "listens on 127.0.0.20 UDP 1350, 4352"],
              f"one network line before the console line: {sim.lines}")
        code, out = host_sim(FULL_DRIVER, "--detect-ms", detect_ms(1000), "--seconds", "0.3", "dump")
        check(code == 0 and "console 0 127.0.0.20" in out, f"the console is detected: {out}")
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


def test_refusals_and_what_the_driver_did(tmp):
    """Nothing is called that would do harm or nothing; each refusal says why."""
    os.makedirs(os.path.join(tmp, "folder"), exist_ok=True)
    empty = os.path.join(tmp, "empty.patch")
    with open(empty, "w") as f:
        f.write("# only a comment\n")
    patch = os.path.join(tmp, "one.patch")
    with open(patch, "w") as f:
        f.write('"Channel" 1 1:0:0:1\n')
    for target, words in ((os.path.join(tmp, "folder"), ["folder"]),
                          (empty, ["no patch entries"]),
                          (os.path.join(tmp, "missing.patch"), ["No such file"])):
        code, out, err = host_sim_all(FULL_DRIVER, "--detect-ms", "200", "patch", target)
        check(code == 1 and "connected" not in out and one_error_line(err, *words),
              f"patch {target} refused before the driver is called: {code} {out!r} {err!r}")
    code, out, err = host_sim_all(REDUCED_DRIVER, "--detect-ms", "5000", "patch", patch)
    check(code == 5 and "detected" not in out and one_error_line(err, "no patch entry points"),
          f"patch on the reduced driver fails at once: {code} {out!r} {err!r}")
    code, out, err = host_sim_all(REDUCED_DRIVER, "--port", "6", "dump")
    check(code == 1 and one_error_line(err, "--port 6", "0 to 5"), f"--port 6 refused: {err!r}")
    code, out, err = host_sim_all(FULL_DRIVER, "--detect-ms", "200", "dump")
    check(code == 3 and "disconnected" not in out and "listening on UDP 4097-4112" in out and
          one_error_line(err, "no console detected"),
          f"no console: exit 3, nothing disconnected, what was listened for: {out!r} {err!r}")
    code, out, err = host_sim_all(FULL_DRIVER, "--bogus", "info")
    check(code == 1 and one_error_line(err, "--bogus"), f"unknown option, no usage: {err!r}")
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as top:
        version = re.search(r"^project\(\w+ VERSION ([0-9.]+)", top.read(), re.M).group(1)
    texts = set()
    for tool, name in ((HOST_SIM, "host-sim"), (CONSOLE_SIM, "console-sim")):
        result = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=5)
        shown = re.fullmatch(name + r" (" + re.escape(version) +
                             r"(?: \(commit [0-9a-f]{12}(?:, modified)?\))?)\n", result.stdout)
        check(result.returncode == 0 and shown, f"{tool} --version: {result.stdout!r}")
        texts.add(shown and shown.group(1))
    check(len(texts) == 1, f"both tools print the same version text: {texts}")
    code, out = host_sim(FULL_DRIVER, "info")
    check(code == 0 and "GetDriverCaps 809 (0x329: bits 0 3 5 8 9)" in out,
          f"info decodes the capability bits: {out!r}")

    sim = ConsoleSim("--consoles", "1", "--ports", "2", "--quiet-dmx")
    try:
        check(sim.wait_ready(r"^console 127\.0\.0\.2 ready") is not None, "console-sim ready")
        quick = ("--detect-ms", detect_ms(500))
        code, out, err = host_sim_all(FULL_DRIVER, *quick, "midi", "f0", "01", "02", "03", "04",
                                      "05", "30", "f7")
        check(code == 5 and "result=0" in out and one_error_line(err, "held the message back"),
              f"a held-back MIDI message fails: {code} {out!r} {err!r}")
        code, out, err = host_sim_all(FULL_DRIVER, *quick, "midi", "00" * 1502)
        check(code == 5 and one_error_line(err, "1502 bytes", "258"),
              f"an oversized MIDI message says why: {code} {err!r}")
        for pair in ("0=5", "65535=1"):
            code, out, err = host_sim_all(FULL_DRIVER, *quick, "blindaf", pair)
            check(code == 5 and "in-datagram=0" in out and one_error_line(err, "1-512"),
                  f"blindaf {pair} carried nothing and says so: {code} {out!r} {err!r}")
        code, out, err = host_sim_all(FULL_DRIVER, *quick, "blindaf", "512=7")
        check(code == 0 and "in-datagram=1" in out and
              sim.wait_for(r"^focus 127\.0\.0\.2 .* levels=512:7$") is not None,
              f"blindaf 512=7 reaches the console: {code} {out!r} {err!r}")
        code, out, err = host_sim_all(FULL_DRIVER, *quick, "--port", "1", "--channels", "600",
                                      "dump")
        check(code == 1 and "levels port=" not in out and one_error_line(err, "512 channels"),
              f"--channels beyond the channel count refused: {code} {err!r}")
    finally:
        sim.stop()


def test_stable_console_and_plain_watch():
    """The lowest address is chosen whatever the order of arrival; watch on a
    pipe prints plain lines, and marks ports that stop as stale."""
    sim = ConsoleSim("--address", "127.0.0.9,127.0.0.4", "--ports", "3", "--quiet-dmx")
    watch = None
    try:
        check(sim.wait_ready(r"^console 127\.0\.0\.4 ready") is not None, "console-sim ready")
        for _ in range(3):
            code, out = host_sim(FULL_DRIVER, "--detect-ms", detect_ms(300), "--seconds", "0",
                                 "dump")
            check(code == 0 and "console 0 127.0.0.4\nconsole 1 127.0.0.9\n" in out and
                  "chosen 127.0.0.4" in out and "connected 127.0.0.4" in out,
                  f"the lowest address is the default console: {out!r}")
        # watch runs until it is stopped; the test waits for what it shows.
        watch = Background(HOST_SIM, FULL_DRIVER, "--detect-ms", detect_ms(300), "--seconds",
                           str(int(scaled(60))), "watch")
        live = watch.wait_for(r"^port 2 channels=512 rate=(?!0\.0)\d+\.\d stored=\d+ "
                              r"refused=0 last=0\.\d\ds$", 10)
        sim.stop()
        stopped = len(watch.lines)
        stale = watch.wait_for(r"^port 0 channels=512 .* stale$", 5, start=stopped)
        watch.wait_for(r"^try: ", 5, start=stopped)
    finally:
        sim.stop()
        code = watch.stop() if watch else None
    out = "\n".join(watch.lines) if watch else ""
    check(code == 0 and "\x1b" not in out, f"plain watch ends on a stop request, no escape codes: "
          f"{code} {out!r}")
    sent = sim.frames_per_second("127.0.0.4")
    rate = float(re.search(r"rate=(\S+)", live).group(1)) if live else 0
    check(rate_matches(rate, sent), f"a live port with its rate, {sent} sent a second: {out!r}")
    check(re.search(r"^port 3 channels=0 rate=0\.0 stored=0 refused=0 last=never$", out, re.M)
          is not None, "a port never sent to")
    age = re.search(r"last=(\d+(?:\.\d\d)?)s stale$", stale) if stale else None
    check(age is not None and float(age.group(1)) >= 1.0,
          f"the stale mark once the console stopped, a second after the last datagram: {stale!r}")
    # The console was detected and sent: a longer detection is no help here.
    check(re.search(r"^nothing arrives\nnothing from 127\.0\.0\.4 for \d+\.\d s: the console "
                    r"stopped sending", out, re.M) is not None and "--detect-ms" not in out,
          f"what watch says when the console stops: {out!r}")


def test_watch_screen_fits_80_by_24():
    """watch in a pseudo-terminal: every screen fits 80x24, keys change the port."""
    sim = ConsoleSim("--consoles", "1", "--ports", "16", "--quiet-dmx")
    try:
        check(sim.wait_ready(r"^console 127\.0\.0\.2 ready") is not None, "console-sim ready")
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(HOST_SIM, [HOST_SIM, FULL_DRIVER, "--detect-ms", detect_ms(300), "--seconds",
                                "3", "--format", "hex", "watch"])
        output = b""
        started = time.monotonic()
        end = started + scaled(15)
        sent_key = False
        while time.monotonic() < end:
            if not sent_key and b"port 0" in output and time.monotonic() > started + 1.5:
                os.write(fd, b"n")
                sent_key = True
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                output += chunk
        status = ended_status(pid, scaled(5))
    finally:
        sim.stop()
    text = output.decode("utf-8", "replace")
    screens = [s for s in text.split("\x1b[H") if "host-sim watch" in s]
    check(status == 0 and len(screens) >= 2, f"watch redraws in place: {len(screens)} screens")
    escapes = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
    screens = [escapes.sub("", screen).replace("\r", "") for screen in screens]
    for screen in screens:
        lines = [line for line in screen.split("\n") if line]
        if len(lines) > 24 or any(len(line) > 80 for line in lines):
            check(False, f"a screen beyond 80x24: {lines!r}")
            break
    last = screens[-1] if screens else ""
    check("port 1: 512 channels (hex)" in last and re.search(r"^   1:( +[0-9a-f]{1,2}){16}$",
                                                            last, re.M) is not None,
          f"the key moved to port 1, levels in hex from channel 1: {last!r}")
    # Port 1 marked in the overview, live, at the rate console-sim sent.
    rates = [float(m.group(1)) for screen in screens
             for m in [re.search(r"^>\s?1\s+512\s+(\d+\.\d)\s+0\s+\d+\.\d\ds(?! STALE)",
                                 screen, re.M)] if m]
    sent = sim.frames_per_second("127.0.0.2")
    check(any(rate_matches(rate, sent) for rate in rates),
          f"the overview marks port 1 with its rate, {sent} sent a second: {rates} {last!r}")


test_live_levels_midi_and_console_link()
test_encoded_levels()
test_network_flag_on_loopback()
test_exit_codes()
with tempfile.TemporaryDirectory() as folder:
    test_refusals_and_what_the_driver_did(folder)
test_stable_console_and_plain_watch()
test_watch_screen_fits_80_by_24()
print("failures:", len(failures))
sys.exit(1 if failures else 0)
