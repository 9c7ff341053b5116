#!/usr/bin/env python3
"""console-sim against host-sim with each driver library, end to end: the
detection, live levels in watch's plain lines, MIDI, a local patch download
of the example library, and the documented exit codes.

Usage:
  tools_leg_test.py linux BUILD                   the Linux tools and libraries of BUILD
  tools_leg_test.py wine BUILD WINE64 [RUNNER...] the .exe tools and DLLs of BUILD under
                                                  Wine (RUNNER starts a program, default
                                                  WINE64; WINEPREFIX set; the registry in
                                                  the view of PV_REG_VIEW, e.g. /reg:32)

The Wine legs run it in their network namespace (the drivers' UDP ports are
fixed) with an X server for console-sim's windows. Every wait is stretched by
the tests' time factor (tests/support/time_scale.py; the i686 leg runs under
qemu). Windows line ends are accepted.
"""
import json
import math
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from time_scale import SCALE  # noqa: E402
from capture_files import enhanced, ether, interface, ip_udp, read_pcapng, section  # noqa: E402
from dmx_frames import dmx, dump_all_levels  # noqa: E402
# Under Wine a UDP socket bound to 127.0.0.2 sends from 127.0.0.1 (and
# receives for every loopback address), so the console plays at 127.0.0.1.
CONSOLE = "127.0.0.1"
FPS, SIM_PORTS = 25, 2
# How long host-sim listens for console-sim before it connects, stretched:
# the console must be heard within it.
DETECT_MS = str(1000 * SCALE)
PATCH_FOLDER = "pv-tools"  # C:\pv-tools\library and \work, on drive_c
failures = []
tools = None  # the tools of the run, Linux or Wine


class Linux:
    """The tools as built for Linux; the drives and registry under PVHALCYN_ROOT."""

    def __init__(self, build, scratch):
        self.tools = {t: f"{build}/tools/{t}/{t}" for t in ("console-sim", "host-sim")}
        self.port_tool = "ss -ulpn"
        self.libraries = [("PvHalcyn", f"{build}/halcyn/libPvHalcyn.so", 16),
                          ("pvdorvatine", f"{build}/dorvatine/libpvdorvatine.so", 6)]
        self.drive_c = os.path.join(scratch, "drive_c")
        self.env = dict(os.environ, PVHALCYN_ROOT=scratch)
        self.registry = os.path.join(scratch, "registry.reg")

    def command(self, tool, arguments):
        return [self.tools[tool], *arguments]

    def path(self, path):
        return path

    def set_folders(self, library, work):
        self.folders = (library, work)
        self.write_registry()

    def set_location(self, folder):
        self.location = folder
        self.write_registry()

    def write_registry(self):
        def text(value):
            return value.replace(chr(92), chr(92) * 2)
        library, work = getattr(self, "folders", ("", ""))
        with open(self.registry, "w", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                    "Dorvatine\\Dorvatine Halcyn\\Directories]\r\n"
                    f'"LibraryDir"="{text(library)}"\r\n"WorkDir"="{text(work)}"\r\n\r\n'
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Signalhub]\r\n"
                    f'"Location"="{text(getattr(self, "location", ""))}"\r\n\r\n')


class Wine:
    """The .exe tools and DLLs under Wine; C: is the prefix's drive_c."""

    def __init__(self, build, wine64, runner):
        self.tools = {t: f"{build}/tools/{t}/{t}.exe" for t in ("console-sim", "host-sim")}
        self.dll_files = [f"{build}/halcyn/PvHalcyn.dll", f"{build}/dorvatine/pvdorvatine.dll"]
        self.port_tool = "netstat -ano -p udp"
        self.libraries = [("PvHalcyn.dll", self.path(f"{build}/halcyn/PvHalcyn.dll"), 16),
                          ("pvdorvatine.dll", self.path(f"{build}/dorvatine/pvdorvatine.dll"), 6)]
        self.wine64, self.runner = wine64, runner or [wine64]
        self.drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.env = dict(os.environ)
        self.view = [v for v in [os.environ.get("PV_REG_VIEW", "")] if v]

    def command(self, tool, arguments):
        return [*self.runner, self.tools[tool], *arguments]

    def path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def set_folders(self, library, work):
        self.set_values("HKLM\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories",
                        (("LibraryDir", library), ("WorkDir", work)))

    def set_location(self, folder):
        self.set_values("HKLM\\SOFTWARE\\Ostrevan\\Signalhub", (("Location", folder),))

    def set_values(self, key, values):
        for name, value in values:
            result = self.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value)
            check(result.returncode == 0, "setup", f"reg add {name}", result.stderr)

    def reg(self, *words):
        return subprocess.run(["timeout", "-k", "5", str(60 * SCALE), self.wine64, "reg", *words,
                               *self.view, "/f"], capture_output=True, text=True,
                              errors="replace", timeout=90 * SCALE)

    # The settings this test changes, kept and put back as they were: the
    # leg's later parts (the installer's second run) rely on them.
    SETTINGS = (("HKLM\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories", "LibraryDir"),
                ("HKLM\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories", "WorkDir"),
                ("HKLM\\SOFTWARE\\Ostrevan\\Signalhub", "Location"))

    def keep_settings(self):
        kept = {}
        for key, name in self.SETTINGS:
            result = subprocess.run(["timeout", "-k", "5", str(60 * SCALE), self.wine64, "reg",
                                     "query", key, "/v", name, *self.view], capture_output=True,
                                    text=True, errors="replace", timeout=90 * SCALE)
            found = re.search(rf"^\s*{name}\s+REG_SZ\s*(.*?)\r?$", result.stdout, re.M)
            kept[(key, name)] = found.group(1) if found else None
        return kept

    def restore_settings(self, kept):
        for (key, name), value in kept.items():
            if value is None:
                self.reg("delete", key, "/v", name)
            else:
                self.set_values(key, ((name, value),))


def check(condition, library, step, seen=""):
    if not condition:
        failures.append(f"{library}: {step}")
        print(f"FAIL [{library}] {step}; seen: {seen!r}"[:3000], flush=True)
    return condition


def until(attempt, seconds=60):
    """Repeats `attempt` (returning a truth and what it saw) until it holds, at
    most `seconds` stretched by the time factor; its last answer."""
    end = time.monotonic() + seconds * SCALE
    while True:
        held, seen = attempt()
        if held or time.monotonic() > end:
            return held, seen


def lines_of(text):
    """Lines with LF or CRLF ends: Windows programs write CRLF to a file or pipe."""
    return [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]


def host_sim(library, *arguments, seconds=30, env=None):
    """host-sim on one library: exit code, stdout lines, stderr lines."""
    command = ["timeout", "-k", "5", str(seconds * SCALE),
               *tools.command("host-sim", [library, *arguments])]
    result = subprocess.run(command, capture_output=True, text=True, errors="replace",
                            env=env or tools.env, timeout=seconds * SCALE + 10)
    return result.returncode, result.stdout, lines_of(result.stderr)


def error_line(stderr, *words):
    """The one error line: host-sim's name, the words given, "see --help"."""
    errors = [line for line in stderr if line.startswith("host-sim: ")]
    return len(errors) == 1 and errors[0].endswith("; see --help") and \
        all(w in errors[0] for w in words)


class ConsoleSim:
    """console-sim in the background, its lines collected as they come."""

    def __init__(self, *arguments, seconds):
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            ["timeout", "-k", "5", str(seconds), *tools.command("console-sim", arguments)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
            env=tools.env)
        self.lines, self.arrived = [], queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\r\n"))
            self.arrived.put(None)

    def wait_for(self, pattern, seconds):
        end = time.monotonic() + seconds * SCALE
        while True:
            found = [line for line in self.lines if re.search(pattern, line)]
            if found or time.monotonic() > end:
                return found[0] if found else None
            try:
                self.arrived.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                pass

    def stop(self):
        """Ctrl-C (SIGINT, through timeout): the exit code, or None when it had to be killed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=10 * SCALE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
            return None


def sent_levels(port, frame, count):
    """What console-sim sends on a port of its first console in a frame (its
    travelling half-wave, as tools/console-sim/dmx_sender.cpp computes it)."""
    seconds, speed, offset = frame / FPS, 0.3 + 0.07 * port, port / 8.0
    waves = (math.sin(2.0 * math.pi * (seconds * speed + c / 40.0 + offset)) for c in range(count))
    return [math.floor(255.0 * w + 0.5) if w > 0 else 0 for w in waves]


def first_frame(levels, port, frames, start):
    """The first frame from `start` whose levels these are; a read between two
    datagrams may show each level from the next frame."""
    following = sent_levels(port, start, len(levels))
    for n in range(start, frames):
        current, following = following, sent_levels(port, n + 1, len(levels))
        if all(v in (a, b) for v, a, b in zip(levels, current, following)):
            return n
    return None


def check_detected(name, out):
    check(re.search(rf"^detected 1\nconsole 0 {re.escape(CONSOLE)}\nconnected "
                    rf"{re.escape(CONSOLE)} handle=\d+ prior=-?\d+$", out, re.M), name,
          "detection lines: one console, connected", out)
    check(out.rstrip("\n").endswith("disconnected"), name, "disconnected at the end", out[-200:])


def port_fields(line):
    """A plain port line's counted fields, or None when it is not one."""
    match = re.fullmatch(r"port \d+ channels=(\d+) rate=(\d+\.\d) stored=(\d+) refused=(\d+) "
                         r"last=(\S+)( stale)?", line)
    return None if match is None else {
        "channels": int(match[1]), "rate": float(match[2]), "stored": int(match[3]),
        "refused": int(match[4]), "last": match[5], "stale": bool(match[6])}


def check_watch(name, library, ports, sim):
    # watch runs three seconds by its own clock, stretched so that a console
    # that stalls for a moment on a slow machine still shows some live block.
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--seconds", str(3 * SCALE),
                              "watch")
    text = "\n".join(lines_of(out))
    check(code == 0, name, f"watch exit code {code}", err)
    check("\x1b" not in out and "\r" not in text, name, "watch to a pipe: plain lines, "
          "no escape codes, no carriage return but in a line end", out[:300])
    check_detected(name, text)
    blocks = re.findall(rf"^watch {re.escape(CONSOLE)} t=[\d.]+\n((?:port .*\n)*)"
                        r"levels port=0 first=1:((?: \d+)*)$", text, re.M)
    if not check(len(blocks) >= 2, name, "watch prints a block of plain lines a second", text):
        return
    port_lines = blocks[-1][0].splitlines()
    check(len(port_lines) == ports, name, f"watch shows {ports} ports", port_lines)
    # The sent ports: live in some block (a rate, a datagram within the last
    # second), nothing refused in any, and the stored count growing without
    # ever going back. How fast console-sim keeps its pace is the machine's.
    for p in range(SIM_PORTS):
        seen = [port_fields(block[0].splitlines()[p]) if len(block[0].splitlines()) > p else None
                for block in blocks]
        if not check(all(seen), name, f"port {p} counted in every block", blocks):
            continue
        stored = [fields["stored"] for fields in seen]
        check(any(f["channels"] == 512 and f["rate"] > 0 and f["stored"] > 0 and
                  re.fullmatch(r"0\.\d\ds", f["last"]) and not f["stale"] for f in seen), name,
              f"port {p} live in some block: 512 channels, a rate, stored within a second", seen)
        check(all(f["refused"] == 0 for f in seen), name, f"port {p} refuses nothing", seen)
        check(stored == sorted(stored) and stored[-1] > stored[0], name,
              f"port {p}: stored grows from block to block, never going back", stored)
    for p, line in enumerate(port_lines[SIM_PORTS:], SIM_PORTS):
        check(re.fullmatch(rf"port {p} channels=0 rate=0\.0 stored=0 refused=0 last=never",
                           line), name, f"port {p} never sent to", line)
    # The levels are console-sim's wave, frames in order (a block may show
    # the frame of the one before when console-sim fell behind), and they
    # move. A block drawn before the first datagram after Connect has none.
    frames = int((time.monotonic() - sim.started + 2) * FPS)
    levels = [[int(v) for v in block[1].split()] for block in blocks if block[1]]
    check(len(levels) >= 2, name, "watch shows levels in two blocks or more", text)
    found, start = [], 0
    for row in levels:
        frame = first_frame(row, 0, frames, start) if len(row) == 16 else None
        if not check(frame is not None, name, "watch's levels are what console-sim sent, "
                     f"in order (frames up to {frames})", (row, found)):
            return
        found.append(frame)
        start = frame
    check(any(any(row) for row in levels) and len(set(map(tuple, levels))) > 1, name,
          "watch's levels are live: not all zero, changing", levels)


def check_midi(name, library, sim, message):
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "midi", message)
    text = "\n".join(lines_of(out))
    check(code == 0 and re.search(rf"^SendMIDI {re.escape(CONSOLE)} length=3 result=13$", text,
                                  re.M), name, f"midi {message}: exit 0, 13 bytes sent",
          (code, text, err))
    check_detected(name, text)
    digits = message.replace(" ", "")
    spaced = " ".join(digits[i:i + 2] for i in range(0, 6, 2))
    check(sim.wait_for(rf"^midi {re.escape(CONSOLE)} size=13 data={spaced}$", 5), name,
          f"console-sim prints the MIDI message {spaced}", sim.lines[-5:])


def check_held_back_midi(name, library):
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "midi", "f0", "01", "02", "03", "04",
                                   "05", "30", "f7")
    check(code == 5 and "result=0" in out and error_line(err, "held the message back"), name,
          "a held-back MIDI message exits 5", (code, out, err))


def check_patch(name, library, sim, scratch):
    """A local download (console-sim --no-link) of demo.patch into the example
    library. Its item whose device folder is missing shows a message box that
    nobody here would close, so that item is left out."""
    base = os.path.join(tools.drive_c, PATCH_FOLDER)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(os.path.join(base, "work"))
    shutil.copytree(os.path.join(ROOT, "examples/library"), os.path.join(base, "library"))
    log = os.path.join(tools.drive_c, "PvDorvatine_AutoPatch.log")
    if os.path.exists(log):
        os.remove(log)
    tools.set_folders(f"C:\\{PATCH_FOLDER}\\library", f"C:\\{PATCH_FOLDER}\\work")
    with open(os.path.join(ROOT, "examples/patch/demo.patch")) as f:
        items = [line for line in f if line.strip() and not line.lstrip().startswith("#")
                 and '"Wash 1.2"' not in line]
    patch = os.path.join(scratch, "items.patch")
    with open(patch, "w") as f:
        f.writelines(items)
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "patch", tools.path(patch),
                              seconds=40)
    text = "\n".join(lines_of(out))
    check(code == 0 and f"\npatch {CONSOLE} entries={len(items)} route=local messages=0\n" in text,
          name, f"patch: exit 0, {len(items)} entries on the local route", (code, text, err))
    check_detected(name, text)
    for window, number, message in (("RTInterface", 25, "CopyPatchDone"),
                                    ("Dorvatine_Browser", 41, "CopyBrowserPatchDone")):
        check(sim.wait_for(rf"^window {window} dwData={number} cbData=0 {message}$", 5), name,
              f"patch: the {window} window hears {message}", sim.lines[-6:])
    logged = lines_of(open(log, errors="replace").read()) if os.path.exists(log) else []
    check(sum(line.startswith("SendPatch: ") for line in logged) == len(items) and
          any(line.startswith("StartPatch: Hdl=") for line in logged) and
          any(line.startswith("FinishPatch: Hdl=") for line in logged), name,
          f"patch: C:\\PvDorvatine_AutoPatch.log logs the download's {len(items)} items", logged)
    # Rows from the items: fixtures per item (the channels and three spots),
    # one address per part of the first two, the three sets.
    parts = sum(min(2, len(re.findall(r"\b-?\d+:-?\d+:-?\d+:-?\d+\b", line))) for line in items)
    for table, rows in (("Fixture", len(items)), ("FixtureAddress", parts), ("SetList", 3),
                        ("Device", 3)):
        path = os.path.join(base, "work", table + ".csv")
        content = [line for line in lines_of(open(path, errors="replace").read()) if line] \
            if os.path.exists(path) else None
        check(content is not None and len(content) == rows + 1, name,
              f"patch: {table}.csv holds a header and {rows} rows", content)


def check_missing_work_folder(name, library, sim, scratch):
    """The local route writes nothing into a work folder that is not there,
    silently: host-sim says so, exit 5."""
    base = os.path.join(tools.drive_c, PATCH_FOLDER)
    tools.set_folders(f"C:\\{PATCH_FOLDER}\\library", f"C:\\{PATCH_FOLDER}\\missing")
    patch = os.path.join(scratch, "items.patch")
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "patch", tools.path(patch),
                              seconds=40)
    check(code == 5 and error_line(err, f"the work folder C:\\{PATCH_FOLDER}\\missing (WorkDir) "
                                        "does not exist"), name,
          "patch into a missing work folder: named, exit 5", (code, out, err))
    shutil.rmtree(os.path.join(base, "missing"), ignore_errors=True)


def check_branding(name, library):
    """The two bitmaps in the Location folder, as the README says to put them:
    read through the graphics interface, not as a POSIX bitmap."""
    folder = os.path.join(tools.drive_c, PATCH_FOLDER, "branding")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "examples/branding"), folder)
    tools.set_location(f"C:\\{PATCH_FOLDER}\\branding")
    code, out, err = host_sim(library, "branding")
    text = "\n".join(lines_of(out))
    check(code == 0 and re.search(r"^bitmap welcome 200x120 \d+-bit colour=0x00FFFFFF$", text,
                                  re.M) and
          re.search(r"^bitmap modebar 96x24 \d+-bit colour=0x000000FF$", text, re.M) and
          'string tag "DVN"' in text, name, "branding with both bitmaps present", (code, out, err))
    tools.set_location("")


def check_scripts(name, library, ports):
    """The new commands with --json, parsed by Python's json."""
    code, out, err = host_sim(library, "--json", "info")
    check(code == 0 and json.loads(out)["ports"] == ports, name, "info --json", (code, out, err))
    # One-shot commands read the ports once: repeated until a datagram had
    # reached each live port by then.
    def consoles_seen():
        code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--json", "consoles")
        consoles = json.loads(out)["consoles"] if code == 0 else []
        return (len(consoles) == 1 and consoles[0]["address"] == CONSOLE and
                consoles[0]["bound"] and consoles[0]["portsLive"] == SIM_PORTS), (code, out, err)

    def stats_seen():
        code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--json", "stats")
        states = [p["state"] for p in json.loads(out)["ports"]] if code == 0 else []
        return states == ["live"] * SIM_PORTS + ["never"] * (ports - SIM_PORTS), (code, out, err)

    seen, what = until(consoles_seen)
    check(seen, name, "consoles --json", what)
    seen, what = until(stats_seen)
    check(seen, name, "stats --json", what)
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--json", "--all", "dump")
    document = json.loads(out) if code == 0 else {"consoles": []}
    check(len(document["consoles"]) == 1 and len(document["consoles"][0]["ports"]) == ports,
          name, "dump --all --json", (code, out[:300], err))
    code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--seconds", "2.5", "--json",
                              "watch")
    lines = [line for line in lines_of(out) if line]
    objects = [json.loads(line) for line in lines] if code == 0 else []
    check(len(objects) >= 2 and objects[-1]["console"] == CONSOLE, name, "watch --json",
          (code, out[:300], err))


def check_wide_folder(name, dll, scratch):
    """A folder outside the ANSI code page: the library loads from it, and a
    missing one names the path tried."""
    folder = os.path.join(tools.drive_c, "Пульт")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(dll, os.path.join(folder, os.path.basename(dll)))
    env = dict(tools.env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    windows = "C:\\Пульт\\" + os.path.basename(dll)
    code, out, err = host_sim(windows, "info", env=env)
    check(code == 0 and "GetNumPorts" in out, name, "info from C:\\Пульт", (code, out, err))
    code, out, err = host_sim("C:\\Пульт\\missing.dll", "info", env=env)
    check(code == 2 and error_line(err, "C:\\Пульт\\missing.dll"), name,
          "a missing library in C:\\Пульт: the path it tried", (code, out, err))
    shutil.rmtree(folder, ignore_errors=True)


def check_refusals(name, library, ports):
    """What host-sim refuses before any detection, or answers without one."""
    code, out, err = host_sim(library, "info")
    check(code == 0 and re.search(rf"^GetNumPorts {ports}\r?$", out, re.M), name,
          f"info: exit 0, {ports} ports", (code, out, err))
    code, out, err = host_sim(library, "--port", str(ports), "dump")
    check(code == 1 and error_line(err, "--port", f"0 to {ports - 1}"), name,
          f"--port {ports} is a bad argument: exit 1", (code, out, err))
    code, out, err = host_sim(library, "midi", "9")
    check(code == 1 and error_line(err), name, "midi 9 is a bad argument: exit 1",
          (code, out, err))
    wide = [line for line in lines_of(host_sim(library, "--help")[1]) if len(line) > 80]
    check(not wide, name, "--help within 80 columns", wide)


def check_no_console(name, library, ports):
    code, out, err = host_sim(library, "--detect-ms", "300", "dump")
    text = "\n".join(lines_of(out))
    check(code == 3 and text.startswith("detected 0\n") and "disconnected" not in text and
          f"listening on UDP 4097-{4096 + ports} " in text and
          (tools.port_tool in text) and
          error_line(err, "no console detected"), name, "no console: exit 3, what was "
          "listened for, the system's own port tool", (code, text, err))


def replayed_dump(library, capture, what):
    """dump --all while console-sim replays `capture` in a loop: {port:
    (channel count, levels)} of the one console (127.0.0.2, which under Wine
    sends from 127.0.0.1)."""
    sim = ConsoleSim("--replay", tools.path(capture), "--loop", "--no-link", "--no-windows",
                     "--quiet-dmx", seconds=int(120 * SCALE))
    try:
        check(sim.wait_for(r"^console 127\.0\.0\.2 ready replay=", 10), what,
              "console-sim replays the capture", sim.lines)
        code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--seconds", "1", "dump",
                                  "--all")
        check(code == 0, what, "dump --all during the replay", (code, err))
        found = dump_all_levels(lines_of(out))
        check(len({console for console, _ in found}) == 1, what, "one console replayed", found)
        return sim, {port: levels for (_, port), levels in found.items() if levels[0]}
    except BaseException:
        sim.stop()
        raise


def check_replay_record(name, library, scratch):
    """A capture of one console (port 0 plain, port 1 escape-encoded, the same
    frame over and over) replayed into PvHalcyn; watch --record keeps what the
    driver stored, the recording names host-sim and holds those levels, and
    its own replay gives the same levels again."""
    levels = {0: [(c * 7) % 256 for c in range(512)],
              1: [0 if c % 50 < 20 else 0xFE if c == 99 else c % 256 for c in range(511)] + [9]}
    packets = b""
    for n in range(10):
        for port, values in levels.items():
            packet = ether(ip_udp((10, 1, 1, 9), (10, 1, 1, 1), 5000, 4097 + port,
                                  dmx(port, values, port == 1)))
            packets += enhanced("<", 0, 1_750_000_000_000_000 + 40_000 * n + port, packet)
    capture = os.path.join(scratch, "venue.pcapng")
    with open(capture, "wb") as f:
        f.write(section("<") + interface("<", 1) + packets)
    sim, seen = replayed_dump(library, capture, name)
    recording = os.path.join(scratch, "recorded.pcapng")
    try:
        check(seen == {p: (512, v) for p, v in levels.items()}, name,
              "the replayed levels in dump --all", {p: (c, v[:8]) for p, (c, v) in seen.items()})
        code, out, err = host_sim(library, "--detect-ms", DETECT_MS, "--seconds", str(2 * SCALE),
                                  "--record", tools.path(recording), "watch")
        check(code == 0 and re.search(r"^record \S+ frames=[1-9]\d* missed=\d+$",
                                      "\n".join(lines_of(out)), re.M), name,
              "watch --record counts its frames", (code, out[-300:], err))
    finally:
        sim.stop()
    with open(recording, "rb") as f:
        sections, _, recorded = read_pcapng(f.read())
    check(any(b"host-sim" in v for v in sections.get(4, [])), name,
          "the recording names host-sim", sections)
    last = {struct.unpack(">H", ip[22:24])[0] - 4097: ip[28:] for _, _, ip in recorded}
    check({p: list(d[24:]) for p, d in last.items()} == levels, name,
          "the recording holds the stored levels", sorted(last))
    sim, again = replayed_dump(library, recording, name)
    sim.stop()
    check(again == seen, name, "the recording replayed gives the same levels",
          {p: (c, v[:8]) for p, (c, v) in again.items()})


def main():
    global tools
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="pv-tools-leg.")
    try:
        if sys.argv[1] == "linux":
            tools = Linux(sys.argv[2], scratch)
        else:
            tools = Wine(sys.argv[2], sys.argv[3], sys.argv[4:])
            kept = tools.keep_settings()
        (full, full_path, _), (reduced, reduced_path, _) = tools.libraries
        # While a Wine program runs, the next one starts in a fraction of the
        # time: the refusals run while console-sim plays, the no-console
        # case right after it stops.
        sim = ConsoleSim("--address", CONSOLE, "--ports", str(SIM_PORTS), "--fps", str(FPS),
                         "--quiet-dmx", "--no-link", seconds=int(300 * SCALE))
        try:
            check(sim.wait_for(rf"^console {re.escape(CONSOLE)} ready ports={SIM_PORTS}", 10) and
                  sim.wait_for(r"^window Dorvatine_Browser ready$", 5), "console-sim",
                  "console and windows ready", sim.lines)
            for name, library, ports in tools.libraries:
                check_refusals(name, library, ports)
            code, out, err = host_sim(reduced_path, "patch", tools.path(os.path.join(
                ROOT, "examples/patch/demo.patch")))
            check(code == 5 and "detected" not in out and
                  error_line(err, "no patch entry points"), reduced,
                  "patch on the reduced driver: exit 5 before any detection", (code, out, err))
            missing = tools.path(os.path.join(scratch, "nothing", "missing.dll"))
            code, out, err = host_sim(missing, "info")
            check(code == 2 and error_line(err, "cannot load"), "no library",
                  "a library that cannot be loaded: exit 2", (code, out, err))
            print(f"refusals: {time.monotonic() - started:.1f} s", flush=True)
            for (name, library, ports), message in zip(tools.libraries, ("90 3c 7f", "803c00")):
                check_watch(name, library, ports, sim)
                check_midi(name, library, sim, message)
                check_scripts(name, library, ports)
                print(f"{name} watch and midi: {time.monotonic() - started:.1f} s", flush=True)
            check_held_back_midi(full, full_path)
            check_patch(full, full_path, sim, scratch)
            check_missing_work_folder(full, full_path, sim, scratch)
            check_branding(full, full_path)
            if isinstance(tools, Wine):
                check_wide_folder(full, tools.dll_files[0], scratch)
            print(f"patch: {time.monotonic() - started:.1f} s", flush=True)
        finally:
            code = sim.stop()
        check(code == 0 and sim.wait_for(r"^stopped$", 2), "console-sim",
              f"Ctrl-C stops it with exit code 0 (got {code})", sim.lines[-3:])
        for name, library, ports in tools.libraries:
            check_no_console(name, library, ports)
        check_replay_record(full, full_path, scratch)
        print(f"replay and record: {time.monotonic() - started:.1f} s", flush=True)
    finally:
        if isinstance(tools, Wine):
            tools.restore_settings(kept)
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"tools end to end: {time.monotonic() - started:.1f} s", flush=True)
    checked = "; ".join(failures) if failures else "all passed"
    print(f"tools end to end: {checked}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
